// Opening a camera through FFmpeg, reading and converting its packets, and
// the capture thread's step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_native/capture/FFmpegVideoCaptureNativeImpl.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmkit/video/ZRMVideoStageProbe.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int64_t kMaxRealtimeBuffer = 1073741824;
constexpr int kYuvj422p = 13;  // assumed until the first decoded packet tells
constexpr int kRawVideoCodec = 13;
constexpr int kYuyv422 = 1;
// Longest drain of FFmpeg's queue in one step: an input that never reports
// "nothing ready" must not hold the capture thread.
constexpr int kMaxDrainPackets = 64;
// A packet read that took this long (ms) waited for the camera.
constexpr uint64_t kReadWaitMs = 3;

std::atomic<unsigned> g_sizeChangeCount{0};

uint64_t readNowMs() { return static_cast<uint64_t>(ZRMClock::nowMs()); }

void readSleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void setCommonOptions(AVDictionary** options, const FFmpegCaptureSession& s, const std::string& sizeText,
                      bool withFrameRate) {
  int64_t rtbuf = static_cast<int64_t>(s.width) * s.height * 9;
  if (rtbuf > kMaxRealtimeBuffer) rtbuf = kMaxRealtimeBuffer;
  av_dict_set_int(options, "rtbufsize", rtbuf, 0);
  av_dict_set(options, "start_time_realtime", nullptr, 0);
  av_dict_set(options, "rw_timeout", "1000000", 0);
  av_dict_set_int(options, "probesize", 102400, 0);
  av_dict_set_int(options, "analyzeduration", 100000, 0);
  av_dict_set(options, "video_size", sizeText.c_str(), 0);
  if (withFrameRate) av_dict_set_int(options, "framerate", s.frameRate, 0);
}

}  // namespace

int ffmpeg_video_interrupt_callback(void* capture);

