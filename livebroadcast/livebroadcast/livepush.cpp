// The push of a live room: picture capture, H.264 encoding, the sound source
// re-timed against the wall clock and cut into AAC frames, and the push
// thread that writes to the RTMP server and reconnects with fresh push
// addresses when the server goes away.
//
// Threads: the caller (start, sound switch), the capture thread, the
// encoder's thread (which starts the push thread), the push thread with its
// audio encode and video writer threads, the sound capture thread or the
// call's audio device threads with the call-audio thread, the server API's
// threads (push-address replies) and the stop worker.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "ffmpeg_native/capture/FFmpegVideoCaptureNativeImpl.h"
#include "livebroadcast/livebroadcast/livemuexer.h"
#include "HXKit.h"
#include "screenrecorder/recorder/recordermanager.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/http/ZRMHttpApi.h"
#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int kPushFailed = 867;
constexpr int kPushIdle = 621;
constexpr int kPushGop = 48;
// During an outage: encoded video beyond two GOPs is dropped at the next key
// frame, sound beyond three seconds from the front.
constexpr size_t kVideoQueueLimit = 2 * kPushGop;
constexpr size_t kSoundQueueBytes = 3 * 48000 * 2;

std::mutex gSeamLock;
LiveMuexer::EncoderFactory gEncoderFactory;          // gSeamLock
LiveMuexer::ScreenAudioFactory gScreenAudioFactory;  // gSeamLock
LiveMuexer::Sleeper gSleeper;                        // gSeamLock

LiveMuexer::Sleeper sleeper() {
  std::lock_guard<std::mutex> g(gSeamLock);
  return gSleeper;
}

}  // namespace

void LiveMuexer::setEncoderFactoryForTest(EncoderFactory f) {
  std::lock_guard<std::mutex> g(gSeamLock);
  gEncoderFactory = std::move(f);
}
void LiveMuexer::setScreenAudioFactoryForTest(ScreenAudioFactory f) {
  std::lock_guard<std::mutex> g(gSeamLock);
  gScreenAudioFactory = std::move(f);
}
void LiveMuexer::setSleeperForTest(Sleeper s) {
  std::lock_guard<std::mutex> g(gSeamLock);
  gSleeper = std::move(s);
}

bool LiveMuexer::keepFrame(int level, int& counter) {
  if (level <= 0) {
    counter = 0;
    return true;
  }
  const int every = level == 1 ? 3 : level == 2 ? 6 : 12;
  const bool keep = counter % every == 0;
  counter++;
  return keep;
}

int LiveMuexer::reconnectDelayMs(int attempt) {
  int64_t ms = 500;
  for (int i = 0; i < attempt && ms < 30000; ++i) ms *= 2;
  return static_cast<int>(std::min<int64_t>(ms, 30000));
}

size_t LiveMuexer::queuedSoundChunks() {
  std::lock_guard<std::mutex> g(pcmLock_);
  return pcm_.size();
}
size_t LiveMuexer::queuedVideoPackets() {
  std::lock_guard<std::mutex> g(videoLock_);
  return videoQueue_.size();
}

bool LiveMuexer::isPushing() { return running_.load(); }

bool LiveMuexer::isPushConnected() { return running_.load() && connected_.load(); }

// ---------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------

void LiveMuexer::StartPushStream(int preset) {
  joinStopWorker();
  HXLOGI("StartPushStream called,videoRreset %d\n", preset);
  applyPreset(preset);
  if (isOpen() || running_.load()) {
    HXLOGE("invalid call - started: %d", 1);
    HXLOGI("StartPushStream Finished\n");
    return;
  }
  // The encoder and the muxer's video stream share the preset's size.
  setVideoFormat(VideoFormat(0, width_.load(), height_.load(), kFrameRate));
  setVideoBitrate(pushBitrate_.load());
  std::string why;
  const bool ok = setUpPush(why);
  if (!ok) {
    HXLOGE("push not started: %s", why.c_str());
    releaseSources();
  }
  if (auto cb = callback()) cb->StartCallback(ok ? 0 : kPushFailed);
  HXLOGI("StartPushStream Finished\n");
}

