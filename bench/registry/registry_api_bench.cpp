// The registry calls over the system.reg of a fresh Wine 8 prefix, copied
// into a machine root of its own: 1,000,000 opens (and closes) of existing
// deep keys, a full enumeration of HKEY_LOCAL_MACHINE (every key, every
// value), and saving after one change. Each against the same work done on
// the hive tree directly (same run, same data), which shows what the calls
// themselves cost: handles, freshness checks, locking, atomic replacement.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host/atomic_file.h"
#include "platform/host/machine_root.h"
#include "platform/os/linux/hive.h"
#include "platform/os/registry.h"
#include "platform/os/registry_seams.h"
#include "platform/os/win32_errors.h"

namespace {

namespace os = qm::os;
namespace hive = qm::os::hive;

constexpr std::size_t kDeepKeyDepth = 5;
constexpr std::size_t kMaxDeepKeys = 1000;

std::string ReadFile(const std::filesystem::path& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      bytes.append(buffer, got);
    }
    std::fclose(file);
  }
  return bytes;
}

// A machine root holding a copy of the fixture's system.reg, made the
// machine of the OS layer; removed at the end of the run.
struct MachineCopy {
  std::filesystem::path root;
  hive::Hive tree;  // the same hive, read directly, for the baselines
  std::vector<std::u16string> deepKeys;
  std::vector<std::vector<std::u16string>> deepKeyNames;

  MachineCopy() {
    char folder[] = "/tmp/quellmark-bench-registry-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    root = folder;
    const std::filesystem::path fixture =
        std::filesystem::path(QM_FIXTURE_DIR) / "wine-8.0-prefix" / "system.reg";
    std::filesystem::copy_file(fixture, root / "system.reg");
    if (!hive::ReadHive(ReadFile(fixture), tree).Ok) throw std::runtime_error("fixture unread");
    os::SetMachineRoot(root);
    os::ResetRegistry();
    std::vector<std::u16string> names;
    CollectDeepKeys(tree.Root, names);
  }
  ~MachineCopy() {
    os::ResetRegistry();
    os::ResetMachineRoot();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  void CollectDeepKeys(const hive::HiveKey& key, std::vector<std::u16string>& names) {
    for (const auto& subkey : key.Subkeys) {
      if (deepKeys.size() == kMaxDeepKeys) return;
      names.push_back(subkey->Name);
      if (names.size() >= kDeepKeyDepth && !subkey->IsLink) {
        std::u16string path;
        for (const std::u16string& name : names) path += (path.empty() ? u"" : u"\\") + name;
        deepKeys.push_back(path);
        deepKeyNames.push_back(names);
      }
      CollectDeepKeys(*subkey, names);
      names.pop_back();
    }
  }
};

MachineCopy& Machine() {
  static MachineCopy machine;
  return machine;
}

void BM_OpenCloseDeepKeys(benchmark::State& state) {
  MachineCopy& machine = Machine();
  std::size_t next = 0;
  for (auto _ : state) {
    os::HKEY key = 0;
    const std::uint32_t status =
        os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, machine.deepKeys[next], os::KEY_READ, &key);
    if (status != os::ERROR_SUCCESS) {
      state.SkipWithError("open failed");
      break;
    }
    os::RegCloseKey(key);
    next = next + 1 == machine.deepKeys.size() ? 0 : next + 1;
  }
  state.counters["keys"] = static_cast<double>(machine.deepKeys.size());
}
BENCHMARK(BM_OpenCloseDeepKeys)->Iterations(1000000)->Unit(benchmark::kNanosecond);

