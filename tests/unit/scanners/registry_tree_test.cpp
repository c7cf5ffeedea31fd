/*
 * Checks that TRegistryTree copies a registry key faithfully. The fixture writes a hive file
 * holding a key with every value type, an empty value, names outside ASCII and nested subkeys.
 * Load opens a key under HKEY_LOCAL_MACHINE and reads it into a tree named "Source". The tests
 * compare DescribeKey text dumps of the source and of a saved copy. They also check that
 * unopenable subkeys are dropped, that a bad handle fails to load, and that write failures are
 * logged with the handle in 0x%08X form.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "platform/transport_form.h"
#include "scanners/registry/registry_tree.h"
#include "unit/scanners/registry_test_keys.h"

namespace qm::scanners {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RegistryTreeTest : public test::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    // Every value type, an empty one, names beyond the code page, subkeys.
    WriteHiveFile(
        "system.reg",
        test::HiveText(
            test::kMachineRelativeTo,
            test::KeyBlock("Software\\Source",
                           "@=\"default\"\n\"sz\"=\"text\"\n\"expand\"=str(2):\"%SystemRoot%\\\\x\"\n"
                           "\"multi\"=str(7):\"a\\0bc\\0\"\n\"dword\"=dword:0000002a\n"
                           "\"binary\"=hex:00,01,ff\n\"empty\"=hex:\n\"none\"=hex(0):01\n"
                           "\"big endian\"=hex(5):00,00,00,2a\n\"qword\"=hex(b):01,02,03,04,05,06,07,08\n"
                           "\"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87\"=\"\xe6\x97\xa5\xe6\x9c\xac\"\n") +
                test::KeyBlock("Software\\Source\\Sub", "\"inner\"=dword:00000001\n") +
                test::KeyBlock("Software\\Source\\Sub\\Deeper") +
                test::KeyBlock("Software\\Source\\\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87",
                               "\"x\"=\"y\"\n")));
    // Drops the registry state so the keys are read afresh from the system.reg file just written.
    os::ResetRegistry();
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function and this one
  // returns a tree; a failed open still goes on to LoadFromKey.
  TRegistryTree Load(std::u16string_view path) {
    TRegistryTree tree("Source");
    test::KeyHolder key;
    EXPECT_EQ(os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, path, os::KEY_READ, &key),
              os::ERROR_SUCCESS);
    EXPECT_TRUE(tree.LoadFromKey(key));
    return tree;
  }
};

TEST_F(RegistryTreeTest, SavedCopyEqualsTheOriginalByteForByte) {
  const TRegistryTree tree = Load(u"Software\\Source");
  // Eleven values: the default, sz, expand, multi, dword, binary, empty, none, big endian, qword
  // and the one named outside ASCII; the two direct subkeys are Sub and the non-ASCII one, with
  // Deeper below Sub.
  EXPECT_EQ(tree.Values.size(), 11u);
  ASSERT_EQ(tree.SubKeys.size(), 2u);
  {
    // The braces end target's lifetime before the copy is read back.
    test::KeyHolder target;
    ASSERT_EQ(os::RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, u"Software\\Copy", os::KEY_ALL_ACCESS,
                                  &target),
              os::ERROR_SUCCESS);
    EXPECT_TRUE(tree.SaveToKey(target));
  }
  const std::vector<std::string> original = test::DescribeKey(os::HKEY_LOCAL_MACHINE, "Software\\Source");
  EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE, "Software\\Copy"), original);
  // DescribeKey starts at an empty path, so a direct subkey shows as a backslash and its name, and
  // a value as a colon, name, type and hex bytes; type 3 with no bytes is the empty binary value.
  EXPECT_THAT(original, testing::Contains("\\\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87"));
  EXPECT_THAT(original, testing::Contains(":empty=3:"));
  // The copy survives a reading of the hive file as well.
  os::ResetRegistry();
  EXPECT_EQ(test::DescribeKey(os::HKEY_LOCAL_MACHINE, "Software\\Copy"), original);
}

TEST_F(RegistryTreeTest, LoadLeavesOutSubkeysThatDoNotOpenWithFullAccess) {
  // Only Sub is refused, so the single remaining subkey must be the non-ASCII one, its name
  // surviving the trip through the transport form.
  os::SetRegistryKeyDenied(os::HKEY_LOCAL_MACHINE, u"Software\\Source\\Sub", true);
  const TRegistryTree tree = Load(u"Software\\Source");
  ASSERT_EQ(tree.SubKeys.size(), 1u);
  EXPECT_EQ(platform::FromTransport(tree.SubKeys[0]->Name), test::W("\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87"));
}

TEST_F(RegistryTreeTest, LoadFailsOnAKeyThatCannotBeQueried) {
  TRegistryTree tree("x");
  // 0x1234 is no open key, so loading fails and the tree gains no values.
  EXPECT_FALSE(tree.LoadFromKey(0x1234));
  EXPECT_TRUE(tree.Values.empty());
}

TEST_F(RegistryTreeTest, FailuresAreLoggedWithTheKeyHandle) {
  TRegistryTree tree = Load(u"Software\\Source");
  {
    // A key opened for reading takes no values and no subkeys.
    test::KeyHolder readOnly;
    ASSERT_EQ(os::RegCreateKeyExW(os::HKEY_LOCAL_MACHINE, u"Software\\Copy", os::KEY_READ,
                                  &readOnly),
              os::ERROR_SUCCESS);
    EXPECT_FALSE(tree.SaveToKey(readOnly));
    // The handle is printed as 0x and eight upper-case hex digits, as 0x00001234 in the last check
    // of this test.
    const std::string handle = fmt::format("0x{:08X}", static_cast<os::HKEY>(readOnly));
    // Both the value write and the subkey creation fail with access denied on the key opened only
    // for reading.
    EXPECT_THAT(Logs(), testing::Contains("Restore Value: cannot create value " + handle +
                                          ":sz: Error 5: Access is denied."));
    EXPECT_THAT(Logs(), testing::Contains("could not create key " + handle +
                                          "\\Sub: Error 5: Access is denied."));
  }
  // A value alone reports its own failure.
  TRegistryValue value;
  value.Name = "v";
  value.DataType = os::REG_SZ;
  // With no open key behind 0x1234 the write fails with error 6 rather than the access-denied
  // error 5.
  EXPECT_FALSE(value.WriteToKey(0x1234));
  EXPECT_THAT(Logs().back(), HasSubstr("Restore Value: cannot create value 0x00001234:v: Error 6:"));
}

}  // namespace
}  // namespace qm::scanners
