/*
 * Finds which processes hold a file open by matching the device and inode of every descriptor of
 * every process, names a process from its image path, and never closes a handle in another
 * process. A holder record keeps its handle value and process id as little-endian 32-bit words at
 * byte offsets 0 and 8. LoadHandleLibrary hands out the built-in library unless a test has
 * installed a replacement; the choice is read and written under one mutex.
 */
#include "platform/os/handle_library.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/wide_paths.h"
#include "platform/host/windows_paths.h"
#include "platform/os/handle.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/errno_map.h"
#include "platform/os/linux/proc_reader.h"
#include "platform/os/processes.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// Low byte first: 0x0A0B0C0D at offset 8 puts 0D, 0C, 0B, 0A in Bytes[8..11].
void PutWord(HandleHolderRecord& record, std::size_t offset, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    record.Bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Rebuilds the value PutWord stored, low byte first, so Make followed by HandleValue or ProcessId
// returns the numbers passed in.
uint32_t GetWord(const HandleHolderRecord& record, std::size_t offset) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(record.Bytes[offset + i]) << (8 * i);
  return value;
}

// The descriptors of one process that lead to the file (same device and
// inode), in ascending order. A process whose descriptors we may not see,
// or that ended meanwhile, holds nothing we could name.
std::vector<uint32_t> DescriptorsOnFile(uint32_t processId, const struct stat& file) {
  std::vector<uint32_t> descriptors;
  const ProcFolder process(static_cast<pid_t>(processId));
  if (!process.Valid()) return descriptors;
  for (const int descriptor : process.ReadDescriptorNumbers()) {
    // Following the descriptor's link reaches the open file itself, also
    // when it was renamed or deleted since; its link text would not.
    const std::string link = "fd/" + std::to_string(descriptor);
    struct stat held {};
    // Flags 0 follow the descriptor's link; a descriptor that can no longer be followed is
    // skipped, not an error.
    if (::fstatat(process.Fd(), link.c_str(), &held, 0) != 0) continue;
    if (held.st_dev == file.st_dev && held.st_ino == file.st_ino) {
      descriptors.push_back(static_cast<uint32_t>(descriptor));
    }
  }
  return descriptors;
}

class StandInHandleLibrary final : public HandleLibrary {
 public:
  bool ProcessName(uint32_t processId, char16_t* buffer, uint32_t* size) override {
    // A null buffer is accepted only with *size 0, which always ends in ERROR_INSUFFICIENT_BUFFER
    // with the size needed, since needed is at least 1.
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
      return FailWith(ERROR_INVALID_PARAMETER);
    }
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, processId);
    if (process == 0) return false;
    std::u16string image;
    const bool found = GetModuleFileNameExW(process, 0, image);
    {
      // Keeps the error of a failed module lookup from being overwritten by CloseHandle.
      const KeepLastError keep;
      CloseHandle(process);
    }
    if (!found) return false;
    const std::u16string name = platform::WideExtractFileName(image);
    const auto needed = static_cast<uint32_t>(name.size() + 1);
    // For "app.exe" needed is 8: a size of 5 becomes 8 and fails; a size of 8 gets seven
    // characters and the zero, and *size becomes 7.
    if (*size < needed) {
      *size = needed;
      return FailWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = u'\0';
    // As the Win32 name queries do: the characters written, without the zero.
    *size = static_cast<uint32_t>(name.size());
    return true;
  }

  bool FileHandles(std::u16string_view path, std::vector<HandleHolderRecord>& holders) override {
    // Cleared first, so every failure returns an empty list.
    holders.clear();
    uint32_t error = ERROR_SUCCESS;
    const std::optional<std::filesystem::path> host = ResolveWindowsPath(path, &error);
    if (!host || error != ERROR_SUCCESS) return FailWith(error);
    struct stat file {};
    if (::stat(host->c_str(), &file) != 0) return FailWith(Win32ErrorFromErrno(errno));
    std::vector<uint32_t> processIds;
    if (!EnumProcesses(processIds)) return false;  // ascending
    // Processes come in ascending id and each one's descriptors ascending, so holders are ordered
    // by process, then descriptor.
    for (const uint32_t processId : processIds) {
      for (const uint32_t descriptor : DescriptorsOnFile(processId, file)) {
        holders.push_back(HandleHolderRecord::Make(descriptor, processId));
      }
    }
    return true;
  }

  bool CloseHandleIn(uint32_t /*processId*/, uint32_t /*handleValue*/) override {
    // Every call fails, whatever process and handle it names.
    return FailWith(ERROR_ACCESS_DENIED);
  }
};

struct LibraryChoice {
  std::mutex Lock;
  // Tells "replaced by null" apart from "not replaced": both leave Replacement null.
  bool Replaced = false;
  HandleLibrary* Replacement = nullptr;
};

LibraryChoice& Choice() {
  static LibraryChoice choice;
  return choice;
}

}  // namespace

uint32_t HandleHolderRecord::HandleValue() const {
  return GetWord(*this, 0);
}

uint32_t HandleHolderRecord::ProcessId() const {
  return GetWord(*this, 8);
}

HandleHolderRecord HandleHolderRecord::Make(uint32_t handleValue, uint32_t processId) {
  HandleHolderRecord record;
  PutWord(record, 0, handleValue);
  PutWord(record, 8, processId);
  return record;
}

HandleLibrary* LoadHandleLibrary() {
  static StandInHandleLibrary standIn;
  LibraryChoice& choice = Choice();
  const std::lock_guard lock(choice.Lock);
  if (!choice.Replaced) return &standIn;
  // A test that installs null makes the library look missing: null comes back with
  // ERROR_MOD_NOT_FOUND set.
  if (choice.Replacement == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return choice.Replacement;
}

void SetHandleLibraryForTests(HandleLibrary* library) {
  LibraryChoice& choice = Choice();
  const std::lock_guard lock(choice.Lock);
  choice.Replaced = true;
  choice.Replacement = library;
}

// Returns to the built-in library for later LoadHandleLibrary calls.
void ResetHandleLibraryForTests() {
  LibraryChoice& choice = Choice();
  const std::lock_guard lock(choice.Lock);
  choice.Replaced = false;
  choice.Replacement = nullptr;
}

}  // namespace qm::os
