/*
 * Converts between WinsockProtocolInfo and its fixed little-endian "PackedCatalogItem" record, and
 * names catalogue entry keys. PackCatalogItem writes the fields through PutNumber in the same
 * order that UnpackCatalogItem reads them through a FieldReader, so any change to the field list
 * must be made in both. The record adds up to 888 bytes: 260 of path, 116 of numbers and
 * identifier, and 512 of name.
 */
#include "platform/os/winsock_catalog.h"

#include <algorithm>

#include "platform/base/utf16_bytes.h"

namespace qm::os {
namespace {

// Low byte first: 0x01020304 is written as 04 03 02 01.
void PutNumber(std::vector<std::uint8_t>& bytes, std::uint32_t number) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(number >> shift));
}

void PutNumber(std::vector<std::uint8_t>& bytes, std::int32_t number) {
  PutNumber(bytes, static_cast<std::uint32_t>(number));
}

// Reads the record's fields in order; the caller has checked the size.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> data) : data_(data) {}

  // The inverse of PutNumber; it then moves four bytes on.
  void Take(std::uint32_t& number) {
    number = static_cast<std::uint32_t>(data_[at_]) |
             static_cast<std::uint32_t>(data_[at_ + 1]) << 8 |
             static_cast<std::uint32_t>(data_[at_ + 2]) << 16 |
             static_cast<std::uint32_t>(data_[at_ + 3]) << 24;
    at_ += 4;
  }
  void Take(std::int32_t& number) {
    std::uint32_t bits = 0;
    Take(bits);
    number = static_cast<std::int32_t>(bits);
  }
  // Fills every element in turn. The 16-byte identifier takes the plain overload below, which wins
  // over this template.
  template <typename T, std::size_t N>
  void Take(std::array<T, N>& numbers) {
    for (T& number : numbers) Take(number);
  }
  void Take(std::array<std::uint8_t, 16>& bytes) {
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), bytes.size(), bytes.begin());
    at_ += bytes.size();
  }
  std::span<const std::uint8_t> Field(std::size_t size) {
    const std::span<const std::uint8_t> field = data_.subspan(at_, size);
    at_ += size;
    return field;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

}  // namespace

// Digits fill twelve zeros from the right, so 42 gives "000000000042". A number longer than twelve
// digits keeps only its last twelve, because the loop stops when the string is full.
std::u16string CatalogEntryName(std::size_t number) {
  std::u16string name(12, u'0');
  for (std::size_t at = name.size(); number != 0 && at != 0; number /= 10) {
    name[--at] = static_cast<char16_t>(u'0' + number % 10);
  }
  return name;
}

std::vector<std::uint8_t> PackCatalogItem(const WinsockProtocolInfo& info) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kPackedCatalogItemSize);
  // At most 259 bytes are copied, so padding to 260 always leaves a zero at the field's end.
  const std::size_t pathLength = std::min(info.ProviderPath.size(), kProviderPathSize - 1);
  bytes.insert(bytes.end(), info.ProviderPath.begin(),
               info.ProviderPath.begin() + static_cast<std::ptrdiff_t>(pathLength));
  bytes.resize(kProviderPathSize, 0);
  for (const std::uint32_t flags : info.ServiceFlags) PutNumber(bytes, flags);
  PutNumber(bytes, info.ProviderFlags);
  bytes.insert(bytes.end(), info.ProviderId.begin(), info.ProviderId.end());
  PutNumber(bytes, info.CatalogEntryId);
  PutNumber(bytes, info.ChainLength);
  // All seven chain entries are written, whatever ChainLength holds.
  for (const std::uint32_t entry : info.ChainEntries) PutNumber(bytes, entry);
  for (const std::int32_t number :
       {info.Version, info.AddressFamily, info.MaxSocketAddress, info.MinSocketAddress,
        info.SocketType, info.Protocol, info.ProtocolMaxOffset, info.NetworkByteOrder,
        info.SecurityScheme}) {
    PutNumber(bytes, number);
  }
  PutNumber(bytes, info.MessageSize);
  PutNumber(bytes, info.ProviderReserved);
  // At most 255 characters, which is 510 bytes. The record then reaches 376 + 510 = 886 bytes, and
  // padding to 888 keeps the name's zero.
  const std::u16string_view name =
      std::u16string_view(info.ProtocolName).substr(0, kProtocolNameSize - 1);
  platform::AppendUtf16LeBytes(bytes, name);
  bytes.resize(kPackedCatalogItemSize, 0);
  return bytes;
}

std::optional<WinsockProtocolInfo> UnpackCatalogItem(std::span<const std::uint8_t> data) {
  // With this check every fixed-offset read below stays inside the data.
  if (data.size() < kPackedCatalogItemSize) return std::nullopt;
  WinsockProtocolInfo info;
  info.ProviderPath = CatalogItemProviderPath(data);
  FieldReader reader(data.subspan(kProviderPathSize));
  reader.Take(info.ServiceFlags);
  reader.Take(info.ProviderFlags);
  reader.Take(info.ProviderId);
  reader.Take(info.CatalogEntryId);
  reader.Take(info.ChainLength);
  reader.Take(info.ChainEntries);
  for (std::int32_t* number :
       {&info.Version, &info.AddressFamily, &info.MaxSocketAddress, &info.MinSocketAddress,
        &info.SocketType, &info.Protocol, &info.ProtocolMaxOffset, &info.NetworkByteOrder,
        &info.SecurityScheme}) {
    reader.Take(*number);
  }
  reader.Take(info.MessageSize);
  reader.Take(info.ProviderReserved);
  const std::span<const std::uint8_t> name = reader.Field(2 * kProtocolNameSize);
  info.ProtocolName = platform::Utf16FromLeBytes(name.data(), name.size());
  // A name with no zero in all 256 characters keeps its full length, since find then answers npos.
  info.ProtocolName.resize(std::min(info.ProtocolName.find(u'\0'), info.ProtocolName.size()));
  return info;
}

std::string CatalogItemProviderPath(std::span<const std::uint8_t> data) {
  // Data shorter than the field is read as far as it goes; with no zero, the whole field is the
  // path.
  const std::span<const std::uint8_t> field = data.first(std::min(data.size(), kProviderPathSize));
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

}  // namespace qm::os
