#include "HXKit.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "ffmpeg_native/FFmpegLogBridge.h"
#include "ffmpeg_native/FFmpegVideoCaptureForceFormat.h"
#include "ffmpeg_native/FFmpegVideoDecoderCaps.h"
#include "ffmpeg_native/FFmpegVideoDecoderImpl.h"
#include "ffmpeg_native/capture/FFmpegVideoCaptureNativeImpl.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "ffmpeg_native/audio/FFMpegExternalAudioStream.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "livebroadcast/livebroadcast/QorLiveRoomMgr.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/data/ZRMDataEngine.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Codec discovery in the background, so the first call does not wait for it.
// The thread keeps the video engine alive until it is done.
// Probes still running. Process exit waits for them (bounded): a probe left
// running would use codec tables and the log after they were destroyed.
// Never destroyed itself, so a late probe can still report its end.
struct RunningProbes {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
};

RunningProbes& runningProbes() {
  static auto* probes = new RunningProbes;
  return *probes;
}

void waitForProbesAtExit() {
  auto& p = runningProbes();
  std::unique_lock<std::mutex> lock(p.mutex);
  p.done.wait_for(lock, std::chrono::seconds(20), [&p] { return p.count == 0; });
}

void startupProbe(std::shared_ptr<ZRMVideoEngine> videoEngine) {
  HX_listEncoders();
  if (videoEngine) videoEngine->preCheckVideoAbilities(true);
  videoEngine.reset();
  auto& p = runningProbes();
  std::lock_guard<std::mutex> lock(p.mutex);
  --p.count;
  p.done.notify_all();
}

void startStartupProbe(std::shared_ptr<ZRMVideoEngine> videoEngine) {
  static const bool registered = std::atexit(waitForProbesAtExit) == 0;
  (void)registered;
  {
    auto& p = runningProbes();
    std::lock_guard<std::mutex> lock(p.mutex);
    ++p.count;
  }
  std::thread(startupProbe, std::move(videoEngine)).detach();
}

// Process-wide defaults for every engine and device made afterwards.
void installDefaultImplementations(const std::shared_ptr<ZRMAudioEngine>& audio,
                                   const std::shared_ptr<ZRMVideoEngine>& video) {
  const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
  if (!setHXAudioDeviceCImpl(&table)) HXLOGE("FFmpeg audio device table refused; audio devices keep the old table");
  if (video) {
    video->setDecoderImplFac(FFmpegVideoDecoderImplFactory);
    video->setEncoderImplFac(FFmpegVideoEncoderImplFactory);
    video->setCaptureImplFac(FFmpegVideoCaptureImplFactory);
  }
  if (audio) audio->setHXExternalAudioStreamImplFactory(FFMpegExternalAudioStreamImplFactory);
  // Decoders hand out planar YUV 4:2:0.
  const int32_t yuv420p[] = {static_cast<int32_t>(AV_PIX_FMT_YUV420P)};
  hxdec::setForceOutputPixelFormat(yuv420p, 1);
  // Cameras deliver planar YUV 4:2:0 too, unless the host chooses otherwise.
  FFmpegVideoCaptureSetForceOutputPixelFormat(AV_PIX_FMT_YUV420P);
  ZRMSdwan::setDefaultRelays(HXKit::builtInDefaultRelays());
}

}  // namespace

std::vector<std::string> HXKit::builtInDefaultRelays() {
  // Deployment overrides them through ZRMSdwan::setDefaultRelays; the
  // built-in ones stay on this machine.
  return {"127.0.0.11:19001", "127.0.0.12:19001", "127.0.0.13:19001", "127.0.0.14:19001",
          "127.0.0.15:19001", "127.0.0.16:19001", "127.0.0.17:19001"};
}

HXKit::HXKit() { build(ZRMSdwan::create(ZRMRegisterOption::fromAppId(""), "")); }

HXKit::HXKit(std::shared_ptr<ZRMSdwan>& sdwan) {
  build(std::move(sdwan));
  sdwan.reset();
}

HXKit::HXKit(const CallManagerFactory& factory) {
  if (factory) callManager = factory();
}

