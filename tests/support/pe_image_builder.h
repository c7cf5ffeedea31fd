#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small Windows program images built byte by byte, for the tests and fuzz
// seeds of the version-resource reader: a PE32 or PE32+ image with a ".text"
// and a ".rsrc" section whose resource tree holds a few other types and,
// when asked, an RT_VERSION resource with the given content. The layout of
// the result is returned too, so that tests can damage chosen parts.
namespace qm::test {

// One string of a string table. No value: stored with a value length of 0.
struct VersionString {
  std::u16string Key;
  std::optional<std::u16string> Value;
};

struct VersionStringTable {
  std::u16string Key;  // language and code page, e.g. "040904b0"
  std::vector<VersionString> Strings;
};

// The content of a VS_VERSIONINFO.
struct VersionInfoContent {
  bool FixedInfo = true;
  std::uint32_t FileVersionMs = 0x00010002;
  std::uint32_t FileVersionLs = 0x00030004;
  std::vector<std::uint32_t> Translations;  // each language | code page << 16
  std::vector<VersionStringTable> StringTables;
};

// The VS_VERSIONINFO bytes alone (they start 4-byte aligned in an image).
std::vector<std::uint8_t> BuildVersionInfo(const VersionInfoContent& content);

enum class PeKind { Pe32, Pe32Plus };

// File offsets of the parts of a built image.
struct PeLayout {
  std::size_t PeHeader = 0;  // "PE\0\0"
  std::size_t OptionalHeader = 0;
  std::size_t ResourceDirectoryEntry = 0;  // data directory 2: RVA, size
  std::size_t SectionTable = 0;
  std::size_t ResourceSection = 0;  // the root resource directory
  std::uint32_t ResourceRva = 0;
  // The RT_VERSION path (zero when the image has no version resource):
  std::size_t VersionTypeEntry = 0;  // entry of the root directory
  std::size_t NameDirectory = 0;
  std::size_t LanguageDirectory = 0;
  std::size_t DataEntry = 0;
  std::size_t VersionInfo = 0;
};

struct PeImage {
  std::vector<std::uint8_t> Bytes;
  PeLayout Layout;

  std::string_view Text() const {
    return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()};
  }
  void PutU16(std::size_t offset, std::uint16_t value);
  void PutU32(std::size_t offset, std::uint32_t value);
  // Makes the directory entry at `entry` point at the directory at file offset
  // `directory` (a loop when that is its own directory or an ancestor).
  void PointEntryAt(std::size_t entry, std::size_t directory);
};

// No version: the resource tree holds other types only.
PeImage BuildPeImage(PeKind kind, const std::optional<VersionInfoContent>& version);

// language | code page << 16, the form of a translation entry.
constexpr std::uint32_t Translation(std::uint16_t language, std::uint16_t codePage) {
  return language | static_cast<std::uint32_t>(codePage) << 16;
}

}  // namespace qm::test
