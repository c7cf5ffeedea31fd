#pragma once

#include <string>
#include <string_view>

// The program's data folder: where its definitions, language files and
// settings live. Found once, then kept.
namespace qm::platform {

// The data folder, without a trailing backslash: the override when one is
// set, else the folder above the program file's folder when that folder is
// named "Source" (a developer's tree), else the "Location" value of
// HKLM\Software\Quellmark, else the program file's folder. Registry errors
// are ignored.
std::string GetDataFolder();

// The same rules for a given program folder (a Windows path), without the
// override or the cache.
std::string FindDataFolder(std::u16string_view programFolder);

// Tools and tests: every later GetDataFolder answers `folder` (one trailing
// backslash removed).
void SetDataFolder(std::string_view folder);

// Drops the override and the kept answer; the next GetDataFolder looks again.
void ResetDataFolder();

}  // namespace qm::platform
