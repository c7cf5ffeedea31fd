#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/linux/proc_reader.h"
#include "platform/os/linux/process_object.h"

// What a host process looks like as a Windows process: the path of its
// image and the list of its modules, as Windows paths. A process run by
// Wine has Wine's loader as its executable; its image is the program the
// loader runs.
namespace qm::os {

// Host path -> Windows path answers. A process maps dozens of libraries,
// mostly the same ones as every other process, and each conversion
// resolves links; so answers are kept between calls for as long as the
// machine's drives stay as they are (the same root, the same drive links).
// One object serves one snapshot or one call.
class WindowsPathCache {
 public:
  std::u16string ToWindows(const std::string& hostPath);
  // A file of Wine's install folder (outside the machine root, with a
  // folder named "wine" on its path), one of Wine's built-in modules.
  bool IsWineBuiltin(const std::string& hostPath);
  // A program image (it starts with "MZ" or is an ELF file): processes map
  // data files too (fonts, locale and code-page tables), and only program
  // images are modules, as on Windows.
  bool IsProgramImage(const MappedFile& file);

 private:
  std::optional<std::string> drives_;  // the drives' description when first asked
  std::optional<std::string> root_;    // the machine root with links resolved
};

// What is known of a process from the host.
struct ProcessFacts {
  std::string Executable;            // host path
  std::vector<MappedFile> Mappings;  // in address order
  std::vector<std::string> CommandLine;
};

struct ProcessImage {
  std::u16string ImagePath;
  HMODULE ImageBase = 0;
  // The image first, then the other modules in the order of their first
  // mapping, each once.
  std::vector<ModuleRecord> Modules;
};

// True for Wine's loader programs: "wine", "wine64", "wine64-preloader".
bool IsWineLoader(std::string_view executablePath);

// The image and modules of a process by the host's facts. Only program
// images are modules. The image path is
// empty when no drive of the machine holds the image.
ProcessImage DescribeProcess(const ProcessFacts& facts, WindowsPathCache& paths);

// Reads the facts of the process through its /proc folder and describes it.
// The mappings are read only when `withModules` is set or the image needs
// them (a Wine process). Nothing, with the Win32 reason in *error, when the
// process has no image we can name: ERROR_ACCESS_DENIED when we may not
// look into it, ERROR_PARTIAL_COPY when it has no executable (a kernel
// thread, a process that has ended) or none on the machine's drives.
std::optional<ProcessImage> ReadProcessImage(const ProcFolder& folder, WindowsPathCache& paths,
                                             bool withModules, uint32_t* error);

}  // namespace qm::os
