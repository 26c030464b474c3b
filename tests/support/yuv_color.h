#pragma once
// Colours of decoded pictures: 4:2:0 samples (BT.601, limited range) to RGB.
#include <cstddef>
#include <cstdint>

#include "ffmpeg_native/HXVideoImageBuffer.h"

namespace hxtest {

inline void yuvToRgb(int y, int u, int v, int& r, int& g, int& b) {
  const double Y = y - 16, U = u - 128, V = v - 128;
  r = static_cast<int>(1.164 * Y + 1.596 * V);
  g = static_cast<int>(1.164 * Y - 0.392 * U - 0.813 * V);
  b = static_cast<int>(1.164 * Y + 2.017 * U);
}

// A decoded I420 picture's colour at a point; false outside it or when the
// buffer is short.
inline bool rgbAt(const HXVideoImageBuffer& image, int x, int y, int& r, int& g, int& b) {
  const HXVideoSize size = image.getImageSize();
  if (x < 0 || y < 0 || x >= size.width || y >= size.height) return false;
  const auto* p = static_cast<const uint8_t*>(image.getRawBuffer());
  const size_t w = static_cast<size_t>(size.width), h = static_cast<size_t>(size.height);
  if (!p || image.getRawBufferSize() < w * h * 3 / 2) return false;
  const size_t c = static_cast<size_t>(y / 2) * (w / 2) + static_cast<size_t>(x / 2);
  yuvToRgb(p[static_cast<size_t>(y) * w + static_cast<size_t>(x)], p[w * h + c], p[w * h + w * h / 4 + c], r, g, b);
  return true;
}

}  // namespace hxtest
