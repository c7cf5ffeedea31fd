/*
 * Tests `IniDocument` from parsing raw bytes through lookups, edits and serialization back to
 * bytes. Lookups match sections and keys without regard to case, and the first match wins. An
 * unchanged document serializes to exactly the bytes it was parsed from. An edit rewrites only its
 * own lines, and text that would break the line structure is refused. The byte order mark picks
 * the encoding used for reading and writing, and a size bound limits what `Parse` accepts.
 * `Parsed` turns a failed parse into a failed expectation and an empty document, so later checks
 * still run.
 */
#include "platform/os/linux/ini_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::os {
namespace {

using namespace std::string_literals;

// When `Parse` refuses, the failure is recorded and a default document comes back instead of an
// empty optional, so the caller's own checks fail on content rather than stopping on a bad access.
IniDocument Parsed(std::string_view bytes) {
  std::optional<IniDocument> document = IniDocument::Parse(bytes);
  EXPECT_TRUE(document.has_value());
  return document.value_or(IniDocument());
}

// A file as people and other programs leave them: comments, a key before any
// section, odd spacing, quotes, duplicates and a line that is no key at all.
constexpr std::string_view kMixedFile =
    "; settings\r\n"
    "orphan=before any section\r\n"
    "[Screen]\r\n"
    "  Left = 12 \r\n"
    "Top=\t\"quoted\"\r\n"
    "single=' x '\r\n"
    "mixed=\"x'\r\n"
    "lone=\"\r\n"
    "empty=\r\n"
    "dup=first\r\n"
    "DUP=second\r\n"
    "not a key line\r\n"
    "  [ Spaced ]  ; trailing words\r\n"
    "k=v=w\r\n"
    "[screen]\r\n"
    "Left=99\r\n"
    "late=only in the duplicate\r\n"
    "[\xC9t\xE9]\r\n"  // "Été" in Windows-1252
    "cl\xE9=accented\r\n"
    "[unclosed\r\n"
    "after=unclosed header\r\n";

TEST(IniDocumentFind, SectionsAndKeysIgnoreCaseAndTheFirstMatchWins) {
  const IniDocument document = Parsed(kMixedFile);
  struct Case {
    std::string_view Section;
    std::string_view Key;
    std::optional<std::string> Expected;
  };
  // Names and keys are trimmed of outer spaces, and so are values unless quoted. "  Left = 12 "
  // gives "12". "Top=\t\"quoted\"" loses the tab and then the matching quotes. "' x '" keeps its
  // inner spaces. Unmatched quotes as in "mixed" and "lone" stay. "k=v=w" splits at the first '=',
  // giving "v=w". The accented lookup shows case folding also covers Windows-1252 letters.
  const Case cases[] = {
      {"screen", "left", "12"},
      {"SCREEN", "LEFT", "12"},
      {"Screen", "Top", "quoted"},
      {"Screen", "single", " x "},
      {"Screen", "mixed", "\"x'"},
      {"Screen", "lone", "\""},
      {"Screen", "empty", ""},
      {"Screen", "dup", "first"},
      {"Spaced", "k", "v=w"},
      {" spaced ", " K ", "v=w"},
      {"\xE9T\xC9", "CL\xC9", "accented"},
      // Only the first section of a name counts.
      {"Screen", "late", std::nullopt},
      // Keys before the first section belong to none.
      {"", "orphan", std::nullopt},
      {"Screen", "orphan", std::nullopt},
      {"Screen", "not a key line", std::nullopt},
      {"Screen", "; settings", std::nullopt},
      // A header without its bracket opens no section; its keys stay in the one before.
      {"unclosed", "after", std::nullopt},
      {"\xC9t\xE9", "after", "unclosed header"},
      {"Missing", "Left", std::nullopt},
  };
  for (const Case& c : cases) {
    // The streamed section and key name the failing row in the test output.
    EXPECT_EQ(document.FindValue(c.Section, c.Key), c.Expected)
        << "[" << c.Section << "] " << c.Key;
  }
  // "  [ Spaced ]  ; trailing words" still opens a section: the header's spaces, case and trailing
  // comment do not matter, while "[unclosed" opens none.
  EXPECT_TRUE(document.HasSection("SPACED"));
  EXPECT_FALSE(document.HasSection("unclosed"));
}

TEST(IniDocumentSerialize, UnchangedDocumentGivesBackItsBytes) {
  // Each text stresses one part of keeping bytes: emptiness, mixed CR, LF and CR LF ends, no final
  // line end, a UTF-8 mark, UTF-16LE with a mark and with an odd trailing byte, and embedded NUL
  // bytes. The `s` suffix keeps every NUL in the `std::string`.
  const std::string cases[] = {
      "",
      std::string(kMixedFile),
      "[a]\nk=1\n",
      "[a]\rk=1\r\n\n\r",
      "[a]\r\nk=1",  // no final line end
      "\xEF\xBB\xBF[a]\nk=caf\xC3\xA9\n",
      "\xFF\xFE[\0a\0]\0\r\0\n\0k\0=\0\x03\x26"s,  // UTF-16LE, a snowman as the value
      "\xFF\xFE[\0a\0]\0x"s,                       // UTF-16LE with a dangling odd byte
      "\0[a]\0\nk=\0\n"s,
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(Parsed(bytes).Serialize(), bytes);
  }
}

// Every change rewrites only its own lines: other lines keep their bytes and
// their own line ends; new lines end in CR LF.
TEST(IniDocumentChange, TouchesOnlyItsOwnLines) {
  // Line ends mix LF and CR LF, and the last line has none, so each expected text shows which line
  // ends survive.
  constexpr std::string_view kFile =
      "; keep me  \n"
      "[Screen]\r\n"
      "  Left = 5\n"
      "  junk line\r\n"
      "\r\n"
      "[Other]\n"
      "x=1";
  struct Case {
    std::string_view Name;
    std::function<bool(IniDocument&)> Change;
    std::string_view Expected;
  };
  // A replaced line is written as "Left=7": the file's key spelling and its LF end stay, while the
  // original spacing goes. A new key goes before the blank line that ends its section. After an
  // unterminated last line, CR LF is added to that line first. Erasing a section removes
  // everything from its header up to the next header, blank lines included.
  const Case cases[] = {
      {"replace keeps the file's spelling",
       [](IniDocument& d) { return d.SetValue("screen", "left", "7"); },
       "; keep me  \n[Screen]\r\n  Left=7\n  junk line\r\n\r\n[Other]\nx=1"},
      {"new key before the blank line ending the section",
       [](IniDocument& d) { return d.SetValue("SCREEN", "Top", "3"); },
       "; keep me  \n[Screen]\r\n  Left = 5\n  junk line\r\nTop=3\r\n\r\n[Other]\nx=1"},
      {"new key after a last line without line end",
       [](IniDocument& d) { return d.SetValue("other", "y", "2"); },
       "; keep me  \n[Screen]\r\n  Left = 5\n  junk line\r\n\r\n[Other]\nx=1\r\ny=2\r\n"},
      {"new section at the end", [](IniDocument& d) { return d.SetValue("New", "k", "v"); },
       "; keep me  \n[Screen]\r\n  Left = 5\n  junk line\r\n\r\n[Other]\nx=1\r\n[New]\r\nk=v\r\n"},
      {"delete key", [](IniDocument& d) { return d.DeleteKey("Screen", "LEFT"); },
       "; keep me  \n[Screen]\r\n  junk line\r\n\r\n[Other]\nx=1"},
      {"erase the last section", [](IniDocument& d) { return d.EraseSection("other"); },
       "; keep me  \n[Screen]\r\n  Left = 5\n  junk line\r\n\r\n"},
      {"erase the first section", [](IniDocument& d) { return d.EraseSection("screen"); },
       "; keep me  \n[Other]\nx=1"},
  };
  for (const Case& c : cases) {
    // A fresh document for each case, since `Change` edits it in place.
    IniDocument document = Parsed(kFile);
    EXPECT_TRUE(c.Change(document)) << c.Name;
    EXPECT_EQ(document.Serialize(), c.Expected) << c.Name;
  }
}

TEST(IniDocumentChange, ValuesReadBackAsWritten) {
  // A default document is empty, so the first `SetValue` creates the section as well.
  IniDocument document;
  ASSERT_TRUE(document.SetValue("Exclude List", "Item1", "C:\\a b\\c.exe"));
  ASSERT_TRUE(document.SetValue("Exclude List", "Count", "1"));
  // An empty value keeps the key as "Count=" instead of removing it.
  ASSERT_TRUE(document.SetValue("Exclude List", "Count", ""));
  EXPECT_EQ(document.Serialize(), "[Exclude List]\r\nItem1=C:\\a b\\c.exe\r\nCount=\r\n");
  const IniDocument again = Parsed(document.Serialize());
  EXPECT_EQ(again.FindValue("exclude list", "item1"), "C:\\a b\\c.exe");
  EXPECT_EQ(again.FindValue("exclude list", "count"), "");
}

TEST(IniDocumentChange, DeleteAndEraseLeaveNoDuplicateBehind) {
  // Two spellings of section "A" and two spellings of key "k" in the first one. Only the first
  // section is visible to lookups.
  IniDocument document = Parsed("; top\n[A]\nk=1\nK=2\nj=3\n; about A\n[B]\nb=2\n[a]\nk=3\nj=4\n");
  // Every matching key in the first section goes ("k=1" and "K=2"). The later "[a]" keeps its
  // "k=3", which lookups never reach.
  EXPECT_TRUE(document.DeleteKey("a", "k"));
  EXPECT_EQ(document.FindValue("A", "k"), std::nullopt);
  EXPECT_EQ(document.Serialize(), "; top\n[A]\nj=3\n; about A\n[B]\nb=2\n[a]\nk=3\nj=4\n");
  // `false` once nothing matches, and for a section that does not exist.
  EXPECT_FALSE(document.DeleteKey("a", "k"));
  EXPECT_FALSE(document.DeleteKey("missing", "k"));

  // Every section of that name goes, each with the lines up to the next header, so "; about A" is
  // removed with the first one.
  EXPECT_TRUE(document.EraseSection("A"));
  EXPECT_EQ(document.FindValue("A", "j"), std::nullopt);
  EXPECT_EQ(document.Serialize(), "; top\n[B]\nb=2\n");
  EXPECT_FALSE(document.EraseSection("A"));
}

// A value or name that would break the line structure could add keys or
// sections of its own ("x\r\n[Shield]\r\n..."): it is refused.
TEST(IniDocumentChange, RefusesTextsThatWouldNotReadBack) {
  struct Case {
    std::string_view Section;
    std::string_view Key;
    std::string_view Value;
  };
  // Line breaks or NUL in a value, a line break or ']' in a section name, and in a key an '=', a
  // leading ';' after spaces, brackets or a line break. After each refusal the document must still
  // serialize to the bytes it was parsed from.
  const Case cases[] = {
      {"A", "k", "x\r\n[B]\r\nevil=1"},
      {"A", "k", "x\ny"},
      {"A", "k", "x\ry"},
      {"A", "k", std::string_view("x\0y", 3)},
      {"A\r\n[B", "k", "v"},
      {"A]B", "k", "v"},
      {"A", "k=x", "v"},
      {"A", " ;k", "v"},
      {"A", "[k]", "v"},
      {"A", "k\n", "v"},
  };
  constexpr std::string_view kFile = "[A]\nk=old\n";
  for (const Case& c : cases) {
    IniDocument document = Parsed(kFile);
    EXPECT_FALSE(document.SetValue(c.Section, c.Key, c.Value)) << c.Section << "/" << c.Key;
    EXPECT_EQ(document.Serialize(), kFile);
  }
}

TEST(IniDocumentEncoding, ByteOrderMarkFilesAreReadAndWrittenInTheirEncoding) {
  // UTF-8: the snowman has no Windows-1252 form and reads as "?"; its line,
  // and the key spelled with it, keep their bytes when the value changes.
  IniDocument utf8 =
      Parsed("\xEF\xBB\xBF[Sec]\nName=caf\xC3\xA9 \xE2\x98\x83\n\xE2\x98\x83key=1\n");
  // The first three bytes mark UTF-8. Lookups then see Windows-1252 text: "caf\xC3\xA9" reads as
  // "caf\xE9".
  EXPECT_EQ(utf8.Encoding(), IniEncoding::Utf8);
  EXPECT_EQ(utf8.FindValue("sec", "name"), "caf\xE9 ?");
  // The key is matched by its decoded spelling. "?key" therefore finds the line whose key holds
  // the character with no Windows-1252 form, and only the value part of that line is written anew,
  // as UTF-8.
  ASSERT_TRUE(utf8.SetValue("Sec", "?key", "\xE9"));
  // A new key is appended with CR LF, while the rewritten line above keeps its LF.
  ASSERT_TRUE(utf8.SetValue("Sec", "New", "\xFC"));
  EXPECT_EQ(utf8.Serialize(),
            "\xEF\xBB\xBF[Sec]\nName=caf\xC3\xA9 \xE2\x98\x83\n\xE2\x98\x83key=\xC3\xA9\n"
            "New=\xC3\xBC\r\n");

  // Two bytes per character, low byte first, after the FF FE mark.
  const std::string utf16 = "\xFF\xFE[\0S\0e\0c\0]\0\r\0\n\0N\0=\0\x03\x26\r\0\n\0"s;
  IniDocument wide = Parsed(utf16);
  EXPECT_EQ(wide.Encoding(), IniEncoding::Utf16Le);
  EXPECT_EQ(wide.FindValue("SEC", "n"), "?");
  // The new key joins the existing section, and "T" becomes a new section at the end. Both are
  // written as UTF-16LE units with CR LF.
  ASSERT_TRUE(wide.SetValue("sec", "k", "\xE9"));
  ASSERT_TRUE(wide.SetValue("T", "a", "1"));
  EXPECT_EQ(wide.Serialize(),
            utf16 + "k\0=\0\xE9\0\r\0\n\0"s + "[\0T\0]\0\r\0\n\0a\0=\0"s + "1\0\r\0\n\0"s);

  // Without a mark the bytes are Windows-1252 as they stand.
  IniDocument ansi = Parsed("[Sec]\nk=\xE9\xC3\xA9\n");
  // Without a mark nothing is converted: the UTF-8 pair "\xC3\xA9" reads as two Windows-1252
  // characters.
  EXPECT_EQ(ansi.Encoding(), IniEncoding::Ansi);
  EXPECT_EQ(ansi.FindValue("Sec", "k"), "\xE9\xC3\xA9");
}

TEST(IniDocumentEncoding, DanglingUtf16ByteDoesNotShiftNewLines) {
  // The final "x" is a single byte, half of a UTF-16 unit.
  IniDocument document = Parsed("\xFF\xFE[\0A\0]\0x"s);
  ASSERT_TRUE(document.SetValue("A", "k", "v"));
  // Reparsing finds "k=v" only if the appended UTF-16 units stay aligned to the units the parser
  // reads, despite that odd byte.
  const IniDocument again = Parsed(document.Serialize());
  EXPECT_EQ(again.FindValue("a", "k"), "v");
}

TEST(IniDocumentParse, RefusesFilesAboveTheSizeBound) {
  std::string bytes = "[A]\nk=1\n";
  // The padding spaces form a last line of blanks, bringing the size to exactly `kMaxIniFileSize`.
  // That size is still accepted, and one more byte is refused.
  bytes.resize(kMaxIniFileSize, ' ');
  const std::optional<IniDocument> largest = IniDocument::Parse(bytes);
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->FindValue("A", "k"), "1");
  bytes += ' ';
  EXPECT_FALSE(IniDocument::Parse(bytes).has_value());
}

}  // namespace
}  // namespace qm::os
