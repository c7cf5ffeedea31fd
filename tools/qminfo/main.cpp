// qminfo: how Quellmark sees a machine. Prints, in UTF-8, the descriptions
// the log header gives, the special folders, the drives and the running
// processes with their modules. Fields within a line are separated by tabs,
// so that scripts can read them.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/printf.h>

#include "app/log_file.h"
#include "platform/base/code_page.h"
#include "platform/drive_lists.h"
#include "platform/host/machine_root.h"
#include "platform/os/files.h"
#include "platform/os/handle.h"
#include "platform/os/processes.h"
#include "platform/special_folders.h"
#include "platform/wide_string_list.h"
#include "tools/common/machine_command_line.h"

namespace {

namespace os = qm::os;
namespace platform = qm::platform;

constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage = "Usage: qminfo [--root DIR]";

void Heading(std::string_view title, bool first = false) {
  if (!first) std::cout << '\n';
  std::cout << '[' << title << "]\n";
}

void PrintDescriptions() {
  Heading("System", true);
  for (const std::string& line : qm::app::LogHeaderDescriptionLines()) {
    std::cout << platform::AnsiToUtf8(line) << '\n';
  }
}

// Name, folder number, path (empty when the machine has no such folder).
void PrintSpecialFolders() {
  Heading("Special folders");
  for (const platform::TSpecialFolderRecord& record : platform::SpecialFolderTable()) {
    std::cout << record.Name << '\t' << record.Number << '\t'
              << platform::AnsiToUtf8(platform::GetSpecialFolder(record.Name)) << '\n';
  }
}

std::string_view DriveTypeName(std::uint32_t type) {
  switch (type) {
    case os::DRIVE_NO_ROOT_DIR:
      return "no root";
    case os::DRIVE_REMOVABLE:
      return "removable";
    case os::DRIVE_FIXED:
      return "fixed";
    case os::DRIVE_REMOTE:
      return "remote";
    case os::DRIVE_CDROM:
      return "cdrom";
    case os::DRIVE_RAMDISK:
      return "ramdisk";
    default:
      return "unknown";
  }
}

// Root and drive type.
void PrintDrives() {
  Heading("Drives");
  platform::TWideStringList roots;
  platform::GetDrivesW(&roots);
  for (const std::u16string& root : roots) {
    std::cout << platform::WideToUtf8(root) << '\t' << DriveTypeName(os::GetDriveTypeW(root))
              << '\n';
  }
}

// Process id and image path, then every other module indented by four
// blanks.
// A process we may not open, or that ends while we look, is left out.
void PrintProcess(std::uint32_t processId) {
  const os::HANDLE process =
      os::OpenProcess(os::PROCESS_QUERY_INFORMATION | os::PROCESS_VM_READ, processId);
  if (process == 0) return;
  std::vector<os::HMODULE> modules;
  std::u16string image;
  if (os::EnumProcessModules(process, modules) && os::GetModuleFileNameExW(process, 0, image)) {
    std::string text = fmt::sprintf("%.12d ", processId);
    text += platform::WideToUtf8(image);
    text += '\n';
    std::u16string path;
    // The first module is the image itself, already on the process's line.
    for (std::size_t i = 1; i < modules.size(); ++i) {
      if (!os::GetModuleFileNameExW(process, modules[i], path)) continue;
      text += "    ";
      text += platform::WideToUtf8(path);
      text += '\n';
    }
    std::cout << text;
  }
  os::CloseHandle(process);
}

void PrintProcesses() {
  Heading("Processes");
  std::vector<std::uint32_t> processIds;
  if (!os::EnumProcesses(processIds)) return;
  for (const std::uint32_t processId : processIds) PrintProcess(processId);
}

}  // namespace

int main(int argc, char** argv) {
  const auto rest = qm::tools::ParseMachineCommandLine(
      argc, argv, "how Quellmark sees a machine: descriptions, folders, drives, processes");
  if (!rest || !rest->empty()) {
    std::cerr << kUsage << '\n';
    return kExitUsage;
  }
  const std::filesystem::path root = os::MachineRoot();
  std::error_code ignored;
  if (!std::filesystem::is_directory(root, ignored)) {
    std::cerr << "qminfo: the machine root " << root.string() << " does not exist\n";
    return kExitUsage;
  }
  PrintDescriptions();
  PrintSpecialFolders();
  PrintDrives();
  PrintProcesses();
  std::cout.flush();
  return kExitSuccess;
}
