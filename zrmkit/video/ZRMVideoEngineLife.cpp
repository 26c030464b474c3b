// The engine's life cycle: preview, start and stop with the camera capture
// and the outgoing sessions, the settings that live in the capture or the
// sessions, and the application's background and foreground.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "zrmkit/platform/linux/deviceutil/PowerRequests.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmkit/video/ZRMVideoEncodeOutputSizeAdjuster.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmkit/video/ZRMVideoSessionIn.h"
#include "zrmkit/video/ZRMVideoSessionOut.h"
#include "zrmkit/videofilter/VirtualBackgroundManager.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

std::atomic<int> g_captureDestroys{0};

}  // namespace

std::shared_ptr<ZRMVideoEngine> ZRMVideoEngine::init() { return std::shared_ptr<ZRMVideoEngine>(new ZRMVideoEngine()); }

int ZRMVideoEngine::runningCaptureDestroys() { return g_captureDestroys.load(); }

// ---------------------------------------------------------------------------
// Preview, start, stop
// ---------------------------------------------------------------------------

bool ZRMVideoEngine::StartPreview() {
  if (previewStarted_.load()) return true;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (previewStarted_.load()) return true;
  deviceOrientation_.store(0);
  auto capture = getDevice();
  if (!capture) {
    if (virtualBackground_) virtualBackground_->Start(this);
    const int64_t t0 = ZRMClock::steadyMs();
    capture = ZRMVideoCapture::init(captureImplFac_.load());
    capture->setDelegate(std::static_pointer_cast<ZRMVideoCaptureDelegate>(shared_from_this()));
    std::atomic_store(&capture_, capture);
    setCameraPosition(static_cast<ZRMVideoCameraPosition>(2));
    setVideoFramerate(frameRate_.load());
    setVideoPreset(static_cast<ZRMCallVideoPreset>(preset_.load()));
    setVideoAverageBitrate(averageBitrate_.load());
    const int64_t t1 = ZRMClock::steadyMs();
    if (!openCamera(capture, t0, t1)) return false;
  } else if (cameraOpenFailed_.load()) {
    // The camera did not open last time: try again rather than report a
    // preview that shows nothing.
    const int64_t t = ZRMClock::steadyMs();
    if (!openCamera(capture, t, t)) return false;
  }
  previewStarted_.store(1);
  return true;
}

bool ZRMVideoEngine::openCamera(const std::shared_ptr<ZRMVideoCapture>& capture, int64_t t0, int64_t t1) {
  cameraOn_.store(capture->CaptureSessionCreate() ? 1 : 0);
  cameraOpenFailed_.store(!cameraOn_.load());
  if (!cameraOn_.load()) return false;
  if (preset_.load() == 4) {
    auto ratioOf = [](HXVideoSize s) {
      const int l = std::max(s.width, s.height);
      const int sh = std::min(s.width, s.height);
      return sh > 0 ? static_cast<float>(l) / static_cast<float>(sh) : 0.0f;
    };
    HXVideoSize size = capture->getCaptureVideoSize();
    float ratio = ratioOf(size);
    if (ratio > 1.81f || ratio < 1.2f) {
      HXLOGI("480p selected camera radio is bad :%d*%d, try select again", size.width, size.height);
      capture->setCaptureVideoSize(HXVideoSize{640, 480});
      cameraOn_.store(capture->CaptureSessionCreate() ? 1 : 0);
      cameraOpenFailed_.store(!cameraOn_.load());
      if (!cameraOn_.load()) return false;
      ratio = ratioOf(capture->getCaptureVideoSize());
      if (ratio > 1.81f || ratio < 1.2f) HXLOGE("480p selected again camera radio is bad too");
    }
  }
  const int64_t t2 = ZRMClock::steadyMs();
  if (cameraOn_.load()) capture->CaptureSessionStart();
  const int64_t t3 = ZRMClock::steadyMs();
  HXLOGI("video device init:%d, create:%d, start:%d", static_cast<int>(t1 - t0), static_cast<int>(t2 - t1),
         static_cast<int>(t3 - t2));
  return true;
}

