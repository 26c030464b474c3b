#pragma once
// Pictures for the video tile tests: an I420 card with four coloured
// quadrants, and colour checks on read-back pixels.
#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"

namespace qortest {

struct Rgb {
  double r, g, b;
};

// The card: top-left red, top-right green, bottom-left blue, bottom-right
// white, encoded as BT.601 limited range by the standard's formulas
// (Y 16..235, Cb and Cr 16..240), what an SD camera sends.
inline std::vector<uint8_t> quadrantCard(int w, int h) {
  const Rgb colours[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  // Levels in 0..1 of 255: Y from 16/255, Cb and Cr around 128/255.
  auto yuv = [](const Rgb& c, double& y, double& u, double& v) {
    const double l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    y = (16 + 219 * l) / 255;
    u = (224 * (c.b - l) / 1.772) / 255;
    v = (224 * (c.r - l) / 1.402) / 255;
  };
  auto byte = [](double x) { return static_cast<uint8_t>(std::max(0.0, std::min(255.0, x * 255.0 + 0.5))); };
  const int cw = w / 2, ch = h / 2;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  auto quadrant = [&](int x, int y, int qw, int qh) { return (y >= qh ? 2 : 0) + (x >= qw ? 1 : 0); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double Y, U, V;
      yuv(colours[quadrant(x, y, w / 2, h / 2)], Y, U, V);
      out[static_cast<size_t>(y) * w + x] = byte(Y);
    }
  uint8_t* u = out.data() + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      double Y, U, V;
      yuv(colours[quadrant(x, y, cw / 2 + (cw % 2), ch / 2 + (ch % 2))], Y, U, V);
      u[static_cast<size_t>(y) * cw + x] = byte(U + 128.0 / 255);
      v[static_cast<size_t>(y) * cw + x] = byte(V + 128.0 / 255);
    }
  return out;
}

inline std::shared_ptr<FFMpegVideoImageBuffer> i420Frame(int w, int h, std::vector<uint8_t> bytes) {
  auto f = std::make_shared<FFMpegVideoImageBuffer>(std::move(bytes));
  f->setImageSize(w, h);
  f->setPixelFormat(HXPixelFormat_YUV420P);
  return f;
}

// Which of the card's colours a pixel shows ('R', 'G', 'B', 'W', 'K' black,
// '?' none).
inline char colourOf(QRgb p) {
  const int r = qRed(p), g = qGreen(p), b = qBlue(p);
  auto hi = [](int c) { return c > 170; };
  auto lo = [](int c) { return c < 90; };
  if (hi(r) && lo(g) && lo(b)) return 'R';
  if (lo(r) && hi(g) && lo(b)) return 'G';
  if (lo(r) && lo(g) && hi(b)) return 'B';
  if (hi(r) && hi(g) && hi(b)) return 'W';
  if (lo(r) && lo(g) && lo(b)) return 'K';
  return '?';
}

// The colours at the centres of the four quadrants of an area, in the order
// top-left, top-right, bottom-left, bottom-right.
inline std::string quadrants(const QImage& img, const QRect& area) {
  std::string s;
  for (int q = 0; q < 4; ++q) {
    const int x = area.x() + area.width() * ((q % 2) * 2 + 1) / 4;
    const int y = area.y() + area.height() * ((q / 2) * 2 + 1) / 4;
    s += colourOf(img.pixel(x, y));
  }
  return s;
}

}  // namespace qortest
