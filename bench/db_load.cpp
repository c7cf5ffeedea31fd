// Loading the definitions database: constructing a TDB from a database of
// 100,000 items in 20,000 threats, against zlib inflating the same stream
// alone (same run, same data), and 1,000,000 lookups by Id.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/database.h"
#include "core/database_file.h"

namespace {

using qm::core::TDB;

// Together with kItemsPerThreat this gives 100,000 items, the count each construction in
// BM_ConstructVersusInflate must report through Count().
constexpr int kThreats = 20000;
constexpr int kItemsPerThreat = 5;

// Built once per run: it generates the definitions, writes them to a temporary database file for
// TDB to load, and keeps the deciphered zlib stream for the inflate-only baseline.
struct Fixture {
  std::filesystem::path file;
  std::vector<std::uint8_t> zlibStream;  // deciphered, without the stored length
  // Inflated size as read from the stored length; it sizes the output buffer that uncompress
  // fills.
  std::size_t streamLength = 0;
  // Lookup keys as "<ThreatId>-<ItemId>", for example threat 0, item 3 gives "1000-3".
  std::vector<std::string> ids;

  Fixture() {
    // A fixed seed, so every run builds and looks up the same database.
    std::mt19937 random(7);
    const char* kinds[] = {"FN", "RK", "RV", "P", "CK", "H", "FOLDER", "RD", "LSPSTR", "CRC"};
    qm::core::TSpywareList tree;
    tree.Version = "1.0.999";
    tree.Date = "12/01/2005";
    for (int t = 0; t < kThreats; ++t) {
      auto threat = std::make_unique<qm::core::TSpyware>();
      threat->ThreatId = 1000 + t;
      // Nonzero remainders are Adware, so threats 0, 3, 6 and so on are Spyware.
      threat->Category = t % 3 ? "Adware" : "Spyware";
      threat->Name = "Threat number " + std::to_string(t);
      threat->Description = "Shows advertisements and reports browsing habits; variant " +
                            std::to_string(random() % 100000);
      threat->DefaultSelected = 1;
      for (int i = 1; i <= kItemsPerThreat; ++i) {
        auto item = std::make_unique<qm::core::TSpywareItem>(threat.get());
        item->ItemId = i;
        item->Kind = kinds[random() % 10];
        item->Pattern = "%PROGRAM_FILES%\\Vendor" + std::to_string(t) + "\\module" +
                        std::to_string(random() % 1000) + ".dll";
        item->ValueText = "0";
        ids.push_back(std::to_string(threat->ThreatId) + "-" + std::to_string(i));
        threat->Items.push_back(std::move(item));
      }
      tree.Threats.push_back(std::move(threat));
    }
    const auto bytes = qm::core::WriteDatabaseFile(tree);
    file = std::filesystem::temp_directory_path() / "quellmark-bench-qrm2.dat";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The cipher runs on a copy so that the file keeps the bytes TDB loads; the last 4 bytes, the
    // stored length, are dropped so that uncompress sees the zlib stream alone.
    auto plaintext = bytes;
    qm::core::ApplyBlockCipher(plaintext, qm::core::DatabaseCipherKey());
    streamLength = *qm::core::StoredLength(plaintext);
    zlibStream.assign(plaintext.begin(), plaintext.end() - 4);
    // Shuffled with the same seeded generator, so lookups follow a fixed order that is not the
    // file's order.
    std::shuffle(ids.begin(), ids.end(), random);
  }
  ~Fixture() { std::filesystem::remove(file); }
};

// Function-local static: built on the first call from either benchmark and shared by both; its
// destructor removes the file at exit.
Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// ru_minflt is cumulative for the process, so callers take differences around the code they
// measure.
long MinorPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Both in every iteration, so the ratio compares like with like. The first
// page faults of fresh memory are counted too: on some virtual machines they
// cost microseconds each and dominate the construction.
void BM_ConstructVersusInflate(benchmark::State& state) {
  auto& data = Data();
  std::vector<std::uint8_t> out(data.streamLength);
  double inflateSeconds = 0, constructSeconds = 0;
  std::size_t heldBytes = 0;
  long faults = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // In: the buffer's capacity; out: the bytes uncompress wrote.
    uLongf produced = out.size();
    uncompress(out.data(), &produced, data.zlibStream.data(), data.zlibStream.size());
    benchmark::DoNotOptimize(out.data());
    // uordblks counts heap bytes in use; the difference is taken while the database is still
    // alive, so it is what the TDB holds.
    const std::size_t before = mallinfo2().uordblks;
    const long faultsBefore = MinorPageFaults();
    const auto t1 = std::chrono::steady_clock::now();
    {
      TDB database(data.file);
      const auto t2 = std::chrono::steady_clock::now();
      faults += MinorPageFaults() - faultsBefore;
      // Overwritten in each iteration; the last iteration's figure is the one reported.
      heldBytes = mallinfo2().uordblks - before;
      if (database.Count() != kThreats * kItemsPerThreat)
        state.SkipWithError("database did not load");
      inflateSeconds += Seconds(t1 - t0);
      constructSeconds += Seconds(t2 - t1);
    }
  }
  state.counters["inflate_ms"] =
      benchmark::Counter(inflateSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["construct_ms"] =
      benchmark::Counter(constructSeconds * 1000, benchmark::Counter::kAvgIterations);
  // Ratio of totals; above 1 means construction took longer than inflating alone.
  state.counters["ratio"] = constructSeconds / inflateSeconds;
  state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(data.file)) / 1024;
  state.counters["stream_KiB"] = static_cast<double>(data.streamLength) / 1024;
  state.counters["construct_page_faults"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["db_heap_MiB"] = static_cast<double>(heldBytes) / (1 << 20);
}
BENCHMARK(BM_ConstructVersusInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindRecordMillion(benchmark::State& state) {
  auto& data = Data();
  const TDB database(data.file);
  std::size_t found = 0;
  for (auto _ : state) {
    // The index wraps around the 100,000 ids, so each iteration visits every id ten times.
    for (int i = 0; i < 1000000; ++i) {
      found +=
          database.FindRecord(data.ids[static_cast<std::size_t>(i) % data.ids.size()]) != nullptr;
    }
  }
  // Every lookup in every iteration must have found its record.
  if (found != 1000000 * static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("lookup failed");
}
BENCHMARK(BM_FindRecordMillion)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
  std::printf("peak resident memory of the whole run: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  benchmark::Shutdown();
  return 0;
}
