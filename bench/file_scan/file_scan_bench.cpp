// The file scanner's name scan (the worker and its notifications to a loop
// on this thread included) over the 200,000-entry tree of bench/walk with
// 5,000 "FN" and "FOLDER" definitions, half of them exact names and half
// wildcards, against `find DIR > /dev/null` over the same tree and against
// the same search with no definitions at all (the walk alone), in one run.
// Goals: the name scan at least 5 times as fast as find ("find_ratio"), and
// matching the 5,000 definitions adds at most 15% to the walk alone
// ("pattern_cost"). The scan reads folders on one reader per core.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/database.h"
#include "core/database_file.h"
#include "core/ui_dispatcher.h"
#include "scanners/files/file_pattern_list.h"
#include "scanners/files/file_search_thread.h"
#include "support/database_builder.h"
#include "common/tree_machine.h"

namespace {

namespace fs = std::filesystem;
namespace core = qm::core;
namespace scanners = qm::scanners;

constexpr int kDefinitions = 5000;

// Exact names and wildcards in the forms definitions use, a few of which
// name entries of the tree.
std::vector<qm::test::ItemFixture> Definitions() {
  std::mt19937 random(15);
  const auto entry = [&] { return random() % qm::bench::kTreeEntries; };
  std::vector<qm::test::ItemFixture> items;
  for (int i = 0; i < kDefinitions; ++i) {
    std::string kind = "FN";
    std::string pattern;
    if (i % 2 == 0) {
      switch (i / 2 % 4) {
        case 0: pattern = fmt::format("module{}.dll", entry()); break;
        case 1: pattern = fmt::format("keylog{}.exe", i); break;
        case 2: kind = "FOLDER"; pattern = fmt::format("Cache {}", entry() / 10); break;
        default: pattern = fmt::format("svc{}host.exe", i); break;
      }
    } else {
      switch (i / 2 % 5) {
        case 0: pattern = fmt::format("bad{}*.dll", i); break;
        case 1: pattern = fmt::format("*.tmp{}.exe", i); break;
        case 2: pattern = fmt::format("x{}?y*", i); break;
        case 3: pattern = fmt::format("module{}*.sys", entry()); break;
        default: kind = "FOLDER"; pattern = fmt::format("Temp {}*", entry() / 10); break;
      }
    }
    items.push_back({i + 1, kind, pattern});
  }
  return items;
}

// A loaded collection with its own database.
struct Scan {
  explicit Scan(const fs::path& file, const std::vector<qm::test::ItemFixture>& items) {
    auto bytes = core::WriteDatabaseFile(qm::test::MakeTree({{1, "Malware", "Bad", "", 1, items}}));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    database = std::make_unique<core::TDB>(file);
    if (!collection.LoadSearchFile(database.get())) throw std::runtime_error("cannot load");
    collection.SetScanRoots(u"C:\\Tree");
  }

  // The whole search; the entries it met and the hits it found.
  double Run(core::LoopDispatcher& loop, std::uint32_t* entries, int* hits) {
    const auto start = std::chrono::steady_clock::now();
    if (!collection.StartSearch()) throw std::runtime_error("the search did not start");
    loop.ProcessUntil([this] { return !collection.Running(); });
    const auto end = std::chrono::steady_clock::now();
    *entries = dynamic_cast<scanners::TFileSearchThread&>(*collection.Thread).EntryCount;
    *hits = collection.Hits.Count();
    return std::chrono::duration<double>(end - start).count();
  }

  std::unique_ptr<core::TDB> database;
  scanners::TFilePatternList collection;
};

void BM_NameScanVersusFindAndWalk(benchmark::State& state) {
  static qm::bench::TreeMachine machine;
  core::LoopDispatcher loop;
  core::SetUiDispatcher(&loop);
  Scan named(machine.root / "defined.dat", Definitions());
  Scan none(machine.root / "empty.dat", {{1, "RK", "HKLM\\Software\\Nothing"}});
  double scanSeconds = 0;
  double walkSeconds = 0;
  double findSeconds = 0;
  int hits = 0;
  for (auto _ : state) {
    std::uint32_t entries = 0;
    int walkHits = 0;
    scanSeconds += named.Run(loop, &entries, &hits);
    if (entries != qm::bench::kTreeEntries) state.SkipWithError("the scan did not meet every entry");
    walkSeconds += none.Run(loop, &entries, &walkHits);
    if (entries != qm::bench::kTreeEntries) state.SkipWithError("the walk did not meet every entry");
    const auto t0 = std::chrono::steady_clock::now();
    if (!qm::bench::RunFind(machine.tree)) state.SkipWithError("find did not run");
    findSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  core::SetUiDispatcher(nullptr);
  state.counters["scan_ms"] = benchmark::Counter(scanSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["walk_ms"] = benchmark::Counter(walkSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["find_ms"] = benchmark::Counter(findSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["find_ratio"] = findSeconds / scanSeconds;
  state.counters["pattern_cost"] = scanSeconds / walkSeconds - 1;
  state.counters["hits"] = hits;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_NameScanVersusFindAndWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
