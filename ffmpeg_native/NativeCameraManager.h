#pragma once
// The camera inventory: every video-capture device of the machine with the
// capture formats it offers, and the choice of the format to open for a
// wanted output size.
//
//   NativeCameraManager m;
//   m.updateDeviceInfoList();                  // scans /dev/video*
//   for (auto& cam : m.getDeviceInfoList()) {
//     int i = cam->autoSelectBySize(1280, 720);  // index into cam->params
//   }
//
// Cameras are read through V4L2 (capabilities, formats, frame sizes and
// frame intervals); a device without the video-capture capability (a
// metadata or output node) is not a camera.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_native/ZRMDeviceId.h"
#include "zrmsdwan/utils/hx_export.h"

// One capture format of a camera.
class HX_EXPORT NativeCameraSupportParam {
 public:
  NativeCameraSupportParam() = default;
  NativeCameraSupportParam(int fps_, int width_, int height_, int pixelFormat_, int codecId_)
      : fps(fps_), width(width_), height(height_), pixelFormat(pixelFormat_), codecId(codecId_) {}

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  int getWidthLandscape() const { return width > height ? width : height; }
  int getHeightLandscape() const { return width > height ? height : width; }
  int getWidthPortrait() const { return getHeightLandscape(); }
  int getHeightPortrait() const { return getWidthLandscape(); }
  bool isPortrait() const { return width < height; }
  void setSize(int w, int h) {
    width = w;
    height = h;
  }
  // Larger side * 1000 / smaller side; 0 when a side is 0.
  static int calcIntRatioLandscape(int a, int b);
  int getIntRatioLandscape() const { return calcIntRatioLandscape(width, height); }
  // 0 for the same size in either orientation; otherwise the sign orders by
  // area, then by the larger side, then by the smaller side.
  int compareSize(const NativeCameraSupportParam& other) const;

  int fps = 30;
  int width = 0;
  int height = 0;
  int pixelFormat = 0;  // FFmpeg pixel format of an uncompressed format; -1 when compressed
  int codecId = 0;      // FFmpeg codec id (raw video for uncompressed formats)
};

// One camera with its formats, largest size first and, within a size, the
// highest frame rate first; one entry per size and frame rate.
class HX_EXPORT NativeCameraInfo {
 public:
  // Position in the list of the last update.
  int index = 0;
  // name and nameUtf8: the device's card name; id: its device node path.
  ZRMDeviceId device;
  std::vector<NativeCameraSupportParam> params;

  // Same name, id and formats (sizes in either orientation and pixel formats;
  // frame rates and codecs are not compared).
  bool operator==(const NativeCameraInfo& other) const;
  bool operator!=(const NativeCameraInfo& other) const { return !(*this == other); }
  std::string testToString() const;
  // Index into params of the format to open for the wanted output size; -1
  // when there are no formats. An exact size wins, then the largest smaller
  // format of nearly the same aspect ratio, then the largest smaller format,
  // and only without a smaller one the smallest larger format (848x480 and
  // 854x480 take the largest format).
  int autoSelectBySize(int width, int height) const;
};

class HX_EXPORT NativeCameraManager {
 public:
  // Rescans the cameras. When the device folder cannot be read the list
  // keeps what it held.
  void updateDeviceInfoList();
  // A copy of the list; the camera objects are shared.
  std::vector<std::shared_ptr<NativeCameraInfo>> getDeviceInfoList() const { return deviceInfoList; }
  // When set, every format found is logged.
  void testSetLogDetail(bool on) { logDetail = on; }
  // Device changes are watched by the system monitor, not here.
  void startNotification(bool) {}
  void stopNotification() {}

 private:
  std::vector<std::shared_ptr<NativeCameraInfo>> deviceInfoList;
  bool logDetail = false;
};

// Sorts the formats largest first (highest frame rate first within a size)
// and keeps one entry per size and frame rate.
HX_EXPORT void sortAndDedupCameraParams(std::vector<NativeCameraSupportParam>& params);

// FFmpeg pixel format and codec of a V4L2 four-character code: uncompressed
// formats give their pixel format and raw video; compressed ones -1 and the
// codec (0 when unknown).
HX_EXPORT void v4l2FourccToFFmpeg(uint32_t fourcc, int* pixelFormat, int* codecId);

// Frame rate of a frame interval (seconds = numerator / denominator), rounded
// to the nearest integer; 0 for an interval of 0; -1 when the rate does not
// fit an int (the scan skips such an interval).
HX_EXPORT int frameRateOfInterval(uint32_t numerator, uint32_t denominator);

// Device access of the scan, replaceable for tests: the folder that holds the
// video nodes and the open/ioctl/close calls made on them.
class HX_EXPORT V4L2DeviceAccess {
 public:
  virtual ~V4L2DeviceAccess() = default;
  virtual std::string deviceDir() const { return "/dev"; }
  // File descriptor or -1 (errno set).
  virtual int open(const std::string& path);
  // ioctl result: 0 or -1 (errno set).
  virtual int ioctl(int fd, unsigned long request, void* arg);
  virtual void close(int fd);
};

// Rebuilds the list from the video nodes ("video<N>", in number order) of the
// access's folder. Null access: the system's.
HX_EXPORT void linux_update_device_info_list(std::vector<std::shared_ptr<NativeCameraInfo>>& list, bool logDetail,
                                             V4L2DeviceAccess* access = nullptr);

// Test seam: the access every NativeCameraManager uses from now on; null
// restores the system's.
HX_EXPORT void setV4L2DeviceAccessForTest(std::shared_ptr<V4L2DeviceAccess> access);
