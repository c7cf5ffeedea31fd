#pragma once

#include <string>

// Where the machine keeps its hosts file.
namespace qm::scanners {

// "%Windows%\Hosts" on the 95/98/ME family, else
// "%system%\drivers\etc\Hosts", placeholders expanded.
std::u16string GetHostsFileName();

}  // namespace qm::scanners