void ZRMVideoEngine::setUpSessionOut(const std::shared_ptr<ZRMVideoSessionOut>& out, int index, int64_t uid) {
  out->setDelegate(std::static_pointer_cast<ZRMVideoSessionOutDelegate>(shared_from_this()));
  out->setStreamIndex(index);
  out->setCallQuality(std::atomic_load(&callQuality_));
  out->setUid(uid);
  out->SetAudioEngine(std::atomic_load(&audioEngine_));
  const int category = codecCategory_.load();
  const bool r = out->setVideoCodecCategory(static_cast<VideoCodecCategory>(category));
  if (index == 0) {
    HXLOGI("set main video stream codec category to %d return %d", category, r ? 1 : 0);
  } else {
    HXLOGI("set thumb video stream codec category to %d return %d", category, r ? 1 : 0);
  }
  auto factory = encOutputSizeAdjstFac_.load();
  std::shared_ptr<ZRMVideoEncodeOutputSizeAdjuster> adjuster =
      factory ? factory(index != 0) : std::make_shared<DefVideoOutputSizeAdjuster>(index != 0);
  if (adjuster) {
    adjuster->setVideoEngine(shared_from_this());
    out->setOutputSizeAdjuster(adjuster);
  }
}

bool ZRMVideoEngine::Start() {
  if (!started_.load()) {
    if (!abilitiesChecked()) preCheckVideoAbilities(false);
    pendingRemoteFrames_.store(0);
    auto session = transport();
    Participants participants;
    if (session) {
      if (auto p = session->activeParticipants()) {
        participants = std::make_shared<const std::unordered_map<int64_t, int32_t>>(*p);
      }
    }
    std::atomic_store(&activeParticipants_, participants);
    auto main = ZRMVideoSessionOut::init(encoderImplFac_.load());
    auto thumb = ZRMVideoSessionOut::init(encoderImplFac_.load());
    const int64_t uid = session ? session->localUid() : 0;
    setUpSessionOut(main, 0, uid);
    setUpSessionOut(thumb, 1, uid);
    std::atomic_store(&mainSessionOut_, main);
    std::atomic_store(&thumbSessionOut_, thumb);
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      incomingSessions_.clear();
      incomingSessions_.rehash(8);
    }
    if (session) {
      session->cameraOn.store(cameraOn_.load() != 0);
      session->setVideoMaxAverageBitrate(static_cast<int>(maxAverageBitrate_.load()));
      session->setDecoderCapacity(makeDecoderCapacity());
    }
    started_.store(1);
    SetKeepDisplayOn(true);
    SetHighPerformancePowerScheme(true);
    gpuLoadHigh_.store(false);
  }
  if (!previewStarted_.load() && !StartPreview()) return false;
  prepareSessionEncoders();
  // One load-check chain at a time; a chain ends at its first check after Stop.
  if (!loadChainRunning_.exchange(true)) scheduleLoadCheck();
  return true;
}

void ZRMVideoEngine::scheduleLoadCheck() {
  auto self = shared_from_this();
  ZRMDispatch::sharedInst.scheduleOnMainQueue([self] { self->checkGpuLoad(); }, kLoadCheckIntervalMs);
}

void ZRMVideoEngine::prepareSessionEncoders() {
  auto capture = getDevice();
  if (!capture) return;
  const HXPixelFormat format = capture->getLastOutputPixelFormat();
  const HXVideoSize size = capture->getCaptureVideoSize();
  if (format == HXPixelFormat_NONE || size.width == 0 || size.height == 0) return;
  if (auto main = std::atomic_load(&mainSessionOut_)) main->prepareEncoder(format, size);
  if (auto thumb = std::atomic_load(&thumbSessionOut_)) thumb->prepareEncoder(format, size);
}

