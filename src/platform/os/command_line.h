#pragma once

#include <string>
#include <string_view>
#include <vector>

// Windows' rules for splitting a command line into words, the rules every
// Windows program's start-up code applies: words are separated by blanks
// and tabs; a double quote starts or ends a quoted part; 2n backslashes
// before a quote are n backslashes and the quote counts, 2n+1 are n
// backslashes and a literal quote; a quote doubled inside a quoted part is
// one literal quote; other backslashes are themselves.
namespace qm::os {

// Splits parameter text (no program name in front) into its words. An
// empty or blank text gives no words.
std::vector<std::u16string> SplitCommandLineArguments(std::u16string_view parameters);

// Splits a whole command line: the program comes first, read by the rules
// of a program name (quoted up to the next quote, else up to the first
// blank or tab; backslashes are never escapes), then the arguments as
// above. An empty text gives no words.
std::vector<std::u16string> CommandLineToArgvW(std::u16string_view commandLine);

// The text after the program of a command line, with the blanks that
// separate them removed: what SplitCommandLineArguments takes.
std::u16string_view CommandLineParameters(std::u16string_view commandLine);

}  // namespace qm::os
