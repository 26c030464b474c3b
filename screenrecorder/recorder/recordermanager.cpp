#include "screenrecorder/recorder/recordermanager.h"

#include <algorithm>
#include <chrono>

#include "screenrecorder/detectorimpl.h"
#include "screenrecorder/muxer/zrmmuxer.h"
#include "screenrecorder/video/screenrecordervideoengine.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

// ===========================================================================
// RecorderAudioMixer

RecorderAudioMixer::RecorderAudioMixer(std::weak_ptr<ZRMAudioMixerDelegate> delegate, int frameBytes)
    : ZRMAudioMixer(std::move(delegate)), frameBytes_(frameBytes) {}

void RecorderAudioMixer::putPlayback(const shared_const_buffer& pcm) {
  if (pcm.size() == 0) return;
  std::lock_guard<std::mutex> g(lock_);
  playback_.putData(reinterpret_cast<const char*>(pcm.data()), static_cast<int>(pcm.size()));
}

void RecorderAudioMixer::putMicrophone(const shared_const_buffer& pcm) {
  if (pcm.size() == 0) return;
  std::lock_guard<std::mutex> g(lock_);
  microphone_.putData(reinterpret_cast<const char*>(pcm.data()), static_cast<int>(pcm.size()));
}

bool RecorderAudioMixer::ready() {
  std::lock_guard<std::mutex> g(lock_);
  return playback_.hasFrameOfSize(frameBytes_) && microphone_.availableDataSize() > frameBytes_;
}

bool RecorderAudioMixer::takeFrames(std::vector<shared_const_buffer>& sources) {
  sources.clear();
  std::vector<uint8_t> a(static_cast<size_t>(frameBytes_)), b(static_cast<size_t>(frameBytes_));
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!playback_.hasFrameOfSize(frameBytes_) || microphone_.availableDataSize() <= frameBytes_) return false;
    playback_.getData(reinterpret_cast<char*>(a.data()), frameBytes_);
    microphone_.getData(reinterpret_cast<char*>(b.data()), frameBytes_);
  }
  sources.emplace_back(std::move(a));
  sources.emplace_back(std::move(b));
  return true;
}

void RecorderAudioMixer::clean() {
  std::lock_guard<std::mutex> g(lock_);
  playback_.clean();
  microphone_.clean();
}

// ===========================================================================
// RecorderManager

std::shared_ptr<RecorderManagerProtocol> RecorderManagerProtocol::init(
    std::shared_ptr<ZRMCallManagerProtocol> callManager) {
  return std::make_shared<RecorderManager>(std::move(callManager));
}

RecorderManager::RecorderManager(std::shared_ptr<ZRMCallManagerProtocol> callManager)
    : callManager_(std::move(callManager)) {}

RecorderManager::~RecorderManager() {
  // A running recording ends with its file finished and its threads joined.
  if (started_.load()) stopLocked();
  releasekitNativeAudioOutput();
  releasePluginAudioOutput();
}

namespace {

int64_t minimumBitrate(int64_t pixels) {
  if (pixels <= 307200) return 655360;
  if (pixels <= 921600) return 1048576;
  if (pixels <= 2073600) return 2097152;
  return 3145728;
}

// The capture holds its delegate strongly; the manager is reached weakly so
// that a running capture does not keep it alive.
class WeakCaptureDelegate : public ZRMVideoCaptureDelegate {
 public:
  explicit WeakCaptureDelegate(std::weak_ptr<RecorderManager> m) : manager_(std::move(m)) {}
  void onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                             std::shared_ptr<ZRMVideoFrameContext> context) override {
    if (auto m = manager_.lock()) m->onNewVideoCaptureData(std::move(frame), std::move(context));
  }

 private:
  std::weak_ptr<RecorderManager> manager_;
};

HXVideoSize presetSize(int preset) {
  switch (preset) {
    case 4: return HXVideoSize{640, 480};
    case 6: return HXVideoSize{1920, 1080};
    case 7: return HXVideoSize{3840, 2160};
    default: return HXVideoSize{1280, 720};
  }
}

}  // namespace

std::shared_ptr<ZRMAudioEngine> RecorderManager::callAudioEngine() {
  auto cm = std::dynamic_pointer_cast<ZRMCallManager>(callManager_);
  return cm ? cm->getAudioEngine() : nullptr;
}

