#include "screenrecorder/muxer/zrmmuxer.h"

#include <ctime>

#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "ffmpeg_native/NALUnitUtil.h"
#include "screenrecorder/muxer/ffmpeg_audio_encode.h"
#include "screenrecorder/muxer/ffmpeg_mux.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int kMuxerAacCodecId = 86018;
constexpr int kH264CodecId = 27;
constexpr int kH265CodecId = 173;

// The encoder holds its delegate strongly; the writer is reached weakly so
// that the two do not keep each other.
class WeakEncoderDelegate : public ZRMVideoEncoderDelegate {
 public:
  explicit WeakEncoderDelegate(std::weak_ptr<ZRMMuxer> muxer) : muxer_(std::move(muxer)) {}
  void encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int64_t pts,
                    int64_t dts) override {
    if (auto m = muxer_.lock()) m->encodeOutput(std::move(data), std::move(context), pts, dts);
  }
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat>) override {}

 private:
  std::weak_ptr<ZRMMuxer> muxer_;
};

std::string defaultPath() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[64];
  std::snprintf(name, sizeof name, "ScreenRecorder_%04d.%02d.%02d_%02d.%02d.%02d.mp4", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return name;
}

}  // namespace

std::shared_ptr<ZRMMuxerAdapter> ZRMMuxerAdapter::init() { return std::make_shared<ZRMMuxer>(); }

std::shared_ptr<ZRMMuxerAdapter> ZRMMuxerAdapter::init(const std::string& path, int sampleRate, int sampleFormat,
                                                       int channels, int frameSize, int audioBitrate, int width,
                                                       int height, int pixelFormat, unsigned averageBitrate,
                                                       unsigned maxBitrate, int frameRate, int gopSize,
                                                       VideoCodecCategory category) {
  auto m = init();
  m->setFilePath(path);
  m->setAudioSampleRate(sampleRate);
  m->setAudioSampleFormat(sampleFormat);
  m->setAudioChannels(channels);
  m->setAudioFrameSize(frameSize);
  m->setAudioBitrate(audioBitrate);
  m->setVideoSize(width, height);
  m->setPixelFormat(pixelFormat);
  m->setAverageBitrate(static_cast<int>(averageBitrate));
  m->setMaxBitrate(static_cast<int>(maxBitrate));
  m->setFrameRate(frameRate);
  m->setGopSize(gopSize);
  m->setVideoCodecCategory(category);
  m->start();
  return m;
}

ZRMMuxer::ZRMMuxer() : path_(defaultPath()) {}

ZRMMuxer::~ZRMMuxer() {
  if (running_.load()) stopLocked();
  std::lock_guard<std::recursive_mutex> g(lock_);
  releaseSession();
  if (auto e = std::atomic_exchange(&encoder_, std::shared_ptr<ZRMVideoEncoder>())) {
    e->setDelegate(nullptr);
    e->handleEnterBackground();
  }
}

void ZRMMuxer::setFilePath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  path_ = path;
}

std::string ZRMMuxer::getFilePath() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return path_;
}

std::shared_ptr<ZRMVideoEncoder> ZRMMuxer::videoEncoder() { return std::atomic_load(&encoder_); }

int ZRMMuxer::prepare() {
  if (running_.load() || prepared_.load()) return 0;
  if (width_.load() < 1 || height_.load() < 1 || getFilePath().empty()) return -2;
  const int rc = initMuxSession();
  prepared_.store(true);
  return rc;
}

int ZRMMuxer::initMuxSession() {
  // Made before the lock: throws bad_weak_ptr for a writer no shared_ptr owns.
  auto delegate = std::make_shared<WeakEncoderDelegate>(std::weak_ptr<ZRMMuxer>(shared_from_this()));
  std::lock_guard<std::recursive_mutex> g(lock_);
  releaseSession();
  if (auto old = std::atomic_exchange(&encoder_, std::shared_ptr<ZRMVideoEncoder>())) {
    old->setDelegate(nullptr);
    old->handleEnterBackground();
  }
  audioCodecId_.store(kMuxerAacCodecId);
  int format = sampleFormat_.load();
  audioEncoder_ = ffmpeg_audio_encoder_open(kMuxerAacCodecId, sampleRate_.load(), channels_.load(), format,
                                            frameSize_.load(), audioBitrate_.load());
  if (!audioEncoder_) {
    HXLOGE("error init audio encoder.");
    releaseSession();
    return -4;
  }
  sampleFormat_.store(format);
  auto encoder = ZRMVideoEncoder::init(FFmpegVideoEncoderImplFactory);
  if (!encoder) {
    HXLOGI("error m_video_encoder nullptr");
    releaseSession();
    return -5;
  }
  encoder->setDelegate(delegate);
  encoder->setUid(2);
  encoder->setIsThumb(false);
  // The encoder's key-frame distance follows the frame rate, not the GOP
  // setting.
  encoder->setGopSize(frameRate_.load() * 8);
  encoder->setVideoCodecCategory(static_cast<VideoCodecCategory>(codecCategory_.load()));
  encoder->setAverageBitRate(static_cast<unsigned>(averageBitrate_.load()));
  encoder->setMaxBitRate(static_cast<unsigned>(maxBitrate_.load()));
  encoder->setExpectedFrameRate(static_cast<unsigned>(frameRate_.load()));
  encoder->setVideoContentType(VideoContentType_Detail);
  encoder->prepareEncodeContext(static_cast<HXPixelFormat>(pixelFormat_.load()),
                                HXVideoSize{width_.load(), height_.load()});
  std::atomic_store(&encoder_, encoder);
  return 0;
}

