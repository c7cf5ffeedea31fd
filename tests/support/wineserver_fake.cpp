// A stand-in for Wine's server in the tests of ending it: a process whose
// name begins with "wineserver" and whose environment names its prefix.
//   wineserver-fake --prefix DIR [--deaf]
//     becomes the server of DIR: runs itself again with WINEPREFIX=DIR,
//     writes "ready" when it serves and then waits a minute. With --deaf it
//     leaves no way to end it with -k.
//   wineserver-fake -k
//     ends the server of $WINEPREFIX, as "wineserver -k" does.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* kPidFile = "/fake-wineserver.pid";

int Serve(bool deaf) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) return 2;
  if (!deaf) std::ofstream(std::string(prefix) + kPidFile) << getpid() << '\n';
  std::cout << "ready" << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

int Kill() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) return 2;
  pid_t pid = 0;
  if (!(std::ifstream(std::string(prefix) + kPidFile) >> pid) || pid <= 0) return 1;
  return kill(pid, SIGTERM) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "-k") return Kill();
  if (first == "--serve") return Serve(argc > 2 && std::string(argv[2]) == "--deaf");
  if (first == "--prefix" && argc > 2) {
    const std::string prefix = std::string("WINEPREFIX=") + argv[2];
    const bool deaf = argc > 3 && std::string(argv[3]) == "--deaf";
    char* const words[] = {argv[0], const_cast<char*>("--serve"),
                           const_cast<char*>(deaf ? "--deaf" : nullptr), nullptr};
    char* const environment[] = {const_cast<char*>(prefix.c_str()), nullptr};
    // Run by its own file name, which gives the process its name.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 3;
    self[length] = '\0';
    execve(self, words, environment);
    return 3;
  }
  std::cerr << "usage: wineserver-fake --prefix DIR [--deaf] | -k\n";
  return 2;
}
