#include "ffmpeg_native/FFmpegFrameUtil.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

AVFrame* alloc_audio_frame(int sampleFormat, uint64_t channelLayout, int sampleRate, int nbSamples) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = sampleFormat;
  if (av_channel_layout_from_mask(&frame->ch_layout, channelLayout) < 0) {
    av_frame_free(&frame);
    return nullptr;
  }
  frame->sample_rate = sampleRate;
  frame->nb_samples = nbSamples;
  if (av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    return nullptr;
  }
  return frame;
}

AVFrame* alloc_video_frame(const AVCodecContext* ctx, int pixelFormat, int align) {
  if (!ctx) return nullptr;
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = pixelFormat;
  frame->width = ctx->width;
  frame->height = ctx->height;
  frame->key_frame = 0;
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  if (av_frame_get_buffer(frame, align) < 0 || av_frame_make_writable(frame) < 0) {
    av_frame_free(&frame);
    return nullptr;
  }
  return frame;
}

bool fill_video_frame_from_buffer(AVFrame* frame, uint8_t* buffer, int size) {
  if (!frame || !buffer || size <= 0) return false;
  const auto fmt = static_cast<AVPixelFormat>(frame->format);
  const int need = av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
  if (need < 0 || size < need) return false;
  return av_image_fill_arrays(frame->data, frame->linesize, buffer, fmt, frame->width, frame->height, 1) >= 0;
}

int get_camera_permission_type() { return 3; }

namespace {
bool isJpegFormat(int f) {
  return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
         f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}
}  // namespace

void colorSpaceOfDecodedPicture(int avColorSpace, int avColorRange, int sourcePixelFormat, int outputPixelFormat,
                                HXColorMatrix& matrix, HXColorRange& range) {
  switch (avColorSpace) {
    case AVCOL_SPC_BT709:
      matrix = HXColorMatrix_BT709;
      break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      matrix = HXColorMatrix_BT601;
      break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      matrix = HXColorMatrix_BT2020;
      break;
    default:
      matrix = HXColorMatrix_Unspecified;
      break;
  }
  if (isJpegFormat(sourcePixelFormat)) {
    range = isJpegFormat(outputPixelFormat) || sourcePixelFormat == outputPixelFormat ? HXColorRange_Full
                                                                                        : HXColorRange_Limited;
    return;
  }
  // Other formats pass through swscale with their levels unchanged.
  if (avColorRange == AVCOL_RANGE_JPEG)
    range = HXColorRange_Full;
  else if (avColorRange == AVCOL_RANGE_MPEG)
    range = HXColorRange_Limited;
  else
    range = HXColorRange_Unspecified;
}
