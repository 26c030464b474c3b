#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "device_support.h"
#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "support/log_capture.h"
#include "support/pulse_fixture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioLatency.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

// A headless microphone: 20 ms packets of a 440 Hz tone, mono S16 at 48 kHz.
const char* kSine = "sine=frequency=440:sample_rate=48000:samples_per_frame=960";

// Records what the device hands over and plays a counting pattern.
class Consumer : public ZRMAudioGraphDelegate {
 public:
  struct Rec {
    int size;
    int64_t ts;
    bool silent;
    int64_t arrivedNs;  // steady clock when the callback ran
  };
  void onNewAudioRecordingData(HXAudioBuffer& b) override {
    bool silent = true;
    const auto* p = static_cast<const uint8_t*>(b.data);
    for (int i = 0; i < b.size && silent; ++i) silent = p[i] == 0;
    const int64_t arrived =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::lock_guard<std::mutex> lock(m);
    recorded.push_back({b.size, b.timestamp, silent, arrived});
    recordedSamples += b.size / 2;
  }
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& b, HXAudioBuffer*) override {
    auto* p = static_cast<int16_t*>(b.data);
    // Only what the speaker pulls counts as played; the silent drain's
    // requests (no speaker, or stopped) are discarded by the device.
    const bool drain = ZRMUtils::threadName() == "QorVSN_AudioSil";
    std::lock_guard<std::mutex> lock(m);
    for (int i = 0; i < b.size / 2; ++i) {
      p[i] = drain ? 0 : next++;
      if (!drain && played.size() < 48000 * 10) played.push_back(p[i]);
    }
    playRequests++;
    return static_cast<unsigned>(b.size);
  }
  void onAudioDeviceRestart() override { restarts++; }

  int64_t recordedSampleCount() {
    std::lock_guard<std::mutex> lock(m);
    return recordedSamples;
  }
  size_t recordedCount() {
    std::lock_guard<std::mutex> lock(m);
    return recorded.size();
  }
  std::vector<Rec> recordedCopy() {
    std::lock_guard<std::mutex> lock(m);
    return recorded;
  }
  std::vector<int16_t> playedCopy() {
    std::lock_guard<std::mutex> lock(m);
    return played;
  }
  std::mutex m;
  std::vector<Rec> recorded;
  int64_t recordedSamples = 0;
  std::vector<int16_t> played;
  int16_t next = 1;
  std::atomic<int> playRequests{0};
  std::atomic<int> restarts{0};
};

// How a capture kept up with the wall clock, from the callbacks after the
// first `skipMs`. The lag is the time elapsed since then less the audio
// delivered since; a stall of the test process makes it jump for a moment,
// so the lowest lag of the first and of the last `windowMs` are compared,
// and the rate is taken between those two callbacks.
struct CaptureTiming {
  double samplesPerSecond = 0;
  double lagStartMs = 0;
  double lagEndMs = 0;
};

CaptureTiming captureTiming(const std::vector<Consumer::Rec>& rec, int64_t skipMs, int64_t windowMs) {
  CaptureTiming t;
  if (rec.empty()) return t;
  const int64_t origin = rec.front().arrivedNs + skipMs * 1000000;
  size_t first = 0;
  while (first < rec.size() && rec[first].arrivedNs < origin) ++first;
  if (first + 2 >= rec.size()) return t;
  const int64_t t0 = rec[first].arrivedNs;
  const int64_t span = rec.back().arrivedNs - t0;
  int64_t samples = 0;  // delivered after the callback at t0
  double bestStart = 1e18, bestEnd = 1e18;
  int64_t startAt = 0, endAt = 0, startSamples = 0, endSamples = 0;
  for (size_t i = first + 1; i < rec.size(); ++i) {
    samples += rec[i].size / 2;
    const int64_t at = rec[i].arrivedNs - t0;
    const double lagMs = static_cast<double>(at) / 1e6 - static_cast<double>(samples) / 48.0;
    if (at <= windowMs * 1000000 && lagMs < bestStart) {
      bestStart = lagMs;
      startAt = at;
      startSamples = samples;
    }
    if (at >= span - windowMs * 1000000 && lagMs < bestEnd) {
      bestEnd = lagMs;
      endAt = at;
      endSamples = samples;
    }
  }
  if (endAt <= startAt) return t;
  t.samplesPerSecond = static_cast<double>(endSamples - startSamples) * 1e9 / static_cast<double>(endAt - startAt);
  t.lagStartMs = bestStart;
  t.lagEndMs = bestEnd;
  return t;
}

