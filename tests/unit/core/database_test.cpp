/*
 * Loads definition databases through TDB and checks how threats and their items become records.
 * The checks cover Ids made from threat and item numbers, a textual sort that ignores case,
 * lookups, threat texts shared by records, records that keep their address while contributors add
 * more, and the log line and published counts. Files are built with the test database builder, or
 * written value by value with TypedValueWriter, then enciphered and loaded from a temporary
 * folder. Loading a TDB publishes it, so the fixture clears that, along with both record
 * contributors and the log sink, after each test.
 */
#include "core/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/database_file.h"
#include "core/database_hooks.h"
#include "platform/base/log_sink.h"
#include "support/database_builder.h"
#include "support/temp_folder.h"

namespace qm::core {
namespace {

using test::ItemFixture;
using test::MakeTree;
using test::ThreatFixture;
using ::testing::ElementsAre;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogSink([this](std::string_view line) { logLines.emplace_back(line); });
  }
  void TearDown() override {
    SetLogSink(nullptr);
    // The contributors and the published database are global. Clearing them here keeps a later
    // test from running these hooks or holding a pointer to a database that no longer exists.
    SetExtensionRecordContributor(nullptr);
    SetSignatureRecordContributor(nullptr);
    ResetPublishedDatabase();
  }

  // Writes a whole tree as an enciphered database under the fixed file name that TDB expects.
  std::filesystem::path WriteDatabase(const TSpywareList& tree) {
    return folder.WriteFile(kDatabaseFileName, test::AsString(WriteDatabaseFile(tree)));
  }
  // Enciphers a stream written by hand. A given storedLength replaces the length that is written
  // into the file.
  std::filesystem::path WriteStream(const TypedValueWriter& writer,
                                    std::optional<std::uint32_t> storedLength = {}) {
    return folder.WriteFile(kDatabaseFileName,
                            test::AsString(EncipherDatabaseStream(writer.Bytes(), storedLength)));
  }

  // Record Ids in the database's own order, which is the sorted order.
  static std::vector<std::string> Ids(const TDB& db) {
    std::vector<std::string> ids;
    for (int i = 0; i < db.Count(); ++i) ids.emplace_back(db.Records(i)->Id());
    return ids;
  }

  test::TempFolder folder;
  std::vector<std::string> logLines;
};

TEST_F(DatabaseTest, FlattensThreatsIntoRecordsSortedTextuallyById) {
  // Each threat is its number, category, name, description, default selection and items, and each
  // item is its number, kind and pattern. Version and date follow the threats.
  const auto path =
      WriteDatabase(MakeTree({{2, "Adware", "Two", "second threat", 0, {{1, "fn", "bad.exe"}}},
                              {10,
                               "Spyware",
                               "Ten",
                               "tenth threat",
                               1,
                               {{1, "lspstr", "hook.dll"}, {2, "Rk", "HKLM\\Software\\Ten"}}},
                              {7, "Dialer", "Empty", "no items", 1, {}}},
                             "2.0.17", "12/31/2005"));

  const TDB db(path);

  EXPECT_EQ(db.Version(), "2.0.17");
  EXPECT_EQ(db.Date(), "12/31/2005");
  // An Id is threat-item and sorts as text, so 10-1 comes before 2-1 because '1' < '2'. Threat 7
  // has no items, so it adds no record.
  EXPECT_THAT(Ids(db), ElementsAre("10-1", "10-2", "2-1"));

  const TDbRecord* ten = db.Records(0);
  EXPECT_EQ(ten->Index(), 1);  // file order: 2-1 came first
  EXPECT_EQ(ten->Name(), "Ten");
  // The kind is upper-cased: lspstr is read as LSPSTR.
  EXPECT_EQ(ten->Kind(), "LSPSTR");
  EXPECT_EQ(ten->Category(), "Spyware");
  EXPECT_EQ(ten->Pattern(), "hook.dll");
  EXPECT_EQ(ten->Description(), "tenth threat");
  EXPECT_EQ(ten->DefaultSelected(), 1);
  EXPECT_EQ(ten->AuxText1(), "");
  EXPECT_EQ(db.Records(1)->Kind(), "RK");
  EXPECT_EQ(db.Records(1)->Pattern(), "HKLM\\Software\\Ten");
  // 2-1 came first in the file, so its index is 0 even though it sorts last.
  EXPECT_EQ(db.Records(2)->Index(), 0);
  EXPECT_EQ(db.Records(2)->DefaultSelected(), 0);

  // Threats stay, without items, for lookups by number.
  ASSERT_NE(db.FindThreat(7), nullptr);
  EXPECT_EQ(db.FindThreat(7)->Name, "Empty");
  EXPECT_EQ(db.FindThreat(10)->Description, "tenth threat");
  EXPECT_EQ(db.FindThreat(3), nullptr);

  // Loading publishes the database. The log line gives the date and the count of the file's three
  // records.
  EXPECT_EQ(CurrentDatabase(), &db);
  EXPECT_EQ(DatabaseDate(), "12/31/2005");
  EXPECT_EQ(DatabaseRecordCount(), 3);
  EXPECT_THAT(logLines, ElementsAre("- Definition Database Date: 12/31/2005 (3 entries)\r\n"));
}

