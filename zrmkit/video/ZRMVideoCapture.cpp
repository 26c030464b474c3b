#include "zrmkit/video/ZRMVideoCapture.h"

#include <algorithm>

#include "zrmkit/video/ZRMVideoCaptureNativeImpl.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Rates at or below this are never lowered on repeated drops.
constexpr int kMinRateForDropLowering = 15;
// Window (seconds) in which five drop seconds lower the rate.
constexpr uint64_t kDropWindowSeconds = 10;

}  // namespace

std::shared_ptr<ZRMVideoCapture> ZRMVideoCapture::init(ZRMVideoCaptureImplFactory factory) {
  std::shared_ptr<ZRMVideoCapture> capture(new ZRMVideoCapture());
  if (factory) capture->native_ = static_cast<ZRMVideoCaptureNativeImpl*>(factory(capture.get()));
  if (!capture->native_) capture->createNativeSelf();
  return capture;
}

void ZRMVideoCapture::createNativeSelf() { native_ = new ZRMVideoCaptureNativeImpl(this); }

void ZRMVideoCapture::destoryNativeSelf() {
  delete native_;
  native_ = nullptr;
}

ZRMVideoCapture::~ZRMVideoCapture() {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (native_) destoryNativeSelf();
  }
  HXLOGI("输出帧数：%d  丢弃帧数：%d", outputFrameCount_.load(), droppedFrameCount_.load());
}

// ---------------------------------------------------------------- frames

void ZRMVideoCapture::onDidOutputSample(std::shared_ptr<HXVideoImageBuffer> frame, void*) {
  auto context = std::make_shared<ZRMVideoFrameContext>();
  const int position = position_.load();
  if (position == 0 || position == 2) context->setFlag(2);
  switch (cameraOrientation_.load()) {
    case 2:
      context->setFlag(32);
      break;
    case 4:
      context->setFlag(64);
      break;
    case 3:
      context->setFlag(96);
      break;
    default:  // 1 is the upright value 0; anything else stamps nothing
      break;
  }
  auto d = delegate();
  if (d) {
    d->onNewVideoCaptureData(std::move(frame), std::move(context));
  } else if (nextRandom() % 10 == 0) {
    HXLOGE("(1/10) receive data - VideoCapture: no delegate.\n");
  }
  ++outputFrameCount_;
  ++totalFrameCount_;
}

void ZRMVideoCapture::onDidDropSample(std::shared_ptr<HXVideoImageBuffer>, void*) {
  ++droppedFrameCount_;
  ++totalFrameCount_;
  const uint64_t second = static_cast<uint64_t>(ZRMClock::nowMs() / 1000);

  int lowerFrom = 0;
  {
    std::lock_guard<std::mutex> g(dropLock_);
    if (dropHistoryCount_ == 0) {
      HXLOGI("drop sample buffer.");
      dropHistory_[0] = second;
      dropHistoryCount_ = 1;
      return;
    }
    if (second == dropHistory_[dropHistoryCount_ - 1]) {
      if (nextRandom() % 10 == 0) HXLOGI("drop sample buffer. (1/10)");
      return;
    }
    HXLOGI("drop sample buffer.");
    dropHistory_[dropHistoryCount_++] = second;
    if (dropHistoryCount_ < 5) return;
    const int rate = frameRate_.load();
    if (dropHistory_[4] - dropHistory_[0] < kDropWindowSeconds && rate > kMinRateForDropLowering) lowerFrom = rate;
    dropHistoryCount_ = 0;
  }
  // Outside the history lock: the rate change takes the facade lock.
  if (lowerFrom > 0) {
    const int lowered = lowerFrom - lowerFrom / 3;
    HXLOGI("前10秒中，有5秒有dropSample，帧率由%d降到%d", lowerFrom, lowered);
    setCaptureFrameRate(lowered);
  }
}

void ZRMVideoCapture::clearDropHistory() {
  std::lock_guard<std::mutex> g(dropLock_);
  dropHistoryCount_ = 0;
  std::fill(std::begin(dropHistory_), std::end(dropHistory_), 0);
}

