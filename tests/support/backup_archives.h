#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading the ZIP archives a cleaning leaves in its backup root.
namespace qm::test {

// The archives (*.zip) in a folder, in the folder's listing order.
std::vector<std::filesystem::path> Archives(const std::filesystem::path& folder);

// The contents of one entry of a ZIP archive, found without regard to case;
// nothing when the archive or the entry cannot be read.
std::optional<std::string> ZipEntry(const std::filesystem::path& archive, const char* name);

// Some entry of a ZIP archive holds exactly these bytes.
bool ArchiveHolds(const std::filesystem::path& archive, std::string_view bytes);

}  // namespace qm::test
