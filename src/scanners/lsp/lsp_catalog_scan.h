#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/database.h"
#include "core/operation_thread.h"

// The Winsock catalogue check that starts every registry search: the
// provider file of every catalogue entry is compared with the "LSPStr"
// definitions (and, where the content-signature engine is loaded, scanned by
// it). A matching entry is reported as a key hit marked as a catalogue entry,
// its provider file once as a file hit.
namespace qm::scanners {

// The provider path of a text read from a catalogue entry: environment
// variables expanded, every run of backslashes collapsed into one.
std::u16string LspProviderPath(std::u16string_view text);

// The mask an "LSPStr" text stands for: a backslash in front when it holds
// none, and "*" at either end where it has none.
std::u16string LspProviderMask(std::string_view lspText);

// The provider-file mask of one "LSPStr" definition.
struct TLspProviderMask {
  const core::TDbRecord* Record;
  std::u16string Mask;  // LspProviderMask of the definition's text
};

// Reads the catalogue without the LSP lock, compares each provider file
// with the masks in order and hands the hits to the thread's AddHit. Stops
// early when the thread is asked to terminate.
void ScanLspCatalog(core::TOperationThread& thread, const std::vector<TLspProviderMask>& masks);

}  // namespace qm::scanners
