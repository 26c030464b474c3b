// The live push end to end: the Xvfb screen and the system sound pushed to a
// local RTMP server (nginx), outages with reconnection to fresh push
// addresses, start and stop cycles; and the tables of its rules (sound
// re-timing, thinning by backlog, reconnection back-off).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "livebroadcast/livebroadcast/livemuexer.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "support/decoder_fixture.h"
#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/log_capture.h"
#include "support/pulse_fixture.h"
#include "support/media_probe.h"
#include "support/rtmp_fixture.h"
#include "support/tone_devices.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmkit/audio/audio_signals.h"

namespace {

using nlohmann::json;

constexpr int kPushWaitMs = 30000;

class Callbacks : public LiveCallback {
 public:
  void ConnectCallback(int code) override { add('C', code); }
  void StartCallback(int code) override { add('S', code); }
  void PushErrorCallback(int code) override { add('E', code); }
  void StopCallback(int code) override { add('T', code); }
  void ReservedCallback(int code) override { add('R', code); }
  int count(char kind, int code) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& e : events_) n += e.first == kind && e.second == code;
    return n;
  }
  int count(char kind) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& e : events_) n += e.first == kind;
    return n;
  }
  bool waitFor(char kind, int code, int n = 1) {
    return hxtest::waitUntil([&] { return count(kind, code) >= n; }, kPushWaitMs);
  }

 private:
  void add(char k, int c) {
    std::lock_guard<std::mutex> g(m_);
    events_.emplace_back(k, c);
  }
  std::mutex m_;
  std::vector<std::pair<char, int>> events_;
};

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

TEST(LivePushRules, SoundRetiming) {
  struct Row {
    int64_t offsetMs;  // chunk time against the timeline's end
    bool drop;
    int silenceBytes;
  } rows[] = {{100, false, 9600}, {-100, true, 0}, {30, false, 0}, {-30, false, 0},
              {41, false, 3936},  {40, false, 0},  {-40, false, 0}, {-41, true, 0}};
  for (const auto& r : rows) {
    LiveSoundTimeline t;
    t.startAt(50000);
    t.advance(4800);  // 100 ms encoded
    t.startAt(1);     // the start is set once
    EXPECT_EQ(t.nextFrameMs(), 50100);
    const auto p = t.place(50100 + r.offsetMs);
    EXPECT_EQ(p.drop, r.drop) << r.offsetMs;
    EXPECT_EQ(p.silenceBytes, r.silenceBytes) << r.offsetMs;
    EXPECT_EQ(p.drift, r.offsetMs);
  }
}

TEST(LivePushRules, ThinningByBacklog) {
  struct Row {
    int level, kept;
  } rows[] = {{0, 24}, {1, 8}, {2, 4}, {3, 2}};
  for (const auto& r : rows) {
    int counter = 5;  // whatever an earlier level left
    int kept = 0;
    if (r.level > 0) counter = 0;
    for (int i = 0; i < 24; ++i) kept += LiveMuexer::keepFrame(r.level, counter);
    EXPECT_EQ(kept, r.kept) << "level " << r.level;
  }
  int counter = 7;
  EXPECT_TRUE(LiveMuexer::keepFrame(0, counter));
  EXPECT_EQ(counter, 0) << "level 0 resets the count";
}

