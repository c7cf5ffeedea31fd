#pragma once

#include <string>
#include <string_view>

// Names of files: module files, and fresh names for new files.
namespace qm::platform {

// The extension, in upper case, is ".EXE", ".OCX" or ".DLL".
bool IsModuleFile(std::u16string_view path);

// A name no entry of `folder` has yet: prefix, four upper-case hexadecimal
// digits of a random number from 0 to 65534, then "." + extension unless the
// extension is empty. Answers the name without the folder.
std::u16string MakeRandomName(std::u16string_view folder, std::u16string_view prefix,
                              std::u16string_view extension);

}  // namespace qm::platform
