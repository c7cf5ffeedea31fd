#pragma once

#include <string>
#include <string_view>

// Removal of files and folder trees for the cleaning and restore code. Paths
// are 8-bit Windows paths; on failure `message` tells the first thing that
// could not be removed and why, in the words the log shows.
namespace qm::platform {

// Removes a file, clearing its read-only, hidden and system attributes
// first. True when the file is gone, or was never there (a folder counts as
// no file). On failure: "couldn't remove file "<path>": Error <code>: <text>".
bool EraseFile(std::string_view path, std::string& message);

// Removes a folder with everything in it; true when it is gone or was never
// there. A link to a folder, inside the tree or named itself, is removed as
// a link and never entered. Stops at the first entry that cannot be
// removed; the message is that entry's, or "Couldn't delete directory <folder>:
// Error <code>: <text>" when only a folder remains. Entries are listed in
// 16-bit form, so names the code page cannot hold are reached too.
bool EraseFolderTree(std::string_view folder, std::string& message);

}  // namespace qm::platform
