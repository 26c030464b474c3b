#include "ffmpeg_native/FFmpegVideoDecoderImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_native/FFmpegVideoDecoderCaps.h"
#include "ffmpeg_native/FFmpegFrameImageBuffer.h"
#include "ffmpeg_native/FFmpegFrameUtil.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "ffmpeg_native/decode_thread_pool.h"
#include "ffmpeg_native/hardware_surface_decoder/VideoDecoderD3D.h"
#include "zrmkit/DebugConfig.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Process-wide settings, written at start-up and read at context creation.
std::atomic<bool> gHardwareSurfaceOutput{false};
std::atomic<int32_t> gRememberedHwKind{-1};
std::atomic<int32_t> gHwEncoderPresence{-1};

// A first picture that keeps failing is rebuilt and sent again at most this
// many times before the stream is given up.
constexpr int kMaxFirstPictureRetries = 5;

int64_t decoderNowMs() { return ZRMClock::nowMs(); }

bool isStartCode4(const uint8_t* p) {
  return (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) || (p[0] == 1 && p[1] == 0 && p[2] == 0 && p[3] == 0);
}

// Whether the codec could run on a hardware device is only logged; finding
// out opens every device type the codec knows, so it is asked once per codec.
void logHardwareDecoder(const AVCodec* codec) {
  // Never freed: decoders of the process pool may still run at exit.
  static auto* lock = new std::mutex;
  static auto* asked = new std::vector<const AVCodec*>;
  {
    std::lock_guard<std::mutex> g(*lock);
    for (const AVCodec* c : *asked) {
      if (c == codec) return;
    }
    asked->push_back(codec);
  }
  hxdec::isHardwareDecoder(codec);
}

std::string decoderAvErr(int ret) {
  char buf[64] = {0};
  av_strerror(ret, buf, sizeof buf);
  return buf;
}

}  // namespace

void setSupportHardwareSurfaceOutput(bool on) { gHardwareSurfaceOutput.store(on); }

void* FFmpegVideoDecoderImplFactory(ZRMVideoDecoder* owner) {
  return FFmpegVideoDecoderImplFactoryWithSpecifiedPool(owner, &decode_thread_pool::processPool());
}

