#pragma once

#include <string_view>

// Whether a file hit's path names a program or module path.
namespace qm::core {

// Both paths are split alike into folder and file name. The hit's folder
// must equal the other folder without regard to case (an empty hit folder
// matches any), or, when it holds "*", accept it as a mask; the file names
// must be equal without regard to case unless the hit's name holds "*",
// which then is a mask.
bool FileHitPathMatches(std::u16string_view hitPath, std::u16string_view otherPath);

}  // namespace qm::core
