#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Winsock 2 catalogue as the registry holds it, below
// System\<control set>\Services\WinSock2\Parameters: the protocol catalogue,
// whose entries carry the "PackedCatalogItem" record, and the name-space
// catalogue. Building a machine writes it, the LSP scan reads it back.
namespace qm::os {

inline constexpr std::u16string_view kWinsockParametersBelowControlSet =
    u"Services\\WinSock2\\Parameters";
inline constexpr std::u16string_view kProtocolCatalogName = u"Protocol_Catalog9";
inline constexpr std::u16string_view kNameSpaceCatalogName = u"NameSpace_Catalog5";
inline constexpr std::u16string_view kCatalogEntriesName = u"Catalog_Entries";
inline constexpr std::u16string_view kPackedCatalogItemName = u"PackedCatalogItem";

// An entry's key name: its number, 12 decimal digits ("000000000001").
std::u16string CatalogEntryName(std::size_t number);

// The "PackedCatalogItem" record of a protocol catalogue entry: the provider
// file as zero-terminated 8-bit text in a MAX_PATH field, then the protocol
// description Winsock keeps for it (WSAPROTOCOL_INFOW), little-endian.
struct WinsockProtocolInfo {
  std::string ProviderPath;  // "%SystemRoot%\system32\mswsock.dll"
  std::array<std::uint32_t, 4> ServiceFlags{};
  std::uint32_t ProviderFlags = 0;
  std::array<std::uint8_t, 16> ProviderId{};  // the provider's GUID as stored
  std::uint32_t CatalogEntryId = 0;
  // 0 a layered provider, 1 a base provider, more: a chain of those entries.
  std::int32_t ChainLength = 0;
  std::array<std::uint32_t, 7> ChainEntries{};
  std::int32_t Version = 0;
  std::int32_t AddressFamily = 0;
  std::int32_t MaxSocketAddress = 0;
  std::int32_t MinSocketAddress = 0;
  std::int32_t SocketType = 0;
  std::int32_t Protocol = 0;
  std::int32_t ProtocolMaxOffset = 0;
  std::int32_t NetworkByteOrder = 0;
  std::int32_t SecurityScheme = 0;
  std::uint32_t MessageSize = 0;
  std::uint32_t ProviderReserved = 0;
  std::u16string ProtocolName;  // "MSAFD Tcpip [TCP/IP]"

  bool operator==(const WinsockProtocolInfo&) const = default;
};

inline constexpr std::size_t kProviderPathSize = 260;      // bytes, with the zero
inline constexpr std::size_t kProtocolNameSize = 256;      // 16-bit characters, with the zero
inline constexpr std::size_t kPackedCatalogItemSize = 888;  // path field and description

// The record's bytes. A path or name too long for its field is cut so that
// the field still ends in a zero.
std::vector<std::uint8_t> PackCatalogItem(const WinsockProtocolInfo& info);

// The record read back; nothing when the data is shorter than a record.
// Bytes after the record (later Windows versions append some) are ignored.
std::optional<WinsockProtocolInfo> UnpackCatalogItem(std::span<const std::uint8_t> data);

// The provider file alone: the bytes before the first zero, at most the
// path field.
std::string CatalogItemProviderPath(std::span<const std::uint8_t> data);

}  // namespace qm::os
