// The enciphered shields file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shields/shields_file.h"
#include "platform/os/win32_errors.h"
#include "support/hex_text.h"
#include "unit/shields/shields_machine.h"

namespace qm::shields {
namespace {

using test::HexText;

// The expected key, ciphertext and stream bytes are fixed reference texts, so any change to how
// the key is made or how the stream runs breaks at least one of the three checks.
TEST(ShieldsFile, IsOneRc4StreamKeyedByTheDigestOfThePassphrase) {
  // Reference values computed independently from the passphrase.
  EXPECT_EQ(HexText(ShieldsCipherKey()), "9fe64ceb596e8ecbf04ff7b9dfe27b71bea3270d");
  const std::string line =
      "0|0|HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main|Start Page|"
      "about:blank|N/A|IExplorer StartUp page was changed !\r\n";
  EXPECT_EQ(HexText(EncipherShieldsText(line)),
            "40372c03be4d8fbad5680daf53b8548f2bc56a62ab0dbf154a9834208e072cc569f43860e352fc1b9b"
            "5fa22b1993ee00e520439a5112f9cb4db134e461ff5cda5d04e7f1668a96ac68d64970c07f16c00c72"
            "60d3c76da6f34661e83ff3cfc405d03454976bf13215d532eb23b2c71243a6c7c61b0c34500b7cf37b"
            "c3b79f3a4a08");
  // No restart of the key stream after 8192 bytes, as the definitions have.
  const std::vector<std::uint8_t> stream = EncipherShieldsText(std::string(8192 + 16, '\0'));
  // The enciphered text is all zero bytes, so these are key stream bytes; if the stream restarted
  // at 8192, the bytes checked next would equal these first 16, and the differing expectation
  // rules that out.
  EXPECT_EQ(HexText(std::span(stream).first(16)), "704b1c7ff606cae38a2b58fd01fd1adb");
  EXPECT_EQ(HexText(std::span(stream).subspan(8192, 16)), "04aad90dc584f0d175544ae43ef03566");
}

class ShieldsFileTest : public test::ShieldsMachineTest {};

// The second write must replace the first rather than append to it, so each read returns exactly
// one line.
TEST_F(ShieldsFileTest, ReadsBackWhatItWroteAndRefusesWhatItCannotRead) {
  const std::string file = InTemp("shields.dat");
  std::string error;
  ASSERT_TRUE(WriteShieldsFile(file, "1|0|K|V|a|N/A|d\r\n", error)) << error;
  EXPECT_EQ(ReadShieldsFile(file), "1|0|K|V|a|N/A|d\r\n");
  ASSERT_TRUE(WriteShieldsFile(file, "2|0|K|V|b|N/A|d\r\n", error)) << error;
  EXPECT_EQ(ReadShieldsFile(file), "2|0|K|V|b|N/A|d\r\n");

  // Each case is a path that reading must refuse by throwing TShieldsFileError carrying the named
  // Win32 code.
  struct Case {
    const char* what;
    std::string name;
    std::uint32_t error;
  };
  // One byte past kMaxShieldsFileSize is enough for the read to be refused as too large.
  temp_.WriteFile("large.dat", std::string(kMaxShieldsFileSize + 1, 'x'));
  const std::vector<Case> cases = {
      {"missing", InTemp("missing.dat"), os::ERROR_FILE_NOT_FOUND},
      {"larger than the limit", InTemp("large.dat"), os::ERROR_FILE_TOO_LARGE},
      {"a folder", InTemp(""), os::ERROR_ACCESS_DENIED},
  };
  for (const Case& entry : cases) {
    try {
      ReadShieldsFile(entry.name);
      // This is reached only when the read returns instead of throwing; any other exception type
      // leaves the loop and fails the test.
      ADD_FAILURE() << entry.what;
    } catch (const TShieldsFileError& failure) {
      EXPECT_EQ(failure.Error, entry.error) << entry.what << ": " << failure.what();
    }
  }

  // The parent folder does not exist, so the write returns false and the message must name the
  // path.
  const std::string nowhere = InTemp("no folder\\shields.dat");
  EXPECT_FALSE(WriteShieldsFile(nowhere, "x", error));
  EXPECT_NE(error.find("no folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace qm::shields
