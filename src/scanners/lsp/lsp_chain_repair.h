#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Removing a Winsock catalogue entry leaves a gap in its numbered entries
// (000000000001, 000000000002, ...), and Winsock stops at the gap. The
// repair renumbers the entries of both catalogues in every control set so
// that they are consecutive again, corrects the catalogues' counters and
// then refreshes the program's copy of the chain (lsp_chain.h).
namespace qm::scanners {

// The name of the entry at `position` (from 0): the number position + 1 in
// twelve digits.
std::string CatalogEntryName(std::size_t position);

// What renumbering one catalogue takes: its entries' names, sorted.
struct TCatalogRenumbering {
  std::vector<std::size_t> WrongPositions;  // whose name is not CatalogEntryName(position)
  std::uint32_t Serial = 0;                 // the serial number the catalogue should have
  std::vector<std::string> Messages;        // the log lines of the plan, in order
};

// The plan for the sorted entry names of the catalogue key `catalogueKey`
// whose "Serial_Access_Num" is `serial`: every name out of place is wrong,
// and the serial number follows the entry that carried it. The serial is
// lowered to the number of entries + 1 when it is beyond that.
TCatalogRenumbering PlanCatalogRenumbering(const std::string& catalogueKey,
                                           const std::vector<std::string>& sortedNames,
                                           std::uint32_t serial);

// Renumbers the catalogues of every control set (below HKLM\System) and
// logs each step; true when at least one catalogue was renumbered. Holds the
// LSP lock while it works, then backs the repaired chain up. On the
// 95/98/ME family an empty chain is restored from the copy instead. Run
// after every registry cleaning and after a restore from a backup archive.
bool RepairLspChain();

}  // namespace qm::scanners
