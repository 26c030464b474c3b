#include "screenrecorder/audio/screenrecordaudiodevice.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace screen_record_audio {

std::atomic<uint64_t> gCapturedBytes{0};
std::atomic<uint64_t> gReferenceBytes{0};

std::mutex gSeamLock;
std::function<std::unique_ptr<ICaptureAudio>()> gCaptureFactory;                  // gSeamLock
std::function<void(int, const std::atomic<bool>&)> gRoundSleeper;                  // gSeamLock

// Shared zero block of every silence delivery.
const char gSilence[ScreenRecordAudioDevice::kSilenceBytes] = {};

constexpr int kRoundMs = 20;
constexpr int64_t kCaptureGapMs = 40;
constexpr int kLogRounds = 500;

}  // namespace screen_record_audio

namespace sra = screen_record_audio;


ScreenRecordAudioDevice::ScreenRecordAudioDevice() : object_(std::make_unique<Object>()) {
  object_->header = HXAudioDeviceC{};
  object_->device = this;
  sra::gCapturedBytes = 0;
  sra::gReferenceBytes = 0;
  silence_ = std::thread([this] { silenceThread(); });
}

ScreenRecordAudioDevice::~ScreenRecordAudioDevice() {
  HXLOG_AS(2, "ScreenRecordAudioDevice::stop", "screenrecord device stop");
  if (capture_) capture_->stop();
  running_ = false;
  threadStop_ = true;
  {
    std::lock_guard<std::mutex> g(sleepLock_);
  }
  sleepCv_.notify_all();
  if (silence_.joinable()) silence_.join();
  capture_.reset();
}

HXAudioDeviceC* ScreenRecordAudioDevice::header() { return &object_->header; }

ScreenRecordAudioDevice* ScreenRecordAudioDevice::fromHeader(HXAudioDeviceC* header) {
  return header ? reinterpret_cast<Object*>(header)->device : nullptr;
}

uint64_t ScreenRecordAudioDevice::capturedBytes() { return sra::gCapturedBytes.load(); }
uint64_t ScreenRecordAudioDevice::referenceBytes() { return sra::gReferenceBytes.load(); }
void ScreenRecordAudioDevice::addReferenceBytes(uint64_t n) { sra::gReferenceBytes += n; }

void ScreenRecordAudioDevice::setCaptureFactory(std::function<std::unique_ptr<ICaptureAudio>()> factory) {
  std::lock_guard<std::mutex> g(sra::gSeamLock);
  sra::gCaptureFactory = std::move(factory);
}

void ScreenRecordAudioDevice::setRoundSleeper(std::function<void(int, const std::atomic<bool>&)> sleeper) {
  std::lock_guard<std::mutex> g(sra::gSeamLock);
  sra::gRoundSleeper = std::move(sleeper);
}

bool ScreenRecordAudioDevice::openDevice(int sampleRate, const char* name) {
  sampleRate_ = sampleRate;
  object_->header.sampleRate = sampleRate;
  HXLOG_AS(2, "ScreenRecordAudioDevice::openDevice", "------screenrecord open device . samplerate %d, device id is %s",
           sampleRate, name ? name : "");
  if (!inputOpen_) {
    openInputDev(sampleRate);
    inputOpen_ = true;
  }
  return true;
}

void ScreenRecordAudioDevice::openInputDev(int sampleRate) {
  HXLOGI("screenrecord open by samplerate %d", sampleRate);
  if (!capture_) {
    std::function<std::unique_ptr<ICaptureAudio>()> factory;
    {
      std::lock_guard<std::mutex> g(sra::gSeamLock);
      factory = sra::gCaptureFactory;
    }
    capture_ = factory ? factory() : createCaptureAudio();
  }
  if (!capture_) return;
  // The loopback always follows the default playback device.
  capture_->setCaptureDefault(false);
  capture_->setOutputFormat(sampleRate, 1);
  capture_->setCapturedCallback([this](char* data, int length) { onCapturedBuffer(data, length); });
  capture_->setErrorCallback([this](int) { inputOpen_ = false; });
  capture_->setStartedCallback([this] { onStarted(); });
}

void ScreenRecordAudioDevice::start(void* owner) {
  HXLOG_AS(2, "start", "screen record audio start");
  HXLOG_AS(2, "ScreenRecordAudioDevice::start", "screenrecord device start, volume %d", volume_.load());
  if (running_) return;
  owner_ = owner;
  if (volume_ > 0) {
    if (capture_) capture_->start();
  } else {
    HXLOG_AS(2, "ScreenRecordAudioDevice::start", "screenrecord device no need start");
  }
}

void ScreenRecordAudioDevice::stop() {
  HXLOG_AS(2, "ScreenRecordAudioDevice::stop", "screenrecord device stop");
  if (capture_) capture_->stop();
  running_ = false;
}

void ScreenRecordAudioDevice::onStarted() {
  running_ = true;
  if (object_->header.restartCallback) {
    HXLOGI("screenrecord device restarted.");
    sra::gCapturedBytes = 0;
    sra::gReferenceBytes = 0;
    object_->header.restartCallback(owner_.load());
  }
}

