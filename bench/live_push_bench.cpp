// The live push of the Xvfb screen to a local RTMP server (nginx): process
// CPU per second of pushing at 1280x720 and 1920x1080, 24 fps, and the
// pictures the server received per second; and the memory a push holds
// through a minute-long outage (a simulated minute of encoded pictures and
// sound handed to a push whose server is down); and the glass-to-server
// latency: the screen's colour changed at known times and read back from the
// server's live stream by a pulling ffmpeg as its pictures arrive.
//   build/bench/bench/live_push_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "livebroadcast/livebroadcast/livemuexer.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "support/decoder_fixture.h"
#include "support/rtmp_fixture.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"

namespace {

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class Quiet : public LiveCallback {
 public:
  void ConnectCallback(int) override {}
  void StartCallback(int c) override { started = c; }
  void PushErrorCallback(int) override {}
  void StopCallback(int) override { stopped = true; }
  void ReservedCallback(int) override {}
  std::atomic<int> started{-1};
  std::atomic<bool> stopped{false};
};

void BM_LivePushCpu(benchmark::State& state) {
  hxtest::XServer::Shared();
  DesktopConfigurationMonitor::Instance();
  hxtest::RtmpServer rtmp;
  std::string why;
  if (!rtmp.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const int preset = static_cast<int>(state.range(0));
  const int seconds = 15;
  int run = 0;
  for (auto _ : state) {
    const std::string stream = "bench" + std::to_string(preset) + "_" + std::to_string(run++);
    auto push = LiveMuexer::create(nullptr);
    auto cb = std::make_shared<Quiet>();
    push->setLiveCallback(cb);
    push->setPushUrl(rtmp.url(stream));
    push->setCaptureType(0);
    push->SwitchPushAudioType(2);
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    push->StartPushStream(preset);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    push->StopPushStream();
    hxtest::waitUntil([&] { return cb->stopped.load(); }, 30000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_ms_per_s"] = (processCpuSeconds() - cpu0) * 1000.0 / wall;
    hxtest::MediaInfo info;
    hxtest::waitUntil(
        [&] {
          const auto f = rtmp.recordings(stream);
          if (f.empty()) return false;
          info = hxtest::probeMedia(f.back());
          return info.find(true) != nullptr;
        },
        30000);
    if (const auto* v = info.find(true)) {
      state.counters["width"] = v->width;
      state.counters["server_fps"] = v->lastMs > v->firstMs ? (v->packets - 1) * 1000.0 / (v->lastMs - v->firstMs) : 0;
    }
  }
}
BENCHMARK(BM_LivePushCpu)->Arg(5)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Resident memory of the process in KiB.
double residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_LivePushOutageMemory(benchmark::State& state) {
  hxtest::XServer::Shared();
  DesktopConfigurationMonitor::Instance();
  const int port = hxtest::freeLoopbackPort();  // nothing listens there
  LiveMuexer::setSleeperForTest([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  const int packetBytes = 1500000 / 8 / 24;  // pictures at the push's 1.5 Mbit/s
  // One GOP of real H.264 (parameter sets in the key frame), each picture
  // padded with trailing zero bytes to the push's average size.
  dectest::StreamSpec spec;
  spec.width = 1280;
  spec.height = 720;
  spec.frames = 48;
  spec.gop = 48;
  auto gop = dectest::encodeStream(spec);
  if (gop.empty()) {
    state.SkipWithError("no H.264 encoder");
    return;
  }
  for (auto& p : gop) {
    if (p.bytes.size() < static_cast<size_t>(packetBytes)) p.bytes.resize(static_cast<size_t>(packetBytes), 0);
  }
  for (auto _ : state) {
    auto push = LiveMuexer::create(nullptr);
    auto cb = std::make_shared<Quiet>();
    push->setLiveCallback(cb);
    push->setPushUrl("rtmp://127.0.0.1:" + std::to_string(port) + "/live/down");
    push->setCaptureType(0);
    push->SwitchPushAudioType(2);
    push->StartPushStream(5);
    const double before = residentKiB();
    double peak = before;
    size_t mostVideo = 0, mostSound = 0;
    std::vector<char> pcm(1920, 0);  // 20 ms of 48 kHz mono
    for (int i = 0; i < 60 * 24; ++i) {
      const auto& packet = gop[static_cast<size_t>(i) % gop.size()];
      auto ctx = std::make_shared<ZRMVideoFrameContext>();
      if (packet.key) ctx->setFlag(1);
      push->encodeOutput(shared_const_buffer(packet.bytes.data(), packet.bytes.size()), ctx, 1000 + i * 41, 0);
      push->onCapturedCallback(pcm.data(), static_cast<int>(pcm.size()));
      push->onCapturedCallback(pcm.data(), static_cast<int>(pcm.size()));
      if (i % 24 == 0) {
        peak = std::max(peak, residentKiB());
        mostVideo = std::max(mostVideo, push->queuedVideoPackets());
        mostSound = std::max(mostSound, push->queuedSoundChunks());
      }
    }
    state.counters["rss_growth_KiB"] = peak - before;
    state.counters["unbounded_KiB"] = (60.0 * 24 * packetBytes + 60.0 * 48000 * 2) / 1024.0;
    state.counters["video_queued_max"] = static_cast<double>(mostVideo);
    state.counters["sound_chunks_queued_max"] = static_cast<double>(mostSound);
    push->StopPushStream();
    hxtest::waitUntil([&] { return cb->stopped.load(); }, 30000);
  }
  LiveMuexer::setSleeperForTest(nullptr);
}
BENCHMARK(BM_LivePushOutageMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Colour bits of a pixel: red 4, green 2, blue 1 (each channel on or off).
int colourCode(uint8_t r, uint8_t g, uint8_t b) { return (r > 128 ? 4 : 0) | (g > 128 ? 2 : 0) | (b > 128 ? 1 : 0); }

void BM_LivePushGlassToServer(benchmark::State& state) {
  hxtest::XServer::Shared();
  DesktopConfigurationMonitor::Instance();
  hxtest::RtmpServer rtmp;
  std::string why;
  if (!rtmp.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    hxtest::XWindows windows;
    windows.setRootBackground(0x000000);
    auto push = LiveMuexer::create(nullptr);
    auto cb = std::make_shared<Quiet>();
    push->setLiveCallback(cb);
    push->setPushUrl(rtmp.url("latency"));
    push->setCaptureType(0);
    push->SwitchPushAudioType(2);
    push->StartPushStream(5);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the stream is up at the server

    // A viewer of the server's live stream: one pixel of the background per
    // picture, stamped when it arrives.
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const std::string url = rtmp.url("latency");
    const pid_t viewer = fork();
    if (viewer == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("ffmpeg", "ffmpeg", "-loglevel", "quiet", "-fflags", "nobuffer", "-flags", "low_delay", "-i", url.c_str(),
             "-vf", "crop=2:2:40:40,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::mutex seenLock;
    std::vector<std::pair<Clock::time_point, int>> seen;
    std::thread reader([&] {
      uint8_t px[3];
      size_t have = 0;
      while (true) {
        const ssize_t n = read(out[0], px + have, 3 - have);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        if (have < 3) continue;
        have = 0;
        std::lock_guard<std::mutex> g(seenLock);
        seen.emplace_back(Clock::now(), colourCode(px[0], px[1], px[2]));
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the viewer is playing
    const unsigned long colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF, 0x000000};
    std::vector<std::pair<Clock::time_point, int>> changes;
    for (int k = 0; k < 16; ++k) {
      const unsigned long c = colours[k % 8];
      const auto at = Clock::now();
      windows.setRootBackground(c);
      changes.emplace_back(at, colourCode((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    kill(viewer, SIGKILL);
    waitpid(viewer, nullptr, 0);
    reader.join();
    close(out[0]);
    push->StopPushStream();
    hxtest::waitUntil([&] { return cb->stopped.load(); }, 30000);

    std::vector<double> latencies;
    {
      std::lock_guard<std::mutex> g(seenLock);
      for (const auto& change : changes) {
        for (const auto& s : seen) {
          if (s.first >= change.first && s.second == change.second) {
            latencies.push_back(std::chrono::duration<double, std::milli>(s.first - change.first).count());
            break;
          }
        }
      }
      state.counters["pictures_seen"] = static_cast<double>(seen.size());
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["changes_seen"] = static_cast<double>(latencies.size());
    if (!latencies.empty()) {
      state.counters["latency_ms_median"] = latencies[latencies.size() / 2];
      state.counters["latency_ms_max"] = latencies.back();
      state.counters["latency_ms_min"] = latencies.front();
    }
  }
}
BENCHMARK(BM_LivePushGlassToServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
