#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/private_profile.h"

// The settings file of the program: one Windows INI file, "qrm2.ini", in the
// data folder. Every call opens and closes the file itself (no caching).
namespace qm::platform {

// A setting could not be written; the message names the file.
class SettingsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// data folder + "\" + "qrm2.ini" (Windows path), computed on first use.
const std::string& SettingsFileName();
// Tests and tools: forget the computed name (the data folder may change).
void ResetSettingsFileName();

// The key as an integer as the system's reader reads it; a missing key,
// section or file gives the default.
int32_t ReadIniInteger(std::string_view section, std::string_view key, int32_t defaultValue);
// The key's text (up to 2047 characters); missing gives the default.
std::string ReadIniString(std::string_view section, std::string_view key,
                          std::string_view defaultValue);
// Every key of the section with its value, in file order, in one reading of
// the file (for lists of numbered keys); empty when missing.
std::vector<os::ProfileEntry> ReadIniSection(std::string_view section);
// Writes the decimal text; a failed write throws SettingsWriteError naming the file.
void WriteIniInteger(std::string_view section, std::string_view key, int32_t value);
// Writes the text; a failure is ignored.
void WriteIniString(std::string_view section, std::string_view key, std::string_view value);
// Removes the whole section; false when that fails.
bool EraseIniSection(std::string_view section);

}  // namespace qm::platform
