// System-sound capture against a private PulseAudio server: a tone played
// into a sink comes out of the capture; default changes, removed devices and
// a missing server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screenrecorder/platform/linux/audio/pulsecaptureaudio.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/pulse_fixture.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace {

constexpr int kWaitMs = 15000;

// Plays a sine (one channel per entry of hz; 0 = silent channel) into a sink
// through pacat until destroyed.
class Tone {
 public:
  Tone(const std::string& server, const std::string& sink, std::vector<double> hz, double amplitude = 0.5) {
    dir_ = hxtest::makeTempDir("tone");
    const std::string file = dir_ + "/tone.raw";
    const int rate = 48000, channels = static_cast<int>(hz.size());
    {
      std::ofstream f(file, std::ios::binary);
      std::vector<int16_t> buf(static_cast<size_t>(rate * channels));
      for (int sec = 0; sec < 60; ++sec) {
        for (int i = 0; i < rate; ++i) {
          const double t = static_cast<double>(sec * rate + i) / rate;
          for (int c = 0; c < channels; ++c) {
            const double v =
                hz[static_cast<size_t>(c)] > 0 ? amplitude * std::sin(2 * M_PI * hz[static_cast<size_t>(c)] * t) : 0.0;
            buf[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(std::lround(v * 32767.0));
          }
        }
        f.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size() * 2));
      }
    }
    hxtest::ChildSpec player;
    player.argv = {"/usr/bin/pacat", "--playback", "--device=" + sink, "--format=s16le", "--rate=48000",
                   "--channels=" + std::to_string(channels), "--raw", file};
    player.env = {{"PULSE_SERVER", server}};
    pid_ = hxtest::spawnChild(player);
  }
  ~Tone() {
    hxtest::stopChild(pid_);
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
    }
  }

 private:
  pid_t pid_ = -1;
  std::string dir_;
};

// Every block the capture delivers.
struct Sink {
  std::mutex m;
  std::vector<std::vector<int16_t>> blocks;
  std::atomic<int> errors{-1};
  std::atomic<int> starts{0};

  void attach(ICaptureAudio& cap) {
    cap.setCapturedCallback([this](char* d, int n) {
      std::vector<int16_t> b(static_cast<size_t>(n / 2));
      std::memcpy(b.data(), d, static_cast<size_t>(n));
      std::lock_guard<std::mutex> g(m);
      blocks.push_back(std::move(b));
    });
    cap.setErrorCallback([this](int code) { errors = code; });
    cap.setStartedCallback([this] { starts++; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return blocks.size();
  }
  std::vector<std::vector<int16_t>> copy() {
    std::lock_guard<std::mutex> g(m);
    return blocks;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m);
    blocks.clear();
  }
};

double rms(const std::vector<int16_t>& s, int channels, int channel) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(channel); i < s.size(); i += static_cast<size_t>(channels)) {
    sum += static_cast<double>(s[i]) * s[i];
    ++n;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

double zeroCrossingHz(const std::vector<int16_t>& s, int channels, int channel, int rate) {
  int crossings = 0;
  size_t frames = 0;
  int16_t prev = 0;
  bool first = true;
  for (size_t i = static_cast<size_t>(channel); i < s.size(); i += static_cast<size_t>(channels)) {
    if (!first && ((prev < 0) != (s[i] < 0))) ++crossings;
    prev = s[i];
    first = false;
    ++frames;
  }
  return frames ? crossings / 2.0 / (static_cast<double>(frames) / rate) : 0.0;
}

// Waits until the capture delivers a tone on channel 0 (level above a third
// of full scale's tenth) and answers the next count blocks joined.
std::vector<int16_t> awaitTone(Sink& sink, int channels, size_t count) {
  size_t from = 0;
  bool found = hxtest::waitUntil(
      [&] {
        auto b = sink.copy();
        for (; from < b.size(); ++from) {
          if (rms(b[from], channels, 0) > 3000) return true;
        }
        return false;
      },
      kWaitMs);
  if (!found) return {};
  // Skip the block where the tone begins, then take count whole blocks.
  if (!hxtest::waitUntil([&] { return sink.count() >= from + 2 + count; }, kWaitMs)) return {};
  auto b = sink.copy();
  std::vector<int16_t> joined;
  for (size_t i = from + 2; i < from + 2 + count; ++i) joined.insert(joined.end(), b[i].begin(), b[i].end());
  return joined;
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!pulse_.start(&why)) {
      if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << why;
      FAIL() << why;
    }
  }
  // A second null sink; answers its module index.
  std::string addSink(const std::string& name, const std::string& description, const std::string& extra = "") {
    const std::string module = pulse_.pactlOutput("load-module module-null-sink sink_name=" + name +
                                                  " sink_properties=device.description=" + description + " " + extra);
    if (!module.empty()) pulse_.keepAwake(name);
    return module;
  }

  hxtest::PrivatePulseServer pulse_;
};

