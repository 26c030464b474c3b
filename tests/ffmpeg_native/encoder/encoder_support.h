#pragma once
// Shared pieces of the encoder tests: a recording delegate, frame builders
// and a checking decoder.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "support/video_fixture.h"
#include "support/wait.h"
#include "zrmkit/video/ZRMVideoEncoder.h"

namespace enctest {

struct Output {
  std::vector<uint8_t> data;
  std::shared_ptr<ZRMVideoFrameContext> context;
  int64_t pts, dts;
  bool key;  // the frame context's I-flag
};

class RecordingDelegate : public ZRMVideoEncoderDelegate {
 public:
  void encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int64_t pts,
                    int64_t dts) override {
    std::unique_lock<std::mutex> g(lock);
    outputs.push_back(Output{std::vector<uint8_t>(data.begin(), data.end()), context, pts, dts,
                             context && context->isIFrame() != 0});
    blockedInOutput = blockOutput;
    cv.wait(g, [&] { return !blockOutput; });
    blockedInOutput = false;
  }
  void setBlockOutput(bool b) {
    {
      std::lock_guard<std::mutex> g(lock);
      blockOutput = b;
    }
    cv.notify_all();
  }
  bool isBlockedInOutput() {
    std::lock_guard<std::mutex> g(lock);
    return blockedInOutput;
  }
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) override {
    std::unique_lock<std::mutex> g(lock);
    formats.push_back(*format);
    blockedInFormat = block;
    cv.wait(g, [&] { return !block; });
    blockedInFormat = false;
  }
  size_t outputCount() {
    std::lock_guard<std::mutex> g(lock);
    return outputs.size();
  }
  size_t formatCount() {
    std::lock_guard<std::mutex> g(lock);
    return formats.size();
  }
  ZRMVideoFormat lastFormat() {
    std::lock_guard<std::mutex> g(lock);
    return formats.empty() ? ZRMVideoFormat() : formats.back();
  }
  std::vector<Output> take() {
    std::lock_guard<std::mutex> g(lock);
    return outputs;
  }
  void setBlock(bool b) {
    {
      std::lock_guard<std::mutex> g(lock);
      block = b;
    }
    cv.notify_all();
  }
  bool isBlocked() {
    std::lock_guard<std::mutex> g(lock);
    return blockedInFormat;
  }

  std::mutex lock;
  std::condition_variable cv;
  std::vector<Output> outputs;
  std::vector<ZRMVideoFormat> formats;
  bool block = false;
  bool blockedInFormat = false;
  bool blockOutput = false;
  bool blockedInOutput = false;
};

inline std::shared_ptr<FFMpegVideoImageBuffer> makeImage(int w, int h, int avFmt, int index, uint64_t ts) {
  auto img = std::make_shared<FFMpegVideoImageBuffer>(hxtest::makePatternBytes(w, h, avFmt, index));
  img->setImageSize(w, h);
  img->setPixelFormat(static_cast<HXPixelFormat>(avFmt));
  img->setTs(ts);
  return img;
}

inline std::shared_ptr<ZRMVideoFrameContext> makeContext(int64_t ts = 0) {
  auto c = std::make_shared<ZRMVideoFrameContext>();
  c->captureTimeMs = ts;
  return c;
}

// Feeds one frame, first waiting until the encoder has room for it, so that
// no frame is dropped by the queue limit.
inline void feed(ZRMVideoEncoder& e, std::shared_ptr<HXVideoImageBuffer> img,
                 std::shared_ptr<ZRMVideoFrameContext> ctx) {
  hxtest::waitUntil([&] { return e.getPendingTasks() <= 1; }, 20000);
  e.encode(std::move(img), std::move(ctx));
}

// Decodes packets of one stream and reports failures.
class CheckingDecoder {
 public:
  explicit CheckingDecoder(AVCodecID id) {
    ctx_ = avcodec_alloc_context3(avcodec_find_decoder(id));
    ctx_->thread_count = 1;
    avcodec_open2(ctx_, ctx_->codec, nullptr);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
  }
  ~CheckingDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  // False when the decoder refuses the packet.
  bool decode(const std::vector<uint8_t>& data) {
    av_new_packet(pkt_, static_cast<int>(data.size()));
    std::copy(data.begin(), data.end(), pkt_->data);
    const int r = avcodec_send_packet(ctx_, pkt_);
    av_packet_unref(pkt_);
    if (r < 0) return false;
    drain();
    return true;
  }
  void finish() {
    avcodec_send_packet(ctx_, nullptr);
    drain();
  }
  int frames = 0;
  int errors = 0;
  int width = 0, height = 0;

 private:
  void drain() {
    for (;;) {
      const int r = avcodec_receive_frame(ctx_, frame_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        ++errors;
        return;
      }
      if (frame_->decode_error_flags != 0) ++errors;
      ++frames;
      width = frame_->width;
      height = frame_->height;
      av_frame_unref(frame_);
    }
  }
  AVCodecContext* ctx_;
  AVFrame* frame_;
  AVPacket* pkt_;
};

inline bool hasNalType(const std::vector<uint8_t>& data, bool h264, int type) {
  for (const auto& u : hxtest::splitAnnexB(data)) {
    const uint8_t hdr = data[u.offset];
    if ((h264 ? (hdr & 0x1f) : ((hdr >> 1) & 0x3f)) == type) return true;
  }
  return false;
}

}  // namespace enctest
