// qmshields: compiles the readable shields source into the enciphered
// shields file, turns a shields file back into its source, and shows each
// line of a shields file as the program reads it.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/host/atomic_file.h"
#include "platform/transport_form.h"
#include "shields/shield_line.h"
#include "shields/shields_file.h"
#include "tools/common/input_file.h"
#include "tools/qmshields/shields_source.h"

namespace {

namespace shields = qm::shields;

constexpr int kExitSkippedLines = 1;
constexpr int kExitError = 2;

// A source larger than the largest shields file the program reads cannot
// compile into one it would read.
constexpr std::uintmax_t kMaxInputSize = shields::kMaxShieldsFileSize * 4;

int Fail(const std::string& reason) {
  std::cerr << "qmshields: " << reason << "\n";
  return kExitError;
}

int Compile(const std::string& source, const std::string& output) {
  std::string text, error;
  if (!qm::tools::ReadInputFile(source, kMaxInputSize, text, error)) return Fail(error);
  std::vector<shields::TShieldLine> lines;
  try {
    lines = qm::qmshields::ParseShieldsSource(text, source);
  } catch (const qm::qmshields::SourceError& sourceError) {
    std::cerr << sourceError.what() << "\n";
    return kExitError;
  }
  // The program never writes a list without shields, and reads none.
  if (lines.empty()) return Fail(source + ": no shields");
  const std::string plain = qm::qmshields::ShieldsFileText(lines);
  if (plain.size() > shields::kMaxShieldsFileSize)
    return Fail(source + ": larger than the largest shields file the program reads");
  const std::vector<std::uint8_t> file = shields::EncipherShieldsText(plain);
  std::error_code writeError;
  if (!qm::os::ReplaceFileAtomically(output, std::as_bytes(std::span(file)), writeError))
    return Fail("cannot write " + output + ": " + writeError.message());
  return 0;
}

// The deciphered text of a shields file.
std::optional<std::string> ReadShieldsText(const std::string& fileName) {
  std::string bytes, error;
  if (!qm::tools::ReadInputFile(fileName, shields::kMaxShieldsFileSize, bytes, error)) {
    Fail(error);
    return std::nullopt;
  }
  return shields::DecipherShieldsFile(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

int Decompile(const std::string& fileName) {
  const std::optional<std::string> text = ReadShieldsText(fileName);
  if (!text) return kExitError;
  std::vector<shields::TShieldLine> lines;
  int skipped = 0;
  int number = 0;
  for (const std::string_view line : shields::SplitShieldLines(*text)) {
    ++number;
    if (auto parsed = shields::ParseShieldLine(line)) {
      lines.push_back(std::move(*parsed));
    } else {
      std::cerr << "qmshields: " << fileName << " line " << number
                << ": the program skips this line; it is left out\n";
      ++skipped;
    }
  }
  std::cout << qm::qmshields::FormatShieldsSource(lines);
  return skipped == 0 ? 0 : kExitSkippedLines;
}

// Every line of the file, numbered, with whether the program reads a
// shield from it, in the escaped form (codes below 32 and above 127 as <XXXX>).
int Dump(const std::string& fileName) {
  const std::optional<std::string> text = ReadShieldsText(fileName);
  if (!text) return kExitError;
  int skipped = 0;
  int number = 0;
  for (const std::string_view line : shields::SplitShieldLines(*text)) {
    const bool read = shields::ParseShieldLine(line).has_value();
    if (!read) ++skipped;
    std::cout << ++number << (read ? "\tshield\t" : "\tskipped\t")
              << qm::platform::Escape(qm::platform::AnsiToWide(line)) << "\n";
  }
  return skipped == 0 ? 0 : kExitSkippedLines;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"qmshields: the Quellmark shields file compiler"};
  app.require_subcommand(1);

  std::string source, output, input;
  auto* compile =
      app.add_subcommand("compile", "Compile a JSON shields source into an enciphered shields file");
  compile->add_option("SOURCE", source, "shields source (JSON)")->required();
  compile->add_option("OUT", output, "shields file to write (shields.dat)")->required();
  auto* decompile = app.add_subcommand("decompile", "Print the JSON source of a shields file");
  decompile->add_option("FILE", input, "shields file")->required();
  auto* dump = app.add_subcommand("dump", "Print each line of a shields file as the program reads it");
  dump->add_option("FILE", input, "shields file")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& parseError) {
    const int status = app.exit(parseError);
    return status == 0 ? 0 : kExitError;
  }
  if (compile->parsed()) return Compile(source, output);
  if (decompile->parsed()) return Decompile(input);
  return Dump(input);
}