TEST_F(DatabaseTest, LookupsAndRecordAccessAtTheEdges) {
  const auto path =
      WriteDatabase(MakeTree({{5, "Adware", "Five", "", 1, {{1, "FN", "a"}, {1, "P", "b"}}},
                              {12, "Adware", "Twelve", "", 1, {{3, "H", "1.2.3.4 x"}}}}));
  // The extension's record joins the file's records and is counted in Count().
  SetExtensionRecordContributor([](TDbRecordList& records) {
    records.Add({.Id = "Ext-Bundle", .Name = "From an extension"});
  });
  const TDB db(path);

  ASSERT_EQ(db.Count(), 4);
  // Index -1 and Count() both lie outside the list and give null.
  EXPECT_EQ(db.Records(-1), nullptr);
  EXPECT_EQ(db.Records(db.Count()), nullptr);
  EXPECT_EQ(db.FindRecord("12-3")->Pattern(), "1.2.3.4 x");
  // Lookups ignore ASCII case, so ext-bundle finds Ext-Bundle.
  EXPECT_EQ(db.FindRecord("ext-bundle")->Name(), "From an extension");
  // A partial Id matches nothing. 5-2 does not exist because both items of threat 5 are numbered
  // 1.
  EXPECT_EQ(db.FindRecord("12-"), nullptr);
  EXPECT_EQ(db.FindRecord("5-2"), nullptr);
  // Duplicate Ids both stay; a lookup gives one of them.
  const TDbRecord* duplicate = db.FindRecord("5-1");
  ASSERT_NE(duplicate, nullptr);
  EXPECT_EQ(duplicate->Id(), "5-1");
  // With case ignored, digits sort before letters, so Ext-Bundle comes last.
  EXPECT_THAT(Ids(db), ElementsAre("12-3", "5-1", "5-1", "Ext-Bundle"));
}

// The records of one threat share its texts: the database keeps them once.
TEST_F(DatabaseTest, RecordsShareTheirThreatsTexts) {
  const TDB db(WriteDatabase(
      MakeTree({{4, "Adware", "Four", "fourth", 1, {{1, "FN", "a"}, {2, "RK", "b"}, {3, "P", "c"}}},
                {5, "Adware", "Four", "fourth", 1, {{1, "FN", "d"}}}})));
  const TDbThreat* four = db.FindThreat(4);
  ASSERT_NE(four, nullptr);
  for (const char* id : {"4-1", "4-2", "4-3"}) {
    SCOPED_TRACE(id);
    ASSERT_NE(db.FindRecord(id), nullptr);
    // Each of threat 4's records refers to the one threat object, and the same data pointer shows
    // that its description is stored once, not copied per record.
    EXPECT_EQ(&db.FindRecord(id)->Threat(), four);
    EXPECT_EQ(db.FindRecord(id)->Description().data(), four->Description.data());
  }
  EXPECT_EQ(db.FindRecord("5-1")->Name(), "Four");
  // Threat 5 repeats threat 4's texts but has its own object, so texts are shared by threat, not
  // by equal content.
  EXPECT_NE(&db.FindRecord("5-1")->Threat(), four) << "another threat keeps its own texts";
}

