#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One running program in a process snapshot. Paths are 8-bit texts in the
// transport form (plain Windows-1252 when they fit), in long-name form.
namespace qm::core {

struct TProcessInfo {
  std::int32_t ProcessId = 0;
  std::string ImagePath;             // the executable
  std::vector<std::string> Modules;  // the other loaded modules, in load order
};

using TProcessSnapshot = std::vector<std::unique_ptr<TProcessInfo>>;

}  // namespace qm::core
