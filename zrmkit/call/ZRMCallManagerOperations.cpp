// The host's call operations: each logs, then posts a task to the call queue
// that fires one event of the call state machine.
#include "zrmkit/call/ZRMCallManager.h"

#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMException.h"
#include "zrmsdwan/utils/fn_log.h"

using Json = nlohmann::json;

namespace {

void prepareAudio(ZRMAudioEngine& engine, bool& microphone, bool& speaker, bool startMicrophone) {
  ZRMAudioEngine* audio = &engine;
  if (audio->PrepareAudioSession()) {
    microphone = true;
    speaker = true;
  } else if (auto device = audio->getDevice()) {
    microphone = device->Create(true, std::string(), audio->getAudioSampleRate());
    speaker = device->Create(false, std::string(), audio->getAudioSampleRate());
  } else {
    microphone = false;
    speaker = false;
  }
  if (microphone && startMicrophone) {
    if (auto device = audio->getDevice()) device->Start();
  }
}

}  // namespace

void ZRMCallManager::prepareDevices(bool& microphone, bool& speaker, bool& camera, bool startMicrophone) {
  if (auto audio = getAudioEngine()) prepareAudio(*audio, microphone, speaker, startMicrophone);
  if (auto video = getVideoEngine()) {
    camera = video->StartPreview();
    HXLOG_AS(2, "ZRMCallManager::prepareDevices", "open video return %d", camera ? 1 : 0);
  }
}

void ZRMCallManager::releaseDevices() {
  auto machine = stateMachine();
  if (machine && machine->isInState("InCall")) return;
  if (auto audio = getAudioEngine()) audio->CloseAudioSession();
  if (auto video = getVideoEngine()) video->Stop();
}

namespace {

// A copy that shares nothing with the original.
std::shared_ptr<ZRMCallInfo> deepCopy(const ZRMCallInfo& info) {
  auto copy = std::make_shared<ZRMCallInfo>(info);
  if (copy->participantInfo) copy->participantInfo = std::make_shared<Json>(*copy->participantInfo);
  if (copy->previousParticipantInfo) {
    copy->previousParticipantInfo = std::make_shared<Json>(*copy->previousParticipantInfo);
  }
  return copy;
}

}  // namespace

void ZRMCallManager::publishCallInfo() {
  std::shared_ptr<const ZRMCallInfo> snapshot = deepCopy(*callInfo_);
  std::atomic_store(&publishedInfo_, snapshot);
}

std::shared_ptr<ZRMCallInfo> ZRMCallManager::getCallInfo() {
  // Without callLock_: hosts call this from delegate callbacks, which may run
  // under delegateLock_ (see the lock order in the header).
  auto published = std::atomic_load(&publishedInfo_);
  return published ? deepCopy(*published) : std::make_shared<ZRMCallInfo>();
}

void ZRMCallManager::setCallMedia(int32_t media) {
  std::lock_guard<std::recursive_mutex> g(callLock_);
  callInfo_->media = media;
  publishCallInfo();
}

int64_t ZRMCallManager::inviterUid() {
  std::lock_guard<std::recursive_mutex> g(callLock_);
  return callInfo_->inviterUid;
}

void ZRMCallManager::postOperation(std::function<void(ZRMCallManager&)> task) {
  auto self = shared_from_this();
  auto q = requireQueue();
  ZRMDispatch::sharedInst.asyncOnQueue(*q, [self, task] { task(*self); });
}

bool ZRMCallManager::fire(const char* event, const JsonPtr& userInfo, const char* refusalFormat) {
  auto machine = stateMachine();
  if (!machine) {
    HXLOGW("no state machine: %s not fired", event);
    return false;
  }
  if (machine->fireEvent(event, userInfo)) return true;
  const std::string msg = userInfo && userInfo->value("msg", Json()).is_string() ? (*userInfo)["msg"].get<std::string>() : "";
  const std::string reason =
      userInfo && userInfo->value("reason", Json()).is_string() ? (*userInfo)["reason"].get<std::string>() : "";
  HXLOG_AS(3, "ZRMCallManager::fire", refusalFormat, 0, msg.c_str(), reason.c_str());
  return false;
}