bool LiveMuexer::setUpPush(std::string& why) {
  running_.store(true);
  if (!setUpEncoder()) {
    why = "no video encoder";
    return false;
  }
  if (!setUpCapture(why)) return false;
  if (pluginInUse_.load()) {
    initPluginAudioOutput();
  } else {
    initKitNativeAudioOutput();
  }
  std::string title;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    title = windowTitle_;
  }
  HXLOGI("video type :%d,title:%s", captureType_.load(), title.c_str());
  return true;
}

bool LiveMuexer::setUpEncoder() {
  EncoderFactory factory;
  {
    std::lock_guard<std::mutex> g(gSeamLock);
    factory = gEncoderFactory;
  }
  std::shared_ptr<ZRMVideoEncoder> enc =
      factory ? factory() : ZRMVideoEncoder::init(&FFmpegVideoEncoderImplFactory);
  if (!enc || !enc->impl()) {
    HXLOGI("error m_video_encoder nullptr\n");
    return false;
  }
  const int w = width_.load(), h = height_.load(), bitrate = pushBitrate_.load();
  enc->setDelegate(std::static_pointer_cast<ZRMVideoEncoderDelegate>(shared_from_this()));
  enc->setUid(1);
  enc->setIsThumb(false);
  enc->setGopSize(2 * kFrameRate);
  enc->setVideoCodecCategory(VideoCodecCategory_H264);
  enc->setAverageBitRate(static_cast<unsigned>(bitrate));
  enc->setMaxBitRate(static_cast<unsigned>(2 * bitrate));
  enc->setExpectedFrameRate(kFrameRate);
  enc->setOutputSize(HXVideoSize{w, h});
  enc->prepareEncodeContext(HXPixelFormat_YUV420P, HXVideoSize{w, h});
  {
    std::lock_guard<std::mutex> g(stateLock_);
    encoder_ = enc;
  }
  encoderReady_.store(true);
  return true;
}

bool LiveMuexer::setUpCapture(std::string& why) {
  const int type = captureType_.load();
  std::shared_ptr<ZRMVideoCapture> cap;
  std::string title;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    if (type == 1) capture_ = ZRMVideoCapture::init(&FFmpegVideoCaptureImplFactory);
    if (type == 0 && !capture_) {
      capture_ = QorVision::createVideCaptrue();
      HXLOGI("Get VideoCapure : %p", static_cast<void*>(capture_.get()));
      if (capture_) QorVision::setRecordWndTitle(capture_, "");
    }
    cap = capture_;
    title = windowTitle_;
  }
  const bool usable = cap && (type == 0 || type == 1 || (type == 2 && !title.empty()) ||
                              (type == 3 && windowHandle_.load() > 0));
  if (!usable) {
    HXLOGE("PushStream error!");
    why = "no picture source for capture type " + std::to_string(type);
    return false;
  }
  const int w = width_.load(), h = height_.load();
  cap->setDelegate(std::static_pointer_cast<ZRMVideoCaptureDelegate>(shared_from_this()));
  cap->setCaptureFrameRate(kFrameRate);
  HXLOGI("PushVideo Size ----Width:%d,Height:%d\n", w, h);
  cap->setCaptureVideoSize(HXVideoSize{w, h});
  if (!cap->CaptureSessionCreate() || !cap->CaptureSessionStart()) {
    HXLOGE("PushStream error!");
    why = "the picture source does not start";
    return false;
  }
  const HXVideoSize got = cap->getCaptureVideoSize();
  HXLOGI("Capture Video Size ----Width:%d,Height:%d\n", got.width, got.height);
  return true;
}

// ---------------------------------------------------------------------------
// Sound sources
// ---------------------------------------------------------------------------

void LiveMuexer::SwitchPushAudioType(int type) {
  pushAudioType_.store(type);
  if (type == 3) {
    releasePluginAudioOutput();
    pluginInUse_.store(false);
    initKitNativeAudioOutput();
  } else {
    releasekitNativeAudioOutput();
    releasePluginAudioOutput();  // a new device choice restarts the capture
    pluginInUse_.store(true);
    initPluginAudioOutput();
  }
}

