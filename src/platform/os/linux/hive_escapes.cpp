/*
 * Wraps the header's escape templates: appending the escaped form of UTF-16 text to a string, and
 * decoding a whole escaped string.
 */
#include "platform/os/linux/hive_escapes.h"

namespace qm::os::hive {

void AppendEscapedText(std::string& out, std::u16string_view text, bool keyPath) {
  const std::size_t at = out.size();
  // Room for the worst case is made first and trimmed afterwards, so empty text adds nothing.
  out.resize(at + kMaxEscapeLength * text.size());
  char* end = PutEscapedText(out.data() + at, text, keyPath);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::u16string UnescapeText(std::string_view text) {
  std::u16string decoded;
  WideSink sink{decoded};
  Unescape(text, 0, kNoStop, sink);
  return decoded;
}

}  // namespace qm::os::hive
