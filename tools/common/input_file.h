#pragma once

#include <cstdint>
#include <string>

// The input files of the data-file compilers, read whole.
namespace qm::tools {

// The file's bytes; false with `error` ("cannot read FILE: reason") when it
// cannot be read or is larger than `limit` bytes.
bool ReadInputFile(const std::string& fileName, std::uintmax_t limit, std::string& text,
                   std::string& error);

}  // namespace qm::tools