int RecorderManager::callSampleRate() {
  auto engine = callAudioEngine();
  const int rate = engine ? engine->getAudioSampleRate() : 0;
  return rate > 0 ? rate : 48000;
}

RecorderManager::Chosen RecorderManager::chosen() {
  std::lock_guard<std::recursive_mutex> g(startStopLock_);
  return chosen_;
}

std::shared_ptr<ZRMMuxerAdapter> RecorderManager::writer() { return std::atomic_load(&writer_); }

int64_t RecorderManager::audioClockMs() {
  std::lock_guard<std::mutex> g(audioLock_);
  return audioClock_;
}

bool RecorderManager::SetExcludeWindows(std::vector<WindowHandle>& windows) {
  std::lock_guard<std::recursive_mutex> g(startStopLock_);
  return capture_ ? capture_->SetExcludeWindows(windows) : false;
}

bool RecorderManager::SelectWindow(int32_t window) {
  std::lock_guard<std::recursive_mutex> g(startStopLock_);
  return capture_ ? capture_->SelectWindow(static_cast<WindowHandle>(window)) : false;
}

bool RecorderManager::SelectScreen(int id) {
  std::lock_guard<std::recursive_mutex> g(startStopLock_);
  return capture_ ? capture_->SelectScreen(id) : false;
}

void RecorderManager::option(float scale, int64_t bitrate, int frameRate, int preset, int codecCategory) {
  HXLOGI("scale: %f, bitrate: %lld, frame rate: %d, preset: %d, codec id: %d", static_cast<double>(scale),
         static_cast<long long>(bitrate), frameRate, preset, codecCategory);
  scale_.store(scale);
  bitrate_.store(bitrate);
  frameRate_.store(frameRate);
  preset_.store(preset);
  codecCategory_.store(codecCategory);
}

void RecorderManager::setDelegate(std::shared_ptr<RecorderManagerDelegate> delegate) {
  std::atomic_store(&delegate_, std::move(delegate));
}

void RecorderManager::start(const std::string& path, const std::string& title) {
  std::lock_guard<std::recursive_mutex> g(startStopLock_);
  HXLOGI("this: %p, path: %s, title: %s", static_cast<void*>(this), path.c_str(), title.c_str());
  if (started_.load()) {
    HXLOGE("has started");
    return;
  }
  path_ = path;
  CaptureFactory factory = captureFactory_ ? captureFactory_ : CaptureFactory(createScreenCaptureImpl);
  capture_ = ZRMScreenCapture::create(factory);
  capture_->setWindowTitle(title);
  int frameRate = frameRate_.load();
  if (!capture_->setCaptureFrameRate(frameRate)) frameRate = capture_->getCaptureFrameRate();
  if (!capture_->CaptureSessionCreate()) {
    HXLOGE("CaptureSessionCreate failed - this: %p", static_cast<void*>(this));
    return;
  }
  capture_->setDelegate(std::make_shared<WeakCaptureDelegate>(weak_from_this()));
  const HXVideoSize captured = capture_->getCaptureVideoSize();
  const int capturedRate = frameRate;

  int gop = 900;
  detector_ = detectorFactory_ ? detectorFactory_() : std::make_shared<DetectorImpl>();
  detector_->setCapture(capture_->session());
  detector_->automaticDetect();
  const auto results = detector_->getResults();
  if (!detector_->isFinished()) detector_->cancel();
  if (!results.empty()) {
    const ScreenRecordParameter* pick = &results.back();
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
      if (it->width == captured.width && it->height == captured.height) {
        pick = &*it;
        break;
      }
    }
    if (pick->frame_rate < frameRate || frameRate < 1) frameRate = pick->frame_rate;
    gop = pick->gop;
    HXLOGI("set output parameter as tested. outputSize: %d X %d, frameRate:%d, gopSize:%d", pick->width,
           pick->height, frameRate, gop);
  }

  const HXVideoSize size = presetSize(preset_.load());
  const int64_t minimum = minimumBitrate(static_cast<int64_t>(size.width) * size.height);
  const int64_t bitrate = std::max(bitrate_.load(), minimum);
  const int sampleRate = callSampleRate();
  HXLOGI("this: %p, sample rate: %d, video size: (%dx%d), min bitrate: %lld, adjust bitrate: %lld, codec id: %d",
         static_cast<void*>(this), sampleRate, size.width, size.height, static_cast<long long>(minimum),
         static_cast<long long>(bitrate), codecCategory_.load());
  chosen_ = Chosen{size.width, size.height, frameRate, gop, bitrate, sampleRate};

  // The writer is set up as ZRMMuxerAdapter::init does, keeping what its
  // start answers.
  auto writer = writerFactory_ ? writerFactory_() : ZRMMuxerAdapter::init();
  writer->setFilePath(path);
  writer->setAudioSampleRate(sampleRate);
  writer->setAudioSampleFormat(1);
  writer->setAudioChannels(1);
  writer->setAudioFrameSize(480);
  writer->setAudioBitrate(128000);
  writer->setVideoSize(size.width, size.height);
  writer->setPixelFormat(0);
  writer->setAverageBitrate(static_cast<int>(bitrate));
  writer->setMaxBitrate(static_cast<int>(2 * bitrate));
  writer->setFrameRate(frameRate);
  writer->setGopSize(gop);
  writer->setVideoCodecCategory(codecCategory_.load());
  const int prepared = writer->start();
  std::atomic_store(&writer_, writer);
  auto delegate = std::atomic_load(&delegate_);
  if (prepared != 0) {
    // Nothing could be written: the client hears of a failed start.
    HXLOGE("recording writer not prepared: %d - this: %p", prepared, static_cast<void*>(this));
    writer->stop();
    capture_->setDelegate(nullptr);
    capture_->CaptureSessionDestroy();
    if (delegate) delegate->onRecordStarted(-1);
    return;
  }
  if (delegate) delegate->onRecordStarted(1);

  started_.store(true);
  capture_->setCaptureFrameRate(frameRate);
  capture_->setCaptureVideoSize(size);
  if (captured != size || frameRate != capturedRate) {
    capture_->CaptureSessionDestroy();
    capture_->CaptureSessionCreate();
    capture_->setCaptureVideoSize(size);
  }
  capture_->CaptureSessionStart();
  if (useSystemAudio_.load()) {
    initPluginAudioOutput();
  } else {
    initKitNativeAudioOutput();
  }
  HXLOGI("RecorderManager::start success - this: %p", static_cast<void*>(this));
}

