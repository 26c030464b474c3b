#include "ffmpeg_native/FFmpegFrameImageBuffer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "zrmsdwan/utils/fn_log.h"

std::shared_ptr<FFmpegFrameImageBuffer> FFmpegFrameImageBuffer::takeFrame(AVFrame* frame) {
  if (frame == nullptr || frame->buf[0] == nullptr || frame->width <= 0 || frame->height <= 0) return nullptr;
  const auto fmt = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (d == nullptr || (d->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) return nullptr;
  for (int p = 0; p < 4; ++p) {
    if (frame->data[p] != nullptr && frame->linesize[p] < 0) return nullptr;
  }
  const int size = av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
  if (size <= 0) return nullptr;
  AVFrame* own = av_frame_alloc();
  if (own == nullptr) return nullptr;
  std::shared_ptr<FFmpegFrameImageBuffer> out(new FFmpegFrameImageBuffer());
  av_frame_move_ref(own, frame);
  out->frame_ = own;
  out->packedSize_ = static_cast<unsigned>(size);
  out->setImageSize(own->width, own->height);
  out->setPixelFormat(static_cast<HXPixelFormat>(own->format));
  return out;
}

FFmpegFrameImageBuffer::~FFmpegFrameImageBuffer() {
  releaseOrFreeBuf();
  av_frame_free(&frame_);
}

bool FFmpegFrameImageBuffer::planes(HXImagePlanes& out) const {
  out = HXImagePlanes();
  if (frame_ == nullptr) return false;
  for (int p = 0; p < 4 && frame_->data[p] != nullptr; ++p) {
    out.data[p] = frame_->data[p];
    out.stride[p] = frame_->linesize[p];
    out.count = p + 1;
  }
  return out.count > 0;
}

const uint8_t* FFmpegFrameImageBuffer::getRawBuffer() const {
  std::call_once(packOnce_, [this] {
    if (frame_ == nullptr) return;
    std::vector<uint8_t> bytes(packedSize_);
    const int copied = av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), frame_->data,
                                               frame_->linesize, static_cast<AVPixelFormat>(frame_->format),
                                               frame_->width, frame_->height, 1);
    // Readers take the size for granted: a failed copy leaves the bytes
    // zeroed rather than missing.
    if (copied < 0) HXLOGW("could not pack a decoded picture. ret:%d", copied);
    packed_ = std::move(bytes);
  });
  return packed_.empty() ? nullptr : packed_.data();
}
