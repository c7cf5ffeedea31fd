#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The line rules of the hosts file, apart from files and threads: how its
// text falls into lines and columns, what the search looks at of a line, and
// how chosen host names are taken out of the text.
namespace qm::scanners {

// The largest hosts file read; a larger one is refused like an unreadable one.
inline constexpr std::uint64_t kMaxHostsFileSize = std::uint64_t{64} << 20;

// The lines of a text. A line ends at CR LF, CR or LF; a line end at the very
// end of the text starts no further line, and an empty text has none.
std::vector<std::string_view> SplitHostsLines(std::string_view text);

// The text without the characters of code 32 or below at both ends.
std::string_view TrimHostsText(std::string_view text);

// What the search looks at of a line: trimmed, cut before its first "#" and
// trimmed again. Empty for a line that holds no entry.
std::string_view HostsEntryText(std::string_view line);

// The columns of a text, split at every run of blanks and tabs (a leading or
// trailing run gives an empty first or last column), as views into the
// text. Returns their number.
int SplitHostsColumns(std::string_view text, std::vector<std::string_view>& columns);

// A host name to take out of the file: the first column of its line and the
// name, both exactly as the file has them.
struct THostsName {
  std::string_view Address;
  std::string_view HostName;
};

struct THostsRewrite {
  std::string Text;         // the remaining lines, each followed by CR LF
  int RemovedNames = 0;     // name columns taken out, over all lines
  std::vector<bool> Found;  // per name: at least one of its columns was taken out
};

// Takes every column that equals one of the names (address and name compared
// exactly) out of the lines whose trimmed text begins with a digit. A line
// left without names is dropped with its comment; a changed line becomes the
// address, a tab, the remaining names joined by blanks, a blank and the
// comment (from the blanks before its "#" on). Other lines stay as they are.
THostsRewrite RewriteHostsText(std::string_view text, const std::vector<THostsName>& names);

}  // namespace qm::scanners