int FFmpegVideoCaptureNativeImpl::ffmpeg_create_capture_session(std::shared_ptr<FFmpegCaptureSession> s) {
  if (!s) {
    HXLOGE("ffmpeg_capture_session not created.\n");
    return -6;
  }
  if (!s->empty()) {
    HXLOGE("ffmpeg_capture_session not empty.\n");
    return -7;
  }
  readSleepMs(20);

  // Names are UTF-8 here; the device id is what the input opens.
  HXLOGI("selected camera name: %s", s->cameraName.c_str());
  const std::string url = s->cameraId;
  const std::string sizeText = ffmpeg_get_str_video_size(s->width, s->height);
  HXLOGI("selected video size: %s", sizeText.c_str());
  HXLOGI("selected fps: %d", s->frameRate);

  avdevice_register_all();
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) {
    HXLOGE("alloc m_output_context fail.\n");
    return -8;
  }
  AVDictionary* options = nullptr;
  setCommonOptions(&options, *s, sizeText, true);

  const AVInputFormat* input = av_find_input_format(inputFormat_.c_str());
  context->flags |= AVFMT_FLAG_NONBLOCK;
  context->interrupt_callback.callback = ffmpeg_video_interrupt_callback;
  context->interrupt_callback.opaque = this;
  timeoutLimit_ = 3000;
  timeoutStart_ = readNowMs();

  int ret = avformat_open_input(&context, url.c_str(), input, &options);
  openAttempted_ = true;
  av_dict_free(&options);
  if (ret < 0) {
    // FFmpeg freed the context; this attempt runs on one it makes itself.
    HXLOGI("open by unset framerate.");
    context = nullptr;
    setCommonOptions(&options, *s, sizeText, false);
    ret = avformat_open_input(&context, url.c_str(), input, &options);
    av_dict_free(&options);
    if (ret < 0) {
      HXLOGE("dshow open input fail: %d\n", ret);
      return -2;
    }
  }
  s->formatContext = context;

  if (avformat_find_stream_info(context, nullptr) < 0) {
    printf("Couldn't find stream information.\n");
    return -1;
  }
  if (s->dumpFormat) av_dump_format(context, 0, nullptr, 0);

  int videoIndex = -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      videoIndex = static_cast<int>(i);
      break;
    }
  }
  if (videoIndex < 0) {
    HXLOGE("cant find a video stream.\n");
    return -1;
  }
  s->videoStreamIndex = videoIndex;
  s->videoStream = context->streams[videoIndex];
  widthAdjusted_ = false;

  const AVRational rate = s->videoStream->r_frame_rate;
  const int streamFps = rate.den != 0 ? static_cast<int>(static_cast<double>(rate.num) / rate.den) : 0;

  const AVCodec* codec = avcodec_find_decoder(s->videoStream->codecpar->codec_id);
  if (codec == nullptr) {
    HXLOGE("Codec not found.\n");
    return -1;
  }
  s->codecContext = avcodec_alloc_context3(codec);
  if (s->codecContext == nullptr) {
    HXLOGE("Could not allocate video codec context\n");
    return -1;
  }
  if (avcodec_parameters_to_context(s->codecContext, s->videoStream->codecpar) < 0) {
    HXLOGE("avcodec_parameters_to_context m_oaudiocctext error\n");
    return -1;
  }
  if (avcodec_open2(s->codecContext, codec, nullptr) < 0) {
    HXLOGE("Could not open codec.\n");
    return -9;
  }
  AVCodecContext* dec = s->codecContext;
  HXLOGI("codec id: %d, size: (%dx%d), time_base: (%d/%d), r_frame_rate: (%d/%d), format: %d, fps : %d",
         static_cast<int>(dec->codec_id), dec->width, dec->height, dec->time_base.num, dec->time_base.den, rate.num,
         rate.den, static_cast<int>(dec->pix_fmt), streamFps);
  if (dec->width == 0 || dec->height == 0) {
    HXLOGE("video size is zero\n");
    return -1;
  }

  s->sourcePixelFormat = dec->pix_fmt;
  if (s->sourcePixelFormat == AV_PIX_FMT_NONE) {
    HXLOGW("camera no get pix_fmt, now lazy set...");
    s->sourcePixelFormat = kYuvj422p;
  }
  if (dec->width != s->width) {
    HXLOGW("output video width diff with selected: %d vs %d (selected)\n", dec->width, s->width);
    s->width = dec->width;
  }
  if (dec->height != s->height) {
    HXLOGW("output video height diff with selected: %d vs %d (selected)\n", dec->height, s->height);
    s->height = dec->height;
  }

  const HXVideoSize camera{s->width, s->height};
  HXVideoSize desired;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    desired = desiredSize_;
  }
  const HXVideoSize out = (desired == HXVideoSize{} || desired == camera) ? camera : GetScaleSize(camera, desired);
  s->outputWidth = out.width;
  s->outputHeight = out.height;
  s->outputBufferSize = av_image_get_buffer_size(static_cast<AVPixelFormat>(s->sourcePixelFormat), out.width,
                                                 out.height, 1);
  HXLOGI("video option: width = %d, height = %d, pix_fmp = %d, frame_buff_size = %d\n", out.width, out.height,
         s->sourcePixelFormat, s->outputBufferSize);

  s->outputFrame = av_frame_alloc();
  if (s->outputFrame == nullptr) {
    printf("Could not allocate video m_decoded_frame\n");
    return -1;
  }
  if (s->needScaleFrame()) {
    if (s->outputPixelFormat == -1) s->outputPixelFormat = s->sourcePixelFormat;
    const int outFormat = s->outputPixelFormat;
    s->outputBufferSize = av_image_get_buffer_size(static_cast<AVPixelFormat>(outFormat), out.width, out.height, 1);
    s->scaler = sws_getContext(s->width, s->height, static_cast<AVPixelFormat>(s->sourcePixelFormat), out.width,
                               out.height, static_cast<AVPixelFormat>(outFormat), SWS_BICUBIC, nullptr, nullptr,
                               nullptr);
    s->decodedFrame = av_frame_alloc();
    HXLOGI("sws parameters - (%dx%d %d) (%dx%d %d)", s->width, s->height, s->sourcePixelFormat, out.width,
           out.height, outFormat);
  }
  if (s->outputBufferSize <= 0) {
    HXLOGE("invalid output buffer size: %d\n", s->outputBufferSize);
    return -1;
  }
  s->opened = true;
  return 0;
}

