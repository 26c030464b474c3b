// The local recording manager: the settings a start chooses, the audio
// clock on a frozen clock (silence for gaps, early audio dropped, the
// switch's silence, system sound again after the call's audio), what the
// client is told, starts and stops from several threads, and a recording
// of the Xvfb screen with the call's audio checked by ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screenrecorder/muxer/zrmmuxer.h"
#include "screenrecorder/platform/linux/audio/icaptureaudio.h"
#include "screenrecorder/recorder/recordermanager.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/video/screen_fakes.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/media_probe.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

namespace fs = std::filesystem;
using screentest::FakeScreenSession;
using screentest::FixedDetector;
using screentest::tested;

// A writer that keeps what reaches it instead of encoding.
class KeepingWriter : public ZRMMuxer {
 public:
  struct Audio {
    int64_t pts;
    bool silent;
    int bytes;
  };
  int prepare() override { return prepareResult; }
  int start() override {
    running = true;
    return prepareResult;
  }
  void stop() override { running = false; }
  bool isRunning() override { return running.load(); }
  bool isWriting() override { return writing.load(); }
  void onAudioFrameReady(shared_const_buffer pcm, int64_t pts) override {
    bool zero = true;
    for (size_t i = 0; i < pcm.size(); ++i) zero = zero && pcm[i] == 0;
    std::lock_guard<std::mutex> g(mu);
    audio.push_back({pts, zero, static_cast<int>(pcm.size())});
  }
  void onVideoFrameReady(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {
    ++pictures;
  }
  std::vector<Audio> taken() {
    std::lock_guard<std::mutex> g(mu);
    return audio;
  }
  int prepareResult = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> writing{true};
  std::atomic<int> pictures{0};
  std::mutex mu;
  std::vector<Audio> audio;
};

// A system-sound capture that never delivers by itself: the test hands
// the manager its blocks.
class QuietCapture : public ICaptureAudio {
 public:
  bool start() override { return true; }
};

class Told : public RecorderManagerDelegate {
 public:
  void onRecordStarted(int code) override {
    std::lock_guard<std::mutex> g(mu);
    started.push_back(code);
  }
  void onRecordStopped(int code, std::string path) override {
    std::lock_guard<std::mutex> g(mu);
    stopped.emplace_back(code, std::move(path));
  }
  std::mutex mu;
  std::vector<int> started;
  std::vector<std::pair<int, std::string>> stopped;
};

class Recording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }

  // A manager over a fake screen of the given size and fixed tested
  // settings, writing into a KeepingWriter.
  std::shared_ptr<RecorderManager> make(int w, int h, std::vector<ScreenRecordParameter> results) {
    auto m = std::make_shared<RecorderManager>(nullptr);
    m->setCaptureFactoryForTest([w, h](ZRMVideoCaptureInternalDelegate* c) -> ZRMScreenCaptureImpl* {
      return new FakeScreenSession(c, w, h);
    });
    m->setDetectorFactoryForTest([results] { return std::make_shared<FixedDetector>(results); });
    m->setWriterFactoryForTest([this] {
      auto k = std::make_shared<KeepingWriter>();
      k->prepareResult = prepareResult;
      writers.push_back(k);
      return k;
    });
    m->setSystemAudioFactoryForTest([this] {
      ++systemCaptures;
      if (onSystemCapture) onSystemCapture();
      auto c = std::make_shared<ScreenAudioCapture>(std::make_unique<QuietCapture>());
      captures.push_back(c);
      return c;
    });
    m->setDelegate(told);
    return m;
  }
  static std::vector<char> block(int bytes, char value = 0x21) { return std::vector<char>(static_cast<size_t>(bytes), value); }

  int prepareResult = 0;
  std::vector<std::shared_ptr<KeepingWriter>> writers;
  std::vector<std::shared_ptr<ScreenAudioCapture>> captures;
  std::atomic<int> systemCaptures{0};
  std::function<void()> onSystemCapture;
  std::shared_ptr<Told> told = std::make_shared<Told>();
};

