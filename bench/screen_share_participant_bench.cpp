// The screen-share participant in a class call on loopback: the CPU it costs
// by itself while it shares a 1920x1080 Xvfb screen (a window moving across
// it), with its frame rate set to 12 fps through its call manager and at the
// rate it chooses itself (arg 0). The teacher, alone in the call with a small
// test camera, receives and decodes the share; its decoding threads are
// counted apart and taken out, so the figure is the participant's capture,
// conversion, encode, audio and transport.
//   taskset -c 2-7 build/release/bench/screen_share_participant_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "process_cpu.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/screenrecorder.h"
#include "screenrecorder/video/screenrecordervideoengine.h"
#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/call/ZRMCallSignal.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

using nlohmann::json;
constexpr int64_t kShareOwner = 1401;
constexpr int64_t kShareSession = 9090;

// CPU seconds of each thread of this process by its name.
struct ThreadCpu {
  std::map<long, std::pair<std::string, double>> byTid;
};

ThreadCpu threadCpu() {
  ThreadCpu out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atof(field.c_str());
      if (i == 15) stime = std::atof(field.c_str());
    }
    out.byTid[std::atol(e->d_name)] = {text.substr(open + 1, close - open - 1), (utime + stime) / tick};
  }
  closedir(d);
  return out;
}

// CPU seconds spent between a and b by threads whose name starts with prefix.
double spentBy(const ThreadCpu& a, const ThreadCpu& b, const std::string& prefix) {
  double s = 0;
  for (const auto& [tid, nc] : b.byTid) {
    if (nc.first.rfind(prefix, 0) != 0) continue;
    const auto it = a.byTid.find(tid);
    s += nc.second - (it == a.byTid.end() ? 0.0 : it->second.second);
  }
  return s;
}

double numberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Counts the 1920x1088 pictures a member decodes.
class ShareFrames : public hxtest::HostDelegate {
 public:
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                          std::shared_ptr<ZRMVideoFrameContext> context) override {
    HostDelegate::onRemoteVideoFrame(image, context);
    if (image && image->getImageSize() == HXVideoSize{1920, 1088}) ++frames;
  }
  std::atomic<int> frames{0};
};

