#include "screenrecorder/video/screenrecordervideoengine.h"

#include <cmath>

#include "screenrecorder/detectorimpl.h"
#include "screenrecorder/screen/screencaptureimpl.h"
#include "screenrecorder/video/screenrecordervideosessionout.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/utils/HXDebugConfig.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

// ===========================================================================
// ZRMScreenCapture

std::shared_ptr<ZRMScreenCapture> ZRMScreenCapture::create(const Factory& factory) {
  std::shared_ptr<ZRMScreenCapture> capture(new ZRMScreenCapture());
  // The camera-side operations this class does not replace run on the
  // do-nothing native implementation.
  capture->createNativeSelf();
  if (factory) {
    if (ZRMScreenCaptureImpl* session = factory(capture.get())) capture->session_.reset(session);
  }
  return capture;
}

ZRMScreenCapture::~ZRMScreenCapture() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (session_) {
    // The capture thread calls into this object: it ends before the object.
    session_->destroyCaptureSession();
    session_.reset();
  }
}

void ZRMScreenCapture::destoryNativeSelf() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (session_) {
    session_->destroyCaptureSession();
    session_.reset();
  }
  ZRMVideoCapture::destoryNativeSelf();
}

std::shared_ptr<ZRMScreenCaptureImpl> ZRMScreenCapture::session() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return session_;
}

void ZRMScreenCapture::setCaptureVideoSize(HXVideoSize size) {
  if (auto s = session()) s->setCaptureVideoSize(size.width, size.height);
}

bool ZRMScreenCapture::setCameraPosition(ZRMVideoCameraPosition) { return true; }

bool ZRMScreenCapture::setCaptureFrameRate(int fps) {
  auto s = session();
  return s ? s->setCaptureFrameRate(fps) : false;
}

HXVideoSize ZRMScreenCapture::getCaptureVideoSize() {
  auto s = session();
  if (!s) return HXVideoSize{0, 0};
  const auto size = s->getCaptureVideoSize();
  return HXVideoSize{size.first, size.second};
}

int ZRMScreenCapture::getCaptureFrameRate() {
  auto s = session();
  return s ? s->getCaptureFrameRate() : 0;
}

bool ZRMScreenCapture::CaptureSessionCreate() {
  auto s = session();
  if (!s || s->isCaptureSessionCreated()) return false;
  return s->createCaptureSession();
}

bool ZRMScreenCapture::CaptureSessionStart() {
  auto s = session();
  return s ? s->startCaptureSession() : false;
}

void ZRMScreenCapture::CaptureSessionStop() {
  if (auto s = session()) s->stopCaptureSession();
}

void ZRMScreenCapture::CaptureSessionDestroy() {
  if (auto s = session()) s->destroyCaptureSession();
}

bool ZRMScreenCapture::SetExcludeWindows(const std::vector<WindowHandle>& windows) {
  auto s = session();
  return s ? s->SetExcludeWindows(windows) : false;
}

bool ZRMScreenCapture::SelectWindow(WindowHandle window) {
  auto s = session();
  return s ? s->SelectWindow(window) : false;
}

bool ZRMScreenCapture::SelectScreen(int id) {
  auto s = session();
  return s ? s->SelectScreen(id) : false;
}

bool ZRMScreenCapture::setWindowTitle(const std::string& title) {
  auto s = session();
  return s ? s->setWindowTitle(title) : false;
}

// ===========================================================================
// ScreenRecorderVideoEngine

namespace {

// The transport figures of a bound transport session.
class TransportSendConditions : public ScreenSendConditions {
 public:
  explicit TransportSendConditions(std::shared_ptr<ZRMTransportSession> session) : session_(std::move(session)) {}
  double realAndPermitRatio() override { return session_->realAndPermitRatio(); }
  int64_t lastSecondSentKB() override { return session_->lastSecondSentKB(); }
  int32_t suggestedBitrate() override { return session_->suggestedBitrate(); }
  int32_t suggestedThumbBitrate() override { return session_->suggestedThumbBitrate(); }
  int32_t permitBitrate() override { return session_->permitBitrate(); }
  int32_t repairRateExcess() override { return session_->repairRateExcess(); }