void ScreenRecordAudioDevice::onCapturedBuffer(char* data, int length) {
  lastCaptureMs_ = ZRMClock::serverNowMs();
  HXAudioRecordingCallback cb = object_->header.recordingCallback;
  if (!cb) return;
  std::lock_guard<std::mutex> g(deliverLock_);
  sra::gCapturedBytes += static_cast<uint64_t>(length > 0 ? length : 0);
  const int64_t begin = ZRMClock::steadyMs();
  cb(owner_.load(), HXAudioBufferC{1, length, data, 0});
  const int64_t took = ZRMClock::steadyMs() - begin;
  if (took > 1000) {
    HXLOGW("onrecord callback too slow, duration %llu, %d bytes", static_cast<unsigned long long>(took), length);
  }
}

void ScreenRecordAudioDevice::sleepRound() {
  std::function<void(int, const std::atomic<bool>&)> sleeper;
  {
    std::lock_guard<std::mutex> g(sra::gSeamLock);
    sleeper = sra::gRoundSleeper;
  }
  if (sleeper) {
    sleeper(sra::kRoundMs, threadStop_);
    return;
  }
  std::unique_lock<std::mutex> g(sleepLock_);
  sleepCv_.wait_for(g, std::chrono::milliseconds(sra::kRoundMs), [this] { return threadStop_.load(); });
}

void ScreenRecordAudioDevice::silenceThread() {
  HXLOGI("screenrecord device slient thread in");
  uint64_t rounds = 0;
  while (!threadStop_) {
    void* owner = owner_.load();
    if (owner) {
      if (++rounds % sra::kLogRounds == 0) {
        const uint64_t captured = sra::gCapturedBytes.load(), reference = sra::gReferenceBytes.load();
        HXLOGI("screenrecord device capture:%llu, render:%llu, diff:%d", static_cast<unsigned long long>(captured),
               static_cast<unsigned long long>(reference),
               static_cast<int>(static_cast<uint32_t>(captured) - static_cast<uint32_t>(reference)));
      }
      const bool capturing = inputOpen_ && running_;
      if (!capturing && ZRMClock::serverNowMs() - lastCaptureMs_.load() > sra::kCaptureGapMs) {
        std::unique_lock<std::mutex> g(deliverLock_, std::try_to_lock);
        HXAudioRecordingCallback cb = object_->header.recordingCallback;
        if (g.owns_lock() && cb) {
          sra::gCapturedBytes += kSilenceBytes;
          cb(owner, HXAudioBufferC{1, kSilenceBytes, const_cast<char*>(sra::gSilence), 0});
        }
      }
    }
    sleepRound();
  }
  HXLOGI("screenrecord device slient thread out");
}

// ---------------------------------------------------------------------------
// Function table
// ---------------------------------------------------------------------------

namespace screen_record_audio {

HXAudioDeviceC* createImpl(void*) {
  HXLOG_AS(2, "create_impl", "screen record audio create_impl");
  auto* dev = new ScreenRecordAudioDevice();
  return dev->header();
}

void destroyImpl(HXAudioDeviceC* header) {
  HXLOG_AS(2, "dector_impl", "screen record audio dector_impl");
  delete ScreenRecordAudioDevice::fromHeader(header);
}

bool createDevice(HXAudioDeviceC* header, int32_t rate) {
  HXLOG_AS(2, "create_device", "screen record audio create_device");
  auto* dev = ScreenRecordAudioDevice::fromHeader(header);
  return dev && dev->openDevice(rate, nullptr);
}

bool createDeviceByName(HXAudioDeviceC* header, int32_t rate, bool input, const char* name) {
  HXLOG_AS(2, "create_device_2", "screen record audio create_device2");
  auto* dev = ScreenRecordAudioDevice::fromHeader(header);
  if (!dev) return false;
  if (!input) {
    // Nothing is played: the output direction only logs.
    header->sampleRate = rate;
    HXLOG_AS(2, "ScreenRecordAudioDevice::openDevice",
             "------screenrecord open device . samplerate %d, device id is %s", rate, name ? name : "");
    return true;
  }
  return dev->openDevice(rate, name);
}

void start(HXAudioDeviceC* header, void* owner) {
  if (auto* dev = ScreenRecordAudioDevice::fromHeader(header)) dev->start(owner);
}

void stop(HXAudioDeviceC* header) {
  HXLOG_AS(2, "stop", "screen record audio stop");
  if (auto* dev = ScreenRecordAudioDevice::fromHeader(header)) dev->stop();
}

void restart(HXAudioDeviceC*, void*) { HXLOG_AS(2, "restart", "screen record audio restart"); }

bool isRunning(HXAudioDeviceC* header) {
  auto* dev = ScreenRecordAudioDevice::fromHeader(header);
  return dev && dev->isRunning();
}

void setMicrophoneVolume(HXAudioDeviceC* header, int32_t volume) {
  if (auto* dev = ScreenRecordAudioDevice::fromHeader(header)) dev->setVolume(volume);
}

HXAudioDeviceCImpl makeTable() {
  HXAudioDeviceCImpl t{};
  t.createObject = &createImpl;
  t.destroyObject = &destroyImpl;
  t.createDevice = &createDevice;
  t.createDeviceByName = &createDeviceByName;
  t.start = &start;
  t.stop = &stop;
  t.restart = &restart;
  t.isRunning = &isRunning;
  t.setMicrophoneVolume = &setMicrophoneVolume;
  return t;
}

}  // namespace screen_record_audio

const HXAudioDeviceCImpl* getScreenRecordAudioDeviceCImpl() {
  static const HXAudioDeviceCImpl table = sra::makeTable();
  return &table;
}
