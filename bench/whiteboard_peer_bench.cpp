// Opening a board file on one class window's canvas (A) until another
// member's canvas (B) has drawn it. A opens a board of 40 pictures and 400
// strokes spread over five pages (a .QorJson file of about 4.7 MB): it
// clears, loads, draws its own pages and sends everything as group packs
// (512 KiB each, 100 ms apart). The packs leave A's board as data-channel
// frames into B's data engine, which hands them to B's board on the library's
// dispatch queue; B's canvas draws each pack's elements on its pages. The
// time runs from A's loadElementsFromFile to B's canvas having handled the
// last pack (its last page drawn). Counters: packs and bytes sent, the time
// A's call took (load and its own pages), and when B handled the first pack.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/wbdatatransformer.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "whiteboard_board_file.h"
#include "whiteboard_canvas_rig.h"
#include "zrmkit/data/ZRMDataEngine.h"
#include "zrmkit/data/ZRMDataFrameContext.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

constexpr int kPeerA = 1;  // board ids: one board per id in a process
constexpr int kPeerB = 2;
constexpr int64_t kTeacherUid = 8901;
constexpr int64_t kStudentUid = 8902;
constexpr double kWidth = 1920, kHeight = 1080, kRatio = 16.0 / 9.0;
constexpr int kPages = 5;

// A's data engine: what A's board sends goes straight into B's engine as the
// frame B would receive from A (no transport in between).
class PeerBenchEngine : public ZRMDataEngine {
 public:
  explicit PeerBenchEngine(std::shared_ptr<ZRMDataEngine> to) : ZRMDataEngine({}), to_(std::move(to)) {}
  void sendData(const shared_const_buffer& payload, std::shared_ptr<ZRMDataFrameContext> context) override {
    deliver(payload, std::move(context));
  }
  void sendData(const shared_const_buffer& payload, std::shared_ptr<ZRMDataFrameContext> context,
                int64_t) override {
    deliver(payload, std::move(context));
  }
  std::atomic<int> frames{0};
  std::atomic<int64_t> bytes{0};

 private:
  void deliver(const shared_const_buffer& payload, std::shared_ptr<ZRMDataFrameContext> context) {
    const uint16_t seq = static_cast<uint16_t>(++frames);
    bytes += static_cast<int64_t>(payload.size());
    // The frame's 3-byte context: type, sequence number (big-endian).
    const uint8_t wire[3] = {static_cast<uint8_t>(context->type), static_cast<uint8_t>(seq >> 8),
                             static_cast<uint8_t>(seq & 0xff)};
    to_->didReceiveData(nullptr, payload, shared_const_buffer(wire, sizeof wire), static_cast<int16_t>(seq),
                        kTeacherUid);
  }
  std::shared_ptr<ZRMDataEngine> to_;
};

// B's canvas, noting when it handled group packs.
class PeerBenchCanvas : public ALPaintedItem {
 public:
  int packs = 0;
  qint64 firstAtNs = -1, lastAtNs = -1;
  QElapsedTimer* clock = nullptr;

 protected:
  void customEvent(QEvent* event) override {
    const bool pack = event && event->type() == QLDrawEvent::type &&
                      static_cast<QLDrawEvent*>(event)->localMsg &&
                      static_cast<QLDrawEvent*>(event)->localMsg->command &&
                      static_cast<QLDrawEvent*>(event)->localMsg->command->c == ZRMWhiteboard::CmdGroupPack;
    ALPaintedItem::customEvent(event);
    if (!pack || !clock) return;
    ++packs;
    lastAtNs = clock->nsecsElapsed();
    if (firstAtNs < 0) firstAtNs = lastAtNs;
  }
};

