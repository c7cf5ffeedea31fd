/*
 * Reads INI bytes into Line records that keep each line's raw bytes and its own line end, then
 * answers lookups and edits through those records. Parse finds the byte-order mark, splits lines
 * unit by unit and classifies each line with ParseLine. Lookups walk lines_ with FindSection,
 * SectionEnd and FindKey, comparing names through a case-fold table. Edits rebuild only the
 * touched lines through ParseLine, so their stored offsets stay valid. Decode and Encode convert
 * between the file's encoding and Windows-1252 text, and Serialize joins the mark, raw lines and
 * ends.
 */
#include "platform/os/linux/ini_document.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "platform/base/code_page.h"
#include "platform/base/utf16_bytes.h"
#include "platform/base/wide_paths.h"

namespace qm::os {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kNewLineEnd = "\r\n";

// What an INI line's parts are trimmed of: blanks, and vertical tab and
// form feed too.
bool IsIniSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Trims caller-given names, which are Windows-1252 bytes, one byte at a time. Units::Trim does the
// same for raw lines in the file's encoding.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsIniSpace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && IsIniSpace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Names match as Windows compares them: each Windows-1252 character folded to
// upper case, accented letters included.
const std::array<char16_t, 256>& FoldedCharacters() {
  // Built once on first use. Each of the 256 byte values is converted to UTF-16 and upcased, so
  // comparing costs one table lookup per byte.
  static const std::array<char16_t, 256> kFolded = [] {
    std::array<char16_t, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
      const char ansi = static_cast<char>(c);
      table[c] = platform::WideUpCaseChar(platform::AnsiToWide(std::string_view(&ansi, 1))[0]);
    }
    return table;
  }();
  return kFolded;
}

bool SameName(std::string_view a, std::string_view b) {
  const auto& folded = FoldedCharacters();
  // Every byte maps to exactly one table entry, so names of different byte counts can never be
  // equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (folded[static_cast<unsigned char>(a[i])] != folded[static_cast<unsigned char>(b[i])]) {
      return false;
    }
  }
  return true;
}

// A name in the form under which SameName names are equal.
std::u16string FoldedName(std::string_view name) {
  const auto& folded = FoldedCharacters();
  // Serves as the hash key in Sections(), so two names equal under SameName give the same key.
  std::u16string key(name.size(), u'\0');
  for (std::size_t i = 0; i < name.size(); ++i)
    key[i] = folded[static_cast<unsigned char>(name[i])];
  return key;
}

// The characters of a line in the file's encoding. Every character the
// syntax looks at ('[', ']', ';', '=', quotes, blanks) is one unit in each
// encoding, and a UTF-8 sequence never holds a byte below 0x80, so the
// structure is found unit by unit without decoding.
class Units {
 public:
  Units(std::string_view raw, std::size_t width) : raw_(raw), width_(width) {}
  // A trailing odd byte in UTF-16 is not counted; for example, 7 bytes give 3 units.
  std::size_t Count() const { return raw_.size() / width_; }
  char32_t At(std::size_t i) const {
    const auto byte = [&](std::size_t b) { return static_cast<unsigned char>(raw_[b]); };
    if (width_ == 1) return byte(i);
    // Little-endian: the first byte is the low half, so bytes 0x3D 0x00 give '='.
    return static_cast<char32_t>(byte(2 * i) | byte(2 * i + 1) << 8);
  }
  std::size_t Find(char32_t c, std::size_t from) const {
    for (std::size_t i = from; i < Count(); ++i) {
      if (At(i) == c) return i;
    }
    // A result of Count() means not found.
    return Count();
  }
  // The blanks-trimmed range inside [begin, end).
  std::pair<std::size_t, std::size_t> Trim(std::size_t begin, std::size_t end) const {
    while (begin < end && IsIniSpace(At(begin))) ++begin;
    while (end > begin && IsIniSpace(At(end - 1))) --end;
    return {begin, end};
  }

