// Whiteboard command wire form: serialising and parsing a typical stroke
// command (a few header keys, a point list in the payload), and the received
// command's trip through the data engine to its board on the main queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zrmkit/data/ZRMDataEngine.h"
#include "zrmkit/data/ZRMDataFrameContext.h"
#include "zrmkit/data/ZRMWhiteboardCommand.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

std::shared_ptr<ZRMWhiteboardCommand> strokeCommand(size_t points) {
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->c = 2;
  cmd->et = 4;
  cmd->wbid = 3;
  cmd->pageid = 1;
  cmd->eid = 1234;
  cmd->body = {{"color", "#ff3300"}, {"width", 3}, {"op", "draw"}};
  cmd->payload.resize(points * 8);
  for (size_t i = 0; i < cmd->payload.size(); ++i) cmd->payload[i] = static_cast<uint8_t>(i * 31);
  return cmd;
}

void BM_CommandSerialize(benchmark::State& state) {
  auto cmd = strokeCommand(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cmd->serialize());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommandSerialize)->Arg(16)->Arg(256);

void BM_CommandParse(benchmark::State& state) {
  const auto wire = strokeCommand(static_cast<size_t>(state.range(0)))->serialize();
  for (auto _ : state) benchmark::DoNotOptimize(ZRMWhiteboardCommand::initWithData(wire));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommandParse)->Arg(16)->Arg(256);

class CountingBoard : public ZRMAbstractWhiteboard {
 public:
  void receiveCommand(std::shared_ptr<ZRMWhiteboardCommand>) override { received.fetch_add(1); }
  std::atomic<int64_t> received{0};
};

// Received frame -> parsed command -> board on the dispatch main queue.
void BM_ReceiveToBoard(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);
  auto engine = ZRMDataEngine::init();
  engine->Start();
  auto board = std::make_shared<CountingBoard>();
  board->wbid = 3;
  engine->registerWhiteboard(board, 3);
  const auto wire = strokeCommand(64)->serialize();
  ZRMDataFrameContext ctx;
  ctx.type = 1;
  const auto ctxBytes = ctx.toData();
  int64_t sent = 0;
  for (auto _ : state) {
    engine->didReceiveData(nullptr, wire, ctxBytes, 1, 42);
    ++sent;
  }
  // Drain the main queue (bounded).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (board->received.load() < sent && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  state.SetItemsProcessed(state.iterations());
  engine->Stop();
}
BENCHMARK(BM_ReceiveToBoard);

}  // namespace
