#include <gtest/gtest.h>

#include <string>

#include "ffmpeg_native/capture/FFmpegCaptureSession.h"
#include "ffmpeg_native/capture/FFmpegVideoCaptureNativeImpl.h"

namespace {

// Opens the frame-interval check of the capture.
class IntervalProbe : public FFmpegVideoCaptureNativeImpl {
 public:
  IntervalProbe() : FFmpegVideoCaptureNativeImpl(nullptr) {}
  using FFmpegVideoCaptureNativeImpl::checkFrameLatency;
  using FFmpegVideoCaptureNativeImpl::initRecentFrameLatencyList;
  using FFmpegVideoCaptureNativeImpl::recordFrameLatency;
};

TEST(CaptureHelpers, ScaleSizeFitsTheDesiredSize) {
  struct Case {
    HXVideoSize camera, desired, expected;
  } cases[] = {
      {{1280, 720}, {640, 480}, {640, 368}},    // wider camera: height rounded up to 16 fits
      {{1920, 1080}, {1280, 720}, {1280, 720}}, // same aspect
      {{640, 480}, {1280, 720}, {640, 480}},    // smaller camera kept
      {{1280, 720}, {640, 362}, {640, 352}},    // 368 would exceed 362: steps back 16
      {{640, 480}, {480, 270}, {368, 270}},     // narrower camera: width from the height, 360 -> 368
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FFmpegVideoCaptureNativeImpl::GetScaleSize(c.camera, c.desired), c.expected)
        << c.camera.width << "x" << c.camera.height << " into " << c.desired.width << "x" << c.desired.height;
  }
}

TEST(CaptureHelpers, SizeTextAndPixelFormatMapping) {
  EXPECT_EQ(FFmpegVideoCaptureNativeImpl::ffmpeg_get_str_video_size(1280, 720), "1280x720");
  EXPECT_EQ(FFmpegVideoCaptureNativeImpl::ffmpeg_get_str_video_size(-2, 0), "-2x0");
  EXPECT_EQ(FFmpegVideoCaptureNativeImpl::PixelFormatAV2HX(28), HXPixelFormat_BGRA);
  EXPECT_EQ(FFmpegVideoCaptureNativeImpl::PixelFormatAV2HX(29), HXPixelFormat_NONE);
  EXPECT_EQ(FFmpegVideoCaptureNativeImpl::PixelFormatAV2HX(-1), HXPixelFormat_NONE);
  EXPECT_EQ(FFmpegVideoCaptureNativeImpl::PixelFormatHX2AV(HXPixelFormat_NV12), 23);
}

TEST(CaptureHelpers, DrainShareGrowsWithSuccessfulReadsInARow) {
  struct Case {
    int reads;
    unsigned share;
  } cases[] = {{0, 0}, {2, 0}, {3, 5}, {12, 50}, {20, 90}, {21, 100}, {500, 100}};
  for (const auto& c : cases) EXPECT_EQ(FFmpegVideoCaptureNativeImpl::drainShare(c.reads), c.share) << c.reads;
}

TEST(CaptureHelpers, WideToUtf8) {
  EXPECT_EQ(wstring_to_utf8(L"Cam"), "Cam");
  EXPECT_EQ(wstring_to_utf8(L"\u6444\u50cf\u5934 \u00e9"), "\xe6\x91\x84\xe5\x83\x8f\xe5\xa4\xb4 \xc3\xa9");
  EXPECT_EQ(wstring_to_utf8(std::wstring(1, static_cast<wchar_t>(0x1F4F7))), "\xf0\x9f\x93\xb7");
  EXPECT_EQ(wstring_to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
}

TEST(CaptureSessionRecord, NeedScaleFrame) {
  struct Case {
    int source, output, w, h, ow, oh;
    bool expected;
  } cases[] = {
      {2, -1, 640, 480, 640, 480, false},  // as the source
      {2, 2, 640, 480, 640, 480, false},
      {2, 0, 640, 480, 640, 480, true},    // other format
      {2, -1, 1280, 720, 640, 368, true},  // other size
  };
  for (const auto& c : cases) {
    FFmpegCaptureSession s;
    s.sourcePixelFormat = c.source;
    s.outputPixelFormat = c.output;
    s.width = c.w;
    s.height = c.h;
    s.outputWidth = c.ow;
    s.outputHeight = c.oh;
    EXPECT_EQ(s.needScaleFrame(), c.expected) << c.source << " -> " << c.output;
  }
  FFmpegCaptureSession s;
  EXPECT_TRUE(s.empty());
  s.cameraName = "x";
  s.width = 5;
  s.outputPixelFormat = 0;
  s.needReset = true;
  s.release();
  EXPECT_TRUE(s.cameraName.empty());
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.outputPixelFormat.load(), -1);
  EXPECT_FALSE(s.needReset.load());
}

TEST(CaptureFrameIntervals, SlowCameraSwitchesDetailedLoggingOn) {
  struct Case {
    int intervals[5];
    bool expected;
  } cases[] = {
      {{90, 110, 110, 110, 110}, true},   // sum 530, four above 100
      {{100, 100, 100, 100, 100}, false}, // none above 100
      {{10, 10, 500, 500, 500}, false},   // three above 100
  };
  for (const auto& c : cases) {
    IntervalProbe probe;
    probe.initRecentFrameLatencyList();
    uint64_t t = 1000;
    probe.recordFrameLatency(t);  // first frame: no interval yet
    for (int v : c.intervals) probe.recordFrameLatency(t += static_cast<uint64_t>(v));
    EXPECT_EQ(probe.checkFrameLatency(), c.expected) << c.intervals[0];
  }
}

}  // namespace
