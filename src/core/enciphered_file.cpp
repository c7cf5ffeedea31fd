/*
 * Implements the RC4-over-zlib envelope with nettle and zlib: the key is a SHA-1 digest, writing
 * compresses, appends the length and enciphers, and reading reverses this through the cipher,
 * StoredLength and InflateBounded.
 */
#include "core/enciphered_file.h"

#include <nettle/arcfour.h>
#include <nettle/sha1.h>
#include <zlib.h>

#include <stdexcept>

namespace qm::core {

CipherKey DeriveCipherKey(std::string_view passphrase) {
  sha1_ctx context;
  sha1_init(&context);
  sha1_update(&context, passphrase.size(),
              reinterpret_cast<const std::uint8_t*>(passphrase.data()));
  CipherKey key;
  sha1_digest(&context, key.size(), key.data());
  return key;
}

void ApplyBlockCipher(std::span<std::uint8_t> bytes, const CipherKey& key) {
  arcfour_ctx context;
  // The key schedule runs once; each block then resets only the two counters, so a 20000-byte span
  // is processed as 8192, 8192 and 3616 bytes with the permutation carried across.
  arcfour_set_key(&context, key.size(), key.data());
  for (std::size_t offset = 0; offset < bytes.size(); offset += kCipherBlockSize) {
    const std::size_t length = std::min(kCipherBlockSize, bytes.size() - offset);
    context.i = 0;
    context.j = 0;
    arcfour_crypt(&context, length, bytes.data() + offset, bytes.data() + offset);
  }
}

void ApplyStreamCipher(std::span<std::uint8_t> bytes, const CipherKey& key) {
  arcfour_ctx context;
  arcfour_set_key(&context, key.size(), key.data());
  arcfour_crypt(&context, bytes.size(), bytes.data(), bytes.data());
}

std::optional<std::uint32_t> StoredLength(std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() < 4) return std::nullopt;
  const auto tail = plaintext.last(4);
  // Little-endian: trailing bytes 10 27 00 00 give 0x2710, that is 10000.
  return static_cast<std::uint32_t>(tail[0]) | (static_cast<std::uint32_t>(tail[1]) << 8) |
         (static_cast<std::uint32_t>(tail[2]) << 16) | (static_cast<std::uint32_t>(tail[3]) << 24);
}

bool InflateBounded(std::span<const std::uint8_t> zlibStream, std::size_t limit,
                    std::vector<std::uint8_t>& out) {
  // The output buffer is sized to the limit up front; uncompress2 returns a status other than Z_OK
  // when the stream needs more, and on success produced holds the real length for the resize.
  out.assign(limit, 0);
  uLongf produced = limit;
  uLong consumed = zlibStream.size();
  // uncompress2 wants a non-null destination even for an empty limit.
  std::uint8_t scratch = 0;
  const int status =
      uncompress2(limit ? out.data() : &scratch, &produced, zlibStream.data(), &consumed);
  if (status != Z_OK) {
    out.clear();
    return false;
  }
  out.resize(produced);
  return true;
}

std::vector<std::uint8_t> EncodeEncipheredFile(std::span<const std::uint8_t> data,
                                               const CipherKey& key,
                                               std::optional<std::uint32_t> storedLength) {
  if (data.size() > UINT32_MAX) throw std::length_error("data too large for the stored length");
  // compressBound is zlib's worst case for this input, and four more bytes hold the length; the
  // vector is then trimmed to what compress2 produced.
  uLongf compressedSize = compressBound(data.size());
  std::vector<std::uint8_t> file(compressedSize + 4);
  if (compress2(file.data(), &compressedSize, data.data(), data.size(), Z_BEST_COMPRESSION) !=
      Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  file.resize(compressedSize + 4);
  const std::uint32_t length = storedLength.value_or(static_cast<std::uint32_t>(data.size()));
  for (int i = 0; i < 4; ++i)
    file[compressedSize + i] = static_cast<std::uint8_t>(length >> (8 * i));
  // The cipher covers the compressed data and the stored length alike.
  ApplyBlockCipher(file, key);
  return file;
}

}  // namespace qm::core
