#pragma once
// Camera capture through FFmpeg's device input (V4L2 here): selects a camera
// and one of its formats from the saved choice and the engine's requests,
// opens it, and reads, decodes and converts its frames on a capture thread
// into a ring of three pooled buffers handed to the owning ZRMVideoCapture.
// A buffer still held by a consumer is not written again: when all three are
// held, the frame read is dropped (and reported to the owner as dropped).
// A monitor thread asks for a reopen when the camera stalls or keeps failing.
//
//   void* impl = FFmpegVideoCaptureImplFactory(capture);   // via ZRMVideoCapture::init
//
// Threads: the owner's calls (serialised by the owner) select, create,
// start, stop and destroy; the capture thread reads and reopens; the monitor
// thread only watches and sets flags.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_native/FFmpegVideoCaptureForceFormat.h"
#include "ffmpeg_native/NativeCameraManager.h"
#include "ffmpeg_native/capture/FFmpegCaptureSession.h"
#include "ffmpeg_native/capture/ZRMMemPoolHelp.h"
#include "ffmpeg_native/capture/ZRMThreadCtrlModule.h"
#include "zrmkit/video/ZRMVideoCaptureNativeImpl.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMVideoCapture;

HX_EXPORT void* FFmpegVideoCaptureImplFactory(ZRMVideoCapture* capture);

// Results of one capture-thread step.
enum ZRM_VIDEO_DEVICE_RET : int {
  ZRM_VIDEO_DEVICE_OK = 0,
  ZRM_VIDEO_DEVICE_NO_BUFFER = -1,
  ZRM_VIDEO_DEVICE_READ_FAIL = -3,
  ZRM_VIDEO_DEVICE_BUFFER_SIZE = -10,
  ZRM_VIDEO_DEVICE_NEED_RESET = -11,
};

// Where cameras come from and how they are opened: FFmpeg's input format
// name, and the camera list (a camera's device id is the URL opened).
struct FFmpegCaptureSource {
  std::string inputFormat = "v4l2";
  // Empty: the system's cameras. The argument asks for detailed logging.
  std::function<std::vector<std::shared_ptr<NativeCameraInfo>>(bool)> listCameras;
};

class HX_EXPORT FFmpegVideoCaptureNativeImpl : public ZRMVideoCaptureNativeImpl {
 public:
  explicit FFmpegVideoCaptureNativeImpl(ZRMVideoCapture* capture);
  ~FFmpegVideoCaptureNativeImpl() override;

  bool selectDevice(const ZRMDeviceId& device) override;
  bool selectDevice(ZRMVideoCameraPosition position) override;
  std::vector<HXVideoSize> getDeviceOutputSizeList() const override;
  std::vector<int> getSupportedFrameRate() const override;
  ZRMVideoCameraPosition getCameraPosition() const override;
  HXVideoSize autoSelectSizeForDevice(HXVideoSize size) override;
  bool createCaptureSession(const std::function<void()>& done) override;
  bool isCaptureSessionCreated() const override;
  void* getNativeCaptureSession() const override;
  void startCaptureSession() override;
  void stopCaptureSession() override;
  bool isRunning() const override;
  void destroyCaptureSession() override;
  bool setCaptureVideoSize(HXVideoSize size) override;
  bool setCaptureFrameRate(int fps) override;
  std::vector<ZRMDeviceId> getCameraList() override;
  ZRMDeviceId getSelectedCamera() override;
  HXPixelFormat getLastOutputPixelFormat() const override;

  // Format of delivered frames (-1 = the camera's); 29 and above count as -1.
  // Reaches a session already open.
  virtual bool setForceOutputFixelFormat(HXPixelFormat format);
  virtual HXPixelFormat getOutputFixelFormat();

  // "1280x720".
  static std::string ffmpeg_get_str_video_size(int width, int height);
  // The camera size fitted into the desired size (kept when not larger),
  // the free side rounded to a multiple of 16.
  static HXVideoSize GetScaleSize(const HXVideoSize& camera, const HXVideoSize& desired);
  static HXPixelFormat PixelFormatAV2HX(int format);
  // Chance in percent that a step drains FFmpeg's queue after this many
  // successful reads in a row: 0 below 3, +5 per read, always above 20.
  static unsigned drainShare(int consecutiveReads);
  static int PixelFormatHX2AV(HXPixelFormat format) { return format; }

  // --- test seam --------------------------------------------------------
  // Replaces the camera source for captures made afterwards and for every
  // enumeration; a default-constructed source restores the system's.
  static void setCaptureSourceForTest(const FFmpegCaptureSource& source);
  // FFmpeg's lavfi test pattern as the only camera: `graph` names the source
  // ("testsrc", "smptebars", ...), paced in real time like a camera.
  static FFmpegCaptureSource lavfiSourceForTest(const std::string& graph, int width, int height, int fps);
  // Internal state for tests.
  std::shared_ptr<FFmpegCaptureSession> sessionForTest() const { return session(); }
  uint64_t convertedFramesForTest() const;
  // Frames read while every ring buffer was still held by a consumer.
  uint64_t heldDropsForTest() const { return heldDrops_.load(); }