 private:
  std::shared_ptr<ZRMTransportSession> session_;
};

ZRMScreenCaptureImpl* makeScreenSession(ZRMVideoCaptureInternalDelegate* consumer) {
  return createScreenCaptureImpl(consumer);
}

}  // namespace

HXVideoSize ScreenRecorderVideoEngine::regulateVideoSize(int width, int height) {
  int divisor = ((width >= 2048 && height >= 2048) || width >= 2800 || height >= 2800) ? 2 : 1;
  if (width >= 4096 || height >= 4096) divisor *= 2;
  if (width >= 7680 || height >= 7680) divisor *= 2;
  const int w = (width / divisor + 15) / 16 * 16;
  const int h = (height / divisor + 15) / 16 * 16;
  HXLOGI("regulateVideoSize %d * %d", h, w);
  return HXVideoSize{w, h};
}

std::shared_ptr<ScreenRecorderVideoEngine> ScreenRecorderVideoEngine::init() {
  HXLOGI("ScreenRecorderVideoEngine::init");
  return std::shared_ptr<ScreenRecorderVideoEngine>(
      new ScreenRecorderVideoEngine(makeScreenSession, std::make_shared<DetectorImpl>()));
}

ScreenRecorderVideoEngine::ScreenRecorderVideoEngine(CaptureFactory factory, std::shared_ptr<DetectorImpl> detector)
    : captureFactory_(std::move(factory)), detector_(std::move(detector)) {
  if (!detector_) detector_ = std::make_shared<DetectorImpl>();
  auto capture = ZRMScreenCapture::create(captureFactory_);
  std::atomic_store(&capture_, std::static_pointer_cast<ZRMVideoCapture>(capture));
  HXLOGI("this: %p, screen recorder video engine created, capture: %p", static_cast<void*>(this),
         static_cast<void*>(capture.get()));
  capture->CaptureSessionCreate();
  detector_->setCapture(capture->session());
  detector_->automaticDetect();
  const auto results = detector_->getResults();
  HXLOGI("detect result size: %d", static_cast<int>(results.size()));
  for (const auto& r : results) {
    HXLOGI("result %d %d %d %d size %d X %d", r.frame_rate, r.bitrate, r.gop, r.achieved, r.width, r.height);
  }
  capture->CaptureSessionStop();
}

ScreenRecorderVideoEngine::~ScreenRecorderVideoEngine() {
  HXLOGI("this: %p, screen recorder video engine released", static_cast<void*>(this));
  if (auto capture = screenCapture()) {
    capture->CaptureSessionDestroy();
    capture->setDelegate(nullptr);
  }
}

std::shared_ptr<ScreenRecorderVideoEngine> ScreenRecorderVideoEngine::selfScreen() {
  return std::static_pointer_cast<ScreenRecorderVideoEngine>(shared_from_this());
}

std::shared_ptr<ZRMScreenCapture> ScreenRecorderVideoEngine::screenCapture() {
  return std::static_pointer_cast<ZRMScreenCapture>(getDevice());
}

std::shared_ptr<ScreenRecorderVideoSessionOut> ScreenRecorderVideoEngine::mainSession() const {
  return std::static_pointer_cast<ScreenRecorderVideoSessionOut>(std::atomic_load(&mainSessionOut_));
}

std::shared_ptr<ScreenRecorderVideoSessionOut> ScreenRecorderVideoEngine::thumbSession() const {
  return std::static_pointer_cast<ScreenRecorderVideoSessionOut>(std::atomic_load(&thumbSessionOut_));
}

HXVideoSize ScreenRecorderVideoEngine::mainOutputSize() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return mainOutputSize_;
}

HXVideoSize ScreenRecorderVideoEngine::thumbOutputSize() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return thumbOutputSize_;
}

HXVideoSize ScreenRecorderVideoEngine::sourceSize() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return sourceSize_;
}

std::shared_ptr<ScreenSendConditions> ScreenRecorderVideoEngine::sendConditions() {
  if (auto fake = std::atomic_load(&conditionsForTest_)) return fake;
  return std::atomic_load(&conditions_);
}

