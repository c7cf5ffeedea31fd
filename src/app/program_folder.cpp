#include "app/program_folder.h"

#include "platform/code_page.h"
#include "platform/os/files.h"
#include "platform/wide_paths.h"

namespace qm::app {

std::string ProgramFolder() {
  return platform::WideToAnsi(platform::WideExtractFilePath(os::GetModuleFileNameW()));
}

}  // namespace qm::app