void ZRMMuxer::closeWriter() {
  if (mux_) ffmpeg_mux_close(mux_);
  mux_ = nullptr;
  parameterSets_.clear();
  parameterSets_.shrink_to_fit();
}

void ZRMMuxer::releaseSession() {
  if (audioEncoder_) ffmpeg_audio_encoder_close(audioEncoder_);
  audioEncoder_ = nullptr;
  closeWriter();
}

int ZRMMuxer::start() {
  if (running_.load()) return 0;
  int rc = 0;
  if (!prepared_.load()) rc = prepare();
  running_.store(true);
  framesIn_.store(0);
  framesOut_.store(0);
  HXLOGI("this: %p", static_cast<void*>(this));
  return rc;
}

void ZRMMuxer::stop() {
  if (!running_.load()) return;
  stopLocked();
}

void ZRMMuxer::stopLocked() {
  auto encoder = std::atomic_load(&encoder_);
  // No encoded frame arrives once the delegate is gone.
  if (encoder) encoder->setDelegate(nullptr);
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (encoder) encoder->handleEnterBackground();
    std::atomic_store(&encoder_, std::shared_ptr<ZRMVideoEncoder>());
    releaseSession();
    running_.store(false);
    prepared_.store(false);
    writing_.store(false);
    baseMs_ = -1;
  }
  HXLOGI("this: %p, video frame before encode: %lld, after encode: %lld", static_cast<void*>(this),
         static_cast<long long>(framesIn_.load()), static_cast<long long>(framesOut_.load()));
}

void ZRMMuxer::onVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> image,
                                 std::shared_ptr<ZRMVideoFrameContext> context) {
  if (!running_.load()) {
    HXLOGE("muxer is not running.");
    return;
  }
  auto encoder = std::atomic_load(&encoder_);
  if (!encoder) {
    HXLOGE("video encoder is null.");
    return;
  }
  framesIn_.fetch_add(1);
  encoder->encode(std::move(image), std::move(context));
}

void ZRMMuxer::encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int64_t pts,
                            int64_t dts) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  framesOut_.fetch_add(1);
  const bool key = context && context->isIFrame();
  if (key && !writing_.load()) {
    const int64_t t0 = ZRMClock::steadyMs();
    const NALUnitSplitInfo split = NALUnitUtil::splitInfoFromIFrame(data);
    const int codecId = split.isH264 ? kH264CodecId : kH265CodecId;
    // The parameter-set prefix: [VPS] SPS PPS in start-code form; a key
    // frame missing one of them opens nothing.
    parameterSets_.clear();
    const bool complete = !split.sps.empty() && !split.pps.empty() && (split.isH264 || !split.vps.empty());
    if (complete) {
      static const uint8_t kStartCode[4] = {0, 0, 0, 1};
      for (const shared_const_buffer* unit : {&split.vps, &split.sps, &split.pps}) {
        if (unit->empty()) continue;
        parameterSets_.insert(parameterSets_.end(), kStartCode, kStartCode + 4);
        parameterSets_.insert(parameterSets_.end(), unit->data(), unit->data() + unit->size());
      }
    }
    if (!parameterSets_.empty()) {
      mux_ = ffmpeg_mux_open(path_.c_str(), width_.load(), height_.load(), frameRate_.load(), codecId,
                             pixelFormat_.load(), averageBitrate_.load(), parameterSets_.data(),
                             static_cast<int>(parameterSets_.size()), channels_.load(),
                             audioEncoder_ ? audioEncoder_->sampleFormat() : sampleFormat_.load(), sampleRate_.load(),
                             audioCodecId_.load(), frameSize_.load(), audioBitrate_.load());
      if (!mux_) {
        // Only the file goes: the next key frame tries again and the file
        // it opens still gets sound.
        HXLOGE("error init mux.");
        closeWriter();
      } else {
        writing_.store(true);
      }
    }
    HXLOGI("init_muxer_use_time: %llu", static_cast<unsigned long long>(ZRMClock::steadyMs() - t0));
  }
  if (!writing_.load() || !mux_) return;
  if (baseMs_ < 0) {
    baseMs_ = pts;
    HXLOGI("zero pts from video: %lld", static_cast<long long>(pts));
  }
  int64_t relPts = pts - baseMs_;
  int64_t relDts = dts - baseMs_;
  if (relPts < 0) relPts = -1;
  if (relDts < 0) relDts = -1;
  ffmpeg_mux_write(mux_, data.data(), static_cast<int>(data.size()), relPts, relDts, key ? 1 : 0, nullptr, 0, 0, 0);
}

void ZRMMuxer::onAudioFrameReady(shared_const_buffer pcm, int64_t ptsMs) {
  if (!running_.load()) {
    HXLOGE("muxer is not running.");
    return;
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!audioEncoder_ || !writing_.load() || !mux_) return;
  if (pcm.size() > static_cast<size_t>(kMaxPcmBytes)) {
    HXLOGE("pcm of %d bytes is longer than one call takes (%d), dropped", static_cast<int>(pcm.size()), kMaxPcmBytes);
    return;
  }
  if (baseMs_ < 0) {
    baseMs_ = ptsMs;
    HXLOGI("zero pts from audio: %lld", static_cast<long long>(ptsMs));
  }
  int64_t rel = ptsMs - baseMs_;
  if (rel < 0) rel = -1;
  int64_t pts = rel, dts = rel;
  uint8_t out[kAacPacketBytes];
  int outLength = kAacPacketBytes;
  if (ffmpeg_audio_encoder_encode(audioEncoder_, pcm.data(), static_cast<int>(pcm.size()), pts, dts,
                                  frameSize_.load(), out, outLength) &&
      outLength > 0) {
    ffmpeg_mux_write(mux_, nullptr, 0, 0, 0, 0, out, outLength, pts, dts);
  }
}
