#include "zrmkit/call/ZRMCallManager.h"

#include <chrono>
#include <future>
#include <thread>

#include <algorithm>

#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMException.h"
#include "zrmsdwan/utils/ZRMJson.h"
#include "zrmsdwan/utils/fn_log.h"

using Json = nlohmann::json;

namespace {

const Json& emptyObject() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

// The transition's user info, or an empty object.
const Json& userInfoOf(const ZRMTransition& t) {
  return t.userInfo && t.userInfo->is_object() ? *t.userInfo : emptyObject();
}

// A number of a transition's user info (most of them come from a peer's
// signal), or fallback when it is absent, not a number or does not fit T.
template <class T = int64_t>
T numberOr(const Json& obj, const char* key, T fallback) {
  T out = fallback;
  if (hxjson::readInteger(obj, key, out) == hxjson::NumberError::kOutOfRange)
    HXLOGW("bad field %s: out of range, read as %lld", key, static_cast<long long>(fallback));
  return out;
}

int64_t int64Or(const Json& obj, const char* key, int64_t fallback) { return numberOr<int64_t>(obj, key, fallback); }

std::vector<std::string> stringsOf(const Json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<int64_t> uidsOf(const Json& v) {
  std::vector<int64_t> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_number_integer()) out.push_back(e.get<int64_t>());
  }
  return out;
}

// A smaller positive "net" in an option lowers the call's.
void lowerNet(ZRMCallInfo& info, const Json& option) {
  if (!option.is_object()) return;
  auto it = option.find("net");
  if (it == option.end() || !it->is_number()) return;
  const int64_t net = int64Or(option, "net", 0);
  if (net > 0 && net < info.net) info.net = static_cast<int32_t>(net);
}

// True when a state is left for InCall (the call came about).
bool leavesForInCall(const std::shared_ptr<ZRMTransition>& t) {
  auto to = t ? t->destinationState() : nullptr;
  return to && to->name == "InCall";
}

}  // namespace

// ===========================================================================
// Construction and teardown
// ===========================================================================

std::shared_ptr<ZRMCallManager> ZRMCallManager::createWithSdwan(std::shared_ptr<ZRMSdwan> sdwan,
                                                               std::shared_ptr<ZRMAudioEngine> audioEngine,
                                                               std::shared_ptr<ZRMVideoEngine> videoEngine,
                                                               std::shared_ptr<ZRMDataEngine> dataEngine) {
  auto cm = std::make_shared<ZRMCallManager>(Token{}, std::move(sdwan), std::move(audioEngine),
                                             std::move(videoEngine), std::move(dataEngine));
  auto video = cm->getVideoEngine();
  if (video) video->setAudioEngine(cm->getAudioEngine());
  cm->setupStateMachine();
  if (video) video->setNetQuality(cm->callQuality_);
  if (auto audio = cm->getAudioEngine()) audio->setNetQuality(cm->callQuality_);
  return cm;
}

ZRMCallManager::ZRMCallManager(Token, std::shared_ptr<ZRMSdwan> sdwan, std::shared_ptr<ZRMAudioEngine> audioEngine,
                               std::shared_ptr<ZRMVideoEngine> videoEngine, std::shared_ptr<ZRMDataEngine> dataEngine)
    : sdwan_(std::move(sdwan)),
      audioEngine_(std::move(audioEngine)),
      videoEngine_(std::move(videoEngine)),
      dataEngine_(std::move(dataEngine)),
      callQuality_(std::make_shared<ZRMCallQuality>()),
      callInfo_(std::make_shared<ZRMCallInfo>()) {
  timers_.reserve(8);
}

ZRMCallManager::~ZRMCallManager() = default;

void ZRMCallManager::setupStateMachine() {
  auto self = shared_from_this();
  auto machine = ZRMStateMachine::create();
  {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    callInfo_ = std::make_shared<ZRMCallInfo>();
    publishCallInfo();
  }

  auto idle = ZRMState::stateWithName("Idle");
  auto calling = ZRMState::stateWithName("Calling");
  auto called = ZRMState::stateWithName("Called");
  auto inCall = ZRMState::stateWithName("InCall");

  const std::vector<std::shared_ptr<ZRMEvent>> events = {
      ZRMEvent::eventWithName("invite", {"Idle"}, calling),
      ZRMEvent::eventWithName("accept", {"Called"}, inCall),
      ZRMEvent::eventWithName("reject", {"Called"}, idle),
      ZRMEvent::eventWithName("cancel", {"Calling"}, idle),
      ZRMEvent::eventWithName("end", {"InCall", "Calling", "Called"}, idle),
      ZRMEvent::eventWithName("invite_member", {"InCall"}, nullptr),
      ZRMEvent::eventWithName("kick_member", {"InCall"}, nullptr),
      ZRMEvent::eventWithName("recv_invite", {"Idle"}, called),
      ZRMEvent::eventWithName("recv_sid_created", {"Calling"}, nullptr),
      ZRMEvent::eventWithName("recv_ring", {"Calling"}, nullptr),
      ZRMEvent::eventWithName("recv_server_ring", {"Calling"}, nullptr),
      ZRMEvent::eventWithName("recv_accept", {"Calling"}, inCall),
      ZRMEvent::eventWithName("recv_reject", {"Calling"}, idle),
      ZRMEvent::eventWithName("recv_cancel", {"InCall", "Called"}, idle),
      ZRMEvent::eventWithName("recv_busy", {"Calling"}, idle),
      ZRMEvent::eventWithName("recv_end", {"Calling", "Called", "InCall"}, idle),
      ZRMEvent::eventWithName("recv_member_state", {"Called", "Calling", "InCall"}, nullptr),
      ZRMEvent::eventWithName("timeout_calling", {"Calling"}, idle),
      ZRMEvent::eventWithName("timeout_called", {"Called"}, idle),
      ZRMEvent::eventWithName("callkit_active_audio", {"Calling", "Called", "InCall"}, nullptr),
      ZRMEvent::eventWithName("callkit_deactive_audio", {"Calling", "Idle", "InCall"}, nullptr),
  };

  bindStateBlocks(self, idle, calling, called, inCall);
  machine->addStates({idle, calling, called, inCall});
  machine->addEvents(events);
  bindEventBlocks(self, *machine);
  // Every block reads and writes the call info; the tasks on the call queue
  // that read it take the same lock.
  auto guardState = [self](ZRMState::Block& block) {
    if (!block) return;
    block = [self, inner = block](std::shared_ptr<ZRMState> s, std::shared_ptr<ZRMTransition> t) {
      std::lock_guard<std::recursive_mutex> g(self->callLock_);
      inner(std::move(s), std::move(t));
      self->publishCallInfo();
    };
  };
  auto guardEvent = [self](ZRMEvent::Block& block) {
    if (!block) return;
    block = [self, inner = block](std::shared_ptr<ZRMEvent> e, std::shared_ptr<ZRMTransition> t) {
      std::lock_guard<std::recursive_mutex> g(self->callLock_);
      inner(std::move(e), std::move(t));
      self->publishCallInfo();
    };
  };
  for (const auto& st : {idle, calling, called, inCall}) {
    guardState(st->willEnterStateBlock);
    guardState(st->didEnterStateBlock);
    guardState(st->willExitStateBlock);
    guardState(st->didExitStateBlock);
    guardState(st->didStayInStateBlock);
  }
  for (const auto& ev : events) {
    guardEvent(ev->willFireEventBlock);
    guardEvent(ev->didFireEventBlock);
  }
  machine->setInitialState(idle);
  std::atomic_store(&stateMachine_, machine);
  machine->activate();
}

