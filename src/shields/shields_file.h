#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/enciphered_file.h"

// The shields file: the lines of the shield list (shield_line.h) joined by
// CR LF, enciphered as a whole with RC4 keyed by the SHA-1 digest of the
// build's shields passphrase, without header or check value. File names are
// Windows paths, as the program's own files are.
namespace qm::shields {

inline constexpr char kShieldsFileName[] = "shields.dat";

// The largest shields file read. A real one holds a few dozen lines.
inline constexpr std::uint64_t kMaxShieldsFileSize = 1u << 20;

// The file could not be read (missing, unreadable, larger than the limit);
// Error is the system's error number.
class TShieldsFileError : public std::runtime_error {
 public:
  TShieldsFileError(const std::string& what, std::uint32_t error)
      : std::runtime_error(what), Error(error) {}
  std::uint32_t Error;
};

const core::CipherKey& ShieldsCipherKey();

// Enciphering and deciphering are the same operation.
std::vector<std::uint8_t> EncipherShieldsText(std::string_view text);
std::string DecipherShieldsFile(std::span<const std::uint8_t> bytes);

// The deciphered text of a file; throws TShieldsFileError.
std::string ReadShieldsFile(std::string_view fileName);
// Replaces the file with the enciphered text: a new file renamed over the
// old one, so a failure leaves the old file as it was. False with `error`
// saying why.
bool WriteShieldsFile(std::string_view fileName, std::string_view text, std::string& error);

// The program's shields file: "shields.dat" in the data folder. Computed on
// first use, then kept.
std::string ShieldsFileName();
// Tools and tests: forget it (the data folder may change).
void ResetShieldsFileName();

}  // namespace qm::shields