using devtest::g_header;
using devtest::g_real;
using devtest::keepHeader;
using devtest::NoEndpoints;

class FFmpegDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = hxtest::makeTempDir("ffdev");
    set_dev_conf_dir(dir_);
    playedFile_ = dir_ + "/played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", playedFile_.c_str(), 1);
    setAudioEndpointEnumerator(std::make_shared<NoEndpoints>());
    ffmepg_audio_device_impl::setInputOverrideForTest("lavfi", kSine);
    ffmepg_audio_device_impl::setOpenHistoryForTest(AudioOpenHistory());
    g_real = getFFMpegHXAudioDeviceCImpl();
    table_ = g_real;
    table_.createObject = keepHeader;
  }
  void TearDown() override {
    ffmepg_audio_device_impl::setRestartHookForTest(nullptr);
    ffmepg_audio_device_impl::setInputOverrideForTest("", "");
    setAudioEndpointEnumerator(nullptr);
  }
  ffmepg_audio_device_impl* impl() { return ffmepg_audio_device_impl::from(g_header.load()); }

  std::string dir_, playedFile_;
  HXAudioDeviceCImpl table_{};
  std::shared_ptr<Consumer> consumer_ = std::make_shared<Consumer>();
};

}  // namespace

TEST_F(FFmpegDeviceTest, CapturesAndPlaysThenStopsCleanly) {
  auto dev = HXAudioDevice::init(&table_);
  dev->setDelegate(consumer_);
  ASSERT_TRUE(dev->Create(48000));
  EXPECT_TRUE(impl()->inputCreated());
  EXPECT_TRUE(impl()->outputCreated());
  EXPECT_FALSE(impl()->hasInputResampler());  // already mono S16 at 48 kHz
  EXPECT_FALSE(dev->Create(16000));

  dev->Start();
  ASSERT_EQ(dev->isRunning(), 1);
  ASSERT_EQ(impl()->currentTask()->name(), "input");
  ASSERT_TRUE(hxtest::waitUntil([&] { return consumer_->recordedCount() >= 100; }, 30000));
  dev->Stop();
  EXPECT_EQ(dev->isRunning(), 0);

  const auto rec = consumer_->recordedCopy();
  for (size_t i = 0; i < rec.size(); ++i) {
    ASSERT_EQ(rec[i].size, 1920) << i;
    ASSERT_FALSE(rec[i].silent) << i;
    if (i > 0) {
      ASSERT_GE(rec[i].ts, rec[i - 1].ts) << i;
    }
  }
  EXPECT_GT(rec.back().ts, rec.front().ts);

  // No capture after stop, also not from deliveries queued before it.
  const size_t atStop = rec.size();
  const int before = consumer_->playRequests.load();
  // The silent drain asks for playback while stopped; once it has, any
  // capture that was still on its way would have arrived.
  ASSERT_TRUE(hxtest::waitUntil([&] { return consumer_->playRequests.load() > before + 2; }, 10000));
  EXPECT_EQ(consumer_->recordedCount(), atStop);

  // The played file holds what the consumer gave, in order, after the
  // silence SDL plays while the device is paused.
  dev.reset();
  const std::string file = hxtest::readFile(playedFile_);
  const auto played = consumer_->playedCopy();
  const size_t first = file.find_first_not_of('\0');
  ASSERT_NE(first, std::string::npos);
  ASSERT_EQ(first % 2, 0u);
  const size_t n = 50 * 960;  // one second
  ASSERT_GE(played.size(), n);
  ASSERT_GE(file.size() - first, n * 2);
  EXPECT_EQ(memcmp(file.data() + first, played.data(), n * 2), 0);
}

