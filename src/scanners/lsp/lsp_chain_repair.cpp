/*
 * Renumbers the entries of the Winsock name-space and protocol catalogues in every control set
 * below HKLM\System so that their twelve-digit names run from 000000000001 without gaps, and
 * corrects each catalogue's Num_Catalog_Entries and Serial_Access_Num. RepairLspChain takes the
 * LSP lock and, on the 95/98/ME family, restores an emptied chain from the copy. Otherwise it
 * walks each control set through RepairControlSet and RepairCatalogue. RepairCatalogue lists and
 * sorts the numeric entries, asks PlanCatalogRenumbering which positions are wrong, and lets
 * RenumberEntries rewrite those from in-memory copies. The repaired chain is backed up after the
 * lock is released.
 */
#include "scanners/lsp/lsp_chain_repair.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <memory>

#include "platform/base/log_sink.h"
#include "platform/os/last_error.h"
#include "platform/os/processes.h"
#include "platform/os/registry.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_listing.h"
#include "platform/registry_tree_delete.h"
#include "platform/registry_value_reader.h"
#include "platform/system_descriptions.h"
#include "scanners/lsp/lsp_chain.h"
#include "scanners/registry/registry_tree.h"

namespace qm::scanners {
namespace {

// Entry names are exactly this long, the same length as the twelve-'?' mask used to list them.
constexpr std::size_t kEntryNameLength = 12;
// Both catalogues are repaired in each control set, in this order.
constexpr const char* kCatalogues[] = {"NameSpace_Catalog5", "Protocol_Catalog9"};

// Only names of exactly twelve ASCII digits count as entries, so an eleven-digit name or one with
// a letter in it does not.
bool IsEntryNumber(const std::string& name) {
  return name.size() == kEntryNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of a twelve-digit name (it fits 64 bits).
std::uint64_t EntryNumber(const std::string& name) {
  // Twelve digits are at most 999,999,999,999, well within 64 bits; "000000000012" gives 12.
  std::uint64_t number = 0;
  for (const char c : name) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  return number;
}

std::string Hklm(std::string_view path) {
  return "HKLM\\" + std::string(path);
}

// Opens HKLM\path with full access, logging a failure.
bool OpenForWriting(const std::string& path, os::HKEY* key) {
  // Full access is needed because the caller rewrites the catalogue's values or its entry subkeys;
  // on true the caller must close *key.
  const std::uint32_t rc = os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, path, os::KEY_ALL_ACCESS, key);
  if (rc == os::ERROR_SUCCESS) return true;
  WriteLog("Cannot open key " + Hklm(path) + " with write access: " + os::ErrorNumberText(rc));
  return false;
}

void WriteCounter(os::HKEY catalogue, const std::string& cataloguePath, const char* name,
                  std::uint32_t number) {
  // The DWORD is written as four bytes, lowest first, which is the REG_DWORD layout: 261 (0x105)
  // becomes 05 01 00 00.
  const std::uint8_t data[4] = {
      static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
      static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
  const std::uint32_t rc = os::RegSetValueExA(catalogue, name, os::REG_DWORD, data, 4);
  // A failed write is only logged, and the repair goes on.
  if (rc == os::ERROR_SUCCESS) {
    WriteLog(fmt::format("Set {}:{} to DWORD: {}", Hklm(cataloguePath), name, number));
  } else {
    WriteLog(fmt::format("Couldn't write value {}:{}(DWORD): {}", Hklm(cataloguePath), name,
                         os::ErrorNumberText(rc)));
  }
}

// Moves the entries of `entriesPath` (open as `entries`) to their expected
// names, from copies taken before anything is deleted.
void RenumberEntries(os::HKEY entries, const std::string& entriesPath,
                     const std::vector<std::string>& names,
                     const std::vector<std::size_t>& wrongPositions) {
  std::vector<std::string> wrongNames;
  for (const std::size_t position : wrongPositions) wrongNames.push_back(names[position]);
  std::sort(wrongNames.begin(), wrongNames.end());
  WriteLog("correcting LSP chain " + Hklm(entriesPath));

  // Every entry, right or wrong, is copied first, one tree per name, so copies[i] belongs to
  // names[i]. With entries 1, 2, 4, 5 the copy of 5 is written as 4, and that key would already be
  // gone if 4 were copied only after the deletions.
  std::vector<std::unique_ptr<TRegistryTree>> copies;
  for (const std::string& name : names) {
    auto tree = std::make_unique<TRegistryTree>(name);
    os::HKEY entry = 0;
    const std::uint32_t rc = os::RegOpenKeyExA(entries, name, os::KEY_ALL_ACCESS, &entry);
    if (rc == os::ERROR_SUCCESS) {
      // An entry that cannot be opened still gets a tree, which keeps the copies aligned with the
      // positions.
      tree->LoadFromKey(entry);
      os::RegCloseKey(entry);
    } else {
      WriteLog("Cannot open key " + Hklm(entriesPath + '\\' + name) +
               " with write access: " + os::ErrorNumberText(rc));
    }
    copies.push_back(std::move(tree));
  }

  // All wrong names are deleted before any is recreated, so an old name that is also some
  // position's new name is free again.
  for (const std::string& name : wrongNames) {
    const std::string path = Hklm(entriesPath + '\\' + name);
    WriteLog("deleting wrong key " + path);
    if (!platform::DeleteRegKeyTree(entries, name)) {
      WriteLog("Couldn't delete key " + path +
               " (for re-importing): " + os::ErrorNumberText(os::GetLastError()));
    }
    WriteLog("deleted wrong key " + path);
  }

  for (const std::size_t position : wrongPositions) {
    const std::string expected = CatalogEntryName(position);
    const std::string path = Hklm(entriesPath + '\\' + expected);
    // An expected name that still exists, for instance because its deletion above failed, is
    // removed so that the copy is not merged into it.
    if (platform::RegKeyExists(entries, expected)) {
      WriteLog("deleting existing " + path);
      if (!platform::DeleteRegKeyTree(entries, expected)) {
        WriteLog("Couldn't delete key " + path +
                 " (for replacing): " + os::ErrorNumberText(os::GetLastError()));
      }
      WriteLog("deleted existing " + path);
    }
    WriteLog("re-creating " + path + " from saved copy");
    os::HKEY entry = 0;
    const std::uint32_t rc = os::RegCreateKeyExA(entries, expected, os::KEY_ALL_ACCESS, &entry);
    if (rc != os::ERROR_SUCCESS) {
      WriteLog("Couldn't recreate key " + path + " (for replacing): " + os::ErrorNumberText(rc));
      // A key that cannot be created is skipped, and the remaining positions are still tried.
      continue;
    }
    // copies[position] is the entry that sat at this sorted position, now written under its
    // consecutive name.
    copies[position]->SaveToKey(entry);
    os::RegCloseKey(entry);
    WriteLog("re-created  " + path + " from saved copy");
  }
}

// Repairs one catalogue of a control set; true when it was renumbered.
bool RepairCatalogue(const std::string& parametersPath, const char* catalogueName) {
  const std::string cataloguePath = parametersPath + '\\' + catalogueName;
  const std::string entriesPath = cataloguePath + "\\Catalog_Entries";
  os::HKEY catalogue = 0;
  // Both keys are opened for writing; on a failure, each key opened so far is closed and nothing
  // is changed.
  if (!OpenForWriting(cataloguePath, &catalogue)) return false;
  os::HKEY entries = 0;
  if (!OpenForWriting(entriesPath, &entries)) {
    os::RegCloseKey(catalogue);
    return false;
  }

  std::uint32_t serial = 0;
  std::uint32_t count = 0;
  platform::ReadRegDword(catalogue, "Serial_Access_Num", serial);
  platform::ReadRegDword(catalogue, "Num_Catalog_Entries", count);

  std::vector<std::string> names;
  // A failed listing and an empty listing both leave names empty.
  if (const auto listed = platform::ListSubkeys(entries, "????????????")) {
    for (const std::string& name : *listed) {
      if (IsEntryNumber(name)) {
        names.push_back(name);
      } else {
        // Winsock numbers its entries; a key of another name is none of its,
        // and renumbering it would slip it into the chain.
        WriteLog("LSP catalogue entry " + Hklm(entriesPath + '\\' + name) +
                 " is not a number; left as it is");
      }
    }
  }
  // Without numeric entries there is nothing to number against, so the counters are left alone
  // too.
  if (names.empty()) {
    WriteLog("WARNING: " + Hklm(entriesPath) +
             " doesn't have 12-digit subkeys (or couldn't enumerate them)");
    os::RegCloseKey(entries);
    os::RegCloseKey(catalogue);
    return false;
  }
  // Zero-padded names of equal length sort as their numbers do, so "000000000009" comes before
  // "000000000010"; the listing order is not relied on.
  std::sort(names.begin(), names.end());

  const TCatalogRenumbering plan = PlanCatalogRenumbering(cataloguePath, names, serial);
  for (const std::string& message : plan.Messages) WriteLog(message);
  const bool renumbered = !plan.WrongPositions.empty();
  if (renumbered) {
    RenumberEntries(entries, entriesPath, names, plan.WrongPositions);
    // The dump shows the live CurrentControlSet key, whichever control set was just renumbered.
    DumpProtocolChain();
  }
  WriteLog("re-generation of LSP chain complete");
  // The entry counter follows the numeric entries found, whether or not they were renumbered: four
  // entries with a count of 5 set it to 4.
  if (names.size() != count) {
    WriteCounter(catalogue, cataloguePath, "Num_Catalog_Entries",
                 static_cast<std::uint32_t>(names.size()));
  }
  // Serial_Access_Num is written only when the plan changed it.
  if (plan.Serial != serial) WriteCounter(catalogue, cataloguePath, "Serial_Access_Num", plan.Serial);
  os::RegCloseKey(entries);
  os::RegCloseKey(catalogue);
  // True only when entries were renumbered; correcting the counters alone answers false.
  return renumbered;
}

// Repairs both catalogues of the control set `controlSet`.
bool RepairControlSet(const std::string& controlSet) {
  const std::string parametersPath = "System\\" + controlSet + "\\Services\\Winsock2\\Parameters";
  os::HKEY parameters = 0;
  // The Parameters key is opened only to learn that it exists; a control set without it is logged
  // and skipped.
  const std::uint32_t rc =
      os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, parametersPath, os::KEY_READ, &parameters);
  if (rc != os::ERROR_SUCCESS) {
    WriteLog("Cannot open key " + Hklm(parametersPath) + ": " + os::ErrorNumberText(rc));
    return false;
  }
  os::RegCloseKey(parameters);
  bool renumbered = false;
  // Both catalogues are tried even when the first one was renumbered.
  for (const char* catalogue : kCatalogues) {
    if (RepairCatalogue(parametersPath, catalogue)) renumbered = true;
  }
  return renumbered;
}

}  // namespace

std::string CatalogEntryName(std::size_t position) {
  // Position 0 gives "000000000001", and position 11 gives "000000000012".
  return fmt::format("{:012}", position + 1);
}

TCatalogRenumbering PlanCatalogRenumbering(const std::string& catalogueKey,
                                           const std::vector<std::string>& sortedNames,
                                           std::uint32_t serial) {
  TCatalogRenumbering plan;
  plan.Serial = serial;
  // Each sorted name is compared with the name of its position, so one gap makes that name and
  // every later name wrong.
  for (std::size_t i = 0; i < sortedNames.size(); ++i) {
    const std::string& name = sortedNames[i];
    const std::string expected = CatalogEntryName(i);
    if (name == expected) continue;
    plan.Messages.push_back(
        fmt::format("will try to correct key HKLM\\{}\\{}: should be {}", catalogueKey, name,
                    expected));
    plan.WrongPositions.push_back(i);
    // Position i is renamed to number i + 1, so the serial that follows it is i + 2.
    const auto followingSerial = static_cast<std::uint32_t>(i + 2);
    // The serial moves with the entry whose old number it equalled. With names 1, 2, 4, 7 and
    // serial 7, position 3 holds 7 and becomes 000000000004, so the serial becomes 5.
    if (EntryNumber(name) == serial) {
      plan.Serial = followingSerial;
      if (serial != followingSerial) {
        plan.Messages.push_back(fmt::format(
            "will try to correct HKLM\\{}\\Num_Catalog_Entries: value now is {} - should be {}",
            catalogueKey, static_cast<std::int32_t>(serial), followingSerial));
      }
    }
  }
  // A serial above entries + 1 is lowered to that value, tested against the value read; it is
  // never raised. Four entries with serial 9 give 5.
  const auto entriesAndOne = static_cast<std::uint32_t>(sortedNames.size() + 1);
  if (entriesAndOne < serial) plan.Serial = entriesAndOne;
  return plan;
}

bool RepairLspChain() {
  bool renumbered = false;
  bool listed = false;
  bool restored = false;
  {
    // The lock is held only in this block, because BackupLspChain below takes it itself and a
    // std::mutex cannot be locked twice by one thread. For the same reason, the restore inside the
    // block is called with false.
    const std::lock_guard lock(LspLock());
    WriteLog(fmt::sprintf("Repair of LSP chain started (process %d, thread %d)",
                          static_cast<int>(os::GetCurrentProcessId()),
                          static_cast<int>(os::GetCurrentThreadId())));
    if (platform::IsWin9x() && IsLspChainEmpty()) {
      WriteLog("LSP chain was destroyed; will try to restore from backup");
      restored = RestoreLspChain(false);
      if (restored) WriteLog("LSP chain was successfully restored from backup");
    }
    // After a successful restore no control set is listed, so listed stays false and no backup
    // follows.
    if (!restored) {
      os::HKEY system = 0;
      const std::uint32_t rc =
          os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, "System", os::KEY_READ, &system);
      if (rc != os::ERROR_SUCCESS) {
        WriteLog("Cannot open key HKLM\\System: " + os::ErrorNumberText(rc));
      } else {
        // The mask matches CurrentControlSet as well as the numbered sets. Where CurrentControlSet
        // leads to one of them, that catalogue is visited twice, and the second pass finds it
        // already consecutive.
        const auto controlSets = platform::ListSubkeys(system, "*ControlSet*");
        os::RegCloseKey(system);
        if (!controlSets) {
          WriteLog(
              "HKLM\\System doesn't contain ControlSet sub-keys (or couldn't enumerate them)");
        } else {
          // An empty listing still counts as listed.
          listed = true;
          for (const std::string& controlSet : *controlSets) {
            if (RepairControlSet(controlSet)) renumbered = true;
          }
        }
      }
    }
    WriteLog(fmt::sprintf("Repair of LSP chain finished (process %d, thread %d)",
                          static_cast<int>(os::GetCurrentProcessId()),
                          static_cast<int>(os::GetCurrentThreadId())));
  }
  // The chain is backed up only when the control sets were listed and it is not empty;
  // BackupLspChain takes the lock itself.
  if (listed && !IsLspChainEmpty()) BackupLspChain(true);
  return renumbered;
}

}  // namespace qm::scanners
