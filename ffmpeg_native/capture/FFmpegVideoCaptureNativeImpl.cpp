#include "ffmpeg_native/capture/FFmpegVideoCaptureNativeImpl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_native/audio/dev_conf.h"
#include "ffmpeg_native/FFmpegFrameUtil.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int kPoolBlockSize = 1920 * 1080 * 3;
constexpr int kRingSize = 3;

std::mutex g_sourceMutex;
FFmpegCaptureSource g_source;  // g_sourceMutex


FFmpegCaptureSource currentSource() {
  std::lock_guard<std::mutex> lock(g_sourceMutex);
  return g_source;
}

std::vector<std::shared_ptr<NativeCameraInfo>> listCameras(bool detailLog) {
  FFmpegCaptureSource source = currentSource();
  if (source.listCameras) return source.listCameras(detailLog);
  NativeCameraManager manager;
  manager.testSetLogDetail(detailLog);
  manager.updateDeviceInfoList();
  return manager.getDeviceInfoList();
}

uint64_t captureNowMs() { return static_cast<uint64_t>(ZRMClock::nowMs()); }

void captureSleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ZRMDeviceId toDeviceId(const NativeCameraInfo& camera) {
  ZRMDeviceId id;
  id.name = camera.device.name;
  id.nameUtf8 = camera.device.nameUtf8;
  id.id = camera.device.id;
  id.isDefault = false;
  return id;
}

int clampForcedFormat(int format) { return format >= 29 ? -1 : format; }

}  // namespace