void HXKit::build(std::shared_ptr<ZRMSdwan> sdwan) {
  auto audio = ZRMAudioEngine::init();
  auto video = ZRMVideoEngine::init();
  auto data = ZRMDataEngine::init();
  callManager = ZRMCallManager::createWithSdwan(std::move(sdwan), audio, video, data);
  installFFmpegLogBridge();
  installDefaultImplementations(audio, video);
}

HXKit::~HXKit() {
  // Live pushes bound to this kit read it while they reconnect: they let go
  // of it and end before anything of it goes.
  releaseQorLiveMgrsOf(this);
  if (auto cm = manager()) {
    cm->close();
    // The device holds its engine as graph delegate: without a call running,
    // close the audio session so neither keeps the other alive.
    cm->releaseDevices();
    cm->destory();
  }
  std::atomic_store(&livePushMgr, std::shared_ptr<QorLiveRoomMgr>());
  callManager.reset();
}

std::shared_ptr<ZRMCallManager> HXKit::manager() const {
  return std::dynamic_pointer_cast<ZRMCallManager>(callManager);
}

std::shared_ptr<ZRMSdwan> HXKit::transport() const {
  auto cm = manager();
  return cm ? cm->getSdwan() : nullptr;
}

void HXKit::requireRegistered() const {
  auto sdwan = transport();
  if (!sdwan || sdwan->appId().empty()) throw kNotRegisteredText;
}

void HXKit::registerWithOption(std::string appId, std::string appKey, std::string env, std::string dataDir) {
  set_dev_conf_dir(dataDir);
  auto options = ZRMRegisterOption::fromAppIdAndKey(appId, appKey);
  if (!env.empty()) options.env = env;
  auto cm = manager();
  auto sdwan = cm ? cm->getSdwan() : nullptr;
  if (!sdwan) {
    HXLOGE("no transport to register");
    return;
  }
  sdwan->registerWithOption(options, dataDir);
  startStartupProbe(cm->getVideoEngine());
  cm->registerSignalHandler();
}

std::shared_ptr<ZRMLoginManager> HXKit::getLoginManager() const {
  requireRegistered();
  auto sdwan = transport();
  return sdwan ? sdwan->loginManager : nullptr;
}

std::shared_ptr<ZRMCallManagerProtocol> HXKit::getCallManager() const {
  auto cm = callManager;
  requireRegistered();
  auto sdwan = transport();
  auto signal = sdwan ? sdwan->signalManager : nullptr;
  if (!signal || !signal->isReady()) HXLOGW("User hasn't login. Please login first");
  return cm;
}

std::shared_ptr<QorLiveRoomMgr> HXKit::getLivePushMgr() {
  auto mgr = getQorLiveMgr(this);
  std::atomic_store(&livePushMgr, mgr);
  return mgr;
}

void HXKit::setUIApplication(std::shared_ptr<ZRMUIApplication> app) {
  if (!app) {
    HXLOGE("Cannot set uiApplication to nullptr");
    throw kNullUIApplicationText;
  }
  if (auto sdwan = transport()) std::atomic_store(&sdwan->uiApplication, std::move(app));
}

std::shared_ptr<ZRMUIApplication> HXKit::getUIApplication() const {
  auto sdwan = transport();
  return sdwan ? std::atomic_load(&sdwan->uiApplication) : nullptr;
}

std::string HXKit::appID() const {
  auto sdwan = transport();
  return sdwan ? sdwan->appId() : std::string();
}

int32_t HXKit::isUsingDemoAppID() const { return appID() == "demo" ? 1 : 0; }

void HXKit::loginDirect(int64_t uid, std::string rid, std::function<void(int32_t)> callback) {
  auto login = getLoginManager();
  if (!login) return;
  // The room id travels as a number; text that is not one is refused here
  // rather than sent as 0.
  errno = 0;
  char* end = nullptr;
  const long long room = std::strtoll(rid.c_str(), &end, 10);
  if (rid.empty() || errno != 0 || end == nullptr || *end != '\0') {
    HXLOGE("direct login refused: the rid is not a number");
    if (callback) callback(kZRMLoginNoReply);
    return;
  }
  login->directLogin(static_cast<int64_t>(room), std::to_string(uid), std::move(callback));
}

void HXKit::onResumeApplication() {
  auto sdwan = transport();
  if (!sdwan || sdwan->appId().empty()) return;
  if (sdwan->signalManager) sdwan->signalManager->resetSignalChannel();
}
