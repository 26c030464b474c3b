// The settings page's device tests and the library's UI questions.
//
// BM_Preview30fps: the device tests' camera preview for 60 s: a thread
// standing for the library's camera hands a new 640 x 480 I420 frame every
// 1/30 s to the manager's preview delegate; every frame goes through the
// frame pool and a queued signal to the GUI thread, which takes it as the
// preview item does. The counters say how many frames came and were taken
// per second, the backlog of signals not yet handled (largest, at half time
// and at the end: it must not grow), the pool's size, and the process's CPU
// (percent of one core, frames made included) and resident memory at the
// start and the end.
// BM_PoolContention/threads:N: N library threads put frames of their own
// source while the preview's source is put and taken at full speed; the
// time is one preview put and take.
// BM_DisplayedUsersQuery/25: one displayed-users question asked from a
// library thread, answered on the GUI thread by a main window with 25 video
// items (their places mapped to the window) and handed back on the
// library's shared queue; the library asks once per 500 ms.
//
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QThread>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "qorclass/classmanagecontrol/QLUIAppHandler.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/utils/DeviceManager.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "gui_app.h"
#include "process_cpu.h"

namespace {

QGuiApplication& app() { return benchsupport::guiApp("device_preview_bench"); }

double rssMiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

// Takes every preview frame named by a signal, as the preview item does.
class PreviewSink : public QObject {
 public:
  std::atomic<int> signalled{0};
  int taken = 0;
  int handled = 0;
  int maxBacklog = 0;
  void onFrame(int, bool, int token, int, int) {
    ++handled;
    maxBacklog = std::max(maxBacklog, signalled.load() - handled);
    std::shared_ptr<HXVideoImageBuffer> f;
    if (GlobalFramePool::instance().takeFrame(token, f) && f) ++taken;
  }
};

std::shared_ptr<FFMpegVideoImageBuffer> frame640() {
  auto f = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(640 * 480 * 3 / 2, 0x80));
  f->setImageSize(640, 480);
  f->setPixelFormat(HXPixelFormat_YUV420P);
  return f;
}

void BM_Preview30fps(benchmark::State& state) {
  app();
  DeviceManager dm(nullptr);
  // The camera delegate reaches the manager through a link, as the
  // manager's own delegate does; the link goes before the manager.
  auto link = std::make_shared<DeviceManagerLink>(&dm);
  LocalTestDelegate camera(link);
  PreviewSink sink;
  // Counted where the signal is emitted (the camera's thread), handled
  // queued on the GUI thread.
  QObject::connect(&dm, &DeviceManager::cameraFrameRefreshed, &dm, [&sink] { ++sink.signalled; },
                   Qt::DirectConnection);
  QObject::connect(&dm, &DeviceManager::cameraFrameRefreshed, &sink, &PreviewSink::onFrame, Qt::QueuedConnection);
  const auto seconds = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    const double cpu0 = benchsupport::processCpuSeconds();
    const double rss0 = rssMiB();
    std::atomic<bool> stop{false};
    // The library's camera thread: a new 640 x 480 I420 frame every 1/30 s.
    std::thread producer([&] {
      auto next = std::chrono::steady_clock::now();
      while (!stop.load()) {
        auto f = frame640();
        camera.onLocalVideoFrameReady(f, std::make_shared<ZRMVideoFrameContext>());
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
      }
    });
    size_t maxPool = 0;
    int backlogAtHalf = -1;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < seconds) {
      app().processEvents(QEventLoop::AllEvents, 5);
      maxPool = std::max(maxPool, GlobalFramePool::instance().size());
      if (backlogAtHalf < 0 && std::chrono::steady_clock::now() - start >= seconds / 2)
        backlogAtHalf = sink.signalled.load() - sink.handled;
      QThread::msleep(1);
    }
    const int backlogAtEnd = sink.signalled.load() - sink.handled;
    stop = true;
    producer.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    app().processEvents();
    state.counters["frames_per_s"] = sink.signalled.load() / wall;
    state.counters["taken_per_s"] = sink.taken / wall;
    state.counters["max_backlog"] = sink.maxBacklog;
    state.counters["backlog_half"] = backlogAtHalf;
    state.counters["backlog_end"] = backlogAtEnd;
    state.counters["max_pool"] = static_cast<double>(maxPool);
    state.counters["cpu_pct_one_core"] = (benchsupport::processCpuSeconds() - cpu0) / wall * 100.0;
    state.counters["rss_start_MiB"] = rss0;
    state.counters["rss_end_MiB"] = rssMiB();
  }
}
BENCHMARK(BM_Preview30fps)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Thread 0 is the preview (put then take); the others are other sources'
// producers putting as fast as they can.
void BM_PoolContention(benchmark::State& state) {
  static auto frame = frame640();
  auto& pool = GlobalFramePool::instance();
  const int64_t key = state.thread_index() == 0 ? 0 : 1000 + state.thread_index();
  int token = 0;
  std::shared_ptr<HXVideoImageBuffer> out;
  for (auto _ : state) {
    pool.putFrame(frame, key, token);
    if (state.thread_index() == 0) benchmark::DoNotOptimize(pool.takeFrame(token, out));
  }
}
BENCHMARK(BM_PoolContention)->Threads(1)->Threads(4)->Threads(26)->UseRealTime();

void BM_DisplayedUsersQuery(benchmark::State& state) {
  app();
  ZRMDispatch::sharedInst.init(2);
  const int items = static_cast<int>(state.range(0));
  QQmlApplicationEngine engine;
  engine.loadData(QStringLiteral(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    objectName: "applicationWindow"
    width: 1280; height: 720
    Grid {
        id: grid
        x: 10; y: 40
        columns: 5
        Repeater {
            id: tiles
            model: %1
            Item { property string uid: String(880000 + index); width: 160; height: 90 }
        }
    }
    function queryDisplaygUsersUIInfo() {
        var shown = []
        for (var i = 0; i < tiles.count; ++i) {
            var t = tiles.itemAt(i)
            var p = t.mapToItem(null, 0, 0)
            shown.push({ "uid": t.uid, "x": p.x, "y": p.y, "w": t.width, "h": t.height })
        }
        return { "displayedUsers": shown, "willnotdisplayUsers": [990001, 990002] }
    }
}
)").arg(items).toUtf8());
  if (engine.rootObjects().isEmpty()) {
    state.SkipWithError("the window did not load");
    return;
  }
  auto handler = std::make_shared<QLUIAppHandler>(&app(), [&engine] { return &engine; });
  std::vector<int64_t> uids;
  for (int i = 0; i < items; ++i) uids.push_back(880000 + i);
  std::atomic<int> answered{0};
  size_t lastCount = 0;
  for (auto _ : state) {
    const int before = answered.load();
    std::thread asker([&] {
      handler->getDisplayedUserVideoInfo(uids, [&](std::shared_ptr<std::vector<ZRMMemberUIStruct>> d,
                                                   std::vector<int64_t>) {
        lastCount = d ? d->size() : 0;
        ++answered;
      });
    });
    asker.join();
    while (answered.load() == before) app().processEvents(QEventLoop::AllEvents);
  }
  state.counters["displayed"] = static_cast<double>(lastCount);
  state.counters["share_of_500ms"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 2.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DisplayedUsersQuery)->Arg(25)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
