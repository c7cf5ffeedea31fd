// The shields source: what it reads, the file lines it makes, and how it
// names a fault.
#include "tools/qmshields/shields_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm::qmshields {
namespace {

using shields::TShieldLine;
using ::testing::StartsWith;

// The third shield covers the edge cases: a negative id, a non-ASCII key, "@" as the value name, a
// "|" inside the default, an empty recommended value and CR LF inside the description.
constexpr char kSource[] = R"({
  "shields": [
    {
      "id": 0,
      "kind": "string",
      "key": "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main",
      "value": "Start Page",
      "description": "IExplorer StartUp page was changed !"
    },
    {
      "id": 7,
      "kind": "integer",
      "key": "HKEY_LOCAL_MACHINE\\SOFTWARE\\X",
      "value": "Flag",
      "default": -1,
      "recommended": 1,
      "description": "Some text"
    },
    {
      "id": -3,
      "kind": "string",
      "key": "HKEY_CURRENT_USER\\SOFTWARE\\Caf\u00e9",
      "value": "@",
      "default": "a|b",
      "recommended": "",
      "description": "two\r\nlines"
    }
  ]
}
)";

TEST(ShieldsSource, ReadsEveryFieldIntoTheLinesOfTheFileAndFormatsBackIdentically) {
  // An integer default is kept as text ("-1"), and "@" becomes an empty value name.
  const std::vector<TShieldLine> lines = ParseShieldsSource(kSource, "s.json");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].Kind, 1);
  EXPECT_EQ(lines[1].Default, "-1");
  EXPECT_EQ(lines[2].KeyPath, "HKEY_CURRENT_USER\\SOFTWARE\\Caf\xE9");  // Windows-1252
  EXPECT_EQ(lines[2].ValueName, "");  // "@": the key's default value
  EXPECT_EQ(lines[2].Recommended, "");

  // The file's text: "N/A" for values not given, the default value's name
  // empty, and the separators inside fields escaped.
  const std::string text = ShieldsFileText(lines);
  // A "|" inside a field is written as %7C and CR LF as %0D%0A, so no field can split the line. An
  // empty recommended value stays empty, distinct from N/A, which stands for a value not given.
  EXPECT_EQ(text,
            "0|0|HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main|Start Page|N/A|"
            "N/A|IExplorer StartUp page was changed !\r\n"
            "7|1|HKEY_LOCAL_MACHINE\\SOFTWARE\\X|Flag|-1|1|Some text\r\n"
            "-3|0|HKEY_CURRENT_USER\\SOFTWARE\\Caf\xE9||a%7Cb||two%0D%0Alines\r\n");
  // The program reads the same shields from those lines.
  std::vector<TShieldLine> reread;
  // The library's own line splitter and parser must read back exactly the shields that were parsed
  // from the source.
  for (const std::string_view line : shields::SplitShieldLines(text))
    reread.push_back(shields::ParseShieldLine(line).value());
  EXPECT_EQ(reread, lines);

  // Formatting and parsing again give the same lines, and formatting that result gives identical
  // text, so the source format is stable.
  const std::string formatted = FormatShieldsSource(lines);
  EXPECT_EQ(ParseShieldsSource(formatted, "again.json"), lines);
  EXPECT_EQ(FormatShieldsSource(ParseShieldsSource(formatted, "again.json")), formatted);
}

TEST(ShieldsSource, ErrorsNameFileLineColumnAndTheFault) {
  const auto shield = [](const std::string& fields) {
    return "{\"shields\": [\n  {\"id\": 1, \"kind\": \"string\", \"key\": \"K\", \"value\": \"V\", "
           "\"description\": \"D\"},\n  {" +
           fields + "}\n]}";
  };
  // Leaves out "kind", so each case adds its own kind and the field under test.
  const std::string common = "\"id\": 2, \"key\": \"K\", \"value\": \"V\", \"description\": \"D\"";
  struct Case {
    std::string json;
    std::string message;
  };
  // Positions are file:line:column of the offending value. A number too large for the field, such
  // as 4294967295, gets the same "expected a whole number" message as a value of the wrong type.
  const Case cases[] = {
      {"{\"shields\": [}", "f.json:1:14: malformed JSON: "},
      {"[]", "f.json:1:1: expected an object"},
      {"{\"shields\": {}}", "f.json:1:13: shields: expected an array"},
      {"{\"shields\": [], \"extra\": 1}", "f.json:1:26: extra: unknown field \"extra\""},
      {shield("\"kind\": \"string\", \"key\": \"K\", \"value\": \"V\", \"description\": \"D\""),
       "f.json:3:3: shields[1]: missing field \"id\""},
      {shield(common + ", \"kind\": \"float\""),
       "f.json:3:67: shields[1].kind: expected \"string\" or \"integer\""},
      {shield(common + ", \"kind\": \"integer\", \"default\": \"5\""),
       "f.json:3:89: shields[1].default: expected a whole number"},
      {shield(common + ", \"kind\": \"integer\", \"recommended\": 4294967295"),
       "f.json:3:93: shields[1].recommended: expected a whole number"},
      {shield(common + ", \"kind\": \"string\", \"default\": 5"),
       "f.json:3:88: shields[1].default: expected a text"},
      {shield(common + ", \"kind\": \"string\", \"recommended\": \"N/A\""),
       "f.json:3:92: shields[1].recommended: \"N/A\" reads back as no value"},
      {shield(common + ", \"kind\": \"string\", \"colour\": 1"),
       "f.json:3:87: shields[1].colour: unknown field \"colour\""},
      {shield("\"id\": 2, \"kind\": \"string\", \"key\": \"\", \"value\": \"V\", \"description\": \"D\""),
       "f.json:3:38: shields[1].key: expected a key path"},
      {shield(common + ", \"kind\": \"string\", \"default\": \"\\u0414\""),
       "f.json:3:88: shields[1].default: the text holds a character that Windows-1252"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.json);
    // If parsing returns without throwing, the case fails. Only SourceError is caught, so any
    // other exception fails the test through gtest.
    try {
      ParseShieldsSource(entry.json, "f.json");
      ADD_FAILURE() << "no error";
    } catch (const SourceError& error) {
      EXPECT_THAT(error.what(), StartsWith(entry.message));
    }
  }
}

}  // namespace
}  // namespace qm::qmshields
