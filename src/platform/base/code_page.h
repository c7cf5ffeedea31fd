#pragma once

#include <string>
#include <string_view>

// Conversions between the program's 8-bit texts (Windows-1252, the code page
// of an English Windows), 16-bit texts (UTF-16) and UTF-8 (file names on the
// host, JSON, terminal output). A character Windows-1252 cannot hold becomes "?".
namespace qm::platform {

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

// UTF-8 of a 16-bit text. An unpaired surrogate is kept as its three-byte
// form, so that any 16-bit text (a Windows file name may hold one) survives
// the round trip through Utf8ToWide.
std::string WideToUtf8(std::u16string_view text);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);

std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

// True when every byte is below 128.
bool IsAscii(std::string_view text);

}  // namespace qm::platform