// The signature loader holds records it looked up before its own are added
// and the list is sorted again: they must stay where they were.
TEST_F(DatabaseTest, RecordsStayWhereTheyAreWhileMoreAreAddedAndSorted) {
  const auto path = WriteDatabase(MakeTree({{3, "Adware", "Three", "", 1, {{1, "FN", "x.exe"}}}}));
  const TDbRecord* seen = nullptr;
  SetSignatureRecordContributor([&](TDbRecordList& records) {
    // The lookup happens inside the hook, before the 5000 records are added and the list is sorted
    // again.
    seen = CurrentDatabase()->FindRecord("3-1");
    for (int i = 0; i < 5000; ++i) {
      // Ids 0-0 to 0-4999 sort before 3-1, so 3-1 moves in the list. The pointer taken earlier
      // must still be the record found now.
      records.Add({.Id = "0-" + std::to_string(i), .Name = "signature"});
    }
  });

  const TDB db(path);

  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(db.FindRecord("3-1"), seen);
  EXPECT_EQ(seen->Pattern(), "x.exe");
  EXPECT_EQ(db.Count(), 5001);
  EXPECT_EQ(db.FindRecord("0-4999")->Name(), "signature");
}

TEST_F(DatabaseTest, ExtensionRecordsAreCountedAndSignatureRecordsComeAfterTheLogLine) {
  const auto path = WriteDatabase(MakeTree({{3, "Adware", "Three", "", 1, {{1, "FN", "x.exe"}}}}));
  std::vector<std::string> events;
  SetExtensionRecordContributor([&](TDbRecordList& records) {
    events.push_back("extensions");
    records.Add({.Id = "1-1"});
  });
  SetSignatureRecordContributor([&](TDbRecordList& records) {
    // Records how many log lines had been written when the signature hook ran.
    events.push_back("signatures after " + std::to_string(logLines.size()) + " log line");
    records.Add({.Id = "0"});
  });

  const TDB db(path);

  EXPECT_THAT(events, ElementsAre("extensions", "signatures after 1 log line"));
  // Two entries: the file's 3-1 plus the extension's 1-1. The signature record comes after the log
  // line and is not counted.
  EXPECT_THAT(logLines, ElementsAre("- Definition Database Date: 06/01/2005 (2 entries)\r\n"));
  // The published count stays 2 even though Count() is 3, because the signature record is left out
  // of it.
  EXPECT_EQ(DatabaseRecordCount(), 2);
  EXPECT_THAT(Ids(db), ElementsAre("0", "1-1", "3-1"));
}

TEST_F(DatabaseTest, MissingFileLogsEmptyDateAndStillTakesContributedRecords) {
  SetSignatureRecordContributor([](TDbRecordList& records) { records.Add({.Id = "77"}); });

  const TDB db(folder / "absent.dat");

  // The date is empty, so two blanks meet before the count.
  EXPECT_THAT(logLines, ElementsAre("- Definition Database Date:  (0 entries)\r\n"));
  EXPECT_EQ(DatabaseRecordCount(), 0);
  // The signature contributor still runs without a file, so the database holds one record while
  // the published count is 0.
  EXPECT_EQ(db.Count(), 1);
  EXPECT_EQ(db.Version(), "");
  EXPECT_THAT(db.LastLoadError(), ::testing::HasSubstr("cannot open"));
}

