#pragma once

#include <string_view>

// Existence checks on Windows paths.
namespace qm::platform {

// True when the path names a file (not a folder) whose attributes can be read.
bool WideFileExists(std::u16string_view path);

// True when the path names a folder whose attributes can be read.
bool WideDirectoryExists(std::u16string_view path);

}  // namespace qm::platform
