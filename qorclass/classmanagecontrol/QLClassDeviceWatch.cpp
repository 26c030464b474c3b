#include "qorclass/classmanagecontrol/QLClassDeviceWatch.h"

#include <QDateTime>
#include <thread>
#include <vector>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "platform/log4z/log4z.h"
#include "qorclass/classmanagecontrol/QLClassConnectionState.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/call/ZRMBaseDelegate.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/video/ZRMVideoEngine.h"

// Counts the camera's frames as the call hands them to the local preview
// (library threads).
class QLLocalFrameCounter : public ZRMBaseDelegate {
 public:
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {
    frames.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<uint64_t> frames{0};
};

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Opens the call's audio device again once the sound server has endpoints.
// A device still running was opened on a server that went away: it is
// restarted, which closes and opens both directions on the current server.
// Otherwise each direction is created that can be (the other may stay
// missing) and the device started.
bool reopenAudio(ZRMAudioEngine& engine, bool microphones, bool speakers) {
  std::shared_ptr<HXAudioDevice> dev = engine.getDevice();
  if (!dev) {
    if (!microphones || !speakers) return false;
    engine.PrepareAudioSession();
    dev = engine.getDevice();
    if (!dev) return false;
  }
  if (dev->isRunning()) {
    if (!microphones || !speakers) return false;
    LOGFMTI("[%s] the sound server is back: restarting the audio device", "QLClassDeviceWatch::reopenAudio");
    dev->setMicrophone(dev->getMicrophone());
    return dev->isRunning() != 0;
  }
  // Only directions the server lists are opened: SDL's sound server code
  // does not survive opening a playback device on a server without sinks.
  const int rate = engine.getAudioSampleRate();
  const bool in = microphones && dev->Create(true, std::string(), rate);
  const bool out = speakers && dev->Create(false, std::string(), rate);
  LOGFMTI("[%s] audio device opened again: microphone %d, speaker %d", "QLClassDeviceWatch::reopenAudio", in, out);
  if (!in && !out) return false;
  dev->Start();
  return dev->isRunning() != 0;
}

}  // namespace

QLClassDeviceWatch::QLClassDeviceWatch(QLClassConnectionState* state, Hooks hooks, QObject* parent)
    : QObject(parent),
      state_(state),
      hooks_(std::move(hooks)),
      link_(std::make_shared<Link>(this)),
      frames_(std::make_shared<QLLocalFrameCounter>()) {
  timer_.setInterval(kProbeMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    checkLocalFrames();
    probe();
  });
}

QLClassDeviceWatch::~QLClassDeviceWatch() {
  // A probe still running finds nobody from here on.
  link_->release();
  stop();
}

void QLClassDeviceWatch::start() {
  if (watching_) return;
  auto cm = std::dynamic_pointer_cast<ZRMCallManager>(QLCallMgr::currentCallManager());
  if (!cm) {
    LOGFMTW("[%s] no call manager: devices are not watched", "QLClassDeviceWatch::start");
    return;
  }
  cm->addDelegate(frames_);
  callManager_ = cm;
  watching_ = true;
  lastFrames_ = frames_->frames.load();
  lastFrameAtMs_ = nowMs();
  probes_ = 0;
  soundSeen_ = false;
  timer_.start();
}

void QLClassDeviceWatch::stop() {
  timer_.stop();
  watching_ = false;
  if (auto cm = callManager_.lock()) cm->removeDelegate(frames_);
  callManager_.reset();
}

void QLClassDeviceWatch::checkLocalFrames() {
  const uint64_t n = frames_->frames.load();
  const qint64 now = nowMs();
  const bool grew = n != lastFrames_;
  lastFrames_ = n;
  // A camera off, or one that never started, says nothing about loss.
  const bool watching = cameraWanted() && !(state_->cameraMissing() && !state_->cameraLost());
  if (grew || !watching) lastFrameAtMs_ = now;
  if (grew && state_->cameraLost()) state_->setCameraAvailable(true);
  if (watching && !grew && !state_->cameraMissing() && now - lastFrameAtMs_ > kCameraSilentMs) {
    LOGFMTW("[%s] no camera frame for %lld ms", "QLClassDeviceWatch::checkLocalFrames",
            static_cast<long long>(now - lastFrameAtMs_));
    state_->setCameraAvailable(false);
  }
}

void QLClassDeviceWatch::probe() {
  if (probing_) return;
  std::shared_ptr<ZRMCallManager> cm = callManager_.lock();
  if (!cm) return;
  probing_ = true;
  Snapshot s;
  s.audioMissing = state_->audioDeviceMissing();
  // A lost camera reopens by itself (its frames tell); only one that never
  // started is asked again.
  s.cameraMissing = state_->cameraMissing() && !state_->cameraLost();
  s.soundSeen = soundSeen_;
  std::thread([link = link_, cm = std::move(cm), s] {
    const Result r = runProbe(cm, s);
    link->with([&](QLClassDeviceWatch& w) {
      QMetaObject::invokeMethod(&w, [&w, r] { w.applyResult(r); }, Qt::QueuedConnection);
    });
  }).detach();
}

QLClassDeviceWatch::Result QLClassDeviceWatch::runProbe(const std::shared_ptr<ZRMCallManager>& cm,
                                                        const Snapshot& s) {
  Result r;
  std::vector<ZRMDeviceId> in, out;
  std::shared_ptr<AudioEndpointEnumerator> endpoints = audioEndpointEnumerator();
  const bool reachable = endpoints && endpoints->enumerate(true, in);
  if (reachable) endpoints->enumerate(false, out);
  const bool any = reachable && (!in.empty() || !out.empty());
  r.soundEndpoints = any;
  if (!s.audioMissing) {
    r.audioAvailable = any || !s.soundSeen;
  } else if (any) {
    std::shared_ptr<ZRMAudioEngine> audio = cm->getAudioEngine();
    r.audioReopened = audio && reopenAudio(*audio, !in.empty(), !out.empty());
    r.audioAvailable = r.audioReopened;
  }
  if (s.cameraMissing) {
    std::shared_ptr<ZRMVideoEngine> video = cm->getVideoEngine();
    r.cameraCheck = true;
    r.cameraStarted = video && video->StartPreview();
  }
  return r;
}

void QLClassDeviceWatch::applyResult(const Result& r) {
  probing_ = false;
  if (!watching_) return;  // the class ended meanwhile
  ++probes_;
  soundSeen_ = r.soundEndpoints;
  const bool wasMissing = state_->audioDeviceMissing();
  state_->setAudioAvailable(r.audioAvailable);
  if (wasMissing && r.audioReopened && hooks_.audioOpened) hooks_.audioOpened();
  if (r.cameraCheck && r.cameraStarted && state_->cameraMissing() && !state_->cameraLost()) {
    LOGFMTI("[%s] a camera started in class", "QLClassDeviceWatch::applyResult");
    state_->setCameraAvailable(true);
    lastFrameAtMs_ = nowMs();
    if (hooks_.cameraStarted) hooks_.cameraStarted();
  }
}
