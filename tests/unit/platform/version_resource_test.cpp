/*
 * Tests the reading of a version resource out of PE images, and the self-registration check built
 * on top of it. A test builder writes a PE32 or PE32+ image from a VersionInfoContent and records
 * in PeLayout where each part lies. ReadVersionResource takes the whole file and ParseVersionInfo
 * takes only the block data. The VersionResource they return answers FixedFileVersion,
 * Translations, QueryString and FindBlock. The malformed-image tests start from an image that
 * reads correctly, damage one field, entry or length, and expect no resource. SelfRegistrationTest
 * writes images below the fixture's drive_c folder and asks IsSelfRegistering about the matching
 * C: path.
 */
#include "platform/version_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "machine_root_fixture.h"
#include "platform/base/code_page.h"
#include "platform/self_registration.h"
#include "support/pe_image_builder.h"

namespace qm::platform {
namespace {

using test::BuildPeImage;
using test::PeImage;
using test::PeKind;
using test::Translation;
using test::VersionInfoContent;
using test::VersionString;
using test::VersionStringTable;

// A translation packs a language and a code page, and its string table is keyed by both written as
// four hex digits each, so this one pairs with the table "040904b0".
constexpr std::uint32_t kUsUnicode = Translation(0x0409, 0x04B0);
constexpr std::uint32_t kGermanAnsi = Translation(0x0407, 0x04E4);

// Sets only the translation list and the string tables and leaves every other field at its
// default; callers change FixedInfo or the file version afterwards.
VersionInfoContent Content(std::vector<std::uint32_t> translations,
                           std::vector<VersionStringTable> tables) {
  VersionInfoContent content;
  content.Translations = std::move(translations);
  content.StringTables = std::move(tables);
  return content;
}

// A table key followed by its key/value strings; a value of std::nullopt stands for a value of
// length zero.
VersionStringTable Table(std::u16string key, std::vector<VersionString> strings) {
  return {std::move(key), std::move(strings)};
}

const VersionString kCompany{u"CompanyName", u"Acme"};
// The value is empty because only the key's presence is tested; the self-registration cases show
// that a zero-length value counts too.
const VersionString kSelfRegister{u"OLESelfRegister", u""};

// ---- Reading the resource of an image ----------------------------------------------

TEST(VersionResourceTest, ReadsFixedInfoTranslationsAndStringsOfBothImageKinds) {
  // Each of the two tables has its own CompanyName, so a query that reached the wrong table would
  // return the other value.
  VersionInfoContent content = Content(
      {kUsUnicode, kGermanAnsi}, {Table(u"040904b0", {kCompany, {u"FileDescription", u"Tool"}}),
                                  Table(u"040704e4", {{u"CompanyName", u"Acme GmbH"}})});
  // The two 32-bit halves are compared back unchanged as FileVersion{ms, ls}.
  content.FileVersionMs = 0x00050001;
  content.FileVersionLs = 0x0A280C1F;
  // The two image kinds differ in the layout of their optional header, so both must lead to the
  // same resource.
  for (const PeKind kind : {PeKind::Pe32, PeKind::Pe32Plus}) {
    SCOPED_TRACE(kind == PeKind::Pe32 ? "PE32" : "PE32+");
    const PeImage image = BuildPeImage(kind, content);
    const std::optional<VersionResource> resource = ReadVersionResource(image.Bytes);
    ASSERT_TRUE(resource.has_value());
    EXPECT_EQ(resource->FixedFileVersion(), (FileVersion{0x00050001, 0x0A280C1F}));
    EXPECT_EQ(resource->Translations(), (std::vector<std::uint32_t>{kUsUnicode, kGermanAnsi}));
    EXPECT_EQ(resource->QueryString(u"\\StringFileInfo\\040904b0\\FileDescription"), u"Tool");
    EXPECT_EQ(resource->QueryString(u"\\StringFileInfo\\040704e4\\CompanyName"), u"Acme GmbH");
  }
}

TEST(VersionResourceTest, SubBlockPathsAreFoundAsVerQueryValueFindsThem) {
  const PeImage image =
      BuildPeImage(PeKind::Pe32, Content({kUsUnicode}, {Table(u"040904b0", {kCompany})}));
  const std::optional<VersionResource> resource = ReadVersionResource(image.Bytes);
  ASSERT_TRUE(resource.has_value());
  struct Case {
    std::u16string_view path;
    std::optional<std::u16string> expected;
  };
  // Path parts are split at backslashes and matched without case against a whole key. Leading,
  // doubled and trailing backslashes add nothing, and a value is reached only through each block
  // above it.
  const Case cases[] = {
      {u"\\StringFileInfo\\040904b0\\CompanyName", u"Acme"},
      {u"\\STRINGFILEINFO\\040904B0\\companyname", u"Acme"},  // keys ignore case
      {u"StringFileInfo\\040904b0\\CompanyName", u"Acme"},
      {u"\\\\StringFileInfo\\\\040904b0\\CompanyName\\", u"Acme"},  // empty parts skipped
      {u"\\StringFileInfo\\040904b0\\Company", std::nullopt},       // no prefix match
      {u"\\StringFileInfo\\040904b0\\CompanyNameX", std::nullopt},
      {u"\\StringFileInfo\\040904e4\\CompanyName", std::nullopt},
      {u"\\CompanyName", std::nullopt},  // only under its table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(resource->QueryString(c.path), c.expected);
  }
  // An empty path or a lone backslash names the root, whose key is VS_VERSION_INFO.
  EXPECT_EQ(resource->FindBlock(u"\\"), &resource->Root());
  EXPECT_EQ(resource->FindBlock(u""), &resource->Root());
  EXPECT_EQ(resource->Root().Key, u"VS_VERSION_INFO");
}

TEST(VersionResourceTest, ResourceWithoutFixedInfoOrTranslationsAnswersNoneForThem) {
  VersionInfoContent content = Content({}, {Table(u"040904b0", {kCompany})});
  // With no fixed info and an empty translation list, the string tables are still read on their
  // own.
  content.FixedInfo = false;
  const std::optional<VersionResource> resource =
      ReadVersionResource(BuildPeImage(PeKind::Pe32, content).Bytes);
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(resource->FixedFileVersion(), std::nullopt);
  EXPECT_TRUE(resource->Translations().empty());
  EXPECT_EQ(resource->QueryString(u"\\StringFileInfo\\040904b0\\CompanyName"), u"Acme");
}

TEST(VersionResourceTest, ImageWithoutVersionResourceHasNone) {
  for (const PeKind kind : {PeKind::Pe32, PeKind::Pe32Plus}) {
    // An image with no version resource gives the same empty optional as a damaged one.
    EXPECT_FALSE(ReadVersionResource(BuildPeImage(kind, std::nullopt).Bytes).has_value());
  }
}

// The block layout written out by hand (not by the image builder): keys end
// with a zero, then padding to 4 bytes; the value; children 4-byte aligned.
TEST(VersionResourceTest, ParsesHandWrittenBlockLayout) {
  std::vector<std::uint8_t> bytes;
  // Words are written little-endian, low byte first.
  const auto word = [&](std::uint16_t w) {
    bytes.push_back(static_cast<std::uint8_t>(w));
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
  };
  const auto key = [&](std::u16string_view text) {
    for (const char16_t c : text) word(c);
    word(0);
  };
  // The header words are total length, value length and type. The lengths nest as 108 = 40 + 68 =
  // 72 + 36, so each child ends exactly where its parent ends.
  word(108), word(0), word(0), key(u"VS_VERSION_INFO"), word(0);  // 38 bytes + 2 padding
  word(68), word(0), word(1), key(u"VarFileInfo"), word(0);       // at 40: 30 + 2 padding
  word(36), word(4), word(0), key(u"Translation"), word(0);       // at 72: 30 + 2 padding
  // The Translation block has type 0 and a value length of 4, which here counts bytes: these two
  // words.
  word(0x0409), word(0x04E4);                                     // value at 104
  ASSERT_EQ(bytes.size(), 108u);

  const std::optional<VersionResource> resource = ParseVersionInfo(bytes);
  ASSERT_TRUE(resource.has_value());
  // The value's two words, language first, come back as one packed translation.
  EXPECT_EQ(resource->Translations(), (std::vector<std::uint32_t>{Translation(0x0409, 0x04E4)}));
  EXPECT_EQ(resource->FixedFileVersion(), std::nullopt);

  // Root longer than the data: refused. A child longer than its parent: the
  // children end there, the root stays.
  std::vector<std::uint8_t> rootTooLong = bytes;
  // 112 claims four bytes beyond the 108 that are present.
  rootTooLong[0] = 112;
  EXPECT_FALSE(ParseVersionInfo(rootTooLong).has_value());
  std::vector<std::uint8_t> childTooLong = bytes;
  // VarFileInfo now runs to 40 + 72 = 112, past the root's end at 108, so it is dropped together
  // with everything under it.
  childTooLong[40] = 72;
  const std::optional<VersionResource> cut = ParseVersionInfo(childTooLong);
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->Root().Children.empty());
}

// A text value whose length was stored in bytes instead of code units claims
// more than the block holds: only the block's own bytes are taken.
TEST(VersionResourceTest, OverstatedTextValueStaysInsideItsBlock) {
  const PeImage built = BuildPeImage(
      PeKind::Pe32, Content({kUsUnicode}, {Table(u"040904b0", {{u"A", u"xyz"}, {u"B", u"next"}})}));
  // Only the version data is parsed, from its offset in the layout to the end of the built file,
  // without the PE wrapper.
  std::vector<std::uint8_t> bytes(
      built.Bytes.begin() + static_cast<std::ptrdiff_t>(built.Layout.VersionInfo),
      built.Bytes.end());
  // String block "A": its type word (text) and key; its value length is
  // set to 200 code units.
  const std::vector<std::uint8_t> typeAndKey = {1, 0, 'A', 0, 0, 0};
  // Searches for the type word 1 followed by the key "A" and its zero. The block's length word
  // starts 4 bytes before that, so its value length lies at block + 2.
  const auto at = std::search(bytes.begin(), bytes.end(), typeAndKey.begin(), typeAndKey.end());
  ASSERT_NE(at, bytes.end());
  const std::size_t block = static_cast<std::size_t>(at - bytes.begin()) - 4;
  bytes[block + 2] = 200;

  const std::optional<VersionResource> resource = ParseVersionInfo(bytes);
  ASSERT_TRUE(resource.has_value());
  // The claim of 200 code units is cut at the block's end, and the next string B is still found in
  // its own block.
  EXPECT_EQ(resource->QueryString(u"\\StringFileInfo\\040904b0\\A"), u"xyz");
  EXPECT_EQ(resource->QueryString(u"\\StringFileInfo\\040904b0\\B"), u"next");
  EXPECT_EQ(resource->Translations(), std::vector<std::uint32_t>{kUsUnicode});
}

TEST(VersionResourceTest, NestingBeyondTheDepthBoundIsNotFollowed) {
  // 40 blocks "k", each the only child of the one before: a 6-byte header,
  // "k" and its zero, 2 bytes of padding, then the child.
  constexpr int kLevels = 40;
  std::vector<std::uint8_t> bytes;
  for (int level = 0; level < kLevels; ++level) {
    // Each level adds 12 bytes and covers every deeper level, so its length is 12 × (40 − level):
    // 480 for the outermost block and 12 for the innermost.
    const int length = 12 * (kLevels - level);
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8),
                  0, 0, 0, 0, 'k', 0, 0, 0, 0, 0});
  }
  const std::optional<VersionResource> resource = ParseVersionInfo(bytes);
  ASSERT_TRUE(resource.has_value());
  std::u16string path;
  // Eight steps below the root are found but a ninth is not, even though all 40 blocks are present
  // in the data.
  for (int i = 0; i < 8; ++i) path += u"\\k";
  EXPECT_NE(resource->FindBlock(path), nullptr);
  EXPECT_EQ(resource->FindBlock(path + u"\\k"), nullptr);
}

