#pragma once

#include <mutex>
#include <string_view>

// The Winsock 2 catalogue (kWinsockParametersKey below HKEY_LOCAL_MACHINE):
// a copy of it in the program's own key, the copy put back, the
// start-up check of the 95/98/ME family and a dump to the log. The repair is
// lsp_chain_repair.h, the scan of its provider files lsp_catalog_scan.h.
//
// Backup, restore and repair are serialised by one process-wide lock (the
// LSP lock); a caller that already holds it passes takeLock = false.
namespace qm::scanners {

// The live catalogue, below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kWinsockParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\Winsock2\\Parameters";
// The program's copy of it, below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kLspBackupKey = "Software\\Quellmark\\LspBackup";

// The lock of backup, restore and repair.
std::mutex& LspLock();

// The live Protocol_Catalog9 entries key exists and has no subkey whose name
// has 12 characters (the entries are 000000000001 on).
bool IsLspChainEmpty();

// Replaces the copy with the whole live catalogue key. Refused (false) when
// the chain is empty. Every outcome is logged.
bool BackupLspChain(bool takeLock);

// Replaces the live catalogue key with the copy. Every outcome is logged.
bool RestoreLspChain(bool takeLock);

// For the program's start, once, on the window thread (it may take the LSP
// lock): on the Windows 95/98/ME family, where spyware removals are known to
// leave the catalogue empty, an empty chain is restored from the copy and
// the attempt is logged. Does nothing on the NT family.
void CheckLspChainAtStart();

// Writes the live catalogue key, as .reg text, to the log as one entry.
void DumpProtocolChain();

}  // namespace qm::scanners
