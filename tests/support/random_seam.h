#pragma once
#include <cstdint>

#include "zrmsdwan/utils/ZRMUtils.h"

namespace hxtest {

// Makes the library's random source deterministic for the scope of a test:
// seedRandom() draws from a generator seeded with `seed`, and the generator
// state is reseeded from it at once. The system source is back afterwards.
class ScopedRandomSeed {
 public:
  explicit ScopedRandomSeed(uint64_t seed) { ZRMUtils::setRandomSourceForTest(seed); }
  ~ScopedRandomSeed() { ZRMUtils::resetRandomSourceForTest(); }
  ScopedRandomSeed(const ScopedRandomSeed&) = delete;
  ScopedRandomSeed& operator=(const ScopedRandomSeed&) = delete;
};

}  // namespace hxtest