// ---- Malformed images ------------------------------------------------------------

using test::PeLayout;

// Damages an intact image of each kind (with OLESelfRegister, so a damage the
// reader overlooks shows) and expects no version resource.
void ExpectNoneAfter(const std::function<void(PeImage&)>& damage) {
  const VersionInfoContent content = Content({kUsUnicode}, {Table(u"040904b0", {kSelfRegister})});
  for (const PeKind kind : {PeKind::Pe32, PeKind::Pe32Plus}) {
    SCOPED_TRACE(kind == PeKind::Pe32 ? "PE32" : "PE32+");
    PeImage image = BuildPeImage(kind, content);
    // The undamaged image must read first, so a failure afterwards comes from the damage alone.
    ASSERT_TRUE(ReadVersionResource(image.Bytes).has_value());
    damage(image);
    EXPECT_FALSE(ReadVersionResource(image.Bytes).has_value());
  }
}

TEST(VersionResourceTest, OtherFilesHaveNoVersionResource) {
  ExpectNoneAfter([](PeImage& image) { image.Bytes.clear(); });
  ExpectNoneAfter([](PeImage& image) { image.Bytes.assign(4096, 'a'); });
  ExpectNoneAfter([](PeImage& image) { image.Bytes.assign(4096, 0); });
}

