#include "zrmkit/video/ZRMVideoCaptureNativeImpl.h"

bool ZRMVideoCaptureNativeImpl::selectDevice(const ZRMDeviceId&) { return false; }

bool ZRMVideoCaptureNativeImpl::selectDevice(ZRMVideoCameraPosition) { return false; }

std::vector<HXVideoSize> ZRMVideoCaptureNativeImpl::getDeviceOutputSizeList() const { return {}; }

std::vector<int> ZRMVideoCaptureNativeImpl::getSupportedFrameRate() const { return {}; }

ZRMVideoCameraPosition ZRMVideoCaptureNativeImpl::getCameraPosition() const { return ZRMVideoCameraPosition{0}; }

HXVideoSize ZRMVideoCaptureNativeImpl::autoSelectSizeForDevice(HXVideoSize size) { return size; }

void* ZRMVideoCaptureNativeImpl::getNativeDevice() { return nullptr; }

void ZRMVideoCaptureNativeImpl::setBindingView(void*) {}

bool ZRMVideoCaptureNativeImpl::createCaptureSession(const std::function<void()>& done) {
  if (done) done();
  return true;
}

bool ZRMVideoCaptureNativeImpl::isCaptureSessionCreated() const { return nativeSession_ != nullptr; }

void* ZRMVideoCaptureNativeImpl::getNativeCaptureSession() const { return nativeSession_; }

void ZRMVideoCaptureNativeImpl::startCaptureSession() {}

void ZRMVideoCaptureNativeImpl::stopCaptureSession() {}

bool ZRMVideoCaptureNativeImpl::isRunning() const { return false; }

void ZRMVideoCaptureNativeImpl::destroyCaptureSession() { nativeSession_ = nullptr; }

bool ZRMVideoCaptureNativeImpl::setCaptureVideoSize(HXVideoSize) { return false; }

bool ZRMVideoCaptureNativeImpl::setCameraPosition(ZRMVideoCameraPosition) { return false; }

bool ZRMVideoCaptureNativeImpl::setCaptureFrameRate(int) { return false; }

std::vector<ZRMDeviceId> ZRMVideoCaptureNativeImpl::getCameraList() { return {}; }

ZRMDeviceId ZRMVideoCaptureNativeImpl::getSelectedCamera() { return ZRMDeviceId{}; }

HXPixelFormat ZRMVideoCaptureNativeImpl::getLastOutputPixelFormat() const { return HXPixelFormat_NONE; }

ZRMVideoCaptureNativeImpl::~ZRMVideoCaptureNativeImpl() {
  capture_ = nullptr;
  nativeSession_ = nullptr;
}
