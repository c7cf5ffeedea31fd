/*
 * Reads the host's process table from /proc and parses what it reads into plain values. Free
 * helpers open entries relative to a folder descriptor, read them with fixed size caps, and parse
 * stat lines, maps lines and NUL-separated texts. ProcFolder holds one open /proc/<pid> directory
 * descriptor made by its constructor, and every read goes through openat or readlinkat against it,
 * so all results come from that same folder. Small files are read whole up to a cap, while maps is
 * streamed line by line so only one line is held at a time. Failures come back as empty results,
 * nothing, or false.
 */
#include "platform/os/linux/proc_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/base/number_text.h"

namespace qm::os {
namespace {

// Bounds on what is read: far above anything the kernel writes for a sane
// process, low enough that a hostile one cannot make us hold much.
constexpr std::size_t kMaxStatBytes = 64 * 1024;
constexpr std::size_t kMaxCommandLineBytes = 1024 * 1024;
constexpr std::size_t kMaxEnvironmentBytes = 1024 * 1024;
constexpr std::size_t kMaxNameBytes = 64;
// kMaxMapsLineBytes caps one assembled maps line, which ForEachLine joins from reads of kReadChunk
// bytes each.
constexpr std::size_t kMaxMapsLineBytes = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// Tested against the flags word, field 6 after the name, in ParseProcStat.
constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
// The kernel appends this to a path whose file was unlinked; mappings ending with it are dropped,
// and the executable link has it stripped.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// Splits off the next blank-separated field and advances `text` past it, skipping runs of blanks.
// Example: on "  12 S" it returns "12" and leaves " S". It returns empty only when nothing but
// blanks remains, which callers treat as a missing field.
std::string_view NextField(std::string_view& text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  // find gives npos when the field runs to the end; min turns that into the size so substr and
  // remove_prefix take the rest.
  const std::size_t end = std::min(text.find(' '), text.size());
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

// The kernel writes a newline in a mapped file's name as "\012".
std::string UnescapeMapsPath(std::string_view path) {
  constexpr std::string_view kNewline = "\\012";
  std::string result;
  result.reserve(path.size());
  while (!path.empty()) {
    if (path.starts_with(kNewline)) {
      result += '\n';
      path.remove_prefix(kNewline.size());
    } else {
      result += path.front();
      path.remove_prefix(1);
    }
  }
  return result;
}

// Retries openat while a signal interrupts it, and always adds O_CLOEXEC so the descriptor does
// not survive an exec. Any other failure returns -1 with errno set.
int OpenAt(int folder, const char* name, int flags) {
  int fd;
  do {
    fd = openat(folder, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads the whole file up to `maxBytes`; false with errno when it cannot be
// opened or read.
bool ReadSmallFile(int folder, const char* name, std::size_t maxBytes, std::string& text) {
  const FileDescriptor file(OpenAt(folder, name, O_RDONLY));
  if (!file.IsOpen()) return false;
  const int fd = file.Get();
  text.clear();
  char chunk[4096];
  bool ok = true;
  // Each read asks for at most what is left under maxBytes, so text never grows past the cap; a
  // longer file yields its first maxBytes bytes and still counts as read.
  while (text.size() < maxBytes) {
    const ssize_t got = read(fd, chunk, std::min(sizeof chunk, maxBytes - text.size()));
    // An interrupted read is retried; a zero-byte read is end of file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return ok;
}

// Hands each line of the file to `onLine`, reading it piece by piece so
// that a long file never sits in memory as a whole. A line longer than the
// bound is dropped.
bool ForEachLine(int folder, const char* name,
                 const std::function<void(std::string_view)>& onLine) {
  const FileDescriptor file(OpenAt(folder, name, O_RDONLY));
  if (!file.IsOpen()) return false;
  const int fd = file.Get();
  std::string pending;
  std::string chunk(kReadChunk, '\0');
  bool skipping = false;  // inside a line that was too long
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    std::string_view data(chunk.data(), static_cast<std::size_t>(got));
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      // Without a newline, `end` is npos and piece is the rest of the chunk; it stays in `pending`
      // so a line split across two reads is joined.
      const std::string_view piece = data.substr(0, end);
      if (!skipping) {
        // Once the joined line would pass kMaxMapsLineBytes, the partial text is dropped and
        // everything up to the next newline is skipped.
        if (pending.size() + piece.size() > kMaxMapsLineBytes) {
          skipping = true;
          pending.clear();
        } else {
          pending.append(piece);
        }
      }
      if (end == std::string_view::npos) break;
      // At a newline the whole line goes to onLine unless it was being skipped. onLine gets a view
      // into `pending`, valid only during that call. Either way the state resets for the next
      // line.
      if (!skipping) onLine(pending);
      pending.clear();
      skipping = false;
      data.remove_prefix(end + 1);
    }
  }
  // A last line without a final newline is still delivered, but only when reading succeeded.
  if (ok && !skipping && !pending.empty()) onLine(pending);
  return ok;
}

// Empty text is rejected; any sign, blank or letter makes it false.
bool IsAllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The numeric entries of a folder (/proc, /proc/<pid>/task or
// /proc/<pid>/fd), ascending.
std::vector<pid_t> NumericEntries(DIR* dir) {
  std::vector<pid_t> ids;
  // A null listing gives an empty list; otherwise the listing is closed here, so the caller hands
  // `dir` over.
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    pid_t id = 0;
    // Names that are not all digits, such as "self" or ".", are skipped before parsing.
    if (IsAllDigits(entry->d_name) &&
        platform::ParseWholeNumber(std::string_view(entry->d_name), id) && id >= 0) {
      ids.push_back(id);
    }
  }
  closedir(dir);
  // readdir returns entries in no fixed order, so they are sorted to keep the ascending promise.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  const std::size_t nameEnd = text.rfind(')');
  // A text with no ')', or whose first '(' comes after the last ')', is not a stat line.
  if (nameEnd == std::string_view::npos || text.find('(') > nameEnd) return std::nullopt;
  std::string_view rest = text.substr(nameEnd + 1);
  // Fields after the name, counted from 0: state, ppid, pgrp, session,
  // tty_nr, tpgid, flags, four fault counts, four times, priority, nice,
  // num_threads.
  std::string_view fields[18];
  // All 18 fields must be present; a short line gives nothing.
  for (std::string_view& field : fields) {
    field = NextField(rest);
    if (field.empty()) return std::nullopt;
  }
  ProcStat stat;
  unsigned long flags = 0;
  long threads = 0;
  // Example: after "42 (a b)", a rest of " S 1 42 42 0 -1 ..." gives fields[0] "S", the state, and
  // fields[1] "1", the parent; fields[6] is the flags word. The state must be a single character,
  // and negative parent or thread counts are rejected.
  if (fields[0].size() != 1 || !platform::ParseWholeNumber(fields[1], stat.ParentId) ||
      !platform::ParseWholeNumber(fields[6], flags) ||
      !platform::ParseWholeNumber(fields[16], stat.Nice) ||
      !platform::ParseWholeNumber(fields[17], threads) || threads < 0 || stat.ParentId < 0) {
    return std::nullopt;
  }
  stat.State = fields[0][0];
  // Thread counts above UINT32_MAX are clamped rather than wrapped.
  stat.Threads = static_cast<uint32_t>(std::min<long>(threads, UINT32_MAX));
  stat.KernelThread = (flags & kKernelThreadFlag) != 0;
  return stat;
}

// Takes five fixed fields and treats everything after the following blanks as the path, so names
// with blanks stay whole. Only the range start is parsed, as hex; permissions, offset and device
// are only checked to be present. Example: "7f00-7f10 r-xp 00000000 08:01 1234 /usr/lib/x.so"
// gives Start 0x7f00, Inode 1234 and Path "/usr/lib/x.so".
std::optional<MappedFile> ParseMapsLine(std::string_view line) {
  std::string_view rest = line;
  const std::string_view range = NextField(rest);
  const std::string_view perms = NextField(rest);
  const std::string_view offset = NextField(rest);
  const std::string_view device = NextField(rest);
  const std::string_view inode = NextField(rest);
  const std::size_t dash = range.find('-');
  MappedFile file;
  std::uint64_t inodeNumber = 0;
  if (dash == std::string_view::npos ||
      !platform::ParseWholeNumber(range.substr(0, dash), file.Start, 16) || perms.empty() ||
      offset.empty() || device.empty() || !platform::ParseWholeNumber(inode, inodeNumber)) {
    return std::nullopt;
  }
  const std::size_t pathStart = rest.find_first_not_of(' ');
  // A line with no path, or with inode 0, is not a file mapping.
  if (pathStart == std::string_view::npos || inodeNumber == 0) return std::nullopt;
  std::string_view path = rest.substr(pathStart);
  // Pseudo paths such as "[heap]" fail the leading '/' test.
  if (path.front() != '/' || path.starts_with("/memfd:") || path.ends_with(kDeletedSuffix)) {
    return std::nullopt;
  }
  file.Path = UnescapeMapsPath(path);
  file.Inode = inodeNumber;
  return file;
}

// Empty words between two NULs are kept; only a trailing NUL adds nothing. Example: "a\0\0b\0"
// gives "a", "", "b".
std::vector<std::string> SplitNulWords(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\0'), text.size());
    words.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return words;
}

// NumericEntries closes the listing, so afterwards `dir` is only compared with null to report
// whether /proc could be opened.
bool ListProcessIds(std::vector<pid_t>& ids) {
  DIR* dir = opendir("/proc");
  ids = NumericEntries(dir);
  return dir != nullptr;
}

// Opens /proc/<pid> as a directory. On failure Valid() is false and every read below fails against
// the bad descriptor.
ProcFolder::ProcFolder(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid);
  fd_.Reset(OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY));
}

std::optional<ProcStat> ProcFolder::ReadStat() const {
  std::string text;
  if (!ReadSmallFile(fd_.Get(), "stat", kMaxStatBytes, text)) return std::nullopt;
  return ParseProcStat(text);
}

std::string ProcFolder::ReadName() const {
  std::string name;
  if (!ReadSmallFile(fd_.Get(), "comm", kMaxNameBytes, name)) return {};
  // comm ends with a newline that is not part of the name.
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

// readlinkat adds no NUL and cuts a long target to fit, so a result that fills the buffer may be
// cut. The buffer therefore doubles from 256 bytes and the call repeats. Growth stops with
// ENAMETOOLONG once the buffer reaches kMaxStatBytes.
std::optional<std::string> ProcFolder::ReadLink(const char* name) const {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(fd_.Get(), name, target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    if (target.size() >= kMaxStatBytes) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    target.resize(target.size() * 2);
  }
  return target;
}

std::optional<std::string> ProcFolder::ReadExecutable() const {
  std::optional<std::string> link = ReadLink("exe");
  if (!link) return std::nullopt;
  std::string& target = *link;
  // Stripping comes before the checks, so a deleted executable still reports its former path.
  if (target.ends_with(kDeletedSuffix)) target.resize(target.size() - kDeletedSuffix.size());
  // A program run from memory ("/memfd:...") or an anonymous file has no
  // path that names it.
  if (!target.starts_with('/') || target.starts_with("/memfd:")) {
    errno = ENOENT;
    return std::nullopt;
  }
  return target;
}

std::vector<std::string> ProcFolder::ReadCommandLine() const {
  std::string text;
  if (!ReadSmallFile(fd_.Get(), "cmdline", kMaxCommandLineBytes, text)) return {};
  return SplitNulWords(text);
}

std::vector<std::string> ProcFolder::ReadEnvironment() const {
  std::string text;
  if (!ReadSmallFile(fd_.Get(), "environ", kMaxEnvironmentBytes, text)) return {};
  return SplitNulWords(text);
}

// Lines that ParseMapsLine rejects are skipped. `files` keeps what was parsed before a failed
// read.
bool ProcFolder::ReadMappedFiles(std::vector<MappedFile>& files) const {
  files.clear();
  return ForEachLine(fd_.Get(), "maps", [&files](std::string_view line) {
    if (std::optional<MappedFile> file = ParseMapsLine(line)) files.push_back(std::move(*file));
  });
}

// Opening maps applies the kernel's permission check on the process; the descriptor is closed at
// once.
bool ProcFolder::CanReadMappings() const {
  return FileDescriptor(OpenAt(fd_.Get(), "maps", O_RDONLY)).IsOpen();
}

std::vector<pid_t> ProcFolder::ReadThreadIds() const {
  return ReadNumberedEntries("task");
}

// The shared helper gathers the numbers as pid_t; they are copied into ints.
std::vector<int> ProcFolder::ReadDescriptorNumbers() const {
  const std::vector<pid_t> numbers = ReadNumberedEntries("fd");
  return {numbers.begin(), numbers.end()};
}

// On success fdopendir takes over the descriptor, so Release keeps FileDescriptor from closing it
// a second time, and NumericEntries closes the listing. If fdopendir fails, FileDescriptor closes
// it and the list is empty.
std::vector<pid_t> ProcFolder::ReadNumberedEntries(const char* folder) const {
  FileDescriptor fd(OpenAt(fd_.Get(), folder, O_RDONLY | O_DIRECTORY));
  if (!fd.IsOpen()) return {};
  DIR* dir = fdopendir(fd.Get());
  if (dir != nullptr) fd.Release();  // the listing owns it now
  return NumericEntries(dir);
}

}  // namespace qm::os
