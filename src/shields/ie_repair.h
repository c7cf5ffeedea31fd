#pragma once

// The repair of Internet Explorer's start and search pages that runs before
// every scan.
namespace qm::shields {

class TShieldList;

// For HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER in turn, the start page and
// then the search page: a value that is missing or not a REG_SZ is written
// as "about:blank" (start page) or Internet Explorer's standard search page.
// The shield of a value written is told to expect the change, so it raises
// no alert. Values that exist as strings are left alone. A key that cannot
// be opened is skipped; a failed write is logged.
void RepairInternetExplorerPages(TShieldList& shields);

}  // namespace qm::shields
