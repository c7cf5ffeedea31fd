/*
 * RandomBelow asks a test's scripted function when one is set, under the mutex that also guards
 * SetRandomForTests. Otherwise it asks a per-thread Mersenne Twister.
 */
#include "platform/random_source.h"

#include <mutex>
#include <random>
#include <utility>

namespace qm::platform {
namespace {

std::mutex randomLock;
std::function<std::uint32_t(std::uint32_t)>& ScriptedSource() {
  static std::function<std::uint32_t(std::uint32_t)> source;
  return source;
}

}  // namespace

std::uint32_t RandomBelow(std::uint32_t limit) {
  if (limit == 0) return 0;
  {
    // Called in place, not copied: a scripted source keeps its own state.
    std::lock_guard lock(randomLock);
    // The answer is reduced modulo limit, so a scripted value always fits: 10 for limit 3 gives 1.
    if (ScriptedSource()) return ScriptedSource()(limit) % limit;
  }
  // There is one generator per thread, seeded once, so the real path needs no lock.
  static thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(generator);
}

void SetRandomForTests(std::function<std::uint32_t(std::uint32_t limit)> source) {
  std::lock_guard lock(randomLock);
  ScriptedSource() = std::move(source);
}

}  // namespace qm::platform