int ffmpeg_video_interrupt_callback(void* opaque) {
  auto* capture = static_cast<FFmpegVideoCaptureNativeImpl*>(opaque);
  if (capture == nullptr) return 0;
  const uint64_t now = captureNowMs();
  const uint64_t start = capture->timeoutStart_.load();
  if (now > start && now - start > capture->timeoutLimit_.load()) {
    HXLOGW("ffmpeg camera device timeout!\n");
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Construction, process-wide settings

FFmpegVideoCaptureNativeImpl::FFmpegVideoCaptureNativeImpl(ZRMVideoCapture* capture)
    : ZRMVideoCaptureNativeImpl(capture),
      threadCtrl_(ZRMTC_STOP),
      pool_(std::make_shared<ZRMMemPoolHelp>(kPoolBlockSize)),
      resetToken_(std::make_shared<int>(0)),
      inputFormat_(currentSource().inputFormat) {}

FFmpegVideoCaptureNativeImpl::~FFmpegVideoCaptureNativeImpl() {
  if (isCaptureSessionCreated()) destroyCaptureSession();
  ring_.clear();
  pool_.reset();
  cameraList_.clear();
  frameIntervals_.clear();
}

void FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(const FFmpegCaptureSource& source) {
  std::lock_guard<std::mutex> lock(g_sourceMutex);
  g_source = source;
}

FFmpegCaptureSource FFmpegVideoCaptureNativeImpl::lavfiSourceForTest(const std::string& graph, int width, int height,
                                                                     int fps) {
  auto cam = std::make_shared<NativeCameraInfo>();
  cam->device.name = "lavfi " + graph;
  cam->device.nameUtf8 = cam->device.name;
  // The device id is the graph the input opens; "realtime" paces it like a
  // camera instead of as fast as it can be read.
  cam->device.id = graph + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                   ":rate=" + std::to_string(fps) + ",realtime";
  cam->params.emplace_back(fps, width, height, static_cast<int>(AV_PIX_FMT_RGB24),
                           static_cast<int>(AV_CODEC_ID_RAWVIDEO));
  FFmpegCaptureSource src;
  src.inputFormat = "lavfi";
  src.listCameras = [cam](bool) { return std::vector<std::shared_ptr<NativeCameraInfo>>{cam}; };
  return src;
}

void* FFmpegVideoCaptureImplFactory(ZRMVideoCapture* capture) {
  auto* impl = new FFmpegVideoCaptureNativeImpl(capture);
  {
    std::lock_guard<std::recursive_mutex> lock(impl->lock_);
    impl->updateCameraDeviceInfoList(false);
    impl->setSelectedDefaultDevice();
  }
  impl->setForceOutputFixelFormat(static_cast<HXPixelFormat>(FFmpegVideoCaptureGetForceOutputPixelFormat()));
  return static_cast<ZRMVideoCaptureNativeImpl*>(impl);
}

bool FFmpegVideoCaptureNativeImpl::setForceOutputFixelFormat(HXPixelFormat format) {
  const int stored = clampForcedFormat(format);
  forcedOutputFormat_ = stored;
  if (auto s = session()) s->outputPixelFormat = stored;
  return true;
}

HXPixelFormat FFmpegVideoCaptureNativeImpl::getOutputFixelFormat() {
  return static_cast<HXPixelFormat>(clampForcedFormat(forcedOutputFormat_.load()));
}

// ---------------------------------------------------------------------------
// Small helpers

std::string FFmpegVideoCaptureNativeImpl::ffmpeg_get_str_video_size(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

HXVideoSize FFmpegVideoCaptureNativeImpl::GetScaleSize(const HXVideoSize& camera, const HXVideoSize& desired) {
  const int64_t cameraArea = static_cast<int64_t>(camera.width) * camera.height;
  const int64_t desiredArea = static_cast<int64_t>(desired.width) * desired.height;
  if (cameraArea <= desiredArea || camera.width <= 0 || camera.height <= 0 || desired.width <= 0 ||
      desired.height <= 0) {
    return camera;
  }
  const double cameraAspect = static_cast<double>(camera.width) / camera.height;
  const double desiredAspect = static_cast<double>(desired.width) / desired.height;
  HXVideoSize out;
  if (cameraAspect > desiredAspect) {
    out.width = desired.width;
    int h = static_cast<int>(static_cast<int64_t>(desired.width) * camera.height / camera.width);
    h = (h + 15) / 16 * 16;
    if (h > desired.height) h -= 16;
    out.height = h;
  } else {
    out.height = desired.height;
    int w = static_cast<int>(static_cast<int64_t>(desired.height) * camera.width / camera.height);
    w = (w + 15) / 16 * 16;
    if (w > desired.width) w -= 16;
    out.width = w;
  }
  return out;
}

HXPixelFormat FFmpegVideoCaptureNativeImpl::PixelFormatAV2HX(int format) {
  return static_cast<HXPixelFormat>(format >= 29 ? -1 : format);
}

uint64_t FFmpegVideoCaptureNativeImpl::convertedFramesForTest() const {
  auto s = session();
  return s ? s->convertedFrames : 0;
}

// ---------------------------------------------------------------------------
// Selection

void FFmpegVideoCaptureNativeImpl::updateCameraDeviceInfoList(bool detailLog) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  cameraList_ = listCameras(detailLog);
}

void FFmpegVideoCaptureNativeImpl::setSelectedDefaultDevice() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (cameraList_.empty()) return;
  std::string name, id;
  int index = -1;
  if (read_camera_set(name, id) && !name.empty()) index = findDeviceByCameraName(name);
  if (index >= 0) {
    HXLOGI("select_conf_camera::%s\n", name.c_str());
  } else {
    index = 0;
    HXLOGI("select_default_camera.\n");
  }
  setSelectedDevice(cameraList_[static_cast<size_t>(index)]);
  selectedParam_ = getDefaultParam(selectedCamera_);
}

void FFmpegVideoCaptureNativeImpl::setSelectedDevice(std::shared_ptr<NativeCameraInfo> camera) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  selectedCamera_ = std::move(camera);
}

void FFmpegVideoCaptureNativeImpl::setSelectedDeviceParam(const NativeCameraSupportParam& param) {
  setSelectedDeviceParam(std::make_shared<NativeCameraSupportParam>(param));
}

void FFmpegVideoCaptureNativeImpl::setSelectedDeviceParam(std::shared_ptr<NativeCameraSupportParam> param) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (param) HXLOGI("select camera param : %d*%d @ %dfps", param->width, param->height, param->fps);
  selectedParam_ = std::move(param);
}

std::shared_ptr<NativeCameraInfo> FFmpegVideoCaptureNativeImpl::getSelectedDevice() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return selectedCamera_;
}

std::shared_ptr<NativeCameraSupportParam> FFmpegVideoCaptureNativeImpl::getSelectedDeviceParam() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return selectedParam_;
}

