#pragma once
// Audio engine of the screen-share participant: the call audio engine with
// the computer's sound as its input (ScreenRecordAudioDevice), 20 ms frames
// coded for music, no filters until unmuted, received audio ignored. Muting
// switches the loopback capture off; the device then sends silence. Once
// stopped it stays stopped.
//
//   auto engine = ScreenRecorderAudioEngine::create();
//   engine->setHXAudioDeviceCImpl(getScreenRecordAudioDeviceCImpl());
//   engine->PrepareAudioSession();
//   engine->Start();
//   engine->setMute(1);
#include <atomic>
#include <memory>

#include "zrmkit/audio/ZRMAudioEngine.h"

class ScreenRecorderAudioEngine : public ZRMAudioEngine {
 public:
  static std::shared_ptr<ScreenRecorderAudioEngine> create();
  ~ScreenRecorderAudioEngine() override = default;

  void didReceiveAudioData(const shared_const_buffer& payload, const shared_const_buffer& context, int16_t seqid,
                           int64_t from) override;
  bool PrepareAudioSession() override;
  void Start() override;
  void Stop() override;
  void setMute(int mute) override;
  void onRecvExternalPlaybackbuffer(char* data, int len) override;

  bool isStopped() const { return stopped.load(); }

 protected:
  ScreenRecorderAudioEngine() = default;

 private:
  std::atomic<bool> stopped{false};
  // The last mute asked for; Start unmutes the base, so it is applied again.
  std::atomic<bool> wantMuted{false};
};
