#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

struct ProgramResult {
  int exitCode = -1;  // -1 when the program could not run or was killed
  std::string out;
  std::string err;
};

// Runs a program without a shell and collects its exit code and output.
ProgramResult RunProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments);

// A program built beside the test executable (QM_TEST_BIN_DIR).
std::filesystem::path BuiltProgram(const std::string& name);

}  // namespace qm::test
