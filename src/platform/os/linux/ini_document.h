#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text of an INI file as Windows' private-profile calls see it: section
// lines ("[name]"), key lines ("key=value"), comments (";") and any other
// line. Sections and keys are found without regard to case, the first match
// winning. Every line a change does not touch is written back byte for byte
// with its own line end; new lines end in CR LF. A file that starts with a
// UTF-8 or UTF-16LE byte-order mark is read as Windows-1252 texts and written
// back in its own encoding.
namespace qm::os {

// Larger files are refused: an INI file is outside input.
inline constexpr std::size_t kMaxIniFileSize = 16 * 1024 * 1024;

enum class IniEncoding { Ansi, Utf8, Utf16Le };

class IniDocument {
 public:
  // An empty document (a file that does not exist yet), without byte-order mark.
  IniDocument() = default;

  // Nothing for bytes above kMaxIniFileSize.
  static std::optional<IniDocument> Parse(std::string_view bytes);

  IniEncoding Encoding() const { return encoding_; }

  // Names are compared after removing the blanks around them, as the file's
  // names are.
  bool HasSection(std::string_view section) const;
  // The value of the key in the first section of that name: blanks around it
  // removed, and one pair of matching quotes (" or ') around the whole value.
  std::optional<std::string> FindValue(std::string_view section, std::string_view key) const;
  // Every key line of the first section of that name, in file order, with
  // its value as FindValue gives it (duplicate keys included).
  std::vector<std::pair<std::string, std::string>> SectionValues(std::string_view section) const;

  // One section of the whole file: its name as first spelled, and its key
  // lines as SectionValues gives them.
  struct SectionText {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
  };
  // Every section name once, in file order, each with the key lines of its
  // first section of that name: what SectionValues gives for each name, in
  // one pass over the document.
  std::vector<SectionText> Sections() const;

  // Replaces the value of the key's first line in the first section of that
  // name (the key keeps the file's spelling), or adds "key=value" at the end
  // of that section, or a new section at the end of the file. False, with
  // nothing changed, for texts that would not read back as the same section,
  // key and value: a line break or zero byte in any of them, "]" in the
  // section, "=" in the key or a key that would read as a section or comment.
  bool SetValue(std::string_view section, std::string_view key, std::string_view value);
  // Removes every line of the key in the first section of that name, so that
  // no later duplicate comes to light. False when there was none.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes every section of that name with all its lines. False when there
  // was none.
  bool EraseSection(std::string_view section);

  std::string Serialize() const;

 private:
  enum class LineKind { Blank, Comment, Section, Key, Other };

  struct Line {
    std::string Raw;  // in the file's encoding, without the line end
    std::string End;  // the line end as it was ("\r\n", "\n", "\r" or none)
    LineKind Kind = LineKind::Other;
    std::string Name;  // section name or key, Windows-1252
    // Key lines: byte offsets in Raw of the end of the key and of the value.
    std::size_t KeyEnd = 0;
    std::size_t ValueBegin = 0;
    std::size_t ValueEnd = 0;
  };

  Line ParseLine(std::string raw, std::string end) const;
  Line NewLine(std::string_view text) const;
  std::string Decode(std::string_view raw) const;
  std::string Encode(std::string_view text) const;
  std::size_t UnitSize() const { return encoding_ == IniEncoding::Utf16Le ? 2 : 1; }

  // Index of the first section line of that name, or lines_.size().
  std::size_t FindSection(std::string_view section) const;
  // One past the last line of the section that starts at `header`.
  std::size_t SectionEnd(std::size_t header) const;
  std::size_t FindKey(std::size_t header, std::size_t end, std::string_view key) const;
  // Makes sure the last line ends, so that lines can follow it.
  void EndLastLine();

  IniEncoding encoding_ = IniEncoding::Ansi;
  std::vector<Line> lines_;
};

}  // namespace qm::os