void* FFmpegVideoDecoderImplFactoryWithSpecifiedPool(ZRMVideoDecoder* owner, decode_thread_pool* pool) {
  if (pool == nullptr) return nullptr;
  try {
    return static_cast<ZRMVideoDecoderImpl*>(new FFmpegVideoDecoderImpl(owner, pool));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

FFmpegVideoDecoderImpl::FFmpegVideoDecoderImpl(ZRMVideoDecoder* owner, decode_thread_pool* pool)
    : owner_(owner), pool_(pool), ioContext_(pool->ioContext()), strand_(ioContext_->get_executor()) {
  std::weak_ptr<boost::asio::io_context> weakIo = ioContext_;
  costMetrix_ = std::make_shared<HXCodecCostTimeMetrix>(
      [weakIo]() -> std::shared_ptr<ZRMTimer> {
        auto io = weakIo.lock();
        if (!io) return nullptr;
        return std::make_shared<ZRMTimer>(*io);
      },
      &strand_);
  costMetrix_->setDetailText("Not run yet");
  costMetrix_->setWindowCallback([this](HXCodecCostTimeMetrix& m) { buildDetailText(m); });
}

FFmpegVideoDecoderImpl::~FFmpegVideoDecoderImpl() {
  // The metrics' timer may be ticking right now on the pool's thread; its
  // window callback reads this decoder.
  if (costMetrix_) costMetrix_->clearWindowCallback();
  releaseAll();
  delete[] hwTryList_;
  hwTryList_ = nullptr;
  if (parkedHwDecoder_ != nullptr) {
    const int64_t now = decoderNowMs();
    if (now - parkedTime_ < 5) std::this_thread::sleep_for(std::chrono::milliseconds(parkedTime_ - now + 10));
    delete parkedHwDecoder_;
    parkedHwDecoder_ = nullptr;
  }
  if (costMetrix_) {
    using S = HXCodecCostTimeMetrix;
    auto& m = *costMetrix_;
    if (m.stage(S::Total).history().count > 0) {
      auto h = [&](S::Stage st) { return m.stage(st).history(); };
      auto hs = [&](S::Stage st, int* mn, int* mx, double* avg, double* med) {
        auto x = h(st);
        if (x.count == 0) {
          *mn = -1, *mx = -1, *avg = -1, *med = -1;
        } else {
          *mn = x.min, *mx = x.max, *avg = x.avg, *med = x.median;
        }
      };
      int mn[7], mx[7];
      double av[7], md[7];
      const S::Stage order[7] = {S::Send, S::Recv, S::Conv, S::Copy, S::Callback, S::Total, S::Create};
      for (int i = 0; i < 7; ++i) hs(order[i], &mn[i], &mx[i], &av[i], &md[i]);
      HXLOGI(
          "decoder of user %lld costtime history (min,max,avg,median): send: %d,%d,%.1f,%.1f; recv: "
          "%d,%d,%.1f,%.1f; conv: %d,%d,%.1f,%.1f; copy: %d,%d,%.1f,%.1f; callback: %d,%d,%.1f,%.1f; total: "
          "%d,%d,%.1f,%.1f; create: %d,%d,%.1f,%.1f;",
          static_cast<long long>(uid()), mn[0], mx[0], av[0], md[0], mn[1], mx[1], av[1], md[1], mn[2], mx[2], av[2],
          md[2], mn[3], mx[3], av[3], md[3], mn[4], mx[4], av[4], md[4], mn[5], mx[5], av[5], md[5], mn[6], mx[6],
          av[6], md[6]);
    }
    try {
      costMetrix_->stop();
    } catch (const std::exception& e) {
      HXLOGW("cost metrix stop failed: %s", e.what());
    }
  }
  if (dumpFile_ != nullptr) {
    std::fclose(dumpFile_);
    dumpFile_ = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Owner

std::shared_ptr<ZRMVideoDecoderDelegate> FFmpegVideoDecoderImpl::delegate() const {
  std::lock_guard<std::mutex> g(ownerLock_);
  return owner_ != nullptr ? owner_->getDelegate() : nullptr;
}

int64_t FFmpegVideoDecoderImpl::uid() const {
  std::lock_guard<std::mutex> g(ownerLock_);
  if (owner_ != nullptr) lastUid_ = owner_->getUid();
  return lastUid_;
}

// ---------------------------------------------------------------------------
// Caller's side

void FFmpegVideoDecoderImpl::decode(shared_const_buffer frame, std::shared_ptr<ZRMVideoFrameContext> context) {
  if (stopped_.load()) return;
  if (!delegate()) {
    HXLOGI("no video decoder delegate set. skip decode\n");
    return;
  }
  const bool key = context && context->isIFrame() != 0;
  const int32_t n = pendingTasks_.load();
  if (n >= kMaxPendingTasks || (!key && floodDropping_.load())) {
    // The queue is full (or was, and no key frame came since): the reference
    // chain is broken, so the old context goes and the sender is asked for a
    // key frame, once per flood.
    const uint32_t dropped = floodDropCount_.fetch_add(1) + 1;
    if (dropped == 1 || dropped % 100 == 0) {
      HXLOGW("video decode queue full: %d pending, %u frames dropped. uid:%lld\n", n, dropped,
             static_cast<long long>(uid()));
    }
    if (!floodDropping_.exchange(true)) {
      post([this]() {
        destroyContext(false);
        if (auto d = delegate()) d->decodeFailedNeedIFrame();
        return 0;
      });
    }
    return;
  }
  if (n > 3) {
    HXLOGW("Unfinished video decoding task > 3: %d. You should handle this outside decoder \n", n);
    if (n > 30 && key) invalidate();
  }
  if (key) {
    floodDropping_.store(false);
    floodDropCount_.store(0);
  }
  const int32_t id = lastTaskId_.fetch_add(1) + 1;
  lastFrameDecoded_.store(false);
  post([this, id, frame, context]() {
    const int r = decodeTask(id, frame, context);
    const int32_t last = lastTaskId_.load();
    if (id == last || last - id < 5) {
      lastFrameDecoded_.store(true);
    } else {
      HXLOGI("last decode task unfinished: my taskid:%d, last:%d", id, last);
    }
    return r;
  });
}

void FFmpegVideoDecoderImpl::invalidate() {
  if (!hasContext_.load()) return;
  postInvalidate();
}

void FFmpegVideoDecoderImpl::postInvalidate() {
  post([this]() {
    if (context_ != nullptr) {
      // The stream ended or is to start over: the pictures still held back
      // for reordering are shown first.
      drainContext();
      destroyContext(false);
    }
    return 0;
  });
}

void FFmpegVideoDecoderImpl::post(std::function<int()> task) {
  std::lock_guard<std::mutex> g(taskLock_);
  if (finishing_.load()) return;
  pool_->make_sure_pool_start();
  auto pt = std::make_shared<std::packaged_task<int()>>([this, task = std::move(task)]() {
    int r = 0;
    try {
      r = task();
    } catch (const std::exception& e) {
      HXLOGE("video decode task failed: %s", e.what());
    }
    // Nothing of this decoder is touched after this: a deferred destroy may
    // delete it as soon as the count is zero.
    pendingTasks_.fetch_sub(1);
    return r;
  });
  lastTaskFuture_ = pt->get_future().share();
  pendingTasks_.fetch_add(1);
  boost::asio::post(strand_, [pt]() { (*pt)(); });
}

void FFmpegVideoDecoderImpl::setStop(bool stop) {
  stopped_.store(stop);
  if (!costMetrix_) return;
  if (stop) {
    costMetrix_->pause();
  } else {
    costMetrix_->resume();
  }
}

std::string FFmpegVideoDecoderImpl::detailTimeCost() {
  if (!costMetrix_ || costMetrix_->isPaused()) return std::string();
  return costMetrix_->detailText();
}

int32_t FFmpegVideoDecoderImpl::lastAvgFrameTimeCost() {
  if (!costMetrix_ || costMetrix_->isPaused()) return -1;
  return lastAvgFrameTimeCost_.load();
}

ZRMPublicIndicator FFmpegVideoDecoderImpl::getCodecCostTimeMetrix() {
  return costMetrix_ ? costMetrix_->publicIndicator() : ZRMPublicIndicator();
}

VideoCodecSupport FFmpegVideoDecoderImpl::queryCodecSupport(VideoCodecCategory category) {
  return hxdec::queryCodecSupport(category);
}

VideoDecoderHardwareAcceleratedLevel FFmpegVideoDecoderImpl::isHardwareAccelerated() {
  std::lock_guard<std::recursive_mutex> g(contextLock_);
  if (context_ == nullptr || hwDecoder_ == nullptr) return VideoDecoderHardwareAccelerated_None;
  return hwDecoder_->isSurfaceOutput() ? VideoDecoderHardwareAccelerated_Surface : VideoDecoderHardwareAccelerated_Copy;
}

void FFmpegVideoDecoderImpl::destroy() {
  std::shared_future<int> last;
  {
    std::lock_guard<std::mutex> g(taskLock_);
    finishing_.store(true);
    last = lastTaskFuture_;
  }
  // From here on no task reaches the facade, which may be gone once we return.
  {
    std::lock_guard<std::mutex> g(ownerLock_);
    if (owner_ != nullptr) lastUid_ = owner_->getUid();
    owner_ = nullptr;
  }
  if (costMetrix_) costMetrix_->pause();
  lastAvgFrameTimeCost_.store(-1);
  if (last.valid()) {
    bool done = false;
    for (int i = 0; i < 5 && !done; ++i) done = last.wait_for(std::chrono::seconds(1)) != std::future_status::timeout;
    if (!done) {
      HXLOG_AS(4, "FFmpegVideoDecoderImpl::waitFinish",
               "HANG... too long to wait Video decoder last task to finish. MAY CAUSE CRASH if task run later.\n");
      HXLOGI("thread destroy - %p", static_cast<void*>(this));
      std::thread([this]() {
        while (pendingTasks_.load() >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        delete this;
      }).detach();
      return;
    }
  }
  HXLOGI("normal destroy - %p", static_cast<void*>(this));
  delete this;
}

// ---------------------------------------------------------------------------
// Strand

void FFmpegVideoDecoderImpl::dumpInput(const shared_const_buffer& frame) {
  if (!DebugConfig::Instance().GetBool("DebugDecoderFile")) return;
  if (dumpFile_ == nullptr) {
    std::string prefix;
    if (auto sdk = ZRMSdwan::sharedSDKPtr()) prefix = sdk->registered ? sdk->dataDir : std::string();
    char name[256];
    if (prefix.empty()) {
      std::snprintf(name, sizeof name, "%lld.dec", static_cast<long long>(uid()));
    } else {
      std::snprintf(name, sizeof name, "%s%lld.dec", prefix.c_str(), static_cast<long long>(uid()));
    }
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dumpFile_ = ::fdopen(fd, "wb");
      if (dumpFile_ == nullptr) ::close(fd);
    }
    if (dumpFile_ == nullptr) return;
  }
  std::fwrite(frame.data(), 1, frame.size(), dumpFile_);
}

bool FFmpegVideoDecoderImpl::splitKeyFrame(const shared_const_buffer& frame) {
  // The split turns the prefixes of the units it walks into start codes;
  // the picture units after the parameter sets are rewritten here as well,
  // so that a key frame of several slices reaches the decoder whole.
  const std::vector<size_t> chain = NALUnitUtil::lengthPrefixChain(frame.data(), frame.size());
  NALUnitSplitInfo info = NALUnitUtil::splitInfoFromIFrame(frame);
  if (!chain.empty()) {
    uint8_t* p = const_cast<uint8_t*>(frame.data());
    for (size_t pos : chain) {
      p[pos] = 0, p[pos + 1] = 0, p[pos + 2] = 0, p[pos + 3] = 1;
    }
    info.isIOS = true;
  }
  splitInfo_ = info;
  if (splitInfo_.sps.empty() || splitInfo_.pps.empty()) {
    HXLOGE("wrong csd0. see detailed size before.");
    return false;
  }
  return true;
}

int FFmpegVideoDecoderImpl::decodeTask(int32_t id, shared_const_buffer frame,
                                       std::shared_ptr<ZRMVideoFrameContext> context) {
  (void)id;
  dumpInput(frame);
  const bool key = context && context->isIFrame() != 0;
  bool split = false;
  if (context_ != nullptr && key) {
    // The old sets are units of earlier frames (their own buffers), which
    // this frame's split does not touch. Only the sets count: a sender may
    // frame the same sets differently from one key frame to the next.
    const NALUnitSplitInfo old = splitInfo_;
    splitKeyFrame(frame);
    split = true;
    if (!NALUnitUtil::sameParameterSets(old, splitInfo_)) {
      HXLOGI("video format changed. rebuild decoder. last size:%d, curr size:%d\n", static_cast<int>(old.csd0.size()),
             static_cast<int>(splitInfo_.csd0.size()));
      // The pictures the old context still holds for reordering go out first.
      drainContext();
      destroyContext(true);
    }
  }
  if (context_ == nullptr) {
    if (!key) {
      if (nextRandom() % 5 == 0) {
        HXLOGW("first frame to decode should be iframe. but:%d. uid:%lld\n", context ? context->flags : 0,
               static_cast<long long>(uid()));
      }
      return 0;
    }
    if (!split) {
      splitKeyFrame(frame);
      split = true;
    }
    codecId_ = splitInfo_.isH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    if (codec_ == nullptr) {
      codec_ = avcodec_find_decoder(static_cast<AVCodecID>(codecId_));
      if (codec_ == nullptr) {
        HXLOG_AS(4, "FFmpegVideoDecoderImpl::findCodec", "Codec not found m_video_codecID : %d\n", codecId_);
      }
    }
    if (gHardwareSurfaceOutput.load()) {
      bool rebuild = true;
      if (codecId_ == AV_CODEC_ID_HEVC) {
        if (gHwEncoderPresence.load() == -1) {
          HX_listEncoders();
          gHwEncoderPresence.store(hasHardwareEncoder(AV_CODEC_ID_HEVC) ? 1 : 0);
        }
        rebuild = gHwEncoderPresence.load() != 0;
      }
      if (rebuild) {
        delete[] hwTryList_;
        hwTryList_ = new int32_t[3];
        hwTryIndex_ = 0;
        int i = 0;
        const int32_t remembered = gRememberedHwKind.load();
        if (remembered != -1) hwTryList_[i++] = remembered;
        if (remembered != 1) hwTryList_[i++] = 1;
        if (remembered != 2 && i < 2) hwTryList_[i++] = 2;
        hwTryList_[i] = -1;
      }
    }
    createDecodeCont();
    if (context_ == nullptr) {
      HXLOGE("create decode context failed for uid:%lld\n", static_cast<long long>(uid()));
      return 0;
    }
    logHardwareDecoder(codec_);
    HXLOGI("created decoder %s for uid:%lld. csd0 size:%d\n", codecName(), static_cast<long long>(uid()),
           static_cast<int>(splitInfo_.csd0.size()));
    if (decoderFormat_ >= 0) {
      if (!createConvertorIfNeed()) {
        HXLOGE("create output pixel format convertor failed for uid:%lld", static_cast<long long>(uid()));
        destroyContext(false);
        return 0;
      }
      HXLOGI("created video decoder %s for pixel format %d (out: %d) in size:%d*%d. uid:%lld\n", codecName(),
             static_cast<int>(context_->pix_fmt), outputPixelFormat(), width_, height_, static_cast<long long>(uid()));
      announceFormat();
    }
  }
  if (splitInfo_.isIOS) {
    const size_t offset = key ? splitInfo_.csd0.size() : 0;
    rewriteLengthPrefixes(const_cast<uint8_t*>(frame.data()), frame.size(), offset);
    if (context) context->startCodesRewritten = true;
  }
  return realDecode(frame, context, 0) ? 1 : 0;
}

void FFmpegVideoDecoderImpl::rewriteLengthPrefixes(uint8_t* data, size_t size, size_t offset) {
  if (data == nullptr || size < 4 || offset > size - 4) return;
  if (isStartCode4(data + offset)) return;
  // Nothing is rewritten unless every length from offset on fits and the
  // last unit ends exactly at the end: a start-code frame (00 00 01 ...) or
  // a damaged one goes to the decoder as it came.
  for (size_t pos : NALUnitUtil::lengthPrefixChain(data + offset, size - offset)) {
    uint8_t* p = data + offset + pos;
    p[0] = 0, p[1] = 0, p[2] = 0, p[3] = 1;
  }
}

void FFmpegVideoDecoderImpl::announceFormat() {
  auto d = delegate();
  if (!d) return;
  int category = 1;
  if (codecId_ == AV_CODEC_ID_H264) {
    category = 1;
  } else if (codecId_ == AV_CODEC_ID_HEVC) {
    category = 2;
  } else {
    HXLOGW("unknown video codec id:%d. name:%s\n", codecId_, codecName());
  }
  d->onVideoFormatChange(std::make_shared<ZRMVideoFormat>(category, width_, height_, this));
}

const char* FFmpegVideoDecoderImpl::codecName() const { return codec_ != nullptr ? codec_->name : "none"; }

int FFmpegVideoDecoderImpl::outputPixelFormat() const {
  if (converter_ != nullptr && outputFormat_ >= 0 && hwDecoder_ == nullptr) return outputFormat_;
  return decoderFormat_;
}

void FFmpegVideoDecoderImpl::createDecodeCont() {
  // The context and the hardware decoder are read by the session's metrics
  // tick (isHardwareAccelerated) while the decode task builds them.
  std::lock_guard<std::recursive_mutex> g(contextLock_);
  const int64_t start = decoderNowMs();
  codec_ = avcodec_find_decoder(static_cast<AVCodecID>(codecId_));
  if (codec_ == nullptr) {
    HXLOGW("Codec not found video_codecID : %d\n", codecId_);
    return;
  }
  context_ = avcodec_alloc_context3(codec_);
  if (context_ == nullptr) {
    HXLOGE("Could not allocate video codec context\n");
    return;
  }
  hasContext_.store(true);
  if (!poolCounted_) {
    pool_->decoder_started();
    poolCounted_ = true;
  }
  context_->get_format = hxdec::select_accept_decoder_fmt;
  context_->opaque = this;
  if (hwTryList_ != nullptr && hwTryList_[hwTryIndex_] != -1) {
    prepareHwOutputDecoder();
    if (hwDecoder_ != nullptr && !hwDecoder_->open()) hwDecoder_->close();
  }
  const int ret = avcodec_open2(context_, codec_, nullptr);
  if (ret < 0) {
    const std::string text = decoderAvErr(ret);
    if (hwTryList_ != nullptr && hwTryList_[hwTryIndex_] != -1) {
      HXLOGI("could not open decoder in hw_surface. try use other decoder. ret:%d, str:%s. idx:%d\n", ret,
             text.c_str(), hwTryIndex_);
      hwTryIndex_ += 1;
      destroyContext(true);
      createDecodeCont();  // at most one level per entry of the try list
      return;
    }
    HXLOGE("Could not open codec. %d. str:%s\n", ret, text.c_str());
    releaseAll();
    return;
  }
  width_ = context_->width;
  height_ = context_->height;
  decoderFormat_ = context_->pix_fmt;
  if (decodedFrame_ == nullptr) decodedFrame_ = av_frame_alloc();
  if (decodedFrame_ == nullptr) {
    HXLOGE("Could not allocate video m_decoded_frame\n");
    releaseAll();
    return;
  }
  if (costMetrix_) {
    costMetrix_->resume();
    costMetrix_->addSample(HXCodecCostTimeMetrix::Create, static_cast<int>(decoderNowMs() - start));
  }
}

void FFmpegVideoDecoderImpl::prepareHwOutputDecoder() {
  if (hwDecoder_ != nullptr) {
    HXLOGE("should not happen: hw_decoder should be nullptr before we create it. but:%p\n",
           static_cast<void*>(hwDecoder_));
    delete hwDecoder_;
    hwDecoder_ = nullptr;
  }
  for (;;) {
    const int32_t kind = hwTryList_[hwTryIndex_];
    if (kind == -1) {
      HXLOGE("should not happen: curr idx %d of try is invalid. should check before entry prepare_hw_output_decoder.",
             hwTryIndex_);
      return;
    }
    if (kind == 1) {
      hwDecoder_ = ffmpeg_hw_surface_decoder::create_hw_decoder_d3d11(context_);
    } else if (kind == 2) {
      hwDecoder_ = ffmpeg_hw_surface_decoder::create_hw_decoder_dxva2(context_);
    } else {
      return;
    }
    if (hwDecoder_ != nullptr) return;
    hwTryIndex_ += 1;
  }
}

void FFmpegVideoDecoderImpl::giveUp() {
  destroyContext(false);
  if (auto d = delegate()) d->decodeFailedNeedIFrame();
}

bool FFmpegVideoDecoderImpl::reCreateAndDecode(const shared_const_buffer& frame,
                                               const std::shared_ptr<ZRMVideoFrameContext>& context, int retries) {
  createDecodeCont();
  if (context_ == nullptr) {
    HXLOGE("create decode context failed for uid:%lld\n", static_cast<long long>(uid()));
    return false;
  }
  logHardwareDecoder(codec_);
  HXLOGI("created decoder %s for uid:%lld. csd0 size:%d. hw_decoder pt:%p\n", codecName(),
         static_cast<long long>(uid()), static_cast<int>(splitInfo_.csd0.size()), static_cast<void*>(hwDecoder_));
  return realDecode(frame, context, retries + 1);
}

bool FFmpegVideoDecoderImpl::realDecode(const shared_const_buffer& frame,
                                        const std::shared_ptr<ZRMVideoFrameContext>& context, int retries) {
  const int64_t t0 = decoderNowMs();
  if (frame.empty() || context_ == nullptr || decodedFrame_ == nullptr) return false;
  if (frame.size() > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return false;
  bool firstPicture = decoderFormat_ == -1 || height_ == 0;

  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return false;
  packet->data = const_cast<uint8_t*>(frame.data());
  packet->size = static_cast<int>(frame.size());
  // Pictures come out in display order, not in the order they were sent: the
  // stamp finds the frame context a picture was coded with.
  packet->pts = nextPacketStamp_++;
  inFlight_.emplace_back(packet->pts, context);
  if (inFlight_.size() > kMaxPicturesInFlight) inFlight_.pop_front();
  int ret = avcodec_send_packet(context_, packet);
  av_packet_free(&packet);
  if (ret < 0) {
    HXLOGW("Error submitting the video packet to the decoder. ret:%d. uid:%lld. %s\n", ret,
           static_cast<long long>(uid()), decoderAvErr(ret).c_str());
    auto ruleA = [&]() {
      if (failCount_ <= 5) return false;
      HXLOGI("too many decode failure, invalid decoder. %lld\n", static_cast<long long>(uid()));
      giveUp();
      return false;
    };
    auto ruleB = [&]() {
      destroyContext(true);
      if (nextRandom() % 5 != 0) failCount_ -= 1;
      return reCreateAndDecode(frame, context, retries);
    };
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return false;
    if (ret == AVERROR(EINVAL) || ret == AVERROR(ENOMEM)) {
      if (nextRandom() % 2 == 0) failCount_ += 1;
      return ruleA();
    }
    failCount_ += 1;
    if (!firstPicture) return ruleA();
    if (ret == AVERROR_UNKNOWN) HXLOGE("Need handle unknown error when we submit frame to video decoder.");
    if (retries >= kMaxFirstPictureRetries) {
      HXLOGE("failed in soft decoder first frame decode. restart decoder and ask new iframe. fail cnt:%d", failCount_);
      giveUp();
      return false;
    }
    if (hwDecoder_ != nullptr) {
      if (nextRandom() % 3 == 0) hwTryIndex_ += 1;
      return ruleB();
    }
    if (failCount_ <= 5) return ruleB();
    HXLOGE("failed in soft decoder first frame decode. restart decoder and ask new iframe. fail cnt:%d", failCount_);
    giveUp();
    return false;
  }

  const int64_t t1 = decoderNowMs();
  ret = avcodec_receive_frame(context_, decodedFrame_);
  if (ret < 0) {
    HXLOGW("Error during video decoding. ret:%d, uid:%lld. %s\n", ret, static_cast<long long>(uid()),
           decoderAvErr(ret).c_str());
    auto ruleD = [&]() {
      if (failCount_ <= 10) return false;
      HXLOGI("too many decode failure, invalid decoder. %lld\n", static_cast<long long>(uid()));
      destroyContext(false);
      return false;
    };
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF || ret == AVERROR_INPUT_CHANGED) return false;
    if (ret == AVERROR(EINVAL)) {
      if (nextRandom() % 2 == 0) failCount_ += 1;
      return ruleD();
    }
    failCount_ += 1;
    if (!firstPicture) return ruleD();
    if (retries >= kMaxFirstPictureRetries) {
      HXLOGE("failed in soft decoder first frame decode. restart decoder and ask new iframe. fail cnt:%d", failCount_);
      giveUp();
      return false;
    }
    if (hwDecoder_ != nullptr && nextRandom() % 3 == 0) hwTryIndex_ += 1;
    destroyContext(true);
    if (nextRandom() % 3 != 0) failCount_ -= 1;
    return reCreateAndDecode(frame, context, retries);
  }

  const bool delivered = outputPicture(frame, takeContext(decodedFrame_->pts, context), retries, t0, t1);
  receiveMore(frame, context, retries);
  return delivered;
}

std::shared_ptr<ZRMVideoFrameContext> FFmpegVideoDecoderImpl::takeContext(
    int64_t stamp, const std::shared_ptr<ZRMVideoFrameContext>& fallback) {
  for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
    if (it->first != stamp) continue;
    auto found = std::move(it->second);
    inFlight_.erase(it);
    return found;
  }
  return fallback;
}

void FFmpegVideoDecoderImpl::receiveMore(const shared_const_buffer& frame,
                                         const std::shared_ptr<ZRMVideoFrameContext>& context, int retries) {
  // One packet may release several pictures (a key frame ends the reordering
  // of the pictures before it, a drain releases all); the bound is above any
  // decoder's picture buffer.
  for (size_t n = 0; n < kMaxPicturesInFlight && context_ != nullptr && decodedFrame_ != nullptr; ++n) {
    const int64_t t = decoderNowMs();
    const int ret = avcodec_receive_frame(context_, decodedFrame_);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) {
      HXLOGW("Error during video decoding. ret:%d, uid:%lld. %s\n", ret, static_cast<long long>(uid()),
             decoderAvErr(ret).c_str());
      return;
    }
    outputPicture(frame, takeContext(decodedFrame_->pts, context), retries, t, t);
  }
}

void FFmpegVideoDecoderImpl::drainContext() {
  if (context_ == nullptr || decodedFrame_ == nullptr || !delegate()) return;
  // A hardware path is settled by its first picture, which needs a frame to
  // retry with; before it nothing is held back worth draining.
  if (hwDecoder_ != nullptr && (decoderFormat_ == -1 || height_ == 0)) return;
  const int ret = avcodec_send_packet(context_, nullptr);
  if (ret < 0 && ret != AVERROR_EOF) {
    HXLOGW("could not drain the video decoder. ret:%d. uid:%lld. %s", ret, static_cast<long long>(uid()),
           decoderAvErr(ret).c_str());
    return;
  }
  // Every held-back picture's context is still in flight; a plain one
  // stands in should one have been pruned.
  receiveMore(shared_const_buffer(), std::make_shared<ZRMVideoFrameContext>(), kMaxFirstPictureRetries);
}

bool FFmpegVideoDecoderImpl::outputPicture(const shared_const_buffer& frame,
                                           const std::shared_ptr<ZRMVideoFrameContext>& context, int retries,
                                           int64_t t0, int64_t t1) {
  using S = HXCodecCostTimeMetrix;
  bool firstPicture = decoderFormat_ == -1 || height_ == 0;
  const int64_t t2 = decoderNowMs();
  // The picture's own size and format rule the conversion: a stream that
  // changes them without new parameter sets gets a new converter and buffers
  // instead of a copy past the old ones.
  if (decodedFrame_->width != width_ || decodedFrame_->height != height_ || decodedFrame_->format != decoderFormat_) {
    firstPicture = true;
  }
  width_ = decodedFrame_->width;
  height_ = decodedFrame_->height;
  decoderFormat_ = decodedFrame_->format;

  if (firstPicture) {
    if (!createConvertorIfNeed()) {
      HXLOGE("create output pixel format convertor failed for uid:%lld", static_cast<long long>(uid()));
      destroyContext(false);
      return false;
    }
    HXLOGI(
        "created video decoder %s for pixel format %d (out:%d) in size:%d*%d. uid:%lld. isIOS:%d. First frame "
        "size:%d\n",
        codecName(), decoderFormat_, outputPixelFormat(), width_, height_, static_cast<long long>(uid()),
        splitInfo_.isIOS ? 1 : 0, static_cast<int>(frame.size()));
    announceFormat();
  }

  const int64_t t3 = decoderNowMs();
  lastOutputTime_ = t3;
  bool delivered = true;
  int64_t t4 = t3;
  bool converted = false;
  auto d = delegate();
  if (hwDecoder_ != nullptr) {
    auto picture = hwDecoder_->outputFrame(decodedFrame_, nullptr, width_, height_);
    t4 = decoderNowMs();
    if (d && picture && !stopped_.load()) d->decodeOutput(picture, context);
    delivered = picture != nullptr;
  } else {
    const bool convert = converter_ != nullptr && outputFormat_ != decoderFormat_ && outputFormat_ != -1;
    const int fmt = convert ? outputFormat_ : decoderFormat_;
    HXColorMatrix matrix = HXColorMatrix_Unspecified;
    HXColorRange range = HXColorRange_Unspecified;
    colorSpaceOfDecodedPicture(decodedFrame_->colorspace, decodedFrame_->color_range, decodedFrame_->format, fmt,
                               matrix, range);
    std::shared_ptr<FFMpegVideoImageBuffer> picture;
    // A picture in the wanted format goes out in the decoder's own memory:
    // the frame's references move into it, nothing is copied.
    if (!convert) picture = FFmpegFrameImageBuffer::takeFrame(decodedFrame_);
    if (picture == nullptr) {
      const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(fmt), width_, height_, 1);
      if (size <= 0) {
        HXLOGE("Should not happen: out yuvsize is 0. pix fmt:%d, width:%d, height:%d", fmt, width_, height_);
        av_frame_unref(decodedFrame_);
        return false;
      }
      auto& ring = takeOutputSlot(static_cast<size_t>(size));
      const std::shared_ptr<std::vector<uint8_t>>& slot = ring.bytes;
      if (convert) {
        uint8_t* dst[4] = {nullptr};
        int dstLines[4] = {0};
        const int filled =
            av_image_fill_arrays(dst, dstLines, slot->data(), static_cast<AVPixelFormat>(fmt), width_, height_, 1);
        if (filled <= 0) {
          HXLOGE("Could not av_image_fill_arrays s. ret:%d\n", filled);
          av_frame_unref(decodedFrame_);
          return false;
        }
        const int rows = sws_scale(converter_, decodedFrame_->data, decodedFrame_->linesize, 0, height_, dst, dstLines);
        if (rows <= 0) {
          HXLOGE("error sws_scale:%d\n", rows);
          av_frame_unref(decodedFrame_);
          return false;
        }
        converted = true;
      } else {
        const int copied = av_image_copy_to_buffer(slot->data(), size, decodedFrame_->data, decodedFrame_->linesize,
                                                   static_cast<AVPixelFormat>(fmt), width_, height_, 1);
        if (copied < 0) {
          HXLOGW("Error during copy decoded buf. ret:%d, uid:%lld\n", copied, static_cast<long long>(uid()));
          av_frame_unref(decodedFrame_);
          return false;
        }
      }
      ring.held->store(true, std::memory_order_relaxed);
      std::shared_ptr<const std::vector<uint8_t>> hold(
          slot.get(), [bytes = slot, held = ring.held](const std::vector<uint8_t>*) {
            held->store(false, std::memory_order_release);
          });
      picture = std::make_shared<FFMpegVideoImageBuffer>(shared_const_buffer(std::move(hold)));
      picture->setPixelFormat(static_cast<HXPixelFormat>(fmt));
      picture->setImageSize(width_, height_);
    }
    picture->setColorSpace(matrix, range);
    t4 = decoderNowMs();
    if (d) d->decodeOutput(picture, context);
  }
  av_frame_unref(decodedFrame_);
  const int64_t t5 = decoderNowMs();
  if (costMetrix_) {
    auto& m = *costMetrix_;
    m.addSample(S::Send, static_cast<int>(t1 - t0));
    m.addSample(S::Recv, static_cast<int>(t2 - t1));
    m.addSample(converted ? S::Conv : S::Copy, static_cast<int>(t4 - t3));
    m.addSample(S::Total, static_cast<int>(t5 - t0));
    m.addSample(S::Callback, static_cast<int>((t5 - t4) + (firstPicture ? t3 - t2 : 0)));
  }
  if (hwDecoder_ == nullptr) return true;
  if (delivered) {
    if (firstPicture) {
      HXLOGI("hardware surface decoder setup successfully and decoded first frame. %s. uid:%lld. %p,%p\n",
             hwDecoder_->description().c_str(), static_cast<long long>(uid()), static_cast<void*>(this),
             static_cast<void*>(context_));
      if (hwTryList_ != nullptr) gRememberedHwKind.store(hwTryList_[hwTryIndex_]);
    }
    return true;
  }
  if (!firstPicture) return false;
  HXLOGI("hardware surface decoder setup failed: %s. See previous log to get detail. hw_context:%p. Try other "
         "decoder. idx:%d\n",
         hwDecoder_->description().c_str(), context_->hwaccel_context, hwTryIndex_);
  const bool oom = hwDecoder_->outOfVideoMemory();
  destroyContext(true);
  if (oom) {
    HXLOGW("create failed by video oom. Cannot try any more. Using soft decoder. %lld.", static_cast<long long>(uid()));
    delete[] hwTryList_;
    hwTryList_ = nullptr;
  } else {
    hwTryIndex_ += 1;
  }
  createDecodeCont();
  if (context_ == nullptr) {
    HXLOGE("create decode context failed for uid:%lld\n", static_cast<long long>(uid()));
    return false;
  }
  logHardwareDecoder(codec_);
  HXLOGI("created decoder %s for uid:%lld. csd0 size:%d\n", codecName(), static_cast<long long>(uid()),
         static_cast<int>(splitInfo_.csd0.size()));
  return realDecode(frame, context, retries + 1);
}

FFmpegVideoDecoderImpl::OutputSlot& FFmpegVideoDecoderImpl::takeOutputSlot(size_t size) {
  for (auto& slot : outputSlots_) {
    if (slot.bytes->size() == size && !slot.held->load(std::memory_order_acquire)) return slot;
  }
  OutputSlot fresh{std::make_shared<std::vector<uint8_t>>(size), std::make_shared<std::atomic<bool>>(false)};
  if (outputSlots_.size() < kMaxOutputSlots) {
    outputSlots_.push_back(std::move(fresh));
    return outputSlots_.back();
  }
  // Full: a free slot of another size goes first, else one in turn (the
  // receiver keeps its picture; the slot only forgets it).
  for (auto& slot : outputSlots_) {
    if (!slot.held->load(std::memory_order_acquire)) return slot = std::move(fresh);
  }
  outputRingCounter_ += 1;
  return outputSlots_[outputRingCounter_ % outputSlots_.size()] = std::move(fresh);
}

bool FFmpegVideoDecoderImpl::createConvertorIfNeed() {
  if (converter_ != nullptr) {
    sws_freeContext(converter_);
    converter_ = nullptr;
  }
  outputFormat_ = -1;
  const std::vector<int32_t> list = hxdec::forceOutputPixelFormats();
  if (list.empty() || hwDecoder_ != nullptr) return true;
  for (size_t i = 0; i < list.size() && i < 25 && list[i] != -1; ++i) {
    if (list[i] == decoderFormat_) return true;
  }
  int32_t target = list[0];
  if (list.size() >= 2) {
    std::vector<AVPixelFormat> fmts;
    for (int32_t f : list) {
      if (f == -1) break;
      fmts.push_back(static_cast<AVPixelFormat>(f));
    }
    fmts.push_back(AV_PIX_FMT_NONE);
    const AVPixelFormat best =
        avcodec_find_best_pix_fmt_of_list(fmts.data(), static_cast<AVPixelFormat>(decoderFormat_), 1, nullptr);
    target = best == AV_PIX_FMT_NONE ? decoderFormat_ : best;
  }
  outputFormat_ = target;
  converter_ = sws_getContext(width_, height_, static_cast<AVPixelFormat>(decoderFormat_), width_, height_,
                              static_cast<AVPixelFormat>(target), SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (converter_ == nullptr) return false;
  HXLOGI("create decoder cont for %lld from fmt:%d to fmt:%d. decoder fmt:%d, equals:%d",
         static_cast<long long>(uid()), decoderFormat_, outputFormat_,
         context_ != nullptr ? static_cast<int>(context_->pix_fmt) : -1, decoderFormat_ == outputFormat_ ? 1 : 0);
  return true;
}

void FFmpegVideoDecoderImpl::destroyContext(bool rebuild) {
  std::lock_guard<std::recursive_mutex> g(contextLock_);
  if (context_ != nullptr) {
    if (hwDecoder_ != nullptr) {
      hwDecoder_->close();
      const int64_t now = decoderNowMs();
      if (parkedHwDecoder_ != nullptr) {
        if (now - parkedTime_ < 5) std::this_thread::sleep_for(std::chrono::milliseconds(parkedTime_ - now + 10));
        delete parkedHwDecoder_;
      }
      parkedHwDecoder_ = hwDecoder_;
      parkedTime_ = lastOutputTime_ + 10 < now ? lastOutputTime_ + 10 : now;
      hwDecoder_ = nullptr;
    }
    avcodec_free_context(&context_);
    hasContext_.store(false);
    // A rebuild is followed at once by a new creation, which must not count
    // the decoder twice; the pool learns of the final destruction only.
    if (!rebuild && poolCounted_) {
      poolCounted_ = false;
      pool_->decoder_stopped();
    }
    inFlight_.clear();
    lastFrameDecoded_.store(true);
    lastTaskId_.store(0);
    if (!rebuild) failCount_ = 0;
    // The next picture settles size, format and converter again.
    decoderFormat_ = -1;
    height_ = 0;
  }
  lastAvgFrameTimeCost_.store(-1);
}

void FFmpegVideoDecoderImpl::releaseAll() {
  destroyContext(false);
  if (poolCounted_) {
    poolCounted_ = false;
    pool_->decoder_stopped();
  }
  if (converter_ != nullptr) {
    sws_freeContext(converter_);
    converter_ = nullptr;
  }
  if (decodedFrame_ != nullptr) av_frame_free(&decodedFrame_);
}

void FFmpegVideoDecoderImpl::buildDetailText(HXCodecCostTimeMetrix& m) {
  using S = HXCodecCostTimeMetrix;
  auto w = [&](S::Stage s) { return m.stage(s).window(); };
  const auto total = w(S::Total);
  char text[256];
  std::snprintf(text, sizeof text, "send:%.1f recv:%.1f conv:%.1f copy:%.1f callback:%.1f total:%.1f (%d frames)",
                w(S::Send).avg, w(S::Recv).avg, w(S::Conv).avg, w(S::Copy).avg,
                w(S::Callback).avg, total.avg, static_cast<int>(total.count));
  m.setDetailText(text);
  lastAvgFrameTimeCost_.store(total.count > 0 ? static_cast<int32_t>(total.avg) : -1);
}
