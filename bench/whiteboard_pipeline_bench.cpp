// The outgoing whiteboard pipeline on the real clock.
//
// BM_MoveBurst: 1,000 moves of one element in one second (one a ms), as a
// drag sends them: how many commands leave (the 50 ms spacing folds the
// rest) and the worst time a move waited before the command carrying it
// left.
// BM_RequesterPictures: 100 pictures whose bytes never arrive, asked at a
// 1 ms interval until each was asked 3 times: jobs left and resident memory
// before and after (it must stay flat).
// BM_GroupSend: a group send of 30 pictures of about 400 KB (read from files)
// and 2,000 strokes through WbDataSender, and the packs applied on a second
// board as its main queue would: wall time of the send, time applying, peak
// resident memory of the process (both sides live in it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/elementdatareq.h"
#include "qorboardkits/functions/wbdatasender.h"

#include <QFile>
#include <QTemporaryDir>
#include <sys/resource.h>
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

class FileStore : public ElementImgBuffer {
 public:
  explicit FileStore(QString dir) : dir_(std::move(dir)) {}
  QString elementImgPath(ZRMWhiteboardElementPtr e, bool) override {
    return dir_ + QString("/%1.jpg").arg(e->snapshot().eid);
  }
  bool saveElementImg(ZRMWhiteboardElementPtr, const QByteArray&) override { return true; }

 private:
  QString dir_;
};

class PackBoard : public ZRMWhiteboard {
 public:
  explicit PackBoard(ElementImgBuffer* store) : ZRMWhiteboard(7, 42, store) {}
  using ZRMWhiteboard::addElement;
  void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd, int64_t) override { record(cmd); }
  void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) override { record(cmd); }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr, int64_t) override { return true; }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr) override { return true; }
  std::mutex mu;
  std::vector<std::shared_ptr<ZRMWhiteboardCommand>> packs;

 private:
  void record(const std::shared_ptr<ZRMWhiteboardCommand>& cmd) {
    std::lock_guard<std::mutex> g(mu);
    packs.push_back(cmd);
  }
};

void BM_GroupSend(benchmark::State& state) {
  QTemporaryDir dir;
  for (auto _ : state) {
    auto board = std::make_shared<PackBoard>(new FileStore(dir.path()));
    std::vector<ZRMWhiteboardElementPtr> list;
    uint32_t seed = 7;
    for (int i = 0; i < 30; ++i) {
      auto e = board->addElement();
      e->type = 100;
      e->status = 1;
      QFile f(board->imgBuffer()->elementImgPath(e, false));
      f.open(QIODevice::WriteOnly);
      QByteArray bytes(400 * 1024, 0);
      for (auto& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);  // does not compress, like JPEG data
      }
      f.write(bytes);
      list.push_back(e);
    }
    for (int i = 0; i < 2000; ++i) {
      auto e = board->addElement();
      e->type = 1;
      e->status = 1;
      for (int p = 0; p < 40; ++p) e->addData(100.0f + p * 3 + i % 500, 200.0f + i % 700 + p, 1920, 1920);
      list.push_back(e);
    }
    WbDataSender* sender = WbDataSender::globalInstance();
    std::atomic<bool> done{false};
    auto conn = QObject::connect(sender, &WbDataSender::sendFinished, [&](QByteArray) { done = true; });
    const auto t0 = std::chrono::steady_clock::now();
    sender->appendData(list, board, 100, 524288, ClearAll, true);
    for (int i = 0; i < 600000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double sendMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    QObject::disconnect(conn);

    auto receiver = std::make_shared<PackBoard>(nullptr);
    size_t wire = 0;
    const auto t1 = std::chrono::steady_clock::now();
    for (const auto& pack : board->packs) {
      wire += pack->payload.size();
      auto copy = std::make_shared<ZRMWhiteboardCommand>(*pack);
      copy->uid = 900;
      receiver->receiveCommand(copy);
    }
    const double applyMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["send_wall_ms"] = sendMs;
    state.counters["apply_ms"] = applyMs;
    state.counters["packs"] = static_cast<double>(board->packs.size());
    state.counters["wire_bytes"] = static_cast<double>(wire);
    state.counters["received"] = static_cast<double>(receiver->totalElementsCount());
    state.counters["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    WbDataSender::destroyGlobalInstance();
  }
}
BENCHMARK(BM_GroupSend)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