TEST(LivePushRules, ReconnectionBackOff) {
  const int expected[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(LiveMuexer::reconnectDelayMs(i), expected[i]) << i;
  EXPECT_EQ(LiveMuexer::reconnectDelayMs(1000), 30000);
}

TEST(LivePushRules, CallSoundAtOtherRatesIsConvertedTo48k) {
  // A 1 kHz tone in 10 ms frames at the call's rate: the push gets 480
  // samples per frame of the same tone.
  for (int rate : {16000, 32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    const int perFrame = rate / 100;
    const auto tone = audiotest::tone(rate, 1000, 8000, perFrame * 50);
    LiveRateConverter converter;
    std::vector<uint8_t> out;
    for (int f = 0; f < 50; ++f) converter.convert(tone.data() + perFrame * f, perFrame, rate, out);
    const size_t samples = out.size() / 2;
    EXPECT_NEAR(static_cast<double>(samples), 50 * 480, 4);  // one input sample waits for the next frame
    std::vector<int16_t> pcm(samples);
    std::memcpy(pcm.data(), out.data(), samples * 2);
    EXPECT_GT(audiotest::goertzel(pcm.data(), pcm.size(), 48000, 1000), 1e7);
    EXPECT_LT(audiotest::goertzel(pcm.data(), pcm.size(), 48000, 1000 * 48000.0 / rate + 300), 1e5)
        << "not played at the wrong speed";
  }
}

TEST(LivePushRules, PresetsAndIdleStop) {
  struct Row {
    int preset, width, height, bitrate;
  } rows[] = {{4, 856, 480, 600000}, {5, 1280, 720, 1500000}, {6, 1920, 1080, 2000000},
              {7, 3840, 2160, 4000000}, {9, 1280, 720, 1500000}};
  // Type 2 without a title cannot start: the preset is applied all the same.
  for (const auto& r : rows) {
    auto mgr = LiveMuexer::create(nullptr);
    auto cb = std::make_shared<Callbacks>();
    mgr->setLiveCallback(cb);
    mgr->setCaptureType(2);
    mgr->StartPushStream(r.preset);
    EXPECT_EQ(mgr->pushWidth(), r.width);
    EXPECT_EQ(mgr->pushHeight(), r.height);
    EXPECT_EQ(mgr->pushVideoBitrate(), r.bitrate);
    EXPECT_EQ(mgr->getVideoFormat().width(), r.width);
    EXPECT_EQ(mgr->getVideoFormat().fps(), 24);
    EXPECT_EQ(cb->count('S', 867), 1);
    EXPECT_FALSE(mgr->isPushing());
  }
  hxtest::LogCapture logs;
  auto mgr = LiveMuexer::create(nullptr);
  auto cb = std::make_shared<Callbacks>();
  mgr->setLiveCallback(cb);
  mgr->StopPushStream();
  ASSERT_TRUE(cb->waitFor('T', 621));
  mgr->StopPushStream();
  EXPECT_EQ(logs.count("StopPushStream called"), 1u) << "a second stop before the next start does nothing";
}

TEST(LivePushRules, StartFailures) {
  struct Row {
    const char* what;
    int type;
    bool encoder;
  } rows[] = {{"window type without a title", 2, true},
              {"window type without a handle", 3, true},
              {"no encoder from the factory", 2, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    hxtest::LogCapture logs;
    if (!r.encoder) LiveMuexer::setEncoderFactoryForTest([] { return ZRMVideoEncoder::init(nullptr); });
    auto mgr = LiveMuexer::create(nullptr);
    auto cb = std::make_shared<Callbacks>();
    mgr->setLiveCallback(cb);
    mgr->setCaptureType(r.type);
    mgr->StartPushStream(4);
    LiveMuexer::setEncoderFactoryForTest(nullptr);
    EXPECT_EQ(cb->count('S', 867), 1);
    EXPECT_EQ(cb->count('S', 0), 0);
    EXPECT_FALSE(mgr->isPushing()) << "the push stops";
    EXPECT_TRUE(logs.contains(r.encoder ? "PushStream error!" : "error m_video_encoder nullptr"));
    mgr->StopPushStream();
    ASSERT_TRUE(cb->waitFor('T', 621));
    // Frames still queued when the encoder stops are dropped, not waited for.
    mgr.reset();
    EXPECT_FALSE(logs.contains("too long to wait Video Encoder last task to finish"));
  }
}

// ---------------------------------------------------------------------------
// Pushing to a server
// ---------------------------------------------------------------------------

class LivePush : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hxtest::RtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
    ASSERT_TRUE(hxtest::XServer::Shared().running());
    DesktopConfigurationMonitor::Instance();
    std::string why;
    ASSERT_TRUE(rtmp_.start(&why)) << why;
    if (hxtest::PrivatePulseServer::binaryAvailable()) {
      ASSERT_TRUE(pulse_.start(&why)) << why;
      tone_ = std::make_unique<hxtest::SinkTone>(pulse_, 1000);
    }
  }
  void TearDown() override {
    LiveMuexer::setSleeperForTest(nullptr);
    tone_.reset();
  }
  // The newest recording of a stream once it holds enough pictures.
  hxtest::MediaInfo recording(const std::string& stream, size_t index, int minVideo) {
    hxtest::MediaInfo info;
    hxtest::waitUntil(
        [&] {
          const auto files = rtmp_.recordings(stream);
          if (files.size() <= index) return false;
          info = hxtest::probeMedia(files[index]);
          const auto* v = info.find(true);
          return v && v->packets >= minVideo;
        },
        kPushWaitMs);
    return info;
  }
  // Waits until the server has recorded at least n pictures of the stream's
  // newest recording (nginx writes as it receives).
  bool recorded(const std::string& stream, size_t index, int n) {
    return hxtest::waitUntil(
        [&] {
          const auto files = rtmp_.recordings(stream);
          if (files.size() <= index) return false;
          const auto info = hxtest::probeMedia(files[index]);
          const auto* v = info.find(true);
          return v && v->packets >= n;
        },
        kPushWaitMs);
  }

  hxtest::RtmpServer rtmp_;
  hxtest::PrivatePulseServer pulse_;
  std::unique_ptr<hxtest::SinkTone> tone_;
};

TEST_F(LivePush, ScreenAndSystemSound) {
  auto mgr = LiveMuexer::create(nullptr);
  auto cb = std::make_shared<Callbacks>();
  mgr->setLiveCallback(cb);
  mgr->setPushUrl(rtmp_.url("screen"));
  mgr->setCaptureType(0);
  mgr->SwitchPushAudioType(2);  // system sound, before the push
  hxtest::LogCapture logs;
  mgr->StartPushStream(4);
  ASSERT_EQ(cb->count('S', 0), 1);
  EXPECT_TRUE(mgr->isPushing());
  ASSERT_TRUE(recorded("screen", 0, 48));
  // The sound source changes during the push and the sound goes on.
  mgr->SwitchPushAudioType(1);
  ASSERT_TRUE(recorded("screen", 0, 96));
  mgr->StopPushStream();
  ASSERT_TRUE(cb->waitFor('T', 0));
  EXPECT_FALSE(mgr->isPushing());
  EXPECT_FALSE(logs.contains("/live/screen")) << "the stream key stays out of the log";

  const auto info = recording("screen", 0, 96);
  const auto* v = info.find(true);
  const auto* a = info.find(false);
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, "h264");
  EXPECT_EQ(v->width, 856);
  EXPECT_EQ(v->height, 480);
  EXPECT_TRUE(v->extradata);
  EXPECT_TRUE(v->increasing);
  // Pictures are paced to 24 a second. A capturer that fell behind (a slow
  // start on a busy machine) catches up with shorter sleeps for a while, so
  // the recorded rate may run somewhat above it; unpaced capture runs far
  // beyond.
  const double seconds = (v->lastMs - v->firstMs) / 1000.0;
  ASSERT_GT(seconds, 0.0);
  EXPECT_LE((v->packets - 1) / seconds, 32.0);
  EXPECT_EQ(a->codec, "aac");
  EXPECT_EQ(a->sampleRate, 48000);
  EXPECT_EQ(a->channels, 1);
  EXPECT_TRUE(a->increasing);
  // The sound starts with the pictures and lasts as long.
  EXPECT_LE(std::abs(a->firstMs - v->firstMs), 150);
  EXPECT_GE(a->lastMs - a->firstMs, (v->lastMs - v->firstMs) - 1000);

  // A second push on the same manager works the same way.
  mgr->setCaptureType(0);
  mgr->StartPushStream(9);
  EXPECT_EQ(cb->count('S', 0), 2);
  ASSERT_TRUE(recorded("screen", 1, 24));
  mgr->StopPushStream();
  ASSERT_TRUE(cb->waitFor('T', 0, 2));
  const auto second = recording("screen", 1, 24);
  ASSERT_TRUE(second.find(true));
  EXPECT_EQ(second.find(true)->width, 1280);
  EXPECT_EQ(second.find(true)->height, 720);
}