 private:
  std::string_view raw_;
  std::size_t width_;
};

bool HoldsLineBreak(std::string_view text) {
  // The explicit length of 3 keeps the zero byte in the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::optional<IniDocument> IniDocument::Parse(std::string_view bytes) {
  if (bytes.size() > kMaxIniFileSize) return std::nullopt;
  IniDocument document;
  // UTF-16LE is tested first. Without either mark the document stays Ansi, with one byte per unit.
  if (bytes.starts_with(kUtf16LeBom)) {
    document.encoding_ = IniEncoding::Utf16Le;
    bytes.remove_prefix(kUtf16LeBom.size());
  } else if (bytes.starts_with(kUtf8Bom)) {
    document.encoding_ = IniEncoding::Utf8;
    bytes.remove_prefix(kUtf8Bom.size());
  }
  const std::size_t width = document.UnitSize();
  const Units units(bytes, width);
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < units.Count(); ++i) {
    const char32_t c = units.At(i);
    if (c != '\n' && c != '\r') continue;
    // CR LF is one line end of two units; a lone CR or LF is one unit.
    const std::size_t endUnits =
        c == '\r' && i + 1 < units.Count() && units.At(i + 1) == '\n' ? 2 : 1;
    // lineStart is in bytes while i counts units. For example, UTF-16 "a=b\r\n" meets CR at unit
    // 3, giving raw bytes 0..6 and end bytes 6..10, and then lineStart becomes 10.
    document.lines_.push_back(
        document.ParseLine(std::string(bytes.substr(lineStart, i * width - lineStart)),
                           std::string(bytes.substr(i * width, endUnits * width))));
    i += endUnits - 1;
    lineStart = (i + 1) * width;
  }
  // The last line without a line end (with a dangling odd byte of UTF-16).
  if (lineStart < bytes.size()) {
    document.lines_.push_back(document.ParseLine(std::string(bytes.substr(lineStart)), {}));
  }
  return document;
}

IniDocument::Line IniDocument::ParseLine(std::string raw, std::string end) const {
  Line line;
  line.Raw = std::move(raw);
  line.End = std::move(end);
  const std::size_t width = UnitSize();
  const Units units(line.Raw, width);
  const auto [first, last] = units.Trim(0, units.Count());
  if (first == last) {
    line.Kind = LineKind::Blank;
    return line;
  }
  const auto piece = [&](std::size_t begin, std::size_t stop) {
    return Decode(std::string_view(line.Raw).substr(begin * width, (stop - begin) * width));
  };
  const char32_t lead = units.At(first);
  // A line whose first non-blank unit is ';' is a comment even when it holds '=' or brackets.
  if (lead == ';') {
    line.Kind = LineKind::Comment;
  } else if (lead == '[') {
    const std::size_t close = units.Find(']', first + 1);
    if (close == units.Count()) return line;  // no closing bracket: not a section
    // Text after ']' is ignored, so "[ Main ] x" names the section "Main".
    const auto [begin, stop] = units.Trim(first + 1, close);
    line.Kind = LineKind::Section;
    line.Name = piece(begin, stop);
  } else if (const std::size_t equals = units.Find('=', first); equals < units.Count()) {
    const auto [keyBegin, keyEnd] = units.Trim(first, equals);
    auto [valueBegin, valueEnd] = units.Trim(equals + 1, units.Count());
    // Quotes are stripped only when the value has at least two units and starts and ends with the
    // same quote. So 'x' yields x, while a lone " stays as it is.
    const char32_t quote = valueEnd - valueBegin >= 2 ? units.At(valueBegin) : 0;
    if ((quote == '"' || quote == '\'') && units.At(valueEnd - 1) == quote) {
      ++valueBegin;
      --valueEnd;
    }
    line.Kind = LineKind::Key;
    line.Name = piece(keyBegin, keyEnd);
    // Offsets are stored in bytes so callers can slice Raw directly. KeyEnd lets SetValue keep
    // everything up to the key's end.
    line.KeyEnd = keyEnd * width;
    line.ValueBegin = valueBegin * width;
    line.ValueEnd = valueEnd * width;
  }
  return line;
}

