#include "screenrecorder/screen/videoprocessor.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "zrmsdwan/utils/HXAssert.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// Choice
// ---------------------------------------------------------------------------

std::vector<D3dDevice> D3dDevice::EnumDevices() { return {}; }

std::unique_ptr<VideoProcessor> VideoProcessor::Create() {
  const auto devices = D3dDevice::EnumDevices();
  if (devices.empty()) {
    HXLOG_AS(2, "VideoProcessor::Create", "use GDI video processor\n");
    return std::make_unique<VideoProcessorGDI>();
  }
  return CreateVideoProcessorFromDevice(devices.front());
}

std::unique_ptr<VideoProcessor> CreateVideoProcessorFromDevice(const D3dDevice& /*device*/) {
  if (IsWindows10OrGreater()) {
    // Only the memory processor exists here; the configured type is reported.
    HXLOG_AS(2, "CreateVideoProcessorFromDevice", "video processor type: %d", ReadVideoProcessorType());
  }
  HXLOG_AS(2, "CreateVideoProcessorFromDevice", "use GDI video processor\n");
  return std::make_unique<VideoProcessorGDI>();
}

// ---------------------------------------------------------------------------
// VideoProcessor
// ---------------------------------------------------------------------------

VideoProcessor::~VideoProcessor() {
  if (convert_) sws_freeContext(convert_);
}

