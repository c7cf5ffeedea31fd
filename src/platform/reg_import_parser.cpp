/*
 * Turns .reg file bytes into a RegImportScript of operations without touching the registry.
 * DecodeText picks the header version and decodes the bytes to 16-bit text. Parser then walks the
 * lines with a LineReader: key lines set the current section and key, value lines become
 * operations under it, and hex data may pull further lines through the same reader. A fault on a
 * single line goes to Problems with its line number while parsing goes on; only an oversized text
 * or an unknown header stops it.
 */
#include "platform/reg_import_parser.h"

#include <optional>
#include <utility>

#include "platform/base/code_page.h"
#include "platform/base/text_chars.h"
#include "platform/base/utf16_bytes.h"

namespace qm::platform {
namespace {

using Text = std::u16string_view;

// Both headers are compared exactly, with case, after blanks and CR are trimmed from the line.
constexpr std::string_view kRegedit4Header = "REGEDIT4";
constexpr std::string_view kEditor5Header = "Windows Registry Editor Version 5.00";

enum class Version { Unknown, Regedit4, Editor5 };

template <typename Char>
std::basic_string_view<Char> TrimLeft(std::basic_string_view<Char> text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

// Also drops CR, so lines ending in CRLF compare equal to their text.
template <typename Char>
std::basic_string_view<Char> TrimRight(std::basic_string_view<Char> text) {
  std::size_t n = text.size();
  while (n > 0 && (IsBlank(text[n - 1]) || text[n - 1] == '\r')) --n;
  return text.substr(0, n);
}

// Case-sensitive. Each ASCII byte is widened to Char before the comparison, so the same check
// serves 8-bit and 16-bit text.
template <typename Char>
bool EqualsAscii(std::basic_string_view<Char> text, std::string_view ascii) {
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (text[i] != static_cast<Char>(ascii[i])) return false;
  }
  return true;
}

// Compares the start of text with a lower-case ASCII word, without regard to case.
bool StartsWithNoCase(Text text, std::string_view lowerAscii) {
  // Only A to Z are folded, so the expected word must be lower-case ASCII. Longer text passes when
  // its start matches, so "HEX(2):" starts with "hex".
  if (text.size() < lowerAscii.size()) return false;
  for (std::size_t i = 0; i < lowerAscii.size(); ++i) {
    char16_t c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
    if (c != static_cast<char16_t>(lowerAscii[i])) return false;
  }
  return true;
}

bool EqualsNoCase(Text text, std::string_view lowerAscii) {
  return text.size() == lowerAscii.size() && StartsWithNoCase(text, lowerAscii);
}

// The version named by the first line that holds more than blanks.
template <typename Char>
Version HeaderOf(std::basic_string_view<Char> text) {
  // Blank lines before the header are allowed. The first non-blank line decides, and any other
  // text there gives Unknown.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(static_cast<Char>('\n'), pos);
    if (end == std::basic_string_view<Char>::npos) end = text.size();
    const auto line = TrimRight(TrimLeft(text.substr(pos, end - pos)));
    if (!line.empty()) {
      if (EqualsAscii(line, kRegedit4Header)) return Version::Regedit4;
      if (EqualsAscii(line, kEditor5Header)) return Version::Editor5;
      return Version::Unknown;
    }
    pos = end + 1;
  }
  return Version::Unknown;
}

// The text as 16-bit characters: a byte-order mark decides how the bytes are
// read; without one, "REGEDIT4" text is Windows-1252 and version 5 text UTF-8.
Version DecodeText(std::string_view bytes, std::u16string& text) {
  // With FF FE, the rest is read as UTF-16 little-endian and the header is looked for in the
  // decoded text.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text =
        Utf16FromLeBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
    return HeaderOf(Text(text));
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = Utf8ToWide(bytes.substr(3));
    return HeaderOf(Text(text));
  }
  // Without a mark the header is ASCII either way, so it is read from the raw bytes first and
  // chooses the decoding. An unknown header leaves text empty.
  const Version version = HeaderOf(bytes);
  if (version == Version::Regedit4) text = AnsiToWide(bytes);
  if (version == Version::Editor5) text = Utf8ToWide(bytes);
  return version;
}

