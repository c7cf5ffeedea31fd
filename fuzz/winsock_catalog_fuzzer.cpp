// Feeds hostile registry data to the reader of Winsock catalogue records and
// checks that what it reads survives being packed and read again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/os/winsock_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::os;
  const std::span<const std::uint8_t> bytes(data, size);
  if (CatalogItemProviderPath(bytes).size() > kProviderPathSize) __builtin_trap();
  const auto info = UnpackCatalogItem(bytes);
  if (info.has_value() != (size >= kPackedCatalogItemSize)) __builtin_trap();
  if (!info) return 0;
  if (info->ProviderPath != CatalogItemProviderPath(bytes)) __builtin_trap();
  // Texts that fill their whole field lose their last character to the zero
  // that packing always writes.
  WinsockProtocolInfo expected = *info;
  if (expected.ProviderPath.size() >= kProviderPathSize) {
    expected.ProviderPath.resize(kProviderPathSize - 1);
  }
  if (expected.ProtocolName.size() >= kProtocolNameSize) {
    expected.ProtocolName.resize(kProtocolNameSize - 1);
  }
  const auto again = UnpackCatalogItem(PackCatalogItem(*info));
  if (!again || *again != expected) __builtin_trap();
  return 0;
}
