// The audio engine on the real device: host audio pushed into an external
// stream comes out of the speaker (SDL's disk driver writes what it plays).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/FFMpegExternalAudioStream.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "device_support.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/audio_signals.h"

namespace {

class QuietTransport : public ZRMAudioEngineTransport {
 public:
  int sendAudioData(const shared_const_buffer&, const shared_const_buffer&, uint16_t) override { return 1; }
  int32_t suggestedBitrate() override { return 0; }
  int32_t suggestedAudioBitrate() override { return 130; }
  void setAudioMuted(bool) override {}
  Participants activeParticipants() const override {
    return std::make_shared<const std::unordered_map<int64_t, int32_t>>();
  }
  int64_t localUid() const override { return 1; }
};

using devtest::NoEndpoints;

}  // namespace

TEST(EngineOnDeviceTest, HostAudioReachesTheSpeaker) {
  ZRMDispatch::sharedInst.init(2);
  const std::string dir = hxtest::makeTempDir("engdev");
  set_dev_conf_dir(dir);
  const std::string played = dir + "/played.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
  setAudioEndpointEnumerator(std::make_shared<NoEndpoints>());
  // The microphone hears 440 Hz; only the pushed 1 kHz may be played.
  ffmepg_audio_device_impl::setInputOverrideForTest("lavfi",
                                                    "sine=frequency=440:sample_rate=48000:samples_per_frame=960");
  static const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();

  auto engine = ZRMAudioEngine::init();
  engine->setHXAudioDeviceCImpl(&table);
  engine->setTransportSession(std::make_shared<QuietTransport>());
  engine->setHXExternalAudioStreamImplFactory(FFMpegExternalAudioStreamImplFactory);
  engine->Start();
  ASSERT_TRUE(engine->getDevice());
  ASSERT_TRUE(hxtest::waitUntil([&] { return engine->getDevice()->isRunning() == 1; }, 10000));

  auto stream = engine->addExternalAudioStream(44100, 2);
  ASSERT_TRUE(stream);
  const auto mono = audiotest::tone(44100, 1000, 8000, 44100);  // 1 s
  std::vector<int16_t> stereo(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  const auto* bytes = reinterpret_cast<const uint8_t*>(stereo.data());
  ASSERT_TRUE(stream->append(bytes, static_cast<unsigned>(stereo.size() * 2)));
  auto* ext = dynamic_cast<HXExternalAudioStream*>(stream.get());
  ASSERT_NE(ext, nullptr);
  // The speaker takes it out of the ring as it plays.
  ASSERT_TRUE(hxtest::waitUntil([&] { return ext->storedBytes() < 1920; }, 30000));
  // The engine lets go of the device on a thread of its own; holding it here
  // closes it on this thread, so the played file is complete before it is
  // read and nothing of the device is still running at process exit.
  auto device = engine->getDevice();
  engine->Stop();
  EXPECT_FALSE(stream->isValid());
  ASSERT_TRUE(hxtest::waitUntil([&] { return device.use_count() == 1; }, 10000));
  device.reset();

  const std::string file = hxtest::readFile(played);
  std::vector<int16_t> out(file.size() / 2);
  memcpy(out.data(), file.data(), out.size() * 2);
  ASSERT_GT(out.size(), 48000u / 2);
  const double at1k = audiotest::goertzel(out.data(), out.size(), 48000, 1000);
  const double at440 = audiotest::goertzel(out.data(), out.size(), 48000, 440);
  EXPECT_GT(at1k, 100 * (at440 + 1)) << at1k << " vs " << at440;

  engine.reset();
  ffmepg_audio_device_impl::setInputOverrideForTest("", "");
  setAudioEndpointEnumerator(nullptr);
}