std::optional<os::HKEY> RootByName(Text name) {
  static constexpr std::pair<std::string_view, os::HKEY> kRoots[] = {
      {"hkey_local_machine", os::HKEY_LOCAL_MACHINE},
      {"hklm", os::HKEY_LOCAL_MACHINE},
      {"hkey_current_user", os::HKEY_CURRENT_USER},
      {"hkcu", os::HKEY_CURRENT_USER},
      {"hkey_classes_root", os::HKEY_CLASSES_ROOT},
      {"hkcr", os::HKEY_CLASSES_ROOT},
      {"hkey_users", os::HKEY_USERS},
      {"hku", os::HKEY_USERS},
      {"hkey_current_config", os::HKEY_CURRENT_CONFIG},
      {"hkcc", os::HKEY_CURRENT_CONFIG},
      {"hkey_dyn_data", os::HKEY_DYN_DATA},
      {"hkey_performance_data", os::HKEY_PERFORMANCE_DATA},
  };
  // Names match without regard to case, so "HKLM" and "hkey_local_machine" both find
  // HKEY_LOCAL_MACHINE. A name not in the table gives nothing.
  for (const auto& [rootName, root] : kRoots) {
    if (EqualsNoCase(name, rootName)) return root;
  }
  return std::nullopt;
}

// The lines of the text, with their 1-based numbers; a CR before the LF is dropped.
class LineReader {
 public:
  explicit LineReader(Text text) : text_(text) {}

  bool Next(Text& line, std::size_t& number) {
    // Next is Peek plus moving on, so the line number counts only lines actually taken.
    if (!Peek(line)) return false;
    pos_ = next_;
    number = ++number_;
    return true;
  }

  // The next line without moving past it.
  bool Peek(Text& line) {
    // pos_ passes the size only after the last line. Text ending in LF therefore yields one final
    // empty line, and empty text yields one empty line.
    if (pos_ > text_.size()) return false;
    std::size_t end = text_.find(u'\n', pos_);
    if (end == Text::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    next_ = end + 1;
    return true;
  }

 private:
  Text text_;
  std::size_t pos_ = 0;
  std::size_t next_ = 0;
  std::size_t number_ = 0;
};

// Reads a quoted text starting at text[pos] == '"' and moves pos past the
// closing quote. "\\" and "\"" are escapes; any other backslash stands for
// itself. False when the line ends first.
bool ReadQuoted(Text text, std::size_t& pos, std::u16string& out) {
  ++pos;
  while (pos < text.size()) {
    const char16_t c = text[pos];
    if (c == u'"') {
      ++pos;
      return true;
    }
    // A backslash before a backslash or a quote yields that character alone. Before anything else,
    // or at the line's end, the backslash is kept as it is.
    if (c == u'\\' && pos + 1 < text.size() && (text[pos + 1] == u'\\' || text[pos + 1] == u'"')) {
      out += text[pos + 1];
      pos += 2;
      continue;
    }
    out += c;
    ++pos;
  }
  return false;
}

// Only blanks, or blanks and a comment, are left.
bool OnlyCommentLeft(Text rest) {
  // Passes when the data ends the line or is followed only by a ";" comment; anything else is
  // left-over text.
  rest = TrimLeft(rest);
  return rest.empty() || rest.front() == u';';
}

// Hex bytes ("bb,bb,...") fed one line at a time; the first fault is kept.
class HexBytes {
 public:
  // `continued`: the line ended in a backslash, now removed.
  void Feed(Text body, bool continued) {
    // The loop stops at the first fault, so later bytes on the line are neither stored nor
    // checked.
    for (std::size_t i = 0; i < body.size() && error_.empty();) {
      const char16_t c = body[i];
      if (IsBlank(c)) {
        ++i;
      } else if (c == u';') {
        return;  // comment
      } else if (HexDigitValue(c) >= 0) {
        std::size_t digits = 0;
        int value = 0;
        while (i < body.size() && HexDigitValue(body[i]) >= 0) {
          value = value * 16 + HexDigitValue(body[i]);
          ++digits;
          ++i;
          // Reading stops at a third digit, which is enough to reject "123" without scanning
          // further.
          if (digits > 2) break;
        }
        // expectByte_ is true at the start and after each comma, so "01 02" fails at the second
        // byte for a missing comma.
        if (!expectByte_) {
          Fail("missing comma between hex bytes");
        } else if (digits > 2) {
          Fail("hex byte with more than two digits");
        } else {
          bytes_.push_back(static_cast<std::uint8_t>(value));
          expectByte_ = false;
        }
      } else if (c == u',') {
        // Two commas in a row, or a leading comma, leave an empty byte.
        if (expectByte_) Fail("empty hex byte");
        expectByte_ = true;
        ++i;
      } else {
        Fail("bad hex digit");
      }
    }
    // A continued line must end after a comma: "01,02,\" goes on, but "01,02\" fails.
    if (continued && !expectByte_) Fail("line continuation not after a comma");
  }

