/*
 * Keeps the queue of delayed file operations as one multi-string registry value. QueueMoveOnReboot
 * reads the value, parses it with ParsePendingRenames, appends one operation and writes the whole
 * queue back with PendingRenamesData. Each operation is two zero-terminated strings, and one more
 * zero ends the list. For well-formed data the writer therefore produces what the parser reads.
 */
#include "platform/os/linux/move_on_reboot.h"

#include "platform/base/code_page.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/machine_registry_values.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// The queued form of a full drive path: "\??\" + the path with backslashes.
// Nothing for any other path (relative, a drive's current folder "C:x", UNC):
// the queue is read when no current folder exists.
std::optional<std::u16string> QueuedPath(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
  const bool letter = path.size() >= 3 && ((path[0] >= u'a' && path[0] <= u'z') ||
                                           (path[0] >= u'A' && path[0] <= u'Z'));
  // Example: "C:/a" passes, while "C:a", "a\b" and "\\srv\x" give nothing.
  if (!letter || path[1] != u':' || !IsSeparator(path[2])) return std::nullopt;
  // An embedded zero would split the string in the multi-string and shift every later pair.
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  std::u16string queued(kQueuedPathPrefix);
  for (const char16_t c : path) queued += c == u'/' ? u'\\' : c;
  return queued;
}

}  // namespace

bool QueueMoveOnReboot(std::u16string_view existing, std::optional<std::u16string_view> newName,
                       std::uint32_t flags) {
  // A copy cannot be queued; only delete and rename are.
  if ((flags & MOVEFILE_COPY_ALLOWED) != 0) return FailWith(ERROR_INVALID_PARAMETER);
  PendingRename operation;
  const std::optional<std::u16string> source = QueuedPath(existing);
  if (!source) return FailWith(ERROR_INVALID_PARAMETER);
  operation.Source = *source;
  if (newName) {
    const std::optional<std::u16string> target = QueuedPath(*newName);
    if (!target) return FailWith(ERROR_INVALID_PARAMETER);
    // The "!" goes before the prefix; the start-time reader strips it and replaces an existing
    // target.
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) operation.Target.push_back(u'!');
    operation.Target += *target;
  }

  std::u16string data;
  uint32_t rc = ReadMachineValueUnits(kSessionManagerKey, kPendingRenamesValue, data);
  // A missing value starts an empty queue. Any other read error fails before writing, so queued
  // entries are not lost.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return FailWith(rc);
  // Only parsed operations are written back. A source without a target, or data after the end,
  // leaves the value with this write.
  std::vector<PendingRename> operations = ParsePendingRenames(data).Operations;
  operations.push_back(std::move(operation));
  rc = WriteMachineMultiString(kSessionManagerKey, kPendingRenamesValue,
                               PendingRenamesData(operations));
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  return true;
}

PendingRenameList ParsePendingRenames(std::u16string_view data) {
  PendingRenameList list;
  std::size_t position = 0;
  // The next string and whether the data held one at all.
  const auto next = [&](std::u16string_view& text) {
    // When the last string has no terminating zero, it is still returned, ending at the data's
    // end.
    if (position >= data.size()) return false;
    std::size_t end = data.find(u'\0', position);
    if (end == std::u16string_view::npos) end = data.size();
    text = data.substr(position, end - position);
    // position can pass the end by one, and the next call then returns false.
    position = end + 1;
    return true;
  };

  std::u16string_view source;
  std::u16string_view target;
  while (next(source)) {
    // Example: "A\0\0\0B\0" gives A with an empty target (delete). The next source is empty and
    // ends the list, and B after it is reported.
    if (source.empty()) {
      // The end of the list; only zeros may follow it.
      if (data.find_first_not_of(u'\0', position) != std::u16string_view::npos) {
        list.Problems.push_back("Pending operations: data after the end of the list ignored");
      }
      break;
    }
    if (!next(target)) {
      list.Problems.push_back("Pending operation without a target ignored: " +
                              platform::WideToAnsi(source));
      break;
    }
    list.Operations.push_back({std::u16string(source), std::u16string(target)});
  }
  return list;
}

std::u16string PendingRenamesData(const std::vector<PendingRename>& operations) {
  std::u16string data;
  for (const PendingRename& operation : operations) {
    data += operation.Source;
    data += u'\0';
    data += operation.Target;
    data += u'\0';
  }
  // An empty list is a single zero, which parses back to no operations.
  data += u'\0';
  return data;
}

}  // namespace qm::os