IniDocument::Line IniDocument::NewLine(std::string_view text) const {
  // New lines are encoded and parsed exactly like read lines, so their kind and offsets follow the
  // same rules.
  return ParseLine(Encode(text), Encode(kNewLineEnd));
}

std::string IniDocument::Decode(std::string_view raw) const {
  switch (encoding_) {
    case IniEncoding::Utf8:
      return platform::Utf8ToAnsi(raw);
    case IniEncoding::Utf16Le:
      return platform::WideToAnsi(platform::Utf16FromLeBytes(
          reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    case IniEncoding::Ansi:
      break;
  }
  return std::string(raw);
}

std::string IniDocument::Encode(std::string_view text) const {
  switch (encoding_) {
    case IniEncoding::Utf8:
      return platform::AnsiToUtf8(text);
    case IniEncoding::Utf16Le: {
      const std::vector<std::uint8_t> bytes =
          platform::Utf16LeBytes(platform::AnsiToWide(text), false);
      return std::string(bytes.begin(), bytes.end());
    }
    case IniEncoding::Ansi:
      break;
  }
  return std::string(text);
}

// Returns lines_.size() when no section matches, which every caller tests.
std::size_t IniDocument::FindSection(std::string_view section) const {
  section = TrimBlanks(section);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].Kind == LineKind::Section && SameName(lines_[i].Name, section)) return i;
  }
  return lines_.size();
}

// Lines before the first section header lie in no section, since every key search starts one past
// a header.
std::size_t IniDocument::SectionEnd(std::size_t header) const {
  std::size_t end = header + 1;
  while (end < lines_.size() && lines_[end].Kind != LineKind::Section) ++end;
  return end;
}

// The search stops at the first match, so a later duplicate key is never seen here.
std::size_t IniDocument::FindKey(std::size_t header, std::size_t end, std::string_view key) const {
  key = TrimBlanks(key);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (lines_[i].Kind == LineKind::Key && SameName(lines_[i].Name, key)) return i;
  }
  return end;
}

bool IniDocument::HasSection(std::string_view section) const {
  return FindSection(section) < lines_.size();
}

std::optional<std::string> IniDocument::FindValue(std::string_view section,
                                                  std::string_view key) const {
  const std::size_t header = FindSection(section);
  if (header == lines_.size()) return std::nullopt;
  const std::size_t end = SectionEnd(header);
  const std::size_t found = FindKey(header, end, key);
  if (found == end) return std::nullopt;
  const Line& line = lines_[found];
  // The slice is still in the file's encoding, so it is decoded only here.
  return Decode(
      std::string_view(line.Raw).substr(line.ValueBegin, line.ValueEnd - line.ValueBegin));
}

std::vector<std::pair<std::string, std::string>> IniDocument::SectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  const std::size_t header = FindSection(section);
  if (header == lines_.size()) return values;
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const Line& line = lines_[i];
    if (line.Kind != LineKind::Key) continue;
    values.emplace_back(line.Name, Decode(std::string_view(line.Raw).substr(
                                       line.ValueBegin, line.ValueEnd - line.ValueBegin)));
  }
  return values;
}

std::vector<IniDocument::SectionText> IniDocument::Sections() const {
  std::vector<SectionText> sections;
  // current is set only right after the last emplace_back into sections. Growth of that vector
  // therefore never leaves current pointing at a moved element.
  std::unordered_map<std::u16string, std::size_t> known;
  SectionText* current = nullptr;  // the first section of its name, else nothing
  for (const Line& line : lines_) {
    if (line.Kind == LineKind::Section) {
      const auto [found, added] = known.try_emplace(FoldedName(line.Name), sections.size());
      // A repeated section name leaves current empty, so its keys are skipped, matching
      // FindSection's first-match rule.
      current = nullptr;
      if (added) current = &sections.emplace_back(SectionText{line.Name, {}});
      continue;
    }
    if (line.Kind != LineKind::Key || current == nullptr) continue;
    current->Values.emplace_back(line.Name, Decode(std::string_view(line.Raw).substr(
                                                line.ValueBegin, line.ValueEnd - line.ValueBegin)));
  }
  return sections;
}