TEST_F(PulseCapture, ToneInTheDefaultSinkComesOut) {
  struct Row {
    int rate, channels;
    size_t blockBytes;
  } rows[] = {{48000, 1, 1920}, {44100, 1, 1760}};
  Tone tone(pulse_.server(), "hxtest_null", {1000});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rate);
    hxtest::LogCapture logs;
    PulseCaptureAudio cap;
    Sink sink;
    sink.attach(cap);
    cap.setCaptureDefault(false);
    ASSERT_EQ(cap.selection().size(), 1u);
    EXPECT_EQ(cap.selection()[0].name, "HxTest_Null_Sink");
    cap.setOutputFormat(r.rate, r.channels);
    ASSERT_TRUE(cap.start());
    const auto s = awaitTone(sink, r.channels, 25);
    ASSERT_FALSE(s.empty());
    for (const auto& b : sink.copy()) ASSERT_EQ(b.size() * 2, r.blockBytes);
    EXPECT_NEAR(zeroCrossingHz(s, 1, 0, r.rate), 1000.0, 20.0);
    const double expected = 0.5 * 32767.0 / std::sqrt(2.0);
    EXPECT_NEAR(20 * std::log10(rms(s, 1, 0) / expected), 0.0, 1.0);
    EXPECT_TRUE(cap.running());
    EXPECT_EQ(sink.starts.load(), 1);
    EXPECT_FALSE(logs.contains("open audio filters.")) << "a lone loopback device runs no filters";
    cap.stop();
    EXPECT_FALSE(cap.running());
  }
}

TEST_F(PulseCapture, LoneStereoLoopbackKeepsLeftAndRight) {
  // Left 1 kHz, right 400 Hz.
  Tone tone(pulse_.server(), "hxtest_null", {1000, 400});
  hxtest::LogCapture logs;
  PulseCaptureAudio cap;
  Sink sink;
  sink.attach(cap);
  cap.setCaptureDevice({"HxTest_Null_Sink"});
  cap.setOutputFormat(48000, 2);
  ASSERT_TRUE(cap.start());
  const auto s = awaitTone(sink, 2, 25);
  ASSERT_FALSE(s.empty());
  EXPECT_NEAR(zeroCrossingHz(s, 2, 0, 48000), 1000.0, 20.0);
  EXPECT_NEAR(zeroCrossingHz(s, 2, 1, 48000), 400.0, 8.0);
  for (const auto& b : sink.copy()) ASSERT_EQ(b.size() * 2, 3840u);
  EXPECT_FALSE(logs.contains("open audio filters."));
  cap.stop();
}

TEST_F(PulseCapture, MicrophoneAndLoopbackOpenTheFilters) {
  hxtest::LogCapture logs;
  Tone tone(pulse_.server(), "hxtest_null", {1000});
  PulseCaptureAudio cap;
  Sink sink;
  sink.attach(cap);
  cap.setCaptureDefaultAll();
  ASSERT_EQ(cap.selection().size(), 2u);
  cap.setOutputFormat(48000, 1);
  ASSERT_TRUE(cap.start());
  // The microphone (a null source) is silent: the loopback tone comes out alone.
  const auto s = awaitTone(sink, 1, 25);
  ASSERT_FALSE(s.empty());
  EXPECT_NEAR(zeroCrossingHz(s, 1, 0, 48000), 1000.0, 20.0);
  EXPECT_TRUE(logs.contains("open audio filters."));
  cap.stop();
}

TEST_F(PulseCapture, DefaultSinkChangeRestartsOnTheNewSink) {
  addSink("hxtest_second", "HxTest_Second_Sink");
  Tone tone(pulse_.server(), "hxtest_second", {1000});
  PulseCaptureAudio cap;
  Sink sink;
  sink.attach(cap);
  cap.setCaptureDefault(false);
  cap.setOutputFormat(48000, 1);
  ASSERT_TRUE(cap.start());
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink.count() >= 10; }, kWaitMs));

  // The same default again changes nothing.
  ASSERT_EQ(pulse_.pactl("set-default-sink hxtest_null"), 0);
  const size_t before = sink.count();
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink.count() >= before + 25; }, kWaitMs));
  EXPECT_EQ(cap.openCount(), 1);
  for (const auto& b : sink.copy()) EXPECT_LT(rms(b, 1, 0), 100.0) << "the first sink is silent";

  ASSERT_EQ(pulse_.pactl("set-default-sink hxtest_second"), 0);
  ASSERT_TRUE(hxtest::waitUntil([&] { return cap.openCount() == 2; }, kWaitMs));
  EXPECT_EQ(cap.selection().at(0).name, "HxTest_Second_Sink");
  const auto s = awaitTone(sink, 1, 10);
  ASSERT_FALSE(s.empty());
  EXPECT_NEAR(zeroCrossingHz(s, 1, 0, 48000), 1000.0, 20.0);
  EXPECT_EQ(sink.starts.load(), 2);
  cap.stop();
}

