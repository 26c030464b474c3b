#include "screenrecorder/platform/linux/screen/imagefile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "zrmsdwan/utils/fn_log.h"

namespace {

struct ImageFileCodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  void operator()(AVFrame* f) const { av_frame_free(&f); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

bool SaveImageFile(const std::string& path, const HXVideoSize& target, const HXVideoSize& source,
                   const uint8_t* pixels) {
  if (path.size() <= 4) return false;
  std::string suffix = path.substr(path.size() - 4);
  for (auto& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const ImageContainer container = suffix == ".png" ? ImageContainer_Png : ImageContainer_Jpeg;
  return SaveImage(path, target, source, pixels, source.width * 4, container, 28);
}

bool SaveImage(const std::string& path, const HXVideoSize& target, const HXVideoSize& source, const uint8_t* pixels,
               int stride, ImageContainer container, int pixelFormat) {
  if (target.width <= 0 || target.height <= 0 || source.width <= 0 || source.height <= 0 || !pixels ||
      stride <= 0 || stride < source.width * 4) {
    return false;
  }
  if (pixelFormat != AV_PIX_FMT_BGRA) {
    HXLOGE("Cannot supprot pixel foramt\n");
    return false;
  }
  const bool png = container == ImageContainer_Png;
  const AVCodec* codec = avcodec_find_encoder(png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
  if (!codec) {
    HXLOGE("CreateEncoder failed - %x\n", static_cast<unsigned>(AVERROR_ENCODER_NOT_FOUND));
    return false;
  }
  // A screen picture has no meaningful alpha: PNG gets RGB, JPEG full-range YUV.
  const AVPixelFormat outFormat = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
  std::unique_ptr<AVCodecContext, ImageFileCodecFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    HXLOGE("CreateEncoder failed - %x\n", static_cast<unsigned>(AVERROR(ENOMEM)));
    return false;
  }
  ctx->width = target.width;
  ctx->height = target.height;
  ctx->pix_fmt = outFormat;
  ctx->time_base = AVRational{1, 25};
  if (!png) {
    ctx->color_range = AVCOL_RANGE_JPEG;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 3;
  }
  int ret = avcodec_open2(ctx.get(), codec, nullptr);
  if (ret < 0) {
    HXLOGE("Encoder Initialize failed - %x\n", static_cast<unsigned>(ret));
    return false;
  }
  std::unique_ptr<AVFrame, ImageFileCodecFree> frame(av_frame_alloc());
  if (!frame) {
    HXLOGE("CreateNewFrame failed - %x\n", static_cast<unsigned>(AVERROR(ENOMEM)));
    return false;
  }
  frame->width = target.width;
  frame->height = target.height;
  frame->format = outFormat;
  if (!png) frame->color_range = AVCOL_RANGE_JPEG;
  ret = av_frame_get_buffer(frame.get(), 0);
  if (ret < 0) {
    HXLOGE("Frame Initialize failed - %x\n", static_cast<unsigned>(ret));
    return false;
  }
  std::unique_ptr<SwsContext, ImageFileCodecFree> scaler(
      sws_getContext(source.width, source.height, AV_PIX_FMT_BGRA, target.width, target.height, outFormat,
                     SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) {
    HXLOGE("CreateBitmapScaler failed - %x\n", static_cast<unsigned>(AVERROR(EINVAL)));
    return false;
  }
  if (!png) {
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  const uint8_t* src[4] = {pixels, nullptr, nullptr, nullptr};
  const int srcStride[4] = {stride, 0, 0, 0};
  sws_scale(scaler.get(), src, srcStride, 0, source.height, frame->data, frame->linesize);

  std::unique_ptr<AVPacket, ImageFileCodecFree> packet(av_packet_alloc());
  ret = packet ? avcodec_send_frame(ctx.get(), frame.get()) : AVERROR(ENOMEM);
  if (ret >= 0) ret = avcodec_send_frame(ctx.get(), nullptr);
  if (ret >= 0) ret = avcodec_receive_packet(ctx.get(), packet.get());
  if (ret < 0) {
    HXLOGE("Frame WritePixels failed - %x\n", static_cast<unsigned>(ret));
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    HXLOGE("CreateStream failed - %x\n", static_cast<unsigned>(errno));
    return false;
  }
  const bool written = std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file) ==
                       static_cast<size_t>(packet->size);
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    HXLOGE("Encoder Commit failed - %x\n", static_cast<unsigned>(errno));
    std::remove(path.c_str());
    return false;
  }
  return true;
}