void ZRMCallManager::hangUpBeforeClosing() {
  auto q = callQueue();
  if (!q) {
    hangup();  // reports the missing queue
    return;
  }
  auto fireEnd = [](ZRMCallManager& cm) {
    auto machine = cm.stateMachine();
    if (!machine || machine->isInState("Idle")) return;
    cm.fire("end", std::make_shared<Json>(Json::object()), "fire event hangup err:%d, msg: %s, reason: %s");
  };
  if (q->running_in_this_thread()) {
    fireEnd(*this);
  } else {
    // The end goes out on the call queue after what is queued there; the
    // transport must not close before it has.
    auto done = std::make_shared<std::promise<void>>();
    auto sent = done->get_future();
    auto self = shared_from_this();
    ZRMDispatch::sharedInst.asyncOnQueue(*q, [self, done, fireEnd] {
      fireEnd(*self);
      done->set_value();
    });
    if (sent.wait_for(std::chrono::milliseconds(kCloseHangupWaitMs)) != std::future_status::ready) {
      HXLOGW("the hang-up did not run within %d ms; closing anyway", kCloseHangupWaitMs);
      return;
    }
  }
  // The channel's later copies of the end (one per further relay).
  if (auto sm = signalManager()) {
    if (!sm->waitForPendingSends(kCloseCopiesWaitMs)) HXLOGW("copies of the end still pending at close");
  }
}

void ZRMCallManager::close() {
  auto machine = stateMachine();
  if (machine && !machine->isInState("Idle")) hangUpBeforeClosing();
  auto sdwan = getSdwan();
  if (!sdwan) return;
  const int64_t uid = myAccountUid();
  auto self = shared_from_this();
  if (auto sm = signalManager()) {
    sm->unregisterSignalHandler(self, ZRMCallSignal::kCategory);
    sm->unregisterSignalHandler(self, ZRMCustomSignal::kCategory);
  }
  sdwan->close();
  HXLOGI("Call manager for user %lld closed", static_cast<long long>(uid));
}

void ZRMCallManager::destory() {
  auto machine = stateMachine();
  if (machine && !machine->isInState("Idle")) {
    close();
    // Runs again after the hang-up's tasks.
    auto q = requireQueue();
    auto self = shared_from_this();
    ZRMDispatch::sharedInst.asyncOnQueue(*q, [self] { self->destory(); });
    return;
  }
  if (cleaningUp_.load()) {
    auto q = requireQueue();
    auto self = shared_from_this();
    ZRMDispatch::sharedInst.asyncOnQueue(*q, [self] { self->destory(); });
    return;
  }
  std::atomic_store(&sdwan_, std::shared_ptr<ZRMSdwan>());
  std::atomic_store(&videoEngine_, std::shared_ptr<ZRMVideoEngine>());
  std::atomic_store(&audioEngine_, std::shared_ptr<ZRMAudioEngine>());
  std::atomic_store(&dataEngine_, std::shared_ptr<ZRMDataEngine>());
  // Frees the blocks and with them their references to this manager.
  std::atomic_store(&stateMachine_, std::shared_ptr<ZRMStateMachine>());
}

void ZRMCallManager::setTransportSessionFactory(SessionFactory factory) {
  std::lock_guard<std::recursive_mutex> g(callLock_);
  sessionFactory_ = std::move(factory);
}

int ZRMCallManager::getBandwidthUpperLimit() {
  auto session = transportSession();
  if (!session || !session->metrix()) {
    HXLOGI("transportSession is null");
    return 0;
  }
  return session->metrix()->bandwidthUpperLimit.load();
}

void ZRMCallManager::setBandwidthUpperLimit(int kbps) {
  auto session = transportSession();
  if (!session) {
    HXLOGI("transportSession is null");
    return;
  }
  session->setBandwidthUpperLimit(kbps);
}

void ZRMCallManager::sessionOnEvent(std::shared_ptr<ZRMTransportSession>, int event, int64_t uid) {
  notifyDirect([event, uid](ZRMCallManagerDelegate& d) {
    ZRMCallEvent e;
    e.event = event;
    e.uid = uid;
    d.onCallEvent(e);
    HXLOGI("onCallEvent:%d from:%lld", event, static_cast<long long>(uid));
  });
}

void ZRMCallManager::setSubERURatio(int ratio) {
  if (getSdwan()) getSdwan()->sessionRelayParam.store(std::min(100, std::max(0, ratio)));
}

int ZRMCallManager::getSubERURatio() { return getSdwan() ? getSdwan()->sessionRelayParam.load() : 0; }

