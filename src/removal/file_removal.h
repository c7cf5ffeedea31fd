#pragma once

#include <string>
#include <string_view>

#include "core/data_hit.h"
#include "core/operation_thread.h"

// Removal of the files and folders a scan found. A file goes through a
// chain of fallbacks, since spyware files are often in use or protected:
// unregistered when it registers itself, backed up, cut off from the
// start-up lists, stripped of its protecting attributes and deleted; if it
// is still there, the handles other processes hold on it are closed and the
// deletion is tried again; failing that, it is moved to a new name,
// registered for deletion at the next start of the machine and handed to
// the deletion program. Every step leaves its line in the log. Nothing
// outside the machine is ever touched: such a hit is refused and fails.
namespace qm::removal {

// Removes the file or folder Folder\FileName of a hit that is Selected and
// not Excluded (others are left alone), backing it up first when the
// collection's BackupEnabled is set. A hit that is still there afterwards
// joins the collection's FailedHits. Runs on the collection's worker.
void RemoveFileHit(core::TOperationThread& thread, core::TDataHit& hit, std::u16string_view folder,
                   std::u16string_view fileName);

// Deletes the values of the start-up lists (Run, RunOnce, RunOnceEx,
// RunServices, RunServicesOnce of HKLM and then HKCU) whose data is the
// file's path, or begins with it, exporting each into the backup first.
void RemoveStartupReferences(core::TOperationThread& thread, const core::TDataHit& hit,
                             std::u16string_view path);

// Deletes one file, or a folder with everything in it. On failure
// `errorText` gets the reason and the last error is the deletion's.
bool DeletePath(std::u16string_view path, std::string& errorText);

// Deletes a folder with everything in it; true for a path that is no
// folder. A link to a folder is removed itself and never entered.
bool DeleteDirectoryTree(std::u16string_view path, std::string& errorText);

// Closes the handles other processes hold on the file, through the handle
// library: the number closed (0 on the 95/98/ME family).
int CloseHandlesOnFile(std::u16string_view path);

}  // namespace qm::removal
