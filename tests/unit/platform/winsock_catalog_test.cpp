/*
 * Checks the conversion between WinsockProtocolInfo and the fixed-size byte record of a Winsock
 * catalog entry. The record holds a single-byte provider path field of kProviderPathSize bytes,
 * then the protocol description as little-endian 32-bit numbers and a 16-bit name. Packing cuts
 * overlong texts to keep a terminating zero, unpacking ignores extra trailing bytes and refuses
 * short records, and CatalogItemProviderPath reads the path from input of any length. Entry names
 * are twelve-digit decimals.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/winsock_catalog.h"

namespace qm::os {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian 32-bit value. The top byte is widened first, because shifting a promoted
// int left by 24 could overflow into its sign bit.
std::uint32_t NumberAt(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Every field a different value, so a field read from the wrong place shows.
WinsockProtocolInfo SampleInfo() {
  WinsockProtocolInfo info;
  info.ProviderPath = "%SystemRoot%\\system32\\badlsp.dll";
  info.ServiceFlags = {0x20066, 2, 3, 4};
  info.ProviderFlags = 0x8;
  // Provider id bytes run from 0xA0 to 0xAF, checked at offsets 280 and 295.
  for (std::uint8_t i = 0; i < 16; ++i) info.ProviderId[i] = static_cast<std::uint8_t>(0xA0 + i);
  info.CatalogEntryId = 1001;
  info.ChainLength = 3;
  // Seven entries of four bytes each start at offset 304, so the third lies at 312 and the seventh
  // at 328.
  info.ChainEntries = {1001, 1002, 1003, 0, 0, 0, 7};
  info.Version = 2;
  info.AddressFamily = 23;
  info.MaxSocketAddress = 28;
  info.MinSocketAddress = 16;
  info.SocketType = 1;
  info.Protocol = 6;
  info.ProtocolMaxOffset = 255;
  info.NetworkByteOrder = 0;
  // Stored as its two's-complement bits, this reads back as 0xFFFFFFFF.
  info.SecurityScheme = -1;
  info.MessageSize = 0xFFBB;
  info.ProviderReserved = 0x12345678;
  info.ProtocolName = u"MSAFD Tcpip [TCP/IP] \u00e9";
  return info;
}

// The fields lie where Winsock reads them: the path field, then the
// protocol description as Windows lays it out.
TEST(WinsockCatalog, PackedItemHasTheWindowsLayout) {
  const Bytes packed = PackCatalogItem(SampleInfo());
  ASSERT_EQ(packed.size(), kPackedCatalogItemSize);
  const std::string path = "%SystemRoot%\\system32\\badlsp.dll";
  // The path is single-byte text with its zero right after it.
  EXPECT_EQ(std::string(packed.begin(), packed.begin() + static_cast<long>(path.size()) + 1),
            path + '\0');
  struct Field {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
  };
  // After the 260-byte path field come four service flags at 260 to 275, provider flags at 276 and
  // a 16-byte id at 280, then four-byte numbers. Network byte order at 360 is zero in the sample,
  // so a misplaced read there would not show, and it is not listed.
  const Field fields[] = {
      {"service flags", 260, 0x20066},
      {"fourth service flags", 272, 4},
      {"provider flags", 276, 0x8},
      {"catalogue entry id", 296, 1001},
      {"chain length", 300, 3},
      {"third chain entry", 312, 1003},
      {"last chain entry", 328, 7},
      {"version", 332, 2},
      {"address family", 336, 23},
      {"largest address", 340, 28},
      {"smallest address", 344, 16},
      {"socket type", 348, 1},
      {"protocol", 352, 6},
      {"protocol offset", 356, 255},
      {"security scheme", 364, 0xFFFFFFFF},
      {"message size", 368, 0xFFBB},
      {"reserved", 372, 0x12345678},
  };
  for (const Field& field : fields) {
    EXPECT_EQ(NumberAt(packed, field.offset), field.value) << field.name;
  }
  EXPECT_EQ(packed[280], 0xA0);  // the provider id
  EXPECT_EQ(packed[295], 0xAF);
  EXPECT_EQ(packed[376], 'M');  // the name, 16-bit
  EXPECT_EQ(packed[377], 0);
  // The name starts at 376 with two bytes per character. é is the 22nd character, index 21, so its
  // low byte is at 376 + 42.
  EXPECT_EQ(packed[376 + 2 * 21], 0xE9);
  EXPECT_EQ(packed[376 + 2 * 22], 0);  // its terminating zero
}

TEST(WinsockCatalog, UnpackGivesBackWhatWasPacked) {
  const WinsockProtocolInfo info = SampleInfo();
  Bytes packed = PackCatalogItem(info);
  EXPECT_EQ(UnpackCatalogItem(packed), info);
  EXPECT_EQ(CatalogItemProviderPath(packed), info.ProviderPath);

  // Later Windows versions append bytes: they are ignored.
  packed.resize(packed.size() + 40, 0x55);
  EXPECT_EQ(UnpackCatalogItem(packed), info);

  // Shorter than a record: nothing, though the path alone is still there.
  packed.resize(kPackedCatalogItemSize - 1);
  EXPECT_EQ(UnpackCatalogItem(packed), std::nullopt);
  EXPECT_EQ(CatalogItemProviderPath(packed), info.ProviderPath);
}

TEST(WinsockCatalog, OverlongTextsAreCutInsideTheirFields) {
  WinsockProtocolInfo info = SampleInfo();
  info.ProviderPath = std::string(400, 'p');
  info.ProtocolName = std::u16string(300, u'n');
  const Bytes packed = PackCatalogItem(info);
  ASSERT_EQ(packed.size(), kPackedCatalogItemSize);
  // The last byte of the path field stays zero, so a 400-byte path keeps kProviderPathSize - 1
  // bytes and the name keeps kProtocolNameSize - 1 characters.
  EXPECT_EQ(packed[kProviderPathSize - 1], 0);
  const std::optional<WinsockProtocolInfo> back = UnpackCatalogItem(packed);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ProviderPath, std::string(kProviderPathSize - 1, 'p'));
  EXPECT_EQ(back->ProtocolName, std::u16string(kProtocolNameSize - 1, u'n'));
  // Fields after the texts keep their values, so the cut texts did not spill into them.
  EXPECT_EQ(back->CatalogEntryId, info.CatalogEntryId);
}

TEST(WinsockCatalog, ProviderPathOfHostileData) {
  // No zero in the path field: the path stops at the field's end.
  const Bytes noZero(kPackedCatalogItemSize, 'a');
  // With no zero, the whole field of kProviderPathSize bytes comes back, and shorter input stops
  // at its own end.
  EXPECT_EQ(CatalogItemProviderPath(noZero), std::string(kProviderPathSize, 'a'));
  EXPECT_EQ(CatalogItemProviderPath(Bytes{'a', 'b'}), "ab");
  EXPECT_EQ(CatalogItemProviderPath(Bytes{}), "");
}

TEST(WinsockCatalog, EntryNamesAreTwelveDigits) {
  // Numbers are padded on the left with zeros to twelve decimal digits.
  EXPECT_EQ(CatalogEntryName(1), u"000000000001");
  EXPECT_EQ(CatalogEntryName(12), u"000000000012");
  EXPECT_EQ(CatalogEntryName(999999999999), u"999999999999");
}

}  // namespace
}  // namespace qm::os