void BM_LoadToPeerLastPage(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);  // the library's queues (B's receive path)
  QTemporaryDir dir;
  const QString savedData = QLCache::appDataPath;
  QLCache::appDataPath = dir.path();
  const QString file = dir.path() + "/lesson.QorJson";
  if (!benchboardfile::write(dir.path() + "/source", file, kRatio, kTeacherUid)) {
    state.SkipWithError("board file not written");
    QLCache::appDataPath = savedData;
    return;
  }
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory([] { return std::unique_ptr<HXKit>(); });
  SyncInfoHolder::instance()->setSyncInfo(new StandardSyncInfo());
  canvastest::ClassDouble cls;
  cls.role_ = 1;
  cls.addMember(kTeacherUid, true);
  cls.addMember(kStudentUid, true);
  {
    const auto setUp = [](ALPaintedItem& c, int id, int64_t uid) {
      c.setWidth(kWidth);
      c.setHeight(kHeight);
      c.setCellRadioWH(kRatio);
      c.setTotalPage(kPages);
      QLAccount::instance()->setUid(uid);
      c.setWbid(id);
    };
    ALPaintedItem a;
    PeerBenchCanvas b;
    setUp(a, kPeerA, kTeacherUid);
    setUp(b, kPeerB, kStudentUid);
    QLAccount::instance()->setUid(kTeacherUid);
    for (int i = 0; i < 5000 && (!AsyncCmdProcessor::globalInstance()->whiteboard(kPeerA) ||
                                 !AsyncCmdProcessor::globalInstance()->whiteboard(kPeerB));
         ++i)
      benchcanvas::drain(1);
    auto engineB = ZRMDataEngine::init();
    engineB->Start();
    engineB->registerWhiteboard(b.board(), kPeerA);  // frames name A's board
    auto engineA = std::make_shared<PeerBenchEngine>(engineB);
    engineA->registerWhiteboard(a.board(), kPeerA);

    bool sent = false;
    QObject::connect(&a, &ALPaintedItem::groupElementsSentFinished, [&sent] { sent = true; });
    QElapsedTimer clock;
    b.clock = &clock;
    double loadCallMs = 0, firstPackMs = 0, packs = 0, bytes = 0;
    for (auto _ : state) {
      sent = false;
      b.packs = 0;
      b.firstAtNs = b.lastAtNs = -1;
      const int framesBefore = engineA->frames;
      const int64_t bytesBefore = engineA->bytes;
      clock.start();
      if (a.loadElementsFromFile(file) != WbDataTransformer::Succeeded) {
        state.SkipWithError("load failed");
        break;
      }
      loadCallMs += clock.nsecsElapsed() / 1e6;
      // Until A's send ended and B handled every frame A sent (at most 120 s).
      while (clock.elapsed() < 120000 && (!sent || b.packs < engineA->frames - framesBefore))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (!sent || b.packs < engineA->frames - framesBefore || b.lastAtNs < 0) {
        std::fprintf(stderr, "sent %d, frames %d, B handled %d, B holds %d\n", sent ? 1 : 0,
                     engineA->frames - framesBefore, b.packs, static_cast<int>(b.board()->totalElementsCount()));
        state.SkipWithError("B did not get every pack");
        break;
      }
      state.SetIterationTime(b.lastAtNs / 1e9);
      firstPackMs += b.firstAtNs / 1e6;
      packs += engineA->frames - framesBefore;
      bytes += static_cast<double>(engineA->bytes - bytesBefore);
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
      state.counters["a_load_call_ms"] = loadCallMs / n;
      state.counters["b_first_pack_ms"] = firstPackMs / n;
      state.counters["packs"] = packs / n;
      state.counters["sent_MB"] = bytes / n / 1e6;
    }
    // B's last page holds what A drew there.
    const QImage last = b.imageProvider()->pageImage(kPeerB, kPages - 1, true).convertToFormat(QImage::Format_RGBA8888);
    int drawn = 0;
    for (int y = 0; y < last.height(); ++y)
      for (int x = 0; x < last.width(); ++x) drawn += qAlpha(last.pixel(x, y)) > 0 ? 1 : 0;
    state.counters["b_last_page_drawn_px"] = drawn;
    state.counters["b_elements"] = static_cast<double>(b.board()->totalElementsCount());
    state.counters["a_elements"] = static_cast<double>(a.board()->totalElementsCount());
    engineA->unRegisterWhiteboard(a.board(), kPeerA);
    engineB->unRegisterWhiteboard(b.board(), kPeerA);
    engineB->Stop();
  }
  for (int i = 0; i < 5000 && (AsyncCmdProcessor::globalInstance()->whiteboard(kPeerA) ||
                               AsyncCmdProcessor::globalInstance()->whiteboard(kPeerB));
       ++i)
    benchcanvas::drain(1);
  canvastest::releaseBoardGlobals({}, savedData);
}

BENCHMARK(BM_LoadToPeerLastPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchcanvas::runBenchmarks(argc, argv); }
