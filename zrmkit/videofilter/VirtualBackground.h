#pragma once
// Video filters that replace the background of a camera picture. Frames come
// in as I420 or NV12 buffers; inside, images are 8-bit BGR cv::UMat and
// masks single-channel 8-bit where 255 keeps the camera pixel.
//
// A filter object is used by one thread at a time; its owner changes the
// key colour and the image only while no frame is in the filter.
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT VideoFilter {
 public:
  virtual ~VideoFilter();
  // The filtered frame, or in itself when it cannot be filtered.
  virtual std::shared_ptr<HXVideoImageBuffer> Process(std::shared_ptr<HXVideoImageBuffer> in) = 0;
};

class HX_EXPORT VirtualBackground : public VideoFilter {
 public:
  ~VirtualBackground() override;
  // Never fails: on any failure the input frame is returned.
  std::shared_ptr<HXVideoImageBuffer> Process(std::shared_ptr<HXVideoImageBuffer> in) override;
  // in: the whole frame in BGR; out receives the composed frame, or shares
  // in when no background can be used. Returns out.
  virtual cv::UMat& Process(cv::UMat& out, cv::UMat& in) = 0;

  // HSV bounds of the key colour (OpenCV's 8-bit HSV: hue 0-180).
  void setColorRange(const cv::Scalar& lower, const cv::Scalar& upper);
  // Reads the image in colour; the scaled copy is rebuilt on the next frame.
  // True when an image was read.
  bool loadBackground(const std::string& path);

 protected:
  cv::Mat background;        // as loaded, 8-bit BGR; empty when none
  cv::UMat scaledBackground;  // background at the current frame size
  cv::Scalar lowerBound;
  cv::Scalar upperBound;
};

// Chroma key: pixels in the HSV range are background. The mask is found at
// about 320 x 240, cleaned with morphology and contour filling, and the
// person pixels are laid over the background image at full size.
class HX_EXPORT ClassicalVirtualBackground : public VirtualBackground {
 public:
  ClassicalVirtualBackground();
  ~ClassicalVirtualBackground() override;
  using VirtualBackground::Process;
  cv::UMat& Process(cv::UMat& out, cv::UMat& in) override;

  // Reduction of the last frame for the analysis.
  int getScaleFactor() const { return scaleFactor; }

  // Removes outer blobs below 4 % of the mask, fills the holes of the
  // others, and fills every inner contour together with its parent.
  static void cleanContours(cv::Mat& mask);

 private:
  int workWidth = 320;
  int workHeight = 240;
  int scaleFactor = 1;
};
