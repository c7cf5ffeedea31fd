#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

// DOS attributes of host entries: one computation for GetFileAttributesW,
// listings and the calls that set them.
namespace qm::os {

// The attributes of an entry from its (link-followed) mode, its name and the
// hidden and system bits of its user.DOSATTRIB (nothing when it has none):
// folder or archive, read-only when the owner may not write, hidden and
// system from the attribute, and hidden for a name starting with "." when
// the attribute is absent.
uint32_t AttributesFromHost(mode_t mode, std::string_view name,
                            std::optional<uint32_t> dosAttribute);

// The hidden and system bits kept in user.DOSATTRIB of a host path (links
// followed); nothing when it has no such attribute or none we can read.
std::optional<uint32_t> ReadDosAttribute(const char* hostPath);

// The same for the entry `name` of an open folder, without building its
// path where the kernel allows (folderPath is the fallback). *unsupported
// becomes true when the file system keeps no user attributes, so a listing
// can stop asking.
std::optional<uint32_t> ReadDosAttributeAt(int folderFd, std::string_view folderPath,
                                           const char* name, bool* unsupported);

// Stores the hidden and system bits of `attributes` as user.DOSATTRIB of the
// open file `fd`, or of hostPath when fd is negative. Neither bit removes the
// attribute, except for a name starting with "." which keeps "0x0" so that it
// does not fall back to hidden. A file system without user attributes is no
// failure; other failures leave errno set.
bool StoreDosAttribute(const char* hostPath, int fd, std::string_view name, uint32_t attributes);

// A regular file with the read-only attribute: its owner may not write it.
inline bool IsReadOnlyFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
}

// Two entries that are one file (hard links, or two spellings of a name).
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace qm::os
