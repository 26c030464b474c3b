// The call timers: resends of the opening signal, the calling and called
// timeouts, and the three in-call chains (status, keep-alive, silence).
#include "zrmkit/call/ZRMCallManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "zrmkit/call/ZRMCallStatus.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

using Json = nlohmann::json;

void ZRMCallManager::startTimer(const std::string& name, int64_t delayMs, std::function<void(ZRMCallManager&)> task) {
  auto q = requireQueue();
  auto self = shared_from_this();
  auto timer = ZRMDispatch::sharedInst.scheduleOnQueue(*q, [self, task] { task(*self); }, delayMs);
  std::lock_guard<std::mutex> lock(timersLock_);
  timers_[name] = timer;
}

std::vector<std::string> ZRMCallManager::timerNames() {
  std::lock_guard<std::mutex> lock(timersLock_);
  std::vector<std::string> names;
  for (const auto& [name, timer] : timers_) names.push_back(name);
  return names;
}

std::string ZRMCallManager::stateName() {
  auto machine = stateMachine();
  auto state = machine ? machine->currentState() : nullptr;
  return state ? state->name : std::string();
}

void ZRMCallManager::resendOpening(const std::shared_ptr<ZRMCallSignal>& signal,
                                   const std::shared_ptr<ZRMSignalPacket>& packet, int which) {
  {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    // A "sid_request" (session 0) is stale once the session id arrived.
    if (stateName() != "Calling" || signal->sessionId != callInfo_->sessionId) return;
  }
  if (which == 1) {
    HXLOGI("resend singal in calling state after 3 seconds");
  } else {
    HXLOGI("resend singal in calling state after 7 seconds");
  }
  sendSignal(shared_from_this(), packet);
}