std::shared_ptr<NativeCameraSupportParam> FFmpegVideoCaptureNativeImpl::getDefaultParam(
    const std::shared_ptr<NativeCameraInfo>& camera) {
  if (!camera || camera->params.empty()) return nullptr;
  return std::make_shared<NativeCameraSupportParam>(camera->params.front());
}

int FFmpegVideoCaptureNativeImpl::findDeviceByCameraName(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (size_t i = 0; i < cameraList_.size(); ++i) {
    if (cameraList_[i]->device.name == name) return static_cast<int>(i);
  }
  return -1;
}

int FFmpegVideoCaptureNativeImpl::findDeviceByDeviceID(const std::string& id) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (size_t i = 0; i < cameraList_.size(); ++i) {
    if (cameraList_[i]->device.id == id) return static_cast<int>(i);
  }
  return -1;
}

int FFmpegVideoCaptureNativeImpl::findDeviceByPosition(int position) const {
  // Cameras here carry no position: every listed camera counts as position 0.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (cameraList_.empty() || position != 0) return -1;
  return 0;
}

std::shared_ptr<NativeCameraSupportParam> FFmpegVideoCaptureNativeImpl::autoSelectParamForDevice(
    const std::shared_ptr<NativeCameraInfo>& camera) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  HXLOGD("begin_auto_select_param_for_device.\n");
  if (!camera) {
    HXLOGW("auto_select_param_for_device::no_param\n");
    return nullptr;
  }
  if (selectedParam_) {
    HXVideoSize target = desiredSize_;
    if (target.width == 0 && target.height == 0) target = HXVideoSize{selectedParam_->width, selectedParam_->height};
    const int index = camera->autoSelectBySize(target.width, target.height);
    if (index >= 0) {
      const auto& p = camera->params[static_cast<size_t>(index)];
      HXLOGD("auto_select_param_for_device::index: %d, width: %d, height %d, fps: %d\n", index, p.width, p.height,
             p.fps);
      return std::make_shared<NativeCameraSupportParam>(p);
    }
    HXLOGW("auto_select_param_for_device::no_param\n");
    return nullptr;
  }
  HXLOGD("auto_select_param_for_device::use_default_param\n");
  return getDefaultParam(camera);
}

bool FFmpegVideoCaptureNativeImpl::selectDevice(
    const std::function<int()>& cameraChooser,
    const std::function<int(const std::shared_ptr<NativeCameraInfo>&)>& paramChooser) {
  // The choice is made under the lock; the reopen below runs without it,
  // since destroying joins a capture thread that may be waiting for it in a
  // reset.
  std::unique_lock<std::recursive_mutex> lock(lock_);
  updateCameraDeviceInfoList(false);
  bool unchanged = false;
  std::shared_ptr<NativeCameraInfo> newCamera;
  std::shared_ptr<NativeCameraSupportParam> newParam;

  if (cameraChooser) {
    const int index = cameraChooser();
    if (index >= 0 && index < static_cast<int>(cameraList_.size())) {
      newCamera = cameraList_[static_cast<size_t>(index)];
      if (selectedCamera_ && *selectedCamera_ == *newCamera) {
        newCamera.reset();
        unchanged = true;
      }
    }
    HXLOGI("device_index: %d, device_lise: %d, result: %s.", index, static_cast<int>(cameraList_.size()),
           unchanged ? "YES" : "NO");
  }

  const std::shared_ptr<NativeCameraInfo> camera = newCamera ? newCamera : selectedCamera_;
  if (paramChooser && camera) {
    const int index = paramChooser(camera);
    if (index >= 0 && index < static_cast<int>(camera->params.size())) {
      newParam = std::make_shared<NativeCameraSupportParam>(camera->params[static_cast<size_t>(index)]);
      // A chosen format is new unless it has the current size and rate (a
      // rate change keeps the size).
      if (selectedParam_ && selectedParam_->compareSize(*newParam) == 0 && selectedParam_->fps == newParam->fps) {
        newParam.reset();
        unchanged = true;
      }
    }
    HXLOGI("device_param_index: %d", index);
  } else if (!paramChooser && newCamera) {
    newParam = autoSelectParamForDevice(newCamera);
    if (newParam && selectedParam_ && selectedParam_->compareSize(*newParam) == 0) {
      newParam.reset();
      unchanged = true;
    }
  }

  if (!newCamera && !newParam) {
    HXLOGI("select_device::no_change.\n");
    return unchanged;
  }
  if (!isCaptureSessionCreated()) {
    HXLOGI("select_device::no_session_created.\n");
    if (newCamera) setSelectedDevice(newCamera);
    if (newParam) setSelectedDeviceParam(newParam);
    return true;
  }

  lock.unlock();
  const bool wasRunning = isRunning();
  HXLOGD("select_device::destroy_capture_session.\n");
  destroyCaptureSession();
  if (newCamera) {
    HXLOGD("select_device::set_selected_device.\n");
    setSelectedDevice(newCamera);
  }
  if (newParam) {
    HXLOGD("select_device::set_selected_param.\n");
    setSelectedDeviceParam(newParam);
  }
  HXLOGD("select_device::create_capture_session.\n");
  createCaptureSession(std::function<void()>());
  if (wasRunning) {
    HXLOGD("select_device::start_capture_session.\n");
    startCaptureSession();
  }
  return isCaptureSessionCreated();
}