std::string ZRMCallManager::getCallState() {
  auto machine = stateMachine();
  if (!machine) return std::string();
  auto state = machine->currentState();
  return state ? state->name : std::string();
}

// ===========================================================================
// Signal handler registration
// ===========================================================================

void ZRMCallManager::registerSignalHandler() {
  std::shared_ptr<ZRMSignalHandlerProtocol> handler = shared_from_this();
  // The queue comes first: a signal may arrive as soon as we are registered.
  if (!callQueue()) {
    std::atomic_store(&callQueue_, std::make_shared<ZRMDispatch::Queue>(ZRMDispatch::sharedInst.createSerialQueue()));
  }
  if (auto sm = signalManager()) {
    sm->registerSignalHandler(handler, ZRMCallSignal::kCategory);
    sm->registerSignalHandler(handler, ZRMCustomSignal::kCategory);
    sm->start();
  }
}

// ===========================================================================
// Delegates
// ===========================================================================

void ZRMCallManager::addDelegate(std::shared_ptr<ZRMCallManagerDelegate> delegate) {
  if (!delegate) return;
  std::lock_guard<std::recursive_mutex> lock(delegateLock_);
  delegates_.insert(delegate);
}

void ZRMCallManager::removeDelegate(std::shared_ptr<ZRMCallManagerDelegate> delegate) {
  if (!delegate) return;
  std::lock_guard<std::recursive_mutex> lock(delegateLock_);
  delegates_.erase(delegate);
}

void ZRMCallManager::notifyDirect(const DelegateCall& call) {
  std::vector<std::shared_ptr<ZRMCallManagerDelegate>> live;
  bool expired = false;
  {
    std::lock_guard<std::recursive_mutex> lock(delegateLock_);
    for (const auto& w : delegates_) {
      if (auto d = w.lock()) {
        live.push_back(std::move(d));
      } else {
        expired = true;
      }
    }
  }
  for (const auto& d : live) call(*d);
  if (expired) {
    std::lock_guard<std::recursive_mutex> lock(delegateLock_);
    for (auto it = delegates_.begin(); it != delegates_.end();) it = it->expired() ? delegates_.erase(it) : std::next(it);
  }
}

void ZRMCallManager::didReceiveCustomData(const shared_const_buffer& payload,
                                          std::shared_ptr<ZRMDataFrameContext> context, int64_t from) {
  if (!context || (context->type != 200 && context->type != 201)) return;
  // Frames before registration have no queue to go to: dropped, so nothing
  // is thrown onto the network thread.
  if (!callQueue()) return;
  const int32_t type = context->type;
  notifyPosted({[payload, type, from](ZRMCallManagerDelegate& d) {
    const uint8_t* bytes = payload.empty() ? nullptr : payload.data();
    const int len = static_cast<int>(payload.size());
    if (type == 200) {
      d.onAppCommandReceived(bytes, len, from);
    } else {
      d.onReceiveCustomDataExt(bytes, len, from);
    }
  }});
}

void ZRMCallManager::registerWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int wbid) {
  if (auto data = getDataEngine()) data->registerWhiteboard(std::move(board), wbid);
}

void ZRMCallManager::unRegisterWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int wbid) {
  if (auto data = getDataEngine()) data->unRegisterWhiteboard(std::move(board), wbid);
}

void ZRMCallManager::onAudioVolume(int volume, int64_t from) {
  notifyDirect([volume, from](ZRMCallManagerDelegate& d) { d.onAudioEngineReport(volume, from); });
}

void ZRMCallManager::onSelfAudioVolume(int volume) {
  notifyDirect([volume](ZRMCallManagerDelegate& d) { d.onAudioEngineNotice(volume); });
}

void ZRMCallManager::copyCallTypeToEngines(int32_t callType) {
  if (auto audio = getAudioEngine()) audio->setCallMode(static_cast<ZRMCallMode>(callType));
  if (auto video = getVideoEngine()) video->callType.store(callType);
}

void ZRMCallManager::startQualityRecord() {
  if (!callQuality_) return;
  callQuality_->markJoinSessionStart();
  auto sdwan = getSdwan();
  auto login = sdwan ? sdwan->loginManager : nullptr;
  callQuality_->startSession(sdwan ? sdwan->appId() : std::string(),
                             login ? login->account().countryCode : std::string(), callInfo_->myUid,
                             callInfo_->net);
}

void ZRMCallManager::finishQualityRecord() {
  if (!callQuality_) return;
  callQuality_->setDenoiseLevel(getDenoiseLevel());
  callQuality_->reportSessionEndTime();
  callQuality_->markJoinSessionSuccess();
  if (auto session = transportSession()) {
    callQuality_->setP2PTraffic(session->p2pInBytes() / 1024, session->p2pForwardOutBytes() / 1024);
    int64_t outAvg = -1, outMax = -1, outTotal = -1, inAvg = -1, inMax = -1, inTotal = -1;
    session->getRelayOutTraffic(outAvg, outMax, outTotal);
    session->getRelayInTraffic(inAvg, inMax, inTotal);
    callQuality_->setTraffic(inAvg / 1024, inMax / 1024, inTotal / 1024, outAvg / 1024, outMax / 1024,
                             outTotal / 1024);
  }
  callQuality_->stop();
}

void ZRMCallManager::postQualityReports() {
  auto quality = callQuality_;
  auto weak = std::weak_ptr<ZRMCallManager>(shared_from_this());
  post([quality, weak] {
    auto self = weak.lock();
    auto sdwan = self ? self->getSdwan() : nullptr;
    if (!quality || !sdwan || !sdwan->httpApi || !sdwan->loginManager) return;
    const ZRMAccount account = sdwan->loginManager->account();
    quality->reportCallData(sdwan->httpApi, account);
    quality->reportFrameDataToServer(sdwan->httpApi, account);
  });
}

void ZRMCallManager::prepareDevicesDetached() {
  auto self = shared_from_this();
  std::thread([self] {
    bool microphone = false, speaker = false, camera = false;
    self->prepareDevices(microphone, speaker, camera, false);
  }).detach();
}