  void Fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
  }
  const std::string& Error() const { return error_; }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool expectByte_ = true;
  std::string error_;
};

// A value line read into its parts.
struct ValueStatement {
  RegImportAction Action = RegImportAction::SetValue;
  std::u16string Name;
  std::uint32_t Type = 0;
  std::vector<std::uint8_t> Data;
};

class Parser {
 public:
  Parser(Text text, Version version, RegImportScript& script)
      : lines_(text), version_(version), script_(script) {}

  void Run() {
    Text line;
    std::size_t number = 0;
    bool headerSeen = false;
    while (lines_.Next(line, number)) {
      // Leading blanks are removed so that indented lines are recognised by their first character.
      line = TrimLeft(line);
      if (TrimRight(line).empty()) continue;
      if (!headerSeen) {
        headerSeen = true;  // checked before parsing began
        continue;
      }
      if (line.front() == u';') continue;
      if (line.front() == u'[') {
        KeyLine(line, number);
      } else if (line.front() == u'"' || line.front() == u'@') {
        ValueLine(line, number);
      } else {
        Problem(number, "not a key or value line");
      }
    }
  }

 private:
  enum class Section {
    None,     // no key line yet
    Open,     // values go to key_
    Deleted,  // after [-KEY]
    Skipped,  // after a faulty key line
  };

  void Problem(std::size_t line, std::string reason) {
    script_.Problems.push_back({line, std::move(reason)});
  }

  void KeyLine(Text line, std::size_t number) {
    // The section is set to Skipped before any check, so every early return leaves later value
    // lines skipped quietly.
    section_ = Section::Skipped;
    // The last "]" closes the key, so text after it on the line is ignored and an earlier "]"
    // stays in the name.
    const std::size_t close = line.rfind(u']');
    if (close == Text::npos) {
      Problem(number, "missing \"]\" in key line");
      return;
    }
    Text inner = line.substr(1, close - 1);
    const bool remove = !inner.empty() && inner.front() == u'-';
    if (remove) inner.remove_prefix(1);
    // Text before the first backslash names the root. Without a backslash the whole text is the
    // root and the path is empty, as in "[HKEY_CURRENT_USER]".
    const std::size_t slash = inner.find(u'\\');
    const Text rootName = inner.substr(0, slash);
    Text path = slash == Text::npos ? Text() : inner.substr(slash + 1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);

    const std::optional<os::HKEY> root = RootByName(rootName);
    if (!root) {
      constexpr std::size_t kShownLength = 64;
      Problem(number, "unknown root key \"" + WideToAnsi(rootName.substr(0, kShownLength)) + "\"");
      return;
    }
    RegImportOp op;
    op.Line = number;
    op.Root = *root;
    op.KeyPath = std::u16string(path);
    if (remove) {
      // "[-HKLM]" would delete a whole root, so it is refused here and no operation is made.
      if (path.empty()) {
        Problem(number, "a root key cannot be deleted");
        return;
      }
      op.Action = RegImportAction::DeleteKey;
      section_ = Section::Deleted;
    } else {
      op.Action = RegImportAction::CreateKey;
      section_ = Section::Open;
      // root_ and keyPath_ change only for a created key; value lines take their key from here.
      root_ = *root;
      keyPath_ = op.KeyPath;
    }
    script_.Ops.push_back(std::move(op));
  }

