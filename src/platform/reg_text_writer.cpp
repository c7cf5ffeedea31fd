#include "platform/reg_text_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_names.h"

namespace qm::platform {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Hex data lines are folded once they reach this column.
constexpr std::size_t kFoldColumn = 80;
// Deeper than any key path the registry allows (512 levels); stops an export
// through a link key that points back above itself.
constexpr int kMaxTreeDepth = 512;

// "hex:" or "hex(N):" and the bytes, folded into continuation lines.
void AppendHexData(std::uint32_t type, const std::vector<std::uint8_t>& data, std::string& line) {
  // The type number is hexadecimal, as the importers read it (REG_QWORD is
  // "hex(b)").
  line += type == os::REG_BINARY ? std::string("hex:") : fmt::format("hex({:x}):", type);
  std::size_t column = line.size();
  for (std::size_t i = 0; i < data.size(); ++i) {
    const bool last = i + 1 == data.size();
    line += fmt::format("{:02x}", data[i]);
    if (!last) line += ',';
    column += 3;
    if (i != 0 && !last && column >= kFoldColumn) {
      line += "\\\r\n  ";
      column = 2;
    }
  }
}

struct ExportState {
  os::HKEY Root = 0;
  int Depth = 0;
  std::string* Text = nullptr;
  bool Failed = false;
};

// Every name a key enumerates, 8-bit, in the registry's order. An error other
// than reaching the end marks the export as failed.
template <typename Enumerate>
std::vector<std::string> EnumerateNames(Enumerate enumerate, ExportState& state) {
  std::vector<std::string> names;
  for (std::uint32_t index = 0;; ++index) {
    std::string name;
    const std::uint32_t rc = enumerate(index, &name);
    if (rc == os::ERROR_NO_MORE_ITEMS) break;
    if (rc != os::ERROR_SUCCESS) {
      state.Failed = true;
      break;
    }
    names.push_back(std::move(name));
  }
  return names;
}

void ExportKey(const std::string& path, ExportState& state) {
  if (state.Depth > kMaxTreeDepth) {
    state.Failed = true;
    return;
  }
  std::string& text = *state.Text;
  text += kLineEnd;
  text += '[';
  text += RootKeyName(state.Root);
  if (!path.empty()) {
    text += '\\';
    text += path;
  }
  text += ']';
  text += kLineEnd;

  os::RegKeyCloser opened;
  if (os::RegOpenKeyExA(state.Root, path, os::KEY_READ, opened.Receive()) != os::ERROR_SUCCESS) {
    return;
  }
  const os::HKEY key = opened.Get();
  const std::vector<std::string> valueNames = EnumerateNames(
      [key](std::uint32_t index, std::string* name) {
        return os::RegEnumValueA(key, index, name, nullptr, nullptr, nullptr);
      },
      state);
  for (const std::string& valueName : valueNames) {
    text += FormatRegValueLine(key, valueName);
    text += kLineEnd;
  }
  const std::vector<std::string> subkeys = EnumerateNames(
      [key](std::uint32_t index, std::string* name) { return os::RegEnumKeyExA(key, index, name); },
      state);
  opened.Reset();  // one open key per level is enough
  ++state.Depth;
  for (const std::string& subkey : subkeys) {
    ExportKey(path.empty() ? subkey : path + '\\' + subkey, state);
  }
  --state.Depth;
}

}  // namespace

std::string EscapeRegText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') result += '\\';
    result += c;
  }
  return result;
}

std::string FormatRegValueLine(os::HKEY key, std::string_view valueName) {
  std::string line = valueName.empty() ? std::string("@=") : '"' + EscapeRegText(valueName) + "\"=";
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (os::RegQueryValueExA(key, valueName, &type, nullptr, &size) != os::ERROR_SUCCESS) {
    return line;
  }
  // One spare byte keeps the buffer valid for an empty value.
  std::vector<std::uint8_t> data(size + 1);
  if (os::RegQueryValueExA(key, valueName, &type, data.data(), &size) != os::ERROR_SUCCESS) {
    return line;
  }
  data.resize(size);

  switch (type) {
    case os::REG_SZ: {
      std::string_view chars(reinterpret_cast<const char*>(data.data()), data.size());
      chars = chars.substr(0, chars.find('\0'));
      line += '"';
      line += EscapeRegText(chars);
      line += '"';
      break;
    }
    case os::REG_EXPAND_SZ: {
      // The string form would come back as REG_SZ on import, and the value
      // would no longer be expanded; "hex(2):" keeps the type. The text goes
      // up to its first zero, with one zero to end it.
      const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
      data.erase(zero, data.end());
      data.push_back(0);
      AppendHexData(type, data, line);
      break;
    }
    case os::REG_DWORD:
      if (data.size() == 4) {
        const std::uint32_t number =
            data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        line += fmt::format("dword:{:08x}", number);
        break;
      }
      // A dword of another length cannot be written as "dword:".
      AppendHexData(type, data, line);
      break;
    default:
      AppendHexData(type, data, line);
      break;
  }
  return line;
}

bool ExportRegKey(os::HKEY root, std::string_view path, std::string& text) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  text.clear();
  ExportState state{root, 0, &text, false};
  ExportKey(std::string(path), state);
  return !state.Failed;
}

}  // namespace qm::platform
