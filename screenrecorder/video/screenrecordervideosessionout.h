#pragma once
// One outgoing stream of a shared screen (main or thumbnail): every captured
// frame is encoded only when the stream's VideoOutputAdjuster lets it
// through, which also keeps the encoder's bitrate in step with the
// transport. Without an adjuster (outside a running share) nothing is
// encoded.
#include <memory>

#include "zrmkit/video/ZRMVideoSessionOut.h"
#include "zrmsdwan/utils/hx_export.h"

class VideoOutputAdjuster;

class HX_EXPORT ScreenRecorderVideoSessionOut : public ZRMVideoSessionOut {
 public:
  // A session over an encoder made by the factory (none: an encoder without
  // implementation). With the debug switch "screenshare.tryh265" the codec is
  // chosen automatically.
  static std::shared_ptr<ScreenRecorderVideoSessionOut> create(ZRMVideoEncoderImplFactory factory);
  ~ScreenRecorderVideoSessionOut() override;

  void setVideoOutputAdjuster(std::shared_ptr<VideoOutputAdjuster> adjuster) {
    std::atomic_store(&videoAdjuster_, std::move(adjuster));
  }
  std::shared_ptr<VideoOutputAdjuster> getVideoOutputAdjuster() const { return std::atomic_load(&videoAdjuster_); }

  // Capture thread.
  void processNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> image,
                                  std::shared_ptr<ZRMVideoFrameContext> context) override;

 private:
  ScreenRecorderVideoSessionOut() = default;
  std::shared_ptr<VideoOutputAdjuster> videoAdjuster_;  // atomic load/store
};
