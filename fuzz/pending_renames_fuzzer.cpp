// Feeds hostile registry data to the reader of the queued file operations
// and checks that what it keeps survives being written back and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/linux/move_on_reboot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::os;
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  const PendingRenameList list = ParsePendingRenames(units);
  std::size_t kept = 0;
  for (const PendingRename& operation : list.Operations) {
    if (operation.Source.empty()) __builtin_trap();  // an empty source ends the list
    kept += operation.Source.size() + operation.Target.size() + 2;
  }
  if (kept > units.size() + 2) __builtin_trap();

  const PendingRenameList again = ParsePendingRenames(PendingRenamesData(list.Operations));
  if (!again.Problems.empty() || again.Operations.size() != list.Operations.size()) __builtin_trap();
  for (std::size_t i = 0; i < list.Operations.size(); ++i) {
    if (again.Operations[i].Source != list.Operations[i].Source ||
        again.Operations[i].Target != list.Operations[i].Target) {
      __builtin_trap();
    }
  }
  return 0;
}
