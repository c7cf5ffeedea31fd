/*
 * Text helpers for joining paths, trimming backslashes and zero-padding numbers. JoinPath and
 * JoinPathW share one template, so the 8-bit and 16-bit forms behave alike.
 */
#include "platform/path_text.h"

#include <algorithm>
#include <cstdio>

namespace qm::platform {
namespace {

template <typename Char>
std::basic_string<Char> JoinPathOf(std::basic_string_view<Char> folder,
                                   std::basic_string_view<Char> name) {
  std::basic_string<Char> result;
  result.reserve(folder.size() + 1 + name.size());
  result.append(folder);
  if (!folder.empty() && folder.back() != Char('\\')) result.push_back(Char('\\'));
  result.append(name);
  return result;
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
  return JoinPathOf(folder, name);
}

std::u16string JoinPathW(std::u16string_view folder, std::u16string_view name) {
  return JoinPathOf(folder, name);
}

std::string StripTrailingBackslashes(std::string_view text) {
  const std::size_t last = text.find_last_not_of('\\');
  // Text made only of backslashes leaves nothing: find_last_not_of answers npos and the length
  // becomes 0.
  return std::string(text.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

std::string ExcludeTrailingBackslash(std::string_view text) {
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return std::string(text);
}

std::string PadNumber(long long number, int width) {
  // printf's precision would write no digit at all for zero with width 0.
  width = std::max(width, 1);
  // The first call only measures, since a null buffer of size 0 gets nothing written. The
  // precision sets the least digit count, so (7, 3) gives "007" and (-7, 3) gives "-007".
  const int length = std::snprintf(nullptr, 0, "%.*lld", width, number);
  if (length <= 0) return {};
  std::string result(static_cast<std::size_t>(length), '\0');
  // The terminating zero lands on result[length], which std::string provides.
  std::snprintf(result.data(), result.size() + 1, "%.*lld", width, number);
  return result;
}

}  // namespace qm::platform