void LiveMuexer::initPluginAudioOutput() {
  HXLOGI("Call...");
  if (!running_.load()) return;
  HXLOGI("Start...");
  std::shared_ptr<ScreenAudioCapture> audio;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    if (!screenAudio_) {
      ScreenAudioFactory factory;
      {
        std::lock_guard<std::mutex> s(gSeamLock);
        factory = gScreenAudioFactory;
      }
      screenAudio_ = factory ? factory() : QorVision::getScreenAudioCpature();
    }
    audio = screenAudio_;
  }
  if (!audio) {
    HXLOGE("create audio capture fail!");
    HXLOGI("Finsh...");
    return;
  }
  const int type = pushAudioType_.load();
  if (type == 0) {
    audio->setCaptureDefault(true);
  } else if (type == 1) {
    audio->setCaptureDefault(false);
  } else {
    audio->setCaptureDefaultAll();
  }
  audio->setOutputFormat(48000, 1);
  audio->delegate = std::static_pointer_cast<ScreenAudioCapturDelegate>(shared_from_this());
  audio->start();
  HXLOGI("Finsh...");
}

void LiveMuexer::releasePluginAudioOutput() {
  HXLOGI("Call...");
  std::shared_ptr<ScreenAudioCapture> audio;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    audio = screenAudio_;
  }
  if (!audio) return;
  audio->stop();
  audio->delegate.reset();
  HXLOGI("Finsh...");
}

std::shared_ptr<ZRMAudioEngine> LiveMuexer::callAudioEngine() const {
  std::lock_guard<std::mutex> g(kitLock_);
  if (!kit_) return nullptr;
  std::shared_ptr<ZRMCallManagerProtocol> cm;
  try {
    cm = kit_->getCallManager();
  } catch (const char*) {
    return nullptr;  // not registered
  }
  auto call = std::dynamic_pointer_cast<ZRMCallManager>(cm);
  return call ? call->getAudioEngine() : nullptr;
}

std::shared_ptr<ZRMAudioEngine> LiveMuexer::tapEngine() {
  std::lock_guard<std::mutex> g(tapEngineLock_);
  return tapEngine_.lock();
}

void LiveMuexer::initKitNativeAudioOutput() {
  HXLOGI("Call...");
  std::lock_guard<std::mutex> g(callAudioLock_);
  if (!running_.load() || tapInstalled_.load()) return;
  auto engine = callAudioEngine();
  if (!engine) {
    HXLOGW("no call audio engine: the push has no call sound");
    return;
  }
  HXLOGI("Start...");
  tapInstalled_.store(true);
  const int rate = engine->getAudioSampleRate() > 0 ? engine->getAudioSampleRate() : 48000;
  callRate_.store(rate);
  mixerFrameBytes_.store(rate / 50);
  if (rate != 48000) HXLOGW("call sound at %d Hz is converted to 48000 Hz for the push", rate);
  auto self = shared_from_this();
  auto mixer = std::make_shared<RecorderAudioMixer>(std::static_pointer_cast<ZRMAudioMixerDelegate>(self),
                                                    mixerFrameBytes_.load());
  mixer->clean();
  std::atomic_store(&mixer_, mixer);
  {
    std::lock_guard<std::mutex> t(tapEngineLock_);
    tapEngine_ = engine;
  }
  engine->setRecordDelegate(std::static_pointer_cast<ZRMAudioGraphDelegate>(self),
                            std::static_pointer_cast<ZRMAudioRecorderDelegate>(self));
  callAudioThread_ = std::thread([this] { callAudioProc(); });
  HXLOGI("Finsh...");
}