TEST(VersionResourceTest, DamagedFieldsLeaveNoVersionResource) {
  // A 16- or 32-bit field at a part of the layout plus delta (no part: the
  // start of the file) gets a bad value.
  struct Case {
    const char* name;
    std::size_t PeLayout::*part;
    std::ptrdiff_t delta;
    int bits;
    std::uint32_t value;
  };
  // In the resource cases, 16 is the size of a directory header, so LanguageDirectory + 16 is the
  // first entry and a further + 4 is that entry's offset field.
  const Case cases[] = {
      {"no MZ", nullptr, 0, 16, 0x5A5A},
      {"header offset past the end", nullptr, 0x3C, 32, 0xFFFFFFF0},
      {"no PE signature", &PeLayout::PeHeader, 2, 16, 0x5858},
      {"optional header too small for the resource entry", &PeLayout::PeHeader, 20, 16, 100},
      {"optional header larger than the file", &PeLayout::PeHeader, 20, 16, 0xFFFF},
      {"huge section count", &PeLayout::PeHeader, 6, 16, 0xFFFF},
      {"unknown optional header magic", &PeLayout::OptionalHeader, 0, 16, 0x107},
      {"two data directories only", &PeLayout::ResourceDirectoryEntry, -20, 32, 2},
      {"no resource directory", &PeLayout::ResourceDirectoryEntry, 0, 32, 0},
      {"resource RVA in no section", &PeLayout::ResourceDirectoryEntry, 0, 32, 0x7FFFF000},
      {"resource RVA at the top", &PeLayout::ResourceDirectoryEntry, 0, 32, 0xFFFFFFFF},
      {"resource data past the end", &PeLayout::SectionTable, 40 + 20, 32, 0xFFFFFE00},
      {"huge named count in the root", &PeLayout::ResourceSection, 12, 16, 0xFFFF},
      {"huge numbered count in the root", &PeLayout::ResourceSection, 14, 16, 0xFFFF},
      {"huge count of languages", &PeLayout::LanguageDirectory, 14, 16, 0xFFFF},
      {"name directory out of range", &PeLayout::VersionTypeEntry, 4, 32, 0xFFFFFFFF},
      {"data entry out of range", &PeLayout::LanguageDirectory, 16 + 4, 32, 0x7FFFFFF0},
      {"data RVA in no section", &PeLayout::DataEntry, 0, 32, 0x50},
      {"data size past the section", &PeLayout::DataEntry, 4, 32, 0xFFFFFFFF},
      {"data smaller than its root block", &PeLayout::DataEntry, 4, 32, 40},
      {"root block length zero", &PeLayout::VersionInfo, 0, 16, 0},
      {"root block shorter than its key", &PeLayout::VersionInfo, 0, 16, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNoneAfter([&c](PeImage& image) {
      // A null part measures delta from the start of the file, so the case "header offset past the
      // end" writes 0xFFFFFFF0 at file offset 0x3C.
      const std::size_t at = (c.part ? image.Layout.*c.part : 0) + c.delta;
      // bits chooses a 16-bit or a 32-bit write; for the 16-bit write the value is narrowed.
      c.bits == 16 ? image.PutU16(at, static_cast<std::uint16_t>(c.value))
                   : image.PutU32(at, c.value);
    });
  }
}

TEST(VersionResourceTest, DirectoryLoopsLeaveNoVersionResource) {
  // The entry at a part plus delta made to point at the directory of a part.
  struct Case {
    const char* name;
    std::size_t PeLayout::*entry;
    std::size_t delta;
    std::size_t PeLayout::*target;
  };
  const Case cases[] = {
      {"version type points at the root", &PeLayout::VersionTypeEntry, 0,
       &PeLayout::ResourceSection},
      {"name directory points at itself", &PeLayout::NameDirectory, 16, &PeLayout::NameDirectory},
      {"language directory points at itself", &PeLayout::LanguageDirectory, 16,
       &PeLayout::LanguageDirectory},
      {"language directory points at its parent", &PeLayout::LanguageDirectory, 16,
       &PeLayout::NameDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNoneAfter([&c](PeImage& image) {
      // The rewritten entry leads back to the same directory or to one that encloses it; the read
      // has to end, and end with no resource.
      image.PointEntryAt(image.Layout.*c.entry + c.delta, image.Layout.*c.target);
    });
  }
}

TEST(VersionResourceTest, TruncatedImagesHaveNoVersionResource) {
  struct Case {
    const char* name;
    std::size_t PeLayout::*part;
    std::size_t delta;
  };
  const Case cases[] = {
      {"in the DOS header", nullptr, 0x30},
      {"in the file header", &PeLayout::PeHeader, 10},
      {"in the optional header", &PeLayout::OptionalHeader, 60},
      {"in the section table", &PeLayout::SectionTable, 50},
      {"before the resources", &PeLayout::ResourceSection, 0},
      {"in the root directory", &PeLayout::ResourceSection, 20},
      {"in the data entry", &PeLayout::DataEntry, 8},
      {"in the version data", &PeLayout::VersionInfo, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNoneAfter([&c](PeImage& image) {
      // The file is cut at a part plus delta, so every later byte is gone; "before the resources"
      // cuts exactly where the resource section begins.
      image.Bytes.resize((c.part ? image.Layout.*c.part : 0) + c.delta);
    });
  }
}

// ---- The self-registration test on files ---------------------------------------------

class SelfRegistrationTest : public test::MachineRootFixture {
 protected:
  // Files go under the fixture's root/drive_c folder, and the tests ask about them as C: paths, so
  // x/a.dll is queried as C:\x\a.dll.
  void WriteImage(std::string_view relative, const PeImage& image) {
    temp_.WriteFile(std::string("root/drive_c/") + std::string(relative), image.Text());
  }
};

TEST_F(SelfRegistrationTest, LooksForOleSelfRegisterUnderEachListedTranslation) {
  struct Case {
    const char* name;
    PeKind kind;
    VersionInfoContent content;
    bool expected;
  };
  // OLESelfRegister counts only inside a table whose key names a listed translation, so an
  // unlisted table or a missing translation list gives false. Table keys and the value key match
  // without case, but the value key must match in full.
  const Case cases[] = {
      {"under the only translation", PeKind::Pe32,
       Content({kUsUnicode}, {Table(u"040904b0", {kCompany, kSelfRegister})}), true},
      {"64-bit image", PeKind::Pe32Plus,
       Content({kUsUnicode}, {Table(u"040904b0", {kSelfRegister})}), true},
      {"without it", PeKind::Pe32, Content({kUsUnicode}, {Table(u"040904b0", {kCompany})}), false},
      {"64-bit image without it", PeKind::Pe32Plus,
       Content({kUsUnicode}, {Table(u"040904b0", {kCompany})}), false},
      {"under the second translation only", PeKind::Pe32,
       Content({kUsUnicode, kGermanAnsi},
               {Table(u"040904b0", {kCompany}), Table(u"040704e4", {kSelfRegister})}),
       true},
      {"in a table no translation lists", PeKind::Pe32,
       Content({kUsUnicode}, {Table(u"040904b0", {kCompany}), Table(u"040704e4", {kSelfRegister})}),
       false},
      {"no translation list", PeKind::Pe32, Content({}, {Table(u"040904b0", {kSelfRegister})}),
       false},
      {"key in another case", PeKind::Pe32,
       Content({kUsUnicode}, {Table(u"040904b0", {{u"oleselfREGISTER", u""}})}), true},
      {"table key in upper case", PeKind::Pe32,
       Content({kUsUnicode}, {Table(u"040904B0", {kSelfRegister})}), true},
      {"language and code page padded to four digits each", PeKind::Pe32,
       Content({Translation(0, 0x4E4)}, {Table(u"000004e4", {kSelfRegister})}), true},
      {"value of length zero", PeKind::Pe32,
       Content({kUsUnicode}, {Table(u"040904b0", {{u"OLESelfRegister", std::nullopt}})}), true},
      {"a longer key that begins with it", PeKind::Pe32,
       Content({kUsUnicode}, {Table(u"040904b0", {{u"OLESelfRegisterX", u""}})}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes its image to the same path before the query, so each answer concerns only
    // that case's image.
    WriteImage("x/a.dll", BuildPeImage(c.kind, c.content));
    EXPECT_EQ(IsSelfRegistering(u"C:\\x\\a.dll"), c.expected);
  }
}

TEST_F(SelfRegistrationTest, FilesWithoutVersionResourceAreNot) {
  WriteImage("x/plain.dll", BuildPeImage(PeKind::Pe32, std::nullopt));
  MakeFile("drive_c/x/notes.txt");
  MakeFolder("drive_c/x/folder.dll");
  // A DLL without a version resource, a text file, a missing path and a folder with a DLL name
  // must all answer false.
  for (const std::u16string_view path :
       {u"C:\\x\\plain.dll", u"C:\\x\\notes.txt", u"C:\\x\\missing.dll", u"C:\\x\\folder.dll"}) {
    SCOPED_TRACE(WideToUtf8(path));
    EXPECT_FALSE(IsSelfRegistering(path));
  }
}

}  // namespace
}  // namespace qm::platform
