/*
 * Exercises TWideStringList, an indexed list of UTF-16 strings, through a fixture that starts each
 * test with three entries. Reads outside the list give an empty string, while writes and deletes
 * outside it throw EWideStringListError and leave the list unchanged. Put at Count appends,
 * IndexOf is case-sensitive and returns the first match, and AddAll copies in order even from the
 * same list.
 */
#include "platform/wide_string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::platform {
namespace {

class WideStringListTest : public testing::Test {
 protected:
  void SetUp() override {
    list.Add(u"one");
    list.Add(u"Two");
    list.Add(u"three");
  }

  // Copies the entries through begin() and end(), so each comparison also checks iteration order.
  std::vector<std::u16string> Items() const { return {list.begin(), list.end()}; }

  TWideStringList list;
};

TEST_F(WideStringListTest, GetOutsideTheListGivesEmpty) {
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(0), u"one");
  EXPECT_EQ(list.Get(2), u"three");
  EXPECT_EQ(list.Get(-1), u"");
  EXPECT_EQ(list.Get(3), u"");
}

TEST_F(WideStringListTest, PutReplacesOrAppendsAtCount) {
  list.Put(1, u"2");
  // Index Count is the one position past the end that Put accepts, and there it appends.
  list.Put(list.Count(), u"four");
  EXPECT_EQ(Items(), (std::vector<std::u16string>{u"one", u"2", u"three", u"four"}));
}

TEST_F(WideStringListTest, DeleteRemovesAndShifts) {
  list.Delete(0);
  EXPECT_EQ(Items(), (std::vector<std::u16string>{u"Two", u"three"}));
  list.Delete(1);
  EXPECT_EQ(Items(), (std::vector<std::u16string>{u"Two"}));
}

TEST_F(WideStringListTest, OutOfBoundsPutAndDeleteThrow) {
  const auto expectThrows = [](auto operation) {
    try {
      operation();
      ADD_FAILURE() << "no error raised";
    } catch (const EWideStringListError& error) {
      // The message must match character for character.
      EXPECT_STREQ(error.what(), "WideString Index outof bounds");
    }
  };
  expectThrows([&] { list.Put(-1, u"x"); });
  // Put(4) is refused: 3 is Count and so appends, but 4 is past it.
  expectThrows([&] { list.Put(4, u"x"); });
  expectThrows([&] { list.Delete(-1); });
  expectThrows([&] { list.Delete(3); });
  TWideStringList empty;
  expectThrows([&] { empty.Delete(0); });
  // The refused calls left the three original entries untouched.
  EXPECT_EQ(Items(), (std::vector<std::u16string>{u"one", u"Two", u"three"}));
}

TEST_F(WideStringListTest, IndexOfIsExactAndFirst) {
  list.Add(u"one");
  EXPECT_EQ(list.IndexOf(u"one"), 0);
  EXPECT_EQ(list.IndexOf(u"Two"), 1);
  // Matching is exact, so a different case finds nothing.
  EXPECT_EQ(list.IndexOf(u"two"), -1);
  EXPECT_EQ(list.IndexOf(u"THREE"), -1);
  EXPECT_EQ(list.IndexOf(u""), -1);
}

TEST_F(WideStringListTest, AddAllAppendsInOrderEvenFromItself) {
  TWideStringList other;
  other.Add(u"x");
  other.Add(u"y");
  list.AddAll(other);
  EXPECT_EQ(Items(), (std::vector<std::u16string>{u"one", u"Two", u"three", u"x", u"y"}));
  EXPECT_EQ(other.Count(), 2);

  // Adding a list to itself copies only the entries present when the call began, so the list
  // doubles to four.
  other.AddAll(other);
  EXPECT_EQ(std::vector<std::u16string>(other.begin(), other.end()),
            (std::vector<std::u16string>{u"x", u"y", u"x", u"y"}));

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // An empty list iterates over nothing.
  EXPECT_EQ(list.begin(), list.end());
}

}  // namespace
}  // namespace qm::platform