void LiveMuexer::releasekitNativeAudioOutput() {
  HXLOGI("Call...");
  std::lock_guard<std::mutex> g(callAudioLock_);
  if (!tapInstalled_.load()) return;
  HXLOGI("Start...");
  tapInstalled_.store(false);
  // The engine gets its own graph back; a device buffer already inside this
  // manager finishes with the engine it came from.
  if (auto engine = tapEngine()) engine->setRecordDelegate(engine, nullptr);
  if (callAudioThread_.joinable()) callAudioThread_.join();
  if (auto mixer = std::atomic_exchange(&mixer_, std::shared_ptr<RecorderAudioMixer>())) mixer->clean();
  {
    std::lock_guard<std::mutex> s(sourcesLock_);
    mixerSources_.clear();
  }
  {
    std::lock_guard<std::mutex> t(tapEngineLock_);
    tapEngine_.reset();
  }
  HXLOGI("Finsh...");
}

void LiveMuexer::callAudioProc() {
  HXLOGI("start!");
  const int frameBytes = mixerFrameBytes_.load();
  const int rate = callRate_.load();
  LiveRateConverter converter;
  std::vector<shared_const_buffer> sources;
  std::vector<char> mixed(static_cast<size_t>(frameBytes));
  // Bounded by the tap: removing it ends the loop.
  while (tapInstalled_.load()) {
    auto mixer = std::atomic_load(&mixer_);
    if (!mixer || !mixer->ready()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    while (tapInstalled_.load() && mixer->takeFrames(sources)) {
      {
        std::lock_guard<std::mutex> g(sourcesLock_);
        mixerSources_ = sources;
      }
      mixer->requestData(mixed.data(), frameBytes);
      LivePcmChunk chunk;
      chunk.timeMs = ZRMClock::nowMs();
      converter.convert(reinterpret_cast<const int16_t*>(mixed.data()), frameBytes / 2, rate, chunk.bytes);
      pushPcm(std::move(chunk), 20);
    }
  }
}

std::vector<shared_const_buffer> LiveMuexer::requestDataFromAudioInsOfSize(int) {
  std::lock_guard<std::mutex> g(sourcesLock_);
  return mixerSources_;
}

void LiveMuexer::onNewAudioRecordingData(HXAudioBuffer& buffer) {
  if (auto engine = tapEngine()) engine->onNewAudioRecordingData(buffer);
}

unsigned LiveMuexer::onRequestAudioPlaybackData(HXAudioBuffer& buffer, HXAudioBuffer*) {
  auto engine = tapEngine();
  if (!engine) return 0;
  if (buffer.size <= 0 || buffer.data == nullptr) return engine->onRequestAudioPlaybackData(buffer, nullptr);
  // What the device plays, copied for the mixer.
  playbackCopy_.assign(static_cast<size_t>(buffer.size), 0);
  HXAudioBuffer copy;
  copy.channels = buffer.channels;
  copy.data = playbackCopy_.data();
  copy.size = buffer.size;
  engine->onRequestAudioPlaybackData(buffer, &copy);
  if (auto mixer = std::atomic_load(&mixer_)) {
    mixer->putPlayback(shared_const_buffer(playbackCopy_.data(), playbackCopy_.size()));
  }
  return static_cast<unsigned>(buffer.size);
}

void LiveMuexer::onAudioDeviceRestart() {
  HXLOGI("Call...");
  if (auto engine = tapEngine()) engine->onAudioDeviceRestart();
}

void LiveMuexer::onRecordedAudio(const shared_const_buffer& pcm) {
  if (auto mixer = std::atomic_load(&mixer_)) mixer->putMicrophone(pcm);
}

void LiveMuexer::onCapturedCallback(char* data, int length) {
  if (!data || length <= 0 || !running_.load()) return;
  static std::atomic<int> calls{0};
  if (calls.fetch_add(1) % 6000 == 0) HXLOGI("live audio stream size : %d\n", length);
  const int64_t now = ZRMClock::nowMs();
  LivePcmChunk chunk;
  chunk.bytes.assign(data, data + length);
  chunk.timeMs = now;
  pushPcm(std::move(chunk));
}

void LiveMuexer::pushPcm(LivePcmChunk chunk, size_t logAbove) {
  size_t size = 0;
  {
    std::lock_guard<std::mutex> g(pcmLock_);
    pcmBytes_ += chunk.bytes.size();
    pcm_.push_back(std::move(chunk));
    // While nothing is written the oldest sound goes: it would be too late
    // for the timeline anyway.
    while (pcmBytes_ > kSoundQueueBytes && pcm_.size() > 1 && !pcm_.front().bytes.empty()) {
      pcmBytes_ -= pcm_.front().bytes.size();
      pcm_.pop_front();
    }
    size = pcm_.size();
  }
  pcmCv_.notify_one();
  if (size > logAbove) HXLOGI("pcmque size %d\n", static_cast<int>(size));
}

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------

void LiveMuexer::onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                                       std::shared_ptr<ZRMVideoFrameContext> context) {
  videoFrame(frame, std::move(context), captureCounter_, captureThin_, "live video stream size : %d\n");
}

