#include "zrmsdwan/utils/ZRMUtils.h"

#include <bsd/stdlib.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/ZRMScramble.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

std::atomic<uint32_t> g_randomState{zrmscramble::kInitialRandomState};

// Seeded replacement of the system source for tests (splitmix64 over a
// counter, so it is lock-free as well).
std::atomic<bool> g_testSource{false};
std::atomic<uint64_t> g_testCounter{0};

uint32_t systemRandom() {
  if (!g_testSource.load(std::memory_order_acquire)) return arc4random();
  uint64_t z = g_testCounter.fetch_add(0x9e3779b97f4a7c15ull, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return static_cast<uint32_t>(z >> 32);
}

}  // namespace

uint32_t nextRandom() {
  // Load and store are separate atomic operations: a racing thread may get
  // the same value, which callers accept; the state never becomes zero.
  const uint32_t x = zrmscramble::xorshiftStep(g_randomState.load(std::memory_order_relaxed));
  g_randomState.store(x, std::memory_order_relaxed);
  return x;
}

void seedRandom() {
  uint32_t v = 0;
  while (v == 0) v = systemRandom();
  g_randomState.store(v, std::memory_order_relaxed);
}

shared_const_buffer obfuscateData(const shared_const_buffer& plain) {
  const size_t n = plain.size();
  const uint16_t seed = static_cast<uint16_t>(n + nextRandom());
  return shared_const_buffer(zrmscramble::scramble(seed, plain.data(), n));
}

shared_const_buffer deobfuscateData(const shared_const_buffer& scrambled) {
  if (scrambled.size() < 2) return shared_const_buffer::EMPTY;
  return shared_const_buffer(zrmscramble::unscramble(scrambled.data(), scrambled.size()));
}

namespace ZRMUtils {

void setRandomSourceForTest(uint64_t seed) {
  g_testCounter.store(seed, std::memory_order_relaxed);
  g_testSource.store(true, std::memory_order_release);
  seedRandom();
}

void resetRandomSourceForTest() {
  g_testSource.store(false, std::memory_order_release);
  seedRandom();
}

void setRandomStateForTest(uint32_t state) {
  g_randomState.store(state ? state : zrmscramble::kInitialRandomState, std::memory_order_relaxed);
}

}  // namespace ZRMUtils

// ---------------------------------------------------------------------------
// Process and thread names
// ---------------------------------------------------------------------------

namespace {

// Full names of the threads named by the library. Entries stay (a pthread_t
// may be reused by a later thread); threadName() only trusts an entry while
// the system name still matches its first 15 characters.
std::mutex g_nameMutex;
std::unordered_map<pthread_t, std::string>& fullNames() {
  static auto* names = new std::unordered_map<pthread_t, std::string>();  // outlives static destructors
  return *names;
}

void setSystemName(pthread_t thread, const std::string& name, long idForLog) {
  const std::string shortName = name.substr(0, ZRMUtils::kSystemThreadNameMax);
  const int rc = pthread_setname_np(thread, shortName.c_str());
  if (rc != 0) {
    HXLOG_AS(3, "ZRMUtils::SetThreadName", "set thread %d name to %s failed: %ld", static_cast<int>(idForLog),
             name.c_str(), static_cast<long>(rc));
    return;
  }
  std::lock_guard<std::mutex> lock(g_nameMutex);
  fullNames()[thread] = name;
}

}  // namespace

std::string processName() {
  char path[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "process";
  return ZRMUtils::processNameFromPath(std::string(path, static_cast<size_t>(n)));
}

namespace ZRMUtils {

std::string processNameFromPath(const std::string& path) {
  std::string name = path;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

void SetThreadName(uint32_t threadId, const char* name) {
  if (name == nullptr) return;
  if (static_cast<long>(threadId) != syscall(SYS_gettid)) return;
  setSystemName(pthread_self(), name, static_cast<long>(threadId));
}

bool nameThread(const std::string& name, std::thread* thread) {
  if (thread == nullptr) {
    setSystemName(pthread_self(), name, syscall(SYS_gettid));
  } else if (thread->joinable()) {
    setSystemName(thread->native_handle(), name, 0);
  } else {
    HXLOGW("cannot name %s: the thread is not running", name.c_str());
  }
  return true;
}

bool nameThread(const std::string& name, pthread_t thread) {
  setSystemName(thread, name, pthread_equal(thread, pthread_self()) ? syscall(SYS_gettid) : 0);
  return true;
}

std::string threadName() { return threadName(pthread_self()); }

std::string threadName(pthread_t thread) {
  char sys[32] = {0};
  const bool haveSys = pthread_getname_np(thread, sys, sizeof sys) == 0;
  std::lock_guard<std::mutex> lock(g_nameMutex);
  auto it = fullNames().find(thread);
  if (it != fullNames().end() && (!haveSys || it->second.compare(0, kSystemThreadNameMax, sys) == 0))
    return it->second;
  return haveSys ? std::string(sys) : std::string();
}

}  // namespace ZRMUtils

// ---------------------------------------------------------------------------
// Parsing helpers
// ---------------------------------------------------------------------------

int safeStoi(const std::string& text, int& out, size_t* pos, int base) {
  try {
    size_t p = 0;
    const int v = std::stoi(text, &p, base);
    out = v;
    if (pos) *pos = p;
    return 0;
  } catch (const std::invalid_argument&) {
    return -1;
  } catch (const std::out_of_range&) {
    return -2;
  } catch (...) {
    return -3;
  }
}

std::vector<std::string> splitString(const std::string& text, char delimiter) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, delimiter)) parts.push_back(part);
  return parts;
}

// ---------------------------------------------------------------------------
// CPU features
// ---------------------------------------------------------------------------

int cpuFeatureSupported(int kind) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
  if (maxLeaf < 1) return 0;
  __cpuid(1, a, b, c, d);
  switch (kind) {
    case ZRMCpu::kSSE2:
      return (d >> 26) & 1;
    case ZRMCpu::kSSE3:
      return c & 1;
    case ZRMCpu::kSSSE3:
      return (c >> 9) & 1;
    case ZRMCpu::kAVX:
    case ZRMCpu::kAVX2: {
      const bool avx = (c >> 28) & 1, xsave = (c >> 26) & 1, osxsave = (c >> 27) & 1;
      if (maxLeaf < 7 || !avx || !xsave || !osxsave) return 0;
      // XCR0 bits 1 and 2: the OS saves SSE and AVX state. xgetbv is only
      // valid once OSXSAVE is known to be set.
      unsigned lo = 0, hi = 0;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      if ((lo & 6u) != 6u) return 0;
      if (kind == ZRMCpu::kAVX) return 1;
      __cpuid_count(7, 0, a, b, c, d);
      return (b >> 5) & 1;
    }
    default:
      return 0;
  }
#else
  (void)kind;
  return 0;
#endif
}

std::string logHexPrefix(const uint8_t* data, size_t n) {
  if (n == 0 || data == nullptr) return std::string();
  if (n <= kLogHexBytes) return binToHex(data, n);
  return binToHex(data, kLogHexBytes) + "...";
}
