// Reading Wine's text form of a hive. The reader never fails on a bad line:
// the line is skipped and listed, and the rest of the file loads. Only a file
// that is not a hive at all (wrong first line, or too large) is refused.
// Names and strings are decoded by the escape codec the writer shares.

#include <algorithm>
#include <cstring>

#include "platform/base/text_chars.h"
#include "platform/os/linux/hive.h"
#include "platform/os/linux/hive_escapes.h"
#include "platform/os/registry.h"

namespace qm::os::hive {
namespace {

using platform::HexDigitValue;
using platform::IsBlank;

constexpr std::string_view kSignature = "WINE REGISTRY Version 2";
constexpr std::string_view kRelativeToPrefix = ";; All keys relative to ";
// Windows allows no deeper keys (empty names in a path count here too); the
// bound also keeps every walk over a tree that was read (writing, freeing)
// within a small stack.
constexpr std::size_t kMaxKeyDepth = 512;

std::size_t SkipBlanks(std::string_view text, std::size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

bool OnlyBlanksFrom(std::string_view text, std::size_t i) {
  return SkipBlanks(text, i) == text.size();
}

// Parses 1..maxDigits hex digits at text[i]; moves `i` past them.
bool ParseHexNumber(std::string_view text, std::size_t& i, std::size_t maxDigits,
                    std::uint64_t& value) {
  const std::size_t start = i;
  value = 0;
  while (i < text.size() && HexDigitValue(text[i]) >= 0) {
    if (i - start == maxDigits) return false;
    value = value * 16 + static_cast<std::uint64_t>(HexDigitValue(text[i]));
    ++i;
  }
  return i > start;
}

bool StartsWith(std::string_view text, std::size_t i, std::string_view prefix) {
  return i <= text.size() && text.size() - i >= prefix.size() &&
         text.compare(i, prefix.size(), prefix) == 0;
}

class HiveParser {
 public:
  HiveParser(std::string_view text, Hive& hive, std::vector<HiveProblem>& problems)
      : text_(text), hive_(hive), problems_(problems) {}

  // The first line has been checked already.
  void Run() {
    std::string_view line;
    NextLine(line);
    while (NextLine(line)) {
      const std::size_t i = SkipBlanks(line, 0);
      if (i == line.size()) continue;
      switch (line[i]) {
        case ';':
          if (lineNumber_ == 2 && StartsWith(line, 0, kRelativeToPrefix)) {
            hive_.RelativeTo.clear();
            WideSink sink{hive_.RelativeTo};
            Unescape(line, kRelativeToPrefix.size(), kNoStop, sink);
          }
          break;
        case '#':
          ReadOption(line, i);
          break;
        case '[':
          ReadKeyHeader(line, i);
          break;
        case '@':
        case '"':
          ReadValue(line, i);
          break;
        default:
          Problem(lineNumber_, "unrecognised line");
          break;
      }
    }
  }

 private:
  // The next line without its end (LF, or CR LF).
  bool NextLine(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const char* start = text_.data() + pos_;
    const void* lf = std::memchr(start, '\n', text_.size() - pos_);
    std::size_t length = lf != nullptr
                             ? static_cast<std::size_t>(static_cast<const char*>(lf) - start)
                             : text_.size() - pos_;
    pos_ += length + 1;
    if (length > 0 && start[length - 1] == '\r') --length;
    line = std::string_view(start, length);
    ++lineNumber_;
    return true;
  }

  void Problem(std::size_t line, const char* reason) { problems_.push_back({line, reason}); }

  // Options and values need a key. Before the first key header that is a
  // fault of the line; after a key header that was refused, the lines belong
  // to that refused key and are dropped with it.
  HiveKey* KeyForLine(const char* reason, std::size_t line) {
    if (current_ == nullptr && !sawKeyHeader_) Problem(line, reason);
    return current_;
  }

  void ForgetLastPath() {
    lastPath_.clear();
    pathNames_.clear();
    chain_.clear();
  }

  void ReadKeyHeader(std::string_view line, std::size_t i) {
    sawKeyHeader_ = true;
    current_ = nullptr;
    const std::string_view text = line.substr(i + 1);

    // Keys come in file order, so a header mostly repeats the start of the
    // one before: names whose text is the same are neither decoded nor
    // looked up again.
    std::size_t same = 0;
    const std::size_t limit = std::min(text.size(), lastPath_.size());
    while (same < limit && text[same] == lastPath_[same]) ++same;
    std::size_t kept = 0;
    while (kept + 1 < pathNames_.size() && pathNames_[kept + 1].TextStart <= same) ++kept;
    std::size_t k = kept < pathNames_.size() ? pathNames_[kept].TextStart : 0;
    path_.resize(kept == 0 ? 0 : pathNames_[kept - 1].Start + pathNames_[kept - 1].Length);
    pathNames_.resize(kept);
    chain_.resize(kept);

    // Decode the rest; every decoded backslash ends a name.
    WideSink sink{path_};
    PathName name{k, path_.size(), 0};
    std::size_t close = kNotFound;
    while (k < text.size()) {
      const std::size_t run = PlainRun(text, k, ']');
      if (run > 0) {
        sink.PutAscii(text.data() + k, run);
        k += run;
        if (k == text.size()) break;
      }
      const auto c = static_cast<unsigned char>(text[k]);
      if (c == ']') {
        close = k;
        break;
      }
      if (c >= 0x80) {
        DecodeRawCharacter(text, k, sink);
        continue;
      }
      ++k;  // a backslash
      if (k == text.size()) break;
      // Only a plain "\\" ends a name the same way whatever follows it.
      const bool plainSeparator = text[k] == '\\';
      DecodeEscape(text, k, sink);
      if (path_.back() != u'\\') continue;
      path_.pop_back();
      name.Length = path_.size() - name.Start;
      pathNames_.push_back(name);
      if (pathNames_.size() >= kMaxKeyDepth) break;
      name = {plainSeparator ? k : kNotFound, path_.size(), 0};
    }
    if (pathNames_.size() >= kMaxKeyDepth) {
      Problem(lineNumber_, "key path too deep");
      ForgetLastPath();
      return;
    }
    if (close == kNotFound) {
      Problem(lineNumber_, "missing \"]\" in key header");
      ForgetLastPath();
      return;
    }
    name.Length = path_.size() - name.Start;
    pathNames_.push_back(name);
    bool named = false;
    for (const PathName& each : pathNames_) named = named || each.Length > 0;
    if (!named) {
      Problem(lineNumber_, "empty key path");
      ForgetLastPath();
      return;
    }

    HiveKey* key = kept == 0 ? &hive_.Root : chain_[kept - 1];
    const std::u16string_view path = path_;
    for (std::size_t n = kept; n < pathNames_.size(); ++n) {
      if (pathNames_[n].Length > 0) {
        key = &key->AddSubkey(path.substr(pathNames_[n].Start, pathNames_[n].Length), 0);
      }
      chain_.push_back(key);
    }
    lastPath_.assign(text.substr(0, close));
    current_ = key;

    // The seconds after "] " (optional; "#time" gives the exact time).
    k = SkipBlanks(text, close + 1);
    bool haveSeconds = false;
    std::uint64_t seconds = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
      haveSeconds = true;
      seconds = std::min<std::uint64_t>(seconds * 10 + static_cast<std::uint64_t>(text[k] - '0'),
                                        std::uint64_t{1} << 40);
      ++k;
    }
    if (haveSeconds) key->Modified = FileTimeFromUnixSeconds(static_cast<std::int64_t>(seconds));
  }

  void ReadOption(std::string_view line, std::size_t i) {
    if (StartsWith(line, i, "#time=")) {
      std::size_t k = i + 6;
      std::uint64_t time = 0;
      if (!ParseHexNumber(line, k, 16, time) || !OnlyBlanksFrom(line, k)) {
        Problem(lineNumber_, "bad #time");
        return;
      }
      HiveKey* key = KeyForLine("option before any key", lineNumber_);
      if (key != nullptr) key->Modified = time;
    } else if (StartsWith(line, i, "#class=")) {
      std::size_t k = SkipBlanks(line, i + 7);
      std::u16string text;
      WideSink sink{text};
      std::size_t close = kNotFound;
      if (k < line.size() && line[k] == '"') close = Unescape(line, k + 1, '"', sink);
      if (close == kNotFound || !OnlyBlanksFrom(line, close + 1)) {
        Problem(lineNumber_, "bad #class");
        return;
      }
      HiveKey* key = KeyForLine("option before any key", lineNumber_);
      if (key != nullptr) key->Class = std::move(text);
    } else if (StartsWith(line, i, "#link") && OnlyBlanksFrom(line, i + 5)) {
      HiveKey* key = KeyForLine("option before any key", lineNumber_);
      if (key != nullptr) key->IsLink = true;
    } else if (StartsWith(line, i, "#arch=")) {
      std::string_view arch = line.substr(i + 6);
      while (!arch.empty() && IsBlank(arch.back())) arch.remove_suffix(1);
      if (arch == "win32" || arch == "win64") {
        hive_.Arch = arch;
      } else {
        Problem(lineNumber_, "unknown architecture");
      }
    }
    // Any other option is one this reader does not know: skipped.
  }

  void ReadValue(std::string_view line, std::size_t i) {
    const std::size_t firstLine = lineNumber_;
    name_.clear();
    if (line[i] == '@') {
      ++i;
    } else {
      WideSink sink{name_};
      const std::size_t close = Unescape(line, i + 1, '"', sink);
      if (close == kNotFound) {
        Problem(firstLine, "missing closing quote");
        return;
      }
      i = close + 1;
    }
    i = SkipBlanks(line, i);
    if (i >= line.size() || line[i] != '=') {
      Problem(firstLine, "missing \"=\" after the value name");
      return;
    }
    i = SkipBlanks(line, i + 1);

    std::uint32_t type = REG_SZ;
    std::vector<std::uint8_t> data;
    const char* fault = nullptr;
    if (i < line.size() && line[i] == '"') {
      fault = ReadStringData(line, i, data);
    } else if (StartsWith(line, i, "str:")) {
      fault = ReadStringData(line, i + 4, data);
    } else if (StartsWith(line, i, "str(")) {
      i += 4;
      fault = ReadTypeNumber(line, i, type);
      if (fault == nullptr) fault = ReadStringData(line, i, data);
    } else if (StartsWith(line, i, "dword:")) {
      type = REG_DWORD;
      i += 6;
      std::uint64_t number = 0;
      if (!ParseHexNumber(line, i, 8, number) || !OnlyBlanksFrom(line, i)) {
        fault = "bad dword";
      } else {
        for (int shift = 0; shift < 32; shift += 8) {
          data.push_back(static_cast<std::uint8_t>(number >> shift));
        }
      }
    } else if (StartsWith(line, i, "hex:")) {
      type = REG_BINARY;
      if (!ReadHexData(line, i + 4, data)) fault = "bad hex data";
    } else if (StartsWith(line, i, "hex(")) {
      i += 4;
      fault = ReadTypeNumber(line, i, type);
      if (fault == nullptr && !ReadHexData(line, i, data)) fault = "bad hex data";
    } else {
      fault = "unknown data form";
    }
    if (fault != nullptr) {
      Problem(firstLine, fault);
      return;
    }
    HiveKey* key = KeyForLine("value before any key", firstLine);
    if (key != nullptr) key->SetValue(name_, type, std::move(data));
  }

  // "N):" of "str(N):" or "hex(N):".
  static const char* ReadTypeNumber(std::string_view line, std::size_t& i, std::uint32_t& type) {
    std::uint64_t number = 0;
    if (!ParseHexNumber(line, i, 8, number) || !StartsWith(line, i, "):")) {
      return "unknown data form";
    }
    type = static_cast<std::uint32_t>(number);
    i += 2;
    return nullptr;
  }

  // A quoted string at line[i]; the data gets its terminating zero.
  static const char* ReadStringData(std::string_view line, std::size_t i,
                                    std::vector<std::uint8_t>& data) {
    if (i >= line.size() || line[i] != '"') return "unknown data form";
    data.reserve(2 * (line.size() - i));
    ByteSink sink{data};
    const std::size_t close = Unescape(line, i + 1, '"', sink);
    if (close == kNotFound) return "missing closing quote";
    if (!OnlyBlanksFrom(line, close + 1)) return "text after the closing quote";
    sink.Put(0);
    return nullptr;
  }

  // Bytes of one or two hex digits separated by commas; a backslash after a
  // comma at the end of a line continues the data on the next line.
  bool ReadHexData(std::string_view line, std::size_t i, std::vector<std::uint8_t>& data) {
    data.reserve((line.size() - i) / 3 + 1);
    for (;;) {
      i = SkipBlanks(line, i);
      if (i >= line.size()) return true;
      int digit = HexDigitValue(line[i]);
      if (digit < 0) return false;
      int byte = digit;
      ++i;
      if (i < line.size() && (digit = HexDigitValue(line[i])) >= 0) {
        byte = byte * 16 + digit;
        ++i;
      }
      data.push_back(static_cast<std::uint8_t>(byte));
      i = SkipBlanks(line, i);
      if (i >= line.size()) return true;
      if (line[i] != ',') return false;
      i = SkipBlanks(line, i + 1);
      if (i < line.size() && line[i] == '\\') {
        if (!OnlyBlanksFrom(line, i + 1)) return false;
        if (!NextLine(line)) return true;
        i = 0;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t lineNumber_ = 0;
  Hive& hive_;
  std::vector<HiveProblem>& problems_;
  HiveKey* current_ = nullptr;  // the key of the last accepted header
  bool sawKeyHeader_ = false;
  // One name of the last header's path: where its text starts (after "["),
  // kNotFound when that depends on what follows, and where its decoded form
  // lies in path_. Empty names are kept, and skipped when keys are made.
  struct PathName {
    std::size_t TextStart;
    std::size_t Start;
    std::size_t Length;
  };
  std::string lastPath_;  // the escaped path of the last accepted header
  std::vector<PathName> pathNames_;
  std::vector<HiveKey*> chain_;  // chain_[n]: the key named by names 0..n
  std::u16string path_;          // the decoded names, one after the other
  std::u16string name_;
};

}  // namespace

HiveReadResult ReadHive(std::string_view text, Hive& hive) {
  HiveReadResult result;
  if (text.size() > kMaxHiveFileSize) {
    result.Error = "hive file too large (" + std::to_string(text.size()) + " bytes, the limit is " +
                   std::to_string(kMaxHiveFileSize) + ")";
    return result;
  }
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first != kSignature) {
    result.Error = "not a registry hive (first line is not \"WINE REGISTRY Version 2\")";
    return result;
  }

  hive.RelativeTo.clear();
  hive.Arch.clear();
  hive.Root.Name.clear();
  hive.Root.Modified = 0;
  hive.Root.Class.reset();
  hive.Root.IsLink = false;
  hive.Root.Values.clear();
  hive.Root.Subkeys.clear();

  HiveParser(text, hive, result.Problems).Run();
  result.Ok = true;
  return result;
}

}  // namespace qm::os::hive
