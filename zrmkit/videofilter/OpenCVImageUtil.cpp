#include "zrmkit/videofilter/OpenCVImageUtil.h"

#include <vector>

#include <opencv2/imgproc.hpp>

#include "libyuv/convert.h"
#include "zrmsdwan/utils/fn_log.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace opencv {

namespace {

AVPixelFormat toAv(HXPixelFormat format) {
  switch (format) {
    case HXPixelFormat_YUV420P:
      return AV_PIX_FMT_YUV420P;
    case HXPixelFormat_NV12:
      return AV_PIX_FMT_NV12;
    default:
      return AV_PIX_FMT_NONE;
  }
}

}  // namespace

bool ImageBufferToUMat(const std::shared_ptr<HXVideoImageBuffer>& buffer, cv::UMat& mat) {
  if (!buffer) return false;
  const HXPixelFormat format = buffer->getPixelFormat();
  const HXVideoSize size = buffer->getImageSize();
  const uint8_t* data = buffer->getRawBuffer();
  if (format != HXPixelFormat_YUV420P && format != HXPixelFormat_NV12) {
    HXLOGE("unsupport format - %d", static_cast<int>(format));
    return false;
  }
  if (size.width <= 0 || size.height <= 0 || !data) return false;
  const int rows = size.height * 3 / 2;
  // The wrap below reads rows x width bytes: never past the buffer's end.
  if (static_cast<uint64_t>(buffer->getRawBufferSize()) < static_cast<uint64_t>(rows) * size.width) return false;
  cv::Mat yuv(rows, size.width, CV_8UC1, const_cast<uint8_t*>(data));
  cv::cvtColor(yuv, mat, format == HXPixelFormat_NV12 ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2BGR_I420);
  return !mat.empty();
}

bool UMatToImageBuffer(cv::UMat& mat, HXPixelFormat format, uint64_t timestamp,
                       std::shared_ptr<HXVideoImageBuffer>& out) {
  if (mat.empty()) return false;
  if (format != HXPixelFormat_YUV420P && format != HXPixelFormat_NV12) {
    HXLOGE("unsupport format - %d", static_cast<int>(format));
    return false;
  }
  const int cols = mat.cols;
  const int rows = mat.rows;
  // Chroma planes of cols / 2 x rows / 2: odd sizes do not fit them.
  if (mat.type() != CV_8UC3 || (cols & 1) || (rows & 1)) return false;
  const int size = av_image_get_buffer_size(toAv(format), cols, rows, 1);
  if (size <= 0) return false;
  cv::Mat bgr = mat.getMat(cv::ACCESS_READ);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (format == HXPixelFormat_NV12) {
    HXLOGE("unsupport format - %d", static_cast<int>(format));
    return false;
  }
  uint8_t* y = bytes.data();
  uint8_t* u = y + static_cast<size_t>(cols) * rows;
  uint8_t* v = u + static_cast<size_t>(cols) * rows / 4;
  const int rc = libyuv::RGB24ToI420(bgr.data, static_cast<int>(bgr.step), y, cols, u, cols / 2, v, cols / 2, cols, rows);
  if (rc != 0) return false;
  auto image = std::make_shared<FFMpegVideoImageBuffer>(std::move(bytes));
  image->setImageSize(cols, rows);
  image->setPixelFormat(HXPixelFormat_YUV420P);
  image->setColorSpace(HXColorMatrix_BT601, HXColorRange_Limited);  // libyuv's RGB to I420
  image->setTs(timestamp);
  out = std::move(image);
  return true;
}

bool ReadImageFile(const std::string& path, cv::Mat& bgr) {
  AVDictionary* opts = nullptr;
  // The path comes from the host: local files only, and taken literally
  // rather than as an image-sequence pattern.
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "pattern_type", "none", 0);
  AVFormatContext* fmt = nullptr;
  const int rc = avformat_open_input(&fmt, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0) return false;

  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = false;
  do {
    if (!pkt || !frame || avformat_find_stream_info(fmt, nullptr) < 0) break;
    const AVCodec* codec = nullptr;
    const int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (idx < 0 || !codec) break;
    ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[idx]->codecpar) < 0) break;
    if (avcodec_open2(ctx, codec, nullptr) < 0) break;

    bool got = false;
    bool flushed = false;
    // A still picture is one packet; a few more are read for formats that
    // need them, never the whole of a long file.
    for (int packets = 0; packets < 64 && !got && !flushed; ++packets) {
      if (av_read_frame(fmt, pkt) < 0) {
        avcodec_send_packet(ctx, nullptr);
        flushed = true;
      } else {
        const bool ours = pkt->stream_index == idx;
        if (ours) avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        if (!ours) continue;
      }
      got = avcodec_receive_frame(ctx, frame) == 0;
    }
    if (!got || frame->width <= 0 || frame->height <= 0) break;

    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                     nullptr);
    if (!sws) break;
    cv::Mat image(frame->height, frame->width, CV_8UC3);
    uint8_t* dst[4] = {image.data, nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(image.step), 0, 0, 0};
    const int lines = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(sws);
    if (lines != frame->height) break;
    bgr = image;
    ok = true;
  } while (false);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return ok;
}

void LogMat(cv::Mat&) {}
void LogUMat(cv::UMat&) {}

}  // namespace opencv