// SDL's audio brings its event loop up, which takes SIGINT and SIGTERM
// unless told not to: the host program would then no longer end on them.
TEST_F(FFmpegDeviceTest, OpeningTheSpeakerLeavesTheHostsSignalsAlone) {
  struct sigaction before[2] {}, after[2] {};
  const int sigs[] = {SIGINT, SIGTERM};
  for (int i = 0; i < 2; ++i) sigaction(sigs[i], nullptr, &before[i]);
  auto dev = HXAudioDevice::init(&table_);
  dev->setDelegate(consumer_);
  ASSERT_TRUE(dev->Create(48000));
  ASSERT_TRUE(impl()->outputCreated());
  for (int i = 0; i < 2; ++i) {
    sigaction(sigs[i], nullptr, &after[i]);
    EXPECT_EQ(reinterpret_cast<void*>(after[i].sa_handler), reinterpret_cast<void*>(before[i].sa_handler))
        << "signal " << sigs[i] << " was taken";
  }
  dev.reset();
}

TEST_F(FFmpegDeviceTest, ResampledInputStillDeliversMono48k) {
  ffmepg_audio_device_impl::setInputOverrideForTest("lavfi",
                                                    "aevalsrc=sin(440*2*PI*t)|sin(220*2*PI*t):s=44100:n=882:c=stereo");
  auto dev = HXAudioDevice::init(&table_);
  dev->setDelegate(consumer_);
  ASSERT_TRUE(dev->Create(48000));
  EXPECT_TRUE(impl()->hasInputResampler());
  dev->Start();
  ASSERT_TRUE(hxtest::waitUntil([&] { return consumer_->recordedCount() >= 20; }, 30000));
  dev->Stop();
  int64_t bytes = 0;
  for (const auto& r : consumer_->recordedCopy()) bytes += r.size;
  // 20 ms of 44.1 kHz stereo become about 20 ms of 48 kHz mono (1920 bytes).
  EXPECT_NEAR(static_cast<double>(bytes) / static_cast<double>(consumer_->recordedCount()), 1920.0, 40.0);
}

// Inputs whose packets are not 20 ms long: every round reads what is due, so
// the microphone keeps real time and its lag behind the clock stays put.
TEST_F(FFmpegDeviceTest, CaptureKeepsRealTimeWhateverThePacketSize) {
  for (int packet : {480, 720, 840, 1000}) {
    SCOPED_TRACE(packet);
    ffmepg_audio_device_impl::setInputOverrideForTest(
        "lavfi", "sine=frequency=440:sample_rate=48000:samples_per_frame=" + std::to_string(packet));
    auto consumer = std::make_shared<Consumer>();
    auto dev = HXAudioDevice::init(&table_);
    dev->setDelegate(consumer);
    ASSERT_TRUE(dev->Create(48000));
    dev->Start();
    // Four seconds of audio, or the time it would take at half speed.
    ASSERT_TRUE(hxtest::waitUntil([&] { return consumer->recordedSampleCount() >= 4 * 48000; }, 8000))
        << consumer->recordedSampleCount();
    dev->Stop();
    const CaptureTiming t = captureTiming(consumer->recordedCopy(), 500, 500);
    EXPECT_NEAR(t.samplesPerSecond, 48000, 48000 * 0.02);
    EXPECT_LT(t.lagEndMs - t.lagStartMs, 40);
    for (const auto& r : consumer->recordedCopy()) ASSERT_FALSE(r.silent);
  }
}