void ZRMCallManager::runCalling(const char* event, Json userInfo, const char* refusalFormat, Completion done) {
  postOperation([event, userInfo, refusalFormat, done](ZRMCallManager& cm) {
    // Without a login no server can take part in the call: refuse it here
    // instead of pretending the callee accepted.
    if (std::string(event) == "invite" && cm.myAccountUid() == 0) {
      HXLOG_AS(3, "ZRMCallManager::invite", "cannot start a call: not logged in");
      cm.notifyPosted({[](ZRMCallManagerDelegate& d) { d.onCallEnd(0, -1); }});
      if (done) done(-1);
      return;
    }
    auto ui = std::make_shared<Json>(userInfo);
    if (std::string(event) == "invite") (*ui)["relays"] = cm.selectedRelays();
    const bool fired = cm.fire(event, ui, refusalFormat);
    // A refusal is never reported as success.
    if (done) done(fired ? 0 : -1);
  });
}

void ZRMCallManager::callOneOne(int64_t callee, int media, std::shared_ptr<void>, Completion done) {
  runCalling("invite", Json{{"to", callee}, {"media", media}}, "fire event invite err:%d, msg: %s, reason: %s",
             std::move(done));
}

void ZRMCallManager::callMultiparty(const std::vector<int64_t>& callees, int media, std::shared_ptr<void>,
                                    Completion done) {
  HXLOGI("me:%lld action call_multiparty, callee size: %d", static_cast<long long>(loggedMyUid_.load()),
         static_cast<int>(callees.size()));
  runCalling("invite", Json{{"to", -1}, {"callees", callees}, {"media", media}},
             "fire event invite err:%d, msg: %s, reason: %s", std::move(done));
}

void ZRMCallManager::joinMultiparty(int64_t sessionId, int media, std::shared_ptr<void>, Completion done) {
  HXLOGI("me:%lld action join_multiparty, sessionId: %lld", static_cast<long long>(loggedMyUid_.load()),
         static_cast<long long>(sessionId));
  runCalling("invite", Json{{"to", -1}, {"sid", sessionId}, {"media", media}},
             "fire event invite err:%d, msg: %s, reason: %s", std::move(done));
}

void ZRMCallManager::inviteMultiparty(const std::vector<int64_t>& uids, int64_t sessionId, Completion done) {
  HXLOGI("me:%lld action call_multiparty, callee size: %d, sessionId: %lld", static_cast<long long>(loggedMyUid_.load()),
         static_cast<int>(uids.size()), static_cast<long long>(loggedSessionId_.load()));
  if (uids.empty()) return;
  runCalling("invite_member", Json{{"to", -1}, {"sid", sessionId}, {"callees", uids}},
             "fire event invite members err:%d, msg: %s, reason: %s", std::move(done));
}

void ZRMCallManager::kickMultiparty(const std::vector<int64_t>& uids, int64_t sessionId, Completion done) {
  HXLOGI("me:%lld action kick_multiparty, callee size: %d, sessionId: %lld", static_cast<long long>(loggedMyUid_.load()),
         static_cast<int>(uids.size()), static_cast<long long>(loggedSessionId_.load()));
  if (uids.empty()) return;
  runCalling("kick_member", Json{{"to", -1}, {"sid", sessionId}, {"callees", uids}},
             "fire event kick members err:%d, msg: %s, reason: %s", std::move(done));
}

void ZRMCallManager::accept() {
  HXLOGI("me:%lld action accept, sessionId: %lld", static_cast<long long>(loggedMyUid_.load()),
         static_cast<long long>(loggedSessionId_.load()));
  postOperation([](ZRMCallManager& cm) {
    cm.fire("accept", std::make_shared<Json>(Json::object()), "fire event accept err:%d, msg: %s, reason: %s");
  });
}