TEST_F(PulseCapture, FollowingBothDefaultsASourceChangeRestarts) {
  pulse_.pactlOutput("load-module module-null-source source_name=hxtest_mic2 description=HxTest_Mic_Two");
  PulseCaptureAudio cap;
  Sink sink;
  sink.attach(cap);
  cap.setCaptureDefaultAll();
  cap.setOutputFormat(48000, 1);
  ASSERT_TRUE(cap.start());
  ASSERT_TRUE(hxtest::waitUntil([&] { return cap.openCount() == 1 && sink.count() >= 5; }, kWaitMs));
  ASSERT_EQ(pulse_.pactl("set-default-source hxtest_mic2"), 0);
  ASSERT_TRUE(hxtest::waitUntil([&] { return cap.openCount() == 2; }, kWaitMs));
  const auto sel = cap.selection();
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(sel[1].name, "HxTest_Mic_Two");
  cap.stop();
}

TEST_F(PulseCapture, StopDuringARestart) {
  addSink("hxtest_second", "HxTest_Second_Sink");
  for (int round = 0; round < 4; ++round) {
    PulseCaptureAudio cap;
    Sink sink;
    sink.attach(cap);
    cap.setCaptureDefault(false);
    cap.setOutputFormat(48000, 1);
    ASSERT_TRUE(cap.start());
    ASSERT_TRUE(hxtest::waitUntil([&] { return sink.count() >= 2; }, kWaitMs));
    ASSERT_EQ(pulse_.pactl(std::string("set-default-sink ") + (round % 2 ? "hxtest_null" : "hxtest_second")), 0);
    cap.stop();
    EXPECT_FALSE(cap.running());
  }
}

// The call's end and a hang-up stop the device from two threads at once, and
// the engine may stop it from inside a delivery: each ends the loop once,
// and the capture starts again afterwards.
TEST_F(PulseCapture, StopFromTwoThreadsOrFromItsOwnCallback) {
  for (const bool fromCallback : {false, true}) {
    SCOPED_TRACE(fromCallback ? "from the callback" : "from two threads");
    for (int round = 0; round < 3; ++round) {
      PulseCaptureAudio cap;
      Sink sink;
      sink.attach(cap);
      std::atomic<bool> stopInside{fromCallback};
      if (fromCallback) {
        cap.setCapturedCallback([&](char*, int) {
          if (stopInside.exchange(false)) cap.stop();
        });
      }
      cap.setCaptureDefault(false);
      cap.setOutputFormat(48000, 1);
      ASSERT_TRUE(cap.start());
      if (fromCallback) {
        ASSERT_TRUE(hxtest::waitUntil([&] { return !stopInside.load() && !cap.running(); }, kWaitMs));
      } else {
        ASSERT_TRUE(hxtest::waitUntil([&] { return sink.count() >= 1; }, kWaitMs));
        std::thread other([&] { cap.stop(); });
        cap.stop();
        other.join();
      }
      EXPECT_FALSE(cap.running());
      // Starts again and delivers.
      sink.attach(cap);
      ASSERT_TRUE(cap.start());
      EXPECT_TRUE(hxtest::waitUntil([&] { return sink.count() >= 1; }, kWaitMs));
      cap.stop();
    }
  }
}

TEST_F(PulseCapture, RemovedSinkEndsInARestartOrSilenceNeverAHang) {
  const std::string module = addSink("hxtest_second", "HxTest_Second_Sink");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(pulse_.pactl("set-default-sink hxtest_second"), 0);
  Tone tone(pulse_.server(), "hxtest_second", {1000});
  // Following the default: the server falls back to the first sink.
  {
    PulseCaptureAudio cap;
    Sink sink;
    sink.attach(cap);
    cap.setCaptureDefault(false);
    cap.setOutputFormat(48000, 1);
    ASSERT_TRUE(cap.start());
    ASSERT_FALSE(awaitTone(sink, 1, 2).empty());
    ASSERT_EQ(pulse_.pactl("unload-module " + module), 0);
    ASSERT_TRUE(hxtest::waitUntil([&] { return cap.openCount() >= 2 || sink.errors.load() == 0; }, kWaitMs));
    EXPECT_EQ(cap.selection().at(0).name, "HxTest_Null_Sink");
    cap.stop();
  }
  // Bound to a device by name: the removed device opens no more and the
  // capture reports it.
  {
    const std::string again = addSink("hxtest_third", "HxTest_Third_Sink");
    PulseCaptureAudio cap;
    Sink sink;
    sink.attach(cap);
    cap.setCaptureDevice({"HxTest_Third_Sink"});
    cap.setOutputFormat(48000, 1);
    ASSERT_TRUE(cap.start());
    ASSERT_TRUE(hxtest::waitUntil([&] { return sink.count() >= 2; }, kWaitMs));
    ASSERT_EQ(pulse_.pactl("unload-module " + again), 0);
    ASSERT_TRUE(hxtest::waitUntil([&] { return sink.errors.load() == 0; }, kWaitMs));
    EXPECT_FALSE(cap.running());
    cap.stop();
  }
}