// A microphone's clock is never exactly the wall clock's (+75 ppm is a
// measured one). Read on the wall clock's ticks, a fast microphone's surplus
// queues up, and the capture falls further behind until the packets look
// old. The delay against the microphone's own clock must stay within about a
// packet of its floor, and every sample it made must arrive, none added.
// The drifts are far beyond a real device's so that the growth shows in
// seconds. Packets stamped ahead of their time have ages below zero, which
// must count like any other.
TEST_F(FFmpegDeviceTest, CaptureDelayStaysBoundedWhenTheMicrophoneClockDrifts) {
  struct Case {
    int ppm;
    int stampAheadMs;
  };
  for (const Case c : {Case{10000, 0}, Case{-10000, 0}, Case{0, 0}, Case{10000, 10}}) {
    const int ppm = c.ppm;
    SCOPED_TRACE(testing::Message() << ppm << " ppm, stamped " << c.stampAheadMs << " ms ahead");
    ffmepg_audio_device_impl::setInputOverrideForTest("lavfi", devtest::driftingMicrophone(ppm, c.stampAheadMs));
    const int skippedBefore = ffmepg_audio_device_impl::inputSkippedCount();
    auto consumer = std::make_shared<Consumer>();
    auto dev = HXAudioDevice::init(&table_);
    dev->setDelegate(consumer);
    ASSERT_TRUE(dev->Create(48000));
    dev->Start();
    std::this_thread::sleep_for(std::chrono::seconds(9));
    dev->Stop();
    const std::vector<Consumer::Rec> rec = consumer->recordedCopy();
    ASSERT_GT(rec.size(), 200u);
    // Lag against the microphone's clock, from the first buffer after a
    // second of settling, at the time each packet was read (its stamp): how
    // late the handing over ran is not the capture's delay.
    const double samplesPerMs = 48.0 * (1e6 + ppm) / 1e6;
    size_t first = 0;
    while (first < rec.size() && rec[first].arrivedNs - rec.front().arrivedNs < 1000000000) ++first;
    ASSERT_LT(first + 100, rec.size());
    std::vector<double> lag;
    int64_t samples = 0;
    for (size_t i = first + 1; i < rec.size(); ++i) {
      samples += rec[i].size / 2;
      lag.push_back(static_cast<double>(rec[i].ts - rec[first].ts) - static_cast<double>(samples) / samplesPerMs);
      ASSERT_FALSE(rec[i].silent) << i;
    }
    const double floorMs = *std::min_element(lag.begin(), lag.end());
    // Held within a packet of its floor, the lag stays below about 20 ms;
    // a capture that catches up only once packets are two ticks old lets it
    // climb to 40-60 ms within seconds at this drift. A stall of this process
    // makes it jump for a moment, so the 90th percentile of the second half
    // of the run counts, not its worst read.
    std::vector<double> late(lag.begin() + static_cast<std::ptrdiff_t>(lag.size() / 2), lag.end());
    std::sort(late.begin(), late.end());
    const double p90 = late[late.size() * 9 / 10] - floorMs;
    EXPECT_LT(p90, 30) << "floor " << floorMs << " max " << late.back() - floorMs;
    // A lag that drifts away in either direction means samples were lost or
    // made up; a bounded one means what was made arrived.
    EXPECT_GT(floorMs, -40);
    EXPECT_EQ(ffmepg_audio_device_impl::inputSkippedCount(), skippedBefore);
  }
}

TEST_F(FFmpegDeviceTest, WithoutMicrophoneSilenceArrivesEvery10ms) {
  auto dev = HXAudioDevice::init(&table_);
  dev->setDelegate(consumer_);
  ASSERT_TRUE(dev->Create(false, "", 48000));  // speaker only
  EXPECT_FALSE(impl()->inputCreated());
  dev->Start();
  ASSERT_EQ(impl()->currentTask()->name(), "fake-input");
  EXPECT_EQ(impl()->currentTask()->tickMs(), 10);
  ASSERT_TRUE(hxtest::waitUntil([&] { return consumer_->recordedCount() >= 20; }, 30000));
  dev->Stop();
  for (const auto& r : consumer_->recordedCopy()) {
    EXPECT_EQ(r.size, 960);
    EXPECT_TRUE(r.silent);
  }
}

TEST_F(FFmpegDeviceTest, StartWithNothingOpenStaysStopped) {
  hxtest::LogCapture logs;
  auto dev = HXAudioDevice::init(&table_);
  dev->setDelegate(consumer_);
  dev->Start();
  EXPECT_EQ(dev->isRunning(), 0);
  EXPECT_TRUE(logs.contains("Neither audio input nor output is created. Cannot start."));
}