TEST_F(LivePush, CameraAndWindowPictures) {
  hxtest::LavfiCamera camera(640, 480, 24);
  hxtest::XWindows windows;
  auto w = windows.open("HxLive Pushed Window", {300, 200, 640, 360}, 0x30A050);
  // The camera keeps its own size (the encoder does not scale); screen and
  // window captures deliver the push size.
  struct Row {
    const char* stream;
    int type;
    int width, height;
  } rows[] = {{"camera", 1, 640, 480}, {"window", 2, 856, 480}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.stream);
    auto mgr = LiveMuexer::create(nullptr);
    auto cb = std::make_shared<Callbacks>();
    mgr->setLiveCallback(cb);
    mgr->setPushUrl(rtmp_.url(r.stream));
    mgr->setCaptureType(r.type);
    if (r.type == 2) {
      ASSERT_TRUE(mgr->SetDesignatedWindowTitle("HxLive Pushed Window"));
    }
    mgr->SwitchPushAudioType(2);
    mgr->StartPushStream(4);
    ASSERT_EQ(cb->count('S', 0), 1);
    ASSERT_TRUE(recorded(r.stream, 0, 24));
    mgr->StopPushStream();
    ASSERT_TRUE(cb->waitFor('T', 0));
    const auto info = recording(r.stream, 0, 24);
    ASSERT_TRUE(info.find(true));
    EXPECT_EQ(info.find(true)->codec, "h264");
    EXPECT_EQ(info.find(true)->width, r.width);
    EXPECT_EQ(info.find(true)->height, r.height);
    ASSERT_TRUE(info.find(false));
  }
  windows.close(w);
}

