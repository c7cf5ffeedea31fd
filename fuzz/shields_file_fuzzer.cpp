// The shields file is outside input: any program may replace it. Whatever
// the bytes, deciphering, line splitting and field parsing must not crash
// or read past them, and every line that parses must be written back to a
// single line that parses to the same fields.
//
// Input: the file as stored (enciphered). The same bytes are also read as
// if they were the deciphered text, so that fuzzing reaches the fields
// directly.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "shields/shield_line.h"
#include "shields/shields_file.h"

namespace {

using namespace qm::shields;

void Fail(const char* what) {
  std::fprintf(stderr, "shields_file_fuzzer: %s\n", what);
  std::abort();
}

void CheckLines(std::string_view text) {
  for (const std::string_view line : SplitShieldLines(text)) {
    if (line.find_first_of("\r\n") != std::string_view::npos) Fail("line end inside a line");
    const std::optional<TShieldLine> parsed = ParseShieldLine(line);
    if (!parsed) continue;
    if (parsed->Kind != 0 && parsed->Kind != 1) Fail("kind other than 0 and 1 accepted");
    const std::string written = FormatShieldLine(*parsed);
    if (SplitShieldLines(written).size() != 1) Fail("a line written as several");
    if (ParseShieldLine(written) != parsed) Fail("a line read back differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxShieldsFileSize) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string text = DecipherShieldsFile(bytes);
  if (text.size() != size) Fail("deciphering changed the length");
  const std::vector<std::uint8_t> again = EncipherShieldsText(text);
  if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()))
    Fail("enciphering the text does not give the file back");
  CheckLines(text);
  CheckLines(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
