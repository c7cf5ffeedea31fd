/*
 * Splits hosts file text into lines and columns, trims a line and cuts off its comment for the
 * search, and rewrites the text without chosen host names. RewriteHostsText builds a NameTable
 * from the names and passes each line through EditLine. EditLine reuses one column vector across
 * lines, and records two things in the shared THostsRewrite: how many columns were taken out and
 * which names were found.
 */
#include "scanners/hosts/hosts_lines.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

#include "platform/base/text_chars.h"
#include "platform/text_split.h"

namespace qm::scanners {
namespace {

constexpr std::string_view kColumnDelimiters = " \t";

// The names to take out, by address and name; a name given twice keeps
// every position, so each one learns whether it was found.
class NameTable {
 public:
  // Equal address and name pairs share one vector of positions, so taking the pair out marks every
  // one of those duplicates as found.
  explicit NameTable(const std::vector<THostsName>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      table_[Key(names[i].Address, names[i].HostName)].push_back(i);
    }
  }

  // The positions of the names equal to address and name, or nothing.
  const std::vector<std::size_t>* Find(std::string_view address, std::string_view name) const {
    const auto found = table_.find(Key(address, name));
    return found == table_.end() ? nullptr : &found->second;
  }

 private:
  // The address's length first, so that no two pairs share a key.
  static std::string Key(std::string_view address, std::string_view name) {
    // Example: address "1" with name "2x" gives "1:12x", while address "12" with name "x" gives
    // "2:12x". Without the length, both would be "12x".
    std::string key = std::to_string(address.size());
    key += ':';
    key += address;
    key += name;
    return key;
  }

  std::unordered_map<std::string, std::vector<std::size_t>> table_;
};

// The line with the found names taken out: `line` unchanged when none is in
// it, nothing when no name is left.
struct LineEdit {
  bool Changed = false;
  bool Dropped = false;
  std::string Text;
};

LineEdit EditLine(std::string_view line, const NameTable& table, THostsRewrite& rewrite,
                  std::vector<std::string_view>& columns) {
  LineEdit edit;
  const std::string_view trimmed = TrimHostsText(line);
  // A line that is empty or does not start with a digit comes back as a default LineEdit, which
  // leaves the line unchanged.
  if (trimmed.empty() || trimmed.front() < '0' || trimmed.front() > '9') return edit;

  // The comment takes the blanks and tabs right before its "#" with it.
  std::string_view names = trimmed;
  std::string_view comment;
  const std::size_t hash = trimmed.find('#');
  if (hash != std::string_view::npos) {
    std::size_t start = hash;
    while (start > 0 && platform::IsBlank(trimmed[start - 1])) --start;
    names = trimmed.substr(0, start);
    comment = trimmed.substr(start);
  }
  // Column 0 is the address. A line with no name column has nothing to take out.
  if (SplitHostsColumns(names, columns) < 2) return edit;

  std::vector<bool> removed(columns.size(), false);
  for (std::size_t i = 1; i < columns.size(); ++i) {
    const auto* found = table.Find(columns[0], columns[i]);
    if (found == nullptr) continue;
    removed[i] = true;
    ++rewrite.RemovedNames;
    for (std::size_t position : *found) rewrite.Found[position] = true;
  }
  edit.Changed = std::find(removed.begin(), removed.end(), true) != removed.end();
  if (!edit.Changed) return edit;

  std::string kept;
  for (std::size_t i = 1; i < columns.size(); ++i) {
    // Empty columns are never copied into the rebuilt line, even when they were not removed.
    if (removed[i] || columns[i].empty()) continue;
    if (!kept.empty()) kept += ' ';
    kept += columns[i];
  }
  if (kept.empty()) {
    edit.Dropped = true;
    return edit;
  }
  // The comment is always appended after a blank, so a line without a comment ends in that blank.
  edit.Text.assign(columns[0]);
  edit.Text += '\t';
  edit.Text += kept;
  edit.Text += ' ';
  edit.Text += comment;
  return edit;
}

}  // namespace

std::vector<std::string_view> SplitHostsLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    // Example: "a\r\nb\n" gives "a" and "b", because CR LF counts as one end. "a\n\nb" gives "a",
    // an empty line and "b".
    lines.push_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string_view TrimHostsText(std::string_view text) {
  // Every byte from 0 to 32 is trimmed, control characters included. The unsigned cast keeps bytes
  // above 127 from counting as negative and being trimmed.
  const auto isControlOrBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && isControlOrBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isControlOrBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view HostsEntryText(std::string_view line) {
  std::string_view text = TrimHostsText(line);
  const std::size_t hash = text.find('#');
  // When "#" comes first, the result is empty, so a comment-only line holds no entry.
  if (hash != std::string_view::npos) text = TrimHostsText(text.substr(0, hash));
  return text;
}

int SplitHostsColumns(std::string_view text, std::vector<std::string_view>& columns) {
  columns.clear();
  // The vector is reused from line to line, so it is emptied before each split.
  return platform::SplitByDelimitersToViews(text, kColumnDelimiters, &columns);
}

THostsRewrite RewriteHostsText(std::string_view text, const std::vector<THostsName>& names) {
  THostsRewrite rewrite;
  // Found is indexed like names and stays false until EditLine takes out a column of that pair.
  rewrite.Found.assign(names.size(), false);
  const NameTable table(names);
  std::vector<std::string_view> columns;
  for (std::string_view line : SplitHostsLines(text)) {
    const LineEdit edit = EditLine(line, table, rewrite, columns);
    if (edit.Dropped) continue;
    // Unchanged lines are copied as they stand. Every kept line then gets CR LF, whatever end it
    // had in the input.
    rewrite.Text += edit.Changed ? std::string_view(edit.Text) : line;
    rewrite.Text += "\r\n";
  }
  return rewrite;
}

}  // namespace qm::scanners