void IniDocument::EndLastLine() {
  if (lines_.empty() || !lines_.back().End.empty()) return;
  Line& last = lines_.back();
  last.Raw.resize(last.Raw.size() / UnitSize() * UnitSize());  // no half character before it
  last.End = Encode(kNewLineEnd);
}

bool IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view trimmedKey = TrimBlanks(key);
  // Every check runs before any change, so a refused call leaves lines_ untouched.
  if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      trimmedKey.starts_with(';') || trimmedKey.starts_with('[')) {
    return false;
  }
  std::string keyLine(key);
  keyLine += '=';
  keyLine += value;

  const std::size_t header = FindSection(section);
  // A missing section goes at the end of the file. The last line first gets a line end, so the
  // header starts a line of its own.
  if (header == lines_.size()) {
    EndLastLine();
    std::string sectionLine = "[";
    sectionLine += section;
    sectionLine += ']';
    lines_.push_back(NewLine(sectionLine));
    lines_.push_back(NewLine(keyLine));
    return true;
  }
  const std::size_t end = SectionEnd(header);
  if (const std::size_t found = FindKey(header, end, key); found < end) {
    Line& line = lines_[found];
    // Everything up to the key's end is kept, including leading blanks and the file's spelling of
    // the key. The old value with its blanks and quotes is replaced, and the line keeps its own
    // line end. For example, "  Name = 'x'" set to y becomes "  Name=y".
    std::string raw = line.Raw.substr(0, line.KeyEnd);
    raw += Encode("=");
    raw += Encode(value);
    line = ParseLine(std::move(raw), std::move(line.End));
    return true;
  }
  // After the section's last line that is not blank, so that a blank line
  // before the next section stays where it is.
  std::size_t at = end;
  while (at > header + 1 && lines_[at - 1].Kind == LineKind::Blank) --at;
  // Only the file's last line can lack a line end, so only an insert at the very end needs one
  // added.
  if (at == lines_.size()) EndLastLine();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), NewLine(keyLine));
  return true;
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
  const std::size_t header = FindSection(section);
  if (header == lines_.size()) return false;
  const std::size_t end = SectionEnd(header);
  const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(header + 1);
  const auto last = lines_.begin() + static_cast<std::ptrdiff_t>(end);
  key = TrimBlanks(key);
  // remove_if moves the section's kept lines forward in order, so only the removed tail inside
  // [first, last) is erased. Lines after the section are not touched.
  const auto kept = std::remove_if(first, last, [&](const Line& line) {
    return line.Kind == LineKind::Key && SameName(line.Name, key);
  });
  if (kept == last) return false;
  lines_.erase(kept, last);
  return true;
}

bool IniDocument::EraseSection(std::string_view section) {
  bool erased = false;
  // FindSection runs again after each erase because indices shift. The loop ends once no section
  // of that name remains.
  for (std::size_t header = FindSection(section); header < lines_.size();
       header = FindSection(section)) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
    erased = true;
  }
  return erased;
}

std::string IniDocument::Serialize() const {
  std::string bytes;
  // The mark found by Parse is written back, so a round trip keeps the file's encoding.
  if (encoding_ == IniEncoding::Utf8) bytes = kUtf8Bom;
  if (encoding_ == IniEncoding::Utf16Le) bytes = kUtf16LeBom;
  for (const Line& line : lines_) {
    bytes += line.Raw;
    bytes += line.End;
  }
  return bytes;
}

}  // namespace qm::os