 protected:
  // Selection
  void updateCameraDeviceInfoList(bool detailLog);
  void setSelectedDefaultDevice();
  void setSelectedDevice(std::shared_ptr<NativeCameraInfo> camera);
  void setSelectedDeviceParam(const NativeCameraSupportParam& param);
  void setSelectedDeviceParam(std::shared_ptr<NativeCameraSupportParam> param);
  std::shared_ptr<NativeCameraInfo> getSelectedDevice() const;
  std::shared_ptr<NativeCameraSupportParam> getSelectedDeviceParam() const;
  static std::shared_ptr<NativeCameraSupportParam> getDefaultParam(const std::shared_ptr<NativeCameraInfo>& camera);
  int findDeviceByCameraName(const std::string& name) const;
  int findDeviceByDeviceID(const std::string& id) const;
  int findDeviceByPosition(int position) const;
  std::shared_ptr<NativeCameraSupportParam> autoSelectParamForDevice(const std::shared_ptr<NativeCameraInfo>& camera);
  bool selectDevice(const std::function<int()>& cameraChooser,
                    const std::function<int(const std::shared_ptr<NativeCameraInfo>&)>& paramChooser);

  // Session
  void write_ffmpeg_capture_session_obj();
  void resetCaptureSession();
  void videoCaptureThread();
  void videoMonitorThread();
  int ffmpeg_create_capture_session(std::shared_ptr<FFmpegCaptureSession> session);
  // Reads one packet. Without an output buffer it is dropped undecoded, or,
  // with `discard`, decoded (so the decoder keeps its state) but not stored.
  int ffmpeg_capture_read_frame(std::shared_ptr<FFmpegCaptureSession> session, bool discard = false);
  static void ffmpeg_release_capture_session(std::shared_ptr<FFmpegCaptureSession>& session);
  ZRM_VIDEO_DEVICE_RET readVideoFrame();
  ZRM_VIDEO_DEVICE_RET dropHeldFrame(const std::shared_ptr<FFmpegCaptureSession>& s);
  void refillOutputRing(int bufferSize);

  // Frame intervals
  void initRecentFrameLatencyList();
  void recordFrameLatency(uint64_t now);
  bool checkFrameLatency();
  bool needFrameDetailLog() const { return detailLog_; }

  friend int ffmpeg_video_interrupt_callback(void* capture);
  friend void* FFmpegVideoCaptureImplFactory(ZRMVideoCapture* capture);

  std::shared_ptr<FFmpegCaptureSession> session() const { return std::atomic_load(&session_); }
  void setSession(std::shared_ptr<FFmpegCaptureSession> s) { std::atomic_store(&session_, std::move(s)); }

  // Timeout of the FFmpeg open or read in progress (wall-clock ms).
  std::atomic<uint64_t> timeoutStart_{0};
  std::atomic<uint64_t> timeoutLimit_{3000};
  std::thread captureThread_;  // owner's calls
  std::thread monitorThread_;  // owner's calls
  ZRMThreadCtrlModule threadCtrl_;
  mutable std::recursive_mutex lock_;
  std::vector<std::shared_ptr<NativeCameraInfo>> cameraList_;  // lock_
  std::shared_ptr<NativeCameraInfo> selectedCamera_;           // lock_
  std::shared_ptr<NativeCameraSupportParam> selectedParam_;    // lock_
  std::shared_ptr<FFmpegCaptureSession> session_;              // atomic load/store; replaced under lock_
  std::atomic<int> forcedOutputFormat_{-1};
  std::shared_ptr<ZRMMemPoolHelp> pool_;                 // lock_
  ZRMBufferRing ring_;  // refilled under lock_ while the capture thread is parked or doing it
  std::atomic<uint64_t> heldDrops_{0};
  std::atomic<int> lastOutputPixelFormat_{0};
  std::vector<int> frameIntervals_;                      // capture thread
  std::atomic<uint64_t> lastFrameTime_{0};
  uint64_t rememberedFrameTime_ = 0;                     // monitor thread
  std::atomic<int> readErrors_{0};
  int intervalWritePos_ = 0;                             // capture thread
  const int intervalListLength_ = 5;
  std::atomic<bool> detailLog_{false};
  std::atomic<bool> monitorStop_{false};
  std::atomic<bool> openAttempted_{true};
  bool widthAdjusted_ = false;                           // the thread opening or reading
  std::atomic<int> stallThreshold_{2000};
  HXVideoSize desiredSize_;                              // lock_
  std::shared_ptr<int> resetToken_;
  int consecutiveReads_ = 0;                             // capture thread
  // The last packet read had to wait for the camera: nothing was queued.
  bool lastReadWaited_ = false;  // capture thread
  std::string inputFormat_;
};

// The capture factory installed into the video engine.
HX_EXPORT void* FFmpegVideoCaptureImplFactory(ZRMVideoCapture* capture);