bool ScreenRecorderVideoEngine::setWindowTitle(const std::string& title) {
  auto capture = screenCapture();
  return capture ? capture->setWindowTitle(title) : false;
}

bool ScreenRecorderVideoEngine::SelectScreen(int id) {
  auto capture = screenCapture();
  return capture ? capture->SelectScreen(id) : false;
}

bool ScreenRecorderVideoEngine::SelectWindow(WindowHandle window) {
  auto capture = screenCapture();
  return capture ? capture->SelectWindow(window) : false;
}

bool ScreenRecorderVideoEngine::SetExcludeWindows(const std::vector<WindowHandle>& windows) {
  auto capture = screenCapture();
  return capture ? capture->SetExcludeWindows(windows) : false;
}

bool ScreenRecorderVideoEngine::setVideoMaxAvergeBitrate(unsigned kbps) {
  int64_t area;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    area = static_cast<int64_t>(mainOutputSize_.width) * mainOutputSize_.height;
  }
  const unsigned value = area > 2088960 ? static_cast<unsigned>(kbps * 1.6) : kbps;
  const bool ok = ZRMVideoEngine::setVideoMaxAvergeBitrate(value);
  if (ok) requestedMaxAverage_.store(kbps);
  return ok;
}

bool ScreenRecorderVideoEngine::setVideoCodecCategory(VideoCodecCategory category) {
  if (category == VideoCodecCategory_H264) {
    if (codecCategory_.load() == VideoCodecCategory_H264) return true;
    if (HXDebugConfig::instance().getBool("screenshare.tryh265")) {
      const VideoCodecCategory decided = decideVideoCodecForUser(0, nullptr);
      HXLOGI("try265. m_nVideoCodec:%d, ret:%d", codecCategory_.load(), static_cast<int>(decided));
      if (decided != VideoCodecCategory_H264) category = VideoCodecCategory_Auto;
    }
  }
  return ZRMVideoEngine::setVideoCodecCategory(category);
}

bool ScreenRecorderVideoEngine::StartPreview() {
  if (previewStarted_.load()) return true;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (previewStarted_.load()) return true;
  auto self = selfScreen();
  auto main = ScreenRecorderVideoSessionOut::create(encoderImplFac_.load());
  auto thumb = ScreenRecorderVideoSessionOut::create(encoderImplFac_.load());
  for (const auto& s : {main, thumb}) {
    s->setDelegate(std::static_pointer_cast<ZRMVideoSessionOutDelegate>(self));
    s->setVideoContentType(VideoContentType_Detail);
  }
  main->setStreamIndex(0);
  thumb->setStreamIndex(1);
  std::atomic_store(&mainSessionOut_, std::static_pointer_cast<ZRMVideoSessionOut>(main));
  std::atomic_store(&thumbSessionOut_, std::static_pointer_cast<ZRMVideoSessionOut>(thumb));

  auto mainAdjuster = VideoOutputAdjuster::create(main, self, &mainOutputSize_);
  auto thumbAdjuster = VideoOutputAdjuster::create(thumb, self, &thumbOutputSize_);
  std::atomic_store(&mainAdjuster_, mainAdjuster);
  std::atomic_store(&thumbAdjuster_, thumbAdjuster);
  HXLOGI("this: %p, adjuster: %p, thumbadjuster: %p, isPreviewing: %d", static_cast<void*>(this),
         static_cast<void*>(mainAdjuster.get()), static_cast<void*>(thumbAdjuster.get()), previewStarted_.load());

  if (auto capture = screenCapture()) {
    deviceOrientation_.store(0);
    sourceSize_ = capture->getCaptureVideoSize();
    mainOutputSize_ = regulateVideoSize(sourceSize_.width, sourceSize_.height);
    thumbOutputSize_ = mainOutputSize_;
    if (const unsigned requested = requestedMaxAverage_.load()) setVideoMaxAvergeBitrate(requested);

    const auto tested = detector_->getResults();
    if (!detector_->isFinished()) detector_->cancel();
    HXLOGI("tested size %d", static_cast<int>(tested.size()));
    if (!tested.empty()) {
      const ScreenRecordParameter* pick = &tested.back();
      for (auto it = tested.rbegin(); it != tested.rend(); ++it) {
        if (it->width == mainOutputSize_.width && it->height == mainOutputSize_.height) {
          pick = &*it;
          break;
        }
      }
      mainOutputSize_ = HXVideoSize{pick->width, pick->height};
      thumbOutputSize_ = mainOutputSize_;
      frameRate_.store(pick->frame_rate);
      averageBitrate_.store(static_cast<unsigned>(pick->bitrate));
      const int kbps = pick->bitrate / 1000;
      mainAdjuster->setCaptureFrameRate(pick->frame_rate);
      mainAdjuster->setWanttedBitrateKbps(kbps);
      thumbAdjuster->setWanttedBitrateKbps(kbps * 2 / 3);
      HXLOGI("set output parameter as tested. outputSize: %d X %d, frameRate:%d, bitrate:%d, gopSize:%d",
             pick->width, pick->height, pick->frame_rate, pick->bitrate, pick->gop);
    }

    capture->setDelegate(std::static_pointer_cast<ZRMVideoCaptureDelegate>(self));
    setCameraPosition(static_cast<ZRMVideoCameraPosition>(2));
    setCameraOn(1);

    const HXVideoSize regulated = regulateVideoSize(mainOutputSize_.width, mainOutputSize_.height);
    if (regulated != mainOutputSize_) {
      const int kbps = bitrateForVideoSize(regulated.width, regulated.height) / 1000;
      mainAdjuster->setWanttedBitrateKbps(kbps);
      thumbAdjuster->setWanttedBitrateKbps(kbps);
      mainOutputSize_ = regulated;
    }

    capture->setCaptureVideoSize(mainOutputSize_);
    setVideoFramerate(frameRate_.load());
    setVideoAverageBitrate(averageBitrate_.load());
    capture->CaptureSessionCreate();
    capture->CaptureSessionStart();
    previewStartMs_.store(ZRMClock::steadyMs());
  }
  previewStarted_.store(1);
  return true;
}

