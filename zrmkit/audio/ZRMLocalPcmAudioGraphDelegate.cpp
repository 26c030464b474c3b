#include "zrmkit/audio/ZRMLocalPcmAudioGraphDelegate.h"

ZRMLocalPcmAudioGraphDelegate::ZRMLocalPcmAudioGraphDelegate(std::string path,
                                                             std::shared_ptr<ZRMAudioDeviceVolumeDelegate> volume,
                                                             std::shared_ptr<ZRMTestSpeakerDelegate> finished)
    : volumeDelegate_(std::move(volume)), testSpeakerDelegate_(std::move(finished)), pcmFilePath_(std::move(path)) {}

ZRMLocalPcmAudioGraphDelegate::~ZRMLocalPcmAudioGraphDelegate() {
  std::lock_guard<std::mutex> g(fileMutex_);
  if (pcmFile_.is_open()) pcmFile_.close();
}

bool ZRMLocalPcmAudioGraphDelegate::open() {
  std::lock_guard<std::mutex> g(fileMutex_);
  if (!pcmFile_.is_open()) pcmFile_.open(pcmFilePath_, std::ios::binary);
  return pcmFile_.is_open();
}

unsigned ZRMLocalPcmAudioGraphDelegate::onRequestAudioPlaybackData(HXAudioBuffer& out, HXAudioBuffer*) {
  if (!playing_.load() || !out.data || out.size <= 0) return 0;
  bool ended;
  {
    std::lock_guard<std::mutex> g(fileMutex_);
    if (!pcmFile_.is_open()) return 0;
    pcmFile_.read(static_cast<char*>(out.data), out.size);
    ended = pcmFile_.gcount() != out.size;
    if (ended) pcmFile_.close();
  }
  if (!ended) {
    if (volumeDelegate_) volumeDelegate_->setAudioFrameVolume(static_cast<const char*>(out.data), out.size);
    return static_cast<unsigned>(out.size);
  }
  // Reported once: only the request that ends playing tells the delegate.
  if (playing_.exchange(false) && testSpeakerDelegate_) testSpeakerDelegate_->onTestSpeakerFinished();
  return 0;
}
