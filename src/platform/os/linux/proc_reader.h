#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/linux/file_descriptor.h"

// Reading the host's process table from /proc. The texts come from the
// kernel, but parts of them (a process's name, its command line, the paths
// it maps) are chosen by the process, so every parser is bounded and
// tolerates any bytes.
namespace qm::os {

// The fields of /proc/<pid>/stat the OS layer uses.
struct ProcStat {
  pid_t ParentId = 0;
  uint32_t Threads = 0;
  char State = 0;  // 'R', 'S', 'Z', ...
  int Nice = 0;
  bool KernelThread = false;
};

// One mapping of a file, as /proc/<pid>/maps lists it.
struct MappedFile {
  std::uint64_t Start = 0;
  std::string Path;         // host path (the bytes of the file name)
  std::uint64_t Inode = 0;  // tells a file replaced under the same name
};

// The text of /proc/<pid>/stat; nothing when it is not one. The name field
// can hold blanks and parentheses, so the fields after it are found from the
// last ')'.
std::optional<ProcStat> ParseProcStat(std::string_view text);

// One line of /proc/<pid>/maps, without its line end. Nothing for anything
// but a mapping of an existing file: anonymous mappings, "[heap]" and the
// like, "/memfd:" files and files deleted since they were mapped.
std::optional<MappedFile> ParseMapsLine(std::string_view line);

// The words of a NUL-separated list (a command line); a final NUL ends the
// last word rather than starting an empty one.
std::vector<std::string> SplitNulWords(std::string_view text);

// The ids of the entries of /proc (processes, kernel threads among them),
// ascending. False with errno set when /proc cannot be listed.
bool ListProcessIds(std::vector<pid_t>& ids);

// An open /proc/<pid> folder. It stays bound to the process it was opened
// for: once that process is gone, reads through it fail rather than reach
// a newer process that got the same id.
class ProcFolder {
 public:
  // Opens the folder; Valid() tells whether that worked (errno says why).
  explicit ProcFolder(pid_t pid);
  ProcFolder(ProcFolder&& other) noexcept = default;

  bool Valid() const { return fd_.IsOpen(); }
  int Fd() const { return fd_.Get(); }

  std::optional<ProcStat> ReadStat() const;
  // The process's name as the kernel keeps it (at most 15 bytes).
  std::string ReadName() const;
  // The target of a link below the folder ("cwd", "fd/3"); nothing with
  // errno set when it cannot be read.
  std::optional<std::string> ReadLink(const char* name) const;
  // The executable's path, without the " (deleted)" the kernel adds to a
  // file removed while it runs. Nothing with errno set when it cannot be
  // read (a kernel thread has none; another user's process needs rights).
  std::optional<std::string> ReadExecutable() const;
  std::vector<std::string> ReadCommandLine() const;
  // The environment it started with, one "NAME=value" per entry.
  std::vector<std::string> ReadEnvironment() const;
  // Every file mapping in address order (a file mapped several times is
  // listed each time). False with errno set when the list cannot be read.
  bool ReadMappedFiles(std::vector<MappedFile>& files) const;
  // Whether the list of mappings may be read (the right to look into the
  // process); errno says why not.
  bool CanReadMappings() const;
  // The ids of the process's threads, its own id among them.
  std::vector<pid_t> ReadThreadIds() const;
  // The numbers of its open file descriptors, ascending ("fd/<n>" links to
  // each).
  std::vector<int> ReadDescriptorNumbers() const;

 private:
  std::vector<pid_t> ReadNumberedEntries(const char* folder) const;

  FileDescriptor fd_;
};

}  // namespace qm::os