TEST_F(FFmpegDeviceTest, RestartReopensAndTellsTheConsumerOnce) {
  auto dev = HXAudioDevice::init(&table_);
  dev->setDelegate(consumer_);
  ASSERT_TRUE(dev->Create(48000));
  dev->Start();
  ASSERT_TRUE(hxtest::waitUntil([&] { return consumer_->recordedCount() >= 5; }, 30000));

  dev->setMicrophone(dev->getMicrophone());  // re-select: reopens the device
  EXPECT_EQ(consumer_->restarts.load(), 1);
  EXPECT_EQ(impl()->restartsCompleted(), 1);
  ASSERT_EQ(dev->isRunning(), 1);
  const size_t after = consumer_->recordedCount();
  ASSERT_TRUE(hxtest::waitUntil([&] { return consumer_->recordedCount() >= after + 5; }, 30000));

  // A reopen asked for before the last one completed is not repeated.
  impl()->restart(dev.get(), 1);
  EXPECT_EQ(impl()->restartsCompleted(), 1);
  dev->Stop();
}

TEST_F(FFmpegDeviceTest, DestroyDuringRestartDefersDeletion) {
  hxtest::LogCapture logs;
  auto dev = HXAudioDevice::init(&table_);
  dev->setDelegate(consumer_);
  ASSERT_TRUE(dev->Create(48000));
  dev->Start();
  ffmepg_audio_device_impl* device = impl();

  std::atomic<bool> inRestart{false};
  ffmepg_audio_device_impl::setRestartHookForTest([&] {
    inRestart = true;
    // Hold the restart open until the owner's destroy has seen it running.
    logs.waitFor("later delete ffmpeg audio device.", 10000);
  });
  std::thread restarter([device, owner = dev.get()] { device->restart(owner); });
  ASSERT_TRUE(hxtest::waitUntil([&] { return inRestart.load(); }, 30000));
  dev.reset();
  EXPECT_TRUE(logs.contains("later delete ffmpeg audio device."));
  restarter.join();
  EXPECT_TRUE(logs.waitFor("dtor ffmepg_audio_device_impl", 10000));
  EXPECT_EQ(consumer_->restarts.load(), 0);  // the owner was gone
}

TEST_F(FFmpegDeviceTest, ListEntriesCheckTheirPointers) {
  hxtest::LogCapture logs;
  HXAudioDeviceRecord* list = nullptr;
  int32_t count = -1;
  g_real.getMicrophoneList(&list, nullptr);
  EXPECT_TRUE(logs.contains("audio_get_microphone_list_obj_count_null."));
  g_real.getSpeakerList(nullptr, &count);
  EXPECT_TRUE(logs.contains("audio_get_speaker_list_obj_list_not_null."));
  EXPECT_EQ(count, -1);
  g_real.getMicrophone(nullptr);
  EXPECT_TRUE(logs.contains("audio_get_microphone_obj_null."));
  g_real.setSpeaker(nullptr);
  EXPECT_TRUE(logs.contains("audio_set_speaker_obj_null."));

  // With no endpoints the list holds only the pseudo entry.
  g_real.getMicrophoneList(&list, &count);
  ASSERT_EQ(count, 1);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0].id, "zrmkit-99");
  clearDeviceRecord(list[0]);
  free(list);
  EXPECT_EQ(g_real.getMicrophoneVolume(), 0);
  HXAudioBufferC b{};
  EXPECT_FALSE(g_real.sendPlaybackData(nullptr, b));
}

