#pragma once

#include <string>
#include <string_view>

// The two forms in which a 16-bit text travels through the program's 8-bit
// strings. The transport form is the text itself when it is plain ASCII and
// otherwise "=?utf8?" followed by its UTF-8 bytes, so paths and registry texts
// beyond the code page survive settings, logs and lists. The escaped form is
// for showing a text: every code below 32 or above 127 as "<XXXX>".
namespace qm::platform {

inline constexpr std::string_view kTransportPrefix = "=?utf8?";

std::string ToTransport(std::u16string_view text);
// The UTF-8 after the prefix for a transport text, otherwise the text read as
// Windows-1252.
std::u16string FromTransport(std::string_view text);
// The text begins with "=?utf8?" (exact case).
bool IsTransport(std::string_view text);
// Some character is above 127.
bool HasWideChars(std::u16string_view text);
std::string Escape(std::u16string_view text);
// One code unit in the escaped form: "<%.4X>".
std::string EscapeCodeUnit(char16_t c);

}  // namespace qm::platform
