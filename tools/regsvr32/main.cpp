// regsvr32: registers and unregisters components as Windows' REGSVR32.EXE
// does when the removal unregisters a self-registering component before it
// deletes it. A machine root keeps no component registrations of its own,
// so there is nothing to change: the program checks its command line,
// names the file it was asked about unless told to be silent (/s), and
// succeeds.
#include <iostream>
#include <string>
#include <string_view>

namespace {

bool IsOption(std::string_view word, char letter) {
  return word.size() == 2 && (word[0] == '/' || word[0] == '-') &&
         (word[1] == letter || word[1] == letter - 'a' + 'A');
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false;
  bool unregister = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (IsOption(word, 's')) {
      silent = true;
    } else if (IsOption(word, 'u')) {
      unregister = true;
    } else if (!word.empty() && word[0] != '/' && word[0] != '-' && file.empty()) {
      file = word;
    } else {
      std::cerr << "regsvr32: unknown option " << word << "\nusage: regsvr32 [/s] [/u] FILE\n";
      return 1;
    }
  }
  if (file.empty()) {
    std::cerr << "usage: regsvr32 [/s] [/u] FILE\n";
    return 1;
  }
  if (!silent) {
    std::cout << (unregister ? "Unregistered " : "Registered ") << file
              << " (no component registration is kept on this machine)\n";
  }
  return 0;
}
