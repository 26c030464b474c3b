#pragma once
// Small process-wide services: the datagram scrambler and its generator.
#include <cstdint>

#include "zrmsdwan/utils/shared_const_buffer.h"

// Scrambles a buffer for the wire or an archive file: two seed bytes
// (big-endian) followed by the data XORed with the pad of ZRMScramble.h.
// The seed is (length + nextRandom()) truncated to 16 bits.
shared_const_buffer obfuscateData(const shared_const_buffer& plain);

// Reverses obfuscateData using the seed carried in the first two bytes.
// Fewer than 2 bytes give an empty buffer.
shared_const_buffer deobfuscateData(const shared_const_buffer& scrambled);

// Process-wide xorshift generator: fast, lock-free, not cryptographic. Threads
// share one state word; two threads may now and then obtain the same value.
uint32_t nextRandom();

// Reseeds the generator from the system random source (arc4random), drawing
// again until the value is non-zero.
void seedRandom();

namespace ZRMUtils {

// Test seam for the random source.
//
//   ZRMUtils::setRandomSourceForTest(42);   // seedRandom() now draws from a
//                                           // generator seeded with 42, and
//                                           // the state is reseeded from it
//   ZRMUtils::setRandomStateForTest(s);     // next nextRandom() returns
//                                           // zrmscramble::xorshiftStep(s)
//   ZRMUtils::resetRandomSourceForTest();   // back to arc4random
//
// tests/support/random_seam.h wraps these in a scoped guard. Not for
// production use.
void setRandomSourceForTest(uint64_t seed);
void resetRandomSourceForTest();
void setRandomStateForTest(uint32_t state);

}  // namespace ZRMUtils