void LiveMuexer::onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> frame,
                                        std::shared_ptr<ZRMVideoFrameContext> context) {
  videoFrame(frame, std::move(context), localCounter_, localThin_,
             "onLocalVideoFrameReady live video stream size : %d\n");
}

void LiveMuexer::videoFrame(const std::shared_ptr<HXVideoImageBuffer>& frame,
                            std::shared_ptr<ZRMVideoFrameContext> context, int& counter, int& thin,
                            const char* logLine) {
  const int64_t now = ZRMClock::nowMs();
  lastFrameMs_.store(now);
  if (!frame) return;
  if (++counter >= 120 * kFrameRate) {
    HXLOG(2, logLine, static_cast<int>(frame->getRawBufferSize()));
    counter = 0;
  }
  if (!keepFrame(backlogLevel(), thin)) return;
  std::shared_ptr<ZRMVideoEncoder> enc;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    enc = encoder_;
  }
  if (!enc || !encoderReady_.load()) return;
  if (!context) context = std::make_shared<ZRMVideoFrameContext>();
  // The push times pictures and sound on the same wall clock.
  if (context->captureTimeMs == 0) context->captureTimeMs = now;
  lastVideoMs_.store(now);
  int64_t none = 0;
  firstVideoMs_.compare_exchange_strong(none, context->captureTimeMs);
  enc->encode(frame, std::move(context));
}

void LiveMuexer::encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int64_t pts,
                              int64_t) {
  if (!running_.load() || data.empty()) return;
  const bool key = context && context->isIFrame();
  if (key) captureParameterSets(data, static_cast<int>(data.size()));
  {
    std::lock_guard<std::mutex> g(threadLock_);
    if (running_.load() && !pushThreadStarted_.load()) {
      if (pushThread_.joinable()) pushThread_.join();
      pushThreadStarted_.store(true);
      pushThread_ = std::thread([this] { RunAVPushThread(); });
    }
  }
  if (!hasParameterSets()) return;
  LiveVideoPacket p;
  p.bytes = std::move(data);
  p.ptsMs = pts;
  p.key = key;
  pushVideo(std::move(p));
}

void LiveMuexer::pushVideo(LiveVideoPacket packet) {
  size_t size = 0;
  {
    std::lock_guard<std::mutex> g(videoLock_);
    // Nothing is being written: start again from this key frame.
    if (packet.key && videoQueue_.size() >= kVideoQueueLimit) {
      for (auto it = videoQueue_.begin(); it != videoQueue_.end();) {
        it = it->bytes.empty() ? std::next(it) : videoQueue_.erase(it);
      }
    }
    videoQueue_.push_back(std::move(packet));
    size = videoQueue_.size();
  }
  videoCv_.notify_one();
  if (size > 20) HXLOGI("frame_que size %d\n", static_cast<int>(size));
}

// ---------------------------------------------------------------------------
// Push thread
// ---------------------------------------------------------------------------

void LiveMuexer::wait(int ms) {
  if (auto s = sleeper()) {
    s(ms);
    return;
  }
  std::unique_lock<std::mutex> g(waitLock_);
  waitCv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return !running_.load(); });
}

void LiveMuexer::wake() {
  { std::lock_guard<std::mutex> g(waitLock_); }
  waitCv_.notify_all();
}

