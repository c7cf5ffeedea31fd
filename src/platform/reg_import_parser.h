#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/registry.h"

// Reads .reg text ("REGEDIT4", or "Windows Registry Editor Version 5.00" in
// UTF-16LE with byte-order mark or in UTF-8) into the operations it asks for.
namespace qm::platform {

inline constexpr std::size_t kMaxRegTextSize = std::size_t{64} << 20;

enum class RegImportAction {
  CreateKey,    // [ROOT\path]
  DeleteKey,    // [-ROOT\path]: the key and everything below it
  SetValue,     // "name"=data, @=data
  DeleteValue,  // "name"=-, @=-
};

struct RegImportOp {
  RegImportAction Action = RegImportAction::CreateKey;
  std::size_t Line = 0;  // 1-based line of the text it came from
  os::HKEY Root = 0;
  std::u16string KeyPath;
  std::u16string ValueName;  // empty: the default value
  std::uint32_t Type = 0;
  std::vector<std::uint8_t> Data;  // as the 16-bit registry stores it (strings in UTF-16LE)
};

struct RegImportProblem {
  std::size_t Line = 0;
  std::string Reason;
};

struct RegImportScript {
  bool Ok = false;    // false: not registry text (or too large); `Error` says why
  std::string Error;
  std::vector<RegImportOp> Ops;
  std::vector<RegImportProblem> Problems;  // malformed lines, skipped
};

RegImportScript ParseRegText(std::string_view bytes);

}  // namespace qm::platform
