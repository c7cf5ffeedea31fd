#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Starting a host program, never through a shell: the one place that sets
// up what a started program inherits from us.
namespace qm::os {

// The number a passed descriptor has in the started program.
inline constexpr int kPassedDescriptor = 3;

struct HostSpawnOptions {
  std::optional<std::filesystem::path> WorkingFolder;
  // A descriptor of ours handed to the program as kPassedDescriptor; -1
  // for none.
  int PassedDescriptor = -1;
  // A session of its own, so that the end of our terminal or process group
  // does not end it.
  bool NewSession = false;
  // Variables ("NAME=value") the program gets in place of ours of the same
  // name; it inherits the rest of our environment.
  std::vector<std::string> Environment;
};

// Starts `program` with `words` as its argv (the first word is its own
// name). It reads nothing (standard input is /dev/null), shares our output
// streams, gets no other descriptor of ours, and has its signals as a
// freshly started program has them, whatever this thread blocks or ignores
// (else a blocked SIGTERM would make it unstoppable). The errno value; 0
// when it started, with its id in *pid.
int SpawnHostProgram(const std::filesystem::path& program, std::vector<std::string> words,
                     const HostSpawnOptions& options, pid_t* pid);

}  // namespace qm::os
