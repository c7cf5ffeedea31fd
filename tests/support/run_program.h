#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

struct ProgramResult {
  int exitCode = -1;  // -1 when the program could not run or was killed
  std::string out;
  std::string err;
};

// Runs a program without a shell and collects its exit code and output.
// The program shares the test's standard input.
ProgramResult RunProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments);

// The same, with `standardInput` as all the program can read on its
// standard input (the end of input follows it).
ProgramResult RunProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, std::string_view standardInput);

// A program built beside the test executable (QM_TEST_BIN_DIR).
std::filesystem::path BuiltProgram(const std::string& name);

}  // namespace qm::test