int FFmpegVideoCaptureNativeImpl::ffmpeg_capture_read_frame(std::shared_ptr<FFmpegCaptureSession> s, bool discard) {
  if (!s) return -1;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return -1;
  timeoutLimit_ = 1500;
  timeoutStart_ = readNowMs();
  const bool detail = needFrameDetailLog();
  if (detail) HXLOGI("frame_detail_log_1");

  const uint64_t readStart = readNowMs();
  const int ret = av_read_frame(s->formatContext, packet);
  lastReadWaited_ = readNowMs() - readStart >= kReadWaitMs;
  if (ret == AVERROR(EAGAIN)) {
    av_packet_free(&packet);
    return AVERROR(EAGAIN);
  }
  if (ret < 0) {
    HXLOGE("av_read_frame error: %d", ret);
    ++readErrors_;
    av_packet_free(&packet);
    return -1;
  }
  readErrors_ = 0;
  ZRMVideoStageReached(ZRMVideoStage::kCameraRead, 0, 0);
  if (detail) HXLOGI("frame_detail_log_2");
  const int previous = s->packetSize.load();
  if (previous == 0) {
    s->packetSize = packet->size;
    HXLOGI("read capture video raw size:%d", packet->size);
  } else if (previous != packet->size) {
    s->packetSize = packet->size;
    if (g_sizeChangeCount.fetch_add(1) % 120 == 0) {
      HXLOGI("(1/120) read capture size changed: %d to %d", previous, packet->size);
    }
  }

  if (s->outputBuffer == nullptr && !discard) {
    av_packet_free(&packet);
    return 0;
  }

  const uint64_t now = readNowMs();
  recordFrameLatency(now);
  detailLog_ = checkFrameLatency();
  const int64_t stamp = static_cast<int64_t>(s->videoStream->time_base.den / 1000) * static_cast<int64_t>(now);
  packet->pts = stamp;
  packet->dts = stamp;

  if (packet->stream_index != s->videoStreamIndex) {
    HXLOGE("videopacket_t.stream_index ( %d ) != video_index ( %d ) error: %d\n", packet->stream_index,
           s->videoStreamIndex, ret);
    av_packet_free(&packet);
    return -1;
  }
  if (needFrameDetailLog()) HXLOGI("frame_detail_log_3");

  AVCodecContext* dec = s->codecContext;
  if (!widthAdjusted_ && dec->codec_id == kRawVideoCodec && dec->pix_fmt == kYuyv422 && s->height > 0) {
    const int rowPixels = packet->size / s->height / 2;
    if (rowPixels > dec->width) {
      HXLOGW("adjust codec context width from %d to %d", dec->width, rowPixels);
      dec->width = rowPixels;
      widthAdjusted_ = true;
    }
  }

  const int sent = avcodec_send_packet(dec, packet);
  av_packet_free(&packet);
  if (sent < 0) {
    HXLOGE("Error submitting the packet to the decoder: %d\n", sent);
    return -1;
  }

  if (dec->pix_fmt != s->sourcePixelFormat && dec->pix_fmt != AV_PIX_FMT_NONE) {
    HXLOGW("video capture session %p pixel fmt changed: %d to %d.", static_cast<void*>(s.get()),
           s->sourcePixelFormat, static_cast<int>(dec->pix_fmt));
    if (s->scaler != nullptr) sws_freeContext(s->scaler);
    s->sourcePixelFormat = dec->pix_fmt;
    const int outFormat = s->outputPixelFormat;
    s->scaler = sws_getContext(s->width, s->height, static_cast<AVPixelFormat>(s->sourcePixelFormat),
                               s->outputWidth, s->outputHeight, static_cast<AVPixelFormat>(outFormat), SWS_BICUBIC,
                               nullptr, nullptr, nullptr);
    if (s->scaler != nullptr && s->decodedFrame == nullptr) s->decodedFrame = av_frame_alloc();
    HXLOGI("sws parameters reset - (%dx%d %d) (%dx%d %d)", s->width, s->height, s->sourcePixelFormat,
           s->outputWidth, s->outputHeight, outFormat);
  }

  if (!widthAdjusted_ && (dec->width != s->width || dec->height != s->height)) {
    HXLOGW("video capture session %p output size changed: %d*%d to %d*%d.", static_cast<void*>(s.get()), s->width,
           s->height, dec->width, dec->height);
    s->needReset = true;
    return -1;
  }

  if (discard) {
    AVFrame* scratch = s->decodedFrame != nullptr ? s->decodedFrame : s->outputFrame;
    const int got = avcodec_receive_frame(dec, scratch);
    if (got < 0 && got != AVERROR(EAGAIN)) {
      HXLOGE("Error during decoding: %d\n", got);
      return -1;
    }
    av_frame_unref(scratch);
    return 0;
  }

  if (s->needScaleFrame() && s->scaler != nullptr && s->decodedFrame != nullptr) {
    const int got = avcodec_receive_frame(dec, s->decodedFrame);
    if (got < 0) {
      HXLOGE("Error during decoding: %d\n", got);
      return -1;
    }
    AVFrame* out = s->outputFrame;
    const int outFormat = s->outputPixelFormat;
    out->width = s->outputWidth;
    out->height = s->outputHeight;
    out->format = outFormat;
    const int filled = av_image_fill_arrays(out->data, out->linesize, s->outputBuffer,
                                            static_cast<AVPixelFormat>(outFormat), s->outputWidth, s->outputHeight, 1);
    if (filled != s->outputBufferSize) {
      HXLOGE("return size: %d, buffer size: %d", filled, s->outputBufferSize);
      HXLOGE("invalid size");
      return -1;
    }
    const int rows = sws_scale(s->scaler, s->decodedFrame->data, s->decodedFrame->linesize, 0, s->height, out->data,
                               out->linesize);
    if (rows != s->outputHeight) HXLOGE("sws_scale failed: %d, %d", rows, s->height);
  } else {
    const int got = avcodec_receive_frame(dec, s->outputFrame);
    if (got < 0) {
      HXLOGE("Error during decoding: %d\n", got);
      return -1;
    }
    const int copied = av_image_copy_to_buffer(s->outputBuffer, s->outputBufferSize, s->outputFrame->data,
                                               s->outputFrame->linesize,
                                               static_cast<AVPixelFormat>(s->sourcePixelFormat), s->width, s->height,
                                               1);
    if (copied < 0) {
      HXLOGE("av_image_copy_to_buffer failed: %d", copied);
      return -1;
    }
  }
  if (needFrameDetailLog()) HXLOGI("frame_detail_log_4");
  ++s->convertedFrames;
  return 0;
}