void BM_ShareParticipantCpu(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  for (auto _ : state) {
    hxtest::XServer::Shared();
    DesktopConfigurationMonitor::Instance();
    hxtest::XWindows windows;
    windows.setRootBackground(0x306090);
    const Window moving = windows.open("bench-share-moving", {0, 100, 600, 400}, 0xE0A020);
    hxtest::LavfiCamera camera(320, 240, 15);
    hxtest::LogCapture log;
    hxtest::FacadeCall call;
    std::string error;
    auto& teacher = call.addHost(kShareOwner, error);
    if (!error.empty() || !call.join(kShareSession, error, 30000, 2)) {
      state.SkipWithError(("call: " + error).c_str());
      return;
    }
    auto seen = std::make_shared<ShareFrames>();
    teacher.manager()->addDelegate(seen);

    auto wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // The call without the share.
    wait(2000);
    double cpu0 = benchsupport::processCpuSeconds();
    wait(seconds * 1000);
    const double baseCpu = benchsupport::processCpuSeconds() - cpu0;

    auto share = std::static_pointer_cast<ScreenRecorder>(ScreenRecorderProtocol::init());
    const std::string dir = hxtest::makeTempDir("bench-share");
    const ZRMRegisterOption o = call.server().options();
    share->ready("", o.appId, o.appKey, kShareOwner, "", o.env, dir + "/participant");
    const int64_t uid = share->getUid();
    bool ok = uid != 0 && hxtest::waitUntil(
                              [&] { return call.signalRelay().endpointOf(static_cast<uint64_t>(uid)).has_value(); },
                              20000);
    if (ok) {
      teacher.manager()->inviteMultiparty({uid}, kShareSession, nullptr);
      json info = {{"relays", json::array({call.mediaRelay().address()})},
                   {"members", json::array({uid})},
                   {"opsrc", kShareOwner}};
      call.signalRelay().sendServerSignal(static_cast<uint64_t>(uid), ZRMCallSignal::kInvite, kShareSession,
                                          json{{"media", 1}, {"net", 100}}, info);
      auto cm = share->getCallManager();
      ok = cm && hxtest::waitUntil([&] { return cm->getCallState() == "InCall"; }, 20000);
      const json members = {{"lastChangeTime", ZRMClock::serverNowMs()},
                            {"states", {{std::to_string(kShareOwner), {{"state", 4}, {"i", 0}}},
                                        {std::to_string(uid), {{"state", 4}, {"i", 1}}}}}};
      for (int64_t to : {kShareOwner, uid}) {
        call.signalRelay().sendServerSignal(static_cast<uint64_t>(to), ZRMCallSignal::kMemberState, kShareSession,
                                            json::object(), members);
      }
    }
    ok = ok && hxtest::waitUntil([&] { return seen->frames.load() >= 1; }, 60000);
    if (!ok) {
      state.SkipWithError("the teacher decoded no share picture");
    } else {
      auto cm = share->getCallManager();
      if (fps > 0) cm->setVideoFramerate(fps);
      std::atomic<bool> run{true};
      std::thread mover([&] {
        for (int x = 0; run.load(); x = (x + 37) % 1300) {
          windows.move(moving, x, 100 + x / 4);
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
      });
      wait(2000);
      log.clear();
      const int framesBefore = seen->frames.load();
      const ThreadCpu t0 = threadCpu();
      cpu0 = benchsupport::processCpuSeconds();
      wait(seconds * 1000);
      const double shareCpu = benchsupport::processCpuSeconds() - cpu0;
      const ThreadCpu t1 = threadCpu();
      const int decoded = seen->frames.load() - framesBefore;
      run = false;
      mover.join();

      // The participant's own per-second reports of its main stream.
      const std::string perSecond = "video from me " + std::to_string(uid) + " main ";
      double captured = 0, encoded = 0;
      for (const auto& r : log.records()) {
        if (r.text.rfind(perSecond, 0) != 0) continue;
        captured += numberAfter(r.text, "camera: ");
        encoded += numberAfter(r.text, "encode in: ");
      }
      const double decoders = spentBy(t0, t1, "QorVSNDecoderPl");
      if (std::getenv("SHARE_BENCH_THREADS")) {  // CPU seconds by thread name over the window
        std::map<std::string, double> byName;
        for (const auto& [tid, nc] : t1.byTid) {
          const auto it = t0.byTid.find(tid);
          byName[nc.first] += nc.second - (it == t0.byTid.end() ? 0.0 : it->second.second);
        }
        for (const auto& [name, s] : byName) {
          if (s > 0.05) std::fprintf(stderr, "THREADS %-20s %.2f s\n", name.c_str(), s);
        }
      }
      state.counters["set_fps"] = fps;
      state.counters["capture_rate"] = cm->getVideoFramerate();
      state.counters["captured_fps"] = captured / seconds;
      state.counters["encoded_fps"] = encoded / seconds;
      state.counters["decoded_fps"] = static_cast<double>(decoded) / seconds;
      state.counters["cpu_call_no_share"] = 100.0 * baseCpu / seconds;
      state.counters["cpu_call_with_share"] = 100.0 * shareCpu / seconds;
      state.counters["cpu_decoding"] = 100.0 * decoders / seconds;
      state.counters["cpu_participant"] = 100.0 * (shareCpu - baseCpu - decoders) / seconds;
      state.counters["cpu_capture_thread"] = 100.0 * spentBy(t0, t1, "ScreenCapture") / seconds;
      state.counters["cpu_encoder_threads"] = 100.0 * spentBy(t0, t1, "QorVSNEncoder") / seconds;
    }
    teacher.manager()->removeDelegate(seen);
    share->hangup();
    share.reset();
    call.destroyHost(teacher);
    windows.close(moving);
  }
}

}  // namespace

// Arguments: frame rate set on the participant (0: the rate it chooses), seconds measured.
BENCHMARK(BM_ShareParticipantCpu)->Args({12, 10})->Args({0, 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
