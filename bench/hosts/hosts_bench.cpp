// The hosts scanner's search over a hosts file of 100,000 lines with a
// database of 5,000 "H" definitions (the worker thread and its notifications
// to a loop on this thread included), against reading the same file and
// splitting it into lines alone, in the same run. The collection is loaded
// once, as the program loads it before a scan: its patterns are compiled
// then, and every search uses that index; a second benchmark measures the
// load with the compiling.
// The definitions name addresses as "127.0.0.1", "0.0.0.0", "127.0.0.*" or
// "*"; one in 100 has a "*" in its host mask (a third of those at both
// ends). One hosts line in 1,000 names a defined host. A third benchmark
// gives the cost of one notification round trip, which the search pays for
// every hit and progress report.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/database.h"
#include "core/database_file.h"
#include "core/ui_dispatcher.h"
#include "platform/data_folder.h"
#include "platform/host/machine_root.h"
#include "platform/host/machine_skeleton.h"
#include "platform/os/files.h"
#include "platform/os/registry_seams.h"
#include "platform/settings_store.h"
#include "scanners/hosts/host_pattern_list.h"
#include "scanners/hosts/hosts_file.h"
#include "scanners/hosts/hosts_lines.h"
#include "support/database_builder.h"

namespace {

namespace fs = std::filesystem;
namespace os = qm::os;

constexpr int kHostsLines = 100000;
constexpr int kThreats = 1000;
constexpr int kItemsPerThreat = 5;    // 5,000 definitions
constexpr int kWildcardEvery = 100;   // one definition in 100 has a "*" in its host mask
constexpr int kInfectedEvery = 1000;  // one hosts line in 1,000 names a defined host

// The host name of definition item `item` of threat `threat`.
std::string DefinedHost(int threat, int item) {
  return fmt::format("tracker{}.spyware{}.com", item, threat);
}

// A definition pattern: mostly an address and a host name, some with
// wildcards in the address or the host name.
std::string DefinitionPattern(int threat, int item, int position) {
  if (position % kWildcardEvery == 0) {
    switch ((position / kWildcardEvery) % 3) {
      case 0:
        return fmt::format("127.0.0.1 *.popup{}.biz", threat);
      case 1:
        return fmt::format("0.0.0.0 banner{}.*", threat);
      default:
        return fmt::format("* *spy{}net*", threat);
    }
  }
  const char* address = position % 5 == 0    ? "*"
                        : position % 7 == 0  ? "0.0.0.0"
                        : position % 11 == 0 ? "127.0.0.*"
                                             : "127.0.0.1";
  return fmt::format("{} {}", address, DefinedHost(threat, item));
}

// A hosts file as block lists make them: a header, sections of comments and
// blank lines, one or several names a line, a few lines that name hosts the
// definitions know.
std::string HostsText() {
  std::mt19937 random(2005);
  std::string text =
      "# Copyright (c) 1993-1999 Microsoft Corp.\r\n#\r\n"
      "# This is a sample HOSTS file used by Microsoft TCP/IP for Windows.\r\n#\r\n"
      "127.0.0.1       localhost\r\n";
  for (int line = 5; line < kHostsLines; ++line) {
    const unsigned kind = random() % 100;
    if (line % kInfectedEvery == 0) {
      const int threat = static_cast<int>(random() % kThreats);
      text += fmt::format("127.0.0.1\t{}",
                          DefinedHost(threat, 1 + static_cast<int>(random() % kItemsPerThreat)));
    } else if (kind < 5) {
      text += fmt::format("# section {}", line);
    } else if (kind < 8) {
      // a blank line
    } else if (kind < 18) {
      text += fmt::format(
          "0.0.0.0 ads{0}.example.net  media{0}.example.net\tstats{0}.example.net # three at once",
          line);
    } else {
      text += fmt::format("127.0.0.1  www.host{}.domain{}.com", line, random() % 500);
    }
    text += "\r\n";
  }
  return text;
}

// A machine root with the hosts file, a database file beside it, and
// settings that send backups into the machine; removed at the end.
struct HostsMachine {
  fs::path root;
  fs::path databaseFile;
  std::unique_ptr<qm::core::TDB> database;
  std::u16string hostsPath;
  std::size_t hostsBytes = 0;

