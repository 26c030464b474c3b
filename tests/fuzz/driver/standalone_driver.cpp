// Bounded stand-alone driver for LLVMFuzzerTestOneInput targets when libFuzzer
// is not available. Feeds seeded random buffers and byte-level mutations of
// earlier inputs; every run is bounded by --runs and by --max-seconds.
//
//   fuzz_x [--runs=N] [--max-len=N] [--seed=N] [--max-seconds=N] [file ...]
// Files given on the command line are run first, as they are (crash repros).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long runs = 10000;
  size_t maxLen = 4096;
  unsigned seed = 1;
  double maxSeconds = 60;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--runs=", 0) == 0) runs = std::atol(a.c_str() + 7);
    else if (a.rfind("--max-len=", 0) == 0) maxLen = std::strtoul(a.c_str() + 10, nullptr, 10);
    else if (a.rfind("--seed=", 0) == 0) seed = static_cast<unsigned>(std::strtoul(a.c_str() + 7, nullptr, 10));
    else if (a.rfind("--max-seconds=", 0) == 0) maxSeconds = std::atof(a.c_str() + 14);
    else files.push_back(a);
  }
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  if (!files.empty()) return 0;

  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> pool;
  const auto start = std::chrono::steady_clock::now();
  long done = 0;
  for (; done < runs; ++done) {
    std::vector<uint8_t> in;
    if (pool.empty() || rng() % 3 == 0) {
      // Fresh input, biased to short lengths where the header checks live.
      size_t len = (rng() % 4 == 0) ? rng() % (maxLen + 1) : rng() % 64;
      in.resize(len);
      for (auto& b : in) b = static_cast<uint8_t>(rng());
    } else {
      in = pool[rng() % pool.size()];
      int edits = 1 + rng() % 4;
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0: if (!in.empty()) in[rng() % in.size()] = static_cast<uint8_t>(rng()); break;
          case 1: if (!in.empty()) in.resize(rng() % in.size()); break;
          case 2: if (in.size() < maxLen) in.insert(in.begin() + (in.empty() ? 0 : rng() % in.size()), static_cast<uint8_t>(rng())); break;
          case 3: if (!in.empty()) in[rng() % in.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        }
      }
    }
    LLVMFuzzerTestOneInput(in.data(), in.size());
    if (pool.size() < 256) pool.push_back(in); else pool[rng() % pool.size()] = std::move(in);
    // Checked after every input: one input of a slow target can take
    // tens of milliseconds under a sanitizer.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (secs > maxSeconds) break;
  }
  std::printf("standalone fuzz driver: %ld runs\n", done);
  return 0;
}