bool FFmpegVideoCaptureNativeImpl::selectDevice(const ZRMDeviceId& device) {
  return selectDevice([this, device] { return findDeviceByDeviceID(device.id); },
                      std::function<int(const std::shared_ptr<NativeCameraInfo>&)>());
}

bool FFmpegVideoCaptureNativeImpl::selectDevice(ZRMVideoCameraPosition position) {
  return selectDevice([this, position] { return findDeviceByPosition(position); },
                      std::function<int(const std::shared_ptr<NativeCameraInfo>&)>());
}

bool FFmpegVideoCaptureNativeImpl::setCaptureFrameRate(int fps) {
  // The chooser runs under the lock, inside selectDevice.
  auto rateChooser = [this, fps](const std::shared_ptr<NativeCameraInfo>& camera) -> int {
    if (selectedParam_ && selectedParam_->fps == fps) return -1;
    const int count = static_cast<int>(camera->params.size());
    if (selectedParam_) {
      for (int i = 0; i < count; ++i) {
        const auto& p = camera->params[static_cast<size_t>(i)];
        if (p.fps == fps && p.compareSize(*selectedParam_) == 0) return i;
      }
    }
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i) {
      if (camera->params[static_cast<size_t>(i)].fps == fps) found = i;
    }
    HXLOGI("select %d param for framerate %d", found, fps);
    return found;
  };
  selectDevice(std::function<int()>(), rateChooser);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return selectedParam_ && selectedParam_->fps == fps;
}

bool FFmpegVideoCaptureNativeImpl::setCaptureVideoSize(HXVideoSize size) {
  auto sizeChooser = [this, size](const std::shared_ptr<NativeCameraInfo>& camera) -> int {
    int index = camera->autoSelectBySize(size.width, size.height);
    if (index < 0) return -1;
    if (selectedParam_) {
      const auto& chosen = camera->params[static_cast<size_t>(index)];
      for (size_t i = 0; i < camera->params.size(); ++i) {
        const auto& p = camera->params[i];
        if (p.compareSize(chosen) == 0 && p.fps == selectedParam_->fps) return static_cast<int>(i);
      }
    }
    return index;
  };
  const bool result = selectDevice(std::function<int()>(), sizeChooser);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  HXLOGI("set size:%d*%d, curr size:%d*%d", size.width, size.height, selectedParam_ ? selectedParam_->width : 0,
         selectedParam_ ? selectedParam_->height : 0);
  return result;
}

std::vector<HXVideoSize> FFmpegVideoCaptureNativeImpl::getDeviceOutputSizeList() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<HXVideoSize> sizes;
  if (!selectedCamera_) return sizes;
  for (const auto& p : selectedCamera_->params) sizes.push_back(HXVideoSize{p.width, p.height});
  return sizes;
}

std::vector<int> FFmpegVideoCaptureNativeImpl::getSupportedFrameRate() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<int> rates;
  if (!selectedCamera_) {
    HXLOGW("no device seleted.\n");
    return rates;
  }
  for (const auto& p : selectedCamera_->params) {
    if (std::find(rates.begin(), rates.end(), p.fps) == rates.end()) rates.push_back(p.fps);
  }
  return rates;
}

