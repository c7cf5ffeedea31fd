#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/enciphered_file.h"
#include "core/threat_tree.h"

// Reading and writing database files; the writer serves the definitions
// compiler and tests.
namespace qm::core {

// Largest database file the loader accepts, and largest decompressed stream.
inline constexpr std::uintmax_t kMaxDatabaseFileSize = 256u << 20;
inline constexpr std::size_t kMaxDecodedSize = std::size_t{1} << 30;

// The database's cipher key, from the passphrase of the build settings.
const CipherKey& DatabaseCipherKey();

// Reads a whole database file, refusing one larger than the loader accepts.
// On failure `error` says why.
bool ReadDatabaseFile(const std::filesystem::path& fileName, std::vector<std::uint8_t>& bytes,
                      std::string& error);

// A complete database file for the tree.
std::vector<std::uint8_t> WriteDatabaseFile(const TSpywareList& tree);

// A database file around an already written typed-value stream; the stored
// length can be overridden to make damaged fixtures.
std::vector<std::uint8_t> EncipherDatabaseStream(std::span<const std::uint8_t> stream,
                                                 std::optional<std::uint32_t> storedLength = {});

}  // namespace qm::core