void LiveMuexer::requestNewUrl() {
  Server s;
  if (!server(s)) {
    HXLOGW("reTry request url failed!status %d", 0);
    if (auto cb = callback()) cb->PushErrorCallback(kPushFailed);
    return;
  }
  std::weak_ptr<LiveMuexer> weak = weak_from_this();
  s.api->newPushUrl(*s.account, getRoomId(),
                    [weak](std::shared_ptr<nlohmann::json>, int32_t status, ZRMApiBody body, int32_t) {
                      auto self = weak.lock();
                      if (!self) return;
                      std::string url;
                      if (status == 200) {
                        const auto* j = std::get_if<std::shared_ptr<nlohmann::json>>(&body);
                        if (j && *j && (*j)->is_object() && (*j)->contains("url") && (**j)["url"].is_string())
                          url = (**j)["url"].get<std::string>();
                      }
                      if (!url.empty()) {
                        HXLOG_AS(2, "LiveMuexer::RunAVPushThread", "push stream url - %s",
                                 MuxerImpl::redactUrl(url).c_str());
                        self->setUrl(url.c_str());
                        return;
                      }
                      HXLOG_AS(3, "LiveMuexer::RunAVPushThread", "reTry request url failed!status %d", status);
                      // During a push a failed request is a push error: the
                      // caller's connect step is long over.
                      if (self->running_.load()) {
                        if (auto cb = self->callback()) cb->PushErrorCallback(status <= 0 ? kPushFailed : status);
                      }
                    });
}

bool LiveMuexer::connect(bool reconnecting) {
  int attempt = 0;
  while (running_.load() && !isOpen()) {
    if (reconnecting || attempt > 0) requestNewUrl();
    if (attempt > 0 || reconnecting) wait(reconnectDelayMs(attempt));
    if (!running_.load()) break;
    HXLOGI("connect push url address %s\n", redactUrl(url()).c_str());
    if (Start()) {
      HXLOGI("connect server success, start now\n");
      connected_.store(true);
      startWriters();
      return true;
    }
    if (auto cb = callback()) cb->PushErrorCallback(kPushFailed);
    HXLOGE("connect server failed\n");
    attempt++;
  }
  return false;
}

void LiveMuexer::startWriters() {
  // Markers left by threads that ended early would end the new ones.
  {
    std::lock_guard<std::mutex> g(pcmLock_);
    for (auto it = pcm_.begin(); it != pcm_.end();) it = it->bytes.empty() ? pcm_.erase(it) : std::next(it);
  }
  {
    std::lock_guard<std::mutex> g(videoLock_);
    for (auto it = videoQueue_.begin(); it != videoQueue_.end();)
      it = it->bytes.empty() ? videoQueue_.erase(it) : std::next(it);
  }
  audioThread_ = std::thread([this] { audioEncodeProc(); });
  writerThread_ = std::thread([this] { videoWriterProc(); });
}

void LiveMuexer::stopWriters() {
  // The markers go first, so an idle source cannot hold the joins.
  pushPcm(LivePcmChunk{});
  {
    std::lock_guard<std::mutex> g(videoLock_);
    videoQueue_.push_back(LiveVideoPacket{});
  }
  videoCv_.notify_one();
  if (audioThread_.joinable()) audioThread_.join();
  if (writerThread_.joinable()) writerThread_.join();
}