void ScreenRecorderVideoEngine::setVideoFramerate(int framerate) {
  ZRMVideoEngine::setVideoFramerate(framerate);
  auto adjuster = mainAdjuster();
  if (!adjuster) return;
  // The screen session keeps its own bounds (1 to 30): the adjuster takes
  // the rate it accepted.
  auto capture = screenCapture();
  const int delivered = capture ? capture->getCaptureFrameRate() : framerate;
  if (delivered > 0 && delivered != adjuster->captureFrameRate()) adjuster->setCaptureFrameRate(delivered);
}

bool ScreenRecorderVideoEngine::Start() {
  if (!previewStarted_.load()) StartPreview();
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (started_.load()) return true;
  const int category = codecCategory_.load();
  HXLOGI("this: %p, isRunning: %d, isPreviewing: %d. codec:%s", static_cast<void*>(this), started_.load(),
         previewStarted_.load(), videoCodecCategoryWord(category));
  auto session = transport();
  Participants participants;
  if (session) {
    if (auto p = session->activeParticipants()) {
      participants = std::make_shared<const std::unordered_map<int64_t, int32_t>>(*p);
    }
    session->setVideoMaxAverageBitrate(static_cast<int>(maxAverageBitrate_.load()));
    std::atomic_store(&conditions_,
                      std::static_pointer_cast<ScreenSendConditions>(std::make_shared<TransportSendConditions>(session)));
  }
  std::atomic_store(&activeParticipants_, participants);
  const int64_t uid = session ? session->localUid() : 0;
  auto main = mainSession();
  auto thumb = thumbSession();
  if (main) main->setVideoOutputAdjuster(mainAdjuster());
  if (thumb) thumb->setVideoOutputAdjuster(thumbAdjuster());
  for (const auto& s : {main, thumb}) {
    if (!s) continue;
    s->setUid(uid);
    s->SetAudioEngine(std::atomic_load(&audioEngine_));
    s->setVideoCodecCategory(static_cast<VideoCodecCategory>(category));
  }
  takeIncomingSessions();
  if (session) session->cameraOn.store(cameraOn_.load() != 0);
  started_.store(1);
  return true;
}

