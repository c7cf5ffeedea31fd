#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/os/registry.h"

// Where a definition's key path has its wildcards. A "*" right after a
// backslash is no wildcard (key names may hold a star), and under
// HKEY_CLASSES_ROOT a star as the first character names the key "*" that
// holds the handlers of every file type.
namespace qm::scanners {

// The first "*" at or after `from` that is not right after a backslash, or npos.
std::size_t FindKeyPathStar(std::string_view path, std::size_t from = 0);

// Where the search for wildcards in a key path of `root` begins.
std::size_t KeyPathStarStart(os::HKEY root, std::string_view path);

// The path holds a wildcard.
bool HasKeyPathWildcard(os::HKEY root, std::string_view path);

// "a" + "\" + "b", or just "b" when "a" is empty.
std::string JoinKeyPath(std::string_view prefix, std::string_view name);

// How a path with a wildcard begins: the literal path before the component
// that holds the first wildcard, that component (a mask), and what follows it.
struct TKeyPathStep {
  bool HasLiteral = false;  // a literal path comes first (it may be empty)
  std::string_view Literal;
  std::string_view Component;
  std::string_view Rest;
};

// The first step of expanding `path`, whose first wildcard is at `star`:
// with a literal path, Rest is everything after it; otherwise Component is
// the first name and Rest what follows its backslash.
TKeyPathStep FirstKeyPathStep(std::string_view path, std::size_t star);

}  // namespace qm::scanners
