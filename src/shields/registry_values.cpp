/*
 * Reads a string registry value in two steps, size first and then data into a buffer of that size,
 * asking again when the value grew in between.
 */
#include "shields/registry_values.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/os/win32_errors.h"

namespace qm::shields {

bool ReadRawString(os::HKEY key, std::string_view name, std::string& text) {
  text.clear();
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::vector<std::uint8_t> data;
  // Asked for its size first; a value that grew in between is asked again.
  std::uint32_t status = os::ERROR_MORE_DATA;
  // Runs at most three rounds; a value that keeps growing ends with ERROR_MORE_DATA and a false
  // result.
  for (int attempt = 0; attempt < 3 && status == os::ERROR_MORE_DATA; ++attempt) {
    status = os::RegQueryValueExA(key, name, &type, nullptr, &size);
    if (status != os::ERROR_SUCCESS) return false;
    data.resize(size);
    status = os::RegQueryValueExA(key, name, &type, data.data(), &size);
  }
  if (status != os::ERROR_SUCCESS || (type != os::REG_SZ && type != os::REG_EXPAND_SZ))
    return false;
  // size now holds the bytes actually returned, so the buffer is cut to them before the text stops
  // at its first zero.
  data.resize(size);
  text.assign(data.begin(), std::find(data.begin(), data.end(), std::uint8_t{0}));
  return true;
}

}  // namespace qm::shields
