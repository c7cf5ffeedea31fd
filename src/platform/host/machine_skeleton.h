#pragma once

#include <filesystem>
#include <string>

// A new, empty Windows machine: the folders, drive links and registry hives
// of a freshly installed Windows XP, with the keys the program reads.
namespace qm::os {

// Creates the machine in `folder` (created when missing). Refuses, with a
// reason in *error, when `folder` already holds a machine (any hive file or
// a dosdevices folder) or cannot be written.
bool CreateMachineSkeleton(const std::filesystem::path& folder, std::string* error);

}  // namespace qm::os