// Baseline: the same keys looked up name by name in the tree.
void BM_OpenCloseDeepKeys_TreeLookup(benchmark::State& state) {
  MachineCopy& machine = Machine();
  std::size_t next = 0;
  for (auto _ : state) {
    const hive::HiveKey* key = &machine.tree.Root;
    for (const std::u16string& name : machine.deepKeyNames[next]) key = key->FindSubkey(name);
    benchmark::DoNotOptimize(key);
    next = next + 1 == machine.deepKeys.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_OpenCloseDeepKeys_TreeLookup)->Iterations(1000000)->Unit(benchmark::kNanosecond);

struct EnumerationCount {
  std::size_t keys = 0;
  std::size_t values = 0;
  std::size_t bytes = 0;
};

void EnumerateThroughCalls(os::HKEY key, EnumerationCount& count) {
  std::u16string name;
  std::uint8_t data[65536];
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t type = 0;
    std::uint32_t size = sizeof data;
    if (os::RegEnumValueW(key, index, &name, &type, data, &size) != os::ERROR_SUCCESS) break;
    ++count.values;
    count.bytes += size;
  }
  for (std::uint32_t index = 0; os::RegEnumKeyExW(key, index, &name) == os::ERROR_SUCCESS;
       ++index) {
    os::HKEY child = 0;
    if (os::RegOpenKeyExW(key, name, os::KEY_READ, &child) != os::ERROR_SUCCESS) continue;
    ++count.keys;
    EnumerateThroughCalls(child, count);
    os::RegCloseKey(child);
  }
}

void BM_EnumerateMachine(benchmark::State& state) {
  Machine();
  EnumerationCount count;
  for (auto _ : state) {
    count = {};
    EnumerateThroughCalls(os::HKEY_LOCAL_MACHINE, count);
  }
  state.counters["keys"] = static_cast<double>(count.keys);
  state.counters["values"] = static_cast<double>(count.values);
}
BENCHMARK(BM_EnumerateMachine)->Unit(benchmark::kMillisecond);

void EnumerateTree(const hive::HiveKey& key, EnumerationCount& count) {
  std::uint8_t data[65536];
  for (const hive::HiveValue& value : key.Values) {
    ++count.values;
    std::copy(value.Data.begin(), value.Data.end(), data);
    benchmark::DoNotOptimize(data);
    count.bytes += value.Data.size();
  }
  for (const auto& subkey : key.Subkeys) {
    ++count.keys;
    EnumerateTree(*subkey, count);
  }
}

// Baseline: the same keys and values visited in the tree.
void BM_EnumerateMachine_TreeWalk(benchmark::State& state) {
  MachineCopy& machine = Machine();
  EnumerationCount count;
  for (auto _ : state) {
    count = {};
    EnumerateTree(machine.tree.Root, count);
  }
  state.counters["keys"] = static_cast<double>(count.keys);
  state.counters["values"] = static_cast<double>(count.values);
}
BENCHMARK(BM_EnumerateMachine_TreeWalk)->Unit(benchmark::kMillisecond);

void BM_SaveAfterOneChange(benchmark::State& state) {
  Machine();
  os::HKEY key = 0;
  if (os::RegOpenKeyExW(os::HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion",
                        os::KEY_SET_VALUE, &key) != os::ERROR_SUCCESS) {
    state.SkipWithError("open failed");
    return;
  }
  std::uint32_t counter = 0;
  for (auto _ : state) {
    ++counter;
    if (os::RegSetValueExW(key, u"BenchCounter", os::REG_DWORD,
                           reinterpret_cast<const std::uint8_t*>(&counter),
                           sizeof counter) != os::ERROR_SUCCESS) {
      state.SkipWithError("set failed");
      break;
    }
  }
  os::RegCloseKey(key);
}
BENCHMARK(BM_SaveAfterOneChange)->Unit(benchmark::kMillisecond);

// Baseline: the bytes of the hive, already formatted, replacing the file the
// same way (temporary file, fsync, rename).
void BM_SaveAfterOneChange_ReplaceBytes(benchmark::State& state) {
  MachineCopy& machine = Machine();
  const std::string bytes = hive::WriteHive(machine.tree);
  const std::filesystem::path target = machine.root / "baseline.reg";
  for (auto _ : state) {
    std::error_code error;
    if (!os::ReplaceFileAtomically(target, std::as_bytes(std::span(bytes.data(), bytes.size())),
                                   error)) {
      state.SkipWithError("replace failed");
      break;
    }
  }
}
BENCHMARK(BM_SaveAfterOneChange_ReplaceBytes)->Unit(benchmark::kMillisecond);

}  // namespace