void LiveMuexer::RunAVPushThread() {
  int64_t lastAudio = 0, lastVideo = 0;
  connect(false);
  while (running_.load()) {
    if (!connected_.load()) {
      connect(true);
      continue;
    }
    AVPacket* p = packetQueue().Pop();
    if (!p) continue;  // wake-up
    bool isVideo = false;
    int64_t ms = 0;
    const int ret = writeQueuedPacket(p, &isVideo, &ms);
    if (ret == 1) continue;  // skipped
    if (isVideo) {
      lastVideo = ms < lastVideo ? lastVideo + 1 : ms;
    } else {
      lastAudio = ms;
    }
    const int64_t diff = lastAudio - lastVideo;
    if ((diff > 1000 || diff < -1000) && std::rand() % 50 == 0) {
      HXLOGW("streamid :%d,currenttime %lld,lastaduio %lld,lastvideo% lld,dur %lld\n", isVideo ? 1 : 0,
             static_cast<long long>(ZRMClock::nowMs()), static_cast<long long>(lastAudio),
             static_cast<long long>(lastVideo), static_cast<long long>(diff));
    }
    if (ret < 0) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(ret, text, sizeof text);
      HXLOGE("av_interleaved_write_frame false ,errorcode : %d,errordes :%s", ret, text);
      connected_.store(false);
      clearStarted();
      stopWriters();
      Stop();
    }
  }
  HXLOGW("Stop AV thread");
  connected_.store(false);
  stopWriters();
  timeline_.resetStart();
  HXLOGI("RunAVPushThread Stop success");
}

void LiveMuexer::videoWriterProc() {
  for (;;) {
    LiveVideoPacket p;
    {
      std::unique_lock<std::mutex> g(videoLock_);
      videoCv_.wait(g, [this] { return !videoQueue_.empty(); });
      p = std::move(videoQueue_.front());
      videoQueue_.pop_front();
    }
    if (p.bytes.empty()) return;
    if (!connected_.load() || !running_.load()) continue;
    WriteVideo(p.bytes.data(), static_cast<int>(p.bytes.size()), p.ptsMs, p.key ? 1 : 0);
  }
}

void LiveMuexer::audioEncodeProc() {
  constexpr int kFrame = 1024;
  bool failed = false;
  for (;;) {
    LivePcmChunk chunk;
    {
      std::unique_lock<std::mutex> g(pcmLock_);
      pcmCv_.wait(g, [this] { return !pcm_.empty(); });
      chunk = std::move(pcm_.front());
      pcm_.pop_front();
      pcmBytes_ -= chunk.bytes.size();
    }
    if (chunk.bytes.empty()) return;
    if (failed || !connected_.load() || !running_.load()) continue;
    // Sound from before the first picture is dropped; the sound timeline
    // starts with the first picture, so sound that starts late is preceded
    // by silence.
    const int64_t firstPicture = firstVideoMs_.load();
    if (firstPicture == 0 || chunk.timeMs < firstPicture) continue;
    timeline_.startAt(firstPicture);
    const LiveSoundTimeline::Placement place = timeline_.place(chunk.timeMs);
    if (place.drop) {
      HXLOGW("audio frame more,duration %d\n", place.drift);
      continue;
    }
    if (place.silenceBytes > 0) {
      std::vector<int16_t> silence(static_cast<size_t>(place.silenceBytes / 2), 0);
      void* planes[1] = {silence.data()};
      fifo_.ffmpeg_audio_fifo_write(planes, static_cast<int>(silence.size()));
      HXLOGW("audio frame less,slient size %d,duration %d\n", place.silenceBytes, place.drift);
    }
    void* planes[1] = {chunk.bytes.data()};
    if (!fifo_.ffmpeg_audio_fifo_write(planes, static_cast<int>(chunk.bytes.size() / 2))) {
      HXLOGE("ffmpeg_audio_fifo_write error \n");
      failed = true;  // no more sound until the next connection; markers still end the thread
      continue;
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
      HXLOGE("Could not allocate audio frame_audio_fifo_write\n");
      failed = true;
      continue;
    }
    frame->nb_samples = kFrame;
    frame->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&frame->ch_layout, 1);
    frame->sample_rate = LiveSoundTimeline::kRate;
    if (av_frame_get_buffer(frame, 0) < 0) {
      HXLOGE("Could not allocate audio data buffers\n");
      av_frame_free(&frame);
      failed = true;
      continue;
    }
    while (fifo_.size() >= kFrame) {
      if (!fifo_.ffmpeg_audio_fifo_read(reinterpret_cast<void**>(frame->data), kFrame)) break;
      const int64_t t = timeline_.nextFrameMs();
      if (!writeAudioSamples(frame->data[0], kFrame * 2, t)) HXLOGE("send audio buffer fail");
      timeline_.advance(kFrame);
    }
    av_frame_free(&frame);
  }
}

