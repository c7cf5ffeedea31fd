#pragma once

#include <functional>
#include <string_view>

#include "core/process_info.h"

// The running programs of the machine as the scanners see them: on the NT
// family through the process and module enumeration, on the 95/98/ME family
// through the Toolhelp snapshots (the machine's platform decides).
namespace qm::core {

// Progress while the list is built: percentage, activity and item texts.
using SnapshotProgress =
    std::function<void(int percent, std::string_view activity, std::string_view item)>;

// Programs that cannot be opened or whose modules cannot be listed are left
// out without a message. Progress is reported on the NT path only.
TProcessSnapshot BuildProcessSnapshot(const SnapshotProgress& progress = {});

}  // namespace qm::core