void ZRMCallManager::onRemoteVideoFrameReady(int64_t uid, std::shared_ptr<HXVideoImageBuffer> frame,
                                             std::shared_ptr<ZRMVideoFrameContext> context) {
  notifyDirect([&frame, &context, uid](ZRMCallManagerDelegate& d) { d.onRemoteVideoFrame(frame, context, uid); });
}

void ZRMCallManager::onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> frame,
                                            std::shared_ptr<ZRMVideoFrameContext> context) {
  notifyDirect([&frame, &context](ZRMCallManagerDelegate& d) { d.onLocalVideoFrameReady(frame, context); });
}

void ZRMCallManager::onStopAcceptVideoForLowBandwidth(bool stop) {
  if (!stop) return;
  notifyDirect([](ZRMCallManagerDelegate& d) {
    ZRMCallEvent e;
    e.event = 10;
    e.uid = 0;
    d.onCallEvent(e);
  });
}

std::shared_ptr<ZRMDispatch::Queue> ZRMCallManager::requireQueue() const {
  auto q = callQueue();
  if (!q) throw ZRMException(kNoQueueText);
  return q;
}

void ZRMCallManager::post(std::function<void()> task) {
  auto q = requireQueue();
  ZRMDispatch::sharedInst.asyncOnQueue(*q, std::move(task));
}

void ZRMCallManager::notifyPosted(const std::vector<DelegateCall>& calls) {
  auto q = requireQueue();
  auto self = shared_from_this();
  std::lock_guard<std::recursive_mutex> lock(delegateLock_);
  for (auto it = delegates_.begin(); it != delegates_.end();) {
    auto d = it->lock();
    if (!d) {
      it = delegates_.erase(it);
      continue;
    }
    for (const auto& call : calls) {
      ZRMDispatch::sharedInst.asyncOnQueue(*q, [self, d, call] { call(*d); });
    }
    ++it;
  }
}

// ===========================================================================
// Signals
// ===========================================================================

bool ZRMCallManager::sendSignal(const std::shared_ptr<ZRMCallManager>& self,
                                const std::shared_ptr<ZRMSignalPacket>& packet) {
  if (!self || !packet) return false;
  auto sm = self->signalManager();
  if (!sm || !sm->isReady()) return false;
  return sm->sendSignal(*packet);
}

std::shared_ptr<ZRMCallSignal> ZRMCallManager::callSignal(int32_t type) const {
  auto s = ZRMCallSignal::init();
  s->type = type;
  s->toUid = callInfo_->peerUid;
  s->sessionId = callInfo_->sessionId;
  return s;
}

void ZRMCallManager::send(const std::shared_ptr<ZRMCallSignal>& signal) {
  sendSignal(shared_from_this(), signal->packetOfSignal());
}

std::shared_ptr<ZRMSignalManager> ZRMCallManager::signalManager() const {
  return getSdwan() ? getSdwan()->signalManager : nullptr;
}

int64_t ZRMCallManager::myAccountUid() const {
  if (!getSdwan() || !getSdwan()->loginManager) return 0;
  return getSdwan()->loginManager->account().uid;
}

std::vector<std::string> ZRMCallManager::selectedRelays() const {
  return getSdwan() ? getSdwan()->selectedUdpRelays() : std::vector<std::string>();
}

void ZRMCallManager::publishIds() {
  loggedMyUid_.store(callInfo_->myUid);
  loggedSessionId_.store(callInfo_->sessionId);
}

void ZRMCallManager::logFire(const char* when, const char* event) {
  HXLOGI("%lld :%lld %s fire %s event.", static_cast<long long>(callInfo_->myUid),
         static_cast<long long>(callInfo_->sessionId), when, event);
}

int ZRMCallManager::reasonCode(const ZRMTransition& t) {
  // A peer's reject or end without a usable code still counts, as code 0.
  const Json& ui = userInfoOf(t);
  auto info = ui.find("info");
  if (info == ui.end() || !info->is_object()) return 0;
  return numberOr<int32_t>(*info, "code", 0);
}

// ===========================================================================
// The machine's blocks
// ===========================================================================

void ZRMCallManager::bindStateBlocks(const std::shared_ptr<ZRMCallManager>& self, const std::shared_ptr<ZRMState>& idle,
                                     const std::shared_ptr<ZRMState>& calling, const std::shared_ptr<ZRMState>& called,
                                     const std::shared_ptr<ZRMState>& inCall) {
  idle->willEnterStateBlock = [self](std::shared_ptr<ZRMState>, std::shared_ptr<ZRMTransition>) {
    if (self->getSdwan() && self->getSdwan()->loginManager) HXLOG_AS(2, "ZRMCallManager::setupStateMachine", "Will enter Idle state.");
  };
  idle->didEnterStateBlock = [self](std::shared_ptr<ZRMState>, std::shared_ptr<ZRMTransition>) {
    self->didEnterIdle();
  };
  calling->didEnterStateBlock = [self](std::shared_ptr<ZRMState>, std::shared_ptr<ZRMTransition>) {
    self->startQualityRecord();
    HXLOG_AS(2, "ZRMCallManager::setupStateMachine", "Did enter Calling state.");
    HXLOG_AS(2, "ZRMCallManager::setupStateMachine", "enter calling state, sid: %lld",
             static_cast<long long>(self->callInfo_->sessionId));
    if (self->callInfo_->media == 2) {
      self->prepareDevicesDetached();
      if (auto video = self->getVideoEngine()) {
        std::shared_ptr<ZRMVideoEngineDelegate> me = self;
        video->setDelegate(me);
      }
    }
    self->startTimer("callingTimeoutTimer", self->callInfo_->callType == 2 ? 10000 : 30000,
                     [](ZRMCallManager& cm) { cm.callingTimeout(); });
  };
  calling->willExitStateBlock = [self](std::shared_ptr<ZRMState>, std::shared_ptr<ZRMTransition> t) {
    HXLOG_AS(2, "ZRMCallManager::setupStateMachine", "Will exit Calling state.");
    if (leavesForInCall(t)) return;
    if (auto video = self->getVideoEngine()) {
      video->Stop();
      video->setDelegate(nullptr);
    }
  };
  called->didEnterStateBlock = [self](std::shared_ptr<ZRMState>, std::shared_ptr<ZRMTransition>) {
    self->startQualityRecord();
    HXLOG_AS(2, "ZRMCallManager::setupStateMachine", "Did enter called state.");
    if (self->callInfo_->media == 2) self->prepareDevicesDetached();
    self->startTimer("calledTimeoutTimer", 29000, [](ZRMCallManager& cm) { cm.calledTimeout(); });
  };
  called->willExitStateBlock = [self](std::shared_ptr<ZRMState>, std::shared_ptr<ZRMTransition> t) {
    HXLOG_AS(2, "ZRMCallManager::setupStateMachine", "Will exit called state.");
    if (leavesForInCall(t)) return;
    if (auto video = self->getVideoEngine()) video->Stop();
  };
  inCall->willEnterStateBlock = [self](std::shared_ptr<ZRMState>, std::shared_ptr<ZRMTransition>) {
    self->willEnterInCall();
  };
  inCall->willExitStateBlock = [self](std::shared_ptr<ZRMState>, std::shared_ptr<ZRMTransition>) {
    self->willExitInCall();
  };
}

