#include "platform/version_resource.h"

#include <algorithm>
#include <cstring>

#include "platform/base/utf16_bytes.h"
#include "platform/base/wide_paths.h"
#include "platform/os/files.h"

namespace qm::platform {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Every offset and size read from the file is checked in 64-bit arithmetic
// before use, so no sum of file values can wrap around.
bool Fits(Bytes bytes, std::uint64_t offset, std::uint64_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

// Callers check Fits first.
std::uint16_t U16At(Bytes bytes, std::uint64_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
std::uint32_t U32At(Bytes bytes, std::uint64_t offset) {
  return static_cast<std::uint32_t>(U16At(bytes, offset)) |
         static_cast<std::uint32_t>(U16At(bytes, offset + 2)) << 16;
}

std::uint64_t AlignUp4(std::uint64_t offset) {
  return (offset + 3) & ~std::uint64_t{3};
}

// ---- VS_VERSIONINFO ------------------------------------------------------------

constexpr std::uint64_t kBlockHeaderSize = 6;  // wLength, wValueLength, wType
constexpr std::uint16_t kTextValue = 1;
// Real resources nest four deep (root, StringFileInfo, table, string); the
// bound keeps the recursion small whatever the lengths say.
constexpr int kMaxBlockDepth = 8;
constexpr std::size_t kFixedFileInfoSize = 52;

// Parses the block at `offset` that must end by `limit` (offset <= limit).
// False when its header or key does not fit; a child that does not fit ends
// the list of children. Alignment is to 4 bytes from the start of `data`.
bool ParseBlock(Bytes data, std::uint64_t offset, std::uint64_t limit, int depth,
                VersionBlock& block) {
  if (limit - offset < kBlockHeaderSize) return false;
  const std::uint16_t length = U16At(data, offset);
  const std::uint16_t valueLength = U16At(data, offset + 2);
  block.Type = U16At(data, offset + 4);
  if (length < kBlockHeaderSize + 2 || length > limit - offset) return false;
  const std::uint64_t end = offset + length;

  const std::uint64_t keyStart = offset + kBlockHeaderSize;
  std::uint64_t pos = keyStart;
  for (;;) {
    if (end - pos < 2) return false;  // the key has no terminating zero
    if (U16At(data, pos) == 0) break;
    pos += 2;
  }
  block.Key = Utf16FromLeBytes(data.data() + keyStart, pos - keyStart);

  // A text value's length counts code units, a binary one's bytes. Tools
  // that count a text in bytes overstate it: what lies beyond the block is
  // not taken.
  pos = AlignUp4(pos + 2);
  const std::uint64_t valueSize = block.Type == kTextValue ? 2ull * valueLength : valueLength;
  if (pos < end) {
    const std::uint64_t taken = std::min(valueSize, end - pos);
    block.Value.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                       data.begin() + static_cast<std::ptrdiff_t>(pos + taken));
  }
  pos = AlignUp4(pos + valueSize);

  if (depth >= kMaxBlockDepth) return true;
  while (pos < end) {
    VersionBlock child;
    if (!ParseBlock(data, pos, end, depth + 1, child)) break;
    pos = AlignUp4(pos + U16At(data, pos));
    block.Children.push_back(std::move(child));
  }
  return true;
}

// ---- PE image -------------------------------------------------------------------

constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kNewHeaderOffsetField = 0x3C;
constexpr std::uint64_t kFileHeaderSize = 20;  // after the 4-byte "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint64_t kSectionHeaderSize = 40;

struct Section {
  std::uint32_t VirtualAddress = 0;
  std::uint32_t RawSize = 0;
  std::uint32_t RawOffset = 0;
};

struct PeImage {
  Bytes Image;
  std::uint32_t ResourceRva = 0;
  std::vector<Section> Sections;

  // The bytes of the file from an RVA to the end of its section's data
  // (what lies beyond the file is left out); none when no section holds it.
  std::optional<Bytes> AtRva(std::uint32_t rva) const {
    for (const Section& section : Sections) {
      if (rva < section.VirtualAddress) continue;
      const std::uint64_t delta = rva - section.VirtualAddress;
      if (delta >= section.RawSize) continue;
      const std::uint64_t offset = section.RawOffset + delta;
      if (offset >= Image.size()) return std::nullopt;
      const std::uint64_t size =
          std::min<std::uint64_t>(section.RawSize - delta, Image.size() - offset);
      return Image.subspan(offset, size);
    }
    return std::nullopt;
  }
};

// DOS header -> "PE\0\0" -> file header -> optional header (PE32 or PE32+)
// -> the resource data directory and the section table.
std::optional<PeImage> ReadHeaders(Bytes image) {
  if (!Fits(image, 0, kDosHeaderSize) || image[0] != 'M' || image[1] != 'Z') return std::nullopt;
  const std::uint64_t peHeader = U32At(image, kNewHeaderOffsetField);
  if (!Fits(image, peHeader, 4 + kFileHeaderSize) ||
      std::memcmp(image.data() + peHeader, "PE\0\0", 4) != 0) {
    return std::nullopt;
  }
  const std::uint16_t sectionCount = U16At(image, peHeader + 4 + 2);
  const std::uint16_t optionalSize = U16At(image, peHeader + 4 + 16);
  const std::uint64_t optional = peHeader + 4 + kFileHeaderSize;
  if (optionalSize < 2 || !Fits(image, optional, optionalSize)) return std::nullopt;

  std::uint64_t countField = 0;  // NumberOfRvaAndSizes
  switch (U16At(image, optional)) {
    case kPe32Magic:
      countField = 92;
      break;
    case kPe32PlusMagic:
      countField = 108;
      break;
    default:
      return std::nullopt;
  }
  const std::uint64_t directories = countField + 4;
  const std::uint64_t resourceEntry = directories + 8 * kResourceDirectoryIndex;
  if (optionalSize < resourceEntry + 8) return std::nullopt;
  if (U32At(image, optional + countField) <= kResourceDirectoryIndex) return std::nullopt;

  PeImage pe;
  pe.Image = image;
  pe.ResourceRva = U32At(image, optional + resourceEntry);
  if (pe.ResourceRva == 0) return std::nullopt;

  const std::uint64_t sectionTable = optional + optionalSize;
  if (!Fits(image, sectionTable, kSectionHeaderSize * sectionCount)) return std::nullopt;
  pe.Sections.reserve(sectionCount);
  for (std::uint64_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t header = sectionTable + i * kSectionHeaderSize;
    pe.Sections.push_back(
        {U32At(image, header + 12), U32At(image, header + 16), U32At(image, header + 20)});
  }
  return pe;
}

// ---- Resource directory -----------------------------------------------------------

constexpr std::uint64_t kDirectoryHeaderSize = 16;
constexpr std::uint64_t kDirectoryEntrySize = 8;
constexpr std::uint64_t kDataEntrySize = 16;
constexpr std::uint32_t kHighBit = 0x80000000;
constexpr std::uint32_t kRtVersion = 16;
// Bounds the work a hostile tree can cause: directory entries looked at, and
// data entries tried as a version resource.
constexpr int kMaxEntriesVisited = 4096;
constexpr int kMaxCandidates = 16;

// The tree is type -> name -> language -> data entry. Subdirectory offsets
// are relative to the start of the resource area; data entries hold RVAs.
class ResourceWalker {
 public:
  ResourceWalker(const PeImage& pe, Bytes area) : pe_(pe), area_(area) {}

  std::optional<VersionResource> FindVersion() {
    std::optional<std::uint32_t> types;  // the RT_VERSION directory
    ForEachEntry(0, [&](std::uint32_t name, std::uint32_t target) {
      if (name == kRtVersion && (target & kHighBit) != 0) {
        types = target & ~kHighBit;
        return true;
      }
      return false;
    });
    if (!types || *types == 0) return std::nullopt;

    std::optional<VersionResource> found;
    ForEachEntry(*types, [&](std::uint32_t, std::uint32_t nameTarget) {
      const std::uint32_t languages = nameTarget & ~kHighBit;
      // A subdirectory that points back at itself or an ancestor is skipped.
      if ((nameTarget & kHighBit) == 0 || languages == 0 || languages == *types) return false;
      ForEachEntry(languages, [&](std::uint32_t, std::uint32_t dataTarget) {
        if ((dataTarget & kHighBit) != 0) return false;  // no fourth level
        found = TryDataEntry(dataTarget);
        return found.has_value() || candidates_ >= kMaxCandidates;
      });
      return found.has_value() || candidates_ >= kMaxCandidates;
    });
    return found;
  }

 private:
  // Calls visit(name, target) for each entry of the directory at `offset`
  // until it answers true or the budget is spent. A directory whose entries
  // do not all fit in the area is skipped.
  template <typename Visit>
  void ForEachEntry(std::uint32_t offset, Visit visit) {
    if (!Fits(area_, offset, kDirectoryHeaderSize)) return;
    const std::uint64_t count =
        static_cast<std::uint64_t>(U16At(area_, offset + 12)) + U16At(area_, offset + 14);
    const std::uint64_t first = offset + kDirectoryHeaderSize;
    if (!Fits(area_, first, count * kDirectoryEntrySize)) return;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (visited_++ >= kMaxEntriesVisited) return;
      const std::uint64_t entry = first + i * kDirectoryEntrySize;
      if (visit(U32At(area_, entry), U32At(area_, entry + 4))) return;
    }
  }

  std::optional<VersionResource> TryDataEntry(std::uint32_t offset) {
    ++candidates_;
    if (!Fits(area_, offset, kDataEntrySize)) return std::nullopt;
    const std::optional<Bytes> data = pe_.AtRva(U32At(area_, offset));
    const std::uint32_t size = U32At(area_, offset + 4);
    if (!data || data->size() < size) return std::nullopt;
    return ParseVersionInfo(data->first(size));
  }

  const PeImage& pe_;
  Bytes area_;
  int visited_ = 0;
  int candidates_ = 0;
};

}  // namespace

