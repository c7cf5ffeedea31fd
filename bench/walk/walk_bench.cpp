// Walking a folder tree through the listing calls: a recursive
// FindFirstFileW/FindNextFileW walk (as the file scanner does: "." and ".."
// skipped, linked folders not entered), and a walk over whole-folder
// listings on one or more threads, over a generated tree of 200,000 entries,
// against `find DIR > /dev/null` over the same tree in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tree_machine.h"
#include "platform/os/files.h"
#include "platform/os/folder_listing.h"
#include "platform/os/win32_errors.h"

namespace {

namespace os = qm::os;

constexpr std::size_t kEntries = qm::bench::kTreeEntries;
using qm::bench::RunFind;
using qm::bench::TreeMachine;

TreeMachine& Machine() {
  static TreeMachine machine;
  return machine;
}

// The walk the scanners do: every entry counted, folders entered unless
// they are links.
std::size_t Walk(std::u16string& folder, os::FINDEX_INFO_LEVELS level, os::FindDataW& data) {
  std::size_t entries = 0;
  const std::size_t length = folder.size();
  folder += u"\\*";
  const os::HANDLE find = os::FindFirstFileExW(folder, level, data);
  folder.resize(length);
  if (find == os::INVALID_HANDLE_VALUE) return 0;
  std::vector<std::u16string> subfolders;
  do {
    if (data.FileName == u"." || data.FileName == u"..") continue;
    ++entries;
    if ((data.Attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (data.Attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      subfolders.push_back(data.FileName);
    }
  } while (os::FindNextFileW(find, data));
  os::FindClose(find);
  for (const std::u16string& name : subfolders) {
    folder += u'\\';
    folder += name;
    entries += Walk(folder, level, data);
    folder.resize(length);
  }
  return entries;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Both in every iteration, so the ratio compares like with like, over the
// same tree, with the same warm caches.
// The argument is the listing's info level: FindExInfoStandard describes
// every entry fully (a status and an attribute read each), FindExInfoKindsOnly
// only what the folder records tell.
void BM_WalkVersusFind(benchmark::State& state) {
  TreeMachine& machine = Machine();
  const auto level = static_cast<os::FINDEX_INFO_LEVELS>(state.range(0));
  double walkSeconds = 0;
  double findSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::u16string folder = u"C:\\Tree";
    os::FindDataW data;
    const std::size_t entries = Walk(folder, level, data);
    const auto t1 = std::chrono::steady_clock::now();
    const bool found = RunFind(machine.tree);
    const auto t2 = std::chrono::steady_clock::now();
    if (entries != kEntries) state.SkipWithError("the walk did not see every entry");
    if (!found) state.SkipWithError("find did not run");
    walkSeconds += Seconds(t1 - t0);
    findSeconds += Seconds(t2 - t1);
  }
  state.counters["walk_ms"] =
      benchmark::Counter(walkSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["find_ms"] =
      benchmark::Counter(findSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = walkSeconds / findSeconds;
  state.counters["entries"] = static_cast<double>(kEntries);
}
BENCHMARK(BM_WalkVersusFind)
    ->ArgName("level")
    ->Arg(os::FindExInfoStandard)
    ->Arg(os::FindExInfoKindsOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// A walk over whole-folder listings on `threads` threads sharing one queue
// of folders still to list, as a parallel walker would.
std::size_t WholeFolderWalk(int threads) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::u16string> pending{u"C:\\Tree"};
  int busy = 0;
  std::atomic<std::size_t> entries{0};
  const auto work = [&] {
    std::vector<os::FolderEntry> listed;
    std::vector<std::u16string> found;
    std::unique_lock guard(lock);
    for (;;) {
      changed.wait(guard, [&] { return !pending.empty() || busy == 0; });
      if (pending.empty()) return;
      const std::u16string folder = std::move(pending.back());
      pending.pop_back();
      ++busy;
      guard.unlock();
      found.clear();
      if (os::ListFolder(folder, os::FindExInfoKindsOnly, listed) == os::ERROR_SUCCESS) {
        entries += listed.size();
        for (const os::FolderEntry& entry : listed) {
          if ((entry.Attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
              (entry.Attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            found.push_back(folder + u'\\' + entry.Name);
          }
        }
      }
      guard.lock();
      --busy;
      for (std::u16string& name : found) pending.push_back(std::move(name));
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  return entries;
}

// The argument is the number of threads.
void BM_WholeFolderWalkVersusFind(benchmark::State& state) {
  TreeMachine& machine = Machine();
  const int threads = static_cast<int>(state.range(0));
  double walkSeconds = 0;
  double findSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t entries = WholeFolderWalk(threads);
    const auto t1 = std::chrono::steady_clock::now();
    const bool found = RunFind(machine.tree);
    const auto t2 = std::chrono::steady_clock::now();
    if (entries != kEntries) state.SkipWithError("the walk did not see every entry");
    if (!found) state.SkipWithError("find did not run");
    walkSeconds += Seconds(t1 - t0);
    findSeconds += Seconds(t2 - t1);
  }
  state.counters["walk_ms"] =
      benchmark::Counter(walkSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["find_ms"] =
      benchmark::Counter(findSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = walkSeconds / findSeconds;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_WholeFolderWalkVersusFind)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