void ZRMCallManager::reject() {
  HXLOGI("me:%lld action reject, sessionId: %lld", static_cast<long long>(loggedMyUid_.load()),
         static_cast<long long>(loggedSessionId_.load()));
  postOperation([](ZRMCallManager& cm) {
    cm.fire("reject", std::make_shared<Json>(Json::object()), "fire event reject err:%d, msg: %s, reason: %s");
  });
}

void ZRMCallManager::cancel() {
  HXLOGI("me:%lld action cancel, sessionId: %lld", static_cast<long long>(loggedMyUid_.load()),
         static_cast<long long>(loggedSessionId_.load()));
  postOperation([](ZRMCallManager& cm) {
    cm.fire("cancel", std::make_shared<Json>(Json::object()), "fire event cancel err:%d, msg: %s, reason: %s");
  });
}

void ZRMCallManager::hangup() {
  HXLOGI("me:%lld action hangup, sessionId: %lld", static_cast<long long>(loggedMyUid_.load()),
         static_cast<long long>(loggedSessionId_.load()));
  postOperation([](ZRMCallManager& cm) {
    auto machine = cm.stateMachine();
    if (!machine) return;
    if (machine->isInState("Idle")) {
      HXLOG_AS(2, "ZRMCallManager::hangup", "Safely ignore hangup because we are already in idle state");
      return;
    }
    cm.fire("end", std::make_shared<Json>(Json::object()), "fire event hangup err:%d, msg: %s, reason: %s");
  });
}

void ZRMCallManager::hangupAndCloseSession() {
  HXLOGI("me:%lld action hangup and close session, sessionId: %lld", static_cast<long long>(loggedMyUid_.load()),
         static_cast<long long>(loggedSessionId_.load()));
  postOperation([](ZRMCallManager& cm) {
    cm.fire("end", std::make_shared<Json>(Json{{"closeSession", true}}),
            "fire event hangup with close session err:%d, msg: %s, reason: %s");
  });
}

void ZRMCallManager::requestRecord(int type) {
  HXLOGI("me:%lld action request_record, sessionId: %lld", static_cast<long long>(loggedMyUid_.load()),
         static_cast<long long>(loggedSessionId_.load()));
  const char* kind = type == 0 ? "audio" : type == 1 ? "video_sep" : type == 2 ? "video_screen" : "";
  auto s = ZRMCallSignal::init();
  s->type = ZRMCallSignal::kExtensionOp;
  s->toUid = -1;
  s->sessionId = loggedSessionId_.load();
  s->info = std::make_shared<Json>(Json{{"extname", "callrecorder"}, {"extargs", {{"outputtype", kind}}}});
  auto packet = s->packetOfSignal();
  sendSignal(shared_from_this(), packet);
}

void ZRMCallManager::sendCustomFrame(const std::vector<uint8_t>& data, int32_t type, const int64_t* uid) {
  auto context = std::make_shared<ZRMDataFrameContext>();
  context->type = type;
  auto engine = getDataEngine();
  if (!engine) return;
  shared_const_buffer bytes(data.data(), data.size());
  if (uid) {
    engine->sendData(bytes, context, *uid);
  } else {
    engine->sendData(bytes, context);
  }
}

void ZRMCallManager::sendCustomData(const std::vector<uint8_t>& data, int64_t uid) { sendCustomFrame(data, 200, &uid); }

void ZRMCallManager::broadcastCustomData(const std::vector<uint8_t>& data) { sendCustomFrame(data, 200, nullptr); }

void ZRMCallManager::sendCustomDataExt(const std::vector<uint8_t>& data, int64_t uid) {
  sendCustomFrame(data, 201, &uid);
}

void ZRMCallManager::broadcastCustomDataExt(const std::vector<uint8_t>& data) { sendCustomFrame(data, 201, nullptr); }

bool ZRMCallManager::sendCustomSignal(ZRMCustomSignal signal) {
  auto packet = signal.packetOfCustomSignal();
  const bool sent = sendSignal(shared_from_this(), packet);
  if (sent) HXLOGD("sending custom signal %s", packet->toJsonString().c_str());
  return sent;
}