  void ValueLine(Text line, std::size_t number) {
    ValueStatement value;
    // The value is read before the section is checked because ReadValue takes hex continuation
    // lines from the reader. If it were read later, those lines would come back as statements of
    // their own.
    const std::string error = ReadValue(line, value);
    switch (section_) {
      case Section::None:
        Problem(number, "value line before any key line");
        return;
      case Section::Deleted:
        Problem(number, "value line under a deleted key");
        return;
      case Section::Skipped:
        return;  // the key line's problem covers it
      case Section::Open:
        break;
    }
    if (!error.empty()) {
      Problem(number, error);
      return;
    }
    RegImportOp op;
    op.Action = value.Action;
    op.Line = number;
    op.Root = root_;
    op.KeyPath = keyPath_;
    op.ValueName = std::move(value.Name);
    op.Type = value.Type;
    op.Data = std::move(value.Data);
    script_.Ops.push_back(std::move(op));
  }

  // Reads one value statement, with the lines that continue it; answers
  // the reason when it is malformed.
  std::string ReadValue(Text line, ValueStatement& value) {
    std::size_t pos = 0;
    // "@" names the default value, whose name stays empty.
    if (line.front() == u'@') {
      ++pos;
    } else if (!ReadQuoted(line, pos, value.Name)) {
      return "missing closing quote in the value name";
    }
    Text rest = TrimLeft(line.substr(pos));
    if (rest.empty() || rest.front() != u'=') return "missing \"=\" after the value name";
    rest = TrimLeft(rest.substr(1));

    // This form is tested before the others. "hex" covers both "hex:" and "hex(N):", and any other
    // text after it fails in ReadHex.
    if (StartsWithNoCase(rest, "hex")) return ReadHex(rest.substr(3), value);
    if (!rest.empty() && rest.front() == u'"') {
      std::size_t end = 0;
      std::u16string text;
      if (!ReadQuoted(rest, end, text)) return "missing closing quote in the string";
      if (!OnlyCommentLeft(rest.substr(end))) return "unexpected text after the data";
      value.Type = os::REG_SZ;
      AppendUtf16LeBytes(value.Data, text);
      // REG_SZ data carries its terminating zero, so "ab" is stored as 61 00 62 00 00 00.
      AppendUtf16LeBytes(value.Data, std::u16string_view(u"\0", 1));
      return {};
    }
    // A line of the form "name"=- deletes the value; no type or data is kept.
    if (!rest.empty() && rest.front() == u'-') {
      if (!OnlyCommentLeft(rest.substr(1))) return "unexpected text after the data";
      value.Action = RegImportAction::DeleteValue;
      return {};
    }
    if (StartsWithNoCase(rest, "dword:")) return ReadDword(rest.substr(6), value);
    // These forms are recognised only to give a clearer reason than "unknown data form".
    if (StartsWithNoCase(rest, "str(") || StartsWithNoCase(rest, "str:")) {
      return "str: data is not .reg syntax";
    }
    return "unknown data form";
  }

