#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The envelope of the definitions database and the signature file: RC4 keyed
// with the SHA-1 digest of a passphrase, applied in blocks of 8192 bytes
// whose two counters restart at zero while the permutation carries on; the
// plaintext is a zlib stream followed by its uncompressed length (unsigned
// 32-bit little-endian).
namespace qm::core {

using CipherKey = std::array<std::uint8_t, 20>;

inline constexpr std::size_t kCipherBlockSize = 8192;

CipherKey DeriveCipherKey(std::string_view passphrase);

// Enciphers or deciphers in place (RC4 is its own inverse).
void ApplyBlockCipher(std::span<std::uint8_t> bytes, const CipherKey& key);

// Plain RC4 over the whole span from the start of the key stream, for files
// enciphered in one piece (the shields file).
void ApplyStreamCipher(std::span<std::uint8_t> bytes, const CipherKey& key);

// The stored uncompressed length: the last four plaintext bytes. Nothing when
// the plaintext is too short to hold it.
std::optional<std::uint32_t> StoredLength(std::span<const std::uint8_t> plaintext);

// Inflates the zlib stream in front of the stored length, allowing at most
// `limit` output bytes. Fails on a truncated or corrupt stream, a failed
// check, or a stream that needs more than the limit.
bool InflateBounded(std::span<const std::uint8_t> zlibStream, std::size_t limit,
                    std::vector<std::uint8_t>& out);

// The writer's side: compresses `data`, appends the stored length (the real
// one unless `storedLength` says otherwise, for fixtures) and enciphers.
std::vector<std::uint8_t> EncodeEncipheredFile(std::span<const std::uint8_t> data,
                                               const CipherKey& key,
                                               std::optional<std::uint32_t> storedLength = {});

}  // namespace qm::core
