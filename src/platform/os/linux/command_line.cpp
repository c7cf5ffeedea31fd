/*
 * Splits a Windows command line into words. The program name ends at its closing quote or first
 * blank and gets no backslash handling. The rest is split by SplitCommandLineArguments, where
 * backslashes escape only before a quote and quotes open and close quoted spans.
 * CommandLineParameters and CommandLineToArgvW both find the program's end through ProgramEnd, so
 * they agree on where the parameters start.
 */
#include "platform/os/command_line.h"
#include "platform/base/text_chars.h"

#include <cstddef>
#include <iterator>
#include <utility>

namespace qm::os {
namespace {

using platform::IsBlank;

std::size_t SkipBlanks(std::u16string_view text, std::size_t position) {
  while (position < text.size() && IsBlank(text[position])) ++position;
  return position;
}

// Where the program of a command line ends: after its closing quote when it
// starts with one (or at the end when the quote is never closed), else at
// the first blank or tab. Also gives the program's text.
std::size_t ProgramEnd(std::u16string_view commandLine, std::u16string* program) {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t after = 0;
  if (!commandLine.empty() && commandLine.front() == u'"') {
    begin = 1;
    end = commandLine.find(u'"', begin);
    if (end == std::u16string_view::npos) end = commandLine.size();
    // Example: for "a b" c (the quotes in the text), begin is 1, end is 4 at the closing quote and
    // after is 5; an unclosed quote makes both end and after the size.
    after = end < commandLine.size() ? end + 1 : end;
  } else {
    while (end < commandLine.size() && !IsBlank(commandLine[end])) ++end;
    after = end;
  }
  if (program != nullptr) *program = std::u16string(commandLine.substr(begin, end - begin));
  return after;
}

}  // namespace

std::vector<std::u16string> SplitCommandLineArguments(std::u16string_view parameters) {
  std::vector<std::u16string> words;
  // Leading blanks are skipped, so parameters made only of blanks give no words.
  std::size_t position = SkipBlanks(parameters, 0);
  while (position < parameters.size()) {
    std::u16string word;
    bool quoted = false;
    while (position < parameters.size()) {
      const char16_t c = parameters[position];
      if (!quoted && IsBlank(c)) break;
      if (c == u'\\') {
        std::size_t count = 0;
        while (position < parameters.size() && parameters[position] == u'\\') {
          ++count;
          ++position;
        }
        // Example: three backslashes and a quote give one backslash and a literal quote; four give
        // two backslashes, and the quote then opens or closes a quoted span.
        if (position < parameters.size() && parameters[position] == u'"') {
          word.append(count / 2, u'\\');
          if (count % 2 == 1) {
            word += u'"';
            ++position;
          }
          // An even count leaves the quote to be read as a quote below.
        } else {
          // Backslashes before anything but a quote are kept, whatever their count.
          word.append(count, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        // Inside a quoted span, two quotes in a row give one literal quote and the span stays
        // open.
        if (quoted && position + 1 < parameters.size() && parameters[position + 1] == u'"') {
          word += u'"';
          position += 2;
          continue;
        }
        // Any other quote only switches quoting and is dropped, so a"b c"d is the single word ab
        // cd.
        quoted = !quoted;
        ++position;
        continue;
      }
      word += c;
      ++position;
    }
    // The word is pushed whatever it holds, so a lone "" gives an empty word.
    words.push_back(std::move(word));
    position = SkipBlanks(parameters, position);
  }
  return words;
}

std::vector<std::u16string> CommandLineToArgvW(std::u16string_view commandLine) {
  // An empty command line gives no words, not even an empty program name.
  if (commandLine.empty()) return {};
  std::vector<std::u16string> words(1);
  // The program is always the first word, taken as ProgramEnd cuts it, without backslash rules.
  ProgramEnd(commandLine, &words.front());
  std::vector<std::u16string> arguments =
      SplitCommandLineArguments(CommandLineParameters(commandLine));
  words.insert(words.end(), std::make_move_iterator(arguments.begin()),
               std::make_move_iterator(arguments.end()));
  return words;
}

std::u16string_view CommandLineParameters(std::u16string_view commandLine) {
  const std::size_t after = ProgramEnd(commandLine, nullptr);
  // An unclosed quote puts the program's end at the size, so the parameters are empty.
  return commandLine.substr(SkipBlanks(commandLine, after));
}

}  // namespace qm::os