// ---------------------------------------------------------------------------
// Stop
// ---------------------------------------------------------------------------

void LiveMuexer::StopPushStream() {
  HXLOGI("StopPushStream call");
  std::lock_guard<std::mutex> g(threadLock_);
  if (stopThread_.joinable()) return;  // the last stop is not joined yet
  // The worker holds the manager: the sources it lets go may hold the last
  // other references, and the manager must outlive the worker's steps.
  stopThread_ = std::thread([this, self = weak_from_this().lock()] { stopWorker(); });
  HXLOGI("StopPushStream called");
}

void LiveMuexer::StopPushStreamAndWait() {
  StopPushStream();
  joinStopWorker();
}

void LiveMuexer::joinStopWorker() {
  std::thread stop;
  {
    std::lock_guard<std::mutex> g(threadLock_);
    stop = std::move(stopThread_);
  }
  if (!stop.joinable()) return;
  // The worker let go of the last reference: the manager ends on its thread.
  if (stop.get_id() == std::this_thread::get_id()) {
    stop.detach();
  } else {
    stop.join();
  }
}

void LiveMuexer::releaseSources() {
  running_.store(false);
  wake();
  lastVideoMs_.store(0);
  firstVideoMs_.store(0);
  if (pluginInUse_.load()) {
    releasePluginAudioOutput();
  } else {
    releasekitNativeAudioOutput();
  }
  std::shared_ptr<ZRMVideoCapture> cap;
  std::shared_ptr<ZRMVideoEncoder> enc;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    const int type = captureType_.load();
    if (type >= 0 && type <= 3) cap = std::move(capture_);
    capture_.reset();
    enc = std::move(encoder_);
  }
  if (cap) {
    cap->CaptureSessionStop();
    cap->CaptureSessionDestroy();
    HXLOGI("videocapture use count :%d,address:%p\n", static_cast<int>(cap.use_count()),
           static_cast<void*>(cap.get()));
    cap->setDelegate(nullptr);
  }
  HXLOGI("encoder release start");
  encoderReady_.store(false);
  if (enc) {
    enc->handleEnterBackground();
    enc->setDelegate(nullptr);
  }
  HXLOGI("encoder release stop");
}

void LiveMuexer::stopWorker() {
  int code = kPushIdle;
  if (running_.load()) {
    releaseSources();
    clearStarted();
    std::thread push;
    {
      std::lock_guard<std::mutex> g(threadLock_);
      push = std::move(pushThread_);
      pushThreadStarted_.store(false);
    }
    if (push.joinable()) {
      packetQueue().Push(nullptr);
      push.join();
    }
    connected_.store(false);
    ClearPacketQueue();
    {
      std::lock_guard<std::mutex> g(pcmLock_);
      pcm_.clear();
      pcmBytes_ = 0;
    }
    {
      std::lock_guard<std::mutex> g(videoLock_);
      videoQueue_.clear();
    }
    timeline_.reset();
    Stop();
    // A connect that was under way when the stop began may have opened the
    // output after the first clear: the next start must find it closed.
    clearStarted();
    if (!fifo_.init_ffmpeg_audio_fifo(1, 1, 1)) HXLOGE("init_ffmpeg_audio_fifo error\n");
    code = 0;
  }
  if (auto cb = callback()) cb->StopCallback(code);
  HXLOGI("stopThread_  called");
}

void LiveMuexer::Test(std::string url) {
  localeForThread();
  setAudioFormat(AudioFormat(1, 48000));
  setVideoFormat(VideoFormat(0, 1280, 720, 12));
  setAudioCodecId(86018);
  setVideoCodecId(27);
  setAudioBitrate(128000);
  setVideoBitrate(pushBitrate_.load());
  setUrl(url.c_str());
  if (!Start()) return;
  std::string why;
  if (!setUpPush(why)) HXLOGE("test push: %s", why.c_str());
}
