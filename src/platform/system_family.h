#pragma once

namespace qm::platform {

// True unless the machine is of the Windows 95/98/ME family (platform
// identifier 1), whatever the wide-character functions come from.
bool IsNTPlatform();

}  // namespace qm::platform
