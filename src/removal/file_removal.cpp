/*
 * Removes the file and folder hits of a cleaning. RemoveFileHit refuses paths that lead out of the
 * machine, unregisters self-registering modules, copies the item into the backup set when backups
 * are on, drops Run-key values that start the file, and then deletes it through DeletePath or
 * DeleteDirectoryTree. DeletePath clears protecting attributes and, when a file will not go,
 * closes other processes' handles on it and tries once more. A hit that still exists is added to
 * the owner's FailedHits and handed to the fallbacks: a rename, deletion at reboot and the
 * deletion program. The backup is taken before anything is deleted, and startup references are
 * removed before the file itself.
 */
#include "removal/file_removal.h"

#include <fmt/printf.h>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/scan_collection.h"
#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/base/wide_paths.h"
#include "platform/file_names.h"
#include "platform/folder_tests.h"
#include "platform/os/file_attributes.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/program_start.h"
#include "platform/os/registry.h"
#include "platform/os/system_error_text.h"
#include "platform/os/volumes.h"
#include "platform/os/win32_errors.h"
#include "platform/path_text.h"
#include "platform/registry_listing.h"
#include "platform/registry_names.h"
#include "platform/registry_value_reader.h"
#include "platform/running_programs.h"
#include "platform/self_registration.h"
#include "platform/system_descriptions.h"
#include "platform/transport_form.h"
#include "platform/wide_files.h"
#include "removal/backup_set.h"
#include "removal/handle_library.h"

