/*
 * Reads a whole file in binary mode after checking that it opens and that its size is within the
 * limit; failures fill `error` instead of throwing.
 */
#include "tools/common/input_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qm::tools {

bool ReadInputFile(const std::string& fileName, std::uintmax_t limit, std::string& text,
                   std::string& error) {
  std::ifstream in(fileName, std::ios::binary);
  std::error_code sizeError;
  const auto size = std::filesystem::file_size(fileName, sizeError);
  // The size comes from the file system before any reading, so an oversized file is refused
  // unread.
  if (!in || sizeError) {
    error = "cannot read " + fileName + ": " + (sizeError ? sizeError.message() : "cannot open");
    return false;
  }
  // A file of exactly `limit` bytes is still accepted.
  if (size > limit) {
    error = "cannot read " + fileName + ": larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace qm::tools
