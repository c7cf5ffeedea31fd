#include "platform/os/private_profile.h"

#include <mutex>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/text_chars.h"
#include "platform/os/files.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/ini_document.h"
#include "platform/os/win32_errors.h"

namespace qm::os {
namespace {

// One lock for every profile call of the process: a change reads, modifies
// and rewrites the whole file, and two of them at once would lose one.
std::mutex& ProfileLock() {
  static std::mutex lock;
  return lock;
}

// The file as a document: an empty one when the file (or its folder) does not
// exist, nothing when it cannot be read or is too large (the last error says
// why), so that a change never overwrites a file it could not read.
std::optional<IniDocument> LoadDocument(std::string_view fileName) {
  std::vector<uint8_t> bytes;
  if (!ReadFileContentsW(platform::AnsiToWide(fileName), kMaxIniFileSize, bytes)) {
    const uint32_t error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return IniDocument();
    return std::nullopt;
  }
  std::optional<IniDocument> document = IniDocument::Parse(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!document) SetLastError(ERROR_FILE_TOO_LARGE);
  return document;
}

std::optional<std::string> ReadValue(std::string_view section, std::string_view key,
                                     std::string_view fileName) {
  const std::lock_guard lock(ProfileLock());
  const std::optional<IniDocument> document = LoadDocument(fileName);
  if (!document) return std::nullopt;
  return document->FindValue(section, key);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The system reader's number rule; the arithmetic wraps as its 32-bit
// accumulator does.
int32_t DecimalPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && platform::IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t number = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    number = number * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  return static_cast<int32_t>(negative ? 0u - number : number);
}

std::optional<IniDocument> LoadDocumentLocked(std::string_view fileName) {
  const std::lock_guard lock(ProfileLock());
  return LoadDocument(fileName);
}

std::vector<ProfileEntry> ProfileEntries(std::vector<std::pair<std::string, std::string>> values) {
  std::vector<ProfileEntry> entries;
  entries.reserve(values.size());
  for (auto& [key, value] : values) {
    if (value.size() > kMaxProfileStringLength) value.resize(kMaxProfileStringLength);
    entries.push_back({std::move(key), std::move(value)});
  }
  return entries;
}

}  // namespace

std::string GetPrivateProfileStringA(std::string_view section, std::string_view key,
                                     std::string_view defaultValue, std::string_view fileName) {
  std::optional<std::string> value = ReadValue(section, key, fileName);
  if (!value) {
    while (!defaultValue.empty() && platform::IsBlank(defaultValue.back())) {
      defaultValue.remove_suffix(1);
    }
    value = std::string(defaultValue);
  }
  if (value->size() > kMaxProfileStringLength) value->resize(kMaxProfileStringLength);
  return *value;
}

int32_t GetPrivateProfileIntA(std::string_view section, std::string_view key, int32_t defaultValue,
                              std::string_view fileName) {
  const std::optional<std::string> value = ReadValue(section, key, fileName);
  if (!value || value->empty()) return defaultValue;
  return DecimalPrefix(*value);
}

std::vector<ProfileEntry> GetPrivateProfileSectionA(std::string_view section,
                                                    std::string_view fileName) {
  const std::optional<IniDocument> document = LoadDocumentLocked(fileName);
  if (!document) return {};
  return ProfileEntries(document->SectionValues(section));
}

std::vector<ProfileSection> GetPrivateProfileSectionsA(std::string_view fileName) {
  std::vector<ProfileSection> sections;
  const std::optional<IniDocument> document = LoadDocumentLocked(fileName);
  if (!document) return sections;
  for (IniDocument::SectionText& section : document->Sections()) {
    sections.push_back({std::move(section.Name), ProfileEntries(std::move(section.Values))});
  }
  return sections;
}

bool WritePrivateProfileStringA(std::string_view section, std::optional<std::string_view> key,
                                std::optional<std::string_view> value, std::string_view fileName) {
  const std::lock_guard lock(ProfileLock());
  std::optional<IniDocument> document = LoadDocument(fileName);
  if (!document) return false;
  bool changed = true;
  if (!key) {
    changed = document->EraseSection(section);
  } else if (!value) {
    changed = document->DeleteKey(section, *key);
  } else if (!document->SetValue(section, *key, *value)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  // Nothing to remove: the file stays as it is (and is not created).
  if (!changed) {
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  return ReplaceFileContentsW(platform::AnsiToWide(fileName), document->Serialize());
}

}  // namespace qm::os