ZRMVideoCameraPosition FFmpegVideoCaptureNativeImpl::getCameraPosition() const {
  return static_cast<ZRMVideoCameraPosition>(0);
}

HXVideoSize FFmpegVideoCaptureNativeImpl::autoSelectSizeForDevice(HXVideoSize size) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  desiredSize_ = size;
  HXLOGI("desire size %d*%d", size.width, size.height);
  if (!selectedCamera_) return HXVideoSize{};
  const int index = selectedCamera_->autoSelectBySize(size.width, size.height);
  if (index < 0) return HXVideoSize{};
  const auto& p = selectedCamera_->params[static_cast<size_t>(index)];
  return HXVideoSize{p.width, p.height};
}

std::vector<ZRMDeviceId> FFmpegVideoCaptureNativeImpl::getCameraList() {
  std::vector<ZRMDeviceId> ids;
  for (const auto& camera : listCameras(false)) ids.push_back(toDeviceId(*camera));
  return ids;
}

ZRMDeviceId FFmpegVideoCaptureNativeImpl::getSelectedCamera() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return selectedCamera_ ? toDeviceId(*selectedCamera_) : ZRMDeviceId();
}

HXPixelFormat FFmpegVideoCaptureNativeImpl::getLastOutputPixelFormat() const {
  return static_cast<HXPixelFormat>(lastOutputPixelFormat_.load());
}

// ---------------------------------------------------------------------------
// Session life

void FFmpegVideoCaptureNativeImpl::write_ffmpeg_capture_session_obj() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto s = session();
  if (!s) {
    s = std::make_shared<FFmpegCaptureSession>();
    setSession(s);
  }
  if (selectedCamera_) {
    s->cameraName = selectedCamera_->device.name;
    s->cameraId = selectedCamera_->device.id;
    s->cameraPosition = 0;
  }
  if (selectedParam_) {
    s->width = selectedParam_->width;
    s->height = selectedParam_->height;
    s->frameRate = selectedParam_->fps;
    s->sourcePixelFormat = selectedParam_->pixelFormat;
  }
  const int forced = forcedOutputFormat_.load();
  if (forced != -1) s->outputPixelFormat = forced;
}

void FFmpegVideoCaptureNativeImpl::ffmpeg_release_capture_session(std::shared_ptr<FFmpegCaptureSession>& s) {
  if (s) s->release();
  s.reset();
}

void FFmpegVideoCaptureNativeImpl::refillOutputRing(int bufferSize) {
  if (ring_.size() == static_cast<size_t>(kRingSize) && pool_->blockSize() == bufferSize &&
      ring_.allOfSize(bufferSize)) {
    return;
  }
  ring_.clear();
  pool_->reset(bufferSize);
  ring_.refill(*pool_, kRingSize);
}

bool FFmpegVideoCaptureNativeImpl::createCaptureSession(const std::function<void()>& done) {
  std::unique_lock<std::recursive_mutex> lock(lock_);
  int code = 0;
  if (session()) {
    HXLOGI("capture session is already created.\n");
  } else {
    HXLOGI("start_create_capture_session.\n");
    if (!selectedCamera_) {
      code = -4;
    } else if (!selectedParam_) {
      code = -5;
    } else {
      updateCameraDeviceInfoList(true);
      if (findDeviceByCameraName(selectedCamera_->device.name) < 0) {
        if (cameraList_.empty()) {
          HXLOGI("no_camera_device.\n");
          selectedCamera_.reset();
          selectedParam_.reset();
          code = -4;
        } else {
          HXLOGI("select_default_device.\n");
          selectedCamera_ = cameraList_.front();
          selectedParam_ = getDefaultParam(selectedCamera_);
          if (!selectedParam_) code = -5;
        }
      }
    }
    if (code == 0) {
      write_ffmpeg_capture_session_obj();
      threadCtrl_.setStop();
      initRecentFrameLatencyList();
      monitorStop_ = false;
      openAttempted_ = false;
      monitorThread_ = std::thread([this] { videoMonitorThread(); });
      code = ffmpeg_create_capture_session(session());
      if (code < 0) {
        monitorStop_ = true;
        monitorThread_.join();
        monitorStop_ = false;
      }
    }
    if (code < 0) {
      lock.unlock();
      auto s = session();
      setSession(nullptr);
      ffmpeg_release_capture_session(s);
      threadCtrl_.setStop();
      HXLOGE("ffmpeg_create_capture_session fail : %d.\n", code);
      return false;
    }
    write_camera_set(selectedCamera_->device.name, selectedCamera_->device.id);
    refillOutputRing(session()->outputBufferSize);
    captureThread_ = std::thread([this] { videoCaptureThread(); });
  }
  HXLOGI("createCaptureSession success.\n");
  if (done) {
    done();
    HXLOGI("call_back success.\n");
  }
  return true;
}

