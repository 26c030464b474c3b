// The outgoing whiteboard pipeline on the real clock.
//
// BM_MoveBurst: 1,000 moves of one element in one second (one a ms), as a
// drag sends them: how many commands leave (the 50 ms spacing folds the
// rest) and the worst time a move waited before the command carrying it
// left.
// BM_RequesterPictures: 100 pictures whose bytes never arrive, asked at a
// 1 ms interval until each was asked 3 times: jobs left and resident memory
// before and after (it must stay flat).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/elementdatareq.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

class BenchBoard : public ZRMWhiteboard {
 public:
  BenchBoard() : ZRMWhiteboard(7, 42, nullptr) { setSyncTarget(77); }
  using ZRMWhiteboard::addElement;
  void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd, int64_t) override { record(cmd); }
  void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) override { record(cmd); }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr, int64_t) override { return true; }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr) override { return true; }

  std::mutex mu;
  int sent = 0;
  int64_t worstWaitMs = 0;

 private:
  void record(const std::shared_ptr<ZRMWhiteboardCommand>& cmd) {
    const int64_t now = ZRMClock::steadyMs();
    std::lock_guard<std::mutex> g(mu);
    ++sent;
    // The oldest move folded into this command is the one after the last sent.
    const auto it = cmd->body.find("first");
    if (it != cmd->body.end()) worstWaitMs = std::max(worstWaitMs, now - it->get<int64_t>());
  }
};

void BM_MoveBurst(benchmark::State& state) {
  for (auto _ : state) {
    auto board = std::make_shared<BenchBoard>();
    AsyncCmdProcessor* processor = AsyncCmdProcessor::globalInstance();
    processor->registerWhiteboard(7, board);
    int64_t firstUnsent = -1;
    int lastSeen = 0;
    for (int i = 0; i < 1000; ++i) {
      const int64_t now = ZRMClock::steadyMs();
      {
        std::lock_guard<std::mutex> g(board->mu);
        if (board->sent != lastSeen) {
          lastSeen = board->sent;
          firstUnsent = -1;
        }
      }
      if (firstUnsent < 0) firstUnsent = now;
      auto cmd = std::make_shared<ZRMWhiteboardCommand>();
      cmd->c = 2;
      cmd->wbid = 7;
      cmd->body = {{"touch", "move"},
                   {"Edit", 1},
                   {"first", firstUnsent},
                   {"moved", {{{"eid", 1}, {"euid", 42}, {"ox", 0.001 * i}, {"oy", 0.0}}}}};
      processor->processSendingCmd(cmd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    AsyncCmdProcessor::destroyGlobalInstance();
    state.counters["commands_sent"] = board->sent;
    state.counters["worst_wait_ms"] = static_cast<double>(board->worstWaitMs);
  }
}
BENCHMARK(BM_MoveBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

long residentKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * 4;
}

void BM_RequesterPictures(benchmark::State& state) {
  for (auto _ : state) {
    auto board = std::make_shared<BenchBoard>();
    ElementDataReq* req = ElementDataReq::globalInstance();
    req->setReqInterval(1);
    const long before = residentKb();
    for (int i = 0; i < 100; ++i) {
      auto e = board->addElement();
      e->type = 100;
      req->appendDataReq(e, board, 3);
    }
    const size_t queued = req->pendingJobs();
    for (int i = 0; i < 20000 && req->pendingJobs() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["jobs_queued"] = static_cast<double>(queued);
    state.counters["jobs_left"] = static_cast<double>(req->pendingJobs());
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
    ElementDataReq::destroyGlobalInstance();
  }
}
BENCHMARK(BM_RequesterPictures)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