// ---------------------------------------------------------------- settings

void ZRMVideoCapture::setCaptureVideoSize(HXVideoSize size) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const HXVideoSize chosen = native_->autoSelectSizeForDevice(size);
  if (!native_->setCaptureVideoSize(chosen)) return;
  captureSize_ = chosen;
  HXLOGI("try set video capture size to %d*%d and final size is %d*%d", size.width, size.height, chosen.width,
         chosen.height);
}

bool ZRMVideoCapture::setCameraPosition(ZRMVideoCameraPosition position) {
  if (position_.load() == static_cast<int32_t>(position)) return true;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!native_->selectDevice(position)) return false;
  position_ = position;
  cameraId_.name.clear();
  cameraId_.id.clear();
  return true;
}

bool ZRMVideoCapture::setCameraId(const ZRMDeviceId& id) {
  HXLOGI("begin_capture_set_camera_id");
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (id.id.empty() && cameraId_.id.empty()) return true;
  if (!native_->selectDevice(id)) {
    HXLOGI("capture_set_camera_id::false");
    return false;
  }
  position_ = native_->getCameraPosition();
  cameraId_ = id;
  return true;
}

bool ZRMVideoCapture::setCaptureFrameRate(int fps) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::vector<int> rates = native_->getSupportedFrameRate();
  if (rates.empty()) {
    HXLOGE("selected camera %d %s supported frame rate list is empty.", position_.load(), cameraId_.name.c_str());
    return false;
  }
  std::sort(rates.begin(), rates.end());
  rates.erase(rates.begin(), std::find_if(rates.begin(), rates.end(), [](int r) { return r > 0; }));
  if (rates.empty()) {
    HXLOGE("selected camera %d %s supported frame rate list isn't empty but all <=0.", position_.load(),
           cameraId_.name.c_str());
    return false;
  }
  const int lo = rates.front();
  const int hi = rates.back();
  int chosen;
  if (fps < lo) {
    if (fps < lo - 2) return false;
    chosen = lo;
  } else if (fps > hi) {
    if (fps > hi + 2) return false;
    chosen = hi;
  } else {
    chosen = *(std::upper_bound(rates.begin(), rates.end(), fps) - 1);
  }
  if (!native_->setCaptureFrameRate(chosen)) return false;
  frameRate_ = chosen;
  return true;
}

HXVideoSize ZRMVideoCapture::getCaptureVideoSize() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return captureSize_;
}

HXPixelFormat ZRMVideoCapture::getLastOutputPixelFormat() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return native_->getLastOutputPixelFormat();
}

ZRMVideoCameraPosition ZRMVideoCapture::getCameraPosition() { return ZRMVideoCameraPosition{position_.load()}; }

ZRMDeviceId ZRMVideoCapture::getCameraId() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return native_->getSelectedCamera();
}

std::vector<ZRMDeviceId> ZRMVideoCapture::getCameraList() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return native_->getCameraList();
}

int ZRMVideoCapture::getCaptureFrameRate() { return frameRate_.load(); }

void ZRMVideoCapture::setBindingView(void* view) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  native_->setBindingView(view);
}

// ---------------------------------------------------------------- session

bool ZRMVideoCapture::CaptureSessionCreate() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (native_->isCaptureSessionCreated()) return true;
  return native_->createCaptureSession(std::function<void()>());
}

bool ZRMVideoCapture::CaptureSessionStart() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  outputFrameCount_ = 0;
  droppedFrameCount_ = 0;
  totalFrameCount_ = 0;
  clearDropHistory();
  if (!native_->isCaptureSessionCreated() && !native_->createCaptureSession(std::function<void()>())) return false;
  if (!native_->isRunning()) {
    HXLOGI("video capture session start...");
    native_->startCaptureSession();
  }
  return true;
}

void ZRMVideoCapture::CaptureSessionStop() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!native_->isRunning()) return;
  HXLOGI("video capture session stop...");
  native_->stopCaptureSession();
}

void ZRMVideoCapture::CaptureSessionDestroy() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (native_->isCaptureSessionCreated()) native_->destroyCaptureSession();
}