const VersionBlock* VersionResource::FindBlock(std::u16string_view subBlock) const {
  const VersionBlock* block = &root_;
  std::size_t i = 0;
  while (i < subBlock.size()) {
    if (subBlock[i] == u'\\') {
      ++i;
      continue;
    }
    const std::size_t next = std::min(subBlock.find(u'\\', i), subBlock.size());
    const std::u16string_view component = subBlock.substr(i, next - i);
    const auto child =
        std::find_if(block->Children.begin(), block->Children.end(),
                     [&](const VersionBlock& c) { return WideCompareText(c.Key, component) == 0; });
    if (child == block->Children.end()) return nullptr;
    block = &*child;
    i = next;
  }
  return block;
}

std::optional<std::u16string> VersionResource::QueryString(std::u16string_view subBlock) const {
  const VersionBlock* block = FindBlock(subBlock);
  if (block == nullptr) return std::nullopt;
  std::u16string text = Utf16FromLeBytes(block->Value.data(), block->Value.size());
  text.resize(std::min(text.find(u'\0'), text.size()));
  return text;
}

std::vector<std::uint32_t> VersionResource::Translations() const {
  std::vector<std::uint32_t> translations;
  const VersionBlock* block = FindBlock(u"\\VarFileInfo\\Translation");
  if (block == nullptr) return translations;
  const Bytes value(block->Value);
  for (std::size_t offset = 0; offset + 4 <= value.size(); offset += 4) {
    translations.push_back(U32At(value, offset));
  }
  return translations;
}