void RecorderManager::stop() {
  std::lock_guard<std::recursive_mutex> g(startStopLock_);
  HXLOGI("this: %p", static_cast<void*>(this));
  if (!started_.load()) {
    HXLOGE("invalid call - this: %p", static_cast<void*>(this));
    return;
  }
  stopLocked();
}

void RecorderManager::stopLocked() {
  std::lock_guard<std::recursive_mutex> g(startStopLock_);
  started_.store(false);
  if (useSystemAudio_.load()) {
    releasePluginAudioOutput();
  } else {
    releasekitNativeAudioOutput();
  }
  {
    std::lock_guard<std::mutex> a(audioLock_);
    audioClock_ = 0;
  }
  if (capture_) {
    capture_->setDelegate(nullptr);
    capture_->CaptureSessionStop();
    capture_->CaptureSessionDestroy();
  }
  bool wrote = false;
  if (auto writer = std::atomic_load(&writer_)) {
    wrote = writer->isWriting();
    writer->stop();
  }
  // Only a file that was opened is reported as a recording.
  if (auto delegate = std::atomic_load(&delegate_)) delegate->onRecordStopped(wrote ? 3 : -1, path_);
  HXLOGI("RecorderManager::stop success - this: %p, path: %s", static_cast<void*>(this), path_.c_str());
}

void RecorderManager::SwitchAudioSource(bool useSystemAudio) {
  const int64_t t0 = ZRMClock::nowMs();
  if (useSystemAudio) {
    releasekitNativeAudioOutput();
    useSystemAudio_.store(true);
    initPluginAudioOutput();
  } else {
    releasePluginAudioOutput();
    useSystemAudio_.store(false);
    initKitNativeAudioOutput();
  }
  const int64_t duration = ZRMClock::nowMs() - t0;
  std::lock_guard<std::mutex> a(audioLock_);
  appendLocked(nullptr, duration * 96);
  HXLOGI("duration %ld", static_cast<long>(duration));
}

// --- audio clock and frames (audioLock_ held) -------------------------------