  static std::string ReadDword(Text digits, ValueStatement& value) {
    std::size_t count = 0;
    std::uint32_t number = 0;
    // Digits past the eighth are counted but not added, so an overlong number is reported instead
    // of wrapping.
    while (count < digits.size() && HexDigitValue(digits[count]) >= 0) {
      if (count < 8)
        number = number << 4 | static_cast<std::uint32_t>(HexDigitValue(digits[count]));
      ++count;
    }
    if (count == 0) return "dword without hex digits";
    if (count > 8) return "dword with more than 8 hex digits";
    if (!OnlyCommentLeft(digits.substr(count))) return "bad hex digit in dword";
    value.Type = os::REG_DWORD;
    // Stored low byte first: dword:0000ffff gives ff ff 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
      value.Data.push_back(static_cast<std::uint8_t>(number >> shift));
    }
    return {};
  }

  // `text`: what follows "hex" on the statement's first line. Continuation
  // lines are taken even when the data is faulty, so that they are not read
  // as statements of their own.
  std::string ReadHex(Text text, ValueStatement& value) {
    HexBytes bytes;
    std::size_t pos = 0;
    // Plain "hex:" is REG_BINARY. "hex(N):" sets the type from up to eight hex digits, so
    // "hex(2):" gives type 2.
    std::uint32_t type = os::REG_BINARY;
    if (pos < text.size() && text[pos] == u'(') {
      ++pos;
      std::size_t digits = 0;
      type = 0;
      // The loop may take a ninth digit, so that an overlong type is seen and reported.
      while (pos < text.size() && HexDigitValue(text[pos]) >= 0 && digits <= 8) {
        type = type << 4 | static_cast<std::uint32_t>(HexDigitValue(text[pos]));
        ++digits;
        ++pos;
      }
      if (digits == 0 || digits > 8 || pos >= text.size() || text[pos] != u')') {
        bytes.Fail("bad value type in hex(N)");
      } else {
        ++pos;
      }
    }
    if (bytes.Error().empty()) {
      if (pos < text.size() && text[pos] == u':') {
        ++pos;
      } else {
        bytes.Fail("unknown data form");
      }
    }

    Text body = text.substr(pos);
    for (;;) {
      bool continued = false;
      bool endsInBackslash = false;
      // A ";" anywhere on the line starts a comment, and such a line is never taken as continued.
      if (body.find(u';') == Text::npos) {
        const Text trimmed = TrimRight(body);
        if (!trimmed.empty() && trimmed.back() == u'\\') {
          body = trimmed.substr(0, trimmed.size() - 1);
          endsInBackslash = true;
          // The trailing backslash is removed from the data even when the next line cannot
          // continue it, and Feed is then told that the line ended in a backslash.
          continued = CanContinue();
        }
      }
      if (bytes.Error().empty()) bytes.Feed(body, endsInBackslash);
      if (!continued) break;
      std::size_t number = 0;
      // This consumes the line, so it is never parsed or numbered as a statement.
      lines_.Next(body, number);
      body = TrimLeft(body);
    }
    if (!bytes.Error().empty()) return bytes.Error();

    value.Type = type;
    std::vector<std::uint8_t>& data = bytes.Bytes();
    const bool stringType =
        type == os::REG_SZ || type == os::REG_EXPAND_SZ || type == os::REG_MULTI_SZ;
    if (stringType && version_ == Version::Regedit4) {
      // Windows-1252 bytes, stored as the 8-bit registry call stores them.
      const std::string ansi(data.begin(), data.end());
      AppendUtf16LeBytes(value.Data, AnsiToWide(ansi));
    } else {
      // Version 5 string types and all other types keep the hex bytes exactly as written.
      value.Data = std::move(data);
    }
    return {};
  }

  // A hex line ending in a backslash continues on the next line, unless there
  // is none or it starts a statement of its own.
  bool CanContinue() {
    Text next;
    // At the end of the text the data simply ends. A blank next line is taken as a continuation.
    if (!lines_.Peek(next)) return false;
    next = TrimLeft(next);
    return next.empty() || (next.front() != u'[' && next.front() != u'"' && next.front() != u'@');
  }

  LineReader lines_;
  Version version_;
  RegImportScript& script_;
  Section section_ = Section::None;
  os::HKEY root_ = 0;
  std::u16string keyPath_;
};

}  // namespace

RegImportScript ParseRegText(std::string_view bytes) {
  RegImportScript script;
  // The size is checked before decoding, so an oversized text costs no conversion.
  if (bytes.size() > kMaxRegTextSize) {
    script.Error = "registry text larger than 64 MB";
    return script;
  }
  std::u16string text;
  const Version version = DecodeText(bytes, text);
  if (version == Version::Unknown) {
    script.Error =
        "not a registry file (first line is neither REGEDIT4 nor Windows Registry Editor "
        "Version 5.00)";
    return script;
  }
  // Ok only says that the header was known; faulty lines appear only in Problems.
  script.Ok = true;
  Parser(text, version, script).Run();
  return script;
}

}  // namespace qm::platform