void ZRMCallManager::bindEventBlocks(const std::shared_ptr<ZRMCallManager>& self, ZRMStateMachine& machine) {
  using EventPtr = std::shared_ptr<ZRMEvent>;
  using TransitionPtr = std::shared_ptr<ZRMTransition>;
  auto on = [&machine](const char* name) { return machine.eventNamed(name); };
  // Session id and peer are read when the callbacks are posted.
  auto ids = [self] { return std::make_pair(self->callInfo_->sessionId, self->callInfo_->peerUid); };

  on("invite")->willFireEventBlock = [self](EventPtr, TransitionPtr t) { self->willFireInvite(*t); };
  on("invite")->didFireEventBlock = [self](EventPtr, TransitionPtr) {
    self->logFire("did", "invite");
    self->notifyPosted({[](ZRMCallManagerDelegate& d) { d.suggestPlaySound(5); }});
  };
  on("accept")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr) {
    self->logFire("will", "accept");
    self->send(self->callSignal(ZRMCallSignal::kAccept));
    auto [sid, peer] = ids();
    self->notifyPosted({[sid = sid, peer = peer](ZRMCallManagerDelegate& d) { d.onAccept(sid, peer); },
                        [sid = sid](ZRMCallManagerDelegate& d) { d.onCallEstablished(sid); },
                        [](ZRMCallManagerDelegate& d) { d.suggestPlaySound(0); }});
  };
  on("reject")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr) {
    self->logFire("will", "reject");
    self->send(self->callSignal(ZRMCallSignal::kReject));
    auto [sid, peer] = ids();
    self->notifyPosted({[sid = sid, peer = peer](ZRMCallManagerDelegate& d) { d.onReject(sid, peer); },
                        [](ZRMCallManagerDelegate& d) { d.suggestPlaySound(0); }});
  };
  on("cancel")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr) {
    self->logFire("will", "cancel");
    if (self->callInfo_->sessionId != 0) self->send(self->callSignal(ZRMCallSignal::kCancel));
    auto [sid, peer] = ids();
    self->notifyPosted({[sid = sid, peer = peer](ZRMCallManagerDelegate& d) { d.onCancel(sid, peer); },
                        [](ZRMCallManagerDelegate& d) { d.suggestPlaySound(0); }});
  };
  on("end")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr t) {
    self->logFire("will", "end");
    auto s = self->callSignal(ZRMCallSignal::kEnd);
    if (t->userInfo) s->info = std::make_shared<Json>(*t->userInfo);
    self->send(s);
    auto [sid, peer] = ids();
    (void)peer;
    self->notifyPosted({[sid = sid](ZRMCallManagerDelegate& d) { d.onCallEnd(sid, 0); }});
  };
  on("invite_member")->willFireEventBlock = [self](EventPtr, TransitionPtr t) {
    self->willFireMemberOperation(*t, "invite");
  };
  on("kick_member")->willFireEventBlock = [self](EventPtr, TransitionPtr t) {
    self->willFireMemberOperation(*t, "kick");
  };
  on("recv_invite")->willFireEventBlock = [self](EventPtr, TransitionPtr t) { self->willFireRecvInvite(*t); };
  on("recv_invite")->didFireEventBlock = [self](EventPtr, TransitionPtr) {
    auto s = self->callSignal(ZRMCallSignal::kRing);
    s->option = std::make_shared<Json>(Json{{"net", self->callInfo_->net}});
    self->send(s);
  };
  on("recv_sid_created")->willFireEventBlock = [self](EventPtr, TransitionPtr t) {
    self->willFireRecvSidCreated(*t);
  };
  on("recv_ring")->willFireEventBlock = [self](EventPtr, TransitionPtr t) {
    self->logFire("will", "recv_ring");
    const Json& ui = userInfoOf(*t);
    auto it = ui.find("option");
    if (it != ui.end()) lowerNet(*self->callInfo_, *it);
  };
  on("recv_accept")->willFireEventBlock = [self](EventPtr, TransitionPtr t) { self->willFireRecvAccept(*t); };
  on("recv_accept")->didFireEventBlock = [self, ids](EventPtr, TransitionPtr) {
    self->logFire("will", "recv_accept");
    auto sid = ids().first;
    self->notifyPosted({[sid](ZRMCallManagerDelegate& d) { d.onCallEstablished(sid); }});
  };
  on("recv_reject")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr t) {
    self->logFire("will", "recv_reject");
    const int code = reasonCode(*t);
    auto [sid, peer] = ids();
    self->notifyPosted(
        {[sid = sid, peer = peer, code](ZRMCallManagerDelegate& d) { d.onReceiveRejected(sid, peer, code); }});
  };
  on("recv_cancel")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr) {
    self->logFire("will", "recv_cancel");
    auto [sid, peer] = ids();
    self->notifyPosted({[sid = sid, peer = peer](ZRMCallManagerDelegate& d) { d.onReceiveCancel(sid, peer); }});
  };
  on("recv_busy")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr) {
    self->logFire("will", "recv_busy");
    auto [sid, peer] = ids();
    self->notifyPosted({[sid = sid, peer = peer](ZRMCallManagerDelegate& d) { d.onReceiveBusy(sid, peer); }});
  };
  on("recv_end")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr t) {
    self->logFire("will", "recv_end");
    const int code = reasonCode(*t);
    auto sid = ids().first;
    self->notifyPosted({[sid, code](ZRMCallManagerDelegate& d) { d.onCallEnd(sid, code); },
                        [](ZRMCallManagerDelegate& d) { d.suggestPlaySound(0); }});
  };
  for (const char* name : {"recv_cancel", "recv_busy", "recv_end"}) {
    on(name)->didFireEventBlock = [](EventPtr, TransitionPtr) {};
  }
  on("recv_member_state")->willFireEventBlock = [self](EventPtr, TransitionPtr t) {
    self->willFireRecvMemberState(*t);
  };
  on("timeout_calling")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr) {
    self->logFire("will", "timeout_calling");
    self->send(self->callSignal(ZRMCallSignal::kCancel));
    auto [sid, peer] = ids();
    self->notifyPosted({[sid = sid, peer = peer](ZRMCallManagerDelegate& d) { d.onCallingTimeout(sid, peer); }});
  };
  on("timeout_called")->willFireEventBlock = [self, ids](EventPtr, TransitionPtr) {
    self->logFire("will", "timeout_called");
    self->send(self->callSignal(ZRMCallSignal::kReject));
    auto [sid, peer] = ids();
    self->notifyPosted({[sid = sid, peer = peer](ZRMCallManagerDelegate& d) { d.onCalledTimeout(sid, peer); }});
  };
}

