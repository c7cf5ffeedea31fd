// Writing a hive in Wine's text form, byte for byte as Wine writes it, so
// that a hive read from a Wine prefix and written back is unchanged and Wine
// reads ours as its own. Names and strings go through the escape codec the
// reader shares.

#include <algorithm>
#include <cstring>

#include "platform/os/linux/hive.h"
#include "platform/os/linux/hive_escapes.h"
#include "platform/os/registry.h"

namespace qm::os::hive {
namespace {

constexpr std::uint64_t kUnixEpochTicks = 116444736000000000;
constexpr std::uint64_t kTicksPerSecond = 10000000;

// The text being written. Pieces are written through a pointer into room
// made beforehand, which keeps the per-character cost to a store.
class Output {
 public:
  explicit Output(std::size_t expected) { buffer_.resize(expected); }

  // Room for at least `count` more characters, at the end of the text.
  char* Room(std::size_t count) {
    if (used_ + count > buffer_.size()) buffer_.resize(std::max(2 * buffer_.size(), used_ + count));
    return buffer_.data() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  void Append(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  std::size_t Used() const { return used_; }
  std::string Take() {
    buffer_.resize(used_);
    return std::move(buffer_);
  }

 private:
  std::string buffer_;
  std::size_t used_ = 0;
};

char* PutDecimal(char* p, std::uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *p++ = digits[--count];
  return p;
}

bool IsWholeString(const std::vector<std::uint8_t>& data) {
  const std::size_t size = data.size();
  return size >= 2 && size % 2 == 0 && data[size - 1] == 0 && data[size - 2] == 0;
}

// Quoted string data without its terminating zero code unit.
char* PutStringData(char* p, const std::vector<std::uint8_t>& data) {
  const std::uint8_t* bytes = data.data();
  *p++ = '"';
  p = PutEscaped(
      p, data.size() / 2 - 1,
      [bytes](std::size_t i) {
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      },
      false);
  *p++ = '"';
  return p;
}

void AppendValue(Output& out, const HiveValue& value) {
  const std::size_t lineStart = out.Used();
  char* p = out.Room(kMaxEscapeLength * value.Name.size() + 3);
  if (value.Name.empty()) {
    *p++ = '@';
  } else {
    *p++ = '"';
    p = PutEscapedText(p, value.Name, false);
    *p++ = '"';
  }
  *p++ = '=';
  out.Commit(p);

  const std::vector<std::uint8_t>& data = value.Data;
  const std::uint32_t type = value.Type;
  if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && IsWholeString(data)) {
    p = out.Room(kMaxEscapeLength * (data.size() / 2) + 16);
    if (type == REG_EXPAND_SZ) p = PutText(p, "str(2):");
    if (type == REG_MULTI_SZ) p = PutText(p, "str(7):");
    p = PutStringData(p, data);
    *p++ = '\n';
    out.Commit(p);
    return;
  }
  if (type == REG_DWORD && data.size() == 4) {
    p = PutText(out.Room(16), "dword:");
    p = PutHex(p, data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24), 8);
    *p++ = '\n';
    out.Commit(p);
    return;
  }

  // Everything else as bytes: three characters each at most, and four for
  // each fold (one per 25 bytes, and one more when a long name fills the
  // first line).
  const std::size_t namePart = out.Used() - lineStart;
  char* const start = out.Room(4 * data.size() + 24);
  p = start;
  if (type == REG_BINARY) {
    p = PutText(p, "hex:");
  } else {
    p = PutText(p, "hex(");
    p = PutHex(p, type, 1);
    p = PutText(p, "):");
  }
  // Folded after a comma once the line is longer than 76 characters.
  std::size_t column = namePart + static_cast<std::size_t>(p - start);
  const std::size_t size = data.size();
  for (std::size_t i = 0; i < size; ++i) {
    *p++ = kLowerHexDigits[data[i] >> 4];
    *p++ = kLowerHexDigits[data[i] & 0xF];
    column += 2;
    if (i + 1 < size) {
      *p++ = ',';
      ++column;
      if (column > 76) {
        p = PutText(p, "\\\n  ");
        column = 2;
      }
    }
  }
  *p++ = '\n';
  out.Commit(p);
}

void AppendKeyBlock(Output& out, const HiveKey& key, const std::string& path) {
  char* p = out.Room(path.size() + 64);
  p = PutText(p, "\n[");
  p = PutText(p, path);
  p = PutText(p, "] ");
  // Unsigned arithmetic throughout: a time before 1970 (or none) wraps, as
  // in the files Wine writes; "#time" below is the exact one.
  p = PutDecimal(p, static_cast<std::uint32_t>((key.Modified - kUnixEpochTicks) / kTicksPerSecond));
  p = PutText(p, "\n#time=");
  p = PutHex(p, key.Modified >> 32, 1);
  p = PutHex(p, key.Modified & 0xFFFFFFFF, 8);
  *p++ = '\n';
  out.Commit(p);
  if (key.Class) {
    p = PutText(out.Room(kMaxEscapeLength * key.Class->size() + 16), "#class=\"");
    p = PutEscapedText(p, *key.Class, false);
    p = PutText(p, "\"\n");
    out.Commit(p);
  }
  if (key.IsLink) out.Append("#link\n");
  for (const HiveValue& value : key.Values) AppendValue(out, value);
}

// Depth first, subkeys in their (sorted) order. A key with only subkeys gets
// no block of its own: the paths of its subkeys name it.
void AppendSubkeys(Output& out, const HiveKey& key, std::string& path) {
  for (const auto& subkey : key.Subkeys) {
    const std::size_t pathLength = path.size();
    if (pathLength != 0) path += "\\\\";
    AppendEscapedText(path, subkey->Name, true);
    if (!subkey->Values.empty() || subkey->Subkeys.empty() || subkey->Class || subkey->IsLink) {
      AppendKeyBlock(out, *subkey, path);
    }
    AppendSubkeys(out, *subkey, path);
    path.resize(pathLength);
  }
}

// A close guess of the text's size, so that it is made once.
std::size_t EstimateSize(const HiveKey& key, std::size_t pathSize) {
  std::size_t size = 48 + pathSize;
  for (const HiveValue& value : key.Values) size += 16 + value.Name.size() + 3 * value.Data.size();
  for (const auto& subkey : key.Subkeys) {
    size += EstimateSize(*subkey, pathSize + 2 + subkey->Name.size());
  }
  return size;
}

}  // namespace

std::string WriteHive(const Hive& hive) {
  Output out(EstimateSize(hive.Root, 0) + 128);
  out.Append("WINE REGISTRY Version 2\n;; All keys relative to ");
  char* p = out.Room(kMaxEscapeLength * hive.RelativeTo.size() + 2);
  p = PutEscapedText(p, hive.RelativeTo, true);
  p = PutText(p, "\n\n");
  out.Commit(p);
  if (!hive.Arch.empty()) {
    out.Append("#arch=");
    out.Append(hive.Arch);
    out.Append("\n");
  }
  std::string path;
  AppendSubkeys(out, hive.Root, path);
  return out.Take();
}

}  // namespace qm::os::hive
