// The program of the machine restart tests.
//   restart_probe --root DIR --restart [--ended FILE]
//     restarts the machine DIR. With --ended, the program takes a moment to
//     end and writes FILE as its last act, so a test sees whether the restart
//     waited for it.
//   restart_probe --mark FILE [WORD...]
//     the restarted program: writes its words, one per line, to the host
//     file FILE (complete when it appears).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host/machine_root.h"
#include "platform/os/last_error.h"
#include "platform/os/machine_restart.h"

namespace {

int Usage() {
  std::cerr << "usage: restart_probe --root DIR --restart [--ended FILE] | --mark FILE [WORD...]\n";
  return 2;
}

bool WriteLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  const std::filesystem::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, file, error);
  return !error;
}

int Restart(const std::string& root, const std::string& ended) {
  qm::os::SetMachineRoot(root);
  if (!ended.empty()) {
    qm::os::SetSessionEndHandler([ended] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      std::exit(WriteLines(ended, {"ended"}) ? 0 : 3);
    });
  }
  if (!qm::os::RestartMachine()) {
    std::cerr << "RestartMachine failed: " << qm::os::GetLastError() << "\n";
    return 1;
  }
  return 4;  // the session did not end
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--mark") {
    return WriteLines(args[1], {args.begin() + 2, args.end()}) ? 0 : 1;
  }
  if (args.size() == 3 && args[0] == "--root" && args[2] == "--restart") {
    return Restart(args[1], "");
  }
  if (args.size() == 5 && args[0] == "--root" && args[2] == "--restart" && args[3] == "--ended") {
    return Restart(args[1], args[4]);
  }
  return Usage();
}
