// Whole video pipeline through two facades in a call on the loopback relay:
// camera (FFmpeg's test source, 1280x720 at 30 fps, paced in real time) ->
// capture and conversion -> H.264 encoding -> transport session -> relay ->
// transport session -> play-out buffer -> decoding -> the student's host.
// The teacher's microphone plays a tone and the student's playback is pulled
// every 10 ms (as a sound card would), so that the play-out has the sender's
// audio clock to follow; in the "no audio" run the teacher's microphone
// gives nothing, so no audio reaches the student.
//
// Reported per decoded 720p frame:
// - glass-to-glass latency from the camera read to the host getting the
//   decoded picture (g2g_*), play-out scheduling included;
// - where that time goes (medians): capture (camera read -> engine),
//   encoder (engine -> encoded frame to the transport, encoder queue
//   included), transport (-> receiving session), play-out (-> released for
//   decoding), decode (-> host);
// - the lip-sync offset: how far the picture shown trails the sender's audio
//   being played at that moment, in ms (negative: video ahead), from the
//   frame's audio stamp and the student's playing audio sequence.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/wait.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/audio_signals.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmkit/video/ZRMVideoStageProbe.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

constexpr int64_t kTeacher = 3101;
constexpr int64_t kStudent = 3102;
constexpr int kRate = 48000;
constexpr size_t kBufferSamples = 480;  // 10 ms

// Stage times of the teacher's main-stream frames, by capture stamp.
struct StageTimes {
  int64_t cameraRead = 0, engineIn = 0, encoded = 0, received = 0, released = 0;
};

struct StageLog {
  std::mutex mu;
  std::atomic<int64_t> lastCameraRead{0};
  std::unordered_map<uint16_t, StageTimes> frames;
};
StageLog gStages;

void onStage(ZRMVideoStage stage, uint16_t stamp, int64_t stream, int64_t now) {
  if (stage == ZRMVideoStage::kCameraRead) {
    gStages.lastCameraRead.store(now);
    return;
  }
  const bool sendSide = stage == ZRMVideoStage::kEngineIn || stage == ZRMVideoStage::kEncoderIn ||
                        stage == ZRMVideoStage::kEncoded;
  if (sendSide ? stream != 0 : stream != kTeacher) return;
  std::lock_guard<std::mutex> g(gStages.mu);
  StageTimes& t = gStages.frames[stamp];
  switch (stage) {
    case ZRMVideoStage::kEngineIn:
      t = StageTimes();
      t.cameraRead = gStages.lastCameraRead.load();  // the capture delivers on its read thread
      t.engineIn = now;
      break;
    case ZRMVideoStage::kEncoded:
      t.encoded = now;
      break;
    case ZRMVideoStage::kReceived:
      t.received = now;
      break;
    case ZRMVideoStage::kReleased:
      t.released = now;
      break;
    default:
      break;
  }
}

struct Shown {
  StageTimes t;
  int64_t shownAt = 0;
  int lipSyncMs = 0;
  bool hasAudio = false;
};

// Every decoded 720p frame of the teacher, with its stage times and the
// student's playing audio at that moment.
class LatencyDelegate : public hxtest::RecordingCallDelegate {
 public:
  explicit LatencyDelegate(std::shared_ptr<ZRMAudioEngine> audio) : audio_(std::move(audio)) {}
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                          std::shared_ptr<ZRMVideoFrameContext> context) override {
    if (!image || !context || image->getImageSize().height != 720) return;
    Shown s;
    s.shownAt = ZRMClock::nowMs();
    {
      std::lock_guard<std::mutex> g(gStages.mu);
      auto it = gStages.frames.find(context->msStamp);
      if (it != gStages.frames.end()) s.t = it->second;
    }
    if (audio_) {
      const int16_t playing = audio_->getCurrentPlayingSeqidOf(kTeacher);
      const int frameMs = audio_->getAudioFrameMsOf(kTeacher);
      s.hasAudio = playing != 0;
      s.lipSyncMs = static_cast<int16_t>(static_cast<uint16_t>(playing - context->audioSeqStamp)) * frameMs;
    }
    std::lock_guard<std::mutex> g(mu_);
    shown_.push_back(s);
  }
  std::vector<Shown> shown() const {
    std::lock_guard<std::mutex> g(mu_);
    return shown_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> g(mu_);
    return shown_.size();
  }

 private:
  std::shared_ptr<ZRMAudioEngine> audio_;
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
};