// ===========================================================================
// Audio settings
// ===========================================================================

namespace {
const char* yesNoText(int v) { return v ? "YES" : "NO"; }
}  // namespace

int ZRMCallManager::getAudioQuality() {
  auto a = getAudioEngine();
  return a ? a->getAudioQuality() : 0;
}

void ZRMCallManager::setAudioQuality(int quality) {
  if (auto a = getAudioEngine()) a->setAudioQuality(quality);
}

int ZRMCallManager::getAudioSampleRate() {
  auto a = getAudioEngine();
  return a ? a->getAudioSampleRate() : 0;
}

void ZRMCallManager::setAudioSampleRate(int rate) {
  if (auto a = getAudioEngine()) a->setAudioSampleRate(rate);
}

int ZRMCallManager::isSpeakerOn() {
  auto a = getAudioEngine();
  return a ? a->isSpeakerOn() : 0;
}

void ZRMCallManager::setSpeaker(int on) {
  if (auto a = getAudioEngine()) a->setSpeaker(on);
}

void ZRMCallManager::setMute(int mute) {
  HXLOGI("set_mic_mute::%s", yesNoText(mute));
  if (auto a = getAudioEngine()) a->setMute(mute);
}

void ZRMCallManager::setSpeakerMute(int mute) {
  HXLOGI("set_speaker_mute::%s", yesNoText(mute));
  if (auto a = getAudioEngine()) a->setSpeakerMute(mute);
}

int ZRMCallManager::isMuted() {
  auto a = getAudioEngine();
  return a ? a->getisMuted() : 0;
}

int ZRMCallManager::isSpeakerMuted() {
  auto a = getAudioEngine();
  const int muted = a ? a->getisSpeakerMuted() : 0;
  HXLOGI("is_speaker_muted::%s", yesNoText(muted));
  return muted;
}

void ZRMCallManager::setDenoiseLevel(int level) {
  if (auto a = getAudioEngine()) a->setDenoiseLevel(level);
}

int ZRMCallManager::getDenoiseLevel() {
  auto a = getAudioEngine();
  return a ? a->getDenoiseLevel() : 0;
}

int ZRMCallManager::getMaxMixNum() {
  auto a = getAudioEngine();
  return a ? a->getMaxMixNum() : 0;
}

void ZRMCallManager::setMaxMixNum(int n) {
  if (auto a = getAudioEngine()) a->setMaxMixNum(n);
}

std::shared_ptr<HXExternalAudioStreamProtocol> ZRMCallManager::addExternalAudioStream(int sampleRate, int channels) {
  auto a = getAudioEngine();
  return a ? a->addExternalAudioStream(sampleRate, channels) : nullptr;
}

void ZRMCallManager::removeExternalAudioStream(int streamIndex) {
  if (auto a = getAudioEngine()) a->removeExternalAudioStream(streamIndex);
}

void ZRMCallManager::setAudioPreferredMode(ZRMCallAudioPreferredMode mode) {
  if (auto a = getAudioEngine()) a->setAudioPreferredMode(mode);
}

void ZRMCallManager::setAudioAcceptList(const int64_t* uids, int count) {
  auto a = getAudioEngine();
  if (!a) return;
  if (!uids) {
    a->setAudioAcceptList(nullptr);
    return;
  }
  auto list = std::make_shared<std::set<int64_t>>();
  for (int i = 0; i < count; ++i) list->insert(uids[i]);
  a->setAudioAcceptList(list);
}

HXDefAudioFilterConfig ZRMCallManager::getDefaultAudioFilterConfig() {
  auto a = getAudioEngine();
  return a ? a->getDefaultAudioFilterConfig() : HXDefAudioFilterConfig();
}

void ZRMCallManager::setDefaultAudioFilterConfig(const HXDefAudioFilterConfig& config) {
  if (auto a = getAudioEngine()) a->setDefaultAudioFilterConfig(config);
}

