#pragma once

#include <cstdint>
#include <functional>

// The program's one source of random numbers, so that tests can script it.
namespace qm::platform {

// A number from 0 to limit - 1 (0 when limit is 0).
std::uint32_t RandomBelow(std::uint32_t limit);

// Tests: every later RandomBelow(limit) answers source(limit); an empty
// function restores the real source.
void SetRandomForTests(std::function<std::uint32_t(std::uint32_t limit)> source);

}  // namespace qm::platform
