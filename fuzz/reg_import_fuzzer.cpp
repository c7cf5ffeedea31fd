// Feeds hostile bytes to the .reg text parser and checks what it answers
// against the input: line numbers inside the text and in order, data no
// larger than the text could hold, and a reason for every refusal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/reg_import_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const RegImportScript script = ParseRegText(bytes);
  if (!script.Ok) {
    if (script.Error.empty() || !script.Ops.empty() || !script.Problems.empty()) __builtin_trap();
    return 0;
  }

  std::size_t lines = 1;
  for (const char c : bytes) lines += c == '\n' ? 1 : 0;
  std::size_t previous = 0;
  for (const RegImportOp& op : script.Ops) {
    if (op.Line == 0 || op.Line > lines || op.Line < previous) __builtin_trap();
    previous = op.Line;
    if (op.Root < qm::os::HKEY_CLASSES_ROOT || op.Root > qm::os::HKEY_DYN_DATA) __builtin_trap();
    // Windows-1252 bytes of string-type hex data double in UTF-16; nothing grows more.
    if (op.Data.size() > 2 * size + 2) __builtin_trap();
    if (op.Action == RegImportAction::DeleteKey && op.KeyPath.empty()) __builtin_trap();
  }
  previous = 0;
  for (const RegImportProblem& problem : script.Problems) {
    if (problem.Line == 0 || problem.Line > lines || problem.Line < previous) __builtin_trap();
    if (problem.Reason.empty()) __builtin_trap();
    previous = problem.Line;
  }
  return 0;
}