void ZRMVideoEngine::Stop() {
  if (!started_.load() && !previewStarted_.load()) return;
  HXLOGI("Stop video engine");
  SetKeepDisplayOn(false);
  SetHighPerformancePowerScheme(false);
  previewStarted_.store(0);
  started_.store(0);
  std::atomic_store(&activeParticipants_, Participants());
  auto session = transport();
  if (auto capture = std::atomic_exchange(&capture_, std::shared_ptr<ZRMVideoCapture>())) {
    capture->CaptureSessionStop();
    if (virtualBackground_) virtualBackground_->Stop();
    // Closing a camera can take a while: the last reference goes on a
    // thread of its own.
    g_captureDestroys.fetch_add(1);
    cameraOpenFailed_.store(false);
    std::thread([capture]() mutable {
      HXLOGI("video capture destroy starting in thread %d\n", static_cast<int>(syscall(SYS_gettid)));
      capture->setDelegate(nullptr);
      capture->CaptureSessionDestroy();
      capture.reset();
      HXLOGI("video capture device released");
      g_captureDestroys.fetch_sub(1);
    }).detach();
    if (session) session->cameraOn.store(false);
  }
  auto main = std::atomic_exchange(&mainSessionOut_, std::shared_ptr<ZRMVideoSessionOut>());
  auto thumb = std::atomic_exchange(&thumbSessionOut_, std::shared_ptr<ZRMVideoSessionOut>());
  if (main) main->handleEnterBackground();
  if (thumb) thumb->handleEnterBackground();
  HXLOGI("Video session out cleaned. Cleaning video session in ...");
  for (auto& in : takeIncomingSessions()) in.second->handleEnterBackground();
  cameraOn_.store(1);
  {
    std::lock_guard<std::mutex> g(glViewLock_);
    glViews_.clear();
  }
  std::atomic_store(&transportSession_, std::shared_ptr<ZRMTransportSession>());
  HXLOGI("Video engine stopped.");
}

size_t ZRMVideoEngine::incomingSessionCount() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return incomingSessions_.size();
}

std::unordered_map<int64_t, std::shared_ptr<ZRMVideoSessionIn>> ZRMVideoEngine::copyIncomingSessions() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return incomingSessions_;
}

std::unordered_map<int64_t, std::shared_ptr<ZRMVideoSessionIn>> ZRMVideoEngine::takeIncomingSessions() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto taken = std::move(incomingSessions_);
  incomingSessions_.clear();
  incomingSessions_.rehash(8);
  return taken;
}

// ---------------------------------------------------------------------------
// Camera
// ---------------------------------------------------------------------------

bool ZRMVideoEngine::setCameraOn(int on) {
  auto capture = getDevice();
  auto session = transport();
  auto main = std::atomic_load(&mainSessionOut_);
  auto thumb = std::atomic_load(&thumbSessionOut_);
  if (!cameraOn_.load() && on != 0) {
    HXLOGI("set cameraon begin.");
    if (main) main->handleEnterForeground();
    if (thumb) thumb->handleEnterForeground();
    prepareSessionEncoders();
    cameraOn_.store(capture && capture->CaptureSessionStart() ? 1 : 0);
    if (session) session->cameraOn.store(cameraOn_.load() != 0);
    HXLOGI("set cameraon finish: %s.", cameraOn_.load() ? "YES" : "NO");
    return cameraOn_.load() != 0;
  }
  if (cameraOn_.load() && on == 0) {
    cameraOn_.store(0);
    if (capture) {
      capture->CaptureSessionStop();
      capture->CaptureSessionDestroy();
    }
    if (session) session->cameraOn.store(false);
    if (main) main->handleEnterBackground();
    if (thumb) thumb->handleEnterBackground();
    return true;
  }
  return true;
}

bool ZRMVideoEngine::setCameraId(const ZRMDeviceId& id) {
  auto capture = getDevice();
  if (!capture) {
    HXLOGW("set_camera_id::no_capture");
    return false;
  }
  const bool r = capture->setCameraId(id);
  if (!r) {
    cameraOn_.store(0);
    HXLOGW("set_camera_id::capture_return_false");
  }
  return r;
}

void ZRMVideoEngine::setCameraPosition(ZRMVideoCameraPosition position) {
  cameraPosition_.store(position);
  auto capture = getDevice();
  if (capture && (position == 1 || position == 2)) capture->setCameraPosition(position);
}

ZRMVideoCameraPosition ZRMVideoEngine::getCameraPosition() {
  if (auto capture = getDevice()) cameraPosition_.store(capture->getCameraPosition());
  return static_cast<ZRMVideoCameraPosition>(cameraPosition_.load());
}