TEST(FFmpegPulseDeviceTest, CapturesFromPulseAudioAndGivesUpOnMissingSource) {
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio binary missing";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  const std::string dir = hxtest::makeTempDir("ffpulse");
  setenv("SDL_DISKAUDIOFILE", (dir + "/played.raw").c_str(), 1);
  set_dev_conf_dir(dir);
  setAudioEndpointEnumerator(nullptr);

  // The default source of the private server (a null source).
  {
    const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
    auto consumer = std::make_shared<Consumer>();
    auto dev = HXAudioDevice::init(&table);
    dev->setDelegate(consumer);
    ASSERT_TRUE(dev->Create(true, "", 48000));
    dev->Start();
    ASSERT_TRUE(hxtest::waitUntil([&] { return consumer->recordedCount() >= 20; }, 30000));
    dev->Stop();
    // PulseAudio hands over its fragments as they come: whole samples, not
    // always 20 ms.
    for (const auto& r : consumer->recordedCopy()) {
      EXPECT_GT(r.size, 0);
      EXPECT_EQ(r.size % 2, 0);
    }
  }

  // 30 s from the fixed-rate source: 48 000 samples a second and a lag
  // behind the clock that does not grow, whatever fragments PulseAudio hands
  // over.
  {
    const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
    auto consumer = std::make_shared<Consumer>();
    auto dev = HXAudioDevice::init(&table);
    dev->setDelegate(consumer);
    ASSERT_TRUE(dev->Create(true, "", 48000));
    dev->Start();
    ASSERT_TRUE(hxtest::waitUntil([&] { return consumer->recordedSampleCount() >= 32 * 48000; }, 60000));
    dev->Stop();
    const CaptureTiming t = captureTiming(consumer->recordedCopy(), 2000, 3000);
    std::printf("pulse capture: %.1f samples/s, lag %.1f ms -> %.1f ms, latency capture %d ms, playback %d ms\n",
                t.samplesPerSecond, t.lagStartMs, t.lagEndMs, ZRMAudioLatency::captureMs(),
                ZRMAudioLatency::playbackMs());
    EXPECT_NEAR(t.samplesPerSecond, 48000, 48000 * 0.005);
    EXPECT_LT(t.lagEndMs - t.lagStartMs, 30);
    // What the source's timestamps say about its latency is reported for the
    // echo canceller. The speaker's buffer is reported by the output device,
    // which this capture run may not have opened in this process.
    EXPECT_GT(ZRMAudioLatency::captureMs(), 0);
    EXPECT_LT(ZRMAudioLatency::captureMs(), 500);
  }

  // A source that does not exist: retried, then refused.
  hxtest::LogCapture logs;
  ffmepg_audio_device_impl::setInputOverrideForTest("pulse", "nosuchsource");
  {
    const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
    auto dev = HXAudioDevice::init(&table);
    EXPECT_FALSE(dev->Create(true, "", 48000));
  }
  ffmepg_audio_device_impl::setInputOverrideForTest("", "");
  const size_t attempts = logs.count("open_mic_device nosuchsource") + logs.count("open nosuchsource");
  EXPECT_GE(attempts, 3u);
  EXPECT_LE(attempts, 9u);
  EXPECT_TRUE(logs.contains("fail reson : Input/output error"));
}

// A microphone that hands over its audio in large blocks (PulseAudio's sine
// source renders two seconds at a time, as the class's test set-up uses)
// makes a read wait up to a block for it. The capture keeps its pace and the
// device must not be reopened for it.
TEST(FFmpegPulseDeviceTest, MicrophoneInTwoSecondBlocksIsNotReopened) {
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio binary missing";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  ASSERT_EQ(pulse.pactl("load-module module-sine-source source_name=hxtest_tone rate=48000 frequency=440"), 0);
  ASSERT_EQ(pulse.pactl("set-default-source hxtest_tone"), 0);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  const std::string dir = hxtest::makeTempDir("ffblocks");
  setenv("SDL_DISKAUDIOFILE", (dir + "/played.raw").c_str(), 1);
  set_dev_conf_dir(dir);
  setAudioEndpointEnumerator(nullptr);

  hxtest::LogCapture logs;
  const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
  auto consumer = std::make_shared<Consumer>();
  auto dev = HXAudioDevice::init(&table);
  dev->setDelegate(consumer);
  ASSERT_TRUE(dev->Create(true, "", 48000));
  dev->Start();
  // Four blocks: the device used to be reopened after the second.
  ASSERT_TRUE(hxtest::waitUntil([&] { return consumer->recordedSampleCount() >= 8 * 48000; }, 30000));
  dev->Stop();
  EXPECT_EQ(logs.count("Restart audio task."), 0u);
  EXPECT_EQ(logs.count("audio device restart"), 0u);
}

