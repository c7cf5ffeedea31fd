/*
 * Copies a registry key tree into memory and writes it back. Load reads a key's values byte for
 * byte, then recurses into each subkey that opens with full access, down to 512 levels. SaveToKey
 * writes the values back and creates each subkey, recursing the same way, and
 * TRegistryValue::WriteToKey sets one value and logs a failure.
 */
#include "scanners/registry/registry_tree.h"

#include <fmt/format.h>

#include "platform/base/log_sink.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_names.h"
#include "platform/transport_form.h"

namespace qm::scanners {
namespace {

// Deeper than any key path the registry allows (512 levels); stops a copy
// through a link key that points back above itself.
constexpr int kMaxTreeDepth = 512;

}  // namespace

bool TRegistryValue::WriteToKey(os::HKEY key) const {
  const std::uint32_t rc =
      os::RegSetValueExW(key, platform::FromTransport(Name), DataType, Data.data(),
                         static_cast<std::uint32_t>(Data.size()));
  if (rc == os::ERROR_SUCCESS) return true;
  WriteLog(fmt::format("Restore Value: cannot create value {}:{}: {}",
                       platform::RootKeyShortName(key), Name, os::ErrorNumberText(rc)));
  return false;
}

bool TRegistryTree::LoadFromKey(os::HKEY key) {
  return Load(key, 0);
}

bool TRegistryTree::Load(os::HKEY key, int depth) {
  os::RegKeyInfo info;
  if (os::RegQueryInfoKeyW(key, &info) != os::ERROR_SUCCESS) return false;

  // The buffer is sized once to the key's longest value data; a value reported larger than the
  // buffer is skipped rather than cut short.
  std::vector<std::uint8_t> buffer(info.MaxValueLen);
  for (std::uint32_t index = 0; index < info.Values; ++index) {
    std::u16string name;
    TRegistryValue value;
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    if (os::RegEnumValueW(key, index, &name, &value.DataType, buffer.data(), &size) !=
            os::ERROR_SUCCESS ||
        size > buffer.size()) {
      continue;
    }
    value.Name = platform::ToTransport(name);
    value.Data.assign(buffer.begin(), buffer.begin() + size);
    Values.push_back(std::move(value));
  }

  // At the depth limit the key's values are still kept, but its subkeys are not read.
  if (depth >= kMaxTreeDepth) return true;
  for (std::uint32_t index = 0; index < info.SubKeys; ++index) {
    std::u16string name;
    if (os::RegEnumKeyExW(key, index, &name) != os::ERROR_SUCCESS) continue;
    os::HKEY subkey = 0;
    if (os::RegOpenKeyExW(key, name, os::KEY_ALL_ACCESS, &subkey) != os::ERROR_SUCCESS) continue;
    auto tree = std::make_unique<TRegistryTree>(platform::ToTransport(name));
    tree->Load(subkey, depth + 1);
    os::RegCloseKey(subkey);
    SubKeys.push_back(std::move(tree));
  }
  return true;
}

bool TRegistryTree::SaveToKey(os::HKEY key) const {
  // Value write failures are logged but do not change the result; only a subkey that cannot be
  // created, at any depth, makes it false, and the remaining subkeys are still written.
  for (const TRegistryValue& value : Values) value.WriteToKey(key);
  bool created = true;
  for (const auto& tree : SubKeys) {
    os::HKEY subkey = 0;
    const std::uint32_t rc = os::RegCreateKeyExW(key, platform::FromTransport(tree->Name),
                                                 os::KEY_ALL_ACCESS, &subkey);
    if (rc != os::ERROR_SUCCESS) {
      WriteLog(fmt::format("could not create key {}\\{}: {}", platform::RootKeyShortName(key),
                           tree->Name, os::ErrorNumberText(rc)));
      created = false;
      continue;
    }
    if (!tree->SaveToKey(subkey)) created = false;
    os::RegCloseKey(subkey);
  }
  return created;
}

}  // namespace qm::scanners
