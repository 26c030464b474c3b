// Scrambling speed against a plain copy of the same buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zrmsdwan/utils/ZRMScramble.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

std::vector<uint8_t> input(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

// The library call: new output vector, seed draw, one XOR pass.
void BM_ObfuscateData(benchmark::State& state) {
  const shared_const_buffer in(input(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    shared_const_buffer out = obfuscateData(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DeobfuscateData(benchmark::State& state) {
  const shared_const_buffer in = obfuscateData(shared_const_buffer(input(static_cast<size_t>(state.range(0)))));
  for (auto _ : state) {
    shared_const_buffer out = deobfuscateData(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The XOR pass alone into a ready buffer.
void BM_XorWithPad(benchmark::State& state) {
  const std::vector<uint8_t> in = input(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(in.size());
  uint16_t seed = 8000;
  for (auto _ : state) {
    zrmscramble::xorWithPad(seed++, in.data(), in.size(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// memcpy into a ready buffer, and into a new vector (as the scrambler allocates).
void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> in = input(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CopyToNewBuffer(benchmark::State& state) {
  const shared_const_buffer in(input(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    shared_const_buffer out(in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_NextRandom(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nextRandom());
}

}  // namespace

// 1200 bytes: a typical media datagram; 65535: the largest.
#define SIZES ->Arg(64)->Arg(1200)->Arg(8192)->Arg(65535)
BENCHMARK(BM_ObfuscateData) SIZES;
BENCHMARK(BM_DeobfuscateData) SIZES;
BENCHMARK(BM_XorWithPad) SIZES;
BENCHMARK(BM_Memcpy) SIZES;
BENCHMARK(BM_CopyToNewBuffer) SIZES;
BENCHMARK(BM_NextRandom);
