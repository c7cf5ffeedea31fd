/*
 * Tests the record list: texts given to Add are kept as the list's own copies, threats are shared
 * by the items made from them, and the records stay at their first address through growth,
 * appending and moving. An item's Id joins its threat's number and its own with a dash, and its
 * kind is upper-cased. Every test holds pointers or references taken when a record was added and
 * reads through them later, so a record that moved or a text that was only borrowed would show up
 * as a wrong value.
 */
#include "core/db_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::core {
namespace {

TEST(DbRecordList, AddedRecordsKeepCopiesOfTheirTexts) {
  TDbRecordList list;
  const TDbRecord* record = nullptr;
  {
    std::string id = "Ext-1";
    std::string name = "From an extension";
    std::string kind = "fn";
    // Add returns a reference into the list; the pointer kept here is read after the source
    // strings are overwritten and go out of scope.
    record = &list.Add({.Id = id,
                        .Name = name,
                        .AuxText1 = "one",
                        .Kind = kind,
                        .Category = "Adware",
                        .Pattern = "x.exe",
                        .AuxText2 = "two",
                        .Description = "described",
                        .DefaultSelected = 1});
    id.assign(id.size(), '#');  // the list holds its own copies
    name.assign(name.size(), '#');
  }
  EXPECT_EQ(record->Id(), "Ext-1");
  EXPECT_EQ(record->Name(), "From an extension");
  EXPECT_EQ(record->AuxText1(), "one");
  // Add keeps the kind's case, unlike AddItem, which upper-cases it.
  EXPECT_EQ(record->Kind(), "fn");  // as given
  EXPECT_EQ(record->Category(), "Adware");
  EXPECT_EQ(record->Pattern(), "x.exe");
  EXPECT_EQ(record->AuxText2(), "two");
  EXPECT_EQ(record->Description(), "described");
  EXPECT_EQ(record->DefaultSelected(), 1);
  // A record made by Add has index 0 and a threat whose ThreatId is 0.
  EXPECT_EQ(record->Index(), 0);
  EXPECT_EQ(record->Threat().ThreatId, 0);
}

TEST(DbRecordList, ItemsShareTheirThreatAndGetTheirIdFromTheNumbers) {
  TDbRecordList list;
  // The threat is added once and passed by reference to each item, which reads its name, category
  // and default selection from it.
  const TDbThreat& threat = list.AddThreat(-40000, "Spyware", "Shared", "described", 1);
  const TDbRecord& first = list.AddItem(7, threat, 3, "lspstr", "hook.dll");
  const TDbRecord& second = list.AddItem(8, threat, -70000, "Rk", "");
  // The Id is the threat number, a dash and the item number, each with its own sign, so -40000 and
  // -70000 give "-40000--70000".
  EXPECT_EQ(first.Id(), "-40000-3");
  EXPECT_EQ(second.Id(), "-40000--70000");
  EXPECT_EQ(first.Kind(), "LSPSTR");
  EXPECT_EQ(second.Kind(), "RK");
  EXPECT_EQ(first.Pattern(), "hook.dll");
  EXPECT_EQ(second.Pattern(), "");
  EXPECT_EQ(first.Index(), 7);
  EXPECT_EQ(&first.Threat(), &threat);
  EXPECT_EQ(&second.Threat(), &threat);
  // Comparing data() pointers rather than texts shows both items read one stored name, not a copy
  // each.
  EXPECT_EQ(second.Name().data(), first.Name().data());  // kept once
  EXPECT_EQ(second.Category(), "Spyware");
  EXPECT_EQ(second.DefaultSelected(), 1);
}

// Texts of every size, many records over many blocks: each reads back whole.
TEST(DbRecordList, ManyAndLongTextsStayIntact) {
  TDbRecordList list;
  std::vector<std::string> patterns;
  for (int i = 0; i < 3000; ++i) {
    // Now and then one longer than a block's share.
    const std::size_t length = i % 500 == 0 ? 40000 + i : static_cast<std::size_t>(i % 97);
    // Each pattern ends in its index, so no two are equal; i % 97 gives 0 to 96 letters, and every
    // 500th index gets 40000 + i, e.g. i = 500 gives 40500 'g' characters followed by "500".
    patterns.push_back(std::string(length, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  std::vector<const TDbRecord*> added;
  for (int i = 0; i < 3000; ++i) {
    added.push_back(&list.Add({.Id = std::to_string(i), .Pattern = patterns[i]}));
  }
  ASSERT_EQ(list.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    // list[i] must equal the pointer Add returned, so records never moved while later ones were
    // added.
    ASSERT_EQ(list[i], added[i]);
    ASSERT_EQ(added[i]->Id(), std::to_string(i));
    ASSERT_EQ(added[i]->Pattern(), patterns[i]) << i;
  }
}

TEST(DbRecordList, AppendedRecordsStayWhereTheyAre) {
  TDbRecordList list;
  list.Add({.Id = "1"});
  const TDbRecord* moved = nullptr;
  {
    TDbRecordList other;
    other.Add({.Id = "2", .Name = "second"});
    moved = &other.Add({.Id = "3", .Name = "third"});
    // Append takes the other list's records; once it is destroyed at the end of this scope, moved
    // must still point at the third record with its name intact.
    list.Append(std::move(other));
  }
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2], moved);
  EXPECT_EQ(moved->Id(), "3");
  EXPECT_EQ(moved->Name(), "third");
  EXPECT_EQ(list[1]->Name(), "second");

  // A list can be moved as a whole, its records staying put.
  const TDbRecord* first = list[0];
  // Moving the whole list keeps each record's address, so first is still taken[0].
  TDbRecordList taken = std::move(list);
  EXPECT_EQ(taken[0], first);
  EXPECT_EQ(taken[2]->Name(), "third");
}

}  // namespace
}  // namespace qm::core
