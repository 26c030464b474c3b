#include "ffmpeg_native/HXVideoImageBuffer.h"

#include "zrmsdwan/utils/fn_log.h"

HXVideoImageBuffer::~HXVideoImageBuffer() {
  if (!released_) {
    // A subclass destructor skipped releaseOrFreeBuf(): its storage leaks or
    // is freed by nobody. Make the mistake visible.
    HXLOGE("image buffer %p destroyed with its native storage still held (own mode unknown here)",
           static_cast<void*>(this));
  }
}

void HXVideoImageBuffer::releaseOrFreeBuf() {
  if (released_) return;
  switch (getOwnMode()) {
    case NativeBufferOwnMode_Release:
      release();
      break;
    case NativeBufferOwnMode_Free:
      free();
      break;
    default:
      break;
  }
  released_ = true;
}

FFMpegVideoImageBuffer::~FFMpegVideoImageBuffer() { releaseOrFreeBuf(); }

bool isBlackFrame(const uint8_t* data, int len) {
  if (data == nullptr || len <= 0) return false;
  uint64_t sum = 0;
  for (int i = 0; i < len; ++i) sum += data[i];
  return sum / static_cast<uint64_t>(len) <= 32;
}
