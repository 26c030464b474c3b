// The class window's video tiles behind the view model: 16 members' cameras
// at 30 fps.
//
// BM_SixteenSenders30fps: 16 threads standing for the library's decoder
// threads each hand a 320 x 240 I420 frame every 1/30 s to the view model's
// remote-frame callback (pool put and a queued signal); the GUI thread takes
// every token as the tiles do. Counters: frames offered and taken per second
// (the 16 senders offer 480), the largest number of pool entries seen (never
// above the senders), the largest backlog of tokens signalled but not yet
// taken, and the process's CPU (percent of one core, frames made included).
// BM_SixteenSendersUnpaced: the same without pacing: how many frames per
// second the put, signal and take path carries at most.
//
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "gui_app.h"
#include "process_cpu.h"

namespace {

constexpr int kSenders = 16;
constexpr int64_t kFirstUid = 3000;

std::shared_ptr<HXVideoImageBuffer> tileFrame() {
  constexpr int w = 320, h = 240;
  auto f = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(w * h * 3 / 2, 90));
  f->setImageSize(w, h);
  f->setPixelFormat(HXPixelFormat_YUV420P);
  return f;
}

// fps 0: as fast as the senders can.
void runSenders(benchmark::State& state, int fps) {
  benchsupport::guiApp("class_tiles_bench");
  auto vm = std::make_shared<ClassViewModel>();
  ClassViewModel::Services services;
  services.selfUid = [] { return int64_t(1); };
  vm->setServices(services);
  std::atomic<int64_t> offered{0};
  std::atomic<int64_t> taken{0};
  int64_t backlog = 0, maxBacklog = 0;
  size_t maxPool = 0;
  QObject::connect(vm.get(), &ClassViewModel::videoComing, vm.get(),
                   [&](int, bool, int token, int, int, QString) {
                     vm->dropFrame(token);  // the tile takes it
                     ++taken;
                   });
  const auto context = std::make_shared<ZRMVideoFrameContext>();
  const std::chrono::milliseconds runFor(2000);
  for (auto _ : state) {
    offered = 0;
    taken = 0;
    std::atomic<bool> stop{false};
    const double cpu0 = benchsupport::processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
      senders.emplace_back([&, i] {
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
          vm->onRemoteVideoFrame(tileFrame(), context, kFirstUid + i);
          offered.fetch_add(1);
          if (fps > 0) {
            next += std::chrono::microseconds(1000000 / fps);
            std::this_thread::sleep_until(next);
          } else if (offered.load() - taken > 20000) {
            std::this_thread::yield();  // bound the queue of the unpaced run
          }
        }
      });
    }
    while (std::chrono::steady_clock::now() - t0 < runFor) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      backlog = offered.load() - taken;
      if (backlog > maxBacklog) maxBacklog = backlog;
      const size_t pool = GlobalFramePool::instance().size();
      if (pool > maxPool) maxPool = pool;
    }
    // The senders' run: from their start to the stop.
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const int64_t offeredInTime = offered.load();
    const int64_t takenInTime = taken.load();
    stop = true;
    for (auto& t : senders) t.join();
    // Tokens still queued are taken after the clock stopped.
    for (int i = 0; i < 1000 && taken < offered.load(); ++i) QCoreApplication::processEvents();
    state.SetIterationTime(secs);
    state.counters["offered_fps"] = static_cast<double>(offeredInTime) / secs;
    state.counters["taken_fps"] = static_cast<double>(takenInTime) / secs;
    state.counters["cpu_pct"] = 100.0 * (benchsupport::processCpuSeconds() - cpu0) / secs;
  }
  state.counters["max_pool_entries"] = static_cast<double>(maxPool);
  state.counters["senders"] = kSenders;
  state.counters["max_backlog"] = static_cast<double>(maxBacklog);
  state.counters["left_untaken"] = static_cast<double>(offered.load() - taken);
}

void BM_SixteenSenders30fps(benchmark::State& state) { runSenders(state, 30); }
void BM_SixteenSendersUnpaced(benchmark::State& state) { runSenders(state, 0); }

}  // namespace

BENCHMARK(BM_SixteenSenders30fps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenSendersUnpaced)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