// The call's sound (the default): teacher and student facades in an audio
// call, each microphone a tone; the teacher pushes its screen with what it
// sends and plays, switches to the system sound (a 1 kHz tone in the private
// sound server's sink) and back.
TEST_F(LivePush, CallSoundSwitchedToSystemSoundAndBack) {
  hxtest::FacadeCall call(20, hxtest::toneDeviceTable({440, 660}));
  std::string error;
  auto& teacher = call.addHost(1501, error);
  ASSERT_TRUE(error.empty()) << error;
  auto& student = call.addHost(1502, error);
  ASSERT_TRUE(error.empty()) << error;
  for (auto* h : {&teacher, &student}) h->manager()->setDenoiseLevel(-1);  // a steady tone is not noise here
  ASSERT_TRUE(call.join(5201, error)) << error;
  auto engine = teacher.manager()->getAudioEngine();
  ASSERT_TRUE(engine && engine->getDevice());

  auto mgr = std::dynamic_pointer_cast<LiveMuexer>(teacher.kit->getLivePushMgr());
  ASSERT_TRUE(mgr);
  auto cb = std::make_shared<Callbacks>();
  mgr->setLiveCallback(cb);
  mgr->setPushUrl(rtmp_.url("callsound"));
  mgr->setCaptureType(0);
  EXPECT_EQ(mgr->pushAudioType(), 3) << "the call's sound unless switched";
  mgr->StartPushStream(4);
  ASSERT_EQ(cb->count('S', 0), 1);
  EXPECT_TRUE(mgr->callSoundInstalled());
  ASSERT_TRUE(recorded("callsound", 0, 48));
  mgr->SwitchPushAudioType(1);
  EXPECT_FALSE(mgr->callSoundInstalled());
  EXPECT_EQ(engine->getDevice()->delegate(), std::static_pointer_cast<ZRMAudioGraphDelegate>(engine))
      << "the engine has its own sound path back";
  ASSERT_TRUE(recorded("callsound", 0, 144));
  mgr->SwitchPushAudioType(3);
  EXPECT_TRUE(mgr->callSoundInstalled());
  ASSERT_TRUE(recorded("callsound", 0, 192));
  mgr->StopPushStream();
  ASSERT_TRUE(cb->waitFor('T', 0));
  EXPECT_FALSE(mgr->callSoundInstalled());
  EXPECT_EQ(engine->getDevice()->delegate(), std::static_pointer_cast<ZRMAudioGraphDelegate>(engine));

  const auto files = rtmp_.recordings("callsound");
  ASSERT_EQ(files.size(), 1u);
  const auto pcm = hxtest::MediaProbe::decodeAudio(files[0], 48000);
  ASSERT_GT(pcm.size(), 48000u * 3);
  // Each 200 ms of the pushed sound: the call's (both microphones: the one
  // sent and the one played), the system's, or neither.
  const bool systemTone = hxtest::PrivatePulseServer::binaryAvailable();
  std::string kinds;
  std::string levels;  // shown when the order is wrong
  const size_t window = 9600;
  for (size_t at = 0; at + window <= pcm.size(); at += window) {
    const double sent = audiotest::goertzel(pcm.data() + at, window, 48000, 440);
    const double played = audiotest::goertzel(pcm.data() + at, window, 48000, 660);
    const double system = audiotest::goertzel(pcm.data() + at, window, 48000, 1000);
    char kind = '-';
    if (sent > 1e5 && played > 1e5) {
      kind = 'C';
    } else if (sent < 1e4 && played < 1e4 && (!systemTone || system > 1e5)) {
      kind = 'S';
    }
    kinds += kind;
    if (kind == '-') {
      char line[96];
      std::snprintf(line, sizeof line, " [%zu: %.0e %.0e %.0e]", at / window, sent, played, system);
      levels += line;
    }
  }
  // Runs of at least three windows, in order.
  std::string runs;
  for (size_t i = 0; i < kinds.size();) {
    size_t j = i;
    while (j < kinds.size() && kinds[j] == kinds[i]) ++j;
    if (kinds[i] != '-' && j - i >= 3 && (runs.empty() || runs.back() != kinds[i])) runs += kinds[i];
    i = j;
  }
  EXPECT_NE(runs.find("CSC"), std::string::npos) << "windows: " << kinds << "\nneither (sent, played, system):" << levels;
}

