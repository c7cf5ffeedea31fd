// The hosts file is outside input: any program may write it. Whatever the
// bytes, the line rules must not crash or read past them, the indexed search
// must find exactly what the plain loop over the patterns finds, in its
// order, and the rewrite must keep every line it does not change.
//
// Input: the hosts file. Its first eight lines also serve as the pattern
// texts of "H" definitions, so that masks and lines meet.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.h"
#include "platform/text_matching.h"
#include "scanners/hosts/host_mask_index.h"
#include "scanners/hosts/host_pattern.h"
#include "scanners/hosts/hosts_lines.h"

namespace {

using namespace qm::scanners;

constexpr std::size_t kPatternLines = 8;

void Fail(const char* what) {
  std::fprintf(stderr, "hosts_file_fuzzer: %s\n", what);
  std::abort();
}

std::vector<THostMatch> PlainLoopMatches(const std::vector<THostMasks>& patterns,
                                         const std::vector<std::string_view>& columns) {
  std::vector<THostMatch> matches;
  if (columns.size() < 2) return matches;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (!qm::platform::SimpleMatch(patterns[p].AddressMask, columns[0])) continue;
    for (std::size_t c = 1; c < columns.size(); ++c) {
      if (qm::platform::SimpleMatch(patterns[p].HostMask, columns[c])) matches.push_back({p, c});
    }
  }
  return matches;
}

std::string JoinedWithCrLf(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = SplitHostsLines(text);

  qm::core::TDbRecordList records;
  std::vector<std::unique_ptr<THostPattern>> patterns;
  std::vector<THostMasks> masks;
  for (std::size_t i = 0; i < std::min(lines.size(), kPatternLines); ++i) {
    const qm::core::TDbRecord& record = records.Add({.Kind = "H", .Pattern = lines[i]});
    if (auto pattern = THostPattern::FromRecord(record)) {
      masks.push_back({pattern->AddressMask, pattern->HostMask});
      patterns.push_back(std::move(pattern));
    }
  }
  // A catch-all pattern, so that every entry line gives names to remove.
  masks.push_back({"*", "*"});
  THostMaskIndex index(masks);
  THostMaskScratch scratch;

  std::vector<std::string> found;  // address and name pairs, as hits keep them
  std::vector<std::string_view> columns;
  std::vector<THostMatch> matches;
  for (std::string_view line : lines) {
    const std::string_view entry = HostsEntryText(line);
    if (!entry.empty() && (static_cast<unsigned char>(entry.front()) <= 32 ||
                           static_cast<unsigned char>(entry.back()) <= 32)) {
      Fail("entry text not trimmed");
    }
    if (entry.find('#') != std::string_view::npos) Fail("comment left in the entry text");
    if (entry.empty() || SplitHostsColumns(entry, columns) < 2) continue;
    for (std::string_view column : columns) {
      if (column.empty()) Fail("empty column in a trimmed entry");
    }
    index.Find(columns, scratch, matches);
    if (matches != PlainLoopMatches(masks, columns)) Fail("index and plain loop disagree");
    for (const THostMatch& match : matches) {
      if (found.size() >= 64) break;
      found.emplace_back(columns[0]);
      found.emplace_back(columns[match.Column]);
    }
  }

  std::vector<THostsName> names;
  for (std::size_t i = 0; i + 1 < found.size(); i += 2) names.push_back({found[i], found[i + 1]});
  const THostsRewrite rewrite = RewriteHostsText(text, names);
  if (rewrite.Found.size() != names.size()) Fail("one flag per name expected");
  const std::vector<std::string_view> kept = SplitHostsLines(rewrite.Text);
  if (kept.size() > lines.size()) Fail("the rewrite added lines");
  if (!rewrite.Text.empty() && !rewrite.Text.ends_with("\r\n")) Fail("last line without CR LF");
  int foundCount = 0;
  for (bool flag : rewrite.Found) foundCount += flag ? 1 : 0;
  if ((rewrite.RemovedNames == 0) != (foundCount == 0)) Fail("removed count and flags disagree");
  if (rewrite.RemovedNames == 0 && rewrite.Text != JoinedWithCrLf(lines)) {
    Fail("nothing removed, yet the text changed");
  }
  const THostsRewrite unchanged = RewriteHostsText(text, {});
  if (unchanged.RemovedNames != 0 || unchanged.Text != JoinedWithCrLf(lines)) {
    Fail("no names, yet the text changed");
  }
  return 0;
}