namespace {

// The sound server's own figures for this process's speaker stream, as
// pactl lists them: buffer latency plus sink latency, in ms; -1 when absent.
int pactlSpeakerLatencyMs(const hxtest::PrivatePulseServer& pulse) {
  const std::string all = pulse.pactlOutput("list sink-inputs");
  const std::string pid = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  size_t at = 0;
  while ((at = all.find("Sink Input #", at)) != std::string::npos) {
    const size_t end = std::min(all.find("Sink Input #", at + 1), all.size());
    const std::string block = all.substr(at, end - at);
    at = end;
    if (block.find(pid) == std::string::npos || block.find("media.name = \"halvoran speaker\"") == std::string::npos)
      continue;
    auto usec = [&](const char* key) {
      const size_t k = block.find(key);
      return k == std::string::npos ? -1LL : std::atoll(block.c_str() + k + std::strlen(key));
    };
    const long long buffer = usec("Buffer Latency: ");
    const long long sink = usec("Sink Latency: ");
    if (buffer < 0 || sink < 0) return -1;
    return static_cast<int>((buffer + sink) / 1000);
  }
  return -1;
}

}  // namespace

// The speaker's latency reported to the echo canceller is the whole way to
// the sink: SDL's buffer and what the sound server holds and adds, also when
// the server is told to buffer long (PULSE_LATENCY_MSEC, as a long output
// path does). It matches the server's own figures for the stream.
TEST(FFmpegPulseDeviceTest, SpeakerLatencyIncludesTheSoundServer) {
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio binary missing";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  const char* oldDriver = std::getenv("SDL_AUDIODRIVER");
  const std::string savedDriver = oldDriver ? oldDriver : "";
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  set_dev_conf_dir(hxtest::makeTempDir("fflatency"));
  setAudioEndpointEnumerator(nullptr);
  struct Case {
    const char* extraMs;  // PULSE_LATENCY_MSEC (the stream's target fill); null: unset
    int atLeastMs;        // the stream runs below its target fill on average
  };
  const Case cases[] = {{nullptr, 20}, {"150", 80}, {"250", 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extraMs ? c.extraMs : "server default");
    if (c.extraMs)
      setenv("PULSE_LATENCY_MSEC", c.extraMs, 1);
    else
      unsetenv("PULSE_LATENCY_MSEC");
    ZRMAudioLatency::setPlaybackMs(0);
    const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
    auto consumer = std::make_shared<Consumer>();
    auto dev = HXAudioDevice::init(&table);
    dev->setDelegate(consumer);
    ASSERT_TRUE(dev->Create(false, "", 48000));
    dev->Start();
    // The stream's fill swings between writes: both figures are averaged
    // over some seconds once the stream runs.
    ASSERT_TRUE(hxtest::waitUntil([&] { return pactlSpeakerLatencyMs(pulse) >= 0; }, 10000));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double server = 0, reported = 0;
    int n = 0;
    for (; n < 10; ++n) {
      const int s = pactlSpeakerLatencyMs(pulse);
      ASSERT_GE(s, 0);
      server += s;
      reported += ZRMAudioLatency::playbackMs();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    server /= n;
    reported /= n;
    // SDL's own buffer of 960 samples comes on top of the server's figure.
    EXPECT_NEAR(reported, server + 20, 20) << "server " << server << " ms";
    EXPECT_GE(reported, c.atLeastMs);
    dev->Stop();
  }
  unsetenv("PULSE_LATENCY_MSEC");
  if (savedDriver.empty())
    unsetenv("SDL_AUDIODRIVER");
  else
    setenv("SDL_AUDIODRIVER", savedDriver.c_str(), 1);
  ZRMAudioLatency::setPlaybackMs(0);
}

// Devices list, open and close on threads of their own, and each of them
// starts and ends SDL's audio subsystem: listing from several threads at
// once on the sound server keeps the subsystem up for every one of them
// (SDL's own count of its users is not thread-safe).
TEST(SdlAudioThreads, SpeakerListsFromSeveralThreadsAtOnce) {
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio binary missing";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
  std::atomic<int> empty{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        HXAudioDeviceRecord* list = nullptr;
        int32_t count = 0;
        table.getSpeakerList2(&list, &count);
        if (count < 1) ++empty;
        for (int32_t k = 0; k < count; ++k) clearDeviceRecord(list[k]);
        free(list);
      }
    });
  }
  for (auto& t : threads) t.join();
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(empty.load(), 0) << "a listing found SDL's audio subsystem gone";
}
