/*
 * Decides whether a file hit's path names a given program or module path by comparing the folder
 * and the file name apart, each either without regard to case or as a "*" mask.
 */
#include "core/path_match.h"

#include <string>

#include "platform/base/wide_paths.h"
#include "platform/text_matching.h"

namespace qm::core {

bool FileHitPathMatches(std::u16string_view hitPath, std::u16string_view otherPath) {
  const std::u16string hitFolder = platform::WideExtractFilePath(hitPath);
  const std::u16string otherFolder = platform::WideExtractFilePath(otherPath);
  // An empty hit folder skips this test, so a bare hit name can match in any folder.
  if (!hitFolder.empty() && platform::WideCompareText(hitFolder, otherFolder) != 0) {
    if (!platform::HasStar(std::u16string_view(hitFolder)) ||
        !platform::SimpleMatchW(hitFolder, otherFolder)) {
      return false;
    }
  }
  const std::u16string hitName = platform::WideExtractFileName(hitPath);
  const std::u16string otherName = platform::WideExtractFileName(otherPath);
  if (platform::HasStar(std::u16string_view(hitName))) {
    return platform::SimpleMatchW(hitName, otherName);
  }
  return platform::WideCompareText(hitName, otherName) == 0;
}

}  // namespace qm::core
