// Engine A on the platform's audio device with a generated 440 Hz microphone
// (FFmpeg lavfi), engine B on the same device kind with a silent microphone;
// both speakers are SDL's disk driver. A's tone crosses an in-memory
// transport and is found in what B's speaker played.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/audio_signals.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

constexpr int64_t kA = 11;
constexpr int64_t kB = 22;

class NoEndpoints : public AudioEndpointEnumerator {
 public:
  bool enumerate(bool, std::vector<ZRMDeviceId>&) override { return true; }
  ZRMDeviceId defaultEndpoint(bool) override { return ZRMDeviceId(); }
};

// Hands every encoded frame straight to the peer engine.
class Wire : public ZRMAudioEngineTransport {
 public:
  Wire(int64_t uid, Participants members) : uid(uid), members(std::move(members)) {}
  int sendAudioData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid) override {
    std::shared_ptr<ZRMAudioEngine> p;
    {
      std::lock_guard<std::mutex> g(lock);
      p = peer.lock();
      ++sent;
    }
    if (p) p->didReceiveAudioData(payload, context, static_cast<int16_t>(seqid), uid);
    return 1;
  }
  int32_t suggestedBitrate() override { return 0; }
  int32_t suggestedAudioBitrate() override { return 130; }
  void setAudioMuted(bool) override {}
  Participants activeParticipants() const override { return members; }
  int64_t localUid() const override { return uid; }
  void connect(std::weak_ptr<ZRMAudioEngine> e) {
    std::lock_guard<std::mutex> g(lock);
    peer = std::move(e);
  }
  int sentCount() {
    std::lock_guard<std::mutex> g(lock);
    return sent;
  }

 private:
  const int64_t uid;
  const Participants members;
  std::mutex lock;
  std::weak_ptr<ZRMAudioEngine> peer;
  int sent = 0;
};

// The platform table, with device destruction counted: Stop releases each
// device on a thread of its own, and the test waits for both before the
// process-wide device services go at exit.
HXAudioDeviceCImpl g_real;
std::atomic<int> g_destroyed{0};
void countedDestroy(HXAudioDeviceC* header) {
  g_real.destroyObject(header);
  g_destroyed++;
}

std::vector<int16_t> readPcm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

TEST(AudioDeviceCall, GeneratedMicrophoneReachesTheOtherSpeaker) {
  ZRMDispatch::sharedInst.init(2);
  const std::string dir = hxtest::makeTempDir("engine_device_call");
  set_dev_conf_dir(dir);
  setAudioEndpointEnumerator(std::make_shared<NoEndpoints>());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  g_real = getFFMpegHXAudioDeviceCImpl();
  static HXAudioDeviceCImpl table = g_real;
  table.destroyObject = countedDestroy;

  auto members = std::make_shared<std::unordered_map<int64_t, int32_t>>();
  (*members)[kA] = 0;
  (*members)[kB] = 1;
  auto wa = std::make_shared<Wire>(kA, members);
  auto wb = std::make_shared<Wire>(kB, members);
  auto a = ZRMAudioEngine::init();
  auto b = ZRMAudioEngine::init();
  HXDefAudioFilterConfig cfg;
  cfg.denoiseLevel = -1;  // a steady tone would be learnt as noise
  for (auto& e : {a, b}) {
    e->setHXAudioDeviceCImpl(&table);
    e->setDefaultAudioFilterConfig(cfg);
  }
  a->setTransportSession(wa);
  b->setTransportSession(wb);
  wa->connect(b);
  wb->connect(a);

  // Each device reads the input and the output file when it opens.
  ffmepg_audio_device_impl::setInputOverrideForTest("lavfi", "sine=frequency=440:sample_rate=48000:samples_per_frame=480");
  setenv("SDL_DISKAUDIOFILE", (dir + "/a_played.raw").c_str(), 1);
  a->Start();
  ffmepg_audio_device_impl::setInputOverrideForTest("lavfi", "anullsrc=r=48000:cl=mono");
  setenv("SDL_DISKAUDIOFILE", (dir + "/b_played.raw").c_str(), 1);
  b->Start();
  ASSERT_EQ(a->getisMuted(), 0) << "A's device did not open";
  ASSERT_EQ(b->getisMuted(), 0) << "B's device did not open";

  const std::string played = dir + "/b_played.raw";
  const bool enough = hxtest::waitUntil(
      [&] {
        std::ifstream f(played, std::ios::binary | std::ios::ate);
        return f && f.tellg() >= 48000 * 2 * 4;  // 4 s of B's speaker
      },
      30000);
  a->Stop();
  b->Stop();
  EXPECT_TRUE(hxtest::waitUntil([&] { return g_destroyed.load() == 2; }, 20000));
  ffmepg_audio_device_impl::setInputOverrideForTest("", "");
  setAudioEndpointEnumerator(nullptr);
  ASSERT_TRUE(enough);
  EXPECT_GT(wa->sentCount(), 100);

  const auto pcm = readPcm(played);
  ASSERT_GT(pcm.size(), 48000u * 3);
  // Measured per 100 ms block and averaged: a playout pause on a busy
  // machine restarts the tone at another phase, and one sum over the whole
  // stretch would let the parts cancel.
  const size_t block = 4800;
  double at440 = 0, at1000 = 0;
  size_t blocks = 0;
  for (size_t i = pcm.size() / 2; i + block <= pcm.size(); i += block, ++blocks) {
    at440 += audiotest::goertzel(pcm.data() + i, block, 48000, 440);
    at1000 += audiotest::goertzel(pcm.data() + i, block, 48000, 1000);
  }
  ASSERT_GT(blocks, 0u);
  at440 /= static_cast<double>(blocks);
  at1000 /= static_cast<double>(blocks);
  EXPECT_GT(at440, 1e4) << "440 Hz power " << at440;
  EXPECT_GT(at440, 100 * at1000);
}

}  // namespace
