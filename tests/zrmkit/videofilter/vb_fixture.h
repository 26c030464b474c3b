#pragma once
// Pictures for the virtual background tests: BMP files written by hand, a
// green-screen scene with a person standing on the bottom edge, and frame
// buffers made from BGR images.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmkit/videofilter/OpenCVImageUtil.h"

namespace vbtest {

const cv::Scalar kGreen(0, 200, 0);     // inside the default key range
const cv::Scalar kPerson(60, 60, 200);  // reddish: outside it
const cv::Scalar kBlue(200, 0, 0);
const cv::Scalar kYellow(0, 220, 220);

// A 24-bit bottom-up BMP of one colour (B, G, R).
inline bool writeBmp(const std::string& path, int w, int h, const cv::Scalar& bgr) {
  const int rowBytes = (w * 3 + 3) & ~3;
  const uint32_t dataSize = static_cast<uint32_t>(rowBytes * h);
  std::vector<uint8_t> f(54 + dataSize, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  f[26] = 1;   // planes
  f[28] = 24;  // bits per pixel
  put32(34, dataSize);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &f[54 + y * rowBytes + x * 3];
      p[0] = static_cast<uint8_t>(bgr[0]);
      p[1] = static_cast<uint8_t>(bgr[1]);
      p[2] = static_cast<uint8_t>(bgr[2]);
    }
  }
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  const bool ok = std::fwrite(f.data(), 1, f.size(), fp) == f.size();
  std::fclose(fp);
  return ok;
}

// Geometry of the scene, in fractions of the frame.
struct Scene {
  bool person = true;    // a person from 35 % to 65 % across, 30 % down to the bottom
  bool hole = false;     // a green patch inside the person (10 % x 18 %)
  bool handBlob = false; // a lone person-coloured square in the green (12 % x 20 %)
};

inline cv::Mat makeScene(int w, int h, const Scene& s) {
  cv::Mat img(h, w, CV_8UC3, kGreen);
  if (s.person) cv::rectangle(img, cv::Rect(w * 35 / 100, h * 30 / 100, w * 30 / 100, h - h * 30 / 100), kPerson, -1);
  if (s.hole) cv::rectangle(img, cv::Rect(w * 45 / 100, h * 55 / 100, w * 10 / 100, h * 18 / 100), kGreen, -1);
  if (s.handBlob) cv::rectangle(img, cv::Rect(w * 5 / 100, h * 10 / 100, w * 12 / 100, h * 20 / 100), kPerson, -1);
  return img;
}

inline std::shared_ptr<HXVideoImageBuffer> makeFrame(const cv::Mat& bgr, HXPixelFormat format = HXPixelFormat_YUV420P,
                                                     uint64_t ts = 1234) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  std::vector<uint8_t> bytes(i420.data, i420.data + i420.total());
  if (format == HXPixelFormat_NV12) {
    const size_t ySize = static_cast<size_t>(bgr.cols) * bgr.rows;
    const size_t q = ySize / 4;
    std::vector<uint8_t> nv12(bytes.begin(), bytes.begin() + ySize);
    for (size_t i = 0; i < q; ++i) {
      nv12.push_back(bytes[ySize + i]);
      nv12.push_back(bytes[ySize + q + i]);
    }
    bytes.swap(nv12);
  }
  auto buf = std::make_shared<FFMpegVideoImageBuffer>(std::move(bytes));
  buf->setImageSize(bgr.cols, bgr.rows);
  buf->setPixelFormat(format);
  buf->setTs(ts);
  return buf;
}

inline cv::Mat toBgr(const std::shared_ptr<HXVideoImageBuffer>& buf) {
  cv::UMat m;
  if (!opencv::ImageBufferToUMat(buf, m)) return cv::Mat();
  return m.getMat(cv::ACCESS_READ).clone();
}

// Colour at a point given in fractions of the picture, against an expected
// colour with the tolerance of a YUV round trip.
inline bool colourAt(const cv::Mat& img, double fx, double fy, const cv::Scalar& want, int tol = 24) {
  if (img.empty()) return false;
  const cv::Vec3b p = img.at<cv::Vec3b>(static_cast<int>(fy * img.rows), static_cast<int>(fx * img.cols));
  for (int c = 0; c < 3; ++c) {
    if (std::abs(static_cast<int>(p[c]) - static_cast<int>(want[c])) > tol) return false;
  }
  return true;
}

}  // namespace vbtest
