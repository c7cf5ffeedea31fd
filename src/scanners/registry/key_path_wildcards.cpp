/*
 * Finds the first '*' in a registry key path that does not directly follow a backslash, and splits
 * the path at the last backslash before it into a literal prefix and the rest.
 */
#include "scanners/registry/key_path_wildcards.h"

namespace qm::scanners {

std::size_t FindKeyPathStar(std::string_view path, std::size_t from) {
  for (std::size_t i = from; i < path.size(); ++i) {
    // "A\B*" gives 3; in "A\*" the star follows a backslash and is not found.
    if (path[i] == '*' && (i == 0 || path[i - 1] != '\\')) return i;
  }
  return std::string_view::npos;
}

std::size_t KeyPathStarStart(os::HKEY root, std::string_view path) {
  // Under HKEY_CLASSES_ROOT a leading '*' is a key name, so the search starts after it.
  return root == os::HKEY_CLASSES_ROOT && !path.empty() && path.front() == '*' ? 1 : 0;
}

bool HasKeyPathWildcard(os::HKEY root, std::string_view path) {
  return FindKeyPathStar(path, KeyPathStarStart(root, path)) != std::string_view::npos;
}

std::string JoinKeyPath(std::string_view prefix, std::string_view name) {
  std::string path(prefix);
  if (!path.empty()) path += '\\';
  path += name;
  return path;
}

TKeyPathStep FirstKeyPathStep(std::string_view path, std::size_t star) {
  TKeyPathStep step;
  // For "A\B\C*\D" the literal is "A\B" and the rest is "C*\D". Without a backslash before the
  // star, "C*\D" gives the component "C*" and the rest "D".
  const std::size_t backslash = path.rfind('\\', star);
  if (backslash != std::string_view::npos) {
    step.HasLiteral = true;
    step.Literal = path.substr(0, backslash);
    step.Rest = path.substr(backslash + 1);
    return step;
  }
  const std::size_t end = path.find('\\');
  step.Component = path.substr(0, end);
  step.Rest = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
  return step;
}

}  // namespace qm::scanners
