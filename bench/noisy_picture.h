#pragma once
// The board-file benchmarks' pictures: 560 x 410, noisy enough that JPEG
// keeps about 85 KB of each; i varies the pattern from picture to picture.
#include <QImage>

#include <random>

inline QImage noisyBoardPicture(std::mt19937& rng, int i) {
  QImage image(560, 410, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = qRgb(rng() & 255, (x + i * 7) & 255, (y * 3) & 255);
  }
  return image;
}