  HostsMachine() {
    char folder[] = "/tmp/quellmark-bench-hosts-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    root = fs::path(folder) / "machine";
    std::string error;
    if (!os::CreateMachineSkeleton(root, &error)) throw std::runtime_error(error);
    os::ResetRegistry();
    os::SetMachineRoot(root);

    fs::create_directories(root / "drive_c" / "qmdata");
    fs::create_directories(root / "drive_c" / "backups");
    std::ofstream(root / "drive_c" / "qmdata" / "qrm2.ini", std::ios::binary)
        << "[Advanced Features]\r\nBackupPath=C:\\backups\r\n";
    qm::platform::SetDataFolder("C:\\qmdata");
    qm::platform::ResetSettingsFileName();

    const std::string hosts = HostsText();
    hostsBytes = hosts.size();
    std::ofstream(root / "drive_c/windows/system32/drivers/etc/hosts", std::ios::binary) << hosts;
    hostsPath = qm::scanners::GetHostsFileName();

    std::vector<qm::test::ThreatFixture> threats;
    int position = 0;
    for (int t = 0; t < kThreats; ++t) {
      qm::test::ThreatFixture threat{1000 + t, "Hijacker", fmt::format("Threat {}", t), "", 1, {}};
      for (int i = 1; i <= kItemsPerThreat; ++i, ++position) {
        threat.items.push_back({i, "H", DefinitionPattern(t, i, position)});
      }
      threats.push_back(std::move(threat));
    }
    databaseFile = fs::path(folder) / qm::core::kDatabaseFileName;
    const auto bytes = qm::core::WriteDatabaseFile(qm::test::MakeTree(threats));
    std::ofstream(databaseFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    database = std::make_unique<qm::core::TDB>(databaseFile);
  }
  ~HostsMachine() {
    database.reset();
    qm::platform::ResetDataFolder();
    qm::platform::ResetSettingsFileName();
    os::ResetRegistry();
    os::ResetMachineRoot();
    std::error_code ignored;
    fs::remove_all(root.parent_path(), ignored);
  }
};

HostsMachine& Machine() {
  static HostsMachine machine;
  return machine;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Both in every iteration, so the ratio compares like with like, with the
// same warm caches.
void BM_SearchVersusReadAndSplit(benchmark::State& state) {
  HostsMachine& machine = Machine();
  qm::core::LoopDispatcher dispatcher;
  qm::core::SetUiDispatcher(&dispatcher);
  qm::scanners::THostPatternList collection;
  std::size_t progressReports = 0;
  collection.SetOnProgress([&](qm::core::TColEntries&, int, const std::string&,
                               const std::string&) { ++progressReports; });
  if (!collection.LoadSearchFile(machine.database.get())) {
    state.SkipWithError("the collection did not load");
    qm::core::SetUiDispatcher(nullptr);
    return;
  }
  double searchSeconds = 0;
  double readSeconds = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> bytes;
    if (!os::ReadFileContentsW(machine.hostsPath, qm::scanners::kMaxHostsFileSize, bytes)) {
      state.SkipWithError("cannot read the hosts file");
      break;
    }
    const std::vector<std::string_view> lines = qm::scanners::SplitHostsLines(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    benchmark::DoNotOptimize(lines.data());
    const auto t1 = std::chrono::steady_clock::now();

    progressReports = 0;
    if (!collection.StartSearch()) {
      state.SkipWithError("the search did not start");
      break;
    }
    dispatcher.ProcessUntil([&collection] { return !collection.Running(); });
    const auto t2 = std::chrono::steady_clock::now();

    if (lines.size() != static_cast<std::size_t>(kHostsLines)) {
      state.SkipWithError("the file has not the lines it was made with");
    }
    hits = static_cast<std::size_t>(collection.Hits.Count());
    collection.FreeHits();
    readSeconds += Seconds(t1 - t0);
    searchSeconds += Seconds(t2 - t1);
  }
  qm::core::SetUiDispatcher(nullptr);
  state.counters["search_ms"] =
      benchmark::Counter(searchSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["read_split_ms"] =
      benchmark::Counter(readSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = searchSeconds / readSeconds;
  state.counters["lines"] = kHostsLines;
  state.counters["file_KiB"] = static_cast<double>(machine.hostsBytes) / 1024;
  state.counters["patterns"] = static_cast<double>(collection.Patterns.size());
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["progress_reports"] = static_cast<double>(progressReports);
}
BENCHMARK(BM_SearchVersusReadAndSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading the collection: the records turned into patterns and the
// patterns compiled into the index the searches share.
void BM_LoadAndCompile(benchmark::State& state) {
  HostsMachine& machine = Machine();
  std::size_t patterns = 0;
  for (auto _ : state) {
    qm::scanners::THostPatternList collection;
    if (!collection.LoadSearchFile(machine.database.get())) {
      state.SkipWithError("the collection did not load");
      break;
    }
    patterns = collection.Patterns.size();
    benchmark::DoNotOptimize(collection.Index().get());
  }
  state.counters["patterns"] = static_cast<double>(patterns);
}
BENCHMARK(BM_LoadAndCompile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one notification costs the worker: a round trip to the loop on this
// thread and back, as every hit and progress report of the search makes.
void BM_NotificationRoundTrip(benchmark::State& state) {
  qm::core::LoopDispatcher dispatcher;
  constexpr int kTrips = 1000;
  double seconds = 0;
  for (auto _ : state) {
    bool done = false;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread worker([&] {
      for (int i = 0; i < kTrips; ++i) dispatcher.RunAndWait([] {});
      dispatcher.RunAndWait([&done] { done = true; });
    });
    dispatcher.ProcessUntil([&done] { return done; });
    worker.join();
    seconds += Seconds(std::chrono::steady_clock::now() - t0);
  }
  state.counters["round_trip_us"] =
      benchmark::Counter(seconds * 1e6 / (kTrips + 1), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NotificationRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
