#pragma once
// Conversions between the library's frame buffers and OpenCV images.
#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "ffmpeg_native/HXPixelFormat.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"

namespace opencv {

// I420 or NV12 frame (planes contiguous, rows unpadded) to 8-bit BGR. The
// planes are wrapped, not copied. False for an empty buffer, another format,
// an empty size or a buffer shorter than its size needs.
bool ImageBufferToUMat(const std::shared_ptr<HXVideoImageBuffer>& buffer, cv::UMat& mat);

// 8-bit BGR image to a new I420 buffer with the given timestamp. Only I420
// can be written: NV12 and every other format give false.
bool UMatToImageBuffer(cv::UMat& mat, HXPixelFormat format, uint64_t timestamp,
                       std::shared_ptr<HXVideoImageBuffer>& out);

// Reads the first picture of an image file into 8-bit BGR. Only local
// files are opened. False when nothing could be decoded.
bool ReadImageFile(const std::string& path, cv::Mat& bgr);

// Debugging hooks; they do nothing in this build.
void LogMat(cv::Mat& mat);
void LogUMat(cv::UMat& mat);

}  // namespace opencv