void ZRMCallManager::willFireInvite(const ZRMTransition& t) {
  logFire("will", "invite");
  if (auto audio = getAudioEngine()) {
    audio->PrepareAudioSession();
    audio->setSpeaker(0);
  }
  const Json& ui = userInfoOf(t);
  ZRMCallInfo& info = *callInfo_;
  info.myUid = myAccountUid();
  info.peerUid = int64Or(ui, "to", 0);
  info.sessionId = int64Or(ui, "sid", 0);
  info.inviteeUids = ui.contains("callees") ? uidsOf(ui["callees"]) : std::vector<int64_t>();
  info.relays = ui.contains("relays") ? stringsOf(ui["relays"]) : std::vector<std::string>();
  info.net = 100;
  info.media = numberOr<int32_t>(ui, "media", 0);
  info.callType = info.peerUid == -1 ? 2 : 1;
  copyCallTypeToEngines(info.callType);
  publishIds();

  std::shared_ptr<ZRMCallSignal> s;
  if (info.sessionId != 0) {
    s = callSignal(ZRMCallSignal::kInvite);
    s->option = std::make_shared<Json>(Json{{"net", info.net}, {"media", info.media}});
    s->info = std::make_shared<Json>(Json{{"relays", info.relays}});
    if (info.peerUid != -1) {
      HXLOGW("cannot join multiparty call with error peer:%llu", static_cast<unsigned long long>(info.peerUid));
    }
  } else {
    s = callSignal(ZRMCallSignal::kSidRequest);
    s->toUid = -1;
  }
  auto packet = s->packetOfSignal();
  sendSignal(shared_from_this(), packet);
  startTimer("retrySendInviteTimer1", 3000, [s, packet](ZRMCallManager& cm) { cm.resendOpening(s, packet, 1); });
  startTimer("retrySendInviteTimer2", 7000, [s, packet](ZRMCallManager& cm) { cm.resendOpening(s, packet, 2); });
  if (info.sessionId != 0) {
    const int64_t sid = info.sessionId;
    const int64_t peer = info.peerUid;
    notifyPosted({[sid, peer](ZRMCallManagerDelegate& d) { d.onInvite(sid, peer); }});
  }
}

void ZRMCallManager::willFireRecvSidCreated(const ZRMTransition& t) {
  logFire("will", "recv_sid_created");
  const int64_t sid = int64Or(userInfoOf(t), "sid", 0);
  ZRMCallInfo& info = *callInfo_;
  if (info.sessionId != 0) {
    HXLOGW("receive sid %lld when sid %lld exsited", static_cast<long long>(sid),
           static_cast<long long>(info.sessionId));
    return;
  }
  info.sessionId = sid;
  publishIds();
  auto self = shared_from_this();
  post([self] {
    // Runs on the call queue, after the firing; reads the call as it is then.
    std::lock_guard<std::recursive_mutex> g(self->callLock_);
    ZRMCallInfo& ci = *self->callInfo_;
    auto s = self->callSignal(ZRMCallSignal::kInvite);
    s->option = std::make_shared<Json>(Json{{"net", ci.net}, {"media", ci.media}});
    if (!ci.inviteeUids.empty()) {
      s->info = std::make_shared<Json>(
          Json{{"op", "invite"}, {"opsrc", ci.myUid}, {"members", ci.inviteeUids}, {"relays", ci.relays}});
    } else if (!ci.relays.empty()) {
      s->info = std::make_shared<Json>(Json{{"relays", ci.relays}});
    } else {
      HXLOGW("relays == nil while call invite");
      return;
    }
    self->send(s);
  });
  const int64_t me = info.myUid;
  notifyPosted({[sid, me](ZRMCallManagerDelegate& d) { d.onInvite(sid, me); }});
}

