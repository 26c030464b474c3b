#pragma once
// Plays a raw PCM file (16-bit, the device's playback format) into an audio
// device for the speaker test, metering each played frame.
//
//   auto player = std::make_shared<ZRMLocalPcmAudioGraphDelegate>(path, meter, finished);
//   if (player->open()) { device->setDelegate(player); device->Start(); player->start(); }
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMTestSpeakerDelegate {
 public:
  // The file was played to its end (on the device's playback thread).
  virtual void onTestSpeakerFinished() = 0;
  virtual ~ZRMTestSpeakerDelegate() = default;
};

class HX_EXPORT ZRMLocalPcmAudioGraphDelegate : public ZRMAudioGraphDelegate {
 public:
  ZRMLocalPcmAudioGraphDelegate(std::string path, std::shared_ptr<ZRMAudioDeviceVolumeDelegate> volume,
                                std::shared_ptr<ZRMTestSpeakerDelegate> finished);
  ~ZRMLocalPcmAudioGraphDelegate() override;

  void onNewAudioRecordingData(HXAudioBuffer&) override {}
  // Fills the whole buffer from the file; 0 once the file is at its end (a
  // final partial frame is not played) or before start().
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& out, HXAudioBuffer* copy) override;
  void onAudioDeviceRestart() override {}

  // Opens the file once; false when it cannot be read.
  bool open();
  void start() { playing_.store(true); }
  bool playing() const { return playing_.load(); }

 private:
  const std::shared_ptr<ZRMAudioDeviceVolumeDelegate> volumeDelegate_;
  const std::shared_ptr<ZRMTestSpeakerDelegate> testSpeakerDelegate_;
  const std::string pcmFilePath_;
  std::mutex fileMutex_;
  std::ifstream pcmFile_;  // fileMutex_
  std::atomic<bool> playing_{false};
};
