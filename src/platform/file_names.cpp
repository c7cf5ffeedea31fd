/*
 * Recognises module files by their extension, and draws random file names until one does not exist
 * as a file in the given folder.
 */
#include "platform/file_names.h"

#include <fmt/format.h>

#include <array>

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/path_text.h"
#include "platform/random_source.h"
#include "platform/wide_files.h"

namespace qm::platform {

bool IsModuleFile(std::u16string_view path) {
  // Upper-casing first lets ".dll" and ".Dll" match the upper-case entries.
  const std::u16string extension = WideUpCase(WideExtractFileExt(path));
  constexpr std::array<std::u16string_view, 3> kModuleExtensions{u".EXE", u".OCX", u".DLL"};
  for (const std::u16string_view module : kModuleExtensions) {
    if (extension == module) return true;
  }
  return false;
}

std::u16string MakeRandomName(std::u16string_view folder, std::u16string_view prefix,
                              std::u16string_view extension) {
  for (;;) {
    std::u16string name(prefix);
    // {:04X} pads to four upper-case hexadecimal digits, so a draw of 255 gives "00FF" and every
    // name has the same length.
    name += AnsiToWide(fmt::format("{:04X}", RandomBelow(65535)));
    if (!extension.empty()) {
      name += u'.';
      name += extension;
    }
    // Only a file of that name makes another draw; a folder of that name
    // does not.
    if (!WideFileExists(JoinPathW(folder, name))) return name;
  }
}

}  // namespace qm::platform