TEST_F(LivePush, OutageReconnectsToAFreshAddress) {
  hxtest::FacadeCall call;
  std::string error;
  auto& host = call.addHost(1401, error);
  ASSERT_TRUE(error.empty()) << error;
  auto& api = call.server().api();
  api.reply("/liveservice/live/api/newPushUrl", hxtest::ApiServer::envelope(200, {{"url", rtmp_.url("outage")}}));
  std::mutex delaysLock;
  std::vector<int> delays;
  LiveMuexer::setSleeperForTest([&](int ms) {
    {
      std::lock_guard<std::mutex> g(delaysLock);
      delays.push_back(ms);
    }
    usleep(50 * 1000);
  });
  auto mgr = std::dynamic_pointer_cast<LiveMuexer>(host.kit->getLivePushMgr());
  ASSERT_TRUE(mgr);
  auto cb = std::make_shared<Callbacks>();
  mgr->setLiveCallback(cb);
  mgr->ReqPushURL("room-outage");
  ASSERT_TRUE(cb->waitFor('C', 0));
  mgr->setCaptureType(0);
  mgr->SwitchPushAudioType(2);
  mgr->StartPushStream(4);
  ASSERT_EQ(cb->count('S', 0), 1);
  ASSERT_TRUE(recorded("outage", 0, 24));

  // The server goes away: every attempt fails and reports, with a fresh
  // address asked for each time; the waits follow the back-off.
  rtmp_.stop();
  ASSERT_TRUE(cb->waitFor('E', 867, 4));
  {
    std::lock_guard<std::mutex> g(delaysLock);
    ASSERT_GE(delays.size(), 3u);
    EXPECT_EQ(delays[0], 500);
    EXPECT_EQ(delays[1], 1000);
    EXPECT_EQ(delays[2], 2000);
  }
  size_t asked = 0;
  for (const auto& r : api.requests()) asked += r.raw.path == "/liveservice/live/api/newPushUrl";
  EXPECT_GE(asked, 4u);

  // Back after a pause of more than a second: a new recording.
  sleep(2);
  std::string why;
  ASSERT_TRUE(rtmp_.start(&why)) << why;
  ASSERT_TRUE(recorded("outage", 1, 24)) << "the push resumes in a new recording";
  EXPECT_EQ(cb->count('C'), 1) << "the connect step ended with the first address";
  mgr->StopPushStream();
  ASSERT_TRUE(cb->waitFor('T', 0)) << "no thread hangs";
}

// The kit a push is bound to goes while the push reconnects to a server
// that went: the push lets go of the kit and ends, threads and all, before
// anything of the kit goes; the manager, still held, finds no server after.
TEST_F(LivePush, KitGoingEndsAReconnectingPush) {
  hxtest::FacadeCall call;
  std::string error;
  auto& host = call.addHost(1402, error);
  ASSERT_TRUE(error.empty()) << error;
  call.server().api().reply("/liveservice/live/api/newPushUrl",
                            hxtest::ApiServer::envelope(200, {{"url", rtmp_.url("kitgoes")}}));
  std::atomic<int> waits{0};
  LiveMuexer::setSleeperForTest([&](int) {
    waits.fetch_add(1);
    usleep(20 * 1000);
  });
  // Held here, not by the kit.
  auto mgr = std::dynamic_pointer_cast<LiveMuexer>(getQorLiveMgr(host.kit.get()));
  ASSERT_TRUE(mgr);
  auto cb = std::make_shared<Callbacks>();
  mgr->setLiveCallback(cb);
  mgr->ReqPushURL("room-kit");
  ASSERT_TRUE(cb->waitFor('C', 0));
  mgr->setCaptureType(0);
  mgr->SwitchPushAudioType(2);
  mgr->StartPushStream(4);
  ASSERT_EQ(cb->count('S', 0), 1);
  ASSERT_TRUE(recorded("kitgoes", 0, 24));
  rtmp_.stop();
  ASSERT_TRUE(hxtest::waitUntil([&] { return waits.load() >= 2 && cb->count('E', 867) >= 2; }, kPushWaitMs))
      << "the push reconnects";

  EXPECT_TRUE(call.destroyHost(host)) << "the push holds a part of the kit";
  EXPECT_FALSE(mgr->isPushing());
  EXPECT_EQ(cb->count('T', 0), 1) << "the push's stop is reported";
  const int after = waits.load();
  mgr->ReqPushURL("room-kit");
  EXPECT_EQ(cb->count('C', 867), 1) << "no server to ask without the kit";
  EXPECT_EQ(waits.load(), after) << "the push went on reconnecting";
}

