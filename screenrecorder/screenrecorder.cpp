#include "screenrecorder/screenrecorder.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "ffmpeg_native/FFmpegVideoDecoderImpl.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "screenrecorder/audio/screenrecordaudiodevice.h"
#include "screenrecorder/audio/screenrecorderaudioengine.h"
#include "screenrecorder/video/screenrecordervideoengine.h"
#include "zrmkit/call/ZRMCallInfo.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMServiceFactory.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/fn_log.h"

// ===========================================================================
// ScreenRecorderUIApplication

void ScreenRecorderUIApplication::getDisplayedUserVideoInfo(const std::vector<int64_t>&, DisplayedCallback cb) {
  if (!cb) return;
  _post_to_normal_q_helper([cb] { cb(std::make_shared<std::vector<ZRMMemberUIStruct>>(), std::vector<int64_t>()); });
}

// ===========================================================================
// ScreenRecorderProtocol / ScreenRecorder

std::shared_ptr<ScreenRecorderProtocol> ScreenRecorderProtocol::init() { return std::make_shared<ScreenRecorder>(); }

ScreenRecorder::ScreenRecorder() { HXLOGI("ctor: %p", static_cast<void*>(this)); }

ScreenRecorder::~ScreenRecorder() {
  if (auto cm = std::atomic_load(&callManager_)) {
    cm->hangup();
    // Without a call the audio device and its engine hold each other.
    cm->releaseDevices();
    if (auto sdwan = cm->getSdwan()) sdwan->close();
    cm->destory();
  }
  HXLOGI("dtor: %p", static_cast<void*>(this));
}

namespace {

std::shared_ptr<ScreenRecorderVideoEngine> screenEngineOf(const std::shared_ptr<ZRMCallManager>& cm) {
  return cm ? std::dynamic_pointer_cast<ScreenRecorderVideoEngine>(cm->getVideoEngine()) : nullptr;
}

}  // namespace

bool ScreenRecorder::SetExcludeWindows(std::vector<WindowHandle>& windows) {
  auto cm = std::atomic_load(&callManager_);
  if (!cm) {
    HXLOGE("cannot get call manager, invalid state");
    return false;
  }
  auto engine = screenEngineOf(cm);
  return engine ? engine->SetExcludeWindows(windows) : false;
}

bool ScreenRecorder::SelectWindow(int32_t window) {
  auto cm = std::atomic_load(&callManager_);
  if (!cm) {
    HXLOGE("cannot get call manager, invalid state");
    return false;
  }
  auto engine = screenEngineOf(cm);
  return engine ? engine->SelectWindow(static_cast<WindowHandle>(window)) : false;
}

bool ScreenRecorder::SelectScreen(int id) {
  auto cm = std::atomic_load(&callManager_);
  if (!cm) {
    HXLOGE("cannot get call manager, invalid state");
    return false;
  }
  auto engine = screenEngineOf(cm);
  return engine ? engine->SelectScreen(id) : false;
}

int64_t ScreenRecorder::getUid() {
  // A participant that never became ready cannot answer an invitation.
  if (!ready_.load()) return 0;
  auto cm = std::atomic_load(&callManager_);
  auto sdwan = cm ? cm->getSdwan() : nullptr;
  auto login = sdwan ? sdwan->loginManager : nullptr;
  return login ? login->uid() : 0;
}

std::shared_ptr<ZRMCallManager> ScreenRecorder::getCallManager() { return std::atomic_load(&callManager_); }

std::weak_ptr<ZRMExternalAudioFilter> ScreenRecorder::getAudioEngine() {
  auto cm = std::atomic_load(&callManager_);
  auto audio = cm ? cm->getAudioEngine() : nullptr;
  return std::static_pointer_cast<ZRMExternalAudioFilter>(audio);
}

void ScreenRecorder::setExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter> filter) {
  auto cm = std::atomic_load(&callManager_);
  if (auto audio = cm ? cm->getAudioEngine() : nullptr) audio->setExternalAudioFilter(std::move(filter));
}

void ScreenRecorder::setMute(bool mute) {
  auto cm = std::atomic_load(&callManager_);
  if (auto audio = cm ? cm->getAudioEngine() : nullptr) audio->setMute(mute ? 1 : 0);
}

bool ScreenRecorder::setVideoMaxAvergeBitrate(int kbps) {
  auto cm = std::atomic_load(&callManager_);
  if (!cm) throw kNotReadyText;
  auto video = cm->getVideoEngine();
  return video ? video->setVideoMaxAvergeBitrate(static_cast<unsigned>(kbps)) : false;
}

void ScreenRecorder::hangup() {
  auto cm = std::atomic_load(&callManager_);
  if (!cm) return;
  // Out of a call no call end will come: end the participant here, or it
  // would keep itself, its transport and its login for ever.
  if (cm->getCallState() == "Idle") {
    endParticipant();
    return;
  }
  cm->hangup();
}