std::optional<FileVersion> VersionResource::FixedFileVersion() const {
  const Bytes value(root_.Value);
  if (value.size() < kFixedFileInfoSize || U32At(value, 0) != kFixedFileInfoSignature) {
    return std::nullopt;
  }
  return FileVersion{U32At(value, 8), U32At(value, 12)};
}

std::optional<VersionResource> ParseVersionInfo(std::span<const std::uint8_t> data) {
  VersionBlock root;
  if (!ParseBlock(data, 0, data.size(), 0, root)) return std::nullopt;
  return VersionResource(std::move(root));
}

std::optional<VersionResource> ReadVersionResource(std::span<const std::uint8_t> image) {
  const std::optional<PeImage> pe = ReadHeaders(image);
  if (!pe) return std::nullopt;
  const std::optional<Bytes> area = pe->AtRva(pe->ResourceRva);
  if (!area) return std::nullopt;
  return ResourceWalker(*pe, *area).FindVersion();
}

std::optional<VersionResource> ReadFileVersionResource(std::u16string_view windowsPath) {
  std::vector<std::uint8_t> bytes;
  if (!os::ReadFileContentsW(windowsPath, kMaxVersionFileSize, bytes)) return std::nullopt;
  return ReadVersionResource(bytes);
}

}  // namespace qm::platform
