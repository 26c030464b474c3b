#include "qorclass/opengl/SwsFrameReceiver.h"

#include <atomic>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "platform/log4z/log4z.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/opengl/QmlOpenglItem.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {
std::atomic<int64_t> g_nextKey{0};
}

SwsFrameReceiver::SwsFrameReceiver(QObject* parent)
    : QObject(parent), sourceKey_(kSourceKeyBase + g_nextKey.fetch_add(1)) {}

SwsFrameReceiver::~SwsFrameReceiver() { sws_freeContext(sws_); }

bool SwsFrameReceiver::receive(const HWVideoFrame& frame) {
  if (!target_) return false;
  if (frame.isEmpty()) {
    target_->clearScreen();
    return true;
  }
  const int w = frame.size.width(), h = frame.size.height();
  const auto fmt = static_cast<AVPixelFormat>(frame.pixelFormat);
  if (w < 1 || h < 1 || !av_pix_fmt_desc_get(fmt) || frame.bits.isEmpty() ||
      frame.bits.size() != frame.bytesPerLine.size() || frame.bits.size() > 4) {
    LOGFMTW("[%s] frame without host planes or of an unknown format (%d), not drawn", "SwsFrameReceiver::receive",
            frame.pixelFormat);
    return false;
  }
  // An even picture: its chroma planes are exactly half the size, as the
  // renderer reads them (an odd last column or row is dropped).
  const int ow = w & ~1, oh = h & ~1;
  if (ow < 2 || oh < 2) return false;
  sws_ = sws_getCachedContext(sws_, w, h, fmt, ow, oh, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  const int cw = ow / 2, ch = oh / 2;
  const size_t ySize = static_cast<size_t>(ow) * oh, cSize = static_cast<size_t>(cw) * ch;
  std::vector<uint8_t> out(ySize + 2 * cSize);
  uint8_t* dst[4] = {out.data(), out.data() + ySize, out.data() + ySize + cSize, nullptr};
  int dstStride[4] = {ow, cw, cw, 0};
  const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
  int srcStride[4] = {0, 0, 0, 0};
  for (int i = 0; i < frame.bits.size(); ++i) {
    src[i] = frame.bits[i];
    srcStride[i] = frame.bytesPerLine[i];
  }
  sws_scale(sws_, src, srcStride, 0, h, dst, dstStride);
  auto picture = std::make_shared<FFMpegVideoImageBuffer>(std::move(out));
  picture->setImageSize(ow, oh);
  picture->setPixelFormat(HXPixelFormat_YUV420P);
  int token = 0;
  GlobalFramePool::instance().putFrame(std::move(picture), sourceKey_, token);
  return target_->deliverFrame(0, false, token, ow, oh) == 0;
}
