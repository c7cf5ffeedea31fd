/*
 * Reads and writes the shields file as one enciphered block and caches the file's full path. The
 * same cipher key, derived once, serves both directions. A read failure throws with the system
 * error number, while a write failure returns false with a message.
 */
#include "shields/shields_file.h"

#include <mutex>
#include <optional>

#include "build_settings.h"
#include "platform/base/code_page.h"
#include "platform/data_folder.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/system_error_text.h"
#include "platform/path_text.h"

namespace qm::shields {
namespace {

// A mutex paired with the cached name, so the first computation and a reset do not race.
struct TFileNameState {
  std::mutex Lock;
  std::optional<std::string> Name;
};

TFileNameState& FileNameState() {
  // A function-local static is built on the first call, so it exists before any caller uses it.
  static TFileNameState state;
  return state;
}

}  // namespace

const core::CipherKey& ShieldsCipherKey() {
  // Derived on first use and then reused for every read and write.
  static const core::CipherKey key = core::DeriveCipherKey(build::kShieldsPassphrase);
  return key;
}

std::vector<std::uint8_t> EncipherShieldsText(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The cipher is applied to a copy, so the caller's text is left untouched.
  core::ApplyStreamCipher(bytes, ShieldsCipherKey());
  return bytes;
}

std::string DecipherShieldsFile(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> plain(bytes.begin(), bytes.end());
  // With no check value, a wrong key or a damaged file still deciphers into text; its garbled
  // lines are then dropped by ParseLine.
  core::ApplyStreamCipher(plain, ShieldsCipherKey());
  return std::string(plain.begin(), plain.end());
}

std::string ReadShieldsFile(std::string_view fileName) {
  std::vector<std::uint8_t> bytes;
  // The narrow path is converted to wide for the file call. The size limit makes larger files fail
  // like unreadable ones.
  if (!os::ReadFileContentsW(platform::AnsiToWide(fileName), kMaxShieldsFileSize, bytes)) {
    // The error number is taken at once, before the message-building calls below.
    const std::uint32_t error = os::GetLastError();
    throw TShieldsFileError(
        "cannot read " + platform::AnsiToUtf8(fileName) + ": " + os::SystemErrorText(error), error);
  }
  return DecipherShieldsFile(bytes);
}

bool WriteShieldsFile(std::string_view fileName, std::string_view text, std::string& error) {
  const std::vector<std::uint8_t> bytes = EncipherShieldsText(text);
  if (!os::ReplaceFileContentsW(
          platform::AnsiToWide(fileName),
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    error = "cannot write " + platform::AnsiToUtf8(fileName) + ": " +
            os::SystemErrorText(os::GetLastError());
    return false;
  }
  return true;
}

std::string ShieldsFileName() {
  TFileNameState& state = FileNameState();
  const std::lock_guard lock(state.Lock);
  // Computed once from the data folder; later calls return the cached path until
  // ResetShieldsFileName.
  if (!state.Name) state.Name = platform::JoinPath(platform::GetDataFolder(), kShieldsFileName);
  return *state.Name;
}

void ResetShieldsFileName() {
  TFileNameState& state = FileNameState();
  const std::lock_guard lock(state.Lock);
  state.Name.reset();
}

}  // namespace qm::shields
