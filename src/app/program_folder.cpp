/*
 * Cuts the running module's wide path down to its folder, then converts it to ANSI text.
 */
#include "app/program_folder.h"

#include "platform/base/code_page.h"
#include "platform/base/wide_paths.h"
#include "platform/os/files.h"

namespace qm::app {

std::string ProgramFolder() {
  return platform::WideToAnsi(platform::WideExtractFilePath(os::GetModuleFileNameW()));
}

}  // namespace qm::app
