#include "zrmkit/audio/ZRMAudioFrameContext.h"

#include "zrmsdwan/utils/fn_log.h"

std::shared_ptr<ZRMAudioFrameContext> ZRMAudioFrameContext::initWithData(const shared_const_buffer& data) {
  if (data.empty()) {
    HXLOGW("audio context data size %ld is not correct.", static_cast<long>(data.size()));
    return nullptr;
  }
  auto ctx = std::make_shared<ZRMAudioFrameContext>();
  ctx->flags = data[0];
  if (ctx->flags & 0x80) {
    if (data.size() != 3) {
      HXLOGW("audio context data size %ld is not correct.", static_cast<long>(data.size()));
      return nullptr;
    }
    ctx->extension = static_cast<uint16_t>((data[1] << 8) | data[2]);
  }
  return ctx;
}

shared_const_buffer ZRMAudioFrameContext::toData() const {
  const uint8_t bytes[3] = {flags, static_cast<uint8_t>(extension >> 8), static_cast<uint8_t>(extension & 0xff)};
  return shared_const_buffer(bytes, sizeof(bytes));
}

void ZRMAudioFrameContext::setFlag(uint8_t f) {
  if (f == ZRMAudioFrameMs20 || f == ZRMAudioFrameMs10 || f == ZRMAudioFrameMs40 || f == ZRMAudioFrameMs5) {
    flags = static_cast<uint8_t>(flags & ~0x30);
  }
  flags = static_cast<uint8_t>(flags | f);
}

void ZRMAudioFrameContext::setVolume(int v) {
  if (v < 0 || v > 15) {
    HXLOGW("incorrect volume value, should between 0-15");
    return;
  }
  extension = static_cast<uint16_t>((extension & ~0x0f) | v);
}

int ZRMAudioFrameContext::getvolume() const { return hasExtContext() ? (extension & 0x0f) : -1; }

int ZRMAudioFrameContext::frameMs() const {
  switch (durationBits()) {
    case 0x10:
      return 10;
    case 0x20:
      return 40;
    case 0x30:
      return 5;
    default:
      return 20;
  }
}