unsigned FFmpegVideoCaptureNativeImpl::drainShare(int consecutiveReads) {
  if (consecutiveReads > 20) return 100;
  if (consecutiveReads <= 2) return 0;
  return static_cast<unsigned>((consecutiveReads - 2) * 100 / 20);
}

ZRM_VIDEO_DEVICE_RET FFmpegVideoCaptureNativeImpl::dropHeldFrame(const std::shared_ptr<FFmpegCaptureSession>& s) {
  // Every buffer is still held by a consumer: read the frame anyway (the
  // camera's queue must not grow stale) and decode it without storing it.
  s->outputBuffer = nullptr;
  const int ret = ffmpeg_capture_read_frame(s, true);
  if (ret < 0) {
    consecutiveReads_ = 0;
    const int fps = s->frameRate > 0 ? std::min(s->frameRate, 30) : 30;
    readSleepMs(static_cast<int>(1000.0 / fps * 0.25));
    return ZRM_VIDEO_DEVICE_READ_FAIL;
  }
  if (s->needReset) return ZRM_VIDEO_DEVICE_NEED_RESET;
  const uint64_t dropped = heldDrops_.fetch_add(1) + 1;
  if (dropped == 1 || dropped % 100 == 0) {
    HXLOGW("camera frame dropped: all %d frame buffers are still held by consumers (%llu dropped so far)",
           static_cast<int>(ring_.size()), static_cast<unsigned long long>(dropped));
  }
  capture_->onDidDropSample(nullptr, nullptr);
  return ZRM_VIDEO_DEVICE_NO_BUFFER;
}

