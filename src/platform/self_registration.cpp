#include "platform/self_registration.h"

#include <fmt/format.h>

#include "platform/base/code_page.h"
#include "platform/version_resource.h"

namespace qm::platform {

bool IsSelfRegistering(std::u16string_view path) {
  const std::optional<VersionResource> resource = ReadFileVersionResource(path);
  if (!resource) return false;
  // Each translation names a string table: language and code page as four
  // lower-case hexadecimal digits each.
  for (const std::uint32_t translation : resource->Translations()) {
    const std::string subBlock = fmt::format("\\StringFileInfo\\{:04x}{:04x}\\OLESelfRegister",
                                             translation & 0xFFFF, translation >> 16);
    if (resource->FindBlock(AnsiToWide(subBlock)) != nullptr) return true;
  }
  return false;
}

}  // namespace qm::platform