TEST_F(Recording, SettingsChosenByStart) {
  struct Case {
    const char* label;
    int preset;
    int64_t bitrate;
    int frameRate;
    std::vector<ScreenRecordParameter> results;
    int w, h, fps, gop;
    int64_t wantBitrate;
  };
  const std::vector<Case> cases = {
      {"preset 6 raised to its minimum", 6, 500000, 24, {}, 1920, 1080, 24, 900, 2097152},
      {"preset 0", 0, 5000000, 24, {}, 1280, 720, 24, 900, 5000000},
      {"preset 5", 5, 0, 24, {}, 1280, 720, 24, 900, 1048576},
      {"preset 4", 4, 0, 24, {}, 640, 480, 24, 900, 655360},
      {"preset 7", 7, 0, 24, {}, 3840, 2160, 24, 900, 3145728},
      {"tested lower rate wins", 0, 0, 30, {tested(1920, 1080, 20, 2000000)}, 1280, 720, 20, 300, 1048576},
      {"tested higher rate does not", 0, 0, 12, {tested(1920, 1080, 20, 2000000)}, 1280, 720, 12, 300, 1048576},
      {"last tested entry without a match", 0, 0, 30,
       {tested(1280, 720, 15, 1), tested(2560, 1440, 25, 1)}, 1280, 720, 25, 375, 1048576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = make(1920, 1080, c.results);
    m->option(1.0f, c.bitrate, c.frameRate, c.preset, 1);
    m->start("/nonexistent/rec.mp4", "");
    ASSERT_TRUE(m->isStarted());
    const auto chosen = m->chosen();
    EXPECT_EQ(chosen.width, c.w);
    EXPECT_EQ(chosen.height, c.h);
    EXPECT_EQ(chosen.frameRate, c.fps);
    EXPECT_EQ(chosen.gopSize, c.gop);
    auto w = writers.back();
    EXPECT_EQ(w->getAverageBitrate(), c.wantBitrate);
    EXPECT_EQ(w->getMaxBitrate(), 2 * c.wantBitrate);
    EXPECT_EQ(w->getVideoWidth(), c.w);
    EXPECT_EQ(w->getAudioFrameSize(), 480);
    EXPECT_EQ(w->getAudioSampleRate(), 48000);
    EXPECT_EQ(w->getGopSize(), c.gop);
    m->stop();
  }
}

TEST_F(Recording, WhatTheClientIsTold) {
  hxtest::LogCapture log;
  auto m = make(1920, 1080, {});
  EXPECT_FALSE(m->SelectScreen(0)) << "no capture before the first start";
  m->start("/tmp/a.mp4", "");
  m->start("/tmp/a.mp4", "");
  EXPECT_EQ(log.count("has started"), 1u);
  EXPECT_TRUE(m->SelectScreen(0));
  m->stop();
  m->stop();
  EXPECT_EQ(log.count("invalid call - this: "), 1u);

  // A file that never opened is not reported as a recording.
  writers.clear();
  m->start("/tmp/b.mp4", "");
  writers.back()->writing = false;
  m->stop();
  // A writer that could not prepare: the start is a failure.
  prepareResult = -4;
  m->start("/tmp/c.mp4", "");
  EXPECT_FALSE(m->isStarted());

  // A screen that cannot be captured: nothing started, nothing told.
  auto empty = make(0, 0, {});
  empty->start("/tmp/d.mp4", "");
  EXPECT_TRUE(log.contains("CaptureSessionCreate failed - this: "));

  std::lock_guard<std::mutex> g(told->mu);
  EXPECT_EQ(told->started, (std::vector<int>{1, 1, -1}));
  ASSERT_EQ(told->stopped.size(), 2u);
  EXPECT_EQ(told->stopped[0], std::make_pair(3, std::string("/tmp/a.mp4")));
  EXPECT_EQ(told->stopped[1], std::make_pair(-1, std::string("/tmp/b.mp4")));
}

// The audio clock with system sound, on a frozen clock.
TEST_F(Recording, AudioClockFollowsTheWallClock) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto m = make(1920, 1080, {});
  m->SwitchAudioSource(true);
  m->start("/tmp/clock.mp4", "");
  ASSERT_EQ(systemCaptures.load(), 1);
  auto w = writers.back();
  const int64_t t0 = ZRMClock::nowMs();
  auto b = block(960);
  m->onCapturedCallback(b.data(), 960);
  ASSERT_EQ(w->taken().size(), 1u);
  EXPECT_EQ(w->taken()[0].pts, t0);

  // A 200 ms pause: 200 ms of silence, then the block, 10 ms apart.
  clock.advance(210);
  m->onCapturedCallback(b.data(), 960);
  auto a = w->taken();
  ASSERT_EQ(a.size(), 22u);
  int silent = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].pts, t0 + 10 * static_cast<int64_t>(i));
    EXPECT_EQ(a[i].bytes, 960);
    silent += a[i].silent ? 1 : 0;
  }
  EXPECT_EQ(silent, 20);
  EXPECT_FALSE(a.back().silent);

  // Faster than real time: once the clock runs more than 80 ms ahead, the
  // blocks are dropped.
  auto burst = block(960 * 10);
  m->onCapturedCallback(burst.data(), static_cast<int>(burst.size()));
  const size_t before = w->taken().size();
  m->onCapturedCallback(burst.data(), static_cast<int>(burst.size()));
  EXPECT_EQ(w->taken().size(), before) << "more than 80 ms early";
  EXPECT_EQ(m->audioClockMs(), t0 + 10 * static_cast<int64_t>(before));

  // A switch that takes 50 ms adds 4800 bytes of silence.
  // The wall clock caught up with the sound's (210 ms of it are written
  // already): the call's tap, mixing for a moment in between, finds no time
  // to fill.
  clock.advance(static_cast<int64_t>(before) * 10 - 210);
  onSystemCapture = [&] { clock.advance(50); };
  const size_t atSwitch = w->taken().size();
  m->SwitchAudioSource(false);  // call audio: no capture made, no time
  m->SwitchAudioSource(true);
  a = w->taken();
  ASSERT_EQ(a.size(), atSwitch + 5);
  for (size_t i = atSwitch; i < a.size(); ++i) EXPECT_TRUE(a[i].silent);
  m->stop();
}

