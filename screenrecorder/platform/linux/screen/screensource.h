#pragma once
// One capture target (a screen, a window or a region of a screen) and the
// capturer interface the fast and the general capturers implement.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_native/HXPixelFormat.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "screenrecorder/platform/linux/screen/desktoprect.h"

class VideoProcessor;

enum ScreenSourceType : int {
  ScreenSourceType_Desktop = 0,
  ScreenSourceType_Window = 1,
  ScreenSourceType_Region = 2,
};

class ScreenSource {
 public:
  ScreenSource() = default;
  // Copies every field but the video processor, which starts empty.
  ScreenSource(const ScreenSource& other);
  ScreenSource& operator=(const ScreenSource& other);

  // The primary screen.
  bool Initialize();
  // A monitor index, kScreenIdDesktop (the root) or kScreenIdPrimary.
  bool InitializeFromScreen(int id);
  bool InitializeFromWindow(WindowHandle window);

  // The rectangle to capture now, and whether the geometry changed since the
  // last call. False only for an unknown type.
  bool GetCaptureRect(DesktopRect& rect, bool& changed);
  // False only for a window that still exists but is hidden or minimised.
  bool IsForegroundWindow() const;
  // There is a window and it still exists.
  bool IsWindowSource() const;

  std::shared_ptr<VideoProcessor> GetVideoProcessor() const { return video_processor_; }
  void SetVideoProcessor(std::shared_ptr<VideoProcessor> processor) { video_processor_ = std::move(processor); }

  std::string ToString() const;

  ScreenSourceType type = ScreenSourceType_Desktop;
  WindowHandle window = 0;
  std::string title;
  DesktopRect window_rect;
  int screen_id = 0;
  std::string device_name;
  std::string device_key;
  DesktopRect screen_rect;
  DesktopRect region_rect;
  HXVideoSize origin_size;
  HXVideoSize target_size;
  HXPixelFormat output_format = HXPixelFormat_YUV420P;
  int frame_rate = 0;

 private:
  // Clears the target fields; target size, format, rate and processor stay.
  void Reset();

  std::shared_ptr<VideoProcessor> video_processor_;
};

// How long after a frame a grab may hand the last image out again: two thirds
// of the frame interval, at most a second (integer arithmetic).
inline int64_t CaptureReuseIntervalMs(int fps) {
  const int64_t interval = (1000 / fps) * 2 / 3;
  return interval < 1000 ? interval : 1000;
}

class ScreenCaptureBase {
 public:
  virtual ~ScreenCaptureBase() = default;
  virtual bool IsCreated() = 0;
  // The capturer cannot recover by itself and should be replaced.
  virtual bool HasError() = 0;
  virtual bool SetExcludeWindows(const std::vector<WindowHandle>& windows) = 0;
  // 1 the fast (shared-memory, damage-driven) capturer, 2 the general one.
  virtual int GetType() = 0;
  virtual bool Create(ScreenSource& source) = 0;
  virtual void Destroy() = 0;
  // One frame of the source's capture area in its output size and format.
  virtual bool Grab(ScreenSource& source, std::shared_ptr<HXVideoImageBuffer>& frame) = 0;
};