void RecorderManager::appendLocked(const char* data, int64_t bytes) {
  // In pieces that always fit the ring: a long gap of silence is written
  // out as it is queued, not lost.
  static const std::vector<char> zeros(16384, 0);
  const int frame = frameBytes_.load();
  while (bytes > 0) {
    const int piece = static_cast<int>(std::min<int64_t>(bytes, static_cast<int64_t>(zeros.size())));
    if (!ring_.putData(data ? data : zeros.data(), piece)) {
      HXLOGW("recording audio ring full, %d bytes dropped", piece);
    }
    if (data) data += piece;
    bytes -= piece;
    if (frame > 0) flushLocked();
  }
}

void RecorderManager::flushLocked() {
  const int frame = frameBytes_.load();
  if (frame <= 0) return;
  auto writer = std::atomic_load(&writer_);
  // The first frame written sets the clock (a switch's silence can come
  // before any source delivered).
  if (audioClock_ <= 0 && ring_.hasFrameOfSize(frame)) audioClock_ = ZRMClock::nowMs();
  while (ring_.hasFrameOfSize(frame)) {
    std::vector<uint8_t> pcm(static_cast<size_t>(frame));
    ring_.getData(reinterpret_cast<char*>(pcm.data()), frame);
    if (!writer) continue;
    writer->onAudioFrameReady(shared_const_buffer(std::move(pcm)), audioClock_);
    audioClock_ += 10;
  }
}

void RecorderManager::fillGapLocked(int64_t now) {
  if (audioClock_ <= 0) audioClock_ = now;
  const int64_t elapsed = now - audioClock_;
  if (elapsed > 80) {
    const int64_t silence = static_cast<int64_t>(frameBytes_.load()) * elapsed / 10;
    appendLocked(nullptr, silence);
    HXLOGI("audio frame less,slient size %d,duration %d\n", static_cast<int>(silence), static_cast<int>(elapsed));
  }
}

// --- call-audio tap ---------------------------------------------------------

void RecorderManager::initKitNativeAudioOutput() {
  std::lock_guard<std::recursive_mutex> g(sourceLock_);
  HXLOGI("Call...");
  if (!started_.load() || tapInstalled_.load()) return;
  HXLOGI("Start...");
  tapInstalled_.store(true);
  frameBytes_.store(callSampleRate() / 50);
  auto self = shared_from_this();
  auto mixer = std::make_shared<RecorderAudioMixer>(std::static_pointer_cast<ZRMAudioMixerDelegate>(self),
                                                    frameBytes_.load());
  std::atomic_store(&mixer_, mixer);
  if (auto engine = callAudioEngine()) {
    engine->setRecordDelegate(std::static_pointer_cast<ZRMAudioGraphDelegate>(self),
                              std::static_pointer_cast<ZRMAudioRecorderDelegate>(self));
  }
  mixingFinished_.store(false);
  mixingThread_ = std::thread([this] { processAudio(); });
  HXLOGI("Finsh...");
}

void RecorderManager::releasekitNativeAudioOutput() {
  std::lock_guard<std::recursive_mutex> g(sourceLock_);
  HXLOGI("Call...");
  if (!tapInstalled_.load()) return;
  HXLOGI("Start...");
  tapInstalled_.store(false);
  if (auto engine = callAudioEngine()) engine->setRecordDelegate(engine, nullptr);
  if (mixingThread_.joinable()) mixingThread_.join();
  if (auto mixer = std::atomic_exchange(&mixer_, std::shared_ptr<RecorderAudioMixer>())) mixer->clean();
  {
    std::lock_guard<std::mutex> s(sourcesLock_);
    mixerSources_.clear();
  }
  HXLOGI("Finsh...");
}

