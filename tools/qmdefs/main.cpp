// qmdefs: compiles the readable definitions source into the enciphered
// database, turns a database back into its source, and shows what the
// program's loader reads from a database.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "core/database.h"
#include "core/database_file.h"
#include "platform/host/atomic_file.h"
#include "tools/common/input_file.h"
#include "tools/qmdefs/definitions_json.h"
#include "tools/qmdefs/record_dump.h"

namespace {

// Every failure, including command-line errors, exits with this status.
constexpr int kExitError = 2;

// Source files are small; this only keeps a wrong argument from eating memory.
constexpr std::uintmax_t kMaxSourceSize = 512u << 20;

int Fail(const std::string& reason) {
  std::cerr << "qmdefs: " << reason << "\n";
  return kExitError;
}

// Reads the source, parses it into a tree, serialises the tree as a database and writes it. Source
// errors print as bare FILE:LINE:COLUMN lines; other exceptions are prefixed with the source name.
int Compile(const std::string& source, const std::string& output) {
  std::string text, error;
  if (!qm::tools::ReadInputFile(source, kMaxSourceSize, text, error)) return Fail(error);
  try {
    const auto tree = qm::qmdefs::ParseDefinitionsSource(text, source);
    const auto file = qm::core::WriteDatabaseFile(tree);
    std::error_code writeError;
    // The output is written only after parsing and serialising succeeded, so a bad source never
    // reaches it.
    if (!qm::os::ReplaceFileAtomically(output, std::as_bytes(std::span(file)), writeError)) {
      return Fail("cannot write " + output + ": " + writeError.message());
    }
  } catch (const qm::qmdefs::SourceError& sourceError) {
    std::cerr << sourceError.what() << "\n";
    return kExitError;
  } catch (const std::exception& other) {
    return Fail(source + ": " + other.what());
  }
  return 0;
}

// Reverses Compile: reads the file, undoes the enciphering with TDB::DecodeFile, loads the stream
// into a tree and prints its JSON source. A DecodeFile failure is reported as a file that is not
// an intact database.
int Decompile(const std::string& fileName) {
  std::vector<std::uint8_t> file, stream;
  std::string error;
  if (!qm::core::ReadDatabaseFile(fileName, file, error)) return Fail(error);
  if (!qm::core::TDB::DecodeFile(file, stream)) {
    return Fail("cannot decode " + fileName + ": not an intact definitions database");
  }
  qm::core::TSpywareList tree;
  try {
    qm::core::TypedValueReader reader(stream);
    tree.LoadFromStream(reader);
  } catch (const qm::core::EReadError& readError) {
    return Fail(fileName + ": " + readError.what());
  }
  std::cout << qm::qmdefs::FormatDefinitionsSource(tree);
  return 0;
}

// Loads through TDB itself; a non-empty LastLoadError is the only failure checked.
int Dump(const std::string& fileName) {
  const qm::core::TDB database(fileName);
  if (!database.LastLoadError().empty()) return Fail(database.LastLoadError());
  std::cout << qm::qmdefs::DumpDatabase(database);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"qmdefs: the Quellmark definitions database compiler"};
  app.require_subcommand(1);

  std::string source, output, input;
  auto* compile = app.add_subcommand(
      "compile", "Compile a JSON definitions source into an enciphered database");
  compile->add_option("SOURCE", source, "definitions source (JSON)")->required();
  compile->add_option("OUT", output, "database file to write (qrm2.dat)")->required();
  auto* decompile = app.add_subcommand("decompile", "Print the JSON source of a database");
  decompile->add_option("FILE", input, "database file")->required();
  auto* dump = app.add_subcommand("dump", "Print the records the program loads from a database");
  dump->add_option("FILE", input, "database file")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& parseError) {
    // app.exit prints the help or the error; a zero status (help) ends successfully, and any other
    // becomes kExitError.
    const int status = app.exit(parseError);
    return status == 0 ? 0 : kExitError;
  }
  if (compile->parsed()) return Compile(source, output);
  if (decompile->parsed()) return Decompile(input);
  return Dump(input);
}
