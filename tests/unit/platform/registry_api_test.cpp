/*
 * Unit tests for a registry emulation that answers Win32-style calls (create, open, query,
 * enumerate, set, delete, notify) from hive text files in a fixture directory. Each test writes
 * hive files with the fixture's HiveText, KeyBlock and LinkBlock builders, drives the API through
 * HKEY handles, and checks status codes and the state left behind. The registry is state shared
 * across calls. ResetRegistry forgets denial marks and SetMachineRoot invalidates open handles, so
 * the looping notification tests reset before rewriting their hive for each case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/machine_root.h"
#include "platform/os/event.h"
#include "platform/os/last_error.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "unit/platform/registry_test_support.h"

namespace qm::test {
namespace {

using namespace qm::os;

// Adds nothing to RegistryFixture; every test below reaches the fixture's helpers (root_, temp_,
// WriteHiveFile, SetText, ReadText, SubkeyNames, Logs) through this name.
class RegistryApiTest : public RegistryFixture {};

TEST_F(RegistryApiTest, CreateReportsDispositionAndOpenFindsKeysWithoutRegardToCase) {
  // Only Software\Vendor exists beforehand, so the first create below must make App and Deep, and
  // every later create only finds existing keys.
  WriteHiveFile("system.reg", HiveText(kMachineRelativeTo, KeyBlock("Software\\Vendor")));
  struct CreateCase {
    std::u16string path;
    std::uint32_t disposition;
  };
  // Order matters: the first entry creates Deep, so the identical second entry must report
  // REG_OPENED_EXISTING_KEY. The third checks that a differently cased path reaches the same key
  // instead of making a sibling.
  const std::vector<CreateCase> creates = {
      {u"Software\\Vendor\\App\\Deep", REG_CREATED_NEW_KEY},
      {u"Software\\Vendor\\App\\Deep", REG_OPENED_EXISTING_KEY},
      {u"SOFTWARE\\vendor\\APP", REG_OPENED_EXISTING_KEY},
      {u"Software\\Vendor", REG_OPENED_EXISTING_KEY},
  };
  for (const CreateCase& entry : creates) {
    KeyHolder key;
    std::uint32_t disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.path, KEY_ALL_ACCESS, &key, &disposition),
              ERROR_SUCCESS);
    // The path is streamed so a failing row can be told apart from the others in the loop.
    EXPECT_EQ(disposition, entry.disposition) << platform::WideToUtf8(entry.path);
  }

  struct OpenCase {
    std::u16string path;
    std::uint32_t status;
  };
  // The first four rows show that case, doubled separators, a trailing separator and a leading
  // separator all reach the same key. The last row fails because Deep has no child named More.
  const std::vector<OpenCase> opens = {
      {u"Software\\Vendor\\App\\Deep", ERROR_SUCCESS},
      {u"software\\VENDOR\\app\\deep", ERROR_SUCCESS},
      {u"Software\\\\Vendor\\App\\", ERROR_SUCCESS},  // empty names are skipped
      {u"\\Software\\Vendor", ERROR_SUCCESS},
      {u"Software\\Vendor\\Missing", ERROR_FILE_NOT_FOUND},     // missing key
      {u"Software\\Missing\\App\\Deep", ERROR_FILE_NOT_FOUND},  // missing path
      {u"Software\\Vendor\\App\\Deep\\More", ERROR_FILE_NOT_FOUND},
  };
  for (const OpenCase& entry : opens) {
    KeyHolder key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.path, KEY_READ, &key), entry.status)
        << platform::WideToUtf8(entry.path);
  }

  // Names keep their first spelling.
  KeyHolder vendor;
  // Opening with an all-lowercase path still enumerates the child as "App", the spelling of its
  // first create, not the later "SOFTWARE\\vendor\\APP" spelling.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\vendor", KEY_READ, &vendor),
            ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(vendor), std::vector<std::string>{"App"});
}

// A handle value is an opaque number, but the test pins its shape: a positive multiple of four
// below the lowest predefined root value, so it cannot collide with HKEY_CLASSES_ROOT and the
// other roots.
TEST_F(RegistryApiTest, HandlesAreSmallMultiplesOfFourAndDieWhenClosed) {
  HKEY first = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Handles", KEY_ALL_ACCESS, &first),
            ERROR_SUCCESS);
  // An empty subkey path opens another handle to the same key.
  HKEY second = 0;
  // The empty subkey path means "this key", yet the call still returns a new handle rather than
  // the same number again.
  ASSERT_EQ(RegOpenKeyExW(first, u"", KEY_ALL_ACCESS, &second), ERROR_SUCCESS);
  EXPECT_NE(first, second);
  for (const HKEY key : {first, second}) {
    EXPECT_EQ(key % 4, 0u);
    EXPECT_GT(key, 0u);
    EXPECT_LT(key, HKEY_CLASSES_ROOT);
  }
  EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
  // The write goes through second after first was closed, so the two handles are independent and
  // closing one leaves the key reachable through the other.
  EXPECT_EQ(SetText(second, u"", u"Through", u"second"), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Handles", u"Through"), "second");

  RegKeyInfo info;
  HKEY reopened = 0;
  // After its close, first is refused by every kind of call, including a second close, with
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegQueryInfoKeyW(first, &info), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(first, u"", KEY_READ, &reopened), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(first), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(0), ERROR_INVALID_HANDLE);
  // Closing a predefined root reports success but leaves it usable, as the open of Software
  // through HKEY_LOCAL_MACHINE right after shows.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  // A handle closed is not handed out again at once.
  HKEY third = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", KEY_READ, &third), ERROR_SUCCESS);
  // first was closed just before, so an allocator that reused the lowest free number would likely
  // hand it back here; the test requires it does not.
  EXPECT_NE(third, first);
  EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(third), ERROR_SUCCESS);
}

// A key held by a RegKeyCloser is closed when its scope ends, also when an
// exception ends it, and the last error stays as the work left it.
TEST_F(RegistryApiTest, KeyCloserClosesOnEveryWayOutAndKeepsTheLastError) {
  // SetText creates Software\Closer if needed, so every open below finds an existing key.
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\Closer", u"v", u"x"), ERROR_SUCCESS);
  // key.Receive() is passed as the output handle pointer, which puts the opened handle straight
  // into the closer.
  const auto open = [](RegKeyCloser& key) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Closer", KEY_READ, key.Receive());
  };
  HKEY seen = 0;
  {
    RegKeyCloser key;
    ASSERT_EQ(open(key), ERROR_SUCCESS);
    seen = key.Get();
    SetLastError(ERROR_MORE_DATA);
  }
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // The saved raw value is closed again only to probe it: ERROR_INVALID_HANDLE proves the closer
  // already closed it.
  EXPECT_EQ(RegCloseKey(seen), ERROR_INVALID_HANDLE) << "closed at the end of its scope";

  try {
    RegKeyCloser key;
    ASSERT_EQ(open(key), ERROR_SUCCESS);
    seen = key.Get();
    // Thrown while the closer holds a handle, so the check after the catch shows that unwinding
    // also closes it.
    throw std::runtime_error("leaves the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(RegCloseKey(seen), ERROR_INVALID_HANDLE) << "closed when an exception left";

  // Receive closes what was held; a failed open leaves nothing held.
  RegKeyCloser key;
  ASSERT_EQ(open(key), ERROR_SUCCESS);
  const HKEY first = key.Get();
  ASSERT_EQ(open(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(first), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Missing", KEY_READ, key.Receive()),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key.IsOpen());

  // Release gives the key up unclosed.
  ASSERT_EQ(open(key), ERROR_SUCCESS);
  // Release hands the handle back still open. The explicit close then succeeds, which it would not
  // if Release had closed it.
  const HKEY released = key.Release();
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(RegCloseKey(released), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, HandlesAllowOnlyTheAccessTheyWereOpenedWith) {
  // Software\Rights has a value "v" and a child Sub. The child is used at the end to show that
  // opening an existing key through create needs no create right.
  WriteHiveFile("system.reg",
                HiveText(kMachineRelativeTo, KeyBlock("Software\\Rights", "\"v\"=\"1\"\n") +
                                                 KeyBlock("Software\\Rights\\Sub")));
  Event event;
  // A counter, so each "create key" call uses a fresh name (New1, New2 and so on). With a fixed
  // name, a later row would only open the key an earlier row made, and that open succeeds even
  // without the right to create.
  int created = 0;
  // Each operation returns a raw status. The expected rows below list them in this order: query
  // value, enumerate values, query info, enumerate keys, set value, delete value, create key,
  // notify.
  const std::vector<std::pair<std::string, std::function<std::uint32_t(HKEY)>>> operations = {
      {"query value",
       [](HKEY key) { return RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr); }},
      {"enumerate values",
       [](HKEY key) {
         std::u16string name;
         return RegEnumValueW(key, 0, &name, nullptr, nullptr, nullptr);
       }},
      {"query info",
       [](HKEY key) {
         RegKeyInfo info;
         return RegQueryInfoKeyW(key, &info);
       }},
      {"enumerate keys",
       [](HKEY key) {
         std::u16string name;
         return RegEnumKeyExW(key, 0, &name);
       }},
      {"set value",
       [](HKEY key) {
         const auto data = SzBytes(u"2");
         // Four bytes are the UTF-16 "2" plus its two-byte terminator.
         return RegSetValueExW(key, u"v", REG_SZ, data.data(), 4);
       }},
      {"delete value", [](HKEY key) { return RegDeleteValueW(key, u"gone"); }},
      {"create key",
       [&created](HKEY key) {
         HKEY result = 0;
         const std::u16string name = u"New" + W(std::to_string(++created));
         const std::uint32_t status = RegCreateKeyExW(key, name, KEY_READ, &result);
         if (status == ERROR_SUCCESS) RegCloseKey(result);
         return status;
       }},
      {"notify",
       [&event](HKEY key) {
         // Registers with the test's shared event. Only the status matters here, since the test
         // makes no change afterwards that it watches for.
         return RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, &event, true);
       }},
  };
  struct Case {
    const char* name;
    REGSAM access;
    // Results in the order of `operations`; "delete value" of a missing value is 2 when allowed.
    std::vector<std::uint32_t> expected;
  };
  // 0 is ERROR_SUCCESS, 5 is ERROR_ACCESS_DENIED and 2 is ERROR_FILE_NOT_FOUND. For example,
  // KEY_QUERY_VALUE permits query info but not key enumeration, and KEY_WOW64_32KEY adds a flag
  // without narrowing KEY_ALL_ACCESS.
  const std::vector<Case> cases = {
      {"KEY_READ", KEY_READ, {0, 0, 0, 0, 5, 5, 5, 0}},
      {"KEY_WRITE", KEY_WRITE, {5, 5, 5, 5, 0, 2, 0, 5}},
      {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, {0, 0, 0, 5, 5, 5, 5, 5}},
      {"KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS, {5, 5, 5, 0, 5, 5, 5, 5}},
      {"KEY_NOTIFY", KEY_NOTIFY, {5, 5, 5, 5, 5, 5, 5, 0}},
      {"MAXIMUM_ALLOWED", MAXIMUM_ALLOWED, {0, 0, 0, 0, 0, 2, 0, 0}},
      {"KEY_ALL_ACCESS | KEY_WOW64_32KEY",
       KEY_ALL_ACCESS | KEY_WOW64_32KEY,
       {0, 0, 0, 0, 0, 2, 0, 0}},
  };
  for (const Case& entry : cases) {
    KeyHolder key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Rights", entry.access, &key),
              ERROR_SUCCESS);
    for (std::size_t i = 0; i < operations.size(); ++i) {
      // The handle is reopened for each access mask, so every operation is judged only against
      // that row's rights. The message names both the mask and the operation.
      EXPECT_EQ(operations[i].second(key), entry.expected[i])
          << entry.name << ": " << operations[i].first;
    }
  }
  // Opening an existing key through "create" needs no right to create.
  KeyHolder readOnly;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Rights", KEY_READ, &readOnly),
            ERROR_SUCCESS);
  KeyHolder existing;
  EXPECT_EQ(RegCreateKeyExW(readOnly, u"Sub", KEY_READ, &existing), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, DeniedKeysRefuseOpensButStayListed) {
  WriteHiveFile("system.reg",
                HiveText(kMachineRelativeTo, KeyBlock("Software\\Locked\\Inner", "\"v\"=\"1\"\n") +
                                                 KeyBlock("Software\\Open")));
  // Software\Locked exists in the hive. Software\NotYet does not, so the mark is kept by path and
  // applies once something tries to create under it.
  SetRegistryKeyDenied(HKEY_LOCAL_MACHINE, u"Software\\Locked", true);
  SetRegistryKeyDenied(HKEY_LOCAL_MACHINE, u"Software\\NotYet", true);

  struct Case {
    std::u16string path;
    bool create;
    std::uint32_t status;
  };
  // The lowercase row shows that the denial match ignores case and covers everything below the
  // marked key. LockedNot succeeds because the mark covers whole path components, not a string
  // prefix.
  const std::vector<Case> cases = {
      {u"Software\\Locked", false, ERROR_ACCESS_DENIED},
      {u"software\\LOCKED\\Inner", false, ERROR_ACCESS_DENIED},  // below a denied key
      {u"Software\\Locked\\New", true, ERROR_ACCESS_DENIED},
      {u"Software\\NotYet\\Child", true, ERROR_ACCESS_DENIED},  // marked before it exists
      {u"Software\\Open", false, ERROR_SUCCESS},
      {u"Software\\LockedNot", true, ERROR_SUCCESS},  // a name that starts the same
  };
  for (const Case& entry : cases) {
    KeyHolder key;
    const std::uint32_t status =
        entry.create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.path, KEY_READ, &key)
                     : RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.path, KEY_READ, &key);
    EXPECT_EQ(status, entry.status) << platform::WideToUtf8(entry.path);
  }
  // Deleting a key below a denied key is refused too, not only opening or creating it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Locked\\Inner"), ERROR_ACCESS_DENIED);

  KeyHolder software;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", KEY_READ, &software), ERROR_SUCCESS);
  // Denied keys still appear in their parent's list. NotYet is absent because its only create
  // failed, while LockedNot was made by the create that succeeded above.
  EXPECT_EQ(SubkeyNames(software), (std::vector<std::string>{"Locked", "LockedNot", "Open"}));

  // Cleared with a differently cased path, and the inner value becomes readable again, so clearing
  // matches names without regard to case as marking does.
  SetRegistryKeyDenied(HKEY_LOCAL_MACHINE, u"software\\locked", false);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Locked\\Inner", u"v"), "1");

  // Forgotten with the rest of the registry.
  SetRegistryKeyDenied(HKEY_LOCAL_MACHINE, u"Software\\Open", true);
  // Resetting also drops the denial set just before, so the open afterwards succeeds.
  ResetRegistry();
  KeyHolder reopened;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Open", KEY_READ, &reopened),
            ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, EnumerationIsSortedAndShiftsDownAfterDeletion) {
  // Hive order is deliberately unsorted. The values are b, _x, A, c and the keys gamma, Alpha,
  // beta, alphabet.
  WriteHiveFile("system.reg",
                HiveText(kMachineRelativeTo,
                         KeyBlock("Order", "\"b\"=\"\"\n\"_x\"=\"\"\n\"A\"=\"\"\n\"c\"=\"\"\n") +
                             KeyBlock("Order\\gamma") + KeyBlock("Order\\Alpha") +
                             KeyBlock("Order\\beta") + KeyBlock("Order\\alphabet")));
  KeyHolder order;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Order", KEY_ALL_ACCESS, &order), ERROR_SUCCESS);
  // Case-insensitive order in which '_' (0x5F) comes before letters. That fits names folded to
  // lower case ('a' is 0x61). With upper case, 'A' (0x41) would sort before '_'.
  EXPECT_EQ(ValueNames(order), (std::vector<std::string>{"_x", "A", "b", "c"}));
  // "Alpha" precedes "alphabet" because it is a prefix of it once case is ignored.
  EXPECT_EQ(SubkeyNames(order), (std::vector<std::string>{"Alpha", "alphabet", "beta", "gamma"}));

  std::u16string name;
  // Four entries exist, so index 4 is one past the end and reports ERROR_NO_MORE_ITEMS rather than
  // an error about the index.
  EXPECT_EQ(RegEnumKeyExW(order, 4, &name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumValueW(order, 4, &name, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // Deleting what index 0 names, again and again, empties the key.
  int deletions = 0;
  // Deleting what index 0 names only empties the key if later entries shift down to fill index 0
  // after each deletion. The limit of ten stops the loop if they do not.
  while (RegEnumValueW(order, 0, &name, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         deletions < 10) {
    ASSERT_EQ(RegDeleteValueW(order, name), ERROR_SUCCESS);
    ++deletions;
  }
  EXPECT_EQ(deletions, 4);
  deletions = 0;
  while (RegEnumKeyExW(order, 0, &name) == ERROR_SUCCESS && deletions < 10) {
    ASSERT_EQ(RegDeleteKeyW(order, name), ERROR_SUCCESS);
    ++deletions;
  }
  EXPECT_EQ(deletions, 4);
  RegKeyInfo info;
  // Both counts return to zero, so the deletions removed entries rather than just hiding them from
  // enumeration.
  ASSERT_EQ(RegQueryInfoKeyW(order, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.SubKeys, 0u);
  EXPECT_EQ(info.Values, 0u);
}

TEST_F(RegistryApiTest, QueryInfoReportsCountsLongestNamesAndWriteTime) {
  // "Info" has three values: the default (@) with an empty string, "Short" as a DWORD, and
  // "LongerName" with ten binary bytes. It has two subkeys, "ab" and "abcdef", and "abcdef"
  // carries a class "cls12".
  WriteHiveFile(
      "system.reg",
      HiveText(kMachineRelativeTo, KeyBlock("Info",
                                            "@=\"\"\n\"Short\"=dword:00000001\n"
                                            "\"LongerName\"=hex:00,01,02,03,04,05,06,07,08,09\n") +
                                       KeyBlock("Info\\ab") +
                                       KeyBlock("Info\\abcdef", "#class=\"cls12\"\n")));
  KeyHolder key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Info", KEY_READ, &key), ERROR_SUCCESS);
  RegKeyInfo info;
  ASSERT_EQ(RegQueryInfoKeyW(key, &info), ERROR_SUCCESS);
  // Worked numbers: the longest subkey name is "abcdef" (6), the longest class is "cls12" (5), the
  // longest value name is "LongerName" (10), and the largest data is the ten hex bytes (10). The
  // lengths are in characters, except MaxValueLen, which is in bytes.
  EXPECT_EQ(info.SubKeys, 2u);
  EXPECT_EQ(info.MaxSubKeyLen, 6u);
  EXPECT_EQ(info.MaxClassLen, 5u);
  EXPECT_EQ(info.Values, 3u);
  EXPECT_EQ(info.MaxValueNameLen, 10u);
  EXPECT_EQ(info.MaxValueLen, 10u);
  // With no change yet, the write time is the timestamp that KeyBlock writes into the hive text.
  EXPECT_EQ(info.LastWriteTime, kBlockFileTime);

  // A change moves the write time forward.
  const auto data = SzBytes(u"x");
  KeyHolder writable;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Info", KEY_ALL_ACCESS, &writable), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(writable, u"New", REG_SZ, data.data(), 4), ERROR_SUCCESS);
  // Queried through the read-only handle, while the write went through a different handle. Both
  // reach the same key, so the new count and the later write time show up here.
  ASSERT_EQ(RegQueryInfoKeyW(key, &info), ERROR_SUCCESS);
  EXPECT_GT(info.LastWriteTime, kBlockFileTime);
  EXPECT_EQ(info.Values, 4u);
}

TEST_F(RegistryApiTest, QueryValueFollowsTheBufferRules) {
  WriteHiveFile("system.reg", HiveText(kMachineRelativeTo,
                                       KeyBlock("Buffers", "@=\"def\"\n\"Text\"=\"hello\"\n")));
  KeyHolder key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Buffers", KEY_READ, &key), ERROR_SUCCESS);
  struct Case {
    const char* what;
    bool withBuffer;
    bool withSize;
    std::uint32_t size;
    std::uint32_t status;
    std::uint32_t sizeAfter;
  };
  // "hello" as UTF-16 with its terminator needs 6 × 2 = 12 bytes. Any buffer under 12 gets
  // ERROR_MORE_DATA with the needed 12 written back, and 12 or more succeeds. A buffer with no
  // size pointer is ERROR_INVALID_PARAMETER.
  const std::vector<Case> cases = {
      {"size only", false, true, 0, ERROR_SUCCESS, 12},
      {"short buffer", true, true, 4, ERROR_MORE_DATA, 12},
      {"one byte short", true, true, 11, ERROR_MORE_DATA, 12},
      {"exact buffer", true, true, 12, ERROR_SUCCESS, 12},
      {"large buffer", true, true, 100, ERROR_SUCCESS, 12},
      {"buffer without size", true, false, 0, ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case& entry : cases) {
    // Filled with 0xEE so the test can tell whether anything was copied: on a short buffer the
    // first byte must stay 0xEE.
    std::vector<std::uint8_t> buffer(100, 0xEE);
    std::uint32_t size = entry.size;
    std::uint32_t type = 0;
    const std::uint32_t status =
        RegQueryValueExW(key, u"Text", &type, entry.withBuffer ? buffer.data() : nullptr,
                         entry.withSize ? &size : nullptr);
    EXPECT_EQ(status, entry.status) << entry.what;
    // With no size pointer there is no size to check and the call failed outright, so the checks
    // below are skipped.
    if (!entry.withSize) continue;
    EXPECT_EQ(size, entry.sizeAfter) << entry.what;
    // The type is reported both on success and on ERROR_MORE_DATA, so a caller can learn type and
    // size before allocating.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      EXPECT_EQ(type, REG_SZ) << entry.what;
    }
    if (status == ERROR_SUCCESS && entry.withBuffer) {
      EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 12), SzBytes(u"hello"));
    } else {
      EXPECT_EQ(buffer[0], 0xEE) << entry.what << ": nothing is copied";
    }
  }
  std::uint32_t size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // The empty name reads the default value, written as @ in the hive. "TEXT" finds "Text", so
  // value names also ignore case.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Buffers", u""), "def");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Buffers", u"TEXT"), "hello");
}

TEST_F(RegistryApiTest, EightBitFormsConvertNamesAndStringData) {
  // "Caf\xe9" and "\xe9t\xe9" are Windows-1252 for "Café" and "été".
  KeyHolder key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Caf\xe9", KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // The terminator is added by hand, so the 8-bit data is four bytes: three characters plus the
  // zero.
  const std::string text = std::string("\xe9t\xe9") + '\0';
  ASSERT_EQ(
      RegSetValueExA(key, "Nom\xe9", REG_SZ, reinterpret_cast<const std::uint8_t*>(text.data()),
                     static_cast<std::uint32_t>(text.size())),
      ERROR_SUCCESS);
  // Five bytes: "a", zero, é, zero, and the final zero that ends the list.
  const std::string multi = std::string("a\0\xe9\0\0", 5);
  ASSERT_EQ(RegSetValueExA(key, "Multi", REG_MULTI_SZ,
                           reinterpret_cast<const std::uint8_t*>(multi.data()), 5),
            ERROR_SUCCESS);
  // Binary data holds the same byte as é, but it must come back untouched on both sides since
  // REG_BINARY is not text.
  const std::uint8_t binary[] = {0xe9, 0x00, 0x41};
  ASSERT_EQ(RegSetValueExA(key, "Raw", REG_BINARY, binary, 3), ERROR_SUCCESS);
  const auto wide = SzBytes(u"\u0416\u00e9");  // a letter Windows-1252 cannot hold
  // Six bytes: two UTF-16 characters plus the terminator.
  ASSERT_EQ(RegSetValueExW(key, u"Wide", REG_EXPAND_SZ, wide.data(), 6), ERROR_SUCCESS);

  // The 16-bit side sees UTF-16.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, W("Software\\Café"), W("Nomé")), "été");
  std::uint8_t data[64];
  std::uint32_t size = sizeof data;
  // The 8-bit multi-string widened: each of the five bytes became two, giving ten bytes with é as
  // 0xE9, 0x00.
  ASSERT_EQ(RegQueryValueExW(key, u"Multi", nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + size),
            (std::vector<std::uint8_t>{'a', 0, 0, 0, 0xe9, 0, 0, 0, 0, 0}));
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(key, u"Raw", nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);

  // The 8-bit side gets Windows-1252 back, sizes counted in those bytes.
  struct Case {
    const char* name;
    std::string expected;
    std::uint32_t type;
  };
  const std::vector<Case> cases = {
      {"Nom\xe9", text, REG_SZ},
      {"Multi", multi, REG_MULTI_SZ},
      {"Raw", std::string("\xe9\0A", 3), REG_BINARY},
      {"Wide", std::string("?\xe9\0", 3), REG_EXPAND_SZ},  // no Windows-1252 letter: "?"
  };
  for (const Case& entry : cases) {
    std::uint32_t type = 0;
    std::uint32_t needed = 0;
    ASSERT_EQ(RegQueryValueExA(key, entry.name, &type, nullptr, &needed), ERROR_SUCCESS)
        << entry.name;
    EXPECT_EQ(needed, entry.expected.size()) << entry.name;
    EXPECT_EQ(type, entry.type) << entry.name;
    // One byte less than needed. For "Raw", needed is 3, so shortSize is 2. The call must fail
    // with ERROR_MORE_DATA and write back the full 8-bit size.
    std::uint32_t shortSize = needed - 1;
    EXPECT_EQ(RegQueryValueExA(key, entry.name, nullptr, data, &shortSize), ERROR_MORE_DATA);
    EXPECT_EQ(shortSize, needed);
    size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, entry.name, nullptr, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), entry.expected) << entry.name;
  }

  KeyHolder software;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &software), ERROR_SUCCESS);
  std::string name;
  // The registry holds only what this test created, so Café is the sole subkey of Software and
  // index 0 names it.
  ASSERT_EQ(RegEnumKeyExA(software, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "Caf\xe9");
  std::u16string wideName;
  ASSERT_EQ(RegEnumKeyExW(software, 0, &wideName), ERROR_SUCCESS);
  EXPECT_EQ(wideName, W("Café"));

  std::uint32_t type = 0;
  size = sizeof data;
  // Values sort as Multi, Nomé, Raw, Wide, so index 1 is Nomé. The data comes back in 8-bit form
  // with its terminator, equal to text.
  ASSERT_EQ(RegEnumValueA(key, 1, &name, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(name, "Nom\xe9");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), text);
  EXPECT_EQ(RegDeleteValueA(key, "NOM\xc9"), ERROR_SUCCESS);  // "É": case-insensitive
  // Deleted through a lowercase 8-bit path, so key lookup also ignores case after conversion.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\caf\xe9"), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, RootsMapToTheirHivesAndKeys) {
  // The header names the user SID this hive belongs to. Backslashes are doubled in the header
  // text, as in the header checked further down.
  WriteHiveFile("user.reg", HiveText("REGISTRY\\\\User\\\\S-1-5-21-7-8-9-1001", ""));
  struct Case {
    HKEY writeRoot;
    std::u16string writePath;
    HKEY readRoot;
    std::u16string readPath;
    const char* file;  // the hive file the value lands in
  };
  // Each row writes through one root and reads through another that maps to the same key. It then
  // checks which hive file stores the value, for example HKEY_CLASSES_ROOT "txtfile" is
  // HKEY_LOCAL_MACHINE Software\Classes\txtfile in system.reg.
  const std::vector<Case> cases = {
      {HKEY_CLASSES_ROOT, u"txtfile", HKEY_LOCAL_MACHINE, u"Software\\Classes\\txtfile",
       "system.reg"},
      {HKEY_CURRENT_CONFIG, u"Software\\Fonts", HKEY_LOCAL_MACHINE,
       u"System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts", "system.reg"},
      {HKEY_USERS, u"S-1-5-21-7-8-9-1001\\Software\\Mine", HKEY_CURRENT_USER, u"Software\\Mine",
       "user.reg"},
      {HKEY_CURRENT_USER, u"Environment", HKEY_USERS, u"s-1-5-21-7-8-9-1001\\Environment",
       "user.reg"},
      {HKEY_USERS, u".Default\\Control Panel", HKEY_USERS, u".DEFAULT\\control panel",
       "userdef.reg"},
  };
  int marker = 0;
  for (const Case& entry : cases) {
    // A distinct value name per row (Marker1, Marker2 and so on), so finding it in the hive file
    // shows this row's write landed there.
    const std::u16string value = u"Marker" + W(std::to_string(++marker));
    ASSERT_EQ(SetText(entry.writeRoot, entry.writePath, value, u"x"), ERROR_SUCCESS)
        << platform::WideToUtf8(entry.writePath);
    EXPECT_EQ(ReadText(entry.readRoot, entry.readPath, value), "x")
        << platform::WideToUtf8(entry.readPath);
    EXPECT_NE(ReadFileBytes(root_ / entry.file).find(platform::WideToUtf8(value)),
              std::string::npos)
        << entry.file;
  }
  // userdef.reg did not exist before the .Default write, so this is the header written for a new
  // file.
  EXPECT_TRUE(ReadFileBytes(root_ / "userdef.reg")
                  .starts_with("WINE REGISTRY Version 2\n;; All keys relative to "
                               "REGISTRY\\\\User\\\\.Default\n\n#arch=win32\n"));

  // HKEY_USERS lists the two user hives and takes nothing else.
  EXPECT_EQ(SubkeyNames(HKEY_USERS), (std::vector<std::string>{".Default", "S-1-5-21-7-8-9-1001"}));
  RegKeyInfo info;
  ASSERT_EQ(RegQueryInfoKeyW(HKEY_USERS, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.SubKeys, 2u);
  // 19 is the length of "S-1-5-21-7-8-9-1001", longer than ".Default" (8).
  EXPECT_EQ(info.MaxSubKeyLen, 19u);
  KeyHolder key;
  // HKEY_USERS holds only its two hives. Opening another SID fails as missing, and creating one,
  // writing a value at the root, or deleting a hive is refused.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"S-1-5-21-0-0-0-1000", KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, u"S-1-5-21-0-0-0-1000", KEY_ALL_ACCESS, &key),
            ERROR_ACCESS_DENIED);
  const auto data = SzBytes(u"x");
  EXPECT_EQ(RegSetValueExW(HKEY_USERS, u"v", REG_SZ, data.data(), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_USERS, u".Default"), ERROR_ACCESS_DENIED);
  // An empty subkey path would name the root itself, which cannot be deleted, and this is reported
  // as a bad parameter.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryApiTest, MissingUserHiveUsesTheDefaultSid) {
  // No user.reg was written, so the user hive takes the default SID S-1-5-21-0-0-0-1000.
  EXPECT_EQ(SubkeyNames(HKEY_USERS), (std::vector<std::string>{".Default", "S-1-5-21-0-0-0-1000"}));
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, u"Software", u"v", u"1"), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(HKEY_USERS, u"S-1-5-21-0-0-0-1000\\Software", u"v"), "1");
  // The file created carries Wine's header.
  EXPECT_TRUE(ReadFileBytes(root_ / "user.reg")
                  .starts_with("WINE REGISTRY Version 2\n;; All keys relative to "
                               "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win32\n"));
}

TEST_F(RegistryApiTest, MappedRootsReadAsEmptyUntilFirstWritten) {
  // The hive has System but neither Software\Classes nor CurrentControlSet, so the keys behind
  // HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG do not exist yet.
  WriteHiveFile("system.reg", HiveText(kMachineRelativeTo, KeyBlock("System")));
  for (const HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG}) {
    KeyHolder key;
    ASSERT_EQ(RegOpenKeyExW(root, u"", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegKeyInfo info;
    // Preset to a nonzero value so the check shows the query writes zero rather than leaving the
    // field alone.
    info.SubKeys = 99;
    EXPECT_EQ(RegQueryInfoKeyW(key, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.SubKeys, 0u);
    std::u16string name;
    EXPECT_EQ(RegEnumKeyExW(key, 0, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    KeyHolder sub;
    EXPECT_EQ(RegOpenKeyExW(key, u"x", KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
    const auto data = SzBytes(u"made");
    // The first write through the mapped root creates the HKEY_LOCAL_MACHINE key behind it. Ten
    // bytes are "made" plus the terminator.
    EXPECT_EQ(RegSetValueExW(key, u"v", REG_SZ, data.data(), 10), ERROR_SUCCESS);
  }
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Classes", u"v"), "made");
  EXPECT_EQ(
      ReadText(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Hardware Profiles\\Current", u"v"),
      "made");
}

TEST_F(RegistryApiTest, PerformanceAndDynDataAreEmptyRoots) {
  for (const HKEY root : {HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA}) {
    KeyHolder key;
    EXPECT_EQ(RegOpenKeyExW(root, u"Anything", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExW(root, u"Anything", KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
    RegKeyInfo info;
    // All three fields are preset to 7, so a zero sum proves each was overwritten with zero.
    info.SubKeys = 7;
    info.Values = 7;
    info.LastWriteTime = 7;
    EXPECT_EQ(RegQueryInfoKeyW(root, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.SubKeys + info.Values + info.LastWriteTime, 0u);
    std::u16string name;
    EXPECT_EQ(RegEnumKeyExW(root, 0, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValueW(root, 0, &name, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    const auto data = SzBytes(u"x");
    EXPECT_EQ(RegSetValueExW(root, u"v", REG_SZ, data.data(), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(root, u"v"), ERROR_ACCESS_DENIED);
  }
  // Every write above was refused, so no hive file was created.
  EXPECT_FALSE(std::filesystem::exists(root_ / "system.reg"));
}

TEST_F(RegistryApiTest, LinksAreFollowedThroughChainsAndAcrossHives) {
  // Links are written with LinkBlock and a target path. The Chain2 target uses a different case
  // for both the root name and "software\\target", so link targets are resolved without regard to
  // case.
  WriteHiveFile(
      "system.reg",
      HiveText(kMachineRelativeTo,
               KeyBlock("Software\\Chain1\\Ignored") +  // a link's own subkeys are not seen
                   LinkBlock("Software\\Chain1", "\\Registry\\Machine\\Software\\Chain2") +
                   LinkBlock("Software\\Chain2", "\\REGISTRY\\MACHINE\\software\\target") +
                   LinkBlock("Software\\Dangling", "\\Registry\\Machine\\Software\\Nowhere") +
                   LinkBlock("Software\\LoopA", "\\Registry\\Machine\\Software\\LoopB") +
                   LinkBlock("Software\\LoopB", "\\Registry\\Machine\\Software\\LoopA") +
                   LinkBlock("Software\\Odd", "\\Registry\\Elsewhere\\Software") +
                   KeyBlock("Software\\Target", "\"Marker\"=\"target\"\n") +
                   KeyBlock("Software\\Target\\Below", "\"Marker\"=\"below\"\n") +
                   LinkBlock("Software\\ToDefault", "\\Registry\\User\\.Default\\Control Panel") +
                   LinkBlock("Software\\ToUser",
                             "\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software\\Wine") +
                   KeyBlock("System\\ControlSet001\\Control", "\"Marker\"=\"cs1\"\n") +
                   KeyBlock("System\\ControlSet001\\Hardware Profiles\\Current\\Software\\Fonts",
                            "\"Marker\"=\"fonts\"\n") +
                   LinkBlock("System\\CurrentControlSet",
                             "\\Registry\\Machine\\System\\ControlSet001")));
  WriteHiveFile("user.reg", HiveText("REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000",
                                     KeyBlock("Software\\Wine", "\"Marker\"=\"user\"\n")));
  WriteHiveFile("userdef.reg", HiveText(kDefaultUserRelativeTo,
                                        KeyBlock("Control Panel", "\"Marker\"=\"def\"\n")));
  struct Case {
    HKEY root;
    std::u16string path;
    std::string marker;  // or "error N"
  };
  // "error N" is what ReadText returns on failure: 2 is ERROR_FILE_NOT_FOUND, and 1142 is the code
  // the LoopA create below returns as ERROR_TOO_MANY_LINKS. Odd fails as missing because its
  // target lies outside the Machine and User trees.
  const std::vector<Case> cases = {
      {HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control", "cs1"},
      {HKEY_CURRENT_CONFIG, u"Software\\Fonts", "fonts"},
      {HKEY_LOCAL_MACHINE, u"Software\\Chain1", "target"},
      {HKEY_LOCAL_MACHINE, u"software\\chain1\\BELOW", "below"},
      {HKEY_LOCAL_MACHINE, u"Software\\Chain1\\Ignored", "error 2"},
      {HKEY_LOCAL_MACHINE, u"Software\\ToUser", "user"},
      {HKEY_LOCAL_MACHINE, u"Software\\ToDefault", "def"},
      {HKEY_LOCAL_MACHINE, u"Software\\Dangling", "error 2"},
      {HKEY_LOCAL_MACHINE, u"Software\\Odd", "error 2"},
      {HKEY_LOCAL_MACHINE, u"Software\\LoopA", "error 1142"},
      {HKEY_LOCAL_MACHINE, u"Software\\LoopA\\Below", "error 1142"},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(ReadText(entry.root, entry.path, u"Marker"), entry.marker)
        << platform::WideToUtf8(entry.path);
  }

  // The handle of a link is its target's; the parent still lists the link.
  KeyHolder link;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Chain1", KEY_ALL_ACCESS, &link),
            ERROR_SUCCESS);
  // The link's own child "Ignored" is hidden. Enumerating through the link shows Target's
  // children.
  EXPECT_EQ(SubkeyNames(link), std::vector<std::string>{"Below"});
  EXPECT_EQ(SetText(link, u"", u"Added", u"via link"), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Target", u"Added"), "via link");
  KeyHolder software;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", KEY_READ, &software), ERROR_SUCCESS);
  // Keys sort by name, so "Chain1" comes first. The parent lists it under the link's name even
  // though opening it reaches Target.
  EXPECT_EQ(SubkeyNames(software).front(), "Chain1");

  // Keys created through a link land in its target.
  ASSERT_EQ(
      SetText(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Svc", u"Start", u"2"),
      ERROR_SUCCESS);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"System\\ControlSet001\\Services\\Svc", u"Start"), "2");
  KeyHolder created;
  // Create follows links like open does: a loop fails with ERROR_TOO_MANY_LINKS and a link to
  // nothing fails as missing, instead of making a key.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\LoopA\\New", KEY_ALL_ACCESS, &created),
            ERROR_TOO_MANY_LINKS);
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Dangling\\New", KEY_ALL_ACCESS, &created),
      ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApiTest, ReadsTheHivesOfARealPrefix) {
  for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
    // The copies are placed in root_ so the registry loads them as its machine and user hives.
    std::filesystem::copy_file(std::filesystem::path(QM_FIXTURE_DIR) / "wine-8.0-prefix" / name,
                               root_ / name);
  }
  struct Case {
    HKEY root;
    std::u16string path;
    std::u16string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion", u"ProductName",
       "Microsoft Windows 7"},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION", u"CurrentBuild",
       "7601"},
      {HKEY_CLASSES_ROOT, u"txtfile", u"", "Text Document"},
      {HKEY_CURRENT_CONFIG, u"Software\\Fonts", u"FONTS.FON", "vgasys.fon"},
      {HKEY_CURRENT_USER, u"Control Panel\\Desktop", u"BlockSendInputResets", "0"},
      {HKEY_USERS, u"S-1-5-21-0-0-0-1000\\Control Panel\\Desktop", u"BlockSendInputResets", "0"},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(ReadText(entry.root, entry.path, entry.name), entry.expected)
        << platform::WideToUtf8(entry.path);
  }
  std::uint32_t type = 0;
  std::uint32_t logPixels = 0;
  std::uint32_t size = sizeof logPixels;
  KeyHolder fonts;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_CONFIG, u"Software\\Fonts", KEY_READ, &fonts),
            ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueExW(fonts, u"LogPixels", &type,
                             reinterpret_cast<std::uint8_t*>(&logPixels), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // 0x60 is 96 as a four-byte REG_DWORD read into a uint32_t of matching size.
  EXPECT_EQ(logPixels, 0x60u);

  // Every key of the machine hive is reachable by enumeration.
  std::size_t keys = 0;
  // Recursive depth-first walk. Each name that enumeration returns must also open, which checks
  // that enumeration and lookup agree across the whole hive.
  std::function<void(HKEY)> walk = [&](HKEY key) {
    std::u16string name;
    for (std::uint32_t index = 0; RegEnumKeyExW(key, index, &name) == ERROR_SUCCESS; ++index) {
      KeyHolder child;
      ASSERT_EQ(RegOpenKeyExW(key, name, KEY_READ, &child), ERROR_SUCCESS);
      ++keys;
      walk(child);
    }
  };
  walk(HKEY_LOCAL_MACHINE);
  EXPECT_GE(keys, 8733u);
  // Loading and walking the copied hives must not have logged anything.
  EXPECT_TRUE(Logs().empty()) << Logs().front();
}

TEST_F(RegistryApiTest, DeleteKeyRefusesKeysWithSubkeysAndKillsHandles) {
  WriteHiveFile("system.reg",
                HiveText(kMachineRelativeTo, KeyBlock("Software\\Parent\\Child", "\"v\"=\"1\"\n")));
  // Software\Parent still has Child, so deleting it is refused with ERROR_ACCESS_DENIED rather
  // than deleting recursively.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Parent\\Missing"), ERROR_FILE_NOT_FOUND);
  // Both components are empty, so the path names the root itself and is rejected like the empty
  // path above.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"\\\\"), ERROR_INVALID_PARAMETER);

  KeyHolder child;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Parent\\Child", KEY_ALL_ACCESS, &child),
            ERROR_SUCCESS);
  // Deleted through a differently cased path while child is still open.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\parent\\CHILD"), ERROR_SUCCESS);
  // Recreated under the same name, the old handle still names the deleted key.
  KeyHolder again;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Parent\\Child", KEY_ALL_ACCESS, &again),
            ERROR_SUCCESS);
  const auto data = SzBytes(u"x");
  std::u16string name;
  RegKeyInfo info;
  KeyHolder sub;
  // The calls run in this order while the vector is built. Each one through the stale handle must
  // give ERROR_KEY_DELETED, even though a live key named Child exists again.
  const std::vector<std::pair<const char*, std::uint32_t>> results = {
      {"query", RegQueryValueExW(child, u"v", nullptr, nullptr, nullptr)},
      {"info", RegQueryInfoKeyW(child, &info)},
      {"enum", RegEnumKeyExW(child, 0, &name)},
      {"set", RegSetValueExW(child, u"v", REG_SZ, data.data(), 4)},
      {"open", RegOpenKeyExW(child, u"", KEY_READ, &sub)},
      {"create", RegCreateKeyExW(child, u"x", KEY_READ, &sub)},
  };
  for (const auto& [what, status] : results) EXPECT_EQ(status, ERROR_KEY_DELETED) << what;
  // Closing a handle to a deleted key still succeeds.
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

  // This deletes the recreated Child while `again` is open. Open handles do not block deletion,
  // and with no children left the parent then deletes too.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Parent\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Parent"), ERROR_SUCCESS);
  KeyHolder software;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", KEY_READ, &software), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(software).empty());
}

TEST_F(RegistryApiTest, AnotherMachineRootStartsAfresh) {
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\First", u"v", u"1"), ERROR_SUCCESS);
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\First", KEY_READ, &key), ERROR_SUCCESS);
  // Marked before switching roots, so the write after the switch shows the denial set does not
  // carry over.
  SetRegistryKeyDenied(HKEY_LOCAL_MACHINE, u"Software\\Second", true);

  const std::filesystem::path second = temp_.Path() / "second";
  std::filesystem::create_directories(second);
  SetMachineRoot(second);
  RegKeyInfo info;
  // The handle opened under the first root is invalid after the switch.
  EXPECT_EQ(RegQueryInfoKeyW(key, &info), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\First", u"v"), "error 2");
  EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\Second", u"v", u"2"), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(second / "system.reg"));

  SetMachineRoot(root_);
  // Back on root_, First is read again with its value, so it was written to that root's hive file.
  // Second exists only in the other root.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\First", u"v"), "1");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Second", u"v"), "error 2");
}

TEST_F(RegistryApiTest, OverlongNamesAreInvalidParameters) {
  const std::u16string longestKey(kMaxKeyNameLength, u'k');
  const std::u16string tooLongKey(kMaxKeyNameLength + 1, u'k');
  const std::u16string longestValue(kMaxValueNameLength, u'v');
  const std::u16string tooLongValue(kMaxValueNameLength + 1, u'v');
  KeyHolder key;
  // The limit applies to each name component, not the full path: "Software\\" plus the longest
  // name is accepted.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\" + longestKey, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  KeyHolder other;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\" + tooLongKey, KEY_ALL_ACCESS, &other),
            ERROR_INVALID_PARAMETER);
  // One character over the limit is rejected as a bad parameter before lookup, rather than
  // reported as missing.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, tooLongKey, KEY_READ, &other),
            ERROR_INVALID_PARAMETER);
  const auto data = SzBytes(u"x");
  EXPECT_EQ(RegSetValueExW(key, longestValue, REG_SZ, data.data(), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, tooLongValue, REG_SZ, data.data(), 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, tooLongValue, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, longestValue, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// Watches a key (Software\W, with W\Sub below, unless told) and makes one change.
struct NotifyCase {
  const char* what;
  bool subtree;
  std::uint32_t filter;
  std::function<std::uint32_t()> change;
  bool signalled;
  std::u16string watched = u"Software\\W";
};

std::uint32_t SetIn(std::u16string_view path) {
  // SetText creates the key path if it is missing, so "Software\\Wx" can be written although the
  // hive does not contain it.
  return SetText(HKEY_LOCAL_MACHINE, path, u"v", u"2");
}

std::uint32_t CreateIn(std::u16string_view path) {
  HKEY key = 0;
  const std::uint32_t status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, KEY_READ, &key);
  // Closed whatever the status; only the create's status is returned.
  RegCloseKey(key);
  return status;
}

TEST_F(RegistryApiTest, OwnChangesSignalTheRegistrationsTheyConcern) {
  constexpr std::uint32_t kName = REG_NOTIFY_CHANGE_NAME;
  constexpr std::uint32_t kLastSet = REG_NOTIFY_CHANGE_LAST_SET;
  // REG_NOTIFY_CHANGE_LAST_SET fires on value changes and REG_NOTIFY_CHANGE_NAME on subkeys being
  // added or removed. Without subtree, only the watched key itself counts, so changes two levels
  // down or in a sibling such as Wx do not signal.
  const std::vector<NotifyCase> cases = {
      {"value set at the key", false, kLastSet, [] { return SetIn(u"Software\\W"); }, true},
      {"value set below, plain", false, kLastSet, [] { return SetIn(u"Software\\W\\Sub"); }, false},
      {"value set below, subtree", true, kLastSet, [] { return SetIn(u"Software\\W\\Sub"); }, true},
      {"value set, names only", true, kName, [] { return SetIn(u"Software\\W"); }, false},
      {"value set beside", true, kLastSet, [] { return SetIn(u"Software\\Wx"); }, false},
      {"value deleted", false, kLastSet,
       [] {
         HKEY key = 0;
         // "old" comes from the hive written for each case, so deleting it succeeds.
         RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\W", KEY_ALL_ACCESS, &key);
         const std::uint32_t status = RegDeleteValueW(key, u"old");
         RegCloseKey(key);
         return status;
       },
       true},
      {"subkey created", false, kName, [] { return CreateIn(u"Software\\W\\New"); }, true},
      {"subkey created, values only", false, kLastSet, [] { return CreateIn(u"Software\\W\\New"); },
       false},
      {"key created two down, plain", false, kName,
       [] { return CreateIn(u"Software\\W\\Sub\\New"); }, false},
      {"key created two down, subtree", true, kName,
       [] { return CreateIn(u"Software\\W\\Sub\\New"); }, true},
      {"subkey deleted", false, kName,
       [] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\W\\Sub"); }, true},
      {"existing key opened by create", true, kName | kLastSet,
       [] { return CreateIn(u"Software\\W\\Sub"); }, false},
      {"watched key deleted", false, kLastSet,
       [] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\W\\Sub"); }, true,
       u"Software\\W\\Sub"},
  };
  for (const NotifyCase& entry : cases) {
    // Each case starts from the same two keys and the "old" value, since earlier cases created or
    // deleted keys.
    ResetRegistry();
    WriteHiveFile("system.reg",
                  HiveText(kMachineRelativeTo, KeyBlock("Software\\W", "\"old\"=\"1\"\n") +
                                                   KeyBlock("Software\\W\\Sub")));
    KeyHolder watched;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.watched, KEY_NOTIFY, &watched),
              ERROR_SUCCESS);
    Event event;
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, entry.subtree, entry.filter, &event, true),
              ERROR_SUCCESS);
    ASSERT_EQ(entry.change(), ERROR_SUCCESS) << entry.what;
    EXPECT_EQ(event.IsSet(), entry.signalled) << entry.what;
    if (!entry.signalled) continue;
    // One-shot: the same change again signals nothing until registered anew.
    event.Reset();
    // Status ignored: a repeat such as deleting Sub again may fail, but the one-shot registration
    // must stay silent either way.
    entry.change();
    EXPECT_FALSE(event.IsSet()) << entry.what;
  }
}

TEST_F(RegistryApiTest, RootRegistrationsCoverTheirMappedKeys) {
  struct Case {
    const char* what;
    HKEY watched;
    bool subtree;
    HKEY changedRoot;
    std::u16string changedPath;
    bool signalled;
  };
  // Writes through mapped roots reach HKEY_LOCAL_MACHINE or HKEY_USERS keys, so watches on those
  // roots see them and the reverse. HKEY_CURRENT_USER is its SID key one level below HKEY_USERS,
  // so a plain HKEY_USERS watch misses it.
  const std::vector<Case> cases = {
      {"HKLM subtree sees HKCR", HKEY_LOCAL_MACHINE, true, HKEY_CLASSES_ROOT, u"txtfile", true},
      {"HKLM subtree sees HKCC", HKEY_LOCAL_MACHINE, true, HKEY_CURRENT_CONFIG, u"", true},
      {"HKCR subtree sees HKLM classes", HKEY_CLASSES_ROOT, true, HKEY_LOCAL_MACHINE,
       u"Software\\Classes\\x", true},
      {"HKCR does not see other HKLM keys", HKEY_CLASSES_ROOT, true, HKEY_LOCAL_MACHINE,
       u"Software\\Other", false},
      {"HKU subtree sees HKCU", HKEY_USERS, true, HKEY_CURRENT_USER, u"Software", true},
      {"HKU subtree sees .Default", HKEY_USERS, true, HKEY_USERS, u".Default\\Software", true},
      {"HKU plain sees nothing below", HKEY_USERS, false, HKEY_CURRENT_USER, u"", false},
      {"HKCU is not HKLM", HKEY_CURRENT_USER, true, HKEY_LOCAL_MACHINE, u"Software", false},
      {"HKCU plain sees its own values", HKEY_CURRENT_USER, false, HKEY_CURRENT_USER, u"", true},
  };
  for (const Case& entry : cases) {
    // Reset before each registration so no watch from an earlier case is still pending.
    ResetRegistry();
    Event event;
    ASSERT_EQ(RegNotifyChangeKeyValue(entry.watched, entry.subtree, REG_NOTIFY_CHANGE_LAST_SET,
                                      &event, true),
              ERROR_SUCCESS);
    ASSERT_EQ(SetText(entry.changedRoot, entry.changedPath, u"v", u"1"), ERROR_SUCCESS)
        << entry.what;
    EXPECT_EQ(event.IsSet(), entry.signalled) << entry.what;
  }
}

TEST_F(RegistryApiTest, NotifyChecksItsArgumentsAndEndsWithTheHandle) {
  Event event;
  // The call is rejected when the last argument is false, when the filter is 0 and when the event
  // is null. The filter checks take REG_NOTIFY_CHANGE_NAME and REG_NOTIFY_CHANGE_LAST_SET as valid
  // flags.
  EXPECT_EQ(
      RegNotifyChangeKeyValue(HKEY_LOCAL_MACHINE, true, REG_NOTIFY_CHANGE_NAME, &event, false),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(HKEY_LOCAL_MACHINE, true, 0, &event, true),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(
      RegNotifyChangeKeyValue(HKEY_LOCAL_MACHINE, true, REG_NOTIFY_CHANGE_NAME, nullptr, true),
      ERROR_INVALID_PARAMETER);
  // 0x1234 was never handed out, so it is refused as a handle.
  EXPECT_EQ(RegNotifyChangeKeyValue(0x1234, true, REG_NOTIFY_CHANGE_NAME, &event, true),
            ERROR_INVALID_HANDLE);

  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Closed", KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, true, REG_NOTIFY_CHANGE_LAST_SET, &event, true),
            ERROR_SUCCESS);
  // Closing the handle drops its pending watch, and a later change to the key then signals
  // nothing.
  EXPECT_EQ(PendingRegistryNotifications(), 1u);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(PendingRegistryNotifications(), 0u);
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\Closed", u"v", u"1"), ERROR_SUCCESS);
  EXPECT_FALSE(event.IsSet());

  // A signalled watch is gone too.
  ASSERT_EQ(RegNotifyChangeKeyValue(HKEY_LOCAL_MACHINE, true, REG_NOTIFY_CHANGE_LAST_SET, &event,
                                    true),
            ERROR_SUCCESS);
  EXPECT_EQ(PendingRegistryNotifications(), 1u);
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Software\\Closed", u"v", u"2"), ERROR_SUCCESS);
  EXPECT_TRUE(event.IsSet());
  // Signalling removes the registration as well, so the count returns to zero without a close.
  EXPECT_EQ(PendingRegistryNotifications(), 0u);
}

}  // namespace
}  // namespace qm::test
