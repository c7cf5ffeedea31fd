/*
 * Makes texts safe to print: each control code unit (C0, DEL, C1) becomes the escape from
 * platform::EscapeCodeUnit, all else is kept, and the result is converted to UTF-8.
 */
#include "tools/qmscan/display_text.h"

#include "platform/base/code_page.h"
#include "platform/transport_form.h"

namespace qm::qmscan {

std::string DisplayTextW(std::u16string_view text) {
  std::u16string shown;
  shown.reserve(text.size());
  for (const char16_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      const std::string code = platform::EscapeCodeUnit(c);
      shown.append(code.begin(), code.end());
    } else {
      shown += c;
    }
  }
  return platform::WideToUtf8(shown);
}

std::string DisplayText(std::string_view text) {
  return DisplayTextW(platform::FromTransport(text));
}

}  // namespace qm::qmscan