bool FFmpegVideoCaptureNativeImpl::isCaptureSessionCreated() const { return session() != nullptr; }

void* FFmpegVideoCaptureNativeImpl::getNativeCaptureSession() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto s = session();
  return s ? s->formatContext : nullptr;
}

void FFmpegVideoCaptureNativeImpl::startCaptureSession() {
  HXLOGI("[start_work] begin.");
  if (!isCaptureSessionCreated()) {
    HXLOGI("captureSession not created.");
  } else if (isRunning()) {
    HXLOGI("already running.");
  } else {
    threadCtrl_.setRun();
    HXLOGI("ctrl: on. %p", static_cast<void*>(this));
  }
}

void FFmpegVideoCaptureNativeImpl::stopCaptureSession() {
  auto s = session();
  const bool running = isRunning();
  if (s && running) {
    threadCtrl_.setStop();
    HXLOGI("ctrl: off.\n");
    s->packetSize = 0;
    return;
  }
  if (!s) HXLOGI("captureSession not created.\n");
  if (!running) HXLOGI("not running.\n");
}

bool FFmpegVideoCaptureNativeImpl::isRunning() const { return threadCtrl_.getState() == ZRMTS_RUNNING; }

void FFmpegVideoCaptureNativeImpl::destroyCaptureSession() {
  if (!isCaptureSessionCreated()) {
    HXLOGI("captureSession not created.\n");
    return;
  }
  // Joined before taking the lock: a reset on the capture thread holds it.
  HXLOGI("joining work thread.\n");
  if (captureThread_.joinable()) {
    threadCtrl_.setJoin();
    captureThread_.join();
  }
  if (monitorThread_.joinable()) {
    monitorStop_ = true;
    monitorThread_.join();
    monitorStop_ = false;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    HXLOGI("release_ffmpeg_capture_session.\n");
    openAttempted_ = false;
    auto s = session();
    setSession(nullptr);
    ffmpeg_release_capture_session(s);
  }
  HXLOGI("capture session destory success.\n");
}

// ---------------------------------------------------------------------------
// Threads

void FFmpegVideoCaptureNativeImpl::videoCaptureThread() {
  ZRMUtils::nameThread("QorVideoCapture");
  HXLOGI("work_thread begin.");
  bool waitingLogged = false;
  while (threadCtrl_.checkThreadCtrl()) {
    auto s = session();
    if (!s) {
      HXLOGI("no_available_ffmpeg_capture_session\n");
      captureSleepMs(100);
    } else if (s->needReset) {
      resetCaptureSession();
      waitingLogged = false;
    } else if (!s->opened) {
      // A reopen failed: nothing to read until the monitor asks again.
      if (!waitingLogged) HXLOGW("capture device not open, waiting for the next reset.\n");
      waitingLogged = true;
      captureSleepMs(100);
    } else {
      readVideoFrame();
    }
  }
  HXLOGI("work_thread end.");
}