TEST_F(PulseCapture, SelectionByName) {
  PulseCaptureAudio cap;
  const auto list = cap.endpointList();
  ASSERT_GE(list.size(), 2u);
  EXPECT_TRUE(list.front().isCapture) << "microphones are listed first";
  EXPECT_TRUE(list.back().isRender);
  cap.setCaptureDevice({"No Such Device"});
  EXPECT_TRUE(cap.selection().empty());
  EXPECT_FALSE(cap.start());
  cap.setCaptureDevice({"HxTest_Null_Sink", "No Such Device", "HxTest_Microphone"});
  const auto sel = cap.selection();
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(sel[0].id, "hxtest_null");
  EXPECT_EQ(sel[1].id, "hxtest_mic");
  ASSERT_TRUE(cap.start());
  EXPECT_FALSE(cap.start()) << "already started";
  cap.stop();
  cap.stop();
}

TEST_F(PulseCapture, SixChannel96kSinkIsConverted) {
  addSink("hxtest_surround", "HxTest_Surround", "rate=96000 channels=6");
  ASSERT_EQ(pulse_.pactl("set-default-sink hxtest_surround"), 0);
  Tone tone(pulse_.server(), "hxtest_surround", {1000});
  PulseCaptureAudio cap;
  Sink sink;
  sink.attach(cap);
  cap.setCaptureDefault(false);
  cap.setOutputFormat(48000, 1);
  ASSERT_TRUE(cap.start());
  const auto s = awaitTone(sink, 1, 25);
  ASSERT_FALSE(s.empty());
  for (const auto& b : sink.copy()) ASSERT_EQ(b.size() * 2, 1920u);
  EXPECT_NEAR(zeroCrossingHz(s, 1, 0, 48000), 1000.0, 20.0);
  cap.stop();
}

TEST_F(PulseCapture, RawDumpIsPrivateAndAnnounced) {
  const std::string dir = hxtest::makeTempDir("capdump");
  std::ofstream(dir + "/debugconfig.json") << "{}";
  PulseCaptureAudio::setDumpFolderSource([dir] { return dir; });
  hxtest::LogCapture logs;
  {
    PulseCaptureAudio cap;
    Sink sink;
    sink.attach(cap);
    cap.setCaptureDefault(false);
    cap.setOutputFormat(48000, 1);
    ASSERT_TRUE(cap.start());
    ASSERT_TRUE(hxtest::waitUntil([&] { return sink.count() >= 5; }, kWaitMs));
    cap.stop();
  }
  PulseCaptureAudio::setDumpFolderSource(nullptr);
  std::string found;
  if (FILE* p = popen(("ls " + dir).c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof(buf), p)) {
      std::string n(buf);
      if (n.rfind("capture_audio_", 0) == 0) found = dir + "/" + n.substr(0, n.size() - 1);
    }
    pclose(p);
  }
  ASSERT_FALSE(found.empty());
  struct stat st;
  ASSERT_EQ(stat(found.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GE(st.st_size, 5 * 1920);
  EXPECT_EQ(logs.count(found), 1u) << "announced once with its path";
  if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) {
  }
}

TEST(PulseCaptureNoServer, ErrorCallbackThenNothing) {
  const char* old = getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/halvoran-no-server", 1);
  {
    PulseCaptureAudio cap;
    EXPECT_TRUE(cap.endpointList().empty());
    Sink sink;
    sink.attach(cap);
    cap.setCaptureDefault(false);
    cap.setOutputFormat(48000, 1);
    ASSERT_TRUE(cap.start()) << "the default is looked up again when the devices open";
    ASSERT_TRUE(hxtest::waitUntil([&] { return sink.errors.load() == 0; }, kWaitMs));
    EXPECT_FALSE(cap.running());
    EXPECT_EQ(sink.count(), 0u);
    cap.stop();
  }
  if (old) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

}  // namespace
