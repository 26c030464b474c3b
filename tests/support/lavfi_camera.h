#pragma once
// FFmpeg's lavfi test source as the only camera of every FFmpeg capture made
// while the object lives (the machine has no camera):
//
//   hxtest::LavfiCamera camera(640, 480, 15);   // testsrc, paced in real time
//   ... facades' video engines open it as their camera ...
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

#include "ffmpeg_native/NativeCameraManager.h"
#include "ffmpeg_native/capture/FFmpegVideoCaptureNativeImpl.h"

namespace hxtest {

class LavfiCamera {
 public:
  LavfiCamera(int width, int height, int fps, const std::string& source = "testsrc") {
    auto cam = std::make_shared<NativeCameraInfo>();
    cam->device.name = "lavfi " + source;
    cam->device.nameUtf8 = cam->device.name;
    // The device id is the graph the input opens; "realtime" paces it like a
    // camera instead of as fast as it can be read.
    cam->device.id = source + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                     ":rate=" + std::to_string(fps) + ",realtime";
    cam->params.emplace_back(fps, width, height, static_cast<int>(AV_PIX_FMT_RGB24),
                             static_cast<int>(AV_CODEC_ID_RAWVIDEO));
    FFmpegCaptureSource src;
    src.inputFormat = "lavfi";
    src.listCameras = [cam](bool) { return std::vector<std::shared_ptr<NativeCameraInfo>>{cam}; };
    FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(src);
  }
  ~LavfiCamera() { FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(FFmpegCaptureSource()); }
  LavfiCamera(const LavfiCamera&) = delete;
  LavfiCamera& operator=(const LavfiCamera&) = delete;
};

}  // namespace hxtest
