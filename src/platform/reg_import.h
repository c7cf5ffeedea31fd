#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reg_import_parser.h"

// Imports registry text (.reg files) into the machine's registry, as the
// registry editor's silent import does.
namespace qm::platform {

struct RegImportResult {
  bool Ok = false;            // false: the file could not be read or is not registry text
  std::string Error;          // why, when !Ok
  std::size_t KeysWritten = 0;
  std::size_t ValuesWritten = 0;
  std::size_t Deletions = 0;
  std::vector<RegImportProblem> Problems;  // lines skipped and operations that failed
};

RegImportResult ImportRegText(std::string_view bytes);
RegImportResult ImportRegFile(const std::filesystem::path& file);

}  // namespace qm::platform
