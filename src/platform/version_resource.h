#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The version resource of a Windows program file (PE32 or PE32+ image), read
// by a small bounded reader of our own: program files are outside input, often
// hostile, so any bytes give a result or "none", never a read out of bounds,
// and the work stays bounded whatever the counts and offsets in the file say.
namespace qm::platform {

// One block of a VS_VERSIONINFO tree: its key, its value and its children.
struct VersionBlock {
  std::u16string Key;
  std::uint16_t Type = 0;           // 1: the value is text, 0: binary
  std::vector<std::uint8_t> Value;  // as stored (text: UTF-16LE)
  std::vector<VersionBlock> Children;
};

// The file version of the fixed file information: Ms holds major << 16 |
// minor, Ls release << 16 | build.
struct FileVersion {
  std::uint32_t Ms = 0;
  std::uint32_t Ls = 0;
  bool operator==(const FileVersion&) const = default;
};

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

class VersionResource {
 public:
  explicit VersionResource(VersionBlock root) : root_(std::move(root)) {}

  const VersionBlock& Root() const { return root_; }

  // The block a sub-block path names, found as VerQueryValueW finds it:
  // components separated by "\" (empty components skipped, so "" and "\" name
  // the root), keys compared without regard to case. nullptr when missing.
  const VersionBlock* FindBlock(std::u16string_view subBlock) const;

  // The text value of the block: its code units up to the first zero. An
  // existing block with an empty value gives an empty text.
  std::optional<std::u16string> QueryString(std::u16string_view subBlock) const;

  // The entries of "\VarFileInfo\Translation", each language | code page << 16,
  // in stored order; empty when there is no such value.
  std::vector<std::uint32_t> Translations() const;

  // The file version of the root's VS_FIXEDFILEINFO; none when the root has
  // no value of that size or its signature is wrong.
  std::optional<FileVersion> FixedFileVersion() const;

 private:
  VersionBlock root_;
};

// The VS_VERSIONINFO tree of bytes that begin with its root block.
std::optional<VersionResource> ParseVersionInfo(std::span<const std::uint8_t> data);

// The version resource (type RT_VERSION, any name and language: the first
// one in directory order that parses) of a PE image in memory.
std::optional<VersionResource> ReadVersionResource(std::span<const std::uint8_t> image);

// ReadVersionResource over the content of a file (Windows path). Files above
// kMaxVersionFileSize are not read.
inline constexpr std::uint64_t kMaxVersionFileSize = 64ull << 20;
std::optional<VersionResource> ReadFileVersionResource(std::u16string_view windowsPath);

}  // namespace qm::platform