ZRM_VIDEO_DEVICE_RET FFmpegVideoCaptureNativeImpl::readVideoFrame() {
  stallThreshold_ = 2000;
  if (needFrameDetailLog()) HXLOGI("frame_detail_log_0");
  auto s = session();
  if (!s) return ZRM_VIDEO_DEVICE_READ_FAIL;

  const bool hasDelegate = capture_ != nullptr && capture_->delegate() != nullptr;
  std::shared_ptr<ZRMMemBuffer> block;
  if (hasDelegate) {
    if (ring_.empty()) {
      HXLOGE("mem buffer is nullptr!!!!!!!!!\n");
      return ZRM_VIDEO_DEVICE_NO_BUFFER;
    }
    bool missing = false;
    block = ring_.acquire(&missing);
    if (missing) {
      HXLOGE("mem buffer is nullptr!!!!!!!!!\n");
      return ZRM_VIDEO_DEVICE_NO_BUFFER;
    }
    if (!block) return dropHeldFrame(s);
    if (block->size() != s->outputBufferSize) {
      HXLOGE("buffer check fail: %d - %d\n", block->size(), s->outputBufferSize);
      return ZRM_VIDEO_DEVICE_BUFFER_SIZE;
    }
    s->outputBuffer = block->data();
  } else {
    s->outputBuffer = nullptr;
  }

  const int fps = s->frameRate > 0 ? std::min(s->frameRate, 30) : 30;
  const double interval = 1000.0 / fps;
  const int quarter = static_cast<int>(interval * 0.25);
  int budget = static_cast<int>(interval * 0.7);
  const uint64_t start = readNowMs();

  const int ret = ffmpeg_capture_read_frame(s);
  if (ret < 0) {
    consecutiveReads_ = 0;
    readSleepMs(quarter);
    if (ret != AVERROR(EAGAIN)) HXLOGE("readVideoFrame fail: %d\n", ret);
    return ZRM_VIDEO_DEVICE_READ_FAIL;
  }
  if (s->needReset) {
    HXLOGW("readVideoFrame capture_need_reset.\n");
    return ZRM_VIDEO_DEVICE_NEED_RESET;
  }
  // Successes in a row tell of packets queued behind the one read, which
  // the drain below clears. A read that had to wait for its packet found
  // nothing queued (a source that blocks until its next frame does so every
  // time): the row starts again, or every such frame would count toward a
  // backlog there is not and the drain would throw fresh frames away.
  if (lastReadWaited_) consecutiveReads_ = 0;
  ++consecutiveReads_;
  lastOutputPixelFormat_ = s->needScaleFrame() ? s->outputPixelFormat.load() : s->sourcePixelFormat;

  if (hasDelegate) {
    if (needFrameDetailLog()) HXLOGI("frame_detail_log_6");
    auto frame = std::make_shared<FFMpegVideoImagePoolBuffer>();
    frame->setRawBuffer(block, block->data(), block->size());
    frame->setImageSize(s->outputWidth, s->outputHeight);
    frame->setPixelFormat(PixelFormatAV2HX(lastOutputPixelFormat_.load()));
    frame->setTs(0);
    const uint64_t before = readNowMs();
    capture_->onDidOutputSample(frame, nullptr);
    if (needFrameDetailLog()) HXLOGI("frame_detail_log_7");
    budget -= static_cast<int>(readNowMs() - before);
  } else {
    HXLOGD("self(capture) is null.\n");
  }

  if (s->formatContext != nullptr && (s->formatContext->flags & AVFMT_FLAG_NONBLOCK) != 0) {
    if (consecutiveReads_ < 2) {
      int sleep = budget;
      const int64_t spent = static_cast<int64_t>(readNowMs() - start);
      if (spent > static_cast<int64_t>(interval)) {
        sleep = std::min<int64_t>(budget, static_cast<int64_t>(2 * interval) - spent);
      }
      if (sleep >= 4) readSleepMs(sleep);
    } else {
      const unsigned share = drainShare(consecutiveReads_);
      if (share > 0 && nextRandom() % 100 < share) {
        int dropped = 0;
        AVPacket* packet = av_packet_alloc();
        while (packet != nullptr && dropped < kMaxDrainPackets) {
          // A read that had to wait found nothing queued: the queue is empty.
          const uint64_t readStart = readNowMs();
          timeoutLimit_ = 1500;
          timeoutStart_ = readStart;
          if (av_read_frame(s->formatContext, packet) < 0) break;
          av_packet_unref(packet);
          ++dropped;
          if (static_cast<int>(readNowMs() - readStart) > quarter) break;
        }
        av_packet_free(&packet);
        consecutiveReads_ = 0;
        HXLOGW("clear ffmpeg internal buffer %d frames, %u%%.", dropped, share);
      }
    }
  }
  return ZRM_VIDEO_DEVICE_OK;
}
