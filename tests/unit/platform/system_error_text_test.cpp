/*
 * Tests the texts SystemErrorText gives for error numbers. Known codes get the Windows sentence.
 * Other numbers get "Unknown error" followed by the number in unsigned decimal. Every constant
 * declared in win32_errors.h must map to a full sentence.
 */
#include "platform/os/system_error_text.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/temp_folder.h"

namespace qm::os {
namespace {

TEST(SystemErrorText, WindowsTextsOfCommonErrors) {
  const struct {
    std::uint32_t code;
    std::string_view text;
  } cases[] = {
      {0, "The operation completed successfully."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {32, "The process cannot access the file because it is being used by another process."},
      {87, "The parameter is incorrect."},
      {122, "The data area passed to a system call is too small."},
      {183, "Cannot create a file when that file already exists."},
      {234, "More data is available."},
      {259, "No more data is available."},
      {1009, "The configuration registry database is corrupt."},
      {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
      {1921, "The name of the file cannot be resolved by the system."},
  };
  // Streaming the code names the failing case.
  for (const auto& c : cases) EXPECT_EQ(SystemErrorText(c.code), c.text) << c.code;
}

TEST(SystemErrorText, UnknownNumbers) {
  EXPECT_EQ(SystemErrorText(7), "Unknown error 7");
  EXPECT_EQ(SystemErrorText(99999), "Unknown error 99999");
  // The largest 32-bit value prints unsigned.
  EXPECT_EQ(SystemErrorText(0xFFFFFFFFu), "Unknown error 4294967295");
}

// Every error number the OS layer can report has its text, so no log line
// ever reads "Unknown error" for one of our own errors.
TEST(SystemErrorText, EveryNamedErrorHasItsText) {
  // The header is read from the source tree next to the fixtures, so every constant it declares is
  // checked, however many there are.
  const std::string header =
      test::ReadFileBytes(QM_FIXTURE_DIR "/../../src/platform/os/win32_errors.h");
  // Only declarations written in exactly this decimal form are counted. Group 1 is the name and
  // group 2 the number.
  const std::regex constant(R"(constexpr uint32_t (\w+) = (\d+);)");
  int named = 0;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), constant);
       it != std::sregex_iterator(); ++it) {
    ++named;
    const std::string text = SystemErrorText(static_cast<std::uint32_t>(std::stoul((*it)[2])));
    // An rfind starting at position 0 tests whether the text begins with "Unknown error".
    EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << (*it)[1];
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '.') << (*it)[1];  // a whole sentence, without line end
  }
  // If the pattern matched nothing, the loop would pass without checking anything.
  EXPECT_GT(named, 50);
}

}  // namespace
}  // namespace qm::os
