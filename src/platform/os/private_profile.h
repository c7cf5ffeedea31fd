#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Windows' private-profile calls: single keys of an INI file named by a full
// Windows path, 8-bit (Windows-1252) texts. Section and key names are
// matched without regard to case; the first match wins. Every call reads the
// file anew; every change rewrites it atomically, so a reader never sees a
// torn file. Calls may come from any thread.
namespace qm::os {

// What a 2048-character buffer holds, its terminating zero aside.
inline constexpr std::size_t kMaxProfileStringLength = 2047;

// The key's value (blanks around it and one pair of enclosing quotes
// removed), else the default without its trailing blanks; either cut to
// kMaxProfileStringLength characters. A missing or unreadable file gives the
// default.
std::string GetPrivateProfileStringA(std::string_view section, std::string_view key,
                                     std::string_view defaultValue, std::string_view fileName);

// The key's value as a decimal number: leading blanks, an optional sign, then
// digits up to the first other character, wrapped to 32 bits ("12abc" is 12,
// "abc" and "0x10" are 0). A missing key or an empty value gives the default.
int32_t GetPrivateProfileIntA(std::string_view section, std::string_view key, int32_t defaultValue,
                              std::string_view fileName);

// One key line of a section.
struct ProfileEntry {
  std::string Key;
  std::string Value;  // as GetPrivateProfileStringA gives it
};

// Every key line of the first section of that name, in file order, read in
// one pass (a duplicate key is listed each time; a reader of one key takes
// the first). Empty for a missing section or an unreadable file.
std::vector<ProfileEntry> GetPrivateProfileSectionA(std::string_view section,
                                                    std::string_view fileName);

// One section of a whole file: its name as the file first spells it and its
// key lines as GetPrivateProfileSectionA gives them.
struct ProfileSection {
  std::string Name;
  std::vector<ProfileEntry> Entries;
};

// Every section of the file, each name once in the order of its first
// appearance, read in one pass: what GetPrivateProfileSectionA gives for
// each name. Empty for a missing or unreadable file.
std::vector<ProfileSection> GetPrivateProfileSectionsA(std::string_view fileName);

// Sets the key to the value, creating the file (its folder must exist) and
// the section when needed. Without a value the key is deleted; without a key
// the whole section is. Texts that would not read back as written (a line
// break or zero byte anywhere, "]" in the section, "=" in the key) fail with
// ERROR_INVALID_PARAMETER; otherwise a failure leaves the file as it was and
// the reason in the last error.
bool WritePrivateProfileStringA(std::string_view section, std::optional<std::string_view> key,
                                std::optional<std::string_view> value, std::string_view fileName);

}  // namespace qm::os