namespace qm::removal {
namespace {

using platform::Escape;

// Attributes that block or hide a deletion; DeletePath clears them first and keeps every other
// bit.
constexpr std::uint32_t kProtectingAttributes =
    os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_HIDDEN | os::FILE_ATTRIBUTE_SYSTEM;
constexpr std::uint32_t kUnregisterMilliseconds = 3000;

// The Run-style keys searched under both HKLM and HKCU for values that start a removed file.
constexpr std::array<std::u16string_view, 5> kStartupKeys{
    u"Software\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce",
    u"Software\\Microsoft\\Windows\\CurrentVersion\\RunServices",
    u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx",
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
};

bool Exists(std::u16string_view path) {
  return os::GetFileAttributesW(path) != os::INVALID_FILE_ATTRIBUTES;
}

// The short (8.3) form of an existing path, else the path itself.
std::u16string ShortForm(std::u16string_view path) {
  std::u16string shortPath;
  if (os::GetShortPathNameW(path, shortPath)) return shortPath;
  return std::u16string(path);
}

// `pattern` must take the escaped path, the error number and the system text, in that order.
std::string ErrorText(const char* pattern, const std::u16string& path, std::uint32_t code) {
  return fmt::sprintf(pattern, Escape(path), static_cast<int>(code), os::SystemErrorText(code));
}

// The text begins with the path, case ignored.
bool BeginsWith(std::u16string_view text, std::u16string_view path) {
  // An empty path never matches. Text shorter than the path cannot match, so substr never reads
  // past the text.
  return !path.empty() && text.size() >= path.size() &&
         platform::WideCompareText(text.substr(0, path.size()), path) == 0;
}

void MarkFailed(core::TOperationThread& thread, core::TDataHit& hit) {
  // FailedHits holds each hit once, however many steps fail for it.
  core::TEntryList& failed = thread.Owner->FailedHits;
  if (!failed.Contains(&hit)) failed.Add(&hit);
}

// A self-registering component is unregistered before it goes; an
// unregistration that hangs is ended after three seconds.
void Unregister(const std::u16string& path) {
  WriteLog("Unregistering ActiveX: " + Escape(path));
  platform::RunAndWaitLimited(u"REGSVR32.EXE", u"/s /U " + ShortForm(path), os::SW_SHOWMINIMIZED,
                              kUnregisterMilliseconds, os::SEE_MASK_FLAG_NO_UI);
}

// The deletion program deletes the file after the next start of the machine.
void StartDeletionProgram(const std::u16string& path) {
  os::ShellExecuteInfoW info;
  info.Mask = os::SEE_MASK_FLAG_NO_UI;
  info.File = u"DelFile.exe";
  info.Parameters = u"/A:\"" + path + u"\"";
  info.Show = os::SW_HIDE;
  os::ShellExecuteExW(info);
}

// What is left when the deletion failed: a new name, the deletion at the
// next start of the machine, and the deletion program.
void Fallbacks(const std::u16string& folder, const std::u16string& path,
               const std::string& errorText) {
  // The deletion program gets the short form of the original path unless the rename below
  // succeeds.
  std::u16string handedOver = ShortForm(path);
  bool registered = false;
  bool renamed = false;
  if (platform::WideFileExists(path)) {
    const std::u16string name = platform::WideExtractFileName(path);
    // The prefix is the name up to its first dot, at most four characters: "setup.exe" gives
    // "setu", "a.b" gives "a", and a name without a dot gives its first four.
    const std::u16string prefix = name.substr(0, std::min<std::size_t>(name.find(u'.'), 4));
    const std::u16string newPath =
        platform::JoinPathW(folder, platform::MakeRandomName(folder, prefix, u""));
    if (os::MoveFileW(path, newPath)) {
      handedOver = ShortForm(newPath);
      WriteLog(fmt::sprintf(
          "Renamed file \"%s\" to \"%s\" (short name \"%s\"). Deletion of renamed file will be "
          "attempted upon reboot.",
          Escape(path), Escape(newPath), Escape(handedOver)));
      renamed = true;
    } else {
      const std::uint32_t code = os::GetLastError();
      WriteLog(fmt::sprintf("Couldn't rename file \"%s\" to \"%s\": Error %d: %s", Escape(path),
                            Escape(newPath), static_cast<int>(code), os::SystemErrorText(code)));
    }
  }
  // Only when no rename took place. After a rename the original path no longer exists, and the
  // deletion program is given the new short name instead.
  if (!renamed && platform::IsNTPlatform()) {
    if (os::MoveFileExW(path, std::nullopt, os::MOVEFILE_DELAY_UNTIL_REBOOT)) {
      WriteLog("File/Directory deletion failed: " + errorText);
      WriteLog("File " + Escape(path) + " has been registered to be deleted by Windows upon reboot");
      registered = true;
    } else {
      WriteLog(ErrorText("Couldn't register file \"%s\" to be deleted upon reboot: Error %d: %s",
                         path, os::GetLastError()));
    }
  }
  if (handedOver.empty()) return;
  // Runs even when the reboot deletion was registered, as a second attempt for a file that
  // survives the reboot.
  StartDeletionProgram(handedOver);
  if (registered) {
    WriteLog("File \"" + Escape(path) +
             "\" will also be deleted explicitly if it still exists after reboot.");
  } else {
    WriteLog("File/Directory deletion failed (will retry deletion of \"" + Escape(handedOver) +
             "\" after reboot): " + Escape(path) + "  " + errorText);
  }
}

}  // namespace

int CloseHandlesOnFile(std::u16string_view path) {
  // Outside NT, or when the query fails or finds no holder, nothing is closed and 0 is returned.
  if (!platform::IsNTPlatform()) return 0;
  std::vector<THandleHolder> holders;
  if (!QueryFileHandles(path, holders) || holders.empty()) return 0;
  const std::u16string file(path);
  WriteLog(fmt::sprintf("File %s is opened by %d process(es):", Escape(file),
                        static_cast<int>(holders.size())));
  // Process names are gathered before any handle is closed, so the log lines of the second loop
  // reuse names[i] for the same holder.
  std::vector<std::string> names;
  for (const THandleHolder& holder : holders) {
    names.push_back(Escape(GetProcessName(holder.ProcessId())));
    WriteLog(fmt::sprintf("0x%.4X Process %d: %s", holder.HandleValue(),
                          static_cast<int>(holder.ProcessId()), names.back()));
  }
  int closed = 0;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const THandleHolder& holder = holders[i];
    const auto processId = static_cast<int>(holder.ProcessId());
    if (CloseRemoteHandle(holder.ProcessId(), holder.HandleValue())) {
      ++closed;
      WriteLog(fmt::sprintf("Successfully closed handle 0x%.4X in process %d (%s)",
                            holder.HandleValue(), processId, names[i]));
    } else {
      const std::uint32_t code = os::GetLastError();
      WriteLog(fmt::sprintf("Couldn't close handle 0x%.4X in process %d (%s)\r\nError %d: %s",
                            holder.HandleValue(), processId, names[i], static_cast<int>(code),
                            os::SystemErrorText(code)));
    }
  }
  // The count of handles actually closed; DeletePath tries a second deletion only when it is above
  // zero.
  return closed;
}

