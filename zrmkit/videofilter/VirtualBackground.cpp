#include "zrmkit/videofilter/VirtualBackground.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "zrmkit/videofilter/OpenCVImageUtil.h"
#include "zrmsdwan/utils/fn_log.h"

VideoFilter::~VideoFilter() = default;

// ---------------------------------------------------------------------------
// VirtualBackground

VirtualBackground::~VirtualBackground() = default;

std::shared_ptr<HXVideoImageBuffer> VirtualBackground::Process(std::shared_ptr<HXVideoImageBuffer> in) {
  try {
    cv::UMat frame;
    if (!opencv::ImageBufferToUMat(in, frame)) {
      HXLOGW("use origin video frame - this: %p", static_cast<void*>(this));
      return in;
    }
    cv::UMat composed;
    cv::UMat& result = Process(composed, frame);
    if (result.empty()) {
      HXLOGW("use origin video frame - this: %p", static_cast<void*>(this));
      return in;
    }
    std::shared_ptr<HXVideoImageBuffer> out;
    if (!opencv::UMatToImageBuffer(result, in->getPixelFormat(), in->getTs(), out)) {
      HXLOGW("use origin video frame - this: %p", static_cast<void*>(this));
      return in;
    }
    return out;
  } catch (const std::exception& e) {
    // OpenCV reports unusable input (e.g. odd frame sizes) by exceptions.
    HXLOGW("filter failed: %s", e.what());
    HXLOGW("use origin video frame - this: %p", static_cast<void*>(this));
    return in;
  }
}

void VirtualBackground::setColorRange(const cv::Scalar& lower, const cv::Scalar& upper) {
  lowerBound = lower;
  upperBound = upper;
}

bool VirtualBackground::loadBackground(const std::string& path) {
  cv::Mat image;
  if (!opencv::ReadImageFile(path, image)) image.release();
  background = image;
  scaledBackground.release();
  return !background.empty();
}

// ---------------------------------------------------------------------------
// ClassicalVirtualBackground

ClassicalVirtualBackground::ClassicalVirtualBackground() = default;
ClassicalVirtualBackground::~ClassicalVirtualBackground() = default;

void ClassicalVirtualBackground::cleanContours(cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;  // next, previous, first child, parent
  cv::findContours(mask, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  const double total = static_cast<double>(mask.rows) * mask.cols;
  std::vector<bool> done(contours.size(), false);
  auto fill = [&](int i, int value) {
    cv::drawContours(mask, contours, i, cv::Scalar(value), -1, 8, cv::noArray(), INT_MAX, cv::Point(0, 0));
  };
  for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
    if (done[i]) continue;
    done[i] = true;
    const int child = hierarchy[i][2];
    const int parent = hierarchy[i][3];
    if (parent < 0) {
      const double share = std::fabs(cv::contourArea(contours[i])) / total;
      if (share < 0.04) {
        fill(i, 0);  // a stray blob
      } else {
        fill(i, 255);
        if (child >= 0) {  // close its hole
          done[child] = true;
          fill(child, 255);
        }
      }
    } else {
      fill(i, 255);
      done[parent] = true;
      fill(parent, 255);
    }
  }
}

cv::UMat& ClassicalVirtualBackground::Process(cv::UMat& out, cv::UMat& in) {
  const int cols = in.cols;
  const int rows = in.rows;
  // Frames below the work size in both directions are analysed as they are.
  scaleFactor = std::max(std::max(rows / workHeight, cols / workWidth), 1);

  if (cols < 1 || rows < 1 || background.empty()) {
    HXLOGW("ProcessBackground failed - frame size: (%dx%d)", cols, rows);
    out = in;
    return out;
  }
  if (scaledBackground.cols != cols || scaledBackground.rows != rows) {
    cv::resize(background, scaledBackground, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
  }

  // Analysis at about 320 x 240.
  cv::UMat small, blurred, hsv;
  cv::resize(in, small, cv::Size(cols / scaleFactor, rows / scaleFactor), 0, 0, cv::INTER_NEAREST);
  cv::medianBlur(small, blurred, 5);
  cv::cvtColor(blurred, hsv, cv::COLOR_BGR2HSV);

  cv::UMat key, opened, closed, binary;
  cv::inRange(hsv, lowerBound, upperBound, key);
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7), cv::Point(-1, -1));
  cv::morphologyEx(key, opened, cv::MORPH_OPEN, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
  cv::morphologyEx(opened, closed, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
  cv::threshold(closed, binary, 16, 255, cv::THRESH_BINARY);

  cv::Mat mask;
  binary.copyTo(mask);
  cleanContours(mask);              // the key colour
  cv::bitwise_not(mask, mask);      // now the person
  cleanContours(mask);

  cv::UMat personSmall, person;
  mask.copyTo(personSmall);
  cv::resize(personSmall, person, cv::Size(cols, rows), 0, 0, cv::INTER_NEAREST);

  cv::UMat composed;
  scaledBackground.copyTo(composed);
  in.copyTo(composed, person);
  out = std::move(composed);
  return out;
}
