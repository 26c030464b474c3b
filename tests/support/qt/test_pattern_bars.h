#pragma once
// The bars of FFmpeg's test pattern (the cameras of the loopback tests) read
// back from a screenshot: one letter per bar along a row of a rectangle.
#include <QImage>
#include <QRect>

#include <cstdlib>
#include <string>

namespace hxtest {

// W C G Y B M R K, "?" for a pixel near none of them or outside the image.
inline std::string testPatternBars(const QImage& img, const QRect& r, double rowFraction) {
  // The pattern's own colours: full-intensity bars and black.
  static const struct {
    char name;
    int r, g, b;
  } kColours[] = {{'W', 255, 255, 255}, {'C', 0, 255, 255}, {'G', 0, 255, 0}, {'Y', 255, 255, 0},
                  {'B', 0, 0, 255},     {'M', 255, 0, 255}, {'R', 255, 0, 0}, {'K', 0, 0, 0}};
  std::string out;
  const int y = r.y() + static_cast<int>(rowFraction * r.height());
  for (int k = 0; k < 8; ++k) {
    const int x = r.x() + static_cast<int>((k + 0.5) * r.width() / 8);
    char best = '?';
    if (img.valid(x, y)) {
      const QRgb p = img.pixel(x, y);
      for (const auto& c : kColours) {
        if (std::abs(qRed(p) - c.r) + std::abs(qGreen(p) - c.g) + std::abs(qBlue(p) - c.b) < 90) best = c.name;
      }
    }
    out += best;
  }
  return out;
}

}  // namespace hxtest