TEST_F(LivePush, QueuesStayBoundedWhileDisconnected) {
  LiveMuexer::setSleeperForTest([](int) { usleep(20 * 1000); });
  const int port = rtmp_.port();
  rtmp_.stop();
  auto mgr = LiveMuexer::create(nullptr);
  auto cb = std::make_shared<Callbacks>();
  mgr->setLiveCallback(cb);
  mgr->setPushUrl("rtmp://127.0.0.1:" + std::to_string(port) + "/live/down");
  mgr->setCaptureType(0);
  mgr->SwitchPushAudioType(2);
  mgr->StartPushStream(4);
  ASSERT_EQ(cb->count('S', 0), 1);
  ASSERT_TRUE(cb->waitFor('E', 867, 2)) << "the push thread is trying to connect";
  // A simulated minute of pictures (real H.264, parameter sets in each key
  // frame, so the pictures are queued) and sound with nothing written.
  dectest::StreamSpec spec;
  spec.frames = 48;
  spec.gop = 48;
  const auto gop = dectest::encodeStream(spec);
  ASSERT_EQ(gop.size(), 48u);
  std::vector<char> pcm(1920, 0);
  size_t mostVideo = 0;
  for (int i = 0; i < 60 * 24; ++i) {
    const auto& packet = gop[static_cast<size_t>(i) % gop.size()];
    auto ctx = std::make_shared<ZRMVideoFrameContext>();
    if (packet.key) ctx->setFlag(1);
    mgr->encodeOutput(shared_const_buffer(packet.bytes.data(), packet.bytes.size()), ctx, 1000 + i * 41, 0);
    mgr->onCapturedCallback(pcm.data(), static_cast<int>(pcm.size()));
    mgr->onCapturedCallback(pcm.data(), static_cast<int>(pcm.size()));
    mostVideo = std::max(mostVideo, mgr->queuedVideoPackets());
  }
  // Two GOPs, then back to the next key frame (the screen's own pictures
  // arrive too).
  EXPECT_GE(mostVideo, 48u) << "pictures were queued";
  EXPECT_LE(mostVideo, 2u * 48 + 48);
  EXPECT_LE(mgr->queuedSoundChunks(), 3u * 50 + 1);
  mgr->StopPushStream();
  ASSERT_TRUE(cb->waitFor('T', 0)) << "an idle source holds no thread";
  EXPECT_EQ(mgr->queuedVideoPackets(), 0u);
}

TEST_F(LivePush, StartStopCycles) {
  auto mgr = LiveMuexer::create(nullptr);
  auto cb = std::make_shared<Callbacks>();
  mgr->setLiveCallback(cb);
  mgr->setPushUrl(rtmp_.url("cycles"));
  for (int i = 0; i < 30; ++i) {
    mgr->setCaptureType(0);
    mgr->SwitchPushAudioType(i % 2 ? 2 : 1);
    mgr->StartPushStream(4);
    // The start is reported once the source and the encoder are ready.
    ASSERT_TRUE(cb->waitFor('S', 0, i + 1)) << "started in cycle " << i;
    if (i % 10 == 0) {
      ASSERT_TRUE(hxtest::waitUntil([&] { return mgr->isOpen(); }, kPushWaitMs)) << "connected in cycle " << i;
    }
    mgr->StopPushStream();
    ASSERT_TRUE(cb->waitFor('T', 0, i + 1)) << "cycle " << i;
  }
  EXPECT_FALSE(mgr->isPushing());
  EXPECT_EQ(cb->count('E'), 0);
}

}  // namespace
