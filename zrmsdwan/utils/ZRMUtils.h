#pragma once
// Small process-wide services: the datagram scrambler and its generator,
// process and thread names, parsing helpers, the registration options and
// the CPU feature probe.
#include <pthread.h>

#include <boost/signals2/connection.hpp>
#include <functional>
#include <memory>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

// ---------------------------------------------------------------------------
// Process and thread names
// ---------------------------------------------------------------------------
// Name of the executable: the file name of /proc/self/exe without what
// follows its last "."; "process" when it cannot be read.
std::string processName();

namespace ZRMUtils {

// The kernel keeps 15 characters of a thread name. Longer names are cut to
// their first 15 characters ("QorVSNDispatch_0" and "QorVSNDispatch_1" both
// show as "QorVSNDispatch_" in ps/top/gdb); the full name is kept by the
// library and reported by threadName().
constexpr size_t kSystemThreadNameMax = 15;

// Names the calling thread when threadId is its kernel thread id (gettid());
// a name for any other thread id is ignored, since Linux offers no separate
// debugger-only name. A failure is logged at warning priority.
void SetThreadName(uint32_t threadId, const char* name);

// Names the given running thread, or the calling thread when none is given.
// Always true; failures are logged.
bool nameThread(const std::string& name, std::thread* thread = nullptr);
bool nameThread(const std::string& name, pthread_t thread);

// Full name of a thread named through the functions above; for other threads
// the system's (possibly shortened) name; empty when there is none.
std::string threadName();
std::string threadName(pthread_t thread);

// The rule behind processName(), applied to a path.
std::string processNameFromPath(const std::string& path);

}  // namespace ZRMUtils

// ---------------------------------------------------------------------------
// Parsing helpers
// ---------------------------------------------------------------------------

// std::stoi with its exceptions turned into result codes: 0 success (out
// written, and *pos when given), -1 not a number, -2 out of range, -3 any
// other failure. out is untouched unless the result is 0.
int safeStoi(const std::string& text, int& out, size_t* pos = nullptr, int base = 10);

// Splits at every delimiter like repeated std::getline: "a::b" gives
// {"a", "", "b"}, "a:" gives {"a"}, "" gives {}.
std::vector<std::string> splitString(const std::string& text, char delimiter);

// ---------------------------------------------------------------------------
// Registration options and network state
// ---------------------------------------------------------------------------

struct ZRMRegisterOption {
  std::string appId;
  std::string appKey;  // signs server requests; keep it out of logs
  std::string env;     // "dev", "prod", ...; empty in a new record

  ZRMRegisterOption(std::string appId, std::string appKey) : appId(std::move(appId)), appKey(std::move(appKey)) {}
  static ZRMRegisterOption fromAppId(const std::string& appId) { return ZRMRegisterOption(appId, std::string()); }
  static ZRMRegisterOption fromAppIdAndKey(const std::string& appId, const std::string& appKey) {
    return ZRMRegisterOption(appId, appKey);
  }
};

// The transport entry's network state: one per entry, handed to every
// transport session. Its change signal fires when reachability changes.
struct ZRMNetworkState {
  using Connection = boost::signals2::connection;

  ZRMNetworkState();
  ~ZRMNetworkState();
  ZRMNetworkState(const ZRMNetworkState&) = delete;
  ZRMNetworkState& operator=(const ZRMNetworkState&) = delete;

  // Kind of network; 100 (full capacity) on this platform.
  static int networkType() { return 100; }

  // Subscribes to the change signal; keep the connection to test or end it.
  Connection connectChanged(std::function<void()> slot);
  // Fires the change signal on the calling thread.
  void notifyChanged();

 private:
  struct Signal;
  std::unique_ptr<Signal> changed_;
};

// ---------------------------------------------------------------------------
// CPU features
// ---------------------------------------------------------------------------

namespace ZRMCpu {
// Kinds for cpuFeatureSupported. The FEC code tries kAVX2, then kSSSE3, then
// kSSE2.
enum Feature : int { kSSE2 = 0, kSSE3 = 1, kSSSE3 = 2, kAVX = 3, kAVX2 = 4 };
}  // namespace ZRMCpu

// 1 when the CPU (and, for AVX/AVX2, the OS through XCR0) supports the
// feature kind, else 0; 0 for an unknown kind.
int cpuFeatureSupported(int kind);