// ---- video settings: forwarded to the video engine; without one (after
// destory) a harmless answer and no call ----

ZRMVideoCameraPosition ZRMCallManager::getCameraPosition() {
  auto v = getVideoEngine();
  return v ? v->getCameraPosition() : ZRMVideoCameraPosition{};
}

void ZRMCallManager::setCameraPosition(ZRMVideoCameraPosition position) {
  if (auto v = getVideoEngine()) v->setCameraPosition(position);
}

unsigned ZRMCallManager::getVideoAverageBitrate() {
  auto v = getVideoEngine();
  return v ? v->getVideoAverageBitrate() : 0;
}

void ZRMCallManager::setVideoAverageBitrate(unsigned bitrate) {
  if (auto v = getVideoEngine()) v->setVideoAverageBitrate(bitrate);
}

int ZRMCallManager::getVideoFramerate() {
  auto v = getVideoEngine();
  return v ? v->getVideoFramerate() : 0;
}

void ZRMCallManager::setVideoFramerate(int framerate) {
  if (auto v = getVideoEngine()) v->setVideoFramerate(framerate);
}

ZRMCallVideoPreset ZRMCallManager::getVideoPreset() {
  auto v = getVideoEngine();
  return v ? v->getVideoPreset() : ZRMCallVideoPreset{};
}

void ZRMCallManager::setVideoPreset(ZRMCallVideoPreset preset) {
  if (auto v = getVideoEngine()) v->setVideoPreset(preset);
}

HXVideoSize ZRMCallManager::getMaxVideoSize() {
  auto v = getVideoEngine();
  return v ? v->getMaxVideoSize() : HXVideoSize{};
}

bool ZRMCallManager::SetMaxVideoSize(const HXVideoSize& size) {
  auto v = getVideoEngine();
  return v ? v->SetMaxVideoSize(size) : false;
}

VideoCodecCategory ZRMCallManager::getVideoCodecCategory() {
  auto v = getVideoEngine();
  return v ? v->getVideoCodecCategory() : VideoCodecCategory{};
}

bool ZRMCallManager::setVideoCodecCategory(VideoCodecCategory category) {
  auto v = getVideoEngine();
  return v ? v->setVideoCodecCategory(category) : false;
}

unsigned ZRMCallManager::getVideoMaxAvergeBitrate() {
  auto v = getVideoEngine();
  return v ? v->getVideoMaxAvergeBitrate() : 0;
}

bool ZRMCallManager::setVideoMaxAvergeBitrate(unsigned bitrate) {
  auto v = getVideoEngine();
  return v ? v->setVideoMaxAvergeBitrate(bitrate) : false;
}

bool ZRMCallManager::setCameraOn(int on) {
  HXLOGI("set_camera_on::%s", yesNoText(on));
  auto v = getVideoEngine();
  return v ? v->setCameraOn(on) : false;
}

int ZRMCallManager::isCameraOn() {
  auto v = getVideoEngine();
  return v ? v->isCameraOn() : 0;
}

void ZRMCallManager::setVideoOrientationHint(int hint) {
  if (auto v = getVideoEngine()) v->setVideoPreferredMode(hint);
}

bool ZRMCallManager::SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm algorithm) {
  auto v = getVideoEngine();
  return v ? v->SetVirtualBackgroundAlgorithm(algorithm) : false;
}

VirtualBackgroundAlgorithm ZRMCallManager::GetVirtualBackgroundAlgorithm() {
  auto v = getVideoEngine();
  return v ? v->GetVirtualBackgroundAlgorithm() : VirtualBackgroundAlgorithm{};
}

bool ZRMCallManager::SetVirtualBackgroundBackground(const std::string& path) {
  auto v = getVideoEngine();
  return v ? v->SetVirtualBackgroundBackground(path) : false;
}

std::string ZRMCallManager::GetVirtualBackgroundBackground() {
  auto v = getVideoEngine();
  return v ? v->GetVirtualBackgroundBackground() : std::string();
}
