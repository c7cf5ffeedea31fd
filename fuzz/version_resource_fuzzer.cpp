// Program files are outside input, often made by the very authors we scan
// for. Whatever the bytes, reading the version resource must not crash or
// read out of bounds, and what it answers must hang together.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/version_resource.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "version_resource_fuzzer: %s\n", what);
  std::abort();
}

// The tree holds nothing but bytes of the input: its values together are no
// larger than it, and its depth stays within the parser's bound.
void CheckTree(const qm::platform::VersionBlock& block, int depth, std::size_t& valueBytes) {
  if (depth > 8) Fail("tree deeper than the bound");
  valueBytes += block.Value.size();
  for (const auto& child : block.Children) CheckTree(child, depth + 1, valueBytes);
}

void Query(const qm::platform::VersionResource& resource, std::size_t inputSize) {
  std::size_t valueBytes = 0;
  CheckTree(resource.Root(), 0, valueBytes);
  if (valueBytes > inputSize) Fail("values larger than the input");
  if (resource.FindBlock(u"\\") != &resource.Root()) Fail("\"\\\" is not the root");
  resource.FixedFileVersion();
  resource.QueryString(u"\\stringfileinfo\\\\040904B0\\CompanyName\\");
  for (const std::uint32_t translation : resource.Translations()) {
    std::u16string path = u"\\StringFileInfo\\";
    for (const int shift : {12, 8, 4, 0, 28, 24, 20, 16}) {
      path += u"0123456789abcdef"[(translation >> shift) & 0xF];
    }
    resource.QueryString(path + u"\\OLESelfRegister");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto resource = qm::platform::ReadVersionResource(bytes)) Query(*resource, size);
  // The block parser alone, which image-shaped input reaches only rarely.
  if (const auto resource = qm::platform::ParseVersionInfo(bytes)) Query(*resource, size);
  return 0;
}
