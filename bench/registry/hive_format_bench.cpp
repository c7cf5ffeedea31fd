// Loading and saving a hive: the system.reg of a fresh Wine 8 prefix (8,733
// key headers, 1.7 MB), against moving the same bytes without parsing or
// formatting them (same run, same file system). Goal: each within 3x of its
// baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/os/linux/hive.h"

namespace {

namespace hive = qm::os::hive;

// The fixture lives under the folder that QM_FIXTURE_DIR names.
const std::string kFixture = std::string(QM_FIXTURE_DIR) + "/wine-8.0-prefix/system.reg";

// read may return fewer bytes than asked, so it loops; on error or early end of file it stops, and
// the resize leaves only the bytes actually read.
std::string ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat info {};
  fstat(fd, &info);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

// O_TRUNC makes each call replace the previous contents; a failed write ends the loop without
// reporting.
void WriteWholeFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  close(fd);
}

// A file beside the others of this run, removed at the end.
struct OutputFile {
  std::string path;
  // mkdtemp gives a folder unique to this run; the file is only named here, and it is created by
  // the first write.
  OutputFile() {
    char folder[] = "/tmp/quellmark-bench-hive-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path = std::string(folder) + "/system.reg";
  }
  ~OutputFile() {
    std::remove(path.c_str());
    // rmdir removes only empty folders, so the file must go first.
    rmdir(path.substr(0, path.rfind('/')).c_str());
  }
};

void BM_LoadBaseline_ReadBytes(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string text = ReadWholeFile(kFixture);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  // Throughput from the size of the last read, which is the same in every iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LoadBaseline_ReadBytes)->Unit(benchmark::kMillisecond);

void BM_LoadHive(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string text = ReadWholeFile(kFixture);
    hive::Hive loaded;
    const hive::HiveReadResult result = hive::ReadHive(text, loaded);
    // Any reported problem counts as a failed load, not just Ok being false.
    if (!result.Ok || !result.Problems.empty()) state.SkipWithError("fixture did not load cleanly");
    size = text.size();
    benchmark::DoNotOptimize(loaded.Root.Subkeys.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LoadHive)->Unit(benchmark::kMillisecond);

void BM_SaveBaseline_WriteBytes(benchmark::State& state) {
  const std::string text = ReadWholeFile(kFixture);
  const OutputFile output;
  // Baseline: the same bytes written to the same path, without formatting.
  for (auto _ : state) WriteWholeFile(output.path, text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SaveBaseline_WriteBytes)->Unit(benchmark::kMillisecond);

void BM_SaveHive(benchmark::State& state) {
  const std::string text = ReadWholeFile(kFixture);
  hive::Hive loaded;
  // The result is not checked here; the round trip after the loop catches a bad load.
  hive::ReadHive(text, loaded);
  const OutputFile output;
  for (auto _ : state) {
    // Formatting and writing are timed together, against the write-only baseline.
    const std::string written = hive::WriteHive(loaded);
    WriteWholeFile(output.path, written);
  }
  // Untimed check after the loop: the formatted hive must match the fixture byte for byte.
  if (hive::WriteHive(loaded) != text) state.SkipWithError("written hive differs from the fixture");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SaveHive)->Unit(benchmark::kMillisecond);

}  // namespace
