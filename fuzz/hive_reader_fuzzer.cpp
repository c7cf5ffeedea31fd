// Hive files are outside input (any prefix a user points us at). Whatever the
// bytes, reading must not crash or read past the text, and what we write of
// the result must read back to the same tree: writing that again gives the
// same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/os/linux/hive.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "hive_reader_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::os::hive;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Hive hive;
  const HiveReadResult result = ReadHive(text, hive);
  if (!result.Ok) {
    if (result.Error.empty()) Fail("refused without a reason");
    return 0;
  }
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const HiveProblem& problem : result.Problems) {
    if (problem.Line < 2 || problem.Line > lines) Fail("problem on a line that does not exist");
    if (problem.Reason.empty()) Fail("problem without a reason");
  }

  const std::string first = WriteHive(hive);
  for (char c : first) {
    if (static_cast<unsigned char>(c) >= 0x80) Fail("written text is not ASCII");
  }
  Hive again;
  const HiveReadResult reread = ReadHive(first, again);
  if (!reread.Ok) Fail("written text is not a hive");
  if (!reread.Problems.empty()) Fail("written text has malformed lines");
  if (again.RelativeTo != hive.RelativeTo || again.Arch != hive.Arch) Fail("header changed");
  if (WriteHive(again) != first) Fail("write, read, write changed the text");
  return 0;
}
