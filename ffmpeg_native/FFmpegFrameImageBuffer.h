#pragma once
// A decoded picture handed on in the decoder's own memory: it holds a
// reference to the decoder's frame, so nothing is copied on the way out. Its
// planes are read in place with their line lengths; the packed form of the
// raw buffer is made once, on the first ask, for readers that need it.
#include <memory>
#include <mutex>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"

struct AVFrame;

class HX_EXPORT FFmpegFrameImageBuffer : public FFMpegVideoImageBuffer {
 public:
  // Takes over the frame's references (the frame is left empty). Only for a
  // frame in memory with non-negative line lengths.
  static std::shared_ptr<FFmpegFrameImageBuffer> takeFrame(AVFrame* frame);
  ~FFmpegFrameImageBuffer() override;

  const uint8_t* getRawBuffer() const override;
  unsigned getRawBufferSize() const override { return packedSize_; }
  bool planes(HXImagePlanes& out) const override;

 private:
  FFmpegFrameImageBuffer() = default;
  AVFrame* frame_ = nullptr;
  unsigned packedSize_ = 0;
  mutable std::once_flag packOnce_;
  mutable std::vector<uint8_t> packed_;
};