TEST_F(DatabaseTest, ReaderErrorsLoadNoRecordsAndKeepTheirText) {
  struct Case {
    const char* name;
    std::function<void(TypedValueWriter&)> write;
    const char* error;
  };
  // A stream header: the signature, then three texts, of which the first two are read back as
  // version and date.
  const auto header = [](TypedValueWriter& w) {
    w.WriteSignature();
    w.WriteText("1.0");
    w.WriteText("01/01/2005");
    w.WriteText("");
  };
  // Threat 1 announcing `itemCount` items, of which one follows.
  const auto threatWithOneItem = [](TypedValueWriter& w, std::int32_t itemCount) {
    // A threat is its number, category, name, description and one more text, then its default
    // selection and item count. An item is its number, kind, pattern and one more text.
    w.WriteInteger(1), w.WriteText("Adware"), w.WriteText("N"), w.WriteText("D"), w.WriteText("");
    w.WriteInteger(1), w.WriteInteger(itemCount);
    w.WriteInteger(1), w.WriteText("FN"), w.WriteText("a.exe"), w.WriteText("0");
  };
  const Case cases[] = {
      {"integer written as a text",
       [&](TypedValueWriter& w) {
         header(w);
         w.WriteInteger(2);
         threatWithOneItem(w, 1);
         // A text where the second threat's number belongs. Reading fails, and so does the first
         // threat that was already read.
         w.WriteText("2");  // the second threat's number as a text
       },
       "Invalid property value"},
      {"text written as an integer",
       [&](TypedValueWriter& w) {
         header(w);
         w.WriteInteger(1);
         // Threat 1 is followed by an integer where its category text belongs.
         w.WriteInteger(1), w.WriteInteger(5);
       },
       "Invalid property value"},
      {"64-bit integer type", [&](TypedValueWriter& w) { header(w), w.WriteRawByte(19); },
       "Invalid property value"},
      {"wrong signature",
       [](TypedValueWriter& w) {
         for (char c : std::string("TPF1")) w.WriteRawByte(static_cast<std::uint8_t>(c));
       },
       "Invalid stream format"},
      {"stream ends inside the items",
       [&](TypedValueWriter& w) {
         header(w);
         w.WriteInteger(1);
         // 100000 items are announced but only one follows, so the reader runs past the end.
         threatWithOneItem(w, 100000);
       },
       "Stream read error"},
      {"text length beyond the end",
       [&](TypedValueWriter& w) {
         w.WriteSignature();
         w.WriteText("1.0");
         w.WriteRawByte(static_cast<std::uint8_t>(ValueType::WideText));
         // A wide-text marker followed by four 0x7F length bytes gives a length far past the end
         // of the stream.
         for (int i = 0; i < 4; ++i) w.WriteRawByte(0x7F);
       },
       "Stream read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypedValueWriter writer;
    c.write(writer);
    const TDB db(WriteStream(writer));
    EXPECT_EQ(db.Count(), 0);
    EXPECT_EQ(db.LastLoadError(), c.error);
    // After any reader error nothing read from the file is kept, not even the version read before
    // the fault.
    EXPECT_EQ(db.Version(), "");
  }
}

TEST_F(DatabaseTest, NegativeOrZeroCountsReadNothing) {
  TypedValueWriter writer;
  writer.WriteSignature();
  writer.WriteText("v"), writer.WriteText("d"), writer.WriteText("h");
  writer.WriteInteger(2);
  writer.WriteInteger(1), writer.WriteText("A"), writer.WriteText("N"), writer.WriteText(""),
      writer.WriteText("");
  // Threat 1 announces -3 items. None are read, yet the threat is kept for FindThreat.
  writer.WriteInteger(1), writer.WriteInteger(-3);
  writer.WriteInteger(2), writer.WriteText("A"), writer.WriteText("M"), writer.WriteText(""),
      writer.WriteText("");
  // Threat 2 has default selection 0 and one item, numbered 4 below, which gives Id 2-4.
  writer.WriteInteger(0), writer.WriteInteger(1);
  writer.WriteInteger(4), writer.WriteText("fn"), writer.WriteText("m.exe"), writer.WriteText("x");
  // Bytes after the last announced item do not raise an error.
  writer.WriteText("bytes after the last item are ignored");

  const TDB db(WriteStream(writer));

  EXPECT_EQ(db.LastLoadError(), "");
  EXPECT_THAT(Ids(db), ElementsAre("2-4"));
  EXPECT_NE(db.FindThreat(1), nullptr);
}

TEST_F(DatabaseTest, EveryTextEncodingReadsToTheSameWindows1252Text) {
  const std::string text = "Caf\xE9 \x80 \x93quoted\x94";  // é, euro sign, curly quotes
  TypedValueWriter writer;
  writer.WriteSignature();
  // The three header texts, version, date and the third, each in a different encoding.
  writer.WriteText(text, TextForm::Short);
  writer.WriteText(text, TextForm::Long);
  writer.WriteText(text, TextForm::Wide);
  writer.WriteInteger(1);
  // Threat 40000, its category in UTF-8 and its name in the short form.
  writer.WriteInteger(40000), writer.WriteText(text, TextForm::Utf8),
      writer.WriteText(text, TextForm::Short);
  writer.WriteText(text, TextForm::Wide), writer.WriteText(text, TextForm::Long);
  // Default selection -1, then one item.
  writer.WriteInteger(-1), writer.WriteInteger(1);
  // A negative item number gives the Id 40000--70000, with two dashes.
  writer.WriteInteger(-70000), writer.WriteText("fn", TextForm::Wide),
      writer.WriteText(text, TextForm::Utf8);
  writer.WriteText("12", TextForm::Long);

  const TDB db(WriteStream(writer));

  ASSERT_EQ(db.Count(), 1) << db.LastLoadError();
  EXPECT_EQ(db.Version(), text);
  EXPECT_EQ(db.Date(), text);
  const TDbRecord* record = db.Records(0);
  EXPECT_EQ(record->Id(), "40000--70000");
  EXPECT_EQ(record->Category(), text);
  EXPECT_EQ(record->Name(), text);
  EXPECT_EQ(record->Description(), text);
  EXPECT_EQ(record->Pattern(), text);
  EXPECT_EQ(record->Kind(), "FN");
  EXPECT_EQ(record->DefaultSelected(), -1);
}

TEST_F(DatabaseTest, WideAndUtf8TextsOutsideTheCodePageReadAsQuestionMarks) {
  TypedValueWriter writer;
  writer.WriteSignature();
  writer.WriteRawByte(static_cast<std::uint8_t>(ValueType::Utf8Text));
  const std::string utf8 = "\xD0\x96\xC3\xA9";  // Cyrillic Zhe, e acute
  // A UTF-8 text written by hand: its type byte, a four-byte length whose first byte holds the
  // size, then the bytes.
  for (int i = 0; i < 4; ++i)
    writer.WriteRawByte(i == 0 ? static_cast<std::uint8_t>(utf8.size()) : 0);
  for (char c : utf8) writer.WriteRawByte(static_cast<std::uint8_t>(c));
  // The date, the third header text and a threat count of 0.
  writer.WriteText(""), writer.WriteText(""), writer.WriteInteger(0);

  const TDB db(WriteStream(writer));

  EXPECT_EQ(db.LastLoadError(), "");
  // Zhe has no byte in Windows-1252 and reads as '?', while é reads as 0xE9.
  EXPECT_EQ(db.Version(), "?\xE9");
}

TEST_F(DatabaseTest, FindsRecordsWhoseIdsShareTheirFirstEightBytes) {
  std::vector<ItemFixture> items;
  // Threat 12345678 gets 40 items. Their Ids all begin with the same eight bytes, 12345678, so a
  // lookup must compare beyond them.
  for (int i = 1; i <= 40; ++i) items.push_back({i, "FN", "file" + std::to_string(i)});
  const TDB db(
      WriteDatabase(MakeTree({{12345678, "Adware", "Long", "", 1, items},
                              {1234567, "Adware", "Short", "", 1, {{9, "FN", "short"}}}})));

  for (int i = 1; i <= 40; ++i) {
    const TDbRecord* record = db.FindRecord("12345678-" + std::to_string(i));
    ASSERT_NE(record, nullptr) << i;
    EXPECT_EQ(record->Pattern(), "file" + std::to_string(i));
  }
  // 1234567-9 also fills eight bytes, with the dash as its eighth, and must still be told apart
  // from the longer threat.
  EXPECT_EQ(db.FindRecord("1234567-9")->Name(), "Short");
  EXPECT_EQ(db.FindRecord("12345678-41"), nullptr);
  EXPECT_EQ(db.FindRecord("12345678-"), nullptr);
  // A bare threat number or one with only a trailing dash matches no record.
  EXPECT_EQ(db.FindRecord("12345678"), nullptr);
}

TEST(RecordIdOrder, KeysAgreeWithTheTextualOrderWhereverTheyDiffer) {
  using namespace std::string_literals;
  // The pairs cover an embedded NUL, case that differs, Ids that share eight bytes, a 0xFF byte
  // and the empty Id.
  const std::pair<std::string, std::string> pairs[] = {
      {"A", "A\0B"s}, {"A\0"s, "A"},   {"abc", "ABD"}, {"12345678x", "12345678y"},
      {"\xff", "a"},  {"10-1", "2-1"}, {"", "0"},      {"zzzzzzzzz", "ZZZZZZZZ"},
      {"a-1", "A-10"}};
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " vs " + b);
    // Equal keys leave the order to the full comparison; different keys
    // must give it themselves.
    if (RecordIdKey(a) != RecordIdKey(b)) {
      EXPECT_EQ(RecordIdKey(a) < RecordIdKey(b), CompareRecordIds(a, b) < 0);
    }
  }
}

TEST(RecordIdOrder, ComparesTextuallyWithoutRegardToAsciiCase) {
  struct Case {
    std::string a, b;
    int expected;
  };
  // 1-1 sorts before 1-10 because it is a prefix of it. Only a to z are folded, so 0xE9 and 0xC9
  // stay different. Letters fold to upper case, so '_' sorts after 'A'.
  const Case cases[] = {
      {"10-1", "2-1", -1}, {"abc-1", "ABC-1", 0}, {"1-1", "1-10", -1},
      {"1-10", "1-1", 1},  {"", "", 0},           {"\xE9", "\xC9", 1},  // only a-z fold
      {"_", "a", 1},  // letters fold to upper case, so '_' sorts after them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(CompareRecordIds(c.a, c.b), c.expected);
  }
}

}  // namespace
}  // namespace qm::core
