/*
 * Loads and writes database files: the reader pulls a whole file into memory under a size cap, and
 * the writers serialize a threat tree into a typed-value stream and wrap it in the enciphered
 * envelope, using a key derived once from the build passphrase.
 */
#include "core/database_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "build_settings.h"

namespace qm::core {

const CipherKey& DatabaseCipherKey() {
  // Derived on the first call only; every later call returns the same key.
  static const CipherKey key = DeriveCipherKey(build::kDatabasePassphrase);
  return key;
}

bool ReadDatabaseFile(const std::filesystem::path& fileName, std::vector<std::uint8_t>& bytes,
                      std::string& error) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    error = "cannot open " + fileName.string() + ": " + std::strerror(errno);
    return false;
  }
  in.seekg(0, std::ios::end);
  // tellg at the end gives the file size, or -1 when the stream cannot report one, which the check
  // below refuses.
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxDatabaseFileSize) {
    error = "cannot read " + fileName.string() + ": not a readable file of at most " +
            std::to_string(kMaxDatabaseFileSize >> 20) + " MiB";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (!in) {
    error = "cannot read " + fileName.string();
    return false;
  }
  return true;
}

std::vector<std::uint8_t> WriteDatabaseFile(const TSpywareList& tree) {
  TypedValueWriter writer;
  tree.SaveToStream(writer);
  return EncipherDatabaseStream(writer.Bytes());
}

std::vector<std::uint8_t> EncipherDatabaseStream(std::span<const std::uint8_t> stream,
                                                 std::optional<std::uint32_t> storedLength) {
  return EncodeEncipheredFile(stream, DatabaseCipherKey(), storedLength);
}

}  // namespace qm::core
