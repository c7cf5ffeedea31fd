/*
 * Turns a database record of a file kind into a search pattern. It trims the text, drops one
 * trailing backslash, notes whether the record is a folder record and whether it holds "*",
 * expands the folder placeholder and splits off the folder part. A record of another kind, or a
 * pattern whose folder part still holds "%", yields nothing.
 */
#include "scanners/files/file_search_pattern.h"

#include <array>
#include <string_view>

#include "platform/base/ascii_case.h"
#include "platform/base/wide_paths.h"
#include "platform/special_folders.h"
#include "platform/transport_form.h"

namespace qm::scanners {
namespace {

// The kinds are compared with AsciiSameText, so "fn" or "Folder" count too.
constexpr std::array<std::string_view, 3> kFileKinds{"FN", "P", "FOLDER"};

bool IsFileKind(std::string_view kind) {
  for (const std::string_view fileKind : kFileKinds) {
    if (platform::AsciiSameText(kind, fileKind)) return true;
  }
  return false;
}

}  // namespace

std::u16string TrimPatternText(std::u16string_view text) {
  // Every char16_t up to the space counts as blank, so code points 0x00 to 0x20 are cut from both
  // ends.
  const auto isBlankOrControl = [](char16_t c) { return c <= u' '; };
  while (!text.empty() && isBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlankOrControl(text.back())) text.remove_suffix(1);
  return std::u16string(text);
}

std::unique_ptr<TFileSearchPattern> TFileSearchPattern::FromRecord(const core::TDbRecord& record) {
  if (!IsFileKind(record.Kind())) return nullptr;
  const std::u16string trimmed = TrimPatternText(platform::FromTransport(record.Pattern()));
  std::unique_ptr<TFileSearchPattern> pattern(new TFileSearchPattern(&record));
  pattern->PatternText = platform::WideExcludeTrailingBackslash(trimmed);
  pattern->IsFolder = platform::AsciiSameText(record.Kind(), "FOLDER");
  pattern->HasWildcard = pattern->PatternText.find(u'*') != std::u16string::npos;
  // Expanded from the trimmed text rather than PatternText, so ExpandedPath keeps any trailing
  // backslash.
  pattern->ExpandedPath = platform::ExpandFolderPlaceholderW(trimmed);
  pattern->FolderPart = platform::WideExtractFileDir(pattern->ExpandedPath);
  // A pattern such as "name.exe" has an empty folder part and is looked for in every folder.
  pattern->NameOnly = pattern->FolderPart.empty();
  // The check comes after the object is built; the unique_ptr frees it on this early return.
  if (pattern->FolderPart.find(u'%') != std::u16string::npos) return nullptr;
  return pattern;
}

}  // namespace qm::scanners