void ZRMCallManager::willFireRecvInvite(const ZRMTransition& t) {
  logFire("will", "recv_invite");
  if (auto audio = getAudioEngine()) audio->PrepareAudioSession();
  const Json& ui = userInfoOf(t);
  ZRMCallInfo& info = *callInfo_;
  info.peerUid = int64Or(ui, "from", 0);
  info.sessionId = int64Or(ui, "sid", 0);
  info.relays = ui.contains("relays") ? stringsOf(ui["relays"]) : std::vector<std::string>();
  if (ui.contains("callees")) info.inviteeUids = uidsOf(ui["callees"]);
  info.myUid = myAccountUid();
  info.net = 100;
  const Json& option = ui.contains("option") ? ui["option"] : emptyObject();
  lowerNet(info, option);
  info.media = option.is_object() && option.contains("media") && option["media"].is_number()
                   ? numberOr<int32_t>(option, "media", 0)
                   : 0;
  if (ui.contains("lastRelayChangeTime")) info.lastRelayChangeTime = int64Or(ui, "lastRelayChangeTime", 0);
  info.inviterUid = ui.contains("opsrc") ? int64Or(ui, "opsrc", -1) : info.peerUid;
  info.callType = info.peerUid == -1 ? 2 : 1;
  copyCallTypeToEngines(info.callType);
  publishIds();
  const int64_t sid = info.sessionId;
  const int64_t peer = info.peerUid;
  const int media = info.media;
  notifyPosted({[](ZRMCallManagerDelegate& d) { d.suggestPlaySound(6); },
                [sid, peer, media](ZRMCallManagerDelegate& d) {
                  d.onReceiveInvite(sid, peer, media, "notificationTitle");
                }});
}

void ZRMCallManager::willFireRecvAccept(const ZRMTransition& t) {
  logFire("will", "recv_accept");
  const Json& ui = userInfoOf(t);
  ZRMCallInfo& info = *callInfo_;
  if (ui.contains("relays")) info.relays = stringsOf(ui["relays"]);
  if (ui.contains("lastRelayChangeTime")) info.lastRelayChangeTime = int64Or(ui, "lastRelayChangeTime", 0);
  if (ui.contains("media")) info.media = numberOr<int32_t>(ui, "media", 0);
  const int64_t sid = info.sessionId;
  const int64_t peer = info.peerUid;
  notifyPosted({[sid, peer](ZRMCallManagerDelegate& d) { d.onReceiveAccepted(sid, peer); },
                [](ZRMCallManagerDelegate& d) { d.suggestPlaySound(0); }});
}

void ZRMCallManager::willFireMemberOperation(const ZRMTransition& t, const char* op) {
  logFire("will", std::string(op) == "invite" ? "invite_member" : "kick_member");
  auto s = callSignal(ZRMCallSignal::kMemberOperation);
  s->toUid = -1;
  const Json& ui = userInfoOf(t);
  if (ui.contains("callees")) {
    s->info = std::make_shared<Json>(Json{{"op", op}, {"opsrc", callInfo_->myUid}, {"members", ui["callees"]}});
  }
  send(s);
}

void ZRMCallManager::willFireRecvMemberState(const ZRMTransition& t) {
  logFire("will", "recv_member_state");
  ZRMCallInfo& info = *callInfo_;
  if (info.callType == 1) {
    // "member state received in a 1:1 call, switching to multiparty" (GBK).
    HXLOGI("1:1\xc4\xa3\xca\xbd\xd6\xd0\xa3\xac\xca\xd5\xb5\xbdmember state\xa3\xac\xc7\xd0\xbb\xbb\xb5\xbd\xb6\xe0\xb7\xbd\xc4\xa3\xca\xbd");
    info.callType = 2;
    info.peerUid = -1;
    copyCallTypeToEngines(info.callType);
  }
  const Json& ui = userInfoOf(t);
  auto snapshot = std::make_shared<Json>(ui.contains("info") ? ui["info"] : Json::object());
  info.setParticipantInfo(snapshot);
  auto active = info.activeParticipants();
  if (callQuality_ && active) {
    auto members = std::make_shared<std::set<int64_t>>();
    for (const auto& [uid, idx] : *active) members->insert(uid);
    callQuality_->invalidateVideoCatonParam(members, info.myUid);
  }
  if (!active || active->find(info.myUid) == active->end()) {
    auto machine = stateMachine();
    // "no longer in the multiparty call; the kick signal may have been missed" (GBK).
    if (machine && machine->isInState("InCall")) {
      HXLOGW("\xd7\xd4\xbc\xba\xd2\xd1\xbe\xad\xb2\xbb\xd4\xda\xb6\xe0\xb7\xbd\xcd\xa8\xbb\xb0\xd6\xd0\xa3\xac\xbf\xc9\xc4\xdc\xb1\xbb\xcc\xdf\xb3\xf6\xb5\xc4\xd0\xc5\xc1\xee\xc3\xbb\xd3\xd0\xca\xd5\xb5\xbd. Need async hangup self.");
      auto self = shared_from_this();
      post([self] { self->hangup(); });
    } else {
      HXLOGW("\xd7\xd4\xbc\xba\xd2\xd1\xbe\xad\xb2\xbb\xd4\xda\xb6\xe0\xb7\xbd\xcd\xa8\xbb\xb0\xd6\xd0\xa3\xac\xbf\xc9\xc4\xdc\xb1\xbb\xcc\xdf\xb3\xf6\xb5\xc4\xd0\xc5\xc1\xee\xc3\xbb\xd3\xd0\xca\xd5\xb5\xbd. Needn't async hangup self: Not in call state.");
    }
  }
  if (auto audio = getAudioEngine()) audio->setActiveParticipants(active);
  // The video engine decodes only senders it knows to be in the call.
  if (auto video = getVideoEngine()) video->setActiveParticipants(active);
  if (auto session = transportSession()) {
    session->setActiveParticipants(active ? std::make_shared<std::unordered_map<int64_t, int32_t>>(*active)
                                          : std::make_shared<std::unordered_map<int64_t, int32_t>>());
  }
  const int64_t sid = info.sessionId;
  std::vector<DelegateCall> calls;
  if (snapshot->is_object() && snapshot->contains("states") && (*snapshot)["states"].is_object()) {
    for (auto it = (*snapshot)["states"].begin(); it != (*snapshot)["states"].end(); ++it) {
      if (recordStarted_) break;
      if (it.key().rfind("804", 0) == 0) continue;
      recordStarted_ = true;
      calls.push_back([sid](ZRMCallManagerDelegate& d) { d.beginRecordForSessionID(sid); });
    }
  }
  calls.push_back([snapshot](ZRMCallManagerDelegate& d) { d.onMemberStateChange(snapshot); });
  auto joined = std::make_shared<std::vector<int64_t>>(info.newJoin());
  if (!joined->empty()) {
    calls.push_back([joined, sid](ZRMCallManagerDelegate& d) {
      d.onMemberJoin(joined->data(), static_cast<int>(joined->size()), sid);
    });
  }
  auto left = std::make_shared<std::vector<int64_t>>(info.newLeave());
  if (!left->empty()) {
    calls.push_back([left, sid](ZRMCallManagerDelegate& d) {
      d.onMemberLeave(left->data(), static_cast<int>(left->size()), sid);
    });
  }
  notifyPosted(calls);
}

