// The registry scanner's whole search (loading the collection, the
// Winsock catalogue check, every definition, the worker and its
// notifications to a loop on this thread) against one complete enumeration
// of the same registry (every key opened, every subkey and value listed,
// every value's data read) through the same registry calls, in the same run.
//
// The machine: the hives of a freshly made Wine 8 prefix with 20,000 more
// CLSID keys (each with an InprocServer32 subkey naming its server). The
// definitions: 10,000, a third with wildcards, many of those below
// HKLM\Software\Classes\CLSID (a wildcard for every CLSID with a data mask on
// its server, or a CLSID prefix of their own), some of them found.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/database.h"
#include "core/database_file.h"
#include "core/ui_dispatcher.h"
#include "platform/data_folder.h"
#include "platform/host/machine_root.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"
#include "platform/settings_store.h"
#include "scanners/registry/registry_pattern_list.h"
#include "support/database_builder.h"

namespace {

namespace fs = std::filesystem;
namespace os = qm::os;

constexpr int kExtraClsids = 20000;
constexpr int kThreats = 1000;
constexpr int kItemsPerThreat = 10;  // 10,000 definitions
constexpr int kInfectedClsids = 20;  // CLSIDs whose server a data mask names

std::string Guid(std::mt19937& random) {
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:04X}-{:012X}}}", random(), random() & 0xFFFF,
                     random() & 0xFFFF, random() & 0xFFFF,
                     (static_cast<std::uint64_t>(random()) << 16) ^ random());
}

// Key blocks in Wine's hive format; `path` with single backslashes.
std::string KeyBlock(const std::string& path, const std::string& lines) {
  std::string block = "\n[";
  for (const char c : path) {
    block += c;
    if (c == '\\') block += '\\';
  }
  return block + "] 1700000000\n#time=1da1747c66d0000\n" + lines;
}

// The CLSID keys the fixture gains: most name an ordinary server, a few a
// server the definitions know.
std::string ClsidBlocks(std::mt19937& random, std::vector<std::string>& guids) {
  std::string blocks;
  for (int i = 0; i < kExtraClsids; ++i) {
    const std::string guid = Guid(random);
    guids.push_back(guid);
    const std::string key = "Software\\Classes\\CLSID\\" + guid;
    blocks += KeyBlock(key, fmt::format("@=\"Component {}\"\n", i));
    const std::string server = i < kInfectedClsids ? fmt::format("spy{}.dll", i * 37)
                                                   : fmt::format("component{}.dll", i);
    blocks += KeyBlock(key + "\\InprocServer32",
                       fmt::format("@=\"C:\\\\windows\\\\system32\\\\{}\"\n"
                                   "\"ThreadingModel\"=\"Apartment\"\n",
                                   server));
  }
  return blocks;
}

// Definition number `n` (0 to 9,999): two thirds name a key or value
// exactly, one third has wildcards.
std::pair<std::string, std::string> Definition(int n, std::mt19937& random,
                                               const std::vector<std::string>& guids) {
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  switch (n % 15) {
    case 0:
    case 1:
    case 2:
      // Mostly CLSIDs that are not there; one in 50 is.
      return {"RK", "HKLM\\Software\\Classes\\CLSID\\" +
                        (n % 50 == 0 ? guids[static_cast<std::size_t>(n) % guids.size()]
                                     : Guid(random))};
    case 3:
    case 4:
      return {"RV", fmt::format("HKCU\\{}|Spy{}", run, n)};
    case 5:
    case 6:
      return {"RD", fmt::format("HKLM\\{}|Spy{}|C:\\Program Files\\Spy{}\\spy.exe", run, n, n)};
    case 7:
      return {"RK", fmt::format("HKLM\\Software\\Spy{}", n)};
    case 8:
      return {"RK", fmt::format("HKCR\\*\\shellex\\ContextMenuHandlers\\Spy{}", n)};
    case 9:
      return {"RV", fmt::format("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"
                                "spy{}.exe|Path",
                                n)};
    case 10:
    case 11:
      // Every CLSID's server, against a mask of its own.
      return {"RD", fmt::format("HKLM\\Software\\Classes\\CLSID\\{{*}}\\InprocServer32|(Default)|"
                                "*\\spy{}.dll",
                                n)};
    case 12:
      // CLSIDs beginning with a prefix of their own.
      return {"RK", fmt::format("HKLM\\Software\\Classes\\CLSID\\{{{:08X}*}}", random())};
    case 13:
      return {"RV", fmt::format("HKCU\\{}|spy{}*", run, n)};
    default:
      return {"RK", fmt::format("HKCU\\Software\\Spy{}*\\Settings", n)};
  }
}

// A machine root with the fixture's hives, the extra CLSIDs and a database
// beside it; removed at the end.
struct RegistryMachine {
  fs::path folder;
  fs::path root;
  std::unique_ptr<qm::core::TDB> database;
  std::size_t systemBytes = 0;
  int wildcardDefinitions = 0;