void RecorderManager::processAudio() {
  // Bounded by the tap: removing it ends the loop.
  while (tapInstalled_.load()) {
    auto mixer = std::atomic_load(&mixer_);
    if (!mixer || !mixer->ready()) {
      // A source that hands over nothing for a while (a microphone that
      // delivers in large blocks or has stopped, a speaker nobody asks for
      // sound) still moves the recording's sound on: the time goes in as
      // silence, so the sound track lasts as long as the recording.
      if (mixer) {
        std::lock_guard<std::mutex> a(audioLock_);
        fillGapLocked(ZRMClock::nowMs());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int frame = frameBytes_.load();
    std::lock_guard<std::mutex> a(audioLock_);
    const int64_t now = ZRMClock::nowMs();
    fillGapLocked(now);
    flushLocked();
    std::vector<shared_const_buffer> pair;
    while (mixer->takeFrames(pair)) {
      const int64_t ahead = audioClock_ - ZRMClock::nowMs();
      if (ahead > 20) {
        HXLOGI("audio frame more.....");
        continue;
      }
      {
        std::lock_guard<std::mutex> s(sourcesLock_);
        mixerSources_ = pair;
      }
      std::vector<uint8_t> mixed(static_cast<size_t>(frame));
      mixer->requestData(reinterpret_cast<char*>(mixed.data()), frame);
      if (auto writer = std::atomic_load(&writer_)) {
        writer->onAudioFrameReady(shared_const_buffer(std::move(mixed)), audioClock_);
      }
      audioClock_ += 10;
    }
  }
  mixingFinished_.store(true);
}

std::vector<shared_const_buffer> RecorderManager::requestDataFromAudioInsOfSize(int) {
  std::lock_guard<std::mutex> s(sourcesLock_);
  return mixerSources_;
}

void RecorderManager::onNewAudioRecordingData(HXAudioBuffer& buffer) {
  if (auto engine = callAudioEngine()) engine->onNewAudioRecordingData(buffer);
}

unsigned RecorderManager::onRequestAudioPlaybackData(HXAudioBuffer& buffer, HXAudioBuffer* /*copy*/) {
  auto engine = callAudioEngine();
  if (!engine) return 0;
  if (buffer.size <= 0) return engine->onRequestAudioPlaybackData(buffer, nullptr);
  playbackCopy_.assign(static_cast<size_t>(buffer.size), 0);
  HXAudioBuffer copy;
  copy.channels = buffer.channels;
  copy.data = playbackCopy_.data();
  copy.size = buffer.size;
  const unsigned n = engine->onRequestAudioPlaybackData(buffer, &copy);
  if (auto mixer = std::atomic_load(&mixer_)) {
    mixer->putPlayback(shared_const_buffer(playbackCopy_.data(), static_cast<size_t>(buffer.size)));
  }
  return n;
}

void RecorderManager::onAudioDeviceRestart() {
  if (auto engine = callAudioEngine()) engine->onAudioDeviceRestart();
}

void RecorderManager::onRecordedAudio(const shared_const_buffer& pcm) {
  if (auto mixer = std::atomic_load(&mixer_)) mixer->putMicrophone(pcm);
}

// --- system sound -----------------------------------------------------------

void RecorderManager::initPluginAudioOutput() {
  std::lock_guard<std::recursive_mutex> g(sourceLock_);
  HXLOGI("Call...");
  if (!started_.load()) return;
  HXLOGI("Start...");
  if (systemAudio_) {
    HXLOGE("create audio capture fail!");
    return;
  }
  auto capture = systemAudioFactory_ ? systemAudioFactory_() : QorVision::getScreenAudioCpature();
  if (!capture) return;
  capture->setCaptureDefaultAll();
  capture->setOutputFormat(48000, 1);
  capture->delegate = std::static_pointer_cast<ScreenAudioCapturDelegate>(shared_from_this());
  systemAudio_ = capture;
  capture->start();
  HXLOGI("Finsh...");
}

void RecorderManager::releasePluginAudioOutput() {
  std::lock_guard<std::recursive_mutex> g(sourceLock_);
  HXLOGI("Call...");
  // Released, not kept: the next install captures the sound again.
  if (auto capture = std::move(systemAudio_)) {
    capture->stop();
    capture->delegate.reset();
  }
  systemAudio_.reset();
  HXLOGI("Finsh...");
}

void RecorderManager::onCapturedCallback(char* data, int length) {
  if (!data || length <= 0) return;
  std::lock_guard<std::mutex> a(audioLock_);
  const int64_t now = ZRMClock::nowMs();
  fillGapLocked(now);
  const int64_t elapsed = now - audioClock_;
  if (elapsed < -80) {
    HXLOGI("audio frame more,duration %d\n", static_cast<int>(elapsed));
    return;
  }
  appendLocked(data, length);
  flushLocked();
}

void RecorderManager::onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                                            std::shared_ptr<ZRMVideoFrameContext> context) {
  if (!started_.load()) return;
  if (auto writer = std::atomic_load(&writer_)) writer->onVideoFrameReady(std::move(frame), std::move(context));
}
