/*
 * Builds version-resource blobs and small Windows images byte by byte. ByteWriter appends
 * little-endian values and can patch earlier bytes. AppendBlock writes one length-prefixed block
 * and takes its nested blocks from a callback, which is how BuildVersionInfo nests the root,
 * StringFileInfo, string tables and VarFileInfo. BuildPeImage first lays out the resource section
 * at precomputed offsets, then writes the headers, the section table and a one-byte code section,
 * appends the resources and records in PeLayout where each part landed, so tests can patch it
 * through PeImage.
 */
#include "support/pe_image_builder.h"

#include <functional>

namespace qm::test {
namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
// In a directory entry's target it marks a subdirectory offset; in its name field it marks an
// offset to a length-prefixed name string.
constexpr std::uint32_t kHighBit = 0x80000000;
constexpr std::uint32_t kRtIcon = 3;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kRtManifest = 24;

// Appends little-endian values; Patch* writes over bytes already appended.
class ByteWriter {
 public:
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }

  void U8(std::uint8_t value) { bytes_.push_back(value); }
  void U16(std::uint16_t value) {
    U8(static_cast<std::uint8_t>(value));
    U8(static_cast<std::uint8_t>(value >> 8));
  }
  void U32(std::uint32_t value) {
    U16(static_cast<std::uint16_t>(value));
    U16(static_cast<std::uint16_t>(value >> 16));
  }
  void U64(std::uint64_t value) {
    U32(static_cast<std::uint32_t>(value));
    U32(static_cast<std::uint32_t>(value >> 32));
  }
  void Text(std::u16string_view text) {
    for (const char16_t c : text) U16(c);
  }
  void Ascii(std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) U8(i < text.size() ? text[i] : 0);
  }
  void Zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  void PadTo(std::size_t alignment) {
    while (bytes_.size() % alignment != 0) U8(0);
  }
  void PatchU16(std::size_t offset, std::uint16_t value) {
    bytes_[offset] = static_cast<std::uint8_t>(value);
    bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  void PatchU32(std::size_t offset, std::uint32_t value) {
    PatchU16(offset, static_cast<std::uint16_t>(value));
    PatchU16(offset + 2, static_cast<std::uint16_t>(value >> 16));
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// One block: wLength, wValueLength, wType, key, padding, value, padding,
// children. wLength covers the block without the padding after it.
void AppendBlock(ByteWriter& out, std::u16string_view key, std::uint16_t type,
                 const std::vector<std::uint8_t>& value, std::uint16_t valueLength,
                 const std::function<void(ByteWriter&)>& children = {}) {
  // Aligning before the block, not after the previous one, keeps that padding out of the previous
  // block's wLength; the parent, patched later, still counts it.
  out.PadTo(4);
  const std::size_t start = out.Size();
  out.U16(0);
  out.U16(valueLength);
  out.U16(type);
  out.Text(key);
  out.U16(0);
  // Aligns the value after the key and its terminator; e.g. u"Translation" ends at byte 30 of the
  // block, so two zero bytes put the value at 32.
  out.PadTo(4);
  out.Bytes().insert(out.Bytes().end(), value.begin(), value.end());
  // No padding follows the value here; each child's own PadTo(4) aligns it.
  if (children) children(out);
  // Measured before any later padding, so wLength excludes the trailing pad; a Translation block
  // with one entry gets 32 + 4 = 36.
  out.PatchU16(start, static_cast<std::uint16_t>(out.Size() - start));
}

// Thirteen 32-bit fields, 52 bytes, which become the root block's wValueLength; the product
// version repeats the file version and the file date is zero.
std::vector<std::uint8_t> FixedFileInfo(const VersionInfoContent& content) {
  ByteWriter info;
  info.U32(0xFEEF04BD);  // signature
  info.U32(0x00010000);  // structure version
  info.U32(content.FileVersionMs);
  info.U32(content.FileVersionLs);
  info.U32(content.FileVersionMs);  // product version
  info.U32(content.FileVersionLs);
  info.U32(0x3F);     // flags mask
  info.U32(0);        // flags
  info.U32(0x40004);  // VOS_NT_WINDOWS32
  info.U32(2);        // VFT_DLL
  info.U32(0);        // subtype
  info.U32(0);        // date
  info.U32(0);
  return info.Bytes();
}

// Type 1, a text value whose length counts UTF-16 units including the terminator: u"1.0" gives 4
// and eight value bytes. No value gives length 0 and no bytes; an empty value still gives length 1
// and its terminator.
void AppendString(ByteWriter& out, const VersionString& string) {
  std::vector<std::uint8_t> value;
  std::uint16_t length = 0;
  if (string.Value) {
    ByteWriter text;
    text.Text(*string.Value);
    text.U16(0);
    value = text.Bytes();
    length = static_cast<std::uint16_t>(string.Value->size() + 1);
  }
  AppendBlock(out, string.Key, 1, value, length);
}

// An IMAGE_RESOURCE_DIRECTORY with its entries (name, target) at the end of out.
void AppendDirectory(ByteWriter& out,
                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries,
                     std::uint16_t namedCount = 0) {
  // The 16-byte header ends with the named and numbered entry counts; named entries must come
  // first, and namedCount must not exceed the number of entries.
  out.Zeros(12);  // characteristics, time stamp, version
  out.U16(namedCount);
  out.U16(static_cast<std::uint16_t>(entries.size() - namedCount));
  for (const auto& [name, target] : entries) {
    out.U32(name);
    out.U32(target);
  }
}

constexpr std::size_t DirectorySize(std::size_t entries) {
  return 16 + 8 * entries;
}

}  // namespace

// Each callback writes into the same writer, so a parent's wLength, patched after its callback
// returns, covers all its children. StringFileInfo and VarFileInfo are left out when empty; with
// FixedInfo false the root value is empty and its wValueLength is 0.
std::vector<std::uint8_t> BuildVersionInfo(const VersionInfoContent& content) {
  ByteWriter out;
  const std::vector<std::uint8_t> fixed =
      content.FixedInfo ? FixedFileInfo(content) : std::vector<std::uint8_t>{};
  AppendBlock(out, u"VS_VERSION_INFO", 0, fixed, static_cast<std::uint16_t>(fixed.size()),
              [&](ByteWriter& w) {
                if (!content.StringTables.empty()) {
                  AppendBlock(w, u"StringFileInfo", 1, {}, 0, [&](ByteWriter& tables) {
                    for (const VersionStringTable& table : content.StringTables) {
                      AppendBlock(tables, table.Key, 1, {}, 0, [&](ByteWriter& strings) {
                        for (const VersionString& s : table.Strings) AppendString(strings, s);
                      });
                    }
                  });
                }
                if (!content.Translations.empty()) {
                  AppendBlock(w, u"VarFileInfo", 1, {}, 0, [&](ByteWriter& var) {
                    ByteWriter list;
                    for (const std::uint32_t t : content.Translations) list.U32(t);
                    // Unlike the strings, this binary value's length is in bytes: 4 per
                    // translation.
                    AppendBlock(var, u"Translation", 0, list.Bytes(),
                                static_cast<std::uint16_t>(list.Size()));
                  });
                }
              });
  return out.Bytes();
}

// at() makes an offset past the image throw std::out_of_range.
void PeImage::PutU16(std::size_t offset, std::uint16_t value) {
  Bytes.at(offset) = static_cast<std::uint8_t>(value);
  Bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void PeImage::PutU32(std::size_t offset, std::uint32_t value) {
  PutU16(offset, static_cast<std::uint16_t>(value));
  PutU16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void PeImage::PointEntryAt(std::size_t entry, std::size_t directory) {
  // The high bit makes the target a subdirectory, at an offset relative to the resource section;
  // PointEntryAt(Layout.VersionTypeEntry, Layout.ResourceSection) writes 0x80000000, so the
  // version entry points back at the root.
  PutU32(entry + 4, kHighBit | static_cast<std::uint32_t>(directory - Layout.ResourceSection));
}

PeImage BuildPeImage(PeKind kind, const std::optional<VersionInfoContent>& version) {
  const bool plus = kind == PeKind::Pe32Plus;
  const std::uint32_t textRva = kSectionAlignment;
  const std::uint32_t resourceRva = 2 * kSectionAlignment;

  // The resource section first, so that the headers know its size. Its
  // offsets are relative to its start; data entries hold RVAs.
  ByteWriter rsrc;
  // With a version: root at 0 (four entries, 48 bytes), shared names and languages directories at
  // 48 and 72, their data entry at 96, the version directories and data entry at 112, 136 and 160,
  // the TYPELIB name at 176, the shared data at 192, the version info at 208. Without one, the
  // root holds three entries and the version offsets collapse onto the TYPELIB name at 104.
  const std::size_t rootEntries = version ? 4 : 3;
  const std::size_t root = 0;
  const std::size_t otherNames = root + DirectorySize(rootEntries);
  const std::size_t otherLanguages = otherNames + DirectorySize(1);
  const std::size_t otherData = otherLanguages + DirectorySize(1);
  const std::size_t versionNames = otherData + 16;
  const std::size_t versionLanguages = versionNames + DirectorySize(1);
  const std::size_t versionData = versionLanguages + DirectorySize(1);
  const std::size_t typeLibName = version ? versionData + 16 : versionNames;
  const std::size_t otherBytes = typeLibName + 16;
  const std::size_t versionBytes = otherBytes + 16;
  const std::vector<std::uint8_t> info =
      version ? BuildVersionInfo(*version) : std::vector<std::uint8_t>{};

  const auto sub = [](std::size_t offset) { return kHighBit | static_cast<std::uint32_t>(offset); };
  // Named entries come first, then the numbered ones in increasing order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> types = {{sub(typeLibName), sub(otherNames)},
                                                                {kRtIcon, sub(otherNames)}};
  // Inserted between icon and manifest to keep the IDs ascending; as the third root entry it is
  // where VersionTypeEntry points.
  if (version) types.emplace_back(kRtVersion, sub(versionNames));
  types.emplace_back(kRtManifest, sub(otherNames));
  // TYPELIB, icon and manifest share one names directory, so all three reach the same 16-byte
  // data.
  AppendDirectory(rsrc, types, 1);
  AppendDirectory(rsrc, {{1, sub(otherLanguages)}});
  // A language entry's target has no high bit, so it is the offset of a data entry.
  AppendDirectory(rsrc, {{0x409, static_cast<std::uint32_t>(otherData)}});
  // Data entries hold RVAs: the section loads at resourceRva, so offset 192 becomes 0x20C0.
  rsrc.U32(resourceRva + static_cast<std::uint32_t>(otherBytes));
  rsrc.U32(16);
  rsrc.Zeros(8);
  if (version) {
    AppendDirectory(rsrc, {{1, sub(versionLanguages)}});
    AppendDirectory(rsrc, {{0x409, static_cast<std::uint32_t>(versionData)}});
    rsrc.U32(resourceRva + static_cast<std::uint32_t>(versionBytes));
    rsrc.U32(static_cast<std::uint32_t>(info.size()));
    rsrc.Zeros(8);
  }
  // A name is a UTF-16 count plus characters without a terminator: 2 + 14 bytes fill the 16-byte
  // slot exactly.
  rsrc.U16(7);
  rsrc.Text(u"TYPELIB");
  rsrc.Zeros(16 - 2 - 14);
  rsrc.Ascii("not a version", 16);
  rsrc.Bytes().insert(rsrc.Bytes().end(), info.begin(), info.end());
  // The unpadded size goes into the data directory and the virtual size; the padded size is the
  // raw size.
  const std::uint32_t resourceSize = static_cast<std::uint32_t>(rsrc.Size());
  rsrc.PadTo(kFileAlignment);

  ByteWriter out;
  PeImage image;
  PeLayout& layout = image.Layout;

  out.Ascii("MZ", 2);
  out.Zeros(0x3C - 2);
  // The PE header follows directly at 0x40: 2 + 0x3A + 4 bytes.
  out.U32(0x40);  // e_lfanew
  layout.PeHeader = out.Size();
  out.Ascii("PE", 4);
  out.U16(plus ? 0x8664 : 0x14C);  // machine
  out.U16(2);                      // sections
  out.U32(0);                      // time stamp
  out.U32(0);                      // symbol table
  out.U32(0);
  const std::uint16_t optionalSize = plus ? 240 : 224;
  out.U16(optionalSize);
  out.U16(plus ? 0x2022 : 0x2102);  // DLL, executable, (32-bit machine | large addresses)

  // All headers fit in one file-alignment block: at most 0x40 + 24 + 240 + 2 * 40 = 408 bytes.
  const std::uint32_t headersSize = kFileAlignment;
  const std::uint32_t imageSize = resourceRva + kSectionAlignment;
  layout.OptionalHeader = out.Size();
  out.U16(plus ? 0x20B : 0x10B);
  out.U8(6);  // linker version
  out.U8(0);
  out.U32(kFileAlignment);  // size of code
  out.U32(static_cast<std::uint32_t>(rsrc.Size()));
  out.U32(0);
  out.U32(0);        // entry point: none
  out.U32(textRva);  // base of code
  if (plus) {
    out.U64(0x180000000);
  } else {
    out.U32(resourceRva);  // base of data
    out.U32(0x10000000);
  }
  out.U32(kSectionAlignment);
  out.U32(kFileAlignment);
  out.U16(4);  // OS version
  out.U16(0);
  out.U16(0);  // image version
  out.U16(0);
  out.U16(4);  // subsystem version
  out.U16(0);
  out.U32(0);
  out.U32(imageSize);
  out.U32(headersSize);
  out.U32(0);  // checksum
  out.U16(2);  // Windows GUI
  out.U16(0);
  for (int i = 0; i < 4; ++i) plus ? out.U64(0x100000) : out.U32(0x100000);  // stack, heap
  out.U32(0);                                                                // loader flags
  out.U32(16);                                                               // data directories
  for (std::uint32_t i = 0; i < 16; ++i) {
    if (i == 2) layout.ResourceDirectoryEntry = out.Size();
    out.U32(i == 2 ? resourceRva : 0);
    out.U32(i == 2 ? resourceSize : 0);
  }

  layout.SectionTable = out.Size();
  const auto section = [&](std::string_view name, std::uint32_t rva, std::uint32_t virtualSize,
                           std::uint32_t rawSize, std::uint32_t rawOffset,
                           std::uint32_t characteristics) {
    out.Ascii(name, 8);
    out.U32(virtualSize);
    out.U32(rva);
    out.U32(rawSize);
    out.U32(rawOffset);
    out.Zeros(12);  // relocations, line numbers
    out.U32(characteristics);
  };
  // The raw offsets 0x200 and 0x400 must match where the padding below puts the code byte and the
  // resource section.
  section(".text", textRva, 1, kFileAlignment, headersSize, 0x60000020);
  section(".rsrc", resourceRva, resourceSize, static_cast<std::uint32_t>(rsrc.Size()),
          headersSize + kFileAlignment, 0x40000040);
  out.PadTo(kFileAlignment);
  out.U8(0xC3);  // ret
  out.PadTo(kFileAlignment);

  layout.ResourceSection = out.Size();
  layout.ResourceRva = resourceRva;
  if (version) {
    const std::size_t base = layout.ResourceSection;
    // The root header plus the TYPELIB and icon entries come before the version entry.
    layout.VersionTypeEntry = base + DirectorySize(0) + 8 * 2;
    layout.NameDirectory = base + versionNames;
    layout.LanguageDirectory = base + versionLanguages;
    layout.DataEntry = base + versionData;
    layout.VersionInfo = base + versionBytes;
  }
  out.Bytes().insert(out.Bytes().end(), rsrc.Bytes().begin(), rsrc.Bytes().end());
  image.Bytes = std::move(out.Bytes());
  return image;
}

}  // namespace qm::test
