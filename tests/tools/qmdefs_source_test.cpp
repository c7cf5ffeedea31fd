/*
 * Tests the JSON form of the definitions. ParseDefinitionsSource turns text into a tree of threats
 * whose items point back to their owner, and FormatDefinitionsSource turns a tree, parsed or
 * loaded from a database, back into text. Faults are thrown as SourceError with a
 * "file:line:column: path: fault" message.
 */
#include "tools/qmdefs/definitions_json.h"

#include <gtest/gtest.h>

#include "core/database.h"
#include "core/database_file.h"
#include "support/database_builder.h"
#include "support/temp_folder.h"

namespace qm::qmdefs {
namespace {

constexpr char kSource[] = R"({
  "version": "2.0.1",
  "date": "06/01/2005",
  "headerText3": "third",
  "threats": [
    {
      "id": 1001,
      "category": "Adware",
      "name": "Caf\u00e9 \u20ac Bar",
      "description": "line one\nline two",
      "extraText": "",
      "defaultSelected": 1,
      "items": [
        {
          "id": 1,
          "kind": "FN",
          "pattern": "%WINDOWS%\\bar.exe",
          "valueText": "0"
        }
      ]
    },
    {
      "id": -5,
      "category": "Spyware",
      "name": "Empty",
      "description": "",
      "extraText": "x",
      "defaultSelected": 0,
      "items": []
    }
  ]
}
)";

TEST(DefinitionsSource, ReadsEveryFieldAndFormatsBackIdentically) {
  const auto tree = ParseDefinitionsSource(kSource, "src.json");
  EXPECT_EQ(tree.Version, "2.0.1");
  EXPECT_EQ(tree.HeaderText3, "third");
  ASSERT_EQ(tree.Threats.size(), 2u);
  const auto& threat = *tree.Threats[0];
  EXPECT_EQ(threat.ThreatId, 1001);
  EXPECT_EQ(threat.Name, "Caf\xE9 \x80 Bar");  // Windows-1252
  EXPECT_EQ(threat.Description, "line one\nline two");
  ASSERT_EQ(threat.Items.size(), 1u);
  EXPECT_EQ(threat.Items[0]->Pattern, "%WINDOWS%\\bar.exe");
  // Items hold the address of their threat inside this tree, not a copy.
  EXPECT_EQ(threat.Items[0]->Owner, &threat);
  EXPECT_EQ(tree.Threats[1]->ThreatId, -5);

  // The source survives the database file: write, decode, read, format.
  const auto file = core::WriteDatabaseFile(tree);
  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(core::TDB::DecodeFile(file, stream));
  core::TypedValueReader reader(stream);
  core::TSpywareList decoded;
  decoded.LoadFromStream(reader);
  const std::string formatted = FormatDefinitionsSource(decoded);
  EXPECT_EQ(formatted, FormatDefinitionsSource(tree));
  // Formatting reparsed output gives the same text again, so the format is a fixed point.
  EXPECT_EQ(FormatDefinitionsSource(ParseDefinitionsSource(formatted, "again.json")), formatted);
}

TEST(DefinitionsSource, ErrorsNameFileLineColumnAndTheFault) {
  struct Case {
    std::string json;
    std::string message;
  };
  // A position points at the offending value. In `"version": 1`, the 1 sits at column 13; the `{`
  // given for threats sits at column 61; and the unknown "extra" is reported at its value 0,
  // column 74. 2147483648 is one past the largest 32-bit int, and 1.5 is not whole.
  const Case cases[] = {
      {"{\n  \"version\": \"1\",\n  \"date\" \"x\"\n}", "f.json:3:12: malformed JSON: "},
      {"", "f.json:1:1: malformed JSON: "},
      {"[]", "f.json:1:1: expected an object"},
      {R"({"version": "1", "date": "d", "headerText3": ""})",
       "f.json:1:1: missing field \"threats\""},
      {"{\"version\": \"1\", \"date\": \"d\", \"headerText3\": \"\",\n \"threats\": [\n  {\"id\": "
       "1}]}",
       "f.json:3:3: threats[0]: missing field \"category\""},
      {R"({"version": 1, "date": "d", "headerText3": "", "threats": []})",
       "f.json:1:13: version: expected a text"},
      {R"({"version": "1", "date": "d", "headerText3": "", "threats": {}})",
       "f.json:1:61: threats: expected an array"},
      {R"({"version": "1", "date": "d", "headerText3": "", "threats": [], "extra": 0})",
       "f.json:1:74: extra: unknown field \"extra\""},
      {R"({"version": "1", "date": "d", "headerText3": "", "threats": [{"id": 2147483648, "category": "",
"name": "", "description": "", "extraText": "", "defaultSelected": 0, "items": []}]})",
       "f.json:1:69: threats[0].id: expected a whole number from -2147483648 to 2147483647"},
      {R"({"version": "1", "date": "d", "headerText3": "", "threats": [{"id": 1, "category": "",
"name": "", "description": "", "extraText": "", "defaultSelected": 1.5, "items": []}]})",
       "f.json:2:68: threats[0].defaultSelected: expected a whole number from -2147483648 to "
       "2147483647"},
      {R"({"version": "1", "date": "d", "headerText3": "", "threats": [{"id": 1, "category": "",
"name": "", "description": "", "extraText": "", "defaultSelected": 1, "items": [
{"id": 1, "kind": "FN", "pattern": "\u0416.exe", "valueText": "0"}]}]})",
       "f.json:3:36: threats[0].items[0].pattern: the text holds a character that Windows-1252 "
       "cannot store"},
  };
  // A case passes only when SourceError is thrown. Any other exception escapes and fails the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      ParseDefinitionsSource(c.json, "f.json");
      ADD_FAILURE() << "no error";
    } catch (const SourceError& error) {
      // Only the prefix is compared, since the text after "malformed JSON: " comes from the
      // parser.
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message) << error.what();
    }
  }
}

}  // namespace
}  // namespace qm::qmdefs
