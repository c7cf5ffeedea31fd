#pragma once

#include <string_view>

// Questions about files and folders, and creation of folder chains. Paths
// are Windows paths; the answers are false when a path cannot be read.
namespace qm::platform {

// The path's attributes can be read and it is a folder.
bool FolderExists(std::string_view path);
bool FolderExists(std::u16string_view path);

// The path's attributes can be read and it is no folder.
bool IsPlainFile(std::string_view path);

// The name is "." or "..".
bool IsDotEntry(std::string_view name);
bool IsDotEntry(std::u16string_view name);

// The path itself (not a folder above it) is a link to a folder. A drive
// root is none, and neither is a name holding "*" or "?".
bool IsFolderLink(std::u16string_view path);

// Some entry of the folder other than "." and ".." is a folder (a link to a
// folder counts).
bool HasSubfolders(std::string_view folder);

// True when the folder does not exist or holds no entry but "." and "..".
bool IsFolderEmpty(std::string_view folder);

// Creates every missing level of the folder path, from its first component
// on; false at the first level that is neither a folder nor can be created
// as one.
bool ForceFolders(std::u16string_view path);

// ForceFolders for the folder of a file path.
bool ForceFileFolder(std::u16string_view filePath);

}  // namespace qm::platform