void ZRMVideoEngine::setVideoFramerate(int framerate) {
  frameRate_.store(framerate);
  if (auto capture = getDevice()) capture->setCaptureFrameRate(framerate);
  if (auto main = std::atomic_load(&mainSessionOut_)) main->setFramerate(framerate);
  if (auto thumb = std::atomic_load(&thumbSessionOut_)) thumb->setFramerate(framerate);
}

int ZRMVideoEngine::getVideoFramerate() {
  if (auto capture = getDevice()) return capture->getCaptureFrameRate();
  return frameRate_.load();
}

void ZRMVideoEngine::setVideoAverageBitrate(unsigned bitrate) {
  averageBitrate_.store(bitrate);
  auto main = std::atomic_load(&mainSessionOut_);
  if (auto encoder = main ? main->getEncoder() : nullptr) encoder->setAverageBitRate(bitrate);
}

unsigned ZRMVideoEngine::getVideoAverageBitrate() {
  auto main = std::atomic_load(&mainSessionOut_);
  if (auto encoder = main ? main->getEncoder() : nullptr) return encoder->getAverageBitRate();
  return averageBitrate_.load();
}

void ZRMVideoEngine::setVideoPreset(ZRMCallVideoPreset preset) {
  HXLOGI("video preset %d", static_cast<int>(preset));
  preset_.store(preset);
  if (auto capture = getDevice()) capture->setCaptureVideoSize(presetCaptureSize(preset, maxVideoSize_));
}

ZRMCallVideoPreset ZRMVideoEngine::getVideoPreset() {
  if (auto capture = getDevice()) preset_.store(presetOfCaptureSize(capture->getCaptureVideoSize()));
  return static_cast<ZRMCallVideoPreset>(preset_.load());
}

bool ZRMVideoEngine::setVideoCodecCategory(VideoCodecCategory category) {
  codecCategory_.store(category);
  auto main = std::atomic_load(&mainSessionOut_);
  const bool r = main ? main->setVideoCodecCategory(category) : false;
  HXLOGI("set video codec category to %d return :%d", static_cast<int>(category), r ? 1 : 0);
  return r;
}

VideoCodecCategory ZRMVideoEngine::getVideoCodecCategory() {
  if (auto main = std::atomic_load(&mainSessionOut_)) return main->getVideoCodecCategory();
  return static_cast<VideoCodecCategory>(codecCategory_.load());
}

bool ZRMVideoEngine::SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm algorithm) {
  return virtualBackground_ ? virtualBackground_->SetAlgorithm(algorithm) : false;
}

VirtualBackgroundAlgorithm ZRMVideoEngine::GetVirtualBackgroundAlgorithm() {
  return virtualBackground_ ? virtualBackground_->GetAlgorithm() : VirtualBackgroundAlgorithm{};
}

bool ZRMVideoEngine::SetVirtualBackgroundBackground(const std::string& path) {
  return virtualBackground_ ? virtualBackground_->SetBackground(path) : false;
}

std::string ZRMVideoEngine::GetVirtualBackgroundBackground() {
  return virtualBackground_ ? virtualBackground_->GetBackground() : std::string();
}

// ---------------------------------------------------------------------------
// Application state
// ---------------------------------------------------------------------------

void ZRMVideoEngine::handleEnterBackground(void*) {
  HXLOGI("didEnterBackground");
  inBackground_.store(1);
  if (auto capture = getDevice()) capture->CaptureSessionStop();
  if (auto main = std::atomic_load(&mainSessionOut_)) main->handleEnterBackground();
  if (auto thumb = std::atomic_load(&thumbSessionOut_)) thumb->handleEnterBackground();
  for (auto& in : copyIncomingSessions()) in.second->handleEnterBackground();
  if (auto session = transport()) session->videoActive.store(false);
}

void ZRMVideoEngine::handleEnterForeground(void*) {
  inBackground_.store(0);
  if (auto main = std::atomic_load(&mainSessionOut_)) main->handleEnterForeground();
  if (auto thumb = std::atomic_load(&thumbSessionOut_)) thumb->handleEnterForeground();
  if (cameraOn_.load()) {
    if (auto capture = getDevice()) capture->CaptureSessionStart();
  }
  auto session = transport();
  for (auto& in : copyIncomingSessions()) {
    in.second->handleEnterForeground();
    if (session) session->askForIFrame(in.first);
  }
  if (session) session->videoActive.store(true);
}
