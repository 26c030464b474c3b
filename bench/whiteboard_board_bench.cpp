// Received whiteboard commands as the library's main queue runs them, and the
// element wire form of a long stroke.
//
// BM_DoodleIncrements: 20-point create increments of 30 peers' strokes
// (commands/s and µs per point); 30 peers at 20 commands/s is 600 commands/s.
// BM_WireForm*: toData / initWithData of a 10,000-point doodle.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "qorboardkits/core/zrmwhiteboard.h"

namespace {

class BenchBoard : public ZRMWhiteboard {
 public:
  BenchBoard() : ZRMWhiteboard(7, 42, nullptr) {}
  using ZRMWhiteboard::addElement;
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr, int64_t) override { return true; }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr) override { return true; }
};

std::vector<uint8_t> wirePoints(int n, int seed) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 2 * n; ++i) {
    const auto v = static_cast<uint32_t>(static_cast<int32_t>(std::sin(seed + i * 0.01) * 50000 + 50000));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  }
  return out;
}

void BM_DoodleIncrements(benchmark::State& state) {
  auto board = std::make_shared<BenchBoard>();
  constexpr int kPeers = 30;
  constexpr int kPoints = 20;
  const auto points = wirePoints(kPoints, 3);
  int64_t n = 0;
  for (auto _ : state) {
    auto cmd = std::make_shared<ZRMWhiteboardCommand>();
    cmd->c = 1;
    cmd->et = 1;
    cmd->uid = 1000 + n % kPeers;
    cmd->eid = static_cast<int32_t>(n / (kPeers * 50));  // each stroke takes 50 increments
    cmd->body = {{"rx", 100}, {"ry", 100}, {"rw", 2000}, {"rh", 2000}, {"size", 3}, {"color", -16777216}};
    cmd->payload = points;
    board->receiveCommand(cmd);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["us_per_point"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPoints,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["elements"] = static_cast<double>(board->totalElementsCount());
}
BENCHMARK(BM_DoodleIncrements)->Unit(benchmark::kMicrosecond);

std::shared_ptr<ZRMWhiteboardElement> longDoodle(BenchBoard& board) {
  auto e = board.addElement();
  e->type = 1;
  e->status = 1;
  for (int i = 0; i < 10000; ++i) e->addData(i * 0.19f, 500 + std::sin(i * 0.01f) * 300, 1920, 1920);
  return e;
}

void BM_WireFormToData(benchmark::State& state) {
  BenchBoard board;
  auto e = longDoodle(board);
  size_t bytes = 0;
  for (auto _ : state) {
    auto wire = e->toData(false);
    bytes = wire.size();
    benchmark::DoNotOptimize(wire.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WireFormToData)->Unit(benchmark::kMicrosecond);

void BM_WireFormInitWithData(benchmark::State& state) {
  BenchBoard source;
  const auto wire = longDoodle(source)->toData(false);
  for (auto _ : state) {
    BenchBoard board;
    benchmark::DoNotOptimize(board.addElement(wire));
  }
}
BENCHMARK(BM_WireFormInitWithData)->Unit(benchmark::kMicrosecond);

}  // namespace
