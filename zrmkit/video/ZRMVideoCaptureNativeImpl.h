#pragma once
// Interface of the platform camera captures behind ZRMVideoCapture. The base
// class is also the do-nothing capture used when no factory is installed: it
// selects nothing, lists nothing and never produces a frame.
//
// An implementation hands each produced frame to its owner's
// onDidOutputSample (and, if it drops frames itself, onDidDropSample) on its
// capture thread. The owner serialises every other call under its lock.
#include <functional>
#include <vector>

#include "ffmpeg_native/HXPixelFormat.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "ffmpeg_native/ZRMDeviceId.h"
#include "zrmkit/video/ZRMVideoTypes.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMVideoCapture;

class HX_EXPORT ZRMVideoCaptureNativeImpl {
 public:
  explicit ZRMVideoCaptureNativeImpl(ZRMVideoCapture* capture) : capture_(capture) {}
  ZRMVideoCaptureNativeImpl(const ZRMVideoCaptureNativeImpl&) = default;
  ZRMVideoCaptureNativeImpl& operator=(const ZRMVideoCaptureNativeImpl&) = default;

  virtual bool selectDevice(const ZRMDeviceId& device);
  virtual bool selectDevice(ZRMVideoCameraPosition position);
  virtual std::vector<HXVideoSize> getDeviceOutputSizeList() const;
  virtual std::vector<int> getSupportedFrameRate() const;
  virtual ZRMVideoCameraPosition getCameraPosition() const;
  // The size to capture at for a wanted output size.
  virtual HXVideoSize autoSelectSizeForDevice(HXVideoSize size);
  virtual void* getNativeDevice();
  virtual void setBindingView(void* view);
  // Calls done (when set) once the session exists.
  virtual bool createCaptureSession(const std::function<void()>& done);
  virtual bool isCaptureSessionCreated() const;
  virtual void* getNativeCaptureSession() const;
  virtual void startCaptureSession();
  virtual void stopCaptureSession();
  virtual bool isRunning() const;
  virtual void destroyCaptureSession();
  virtual bool setCaptureVideoSize(HXVideoSize size);
  virtual bool setCameraPosition(ZRMVideoCameraPosition position);
  virtual bool setCaptureFrameRate(int fps);
  virtual std::vector<ZRMDeviceId> getCameraList();
  virtual ZRMDeviceId getSelectedCamera();
  // -1 until a frame was produced.
  virtual HXPixelFormat getLastOutputPixelFormat() const;
  virtual ~ZRMVideoCaptureNativeImpl();

 protected:
  ZRMVideoCapture* capture_;      // the owner; not owned
  void* nativeSession_ = nullptr;  // set while a session exists
};
