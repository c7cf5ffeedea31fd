// The enciphered, compressed envelope of the definitions database.
#include <nettle/arcfour.h>

#include <gtest/gtest.h>

#include <random>

#include "core/database.h"
#include "core/database_file.h"
#include "support/database_builder.h"
#include "support/hex_text.h"
#include "support/temp_folder.h"

namespace qm::core {
namespace {

using test::HexText;

TEST(BlockCipher, MatchesReferenceKeystreamAndRestartsCountersEveryBlock) {
  // The key is the SHA-1 digest of the passphrase.
  EXPECT_EQ(HexText(DeriveCipherKey("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexText(DatabaseCipherKey()), "a568c9684b1118942f6a52641fd25594e8a4fae5");

  // Keystream computed independently: block 0 is plain RC4; block 1 restarts
  // i and j at 0 with the permutation carried on. Continuous RC4 would give
  // 37951e11... at offset 8192.
  std::vector<std::uint8_t> zeros(kCipherBlockSize + 16, 0);
  ApplyBlockCipher(zeros, DatabaseCipherKey());
  EXPECT_EQ(HexText(std::span(zeros).first(16)), "6e5e168ad6ba949d6174affdba499ef6");
  EXPECT_EQ(HexText(std::span(zeros).subspan(kCipherBlockSize, 16)),
            "ef80cfc315e8ecec4b1c0f2181b2fcce");
}

class EnvelopeTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetPublishedDatabase(); }

  static std::string IncompressiblePattern(std::size_t size) {
    std::mt19937 random(42);
    std::string pattern(size, '\0');
    for (char& c : pattern) c = static_cast<char>(random());
    return pattern;
  }

  // The typed-value stream of a one-record database with that pattern.
  static std::vector<std::uint8_t> StreamWithPattern(const std::string& pattern) {
    TypedValueWriter writer;
    test::MakeTree({{1, "Adware", "Big", "", 1, {{1, "FN", pattern}}}}).SaveToStream(writer);
    return writer.Bytes();
  }

  struct SizedFile {
    std::vector<std::uint8_t> file;
    std::string pattern;
    std::size_t streamLength = 0;
  };

  // A database file of exactly `fileSize` bytes.
  static SizedFile FileOfSize(std::size_t fileSize) {
    for (std::size_t length = fileSize - 120; length < fileSize; ++length) {
      SizedFile sized{{}, IncompressiblePattern(length)};
      const auto stream = StreamWithPattern(sized.pattern);
      sized.file = EncipherDatabaseStream(stream);
      sized.streamLength = stream.size();
      if (sized.file.size() == fileSize) return sized;
    }
    ADD_FAILURE() << "no pattern length gives a file of " << fileSize << " bytes";
    return {};
  }

  std::unique_ptr<TDB> Load(const std::vector<std::uint8_t>& file) {
    return std::make_unique<TDB>(folder.WriteFile(kDatabaseFileName, test::AsString(file)));
  }

  test::TempFolder folder;
};

TEST_F(EnvelopeTest, FilesAtTheBlockBoundaryLoad) {
  for (const std::size_t size :
       {kCipherBlockSize, kCipherBlockSize + 1, 3 * kCipherBlockSize + 5}) {
    SCOPED_TRACE(size);
    const auto sized = FileOfSize(size);
    ASSERT_EQ(sized.file.size(), size);

    // The stored length (the last plaintext bytes, in the second block for
    // 8193 bytes) deciphers to the real stream length.
    auto plaintext = sized.file;
    ApplyBlockCipher(plaintext, DatabaseCipherKey());
    EXPECT_EQ(StoredLength(plaintext), sized.streamLength);

    const auto db = Load(sized.file);
    ASSERT_EQ(db->Count(), 1) << db->LastLoadError();
    EXPECT_EQ(db->Records(0)->Pattern(), sized.pattern);
  }
}

TEST_F(EnvelopeTest, ContinuousRc4IsNotTheFormat) {
  // The same plaintext enciphered as one continuous RC4 stream must not load:
  // from offset 8192 on its bytes decipher wrongly.
  auto file = FileOfSize(3 * kCipherBlockSize).file;
  ApplyBlockCipher(file, DatabaseCipherKey());  // back to plaintext
  arcfour_ctx context;
  arcfour_set_key(&context, DatabaseCipherKey().size(), DatabaseCipherKey().data());
  arcfour_crypt(&context, file.size(), file.data(), file.data());

  const auto db = Load(file);
  EXPECT_EQ(db->Count(), 0);
  EXPECT_NE(db->LastLoadError().find("cannot decode"), std::string::npos);
}

TEST_F(EnvelopeTest, StoredLengthBoundsTheInflatedSize) {
  TypedValueWriter writer;
  test::MakeTree({{1, "Adware", "A", "", 1, {{1, "FN", std::string(5000, 'x')}}}})
      .SaveToStream(writer);
  const auto realLength = static_cast<std::uint32_t>(writer.Bytes().size());
  struct Case {
    std::uint32_t storedLength;
    bool loads;
  };
  const Case cases[] = {{realLength, true},     {realLength - 1, false}, {0, false},
                        {realLength + 1, true}, {realLength * 10, true}, {0xFFFFFFFFu, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedLength);
    const auto db = Load(EncipherDatabaseStream(writer.Bytes(), c.storedLength));
    EXPECT_EQ(db->Count(), c.loads ? 1 : 0);
    EXPECT_EQ(db->Date(), c.loads ? "06/01/2005" : "");
  }
}

TEST_F(EnvelopeTest, DamagedFilesFailToDecode) {
  const auto good = EncipherDatabaseStream(StreamWithPattern(std::string(300, 'p')));
  std::vector<std::uint8_t> flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;  // caught by the Adler-32 check or the inflater
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 10);
  const std::vector<std::uint8_t> cases[] = {
      {}, {1, 2, 3}, flipped, truncated, std::vector<std::uint8_t>(4096, 0x5A)};
  for (const auto& file : cases) {
    SCOPED_TRACE(file.size());
    std::vector<std::uint8_t> decoded{1, 2, 3};
    EXPECT_FALSE(TDB::DecodeFile(file, decoded));
    const auto db = Load(file);
    EXPECT_EQ(db->Count(), 0);
  }
}

}  // namespace
}  // namespace qm::core
