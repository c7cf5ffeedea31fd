/*
 * Test helpers that list the ZIP archives in a folder and read their entries through libzip.
 * ArchiveHolds compares each entry's full contents with the given bytes, reading each entry
 * through ZipEntry.
 */
#include "support/backup_archives.h"

#include <zip.h>

namespace qm::test {

std::vector<std::filesystem::path> Archives(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> archives;
  // Only the folder itself is listed, not its subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".zip") archives.push_back(entry.path());
  }
  return archives;
}

std::optional<std::string> ZipEntry(const std::filesystem::path& archive, const char* name) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return std::nullopt;
  std::optional<std::string> contents;
  zip_stat_t stat;
  // The name is matched without regard to case; a negative index means it was not found.
  const zip_int64_t index = zip_name_locate(zip, name, ZIP_FL_NOCASE);
  if (index >= 0 && zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) == 0) {
    if (zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0)) {
      std::string bytes(static_cast<std::size_t>(stat.size), '\0');
      // A short read gives nothing rather than partial contents.
      if (zip_fread(file, bytes.data(), stat.size) == static_cast<zip_int64_t>(stat.size)) {
        contents = std::move(bytes);
      }
      zip_fclose(file);
    }
  }
  // The archive is closed on every path once it has been opened.
  zip_close(zip);
  return contents;
}

bool ArchiveHolds(const std::filesystem::path& archive, std::string_view bytes) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return false;
  bool found = false;
  // The loop stops at the first matching entry.
  for (zip_int64_t i = 0; !found && i < zip_get_num_entries(zip, 0); ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    // ZipEntry opens the archive again and looks the entry up by its name.
    found = name != nullptr && ZipEntry(archive, name) == std::string(bytes);
  }
  zip_close(zip);
  return found;
}

}  // namespace qm::test