void ZRMCallManager::didEnterIdle() {
  if (getSdwan() && getSdwan()->loginManager) HXLOGI("Did enter Idle state.");
  callInfo_->reset();
  publishIds();
  std::unordered_map<std::string, std::shared_ptr<ZRMTimer>> timers;
  {
    std::lock_guard<std::mutex> lock(timersLock_);
    timers.swap(timers_);
    timers_.reserve(8);
  }
  if (timers.empty()) return;
  for (auto& [name, timer] : timers) {
    const size_t n = timer ? timer->cancel() : 0;
    HXLOGI("Canceled timer: %s, canceled size: %d", name.c_str(), static_cast<int>(n));
  }
  if (auto sm = signalManager()) sm->printStatistics();
  postQualityReports();
}

void ZRMCallManager::willEnterInCall() {
  ZRMCallInfo& info = *callInfo_;
  if (callQuality_) {
    callQuality_->setSessionId(info.sessionId);
    callQuality_->markJoinSessionEnd();
    callQuality_->startCpuMonitor();
  }
  HXLOG_AS(2, "ZRMCallManager::setupStateMachine", "%lld :%lld will enter incall state.",
           static_cast<long long>(info.myUid), static_cast<long long>(info.sessionId));
  std::shared_ptr<ZRMTransportSession> session;
  if (sessionFactory_ || getSdwan()) {
    try {
      session = sessionFactory_ ? sessionFactory_(info.sessionId, info.relays)
                                : getSdwan()->newTransportSession(info.sessionId, info.relays, 0);
    } catch (const std::exception& e) {
      HXLOGE("cannot create the transport session of %lld: %s", static_cast<long long>(info.sessionId), e.what());
    }
  }
  if (!session) {
    // No media without a session: end the call instead of running without one.
    HXLOGE("transport session of %lld could not be created; hanging up", static_cast<long long>(info.sessionId));
    const int64_t sid = info.sessionId;
    auto self = shared_from_this();
    post([self] { self->hangup(); });
    notifyPosted({[sid](ZRMCallManagerDelegate& d) { d.onCallEnd(sid, -1); }});
  } else {
    std::atomic_store(&transportSession_, session);
    std::shared_ptr<ZRMTransportSessionDelegate> me = shared_from_this();
    session->setDelegate(me);
    session->setCallType(info.net);
    if (auto active = info.activeParticipants()) {
      session->setActiveParticipants(std::make_shared<std::unordered_map<int64_t, int32_t>>(*active));
    }
    if (auto audio = getAudioEngine()) {
      auto link = std::make_shared<ZRMCallAudioLink>(session, audio);
      std::atomic_store(&audioLink_, link);
      session->setAudioDelegate(link);
      audio->setTransportSession(link);
      audio->setMediaType(info.media);
      audio->Start();
      std::shared_ptr<ZRMAudioEngineDelegate> me = shared_from_this();
      audio->setDelegate(me);
      // Video calls use the loudspeaker; audio-only calls do not.
      audio->setSpeaker(info.media == 2 ? 1 : 0);
    }
    if (info.media == 2) {
      if (auto video = getVideoEngine()) {
        video->setTransportSession(session);
        video->Start();
        // Known members before the first snapshot in the call; the engine
        // keeps them only once started.
        video->setActiveParticipants(info.activeParticipants());
        std::shared_ptr<ZRMVideoEngineDelegate> me = shared_from_this();
        video->setDelegate(me);
      }
    }
    if (auto data = getDataEngine()) {
      data->set_transportSession(session);
      data->Start();
      std::shared_ptr<ZRMDataEngineDelegate> me = shared_from_this();
      data->setDelegate(me);
    }
  }
  if (callQuality_) {
    auto video = getVideoEngine();
    callQuality_->setVideoCoding(video ? static_cast<int>(video->getVideoCodecCategory()) : 0, info.relays);
  }
  startTimer("callStatusChangeTimer", 1000, [](ZRMCallManager& cm) { cm.callStatusChange(); });
  startTimer("keepAlivedStateTimer", 1000, [](ZRMCallManager& cm) { cm.keepAlivedState(); });
  startTimer("incallTimeoutTimer", 10000, [](ZRMCallManager& cm) { cm.incallTimeout(); });
  HXLOGI("Adding temp keepalive check.");
  startKeepAliveWatchdog(shared_from_this(), timerNamed("keepAlivedStateTimer"));
}

void ZRMCallManager::willExitInCall() {
  finishQualityRecord();
  HXLOG_AS(2, "ZRMCallManager::setupStateMachine", "%lld :%lld will exit incall state.",
           static_cast<long long>(callInfo_->myUid), static_cast<long long>(callInfo_->sessionId));
  cleaningUp_.store(true);
  auto self = shared_from_this();
  post([self] { self->cleanUpCall(); });
}

void ZRMCallManager::cleanUpCall() {
  auto session = std::atomic_exchange(&transportSession_, std::shared_ptr<ZRMTransportSession>());
  if (session) {
    session->close();
    session->setDelegate(nullptr);
    session->setAudioDelegate(nullptr);
    if (auto audio = getAudioEngine()) {
      audio->Stop();
      audio->setDelegate(nullptr);
      audio->setTransportSession(nullptr);
    }
    std::atomic_store(&audioLink_, std::shared_ptr<ZRMCallAudioLink>());
    if (auto video = getVideoEngine()) {
      video->Stop();
      video->setDelegate(nullptr);
    }
    recordStarted_ = false;
    if (auto data = getDataEngine()) {
      data->Stop();
      data->setDelegate(nullptr);
    }
    HXLOGI("callmanager call clean finish");
  } else {
    HXLOGI("transportSession is null");
  }
  cleaningUp_.store(false);
}