void ScreenRecorder::ready(const std::string& windowTitle, const std::string& appId, const std::string& appKey,
                           int64_t uid, const std::string& /*extra*/, const std::string& env,
                           const std::string& dataFolder) {
  owner_.store(uid);
  // The transport keeps its archives and logs in the folder: without it the
  // participant cannot work.
  std::error_code ec;
  if (dataFolder.empty()) {
    HXLOGE("screen recorder needs a data folder");
    return;
  }
  std::filesystem::create_directories(dataFolder, ec);
  if (ec || !std::filesystem::is_directory(dataFolder, ec)) {
    HXLOGE("cannot create data folder %s: %s", dataFolder.c_str(), ec.message().c_str());
    return;
  }

  auto option = ZRMRegisterOption::fromAppIdAndKey(appId, appKey);
  if (!env.empty()) option.env = env;
  auto sdwan = ZRMSdwan::createWithServiceFactory(std::make_shared<screen_sdwan_service_factory>(),
                                                  ZRMRegisterOption::fromAppId(""), "");
  HXLOGI("create sdwan %p in screenrecorder %p.", static_cast<void*>(sdwan.get()), static_cast<void*>(this));
  sdwan->registerWithOption(option, dataFolder);

  if (auto login = std::dynamic_pointer_cast<ScreenRecorderLoginManager>(sdwan->loginManager)) {
    const int64_t requestTime = ZRMClock::serverNowMs();
    std::weak_ptr<ZRMSdwan> weakSdwan = sdwan;
    auto givenUp = givenUp_;
    login->specialAccountLogin(
        std::to_string(uid), requestTime, [uid, weakSdwan, givenUp, raw = sdwan.get()](int status) {
          if (status == 0) {
            HXLOGI("screen login success, account: %ld. sdwan:%p", static_cast<long>(uid), static_cast<void*>(raw));
            // A login that lands after ready gave up is undone: nobody will
            // invite this participant.
            auto s = weakSdwan.lock();
            if (givenUp->load() && s && s->loginManager) {
              s->loginManager->logout([uid](int code) {
                HXLOGI("Screen Recorder uid %lld logout. %d", static_cast<long long>(uid), code);
              });
            }
          } else {
            HXLOGW("screen login failed, account: %ld %d", static_cast<long>(uid), status);
          }
        });
  } else {
    HXLOGE("screen recorder transport has no screen-share login");
  }

  auto audio = ScreenRecorderAudioEngine::create();
  audio->setHXAudioDeviceCImpl(getScreenRecordAudioDeviceCImpl());
  audio->setMute(1);

  auto video = ScreenRecorderVideoEngine::init();
  video->setWindowTitle(windowTitle);

  auto cm = ZRMCallManager::createWithSdwan(sdwan, audio, video, nullptr);
  std::atomic_store(&callManager_, cm);
  {
    std::lock_guard<std::mutex> g(mu_);
    self_ = std::static_pointer_cast<ZRMCallManagerDelegate>(shared_from_this());
    cm->addDelegate(self_);
  }
  std::atomic_store(&sdwan->uiApplication,
                    std::static_pointer_cast<ZRMUIApplication>(std::make_shared<ScreenRecorderUIApplication>()));
  cm->registerSignalHandler();
  video->setEncoderImplFac(FFmpegVideoEncoderImplFactory);
  video->setDecoderImplFac(FFmpegVideoDecoderImplFactory);

  int waited = 0;
  for (;;) {
    auto transport = cm->getSdwan();
    auto signal = transport ? transport->signalManager : nullptr;
    if (signal && signal->isReady()) {
      HXLOGI("ready success, wait_time: %d. callmanager:%p", waited, static_cast<void*>(cm.get()));
      ready_.store(true);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs_));
    HXLOGI("wait ready,wait_time: %d", waited);
    waited += pollMs_;
    if (waited >= budgetMs_) {
      HXLOGW("ready fail, wait_time: %d", waited);
      giveUp();
      return;
    }
  }
}

void ScreenRecorder::giveUp() {
  givenUp_->store(true);
  // No invitation will come: nothing needs the self delegate any more.
  endParticipant();
}

void ScreenRecorder::logoutOf(const std::shared_ptr<ZRMCallManager>& cm) {
  auto sdwan = cm ? cm->getSdwan() : nullptr;
  auto login = sdwan ? sdwan->loginManager : nullptr;
  if (!login || !login->isLogin()) return;
  const int64_t uid = login->uid();
  login->logout([uid](int status) {
    HXLOGI("Screen Recorder uid %lld logout. %d", static_cast<long long>(uid), status);
  });
}

void ScreenRecorder::onReceiveInvite(int64_t sessionId, int64_t caller, int /*media*/, std::string /*title*/) {
  std::shared_ptr<ZRMCallManager> cm;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!self_) return;  // the call this participant served has ended
    cm = std::atomic_load(&callManager_);
  }
  if (!cm) return;
  HXLOGI("recv ring %lld from %lld. callmanager:%p", static_cast<long long>(sessionId),
         static_cast<long long>(caller), static_cast<void*>(cm.get()));
  // Only the user that set this participant up may bring it into a call: an
  // invitation forwarded by the server names its asker, a direct one is
  // its sender.
  const int64_t inviter = cm->inviterUid();
  const int64_t owner = owner_.load();
  if (owner == 0 || inviter != owner) {
    HXLOGW("refuse invitation %lld from %lld (asked by %lld): not the owner %lld", static_cast<long long>(sessionId),
           static_cast<long long>(caller), static_cast<long long>(inviter), static_cast<long long>(owner));
    cm->reject();
    return;
  }
  cm->setCameraOn(1);
  cm->setCallMedia(2);
  cm->accept();
}

void ScreenRecorder::onCallEnd(int64_t /*sessionId*/, int /*reason*/) { endParticipant(); }

void ScreenRecorder::endParticipant() {
  std::shared_ptr<ZRMCallManagerDelegate> self;
  std::shared_ptr<ZRMCallManager> cm;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!self_) return;
    self = std::move(self_);
    cm = std::atomic_load(&callManager_);
  }
  if (!cm) return;
  cm->removeDelegate(self);
  if (cm->getSdwan()) cm->close();
  logoutOf(cm);
}