void FFmpegVideoCaptureNativeImpl::videoMonitorThread() {
  ZRMUtils::nameThread("QorVideoMonitor");
  HXLOGI("monitor_thread begin.");
  int openBlockLimit = 666;
  bool permissionGranted = false;
  int openTicks = 0;
  int stallTicks = 0;
  rememberedFrameTime_ = 0;
  while (!monitorStop_) {
    if (threadCtrl_.getState() == ZRMTS_IDLE) rememberedFrameTime_ = 0;
    captureSleepMs(60);
    if (monitorStop_) break;
    if (!openAttempted_) {
      if (!permissionGranted) {
        const int kind = get_camera_permission_type();
        HXLOGI("get camera_permission_type: %d\n", kind);
        if (kind >= 1 && kind <= 3) {
          permissionGranted = true;
          openBlockLimit = 160;
          openTicks = 0;
        }
      }
      if (++openTicks > openBlockLimit) {
        HXLOGI("monitor_thread::init_block.\n");
        openTicks = 0;
      }
      continue;
    }
    if (resetToken_.use_count() > 1) continue;
    const uint64_t last = lastFrameTime_.load();
    if (rememberedFrameTime_ == 0) {
      rememberedFrameTime_ = last;
      continue;
    }
    uint64_t elapsed = 0;
    if (last == rememberedFrameTime_) {
      const uint64_t now = captureNowMs();
      elapsed = now > rememberedFrameTime_ ? now - rememberedFrameTime_ : 0;
      ++stallTicks;
    } else {
      rememberedFrameTime_ = last;
      stallTicks = 0;
    }
    const int errors = readErrors_.load();
    if (elapsed > static_cast<uint64_t>(stallThreshold_.load()) && stallTicks >= 6) {
      HXLOGI("monitor_thread::reset_block::%llu, %d\n", static_cast<unsigned long long>(elapsed), stallTicks);
    } else if (errors > 20) {
      HXLOGI("monitor_thread::reset_fail_count::%d\n", errors);
    } else {
      continue;
    }
    stallTicks = 0;
    if (auto s = session()) s->needReset = true;
    stallThreshold_ = 12000;
    readErrors_ = 0;
  }
  HXLOGI("monitor_thread end.");
}

void FFmpegVideoCaptureNativeImpl::resetCaptureSession() {
  HXLOGI("reset_capture_session.\n");
  std::shared_ptr<int> token = resetToken_;  // the monitor pauses while this is held
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!session()) {
    HXLOGI("captureSession not created.\n");
    return;
  }
  if (!selectedCamera_ || !selectedParam_) return;
  updateCameraDeviceInfoList(true);
  if (findDeviceByCameraName(selectedCamera_->device.name) < 0) {
    if (cameraList_.empty()) {
      HXLOGI("no_device.\n");
      captureSleepMs(100);
      return;
    }
    HXLOGI("select_default_device.\n");
    selectedCamera_ = cameraList_.front();
    selectedParam_ = getDefaultParam(selectedCamera_);
    if (!selectedParam_) return;
  }
  auto old = session();
  setSession(nullptr);
  ffmpeg_release_capture_session(old);
  write_ffmpeg_capture_session_obj();
  auto s = session();
  if (ffmpeg_create_capture_session(s) < 0) return;
  s->needReset = false;
  write_camera_set(selectedCamera_->device.name, selectedCamera_->device.id);
  refillOutputRing(s->outputBufferSize);
  HXLOGI("reset_capture_session_success.\n");
}

// ---------------------------------------------------------------------------
// Frame intervals

void FFmpegVideoCaptureNativeImpl::initRecentFrameLatencyList() {
  frameIntervals_.assign(static_cast<size_t>(intervalListLength_), 0);
  intervalWritePos_ = 0;
  lastFrameTime_ = 0;
}

void FFmpegVideoCaptureNativeImpl::recordFrameLatency(uint64_t now) {
  if (frameIntervals_.empty()) initRecentFrameLatencyList();
  if (now == 0) now = captureNowMs();
  const uint64_t last = lastFrameTime_.load();
  if (last != 0) {
    frameIntervals_[static_cast<size_t>(intervalWritePos_)] = static_cast<int>(now - last);
    intervalWritePos_ = (intervalWritePos_ + 1) % intervalListLength_;
  }
  lastFrameTime_ = now;
}

bool FFmpegVideoCaptureNativeImpl::checkFrameLatency() {
  if (frameIntervals_.empty()) initRecentFrameLatencyList();
  int sum = 0;
  int slow = 0;
  for (int v : frameIntervals_) {
    sum += v;
    if (v > 100) ++slow;
  }
  const bool late = sum > 100 * (intervalListLength_ - 1) && slow >= intervalListLength_ - 1;
  if (late) {
    for (size_t i = 0; i < frameIntervals_.size(); ++i) {
      HXLOGI("check_frame_latency[%d]: %d", static_cast<int>(i), frameIntervals_[i]);
    }
  }
  return late;
}