  RegistryMachine() {
    char name[] = "/tmp/quellmark-bench-registry-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    folder = name;
    root = folder / "machine";
    fs::create_directories(root / "dosdevices");
    fs::create_directories(root / "drive_c" / "qmdata");
    fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
    const fs::path fixture = fs::path(QM_FIXTURE_DIR) / "wine-8.0-prefix";
    for (const char* hive : {"user.reg", "userdef.reg"}) fs::copy_file(fixture / hive, root / hive);
    std::mt19937 random(2005);
    std::vector<std::string> guids;
    {
      std::ifstream source(fixture / "system.reg", std::ios::binary);
      std::ostringstream text;
      text << source.rdbuf() << ClsidBlocks(random, guids);
      systemBytes = text.str().size();
      std::ofstream(root / "system.reg", std::ios::binary) << text.str();
    }
    os::ResetRegistry();
    os::SetMachineRoot(root);
    qm::platform::SetDataFolder("C:\\qmdata");
    qm::platform::ResetSettingsFileName();

    std::vector<qm::test::ThreatFixture> threats;
    for (int t = 0; t < kThreats; ++t) {
      qm::test::ThreatFixture threat{1000 + t, "Hijacker", fmt::format("Threat {}", t), "", 1, {}};
      for (int i = 0; i < kItemsPerThreat; ++i) {
        const int n = t * kItemsPerThreat + i;
        auto [kind, pattern] = Definition(n, random, guids);
        if (pattern.find('*') != std::string::npos && pattern.find("\\*\\") == std::string::npos) {
          ++wildcardDefinitions;
        }
        threat.items.push_back({i + 1, kind, pattern});
      }
      threats.push_back(std::move(threat));
    }
    const fs::path databaseFile = folder / qm::core::kDatabaseFileName;
    const auto bytes = qm::core::WriteDatabaseFile(qm::test::MakeTree(threats));
    std::ofstream(databaseFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    database = std::make_unique<qm::core::TDB>(databaseFile);
  }
  ~RegistryMachine() {
    database.reset();
    qm::platform::ResetDataFolder();
    qm::platform::ResetSettingsFileName();
    os::ResetRegistry();
    os::ResetMachineRoot();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

struct Enumeration {
  std::size_t Keys = 0;
  std::size_t Values = 0;
};
void EnumerateKey(os::HKEY key, int depth, Enumeration& counts);

// The machine, with its hives read once before anything is measured.
RegistryMachine& Machine() {
  static RegistryMachine machine;
  static const bool warm = [] {
    Enumeration counts;
    EnumerateKey(os::HKEY_LOCAL_MACHINE, 0, counts);
    EnumerateKey(os::HKEY_USERS, 0, counts);
    return true;
  }();
  (void)warm;
  return machine;
}

// Every key below `key`: its subkeys and values listed, every value read.
void EnumerateKey(os::HKEY key, int depth, Enumeration& counts) {
  ++counts.Keys;
  std::vector<std::uint8_t> data(4096);
  for (std::uint32_t index = 0;; ++index) {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    std::uint32_t rc = os::RegEnumValueA(key, index, &name, &type, data.data(), &size);
    if (rc == os::ERROR_MORE_DATA) {
      data.resize(size);
      rc = os::RegEnumValueA(key, index, &name, &type, data.data(), &size);
    }
    if (rc != os::ERROR_SUCCESS) break;
    ++counts.Values;
  }
  if (depth > 64) return;
  for (std::uint32_t index = 0;; ++index) {
    std::string name;
    if (os::RegEnumKeyExA(key, index, &name) != os::ERROR_SUCCESS) break;
    os::HKEY subkey = 0;
    if (os::RegOpenKeyExA(key, name, os::KEY_READ, &subkey) != os::ERROR_SUCCESS) continue;
    EnumerateKey(subkey, depth + 1, counts);
    os::RegCloseKey(subkey);
  }
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Both in every iteration, so the ratio compares like with like, with the
// same warm caches.
void BM_ScanVersusEnumeration(benchmark::State& state) {
  RegistryMachine& machine = Machine();
  qm::core::LoopDispatcher dispatcher;
  qm::core::SetUiDispatcher(&dispatcher);
  double scanSeconds = 0;
  double enumerationSeconds = 0;
  Enumeration counts;
  std::size_t hits = 0;
  std::size_t patterns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    counts = {};
    EnumerateKey(os::HKEY_LOCAL_MACHINE, 0, counts);
    EnumerateKey(os::HKEY_USERS, 0, counts);
    const auto t1 = std::chrono::steady_clock::now();

    qm::scanners::TRegistryPatternList collection;
    if (!collection.LoadSearchFile(machine.database.get()) || !collection.StartSearch()) {
      state.SkipWithError("the search did not start");
      break;
    }
    dispatcher.ProcessUntil([&collection] { return !collection.Running(); });
    const auto t2 = std::chrono::steady_clock::now();
    hits = static_cast<std::size_t>(collection.Hits.Count());
    patterns = collection.Patterns.size();
    collection.Hits.FreeAll();
    enumerationSeconds += Seconds(t1 - t0);
    scanSeconds += Seconds(t2 - t1);
  }
  qm::core::SetUiDispatcher(nullptr);
  state.counters["scan_ms"] = benchmark::Counter(scanSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["enumeration_ms"] =
      benchmark::Counter(enumerationSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = scanSeconds / enumerationSeconds;
  state.counters["keys"] = static_cast<double>(counts.Keys);
  state.counters["values"] = static_cast<double>(counts.Values);
  state.counters["definitions"] = static_cast<double>(patterns);
  state.counters["wildcard_definitions"] = machine.wildcardDefinitions;
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_ScanVersusEnumeration)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