// The call's audio with no source handing anything over (no engine here,
// so the speaker side never delivers; a microphone that sends its audio in
// large blocks looks the same between its blocks): the recording's sound
// still follows the wall clock as silence, so the track lasts as long as the
// recording instead of ending where the sources went quiet.
TEST_F(Recording, CallAudioWithSilentSourcesKeepsTheSoundTrackGoing) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto m = make(1920, 1080, {});
  m->start("/tmp/quiet_sources.mp4", "");
  ASSERT_TRUE(m->isStarted());
  auto w = writers.back();
  auto mic = block(960);
  m->onRecordedAudio(shared_const_buffer(mic.data(), mic.size()));
  // The mixing thread takes its first look at the clock, then 500 ms pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t t0 = ZRMClock::nowMs();
  clock.advance(500);
  std::vector<KeepingWriter::Audio> a;
  for (int i = 0; i < 200 && a.size() < 49; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    a = w->taken();
  }
  m->stop();
  ASSERT_GE(a.size(), 49u) << "the sound stopped with its sources";
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].pts, t0 + 10 * static_cast<int64_t>(i));
    EXPECT_TRUE(a[i].silent);
  }
}

// System sound, then the call's, then system sound again: the second
// capture is a new one and its sound reaches the file.
TEST_F(Recording, SystemSoundAgainAfterTheCallsAudio) {
  // On a frozen clock: the switches take no time, so no silence goes before
  // the block and the block is never ahead of the clock (a slow switch on a
  // busy machine filled 200 ms of silence and the block was dropped).
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  hxtest::LogCapture log;
  auto m = make(1920, 1080, {});
  m->SwitchAudioSource(true);
  m->start("/tmp/again.mp4", "");
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_TRUE(captures[0]->delegate);
  m->SwitchAudioSource(false);
  EXPECT_FALSE(captures[0]->delegate) << "the first capture was let go";
  EXPECT_FALSE(captures[0]->running());
  m->SwitchAudioSource(true);
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_TRUE(captures[1]->running());
  EXPECT_FALSE(log.contains("create audio capture fail!"));
  const size_t before = writers.back()->taken().size();
  auto b = block(960, 0x33);
  captures[1]->delegate->onCapturedCallback(b.data(), 960);
  const auto a = writers.back()->taken();
  ASSERT_GT(a.size(), before);
  EXPECT_FALSE(a.back().silent);
  m->stop();
  // The choice outlives the recording.
  m->start("/tmp/again2.mp4", "");
  EXPECT_EQ(captures.size(), 3u);
  m->stop();
}

