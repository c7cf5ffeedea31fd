/*
 * Runs a test program to completion and captures what it writes. Run spawns it with standard
 * output and error redirected to files in a TempFolder, and standard input from a file when input
 * is given, waits for it, then reads both files into a ProgramResult. The RunProgram overloads
 * differ only in supplying input; BuiltProgram locates programs under the folder named by
 * QM_TEST_BIN_DIR.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "support/temp_folder.h"

extern char** environ;

namespace qm::test {
namespace {

ProgramResult Run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::optional<std::string_view>& standardInput) {
  const TempFolder capture;
  const auto outPath = capture / "stdout";
  const auto errPath = capture / "stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without input the child inherits this process's standard input.
  if (standardInput) {
    const auto inPath = capture.WriteFile("stdin", *standardInput);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);

  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  ProgramResult result;
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure returns the default result, with no output read.
  if (spawned != 0) return result;
  int status = 0;
  // Retries only on EINTR; any other wait error returns without output.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // exitCode is set only for a normal exit; a child ended by a signal leaves the default, though
  // its output is still read.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = ReadFileBytes(outPath);
  result.err = ReadFileBytes(errPath);
  return result;
}

}  // namespace

ProgramResult RunProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments) {
  return Run(program, arguments, std::nullopt);
}

ProgramResult RunProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         std::string_view standardInput) {
  return Run(program, arguments, standardInput);
}

std::filesystem::path BuiltProgram(const std::string& name) {
  const char* folder = std::getenv("QM_TEST_BIN_DIR");
  // Throws std::runtime_error when the variable is unset; whether the named program exists is not
  // checked.
  if (folder == nullptr) throw std::runtime_error("QM_TEST_BIN_DIR is not set");
  return std::filesystem::path(folder) / name;
}

}  // namespace qm::test
