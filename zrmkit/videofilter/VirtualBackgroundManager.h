#pragma once
// Runs the virtual background for the video engine: keeps its settings
// (algorithm, image, key colour), takes captured frames with their context,
// filters them on a worker thread of its own and hands every result to the
// receiver. A ring of 8 slots and a drop rule keep a slow filter from
// backing up the camera path.
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmkit/video/ZRMVideoTypes.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMVideoFrameContext;

// Receiver of filtered frames (the video engine).
class HX_EXPORT VirtualBackgroundManagerDelete {
 public:
  virtual ~VirtualBackgroundManagerDelete() = default;
  // On the manager's worker (or the pushing thread when not async), with the
  // manager's lock held: do not call back into the manager from here.
  virtual void OnVirtualBackgroundVideoData(std::shared_ptr<HXVideoImageBuffer> frame,
                                            std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  // Not used by the manager.
  virtual void OnVirtualBackgroundError(int code, const std::string& message) = 0;
};

class HX_EXPORT VirtualBackgroundManager {
 public:
  static std::unique_ptr<VirtualBackgroundManager> Create();
  virtual ~VirtualBackgroundManager() = default;

  virtual void GetColorRange(std::vector<double>& lower, std::vector<double>& upper) = 0;
  // Hue, saturation, value (and an unused fourth value) of each bound.
  // False, storing nothing, unless both have at least 4 values.
  virtual bool SetColorRange(const std::vector<double>& lower, const std::vector<double>& upper) = 0;
  virtual std::string GetBackground() = 0;
  // False for an empty path; while running, whether the image was read.
  virtual bool SetBackground(const std::string& path) = 0;
  virtual VirtualBackgroundAlgorithm GetAlgorithm() = 0;
  // 1 is the key-colour filter; any other value is no filter.
  virtual bool SetAlgorithm(VirtualBackgroundAlgorithm algorithm) = 0;
  virtual bool IsAsync() = 0;
  // false: PushFrame filters in the caller's thread.
  virtual void SetAsync(bool async) = 0;
  virtual bool IsRunning() = 0;
  // False for a null delegate; true when already running (the first
  // delegate stays).
  virtual bool Start(VirtualBackgroundManagerDelete* delegate) = 0;
  virtual void Stop() = 0;
  // True when the frame was taken (filtered or queued); false leaves it the
  // caller's.
  virtual bool PushFrame(const std::shared_ptr<HXVideoImageBuffer>& frame,
                         const std::shared_ptr<ZRMVideoFrameContext>& context) = 0;
};