bool DeleteDirectoryTree(std::u16string_view path, std::string& errorText) {
  const std::u16string folder = platform::WideExcludeTrailingBackslash(path);
  // A folder that does not exist counts as removed.
  if (!platform::WideDirectoryExists(folder)) return true;
  WriteLog(fmt::sprintf("Deleting directory \\\"%s\\\" (resursively)...", Escape(folder)));
  // A link to a folder is removed itself: what it points to may lie
  // anywhere and is not part of what is removed.
  if (!platform::IsFolderLink(folder)) {
    os::FindDataW entry;
    const os::HANDLE find = os::FindFirstFileW(folder + u"\\*", entry);
    if (find != os::INVALID_HANDLE_VALUE) {
      const os::HandleCloser closer(find);
      bool removed = true;
      do {
        if (platform::IsDotEntry(entry.FileName)) continue;
        const std::u16string child = folder + u'\\' + entry.FileName;
        // Subfolders recurse, and links to folders among them are removed without being entered.
        // The loop stops at the first entry that could not be removed.
        removed = (entry.Attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0
                      ? DeleteDirectoryTree(child, errorText)
                      : DeletePath(child, errorText);
      } while (removed && os::FindNextFileW(find, entry));
    }
  }
  // Tried even after a child failed. Success is judged by whether the folder is still there, not
  // by the return value.
  os::RemoveDirectoryW(folder);
  // Read at once, because the existence check and the logging below may change the last error.
  const std::uint32_t code = os::GetLastError();
  if (!platform::WideDirectoryExists(folder)) {
    WriteLog(fmt::sprintf("Directory \"%s\" is gone", Escape(folder)));
    return true;
  }
  WriteLog(ErrorText("Directory \\\"%s\\\" cannot be deleted: Error %d: %s", folder, code));
  // Messages for several folders are collected in one text, separated by "\n\r".
  if (!errorText.empty()) errorText += "\n\r";
  errorText += ErrorText("Could not delete directory %s: Error %d: %s", folder, code);
  // Restored so that the caller sees the removal's error rather than one left by the logging.
  os::SetLastError(code);
  return false;
}

bool DeletePath(std::u16string_view path, std::string& errorText) {
  const std::u16string file = platform::WideExcludeTrailingBackslash(path);
  const std::uint32_t attributes = os::GetFileAttributesW(file);
  // A missing path reports failure here, so RemoveFileHit checks Exists before it calls.
  if (attributes == os::INVALID_FILE_ATTRIBUTES) return false;
  const bool isFolder = (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A folder link's attributes are those of the folder it points to.
  if ((attributes & kProtectingAttributes) != 0 && !(isFolder && platform::IsFolderLink(file))) {
    std::uint32_t remaining = attributes & ~kProtectingAttributes;
    // Zero is not passed on: READONLY alone becomes FILE_ATTRIBUTE_NORMAL, while READONLY|ARCHIVE
    // becomes ARCHIVE.
    os::SetFileAttributesW(file, remaining == 0 ? os::FILE_ATTRIBUTE_NORMAL : remaining);
  }
  if (isFolder) {
    const bool removed = DeleteDirectoryTree(file, errorText);
    // A folder that is gone counts as removed, even when a step of the tree deletion reported an
    // error.
    return removed || !Exists(file);
  }

  os::DeleteFileW(file);
  const std::uint32_t code = os::GetLastError();
  if (!Exists(file)) return true;
  // Replaces any earlier text, unlike DeleteDirectoryTree, which appends to it.
  errorText = ErrorText("Could not remove file \"%s\": Error %d: %s", file, code);
  WriteLog(errorText);

  // With no handle closed, a retry would fail the same way, so the first error is put back and
  // returned.
  if (CloseHandlesOnFile(file) == 0) {
    os::SetLastError(code);
    return false;
  }
  os::DeleteFileW(file);
  const std::uint32_t second = os::GetLastError();
  if (!Exists(file)) {
    WriteLog(fmt::sprintf("file %s is gone", Escape(file)));
    return true;
  }
  WriteLog(ErrorText("file %s is still there (Second error %d: %s)", file, second));
  os::SetLastError(second);
  return false;
}

void RemoveStartupReferences(core::TOperationThread& thread, const core::TDataHit& hit,
                             std::u16string_view path) {
  // Hits that are not selected, or are excluded, keep their startup references.
  if (!hit.Selected || hit.Excluded) return;
  const std::u16string shortPath = ShortForm(path);
  // Each of the five keys is opened under both roots, and one missing key only skips that key.
  for (const os::HKEY root : {os::HKEY_LOCAL_MACHINE, os::HKEY_CURRENT_USER}) {
    for (const std::u16string_view keyPath : kStartupKeys) {
      os::HKEY key = 0;
      if (os::RegOpenKeyExW(root, keyPath, os::KEY_ALL_ACCESS, &key) != os::ERROR_SUCCESS) {
        continue;
      }
      const auto names = platform::ListValueNamesW(key, u"*");
      if (!names) {
        os::RegCloseKey(key);
        continue;
      }
      for (const std::u16string& name : *names) {
        std::u16string data;
        if (!platform::ReadRegValueTextW(key, name, false, data)) continue;
        // Equal to the path, or the path with the program's arguments after it.
        if (!BeginsWith(data, path) && !BeginsWith(data, shortPath)) continue;
        const std::string keyText = platform::WideToAnsi(keyPath);
        // Each value is exported to the backup before it is deleted, so a restore can put it back.
        if (thread.Owner->BackupEnabled) {
          BackupRegistryValue(thread, root, keyText, platform::WideToAnsi(name));
        }
        WriteLog(fmt::sprintf("Removed startup reference to %s:\r\n   %s\\%s\\%s = %s",
                              Escape(path), platform::RootKeyShortName(root), keyText,
                              Escape(name), Escape(data)));
        os::RegDeleteValueW(key, name);
      }
      os::RegCloseKey(key);
    }
  }
}

void RemoveFileHit(core::TOperationThread& thread, core::TDataHit& hit, std::u16string_view folder,
                   std::u16string_view fileName) {
  if (!hit.Selected || hit.Excluded) return;
  const std::u16string folderText(folder);
  const std::u16string path = platform::JoinPathW(folder, fileName);
  // The step number only says, in an exception's log line, how far the removal had got.
  int step = 0;
  bool success = false;
  std::string errorText;
  try {
    const bool isFolder = platform::WideDirectoryExists(path);
    WriteLog((isFolder ? "Removing folder " : "Removing file   ") + Escape(path));
    step = 6;
    // A refused path is marked failed and returns at once, so it never reaches the backup, the
    // deletion or the fallbacks.
    if (os::LeadsOutOfMachine(path)) {
      hit.FailureText = "the path leads out of the machine";
      WriteLog("Removal of " + Escape(path) + " refused: " + hit.FailureText);
      MarkFailed(thread, hit);
      return;
    }
    // Only an existing file that is a self-registering module is unregistered; folders never are.
    if (!isFolder && platform::IsModuleFile(path) && platform::IsSelfRegistering(path)) {
      step = 10;
      Unregister(path);
      step = 11;
    }
    step = 20;
    if (thread.Owner->BackupEnabled) {
      BackupItem(thread, hit.GetRecordId(), folderText + u'\\' + std::u16string(fileName));
    }
    step = 21;
    if (isFolder) {
      success = DeleteDirectoryTree(path, errorText);
    } else {
      // Runs before the deletion and whether or not the file still exists, so its startup values
      // go either way.
      RemoveStartupReferences(thread, hit, path);
      step = 22;
      // A file already gone, for instance one taken away by the unregistration, counts as removed.
      if (!Exists(path)) {
        success = true;
      } else {
        step = 23;
        success = DeletePath(path, errorText);
      }
      step = 24;
      if (success) {
        // Keeps the deletion's last error unchanged across the final existence check.
        const os::KeepLastError keep;
        success = !Exists(path);
      }
    }
  } catch (const std::exception& error) {
    WriteLog(fmt::sprintf("Exception(%d) while removing %s:\r\n%s", step, Escape(path),
                          error.what()));
    success = false;
  }
  // After a failure errorText holds the deletion's message, and it is empty when an exception
  // ended the removal.
  if (success) return;
  MarkFailed(thread, hit);
  try {
    // Runs for folders as well as files, and a throw in it is logged with the last step reached.
    Fallbacks(folderText, path, errorText);
  } catch (const std::exception& error) {
    WriteLog(fmt::sprintf("Exception(%d) while removing %s:\r\n%s", step, Escape(path),
                          error.what()));
  }
}

}  // namespace qm::removal