int percentile(std::vector<int> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A sound card for both facades: 10 ms of microphone in and 10 ms of
// playback out every 10 ms, on its own thread.
class AudioPump {
 public:
  AudioPump(std::shared_ptr<ZRMAudioEngine> teacher, std::shared_ptr<ZRMAudioEngine> student, bool tone)
      : teacher_(std::move(teacher)), student_(std::move(student)), tone_(tone) {
    mic_ = audiotest::tone(kRate, 440, 8000, kRate);
    thread_ = std::thread([this] { run(); });
  }
  ~AudioPump() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    std::vector<int16_t> silence(kBufferSamples, 0), out(kBufferSamples);
    auto next = std::chrono::steady_clock::now();
    for (size_t i = 0; !stop_; ++i) {
      HXAudioBuffer c;
      c.data = mic_.data() + (i * kBufferSamples) % mic_.size();
      c.size = static_cast<int32_t>(kBufferSamples * 2);
      c.timestamp = ZRMClock::nowMs();
      if (tone_) teacher_->onNewAudioRecordingData(c);
      c.data = silence.data();
      student_->onNewAudioRecordingData(c);
      for (auto* e : {student_.get(), teacher_.get()}) {
        HXAudioBuffer p;
        p.data = out.data();
        p.size = static_cast<int32_t>(kBufferSamples * 2);
        e->onRequestAudioPlaybackData(p, nullptr);
      }
      next += std::chrono::milliseconds(10);
      if (std::chrono::steady_clock::now() - next > std::chrono::milliseconds(200)) {
        next = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<ZRMAudioEngine> teacher_, student_;
  const bool tone_;
  std::vector<int16_t> mic_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The machine as the engine's load control reads it: 8 cores at 20 %, so
// that the camera is not thinned because other programs load this one.
class QuietMachine : public ZRMDeviceInfo {
 public:
  int cpu_core_number() override { return 8; }
  float cached_total_cpu_usage() override { return 20.0f; }
  float cached_cpu_usage() override { return 10.0f; }
};

}  // namespace

// Arguments: decoded frames measured; 1 with the teacher's tone, 0 without
// the teacher's microphone (no audio reaches the student); 1 for a quiet
// machine (the camera's 30 fps are encoded), 0 for the machine's real load
// (load control may thin the camera).
static void BM_VideoCall720pGlassToGlass(benchmark::State& state) {
  constexpr size_t kWarmFrames = 150;
  const size_t frames = static_cast<size_t>(state.range(0));
  const bool withAudio = state.range(1) != 0;
  if (state.range(2) != 0) ZRMVideoEngine::setDeviceInfoForTest(std::make_shared<QuietMachine>());
  hxtest::LavfiCamera camera(1280, 720, 30);
  static const HXAudioDeviceCImpl* devices = getNoopImpl();  // asked once: each call rewrites the table
  hxtest::FacadeCall call(41, devices);
  std::string error;
  auto& teacher = call.addHost(kTeacher, error);
  auto& student = call.addHost(kStudent, error);
  if (!error.empty() || !call.join(616161, error, 30000, 2)) {
    state.SkipWithError(("call set-up failed: " + error).c_str());
    return;
  }
  auto teacherAudio = teacher.manager()->getAudioEngine();
  auto studentAudio = student.manager()->getAudioEngine();
  if (!teacherAudio || !studentAudio) {
    state.SkipWithError("no audio engine");
    return;
  }
  teacher.manager()->setDenoiseLevel(-1);  // a steady tone would be learnt as noise
  ZRMSetVideoStageObserver(&onStage);
  AudioPump pump(teacherAudio, studentAudio, withAudio);
  auto latency = std::make_shared<LatencyDelegate>(studentAudio);
  student.manager()->addDelegate(latency);
  // The first frames wait for the first key frame, a settled encoder and
  // audio play-out.
  hxtest::waitUntil([&] { return latency->count() >= kWarmFrames; }, 30000);
  for (auto _ : state) {
    const size_t from = latency->count();
    const auto t0 = std::chrono::steady_clock::now();
    hxtest::waitUntil([&] { return latency->count() >= from + frames; }, 60000);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(sec);
    const auto all = latency->shown();
    std::vector<int> g2g, capture, encoder, transport, playout, decode, lipSync;
    for (size_t i = std::min(from, all.size()); i < all.size(); ++i) {
      const Shown& s = all[i];
      if (s.hasAudio) lipSync.push_back(s.lipSyncMs);
      const StageTimes& t = s.t;
      if (t.engineIn == 0 || t.encoded == 0 || t.received == 0 || t.released == 0) continue;
      const int64_t start = t.cameraRead != 0 && t.cameraRead <= t.engineIn ? t.cameraRead : t.engineIn;
      g2g.push_back(static_cast<int>(s.shownAt - start));
      capture.push_back(static_cast<int>(t.engineIn - start));
      encoder.push_back(static_cast<int>(t.encoded - t.engineIn));
      transport.push_back(static_cast<int>(t.received - t.encoded));
      playout.push_back(static_cast<int>(t.released - t.received));
      decode.push_back(static_cast<int>(s.shownAt - t.released));
    }
    std::vector<int> lipAbs;
    for (int v : lipSync) lipAbs.push_back(std::abs(v));
    state.counters["decoded_fps"] = static_cast<double>(all.size() - std::min(from, all.size())) / sec;
    state.counters["frames"] = static_cast<double>(g2g.size());
    state.counters["g2g_p50_ms"] = percentile(g2g, 0.5);
    state.counters["g2g_p95_ms"] = percentile(g2g, 0.95);
    state.counters["capture_p50_ms"] = percentile(capture, 0.5);
    state.counters["encoder_p50_ms"] = percentile(encoder, 0.5);
    state.counters["transport_p50_ms"] = percentile(transport, 0.5);
    state.counters["playout_p50_ms"] = percentile(playout, 0.5);
    state.counters["decode_p50_ms"] = percentile(decode, 0.5);
    state.counters["lipsync_p50_ms"] = percentile(lipSync, 0.5);
    state.counters["lipsync_abs_p95_ms"] = percentile(lipAbs, 0.95);
  }
  ZRMSetVideoStageObserver(nullptr);
  ZRMVideoEngine::setDeviceInfoForTest(nullptr);
  call.destroyHost(teacher);
  call.destroyHost(student);
}
BENCHMARK(BM_VideoCall720pGlassToGlass)
    ->Args({150, 1, 1})
    ->Args({150, 0, 1})
    ->Args({150, 1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