void ScreenRecorderVideoEngine::Stop() {
  HXLOGI("this: %p, isRunning: %d, isPreviewing: %d", static_cast<void*>(this), started_.load(),
         previewStarted_.load());
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!started_.load() && !previewStarted_.load()) return;
  HXLOGI("Stop video engine");
  started_.store(0);
  previewStarted_.store(0);
  auto session = transport();
  std::atomic_store(&transportSession_, std::shared_ptr<ZRMTransportSession>());
  std::atomic_store(&conditions_, std::shared_ptr<ScreenSendConditions>());
  if (auto capture = std::static_pointer_cast<ZRMScreenCapture>(
          std::atomic_exchange(&capture_, std::shared_ptr<ZRMVideoCapture>()))) {
    capture->CaptureSessionStop();
    capture->CaptureSessionDestroy();
    capture->setDelegate(nullptr);
    detector_->setCapture(nullptr);
    if (session) session->cameraOn.store(false);
    const int64_t elapsed = ZRMClock::steadyMs() - previewStartMs_.load();
    const double fps = elapsed > 0 ? static_cast<double>(frameCount_.load()) * 1000.0 / static_cast<double>(elapsed)
                                   : 0.0;
    HXLOGI("this: %p, average fps: %g", static_cast<void*>(this), fps);
    previewStartMs_.store(0);
    frameCount_.store(0);
  }
  auto main = std::static_pointer_cast<ScreenRecorderVideoSessionOut>(
      std::atomic_exchange(&mainSessionOut_, std::shared_ptr<ZRMVideoSessionOut>()));
  auto thumb = std::static_pointer_cast<ScreenRecorderVideoSessionOut>(
      std::atomic_exchange(&thumbSessionOut_, std::shared_ptr<ZRMVideoSessionOut>()));
  for (const auto& s : {main, thumb}) {
    if (!s) continue;
    s->handleEnterBackground();
    s->setVideoOutputAdjuster(nullptr);
  }
  std::atomic_store(&mainAdjuster_, std::shared_ptr<VideoOutputAdjuster>());
  std::atomic_store(&thumbAdjuster_, std::shared_ptr<VideoOutputAdjuster>());
  for (auto& in : takeIncomingSessions()) in.second->handleEnterBackground();
  cameraOn_.store(1);
  std::atomic_store(&activeParticipants_, Participants());
  {
    std::lock_guard<std::mutex> gv(glViewLock_);
    glViews_.clear();
  }
  HXLOGI("Screen Recorder Video engine stopped.");
}

void ScreenRecorderVideoEngine::onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                                                      std::shared_ptr<ZRMVideoFrameContext> context) {
  const int64_t n = frameCount_.fetch_add(1) + 1;
  if (n % 120 == 0) {
    const int64_t elapsed = ZRMClock::steadyMs() - previewStartMs_.load();
    if (elapsed > 0) {
      HXLOGI("this: %p, average fps: %g", static_cast<void*>(this),
             static_cast<double>(n) * 1000.0 / static_cast<double>(elapsed));
    }
  }
  if (!frame || frame->getRawBuffer() == nullptr) return;
  if (!context) context = std::make_shared<ZRMVideoFrameContext>();
  context->localSource = 1;
  if (context->captureTimeMs == 0) context->captureTimeMs = ZRMClock::nowMs();
  context->msStamp = static_cast<uint16_t>(context->captureTimeMs % 65536);

  if (auto d = delegate()) {
    auto preview = std::make_shared<ZRMVideoFrameContext>(*context);
    ZRMDispatch::sharedInst.asyncOnMainQueue([d, frame, preview] { d->onLocalVideoFrameReady(frame, preview); });
  }
  auto main = std::atomic_load(&mainSessionOut_);
  auto thumb = std::atomic_load(&thumbSessionOut_);
  if (thumb && streamCount_.load() == 2) {
    auto participants = this->participants();
    if (participants && participants->size() > 2) {
      auto thumbContext = std::make_shared<ZRMVideoFrameContext>(*context);
      thumb->processNewVideoCaptureData(frame, thumbContext);
    }
  }
  if (main) main->processNewVideoCaptureData(std::move(frame), std::move(context));
}
