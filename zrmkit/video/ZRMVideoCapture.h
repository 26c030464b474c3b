#pragma once
// The camera capture object of the video engine: keeps the camera, size and
// frame rate the engine asked for, serialises every call into the platform
// capture (ZRMVideoCaptureNativeImpl) and turns each produced frame into a
// (frame, frame context) pair for its delegate.
//
//   auto cap = ZRMVideoCapture::init(factory);   // factory may be null
//   cap->setDelegate(engine);
//   cap->setCameraId(id);
//   cap->setCaptureVideoSize({1280, 720});
//   cap->setCaptureFrameRate(30);
//   cap->CaptureSessionStart();                   // frames flow to the delegate
//   ...
//   cap->CaptureSessionStop();
//   cap->CaptureSessionDestroy();
//
// Frames reach the delegate on the implementation's capture thread; their
// buffers are reused by the implementation, so the delegate copies or
// finishes a frame quickly.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ffmpeg_native/HXPixelFormat.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "ffmpeg_native/ZRMDeviceId.h"
#include "zrmkit/video/ZRMVideoTypes.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMVideoCapture;
class ZRMVideoCaptureNativeImpl;

// Receiver of captured frames (the video engine). Called on the capture
// thread.
class HX_EXPORT ZRMVideoCaptureDelegate {
 public:
  virtual void onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                                     std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  virtual ~ZRMVideoCaptureDelegate() = default;
};

// Called by the platform capture on its capture thread; extra is unused.
class HX_EXPORT ZRMVideoCaptureInternalDelegate {
 public:
  virtual void onDidOutputSample(std::shared_ptr<HXVideoImageBuffer> frame, void* extra) = 0;
  virtual void onDidDropSample(std::shared_ptr<HXVideoImageBuffer> frame, void* extra) = 0;
  virtual ~ZRMVideoCaptureInternalDelegate() = default;
};

// Makes the platform capture for a facade: a new ZRMVideoCaptureNativeImpl
// (as void*) whose owner is the capture given, or null.
using ZRMVideoCaptureImplFactory = void* (*)(ZRMVideoCapture* capture);

class HX_EXPORT ZRMVideoCapture : public ZRMVideoCaptureInternalDelegate,
                                  public std::enable_shared_from_this<ZRMVideoCapture> {
 public:
  // A capture over the factory's implementation; without a factory, or when
  // it returns null, over the do-nothing base implementation. The delegate is
  // empty until the caller sets it.
  static std::shared_ptr<ZRMVideoCapture> init(ZRMVideoCaptureImplFactory factory);

  // Receiver of frames; may be changed while frames flow.
  std::shared_ptr<ZRMVideoCaptureDelegate> delegate() const { return std::atomic_load(&delegate_); }
  void setDelegate(std::shared_ptr<ZRMVideoCaptureDelegate> d) { std::atomic_store(&delegate_, std::move(d)); }

  // ZRMVideoCaptureInternalDelegate (capture thread)
  void onDidOutputSample(std::shared_ptr<HXVideoImageBuffer> frame, void* extra) override;
  // Five drops in five different seconds within 10 s lower a rate above 15
  // by a third.
  void onDidDropSample(std::shared_ptr<HXVideoImageBuffer> frame, void* extra) override;
  ~ZRMVideoCapture() override;

  // Stores the size the implementation chose for the wanted one; nothing on
  // failure.
  virtual void setCaptureVideoSize(HXVideoSize size);
  virtual bool setCameraPosition(ZRMVideoCameraPosition position);
  // An empty id while none is chosen: true without asking the implementation.
  virtual bool setCameraId(const ZRMDeviceId& id);
  // Clamped to the camera's rates: up to 2 fps beyond the lowest or highest
  // rate is taken as that rate, farther is refused; between them the highest
  // rate not above the request.
  virtual bool setCaptureFrameRate(int fps);
  virtual HXVideoSize getCaptureVideoSize();
  virtual HXPixelFormat getLastOutputPixelFormat();
  virtual ZRMVideoCameraPosition getCameraPosition();
  // The camera the implementation has selected (not the last requested id).
  virtual ZRMDeviceId getCameraId();
  virtual std::vector<ZRMDeviceId> getCameraList();
  virtual int getCaptureFrameRate();
  virtual bool CaptureSessionCreate();
  // Creates the session when needed; zeroes the frame counters.
  virtual bool CaptureSessionStart();
  virtual void CaptureSessionStop();
  virtual void CaptureSessionDestroy();
  virtual void setBindingView(void* view);

  ZRMVideoCaptureNativeImpl* nativeImpl() const { return native_; }

 protected:
  ZRMVideoCapture() = default;
  ZRMVideoCapture(const ZRMVideoCapture&) = delete;
  ZRMVideoCapture& operator=(const ZRMVideoCapture&) = delete;

  virtual void createNativeSelf();
  virtual void destoryNativeSelf();

  ZRMVideoCaptureNativeImpl* native_ = nullptr;  // owned; calls into it under lock_
  std::atomic<int32_t> position_{0};            // ZRMVideoCameraPosition
  ZRMDeviceId cameraId_;                         // lock_
  HXVideoSize captureSize_;                      // lock_
  std::atomic<int> frameRate_{30};
  // 1, 2, 4, 3 stamp the camera-orientation values 0, 32, 64, 96; 0 none.
  std::atomic<int> cameraOrientation_{0};
  std::atomic<int> outputFrameCount_{0};
  std::atomic<int> droppedFrameCount_{0};
  std::atomic<int> totalFrameCount_{0};
  std::recursive_mutex lock_;

 private:
  void clearDropHistory();

  std::shared_ptr<ZRMVideoCaptureDelegate> delegate_;  // atomic load/store
  // Wall-clock seconds of recent drops; written on the capture thread,
  // cleared when a session starts.
  std::mutex dropLock_;
  uint64_t dropHistory_[5] = {};  // dropLock_
  int dropHistoryCount_ = 0;      // dropLock_
};