TEST_F(Recording, StartStopAndSwitchFromFourThreads) {
  auto m = make(1920, 1080, {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        switch ((t + i) % 3) {
          case 0: m->start("/tmp/threads.mp4", ""); break;
          case 1: m->stop(); break;
          default: break;
        }
        if (t == 3) m->SwitchAudioSource(i % 2 == 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  if (m->isStarted()) m->stop();
  EXPECT_FALSE(m->isStarted());
}

// Destroying a running manager stops it: the file is finished and the client told.
TEST_F(Recording, DestroyedWhileRecording) {
  auto m = make(1920, 1080, {});
  m->start("/tmp/gone.mp4", "");
  std::weak_ptr<RecorderManager> weak = m;
  m.reset();
  EXPECT_TRUE(hxtest::waitUntil([&] { return weak.expired(); }, 10000)) << "the call tap let go of it";
  std::lock_guard<std::mutex> g(told->mu);
  ASSERT_EQ(told->stopped.size(), 1u);
  EXPECT_EQ(told->stopped[0].first, 3);
}

// 16-bit mono 440 Hz, 10 ms per call.
std::vector<uint8_t> toneFrame(int index, int rate) {
  const int n = rate / 100;
  std::vector<uint8_t> pcm(static_cast<size_t>(2 * n));
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (index * n + i) / static_cast<double>(rate)));
    pcm[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(s & 0xFF);
    pcm[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return pcm;
}

// The Xvfb screen with a green window and the call's audio (the tap fed as
// the audio device and the outgoing session would), written by the real
// writer and read back with ffprobe.
TEST_F(Recording, XvfbScreenWithTheCallsAudio) {
  ASSERT_TRUE(hxtest::XServer::Shared().running());
  DesktopConfigurationMonitor::Instance();
  hxtest::XWindows windows;
  windows.setRootBackground(0x306090);
  windows.open("recorded-green", {760, 390, 400, 300}, 0x00FF00);

  auto engine = ZRMAudioEngine::init();
  auto cm = ZRMCallManager::createWithSdwan(ZRMSdwan::create(ZRMRegisterOption::fromAppId(""), ""), engine,
                                            nullptr, nullptr);
  struct Release {
    std::shared_ptr<ZRMCallManager> cm;
    ~Release() { cm->destory(); }
  } release{cm};
  const int rate = engine->getAudioSampleRate();
  auto m = std::make_shared<RecorderManager>(cm);
  m->setDetectorFactoryForTest([] { return std::make_shared<FixedDetector>(std::vector<ScreenRecordParameter>{
                                        tested(1920, 1080, 12, 1000000)}); });
  m->setDelegate(told);
  const std::string dir = hxtest::makeTempDir("recording");
  const std::string path = dir + "/class.mp4";
  m->option(1.0f, 0, 12, 0, 1);
  m->start(path, "");
  ASSERT_TRUE(m->isStarted());

  // The call: what it sends and what it plays, every 10 ms, on the wall
  // clock as a call delivers it (a late round is made up at once, so a busy
  // machine does not stretch the sound against the pictures), until 10 s
  // after the file opened (at the first key frame, which a busy machine may
  // take seconds to encode); at most a minute in all.
  const auto feedStart = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point openedAt;
  bool opened = false;
  for (int i = 0; i < 6000; ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (!opened && m->writer() && m->writer()->isWriting()) {
      opened = true;
      openedAt = now;
    }
    if (opened && now - openedAt >= std::chrono::seconds(10)) break;
    const auto mic = toneFrame(i, rate);
    m->onRecordedAudio(shared_const_buffer(mic.data(), mic.size()));
    std::vector<uint8_t> played(mic.size());
    HXAudioBuffer buffer;
    buffer.data = played.data();
    buffer.size = static_cast<int32_t>(played.size());
    m->onRequestAudioPlaybackData(buffer, nullptr);
    std::this_thread::sleep_until(feedStart + std::chrono::milliseconds(10 * (i + 1)));
  }
  ASSERT_TRUE(opened) << "the file never opened";
  m->stop();
  ASSERT_TRUE(fs::exists(path));

  const auto p = hxtest::MediaProbe::run(path);
  ASSERT_TRUE(p.ok) << p.error;
  const auto* v = p.stream("video");
  const auto* a = p.stream("audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, "h264");
  EXPECT_EQ(v->width, 1280);
  EXPECT_EQ(v->height, 720);
  EXPECT_EQ(a->codec, "aac");
  EXPECT_EQ(a->sampleRate, rate);
  EXPECT_EQ(a->channels, 1);
  ASSERT_FALSE(p.all.empty());
  EXPECT_EQ(p.all.front().stream, v->index);
  EXPECT_TRUE(p.all.front().key);
  EXPECT_DOUBLE_EQ(p.all.front().ptsSec, 0.0);
  for (int s : {v->index, a->index}) {
    const auto pk = p.packets(s);
    ASSERT_GT(pk.size(), 10u);
    for (size_t i = 1; i < pk.size(); ++i) EXPECT_GT(pk[i].ptsSec, pk[i - 1].ptsSec) << "stream " << s << " #" << i;
  }
  // Both streams run on one time base. The pictures start at the capture of
  // their first key frame, the sound when the file opens once that frame is
  // encoded; the sound is the 10 s fed after that. At the stop the frames
  // still in the encoder are let go: on a busy machine (sanitizer builds
  // beside others) the pictures end early by the encoder's backlog (2.4 s
  // seen with the thread checker at two tests a core), never late. Pictures
  // missing on the way show as a hole in their timeline.
  const auto vp = p.packets(v->index);
  const auto ap = p.packets(a->index);
  const double soundEnd = ap.front().ptsSec + a->durationSec;
  const double picturesEnd = vp.front().ptsSec + v->durationSec;
  EXPECT_GE(ap.front().ptsSec, vp.front().ptsSec) << "no sound before the first picture";
  EXPECT_NEAR(a->durationSec, 10.0, 0.3) << "the sound fed while the file was open";
  EXPECT_LT(picturesEnd, soundEnd + 0.5) << "pictures after the stop";
  EXPECT_GT(picturesEnd, soundEnd - 3.0) << "pictures missing at the end";
  double widestHole = 0;
  for (size_t i = 1; i < vp.size(); ++i) widestHole = std::max(widestHole, vp[i].ptsSec - vp[i - 1].ptsSec);
  EXPECT_LT(widestHole, 1.0) << "pictures missing on the way";

  // The window's colour at its place (1920x1080 scaled to 1280x720), PNG kept.
  const std::string png = dir + "/recorded_frame.png";
  EXPECT_TRUE(hxtest::MediaProbe::grabFrame(path, 2.0, png));
  int r = 0, g = 0, b = 0;
  ASSERT_TRUE(hxtest::MediaProbe::pixelAt(path, 2.0, 640, 360, r, g, b));
  EXPECT_GT(g, 180) << r << "," << g << "," << b;
  EXPECT_LT(r, 80);
  EXPECT_LT(b, 80);
  std::printf("recorded frame kept at %s\n", png.c_str());
  std::lock_guard<std::mutex> lock(told->mu);
  EXPECT_EQ(told->stopped.back(), std::make_pair(3, path));
}

}  // namespace
