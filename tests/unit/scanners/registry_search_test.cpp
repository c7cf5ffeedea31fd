/*
 * Checks the shared registry search, TRegistrySearch over a TRegistryPatternIndex, against
 * PlainSearch, a plain search in the test that handles one pattern at a time. Hives are written as
 * .reg text and the registry is reloaded. Each case defines records and patterns, then turns the
 * findings of both searches into "position: text" lines that must be equal, order and log lines
 * included. Fixed cases cover key and value wildcards, letter case, default values, the literal
 * "*" key under HKCR, the mapping of the user's SID onto HKCU, denied keys and malformed paths.
 * Forty seeded random registries and definition sets must give the same lines from both searches.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/database.h"
#include "support/database_builder.h"
#include "platform/base/ascii_case.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_listing.h"
#include "platform/registry_names.h"
#include "platform/registry_value_reader.h"
#include "platform/text_matching.h"
#include "scanners/registry/key_path_wildcards.h"
#include "scanners/registry/registry_pattern.h"
#include "scanners/registry/registry_search.h"
#include "unit/platform/registry_test_support.h"

namespace qm::scanners {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// kUserRelativeTo is the header path of the user's hive text; its backslashes are doubled as the
// hive text writes them.
constexpr std::string_view kUserSid = "S-1-5-21-0-0-0-1000";
constexpr std::string_view kUserRelativeTo = "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000";

// A finding as text: the hit's kind, identity and description, or the log line.
std::string EventText(const TRegistrySearchEvent& event) {
  // An event without a hit is a log line.
  if (!event.Hit) return "log " + event.LogLine;
  return fmt::format("{} {} = {}", event.Hit->GetKindCaption(), event.Hit->GetIdentityKey(),
                     event.Hit->GetDescription());
}

// ---- The search as the definitions describe it, pattern by pattern -----------

class PlainSearch {
 public:
  PlainSearch(const TRegistryPattern& pattern, std::string userSid)
      : pattern_(pattern), userSid_(std::move(userSid)) {}

  std::vector<std::string> Run() {
    // A pattern that cannot match, such as one with an unknown root or a bare root, yields nothing
    // and logs nothing.
    if (!pattern_.CanMatch()) return {};
    const os::HKEY root = pattern_.RootKey;
    // A path without a wildcard is searched as written, so a literal HKEY_USERS\<user SID> path
    // stays under HKEY_USERS.
    if (!HasKeyPathWildcard(root, pattern_.KeyPath)) {
      SearchKey(root, pattern_.KeyPath);
      return std::move(events_);
    }
    std::vector<std::string> paths;
    Expand(root, root, "", pattern_.KeyPath, true, paths);
    for (const std::string& path : paths) {
      // An expanded path under HKEY_USERS that starts with the user's SID and a backslash is
      // searched under HKCU with the rest: "S-1-5-21-0-0-0-1000\Software\Bad" becomes HKCU
      // "Software\Bad". The backslash check keeps a longer SID from being mapped.
      if (root == os::HKEY_USERS && platform::AsciiSameText(path.substr(0, userSid_.size()), userSid_) &&
          path.size() > userSid_.size() && path[userSid_.size()] == '\\') {
        SearchKey(os::HKEY_CURRENT_USER, path.substr(userSid_.size() + 1));
      } else {
        SearchKey(root, path);
      }
    }
    return std::move(events_);
  }

 private:
  // Collects the concrete paths that a wildcard key path names, walking the open key one component
  // at a time. Keys that are missing or cannot be opened are dropped without a log line.
  void Expand(os::HKEY root, os::HKEY key, const std::string& prefix, std::string_view rest,
              bool top, std::vector<std::string>& paths) {
    // Only the top call passes a start position from KeyPathStarStart; as the HKCR cases show,
    // this keeps the key named "*" literal. Deeper calls search from the start of the rest.
    const std::size_t star = FindKeyPathStar(rest, top ? KeyPathStarStart(root, rest) : 0);
    if (star == std::string_view::npos) {
      paths.push_back(JoinKeyPath(prefix, rest));
      return;
    }
    // Components before the one holding the star are literal, so they are opened in one call and
    // the walk goes on below them.
    const std::size_t backslash = rest.rfind('\\', star);
    if (backslash != std::string_view::npos) {
      const std::string literal(rest.substr(0, backslash));
      os::HKEY opened = 0;
      if (os::RegOpenKeyExA(key, literal, os::KEY_READ, &opened) != os::ERROR_SUCCESS) return;
      Expand(root, opened, JoinKeyPath(prefix, literal), rest.substr(backslash + 1), false, paths);
      os::RegCloseKey(opened);
      return;
    }
    // The first component holds the star: each subkey whose name matches it is opened, then either
    // recorded (last component) or walked further with the rest.
    const std::size_t end = rest.find('\\');
    const std::string component(rest.substr(0, end));
    const std::string_view after = end == std::string_view::npos ? "" : rest.substr(end + 1);
    const auto names = platform::ListSubkeys(key, "*");
    if (!names) return;
    for (const std::string& name : *names) {
      if (!platform::WildcardMatch(component, name)) continue;
      os::HKEY opened = 0;
      // A matching subkey that cannot be opened is skipped, even when it would be the last
      // component.
      if (os::RegOpenKeyExA(key, name, os::KEY_READ, &opened) != os::ERROR_SUCCESS) continue;
      if (after.empty()) {
        paths.push_back(JoinKeyPath(prefix, name));
      } else {
        Expand(root, opened, JoinKeyPath(prefix, name), after, false, paths);
      }
      os::RegCloseKey(opened);
    }
  }

  void SearchKey(os::HKEY root, const std::string& path) {
    os::HKEY key = 0;
    const std::uint32_t rc = os::RegOpenKeyExA(root, path, os::KEY_READ, &key);
    // A missing key is silent; any other open error gives one "Cannot open key" line with the
    // short root name and no hit.
    if (rc == os::ERROR_FILE_NOT_FOUND || rc == os::ERROR_PATH_NOT_FOUND) return;
    if (rc != os::ERROR_SUCCESS) {
      events_.push_back("log Cannot open key " + platform::RootKeyShortName(root) + '\\' + path +
                        ": " + os::ErrorNumberText(rc));
      return;
    }
    if (pattern_.Shape == TRegistryShape::rsKey) {
      Add(TRegistryHit(pattern_.Record, path, root));
    } else if (platform::FindUnescaped(pattern_.ValueName, '*') != std::string::npos) {
      if (const auto names = platform::ListValueNames(key, "*")) {
        for (const std::string& name : *names) {
          if (platform::WildcardMatch(pattern_.ValueName, name)) TestValue(root, path, key, name);
        }
      }
    } else {
      TestValue(root, path, key, RegistryQueryName(pattern_.ValueName));
    }
    os::RegCloseKey(key);
  }

  void TestValue(os::HKEY root, const std::string& path, os::HKEY key, const std::string& name) {
    // An RV pattern with no data only needs the value to exist, so querying its size is enough.
    if (pattern_.Shape == TRegistryShape::rsValue) {
      std::uint32_t size = 0;
      if (os::RegQueryValueExA(key, name, nullptr, nullptr, &size) == os::ERROR_SUCCESS) {
        Add(TRegistryHit(pattern_.Record, name, path, root));
      }
      return;
    }
    std::string text;
    // Data is compared as text: a DWORD reads as decimal, so 0x2a matches "42". A value that
    // cannot be read as text gives no hit.
    if (!platform::ReadRegValueText(key, name, false, text)) return;
    const std::string& data = pattern_.ValueData;
    const bool matched = platform::FindUnescaped(data, '*') != std::string::npos
                             ? platform::SimpleMatch(data, text)
                             : platform::AsciiSameText(platform::UnescapeStars(data), text);
    if (matched) {
      Add(TRegistryHit(pattern_.Record, platform::GetRegValueType(key, name), text, name, path,
                       root));
    }
  }

  void Add(const TRegistryHit& hit) {
    // Same text as EventText, so the two searches' lines can be compared as strings.
    events_.push_back(
        fmt::format("{} {} = {}", hit.GetKindCaption(), hit.GetIdentityKey(), hit.GetDescription()));
  }

  const TRegistryPattern& pattern_;
  std::string userSid_;
  std::vector<std::string> events_;
};

// ---- Fixture -----------------------------------------------------------------

// A machine whose hives the test writes as text, and a collection's worth of
// registry definitions searched with the shared search.
class RegistrySearchTest : public test::RegistryFixture {
 protected:
  // Rewrites the machine, user and default-user hives; ResetRegistry makes the emulated registry
  // load them again, so each call replaces everything written before.
  void WriteHives(std::string_view machineBlocks, std::string_view userBlocks,
                  std::string_view defaultUserBlocks = "") {
    WriteHiveFile("system.reg", test::HiveText(test::kMachineRelativeTo, machineBlocks));
    WriteHiveFile("user.reg", test::HiveText(kUserRelativeTo, userBlocks));
    WriteHiveFile("userdef.reg", test::HiveText(test::kDefaultUserRelativeTo, defaultUserBlocks));
    os::ResetRegistry();
  }

  // Records of the given kinds and texts, with Ids "1-1", "1-2", ...
  void Define(const std::vector<std::pair<std::string, std::string>>& definitions) {
    // Both vectors are cleared, so each Define replaces the previous definitions.
    records_.clear();
    patterns_.clear();
    for (const auto& [kind, text] : definitions) {
      const std::string id = fmt::format("1-{}", records_.size() + 1);
      // Records are kept in records_ for as long as their patterns, whose hits are built from
      // pattern.Record.
      auto record = std::make_unique<core::TDbRecord>(
          test::MakeRecord({.Id = id, .Kind = kind, .Pattern = text}));
      patterns_.push_back(TRegistryPattern::FromRecord(*record));
      // Every definition a test uses must parse; the message names the one that did not.
      ASSERT_NE(patterns_.back(), nullptr) << kind << " " << text;
      records_.push_back(std::move(record));
    }
  }

  std::vector<const TRegistryPattern*> Patterns() const {
    std::vector<const TRegistryPattern*> patterns;
    for (const auto& pattern : patterns_) patterns.push_back(pattern.get());
    return patterns;
  }

  // The findings of every pattern, each prefixed by its position.
  std::vector<std::string> SharedSearch() {
    // One index over all patterns and a stop callback that never asks to stop; TakeEvents is read
    // in pattern order, and each line is prefixed with the pattern's position.
    const TRegistryPatternIndex index(Patterns());
    TRegistrySearch search(index, std::string(kUserSid), [] { return false; });
    std::vector<std::string> events;
    for (std::size_t i = 0; i < index.Count(); ++i) {
      for (const TRegistrySearchEvent& event : search.TakeEvents(i)) {
        events.push_back(fmt::format("{}: {}", i, EventText(event)));
      }
    }
    return events;
  }
  std::vector<std::string> PatternByPattern() {
    std::vector<std::string> events;
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      // A new PlainSearch for each pattern, with the same SID, so the lines line up with
      // SharedSearch's.
      for (const std::string& event : PlainSearch(*patterns_[i], std::string(kUserSid)).Run()) {
        events.push_back(fmt::format("{}: {}", i, event));
      }
    }
    return events;
  }

  std::vector<std::unique_ptr<core::TDbRecord>> records_;
  std::vector<std::unique_ptr<TRegistryPattern>> patterns_;
};

// A small machine with the keys the cases below look for.
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string MachineBlocks() {
  // The key literally named "*" sits beside txtfile under Classes, so a star taken as a wildcard
  // would also find txtfile's BadMenu. SharedDLLs has value names that contain backslashes.
  return test::KeyBlock("Software\\Bad") + test::KeyBlock("Software\\BadOne") +
         test::KeyBlock("Software\\badTwo") + test::KeyBlock("Software\\Good") +
         test::KeyBlock("Software\\Good\\Bad") +
         test::KeyBlock("Software\\Classes\\*\\shellex\\ContextMenuHandlers\\BadMenu") +
         test::KeyBlock("Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Fine") +
         test::KeyBlock("Software\\Classes\\txtfile\\shellex\\ContextMenuHandlers\\BadMenu") +
         test::KeyBlock("Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                        "\"C:\\\\Bad\\\\x.dll\"=dword:00000001\n\"C:\\\\Fine.dll\"=dword:00000002\n");
}

std::string UserBlocks() {
  // The Run key has a default value and two Bad values that differ in case. Software\Bad holds a
  // mixed-case path and a DWORD, and the Denied keys are for the access tests.
  return test::KeyBlock(kRunKey,
                        "@=\"c:\\\\default.exe\"\n\"BadA\"=\"C:\\\\Bad\\\\a.exe\"\n"
                        "\"badB\"=\"C:\\\\Bad\\\\b.exe /x\"\n\"Good\"=\"C:\\\\good.exe\"\n") +
         test::KeyBlock("Software\\Bad", "\"Path\"=\"c:\\\\bad\\\\U.EXE\"\n\"Size\"=dword:0000002a\n") +
         test::KeyBlock("Software\\Denied") + test::KeyBlock("Software\\Denied\\Inner");
}

TEST_F(RegistrySearchTest, FindsWhatEachDefinitionNames) {
  // The default user's hive gets Software\Bad too, for the ".def*" case.
  WriteHives(MachineBlocks(), UserBlocks(), test::KeyBlock("Software\\Bad"));
  os::SetRegistryKeyDenied(os::HKEY_CURRENT_USER, u"Software\\Denied", true);
  struct Case {
    const char* name;
    std::string kind;
    std::string text;
    std::vector<std::string> events;
  };
  const std::string run = "HKCU\\" + std::string(kRunKey);
  const Case cases[] = {
      {"key wildcard: every subkey beginning with Bad, in the registry's order", "RK",
       "HKLM\\Software\\Bad*",
       {"Registry Key 1-1|HKEY_LOCAL_MACHINE\\Software\\Bad = HKEY_LOCAL_MACHINE\\Software\\Bad",
        "Registry Key 1-1|HKEY_LOCAL_MACHINE\\Software\\BadOne = "
        "HKEY_LOCAL_MACHINE\\Software\\BadOne",
        "Registry Key 1-1|HKEY_LOCAL_MACHINE\\Software\\badTwo = "
        "HKEY_LOCAL_MACHINE\\Software\\badTwo"}},
      {"key wildcard in the middle of the path", "RK", "HKLM\\Software\\G*\\Bad",
       {"Registry Key 1-1|HKEY_LOCAL_MACHINE\\Software\\Good\\Bad = "
        "HKEY_LOCAL_MACHINE\\Software\\Good\\Bad"}},
      {"missing key: nothing, and nothing logged", "RK", "HKLM\\Software\\Missing", {}},
      {"value wildcard: every value beginning with Bad", "RV", run + "|Bad*",
       {"Registry Value 1-1|HKEY_CURRENT_USER\\" + std::string(kRunKey) +
            "\\BadA = HKEY_CURRENT_USER\\" + std::string(kRunKey) + ":BadA",
        "Registry Value 1-1|HKEY_CURRENT_USER\\" + std::string(kRunKey) +
            "\\badB = HKEY_CURRENT_USER\\" + std::string(kRunKey) + ":badB"}},
      {"(Default) tests the unnamed value", "RV", run + "|(Default)",
       {"Registry Value 1-1|HKEY_CURRENT_USER\\" + std::string(kRunKey) +
        "\\ = HKEY_CURRENT_USER\\" + std::string(kRunKey) + ":(Default)"}},
      {"value wildcard with a data mask", "RD", run + "|*|*\\bad\\*",
       {"Registry Value 1-1|HKEY_CURRENT_USER\\" + std::string(kRunKey) +
            "\\BadA = HKEY_CURRENT_USER\\" + std::string(kRunKey) + ":BadA:C:\\Bad\\a.exe",
        "Registry Value 1-1|HKEY_CURRENT_USER\\" + std::string(kRunKey) +
            "\\badB = HKEY_CURRENT_USER\\" + std::string(kRunKey) + ":badB:C:\\Bad\\b.exe /x"}},
      {"RV value and data, letters compared without regard to case", "RV",
       "HKCU\\Software\\Bad|Path=C:\\Bad\\u.exe",
       {"Registry Value 1-1|HKEY_CURRENT_USER\\Software\\Bad\\Path = "
        "HKEY_CURRENT_USER\\Software\\Bad:Path:c:\\bad\\U.EXE"}},
      {"RD names the same test", "RD", "HKCU\\Software\\Bad|Path|C:\\Bad\\u.exe",
       {"Registry Value 1-1|HKEY_CURRENT_USER\\Software\\Bad\\Path = "
        "HKEY_CURRENT_USER\\Software\\Bad:Path:c:\\bad\\U.EXE"}},
      {"a number's data is its decimal text", "RD", "HKCU\\Software\\Bad|Size|42",
       {"Registry Value 1-1|HKEY_CURRENT_USER\\Software\\Bad\\Size = "
        "HKEY_CURRENT_USER\\Software\\Bad:Size:42"}},
      {"other data: no hit", "RD", "HKCU\\Software\\Bad|Path|C:\\Bad\\v.exe", {}},
      {"the key named * under HKCR is searched literally", "RK",
       "HKCR\\*\\shellex\\ContextMenuHandlers\\BadMenu",
       {"Registry Key 1-1|HKEY_CLASSES_ROOT\\*\\shellex\\ContextMenuHandlers\\BadMenu = "
        "HKEY_CLASSES_ROOT\\*\\shellex\\ContextMenuHandlers\\BadMenu"}},
      {"the key named * stays literal when a later name has a wildcard", "RK",
       "HKCR\\*\\shellex\\ContextMenuHandlers\\Bad*",
       {"Registry Key 1-1|HKEY_CLASSES_ROOT\\*\\shellex\\ContextMenuHandlers\\BadMenu = "
        "HKEY_CLASSES_ROOT\\*\\shellex\\ContextMenuHandlers\\BadMenu"}},
      {"the same key through HKLM keeps its name", "RK",
       "HKLM\\Software\\Classes\\*\\shellex\\ContextMenuHandlers\\BadMenu",
       {"Registry Key 1-1|HKEY_LOCAL_MACHINE\\Software\\Classes\\*\\shellex\\ContextMenuHandlers\\"
        "BadMenu = HKEY_LOCAL_MACHINE\\Software\\Classes\\*\\shellex\\ContextMenuHandlers\\BadMenu"}},
      {"a wildcard path through the user's own SID is reported under HKCU", "RK",
       "HKEY_USERS\\S-1-5-21*\\Software\\Bad",
       {"Registry Key 1-1|HKEY_CURRENT_USER\\Software\\Bad = HKEY_CURRENT_USER\\Software\\Bad"}},
      {"another user's hive stays under HKEY_USERS", "RK", "HKEY_USERS\\.def*\\Software\\Bad",
       {"Registry Key 1-1|HKEY_USERS\\.Default\\Software\\Bad = "
        "HKEY_USERS\\.Default\\Software\\Bad"}},
      {"a path without wildcard stays under HKEY_USERS", "RK",
       "HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\Bad",
       {"Registry Key 1-1|HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\Bad = "
        "HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\Bad"}},
      {"a key that denies access: one line, no hit", "RK", "HKCU\\Software\\Denied",
       {"log Cannot open key HKCU\\Software\\Denied: Error 5: Access is denied."}},
      {"a value of a key that denies access: the same line", "RV", "HKCU\\Software\\Denied|x",
       {"log Cannot open key HKCU\\Software\\Denied: Error 5: Access is denied."}},
      {"escaped backslashes in a value name", "RD",
       "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs|C:\\\\Bad\\\\x.dll|1",
       {"Registry Value 1-1|HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\"
        "SharedDLLs\\C:\\Bad\\x.dll = HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\"
        "CurrentVersion\\SharedDLLs:C:\\Bad\\x.dll:1"}},
      {"unknown root: nothing", "RK", "HKXX\\Software\\Bad", {}},
      {"root alone: nothing", "RK", "HKLM", {}},
      {"root and backslashes alone: nothing", "RK", "HKLM\\\\\\", {}},
      {"trailing backslash", "RK", "HKLM\\Software\\Good\\",
       {"Registry Key 1-1|HKEY_LOCAL_MACHINE\\Software\\Good\\ = "
        "HKEY_LOCAL_MACHINE\\Software\\Good\\"}},
      // After a star the matcher takes the next mask character literally.
      {"two stars want a star in the name", "RK", "HKLM\\Software\\G**", {}},
  };
  // Each case runs alone through both searches, and both must give exactly the expected lines,
  // prefixed with position 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Define({{c.kind, c.text}});
    std::vector<std::string> expected;
    for (const std::string& event : c.events) expected.push_back("0: " + event);
    EXPECT_THAT(SharedSearch(), ElementsAreArray(expected));
    EXPECT_THAT(PatternByPattern(), ElementsAreArray(expected));
  }
}

TEST_F(RegistrySearchTest, PatternsOfOneKeyKeepTheirOwnNamesAndOrder) {
  WriteHives(MachineBlocks(), UserBlocks());
  const std::string run = "HKCU\\" + std::string(kRunKey);
  // Seven patterns of one key. Names without wildcards are reported as the definition spells them
  // (badA, BADA), and each pattern's hits are filed under its own position. The RD with other data
  // and the RV of a missing value give nothing.
  Define({{"RV", run + "|badA"},
          {"RK", run},
          {"RV", run + "|BADA"},
          {"RD", run + "|BadA|*A.EXE"},
          {"RD", run + "|BadA|c:\\bad\\a.exe"},
          {"RD", run + "|BadA|other"},
          {"RV", run + "|missing"}});
  const std::string key = "HKEY_CURRENT_USER\\" + std::string(kRunKey);
  EXPECT_THAT(SharedSearch(),
              ElementsAre("0: Registry Value 1-1|" + key + "\\badA = " + key + ":badA",
                          "1: Registry Key 1-2|" + key + " = " + key,
                          "2: Registry Value 1-3|" + key + "\\BADA = " + key + ":BADA",
                          "3: Registry Value 1-4|" + key + "\\BadA = " + key + ":BadA:C:\\Bad\\a.exe",
                          "4: Registry Value 1-5|" + key + "\\BadA = " + key + ":BadA:C:\\Bad\\a.exe"));
}

TEST_F(RegistrySearchTest, DeeplyNestedWildcardsEndWhereTheKeysEnd) {
  WriteHives(MachineBlocks(), UserBlocks());
  std::string nested = "HKLM\\Software";
  // 500 "G*" levels: the expansion stops at the first level with no matching subkey (below
  // Software\Good only Bad exists), so the depth follows the registry, not the pattern.
  for (int i = 0; i < 500; ++i) nested += "\\G*";
  Define({{"RK", nested}, {"RK", "HKLM\\Software\\G*\\B*"}});
  EXPECT_THAT(SharedSearch(), ElementsAre("1: Registry Key 1-2|HKEY_LOCAL_MACHINE\\Software\\Good\\Bad = "
                                          "HKEY_LOCAL_MACHINE\\Software\\Good\\Bad"));
}

TEST_F(RegistrySearchTest, AStopRequestEndsTheSearch) {
  std::string blocks;
  for (int i = 0; i < 300; ++i) blocks += test::KeyBlock(fmt::format("Software\\Key{}", i));
  WriteHives(blocks, "");
  Define({{"RK", "HKLM\\Software\\Key*"}});
  const TRegistryPatternIndex index(Patterns());
  int asked = 0;
  // The callback allows the first question and asks to stop at the second; the search asks exactly
  // twice and reports none of the 300 keys.
  TRegistrySearch search(index, std::string(kUserSid), [&asked] { return ++asked > 1; });
  EXPECT_THAT(search.TakeEvents(0), IsEmpty());
  EXPECT_EQ(asked, 2);
}

// ---- The shared search against the pattern-by-pattern search ---------------

// Random keys, values and definitions over a small alphabet, so that masks,
// names and data meet often.
class RandomRegistry {
 public:
  // A seeded mt19937, so each round rebuilds the same registry and definitions.
  explicit RandomRegistry(unsigned seed) : random_(seed) {}

  struct Key {
    std::string Path;  // below the hive's root
    std::vector<std::string> Children;
    std::vector<std::string> ValueNames;
    std::vector<std::string> Data;
  };

  // A tree below `top` ("" for the hive's root), written as key blocks.
  std::string Tree(const std::string& top, int depth) {
    keys_.clear();
    std::string blocks;
    AddKey(top, depth, true, blocks);
    return blocks;
  }
  const std::vector<Key>& Keys() const { return keys_; }

  // A number from 0 to n-1; Pick uses it to choose an element, and n must not be zero.
  std::size_t Below(std::size_t n) { return random_() % n; }
  bool OneIn(std::size_t n) { return Below(n) == 0; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }

  std::string Name() {
    // Names of one to three characters from an alphabet that includes "*", "?" and "|", so
    // registry names can themselves hold wildcard and separator characters.
    static const std::string kCharacters = "aAbB*?|{.";
    std::string name(1 + Below(3), ' ');
    for (char& c : name) c = kCharacters[Below(kCharacters.size())];
    return name;
  }

  // A mask for `name`: itself in another case, with wildcards put in, or a
  // mask of its own.
  std::string MaskFor(const std::string& name) {
    std::string mask = name;
    // Six choices: random letter case, prefix plus "*", "*" plus suffix, one character replaced by
    // "?", a fixed mask (including the escaped star "\*"), or the name unchanged.
    switch (Below(6)) {
      case 0:
        for (char& c : mask) c = static_cast<char>(OneIn(2) ? platform::AsciiUpCaseChar(c) : c);
        return mask;
      case 1:
        return mask.substr(0, Below(mask.size() + 1)) + "*";
      case 2:
        return "*" + mask.substr(Below(mask.size() + 1));
      case 3:
        if (!mask.empty()) mask[Below(mask.size())] = '?';
        return mask;
      case 4:
        return Pick(std::vector<std::string>{"*", "**", "?", "*a*", "\\*", "a\\*"});
      default:
        return name;
    }
  }

 private:
  // Adds one key's block and then, depth first, its children. keys_ is in that order, so its first
  // element is always the top key.
  void AddKey(const std::string& path, int depth, bool top, std::string& blocks) {
    Key key;
    key.Path = path;
    std::string lines;
    const std::size_t values = Below(4);
    std::set<std::string> valueNames;
    for (std::size_t i = 0; i < values; ++i) {
      // About one value in four is the unnamed default value, written as "@".
      std::string name = OneIn(4) ? "" : Pick(std::vector<std::string>{"a", "A*", "b\\x", "|", "ab"}) + (OneIn(2) ? "" : Name());
      // Names are kept once regardless of case, as registry names are, so no value in the block
      // replaces an earlier one.
      if (!valueNames.insert(platform::AsciiUpCase(name)).second) continue;
      const std::string quoted = name.empty() ? "@" : "\"" + Escape(name) + "\"";
      switch (Below(4)) {
        case 0: {
          const std::string data = Pick(std::vector<std::string>{"x", "X", "c:\\bad\\u.exe", "a*b", ""});
          lines += quoted + "=\"" + Escape(data) + "\"\n";
          // Data holds the text the value reader is expected to give for each entry, which the
          // walk uses to build data masks.
          key.Data.push_back(data);
          break;
        }
        case 1: {
          const std::uint32_t number = static_cast<std::uint32_t>(Below(50));
          lines += quoted + fmt::format("=dword:{:08x}\n", number);
          key.Data.push_back(std::to_string(number));
          break;
        }
        case 2:
          lines += quoted + "=hex:61,00,62\n";
          key.Data.push_back("a b");
          break;
        default:
          lines += quoted + "=str(7):\"x\\0C:\\\\Bad\\0\"\n";
          key.Data.push_back("x\rC:\\Bad\r");
          break;
      }
      key.ValueNames.push_back(name);
    }
    // The hive's root ("" path) gets no block of its own.
    if (!path.empty()) blocks += test::KeyBlock(path, lines);
    std::set<std::string> childNames;
    // No children at depth 0, two to four at the top (so every tree has something to walk) and
    // zero to three below; duplicates regardless of case are dropped.
    const std::size_t children = depth == 0 ? 0 : top ? 2 + Below(3) : Below(4);
    for (std::size_t i = 0; i < children; ++i) {
      const std::string name = Name();
      if (!childNames.insert(platform::AsciiUpCase(name)).second) continue;
      key.Children.push_back(name);
    }
    keys_.push_back(key);
    for (const std::string& child : key.Children) {
      AddKey(path.empty() ? child : path + "\\" + child, depth - 1, false, blocks);
    }
  }

  // Escapes backslashes and quotes for .reg text.
  static std::string Escape(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
      if (c == '\\' || c == '"') escaped += '\\';
      escaped += c;
    }
    return escaped;
  }

  std::mt19937 random_;
  std::vector<Key> keys_;
};

// A definition's escapes for a name: backslash before a bar.
std::string DefinitionText(const std::string& name) {
  std::string text;
  for (const char c : name) {
    // A bar separates the key path from the value part of a definition, so a bar inside a name is
    // escaped.
    if (c == '|') text += '\\';
    text += c;
  }
  return text;
}

// A definition's key path down a random tree: each name taken as it is or
// as a mask; the key reached by the names as they are, for its values.
struct WalkResult {
  std::string Path;
  const RandomRegistry::Key* Key;
};
// Walks zero to three levels from the top key, appending each name as a mask. Once a name leads to
// no key, the path keeps that name but the walk stops, so definitions can name missing keys. Key
// is the last key actually reached.
WalkResult RandomWalk(RandomRegistry& random, const std::vector<RandomRegistry::Key>& keys) {
  const RandomRegistry::Key* key = &keys.front();
  std::string path = key->Path;
  const std::size_t depth = random.Below(4);
  for (std::size_t level = 0; level < depth; ++level) {
    // A key without children gets a random name, which most likely names no key.
    const std::string name = key->Children.empty() ? random.Name() : random.Pick(key->Children);
    path += (path.empty() ? "" : "\\") + DefinitionText(random.MaskFor(name));
    // The child is looked up by its real name, not by the mask just appended.
    const std::string childPath = key->Path.empty() ? name : key->Path + "\\" + name;
    const auto child = std::find_if(keys.begin(), keys.end(),
                                    [&](const RandomRegistry::Key& k) { return k.Path == childPath; });
    if (child == keys.end()) break;
    key = &*child;
  }
  return {path, key};
}

TEST_F(RegistrySearchTest, AgreesWithThePatternByPatternSearchOnRandomRegistries) {
  std::size_t hits = 0;
  std::size_t lines = 0;
  for (unsigned round = 0; round < 40; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    RandomRegistry random(1000 + round);
    // One tree below the user's key (and the default user's), one below
    // HKCR, which also has the key "*".
    const std::string userTree = random.Tree("Software\\R", 3);
    const std::vector<RandomRegistry::Key> userKeys = random.Keys();
    const std::string classTree = random.Tree("", 2);
    const std::vector<RandomRegistry::Key> classKeys = random.Keys();
    // The key "*" holds a copy of the classes, so that a path through it
    // finds keys whether or not its star is taken as a wildcard.
    std::string classBlocks;
    // Every class key is written under Software\Classes and again under Software\Classes\*.
    for (const RandomRegistry::Key& key : classKeys) {
      if (key.Path.empty()) continue;
      classBlocks += test::KeyBlock("Software\\Classes\\" + key.Path) +
                     test::KeyBlock("Software\\Classes\\*\\" + key.Path);
    }
    WriteHives(classBlocks, userTree, userTree);
    // A key that denies access, now and then.
    if (random.OneIn(2)) {
      os::SetRegistryKeyDenied(os::HKEY_CURRENT_USER,
                               platform::AnsiToWide(random.Pick(userKeys).Path), true);
    }

    std::vector<std::pair<std::string, std::string>> definitions;
    for (int i = 0; i < 30; ++i) {
      // HKCU is listed twice to weight it; HKXX is an unknown root, whose definitions must find
      // nothing in both searches.
      std::string root = random.Pick(std::vector<std::string>{"HKCU", "HKCU", "HKEY_USERS",
                                                              "HKCR", "HKLM", "HKXX"});
      const bool classes = root == "HKCR" || root == "HKLM";
      WalkResult walk = RandomWalk(random, classes ? classKeys : userKeys);
      if (root == "HKEY_USERS") {
        // HKEY_USERS paths go through the user's SID, a wildcard that can match it, or the default
        // user, literal or masked.
        root += "\\" + random.Pick(std::vector<std::string>{std::string(kUserSid), "S-1-5-21*",
                                                            "*", ".Default", ".def*", "?*"});
      } else if (root == "HKLM") {
        root += "\\Software\\Classes";
      }
      // About one class path in three starts with the key named "*".
      if (classes && random.OneIn(3)) walk.Path = "*\\" + walk.Path;
      const std::string full = root + (walk.Path.empty() ? "" : "\\" + walk.Path);

      const RandomRegistry::Key& key = *walk.Key;
      const std::string valueName =
          key.ValueNames.empty() || random.OneIn(4)
              ? random.Pick(std::vector<std::string>{"", "(Default)", "*", "a*"})
              : random.MaskFor(random.Pick(key.ValueNames));
      std::string valueText;
      // In a value name both the bar and the backslash are escaped, unlike in key paths.
      for (const char c : valueName) {
        if (c == '|' || c == '\\') valueText += '\\';
        valueText += c;
      }
      const std::string data = key.Data.empty() || random.OneIn(4)
                                   ? random.Pick(std::vector<std::string>{"*", "x", "*bad*"})
                                   : random.MaskFor(random.Pick(key.Data));
      // Four shapes: key, value, value with "=data", and RD with "|data".
      const std::string kind = random.Pick(std::vector<std::string>{"RK", "RV", "RV=", "RD"});
      if (kind == "RK") {
        definitions.push_back({"RK", full});
      } else if (kind == "RV") {
        definitions.push_back({"RV", full + "|" + valueText});
      } else if (kind == "RV=") {
        definitions.push_back({"RV", full + "|" + valueText + "=" + data});
      } else {
        definitions.push_back({"RD", full + "|" + valueText + "|" + data});
      }
      // Several definitions of one key, as real definitions have them.
      if (random.OneIn(3)) definitions.push_back({"RV", full + "|" + random.Name()});
      if (random.OneIn(4)) definitions.push_back({"RK", full});
    }
    Define(definitions);
    const std::vector<std::string> plain = PatternByPattern();
    // Stops at the first round whose lines differ, since later rounds would only add noise.
    ASSERT_EQ(SharedSearch(), plain);
    for (const std::string& event : plain) {
      if (event.find(": log ") != std::string::npos) {
        ++lines;
      } else {
        ++hits;
      }
    }
  }
  // The rounds met the registry often, and a key that denies access.
  EXPECT_GT(hits, 200u);
  EXPECT_GT(lines, 5u);
}

}  // namespace
}  // namespace qm::scanners