void ZRMCallManager::callingTimeout() {
  const std::string state = stateName();
  if (state != "Calling") {
    HXLOGI("current state is %s, stop schedule `callingTimeout` task.", state.c_str());
    return;
  }
  HXLOGI("calling timeout.");
  fire("timeout_calling", std::make_shared<Json>(Json::object()), "fire event calling timeout err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::calledTimeout() {
  const std::string state = stateName();
  if (state != "Called") {
    HXLOGI("current state is %s, stop schedule `calledTimeout` task.", state.c_str());
    return;
  }
  HXLOGI("called timeout.");
  fire("timeout_called", std::make_shared<Json>(Json::object()), "fire event called timeout err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::callStatusChange() {
  const std::string state = stateName();
  if (state != "InCall") {
    HXLOGI("current state is %s, stop schedule `callStatusChange` task.", state.c_str());
    return;
  }
  if (nextRandom() % 5 == 0) HXLOGI("(1/5) check call status.");
  auto session = transportSession();
  if (!session) {
    HXLOGI("transportSession is null");
    return;
  }
  auto status = std::make_shared<ZRMCallStatus>();
  status->trafficIn = static_cast<int32_t>(session->lastSecondReceivedKB());
  status->trafficOut = static_cast<int32_t>(session->lastSecondSentKB());
  status->bandwidthDown = session->bandwidthDown();
  status->bandwidthUp = session->bandwidthUp();
  status->rtt = session->avgRTT();
  status->repairRate = session->suggestedRepairRate();
  if (auto audio = getAudioEngine()) {
    status->audioQuality = audio->getAudioQuality();
    status->jitterBufferLossRate = audio->getJitterBuffersAverageLossRateIns();
  }
  status->voiceRatio = 0;
  status->denoiseOn = 1;
  status->jitterCount = session->jitterCount();
  status->lossRateDown = session->recentLossDown();
  status->lossRateUp = session->recentLossUp();
  status->networkReachable = 1;
  if (auto m = session->metrix()) {
    if (m->isNetworkLost()) {
      status->networkReachable = -2;
    } else if (m->isReceiveStalled()) {
      status->networkReachable = -1;
    }
  }
  if (auto sm = signalManager()) sm->setLossRateUp(status->lossRateUp);
  if (callQuality_) {
    callQuality_->addCallStatusSample(session->bandwidthUp() / 1024, session->bandwidthDown() / 1024, session->avgRTT(),
                                      session->averageRTTOfOthers(), session->recentLossUp(),
                                      session->recentLossDown());
    callQuality_->addNetworkQuality(status->getNetworkQuality());
  }
  {
    std::lock_guard<std::recursive_mutex> lock(delegateLock_);
    for (auto it = delegates_.begin(); it != delegates_.end();) {
      auto d = it->lock();
      if (!d) {
        it = delegates_.erase(it);
        continue;
      }
      d->onCallStatus(status);
      ++it;
    }
  }
  startTimer("callStatusChangeTimer", 1000, [](ZRMCallManager& cm) { cm.callStatusChange(); });
}

void ZRMCallManager::keepAlivedState() {
  const std::string state = stateName();
  if (state != "InCall") {
    HXLOGI("current state is %s, stop schedule `keepAlivedState` task.", state.c_str());
    return;
  }
  int32_t callType;
  {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    callType = callInfo_->callType;
    HXLOGI("keep alive state. mode:%d, change time:%lld", callType, static_cast<long long>(callInfo_->lastChangeTime));
  }
  if (callType == 2) {
    auto self = shared_from_this();
    sendStateSync(self, transportSession(), callInfo_);
    const int64_t gap = ZRMClock::serverNowMs() - lastSignalTime_.load();
    if (gap < 0 || gap > 7500) sendStateSync(self, transportSession(), callInfo_);
  }
  startTimer("keepAlivedStateTimer", 5000, [](ZRMCallManager& cm) { cm.keepAlivedState(); });
}

void ZRMCallManager::incallTimeout() {
  const std::string state = stateName();
  if (state != "InCall") {
    HXLOGI("current state is %s, stop schedule `incallTimeout` task.", state.c_str());
    return;
  }
  HXLOGI("incall timeout check for too long to read any data in session");
  bool check;
  {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    check = callInfo_->callType == 2 && callInfo_->activeParticipants() != nullptr;
  }
  if (check) {
    const int64_t now = ZRMClock::serverNowMs();
    const int64_t lastSignal = lastSignalTime_.load();
    const int64_t signalGap = now - lastSignal;
    // Without a session the call counts as silent.
    auto session = transportSession();
    const int64_t transportReceive = session ? static_cast<int64_t>(session->lastReceiveTime()) : 0;
    const int64_t mediaGap = now - transportReceive;
    // A receive time after `now` is a datagram that came in while this check
    // ran (or a server-time correction since): fresh, as for signalling.
    const bool mediaAlive = session && mediaGap <= 60000;
    const bool signalAlive = signalGap <= 60000;
    if (!(mediaAlive && signalAlive)) {
      // "no signalling sync for 60 s, hanging up" (GBK).
      HXLOGW("60\xc3\xeb\xc3\xbb\xd3\xd0\xca\xd5\xb5\xbd\xd0\xc5\xc1\xee\xcd\xac\xb2\xbd\xa3\xac\xb3\xac\xca\xb1\xb9\xd2\xb6\xcf. "
             "curr:%lld, last recv:%lld. trans-recv:%lld",
             static_cast<long long>(now), static_cast<long long>(lastSignal), static_cast<long long>(transportReceive));
      auto self = shared_from_this();
      const bool resetSignal = signalGap > 60000;
      post([self, resetSignal] {
        self->hangup();
        if (resetSignal) {
          if (auto sm = self->signalManager()) sm->resetSignalChannel();
        }
      });
      return;
    }
  }
  startTimer("incallTimeoutTimer", 10000, [](ZRMCallManager& cm) { cm.incallTimeout(); });
}

std::shared_ptr<ZRMTimer> ZRMCallManager::timerNamed(const std::string& name) {
  std::lock_guard<std::mutex> lock(timersLock_);
  auto it = timers_.find(name);
  return it == timers_.end() ? nullptr : it->second;
}

void ZRMCallManager::startKeepAliveWatchdog(const std::shared_ptr<ZRMCallManager>& self,
                                            std::weak_ptr<ZRMTimer> first) {
  std::weak_ptr<ZRMCallManager> weak = self;
  // 3 s on the library clock from the call's start, not from the thread's:
  // on a busy machine the thread may start late. Ends early once the
  // manager is gone.
  const int64_t until = ZRMClock::steadyMs() + 3000;
  std::thread([weak, first, until] {
    while (ZRMClock::steadyMs() < until) {
      if (weak.expired()) return;
      const int64_t left = until - ZRMClock::steadyMs();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(1, std::min<int64_t>(left, 20))));
    }
    auto cm = weak.lock();
    if (!cm) return;
    auto q = cm->callQueue();
    if (!q) return;
    // The check runs on the call queue, so it never races the timers'
    // handlers or a state change made there.
    ZRMDispatch::sharedInst.asyncOnQueue(*q, [weak, first] {
      if (auto m = weak.lock()) m->keepAliveCheck(first);
    });
  }).detach();
}

void ZRMCallManager::keepAliveCheck(const std::weak_ptr<ZRMTimer>& first) {
  auto origin = first.lock();
  if (!origin) {
    HXLOGI("temp keepalive check: already fired. PASS.");
    return;
  }
  auto current = timerNamed("keepAlivedStateTimer");
  if (!current) {
    if (stateName() == "Idle") {
      HXLOGI("temp keepalive check: NOT fired but in IDLE. PASS.");
      return;
    }
    HXLOGW("temp keepalive check: NOT fired and cannot find this timer.");
    keepAlivedState();
    return;
  }
  if (current != origin) {
    HXLOGI("temp keepalive check: Already fired (but origin tmr valid). PASS.");
    return;
  }
  HXLOGW("temp keepalive check: NOT fired. fire it forcely.");
  // The stalled first run must not start a second keep-alive chain later.
  origin->cancel();
  keepAlivedState();
  auto& dispatch = ZRMDispatch::sharedInst;
  dispatch.scheduleOnQueue(dispatch.serialQ(), [] { HXLOGI("temp keepalive check2: timer in serial queue"); }, 10);
  dispatch.scheduleOnQueue(dispatch.sharedQ(), [] { HXLOGI("temp keepalive check2: timer in shared queue"); }, 10);
  dispatch.asyncOnQueue(dispatch.serialQ(), [] { HXLOGI("temp keepalive check3: async in serial queue"); });
}
