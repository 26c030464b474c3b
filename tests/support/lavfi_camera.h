#pragma once
// FFmpeg's lavfi test source as the only camera of every FFmpeg capture made
// while the object lives (the machine has no camera):
//
//   hxtest::LavfiCamera camera(640, 480, 15);   // testsrc, paced in real time
//   ... facades' video engines open it as their camera ...
#include <string>

#include "ffmpeg_native/capture/FFmpegVideoCaptureNativeImpl.h"

namespace hxtest {

class LavfiCamera {
 public:
  LavfiCamera(int width, int height, int fps, const std::string& source = "testsrc") {
    FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(
        FFmpegVideoCaptureNativeImpl::lavfiSourceForTest(source, width, height, fps));
  }
  ~LavfiCamera() { FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(FFmpegCaptureSource()); }
  LavfiCamera(const LavfiCamera&) = delete;
  LavfiCamera& operator=(const LavfiCamera&) = delete;
};

}  // namespace hxtest