std::shared_ptr<HXVideoImageBuffer> VideoProcessor::CreateVideoBuffer(const HXVideoSize& size, const uint8_t* bits,
                                                                      int stride, int format) {
  if (!bits || stride <= 0) return nullptr;
  const auto pixFmt = static_cast<AVPixelFormat>(format);
  const int bytes = size.width > 0 && size.height > 0 ? av_image_get_buffer_size(pixFmt, size.width, size.height, 1)
                                                      : -1;
  if (bytes < 1) return nullptr;
  if (format != AV_PIX_FMT_BGRA && format != AV_PIX_FMT_YUV420P) {
    HXLOGE("unsupport format - this: %p, format: %d", static_cast<void*>(this), format);
    return nullptr;
  }
  // Every byte is written below (rows of exactly the frame's width).
  std::shared_ptr<std::vector<uint8_t>> storage = storage_->Take(static_cast<size_t>(bytes));
  uint8_t* planes[4] = {};
  int linesizes[4] = {};
  if (av_image_fill_arrays(planes, linesizes, storage->data(), pixFmt, size.width, size.height, 1) < 0) {
    return nullptr;
  }
  if (format == AV_PIX_FMT_BGRA) {
    av_image_copy_plane(planes[0], linesizes[0], bits, stride, size.width * 4, size.height);
  } else {
    convert_ = sws_getCachedContext(convert_, size.width, size.height, AV_PIX_FMT_BGRA, size.width, size.height,
                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!convert_) return nullptr;
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(convert_, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {bits, nullptr, nullptr, nullptr};
    const int srcStride[4] = {stride, 0, 0, 0};
    sws_scale(convert_, src, srcStride, 0, size.height, planes, linesizes);
  }
  auto frame = std::make_shared<FFMpegVideoImageBuffer>(
      shared_const_buffer(std::shared_ptr<const std::vector<uint8_t>>(std::move(storage))));
  frame->setImageSize(size.width, size.height);
  frame->setPixelFormat(static_cast<HXPixelFormat>(format));
  if (format != AV_PIX_FMT_BGRA) frame->setColorSpace(HXColorMatrix_BT601, HXColorRange_Limited);
  frame->setTs(static_cast<uint64_t>(ZRMClock::nowMs()));
  return frame;
}

// ---------------------------------------------------------------------------
// VideoProcessorGDI
// ---------------------------------------------------------------------------

VideoProcessorGDI::~VideoProcessorGDI() {
  if (scale_) sws_freeContext(scale_);
  HXLOGI("%p total duration: %lld, total frame: %lld, average duration: %lld, average fps: %.2f\n",
         static_cast<void*>(this), static_cast<long long>(total_duration_), static_cast<long long>(frame_count_),
         static_cast<long long>(total_duration_ / frame_count_),
         static_cast<double>(frame_count_) * 1000.0 / static_cast<double>(total_duration_));
}

bool VideoProcessorGDI::Initialize(int srcFormat, int dstFormat, const HXVideoSize& srcSize,
                                   const HXVideoSize& dstSize) {
  if (srcSize.width == 0 && srcSize.height == 0) HXAssertFailedLine(__FILE__, __LINE__, "!src_size.isZero()");
  if (dstSize.width == 0 && dstSize.height == 0) HXAssertFailedLine(__FILE__, __LINE__, "!dest_size.isZero()");
  if (srcSize.width < 0 || srcSize.height < 0 || dstSize.width < 0 || dstSize.height < 0) return false;
  src_format_ = srcFormat;
  dst_format_ = dstFormat;
  src_size_ = srcSize;
  dst_size_ = dstSize;
  fit_rect_ = FitRect(srcSize, dstSize);
  canvas_.assign(static_cast<size_t>(dstSize.width) * static_cast<size_t>(dstSize.height) * 4, 0);
  return true;
}

bool VideoProcessorGDI::ReInitialize(int srcFormat, int dstFormat, const HXVideoSize& srcSize,
                                     const HXVideoSize& dstSize) {
  if (srcFormat == src_format_ && dstFormat == dst_format_ && srcSize == src_size_ && dstSize == dst_size_ &&
      !(srcSize.width == 0 && srcSize.height == 0)) {
    return true;
  }
  Uninitialize();
  return Initialize(srcFormat, dstFormat, srcSize, dstSize);
}

void VideoProcessorGDI::Uninitialize() {
  src_size_ = HXVideoSize();
  dst_size_ = HXVideoSize();
}

std::shared_ptr<HXVideoImageBuffer> VideoProcessorGDI::Process(ID3D11Texture2D* texture, const DesktopRect& rect) {
  if (texture && !rect.IsEmpty()) {
    HXLOGE("invalid call");
  } else {
    HXLOGE("invalid parameter");
  }
  return nullptr;
}

std::shared_ptr<HXVideoImageBuffer> VideoProcessorGDI::Process(const uint8_t* bits, int stride,
                                                               const DesktopRect& rect) {
  if (!bits || stride <= 0 || rect.IsEmpty()) return nullptr;
  if (rect.width() != src_size_.width || rect.height() != src_size_.height) {
    HXLOGE("invalid size or rect - %dx%d, (%d, %d, %d, %d)\n", src_size_.width, src_size_.height, rect.left(),
           rect.top(), rect.right(), rect.bottom());
    return nullptr;
  }
  if (stride < src_size_.width * 4) return nullptr;
  const int64_t start = ZRMClock::steadyMs();
  std::shared_ptr<HXVideoImageBuffer> frame;
  if (src_size_ == dst_size_) {
    frame = CreateVideoBuffer(src_size_, bits, stride, dst_format_);
  } else {
    const int canvasStride = dst_size_.width * 4;
    uint8_t* at = canvas_.data() + static_cast<ptrdiff_t>(fit_rect_.top()) * canvasStride + fit_rect_.left() * 4;
    if (fit_rect_.width() == src_size_.width && fit_rect_.height() == src_size_.height) {
      av_image_copy_plane(at, canvasStride, bits, stride, src_size_.width * 4, src_size_.height);
    } else if (!fit_rect_.IsEmpty()) {
      scale_ = sws_getCachedContext(scale_, src_size_.width, src_size_.height, AV_PIX_FMT_BGRA, fit_rect_.width(),
                                    fit_rect_.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!scale_) return nullptr;
      const uint8_t* src[4] = {bits, nullptr, nullptr, nullptr};
      const int srcStride[4] = {stride, 0, 0, 0};
      uint8_t* dst[4] = {at, nullptr, nullptr, nullptr};
      const int dstStride[4] = {canvasStride, 0, 0, 0};
      sws_scale(scale_, src, srcStride, 0, src_size_.height, dst, dstStride);
    }
    frame = CreateVideoBuffer(dst_size_, canvas_.data(), canvasStride, dst_format_);
  }
  ++frame_count_;
  total_duration_ += ZRMClock::steadyMs() - start;
  return frame;
}
