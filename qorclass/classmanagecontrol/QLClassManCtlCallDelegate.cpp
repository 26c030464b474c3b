#include "qorclass/classmanagecontrol/QLClassManCtlCallDelegate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <nlohmann/json.hpp>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorclass/utils/QLIntCasts.h"
#include "qorclass/utils/QLSharedQObject.h"

namespace {

void logThread() { LOGFMTD("sdk call back thread id = %p", static_cast<void*>(QThread::currentThreadId())); }

using qlint::ll;

std::string compact(const std::shared_ptr<nlohmann::json>& j) {
  if (!j) return "null";
  // Texts from peers may not be valid UTF-8.
  return j->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<int64_t> copyUids(const int64_t* uids, int count) {
  if (!uids || count <= 0) return {};
  return std::vector<int64_t>(uids, uids + count);
}

// One callback's signal, carried to the delegate's thread.
struct EmitEvent : QEvent {
  static QEvent::Type kind() {
    static const int t = QEvent::registerEventType();
    return static_cast<QEvent::Type>(t);
  }
  explicit EmitEvent(std::function<void()> f) : QEvent(kind()), emitter(std::move(f)) {}
  std::function<void()> emitter;
};

}  // namespace

std::shared_ptr<QLClassManCtlCallDelegate> QLClassManCtlCallDelegate::create() {
  return qlShareQObject(new QLClassManCtlCallDelegate());
}

void QLClassManCtlCallDelegate::post(std::function<void()> emitter) {
  auto* e = new EmitEvent(std::move(emitter));
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

bool QLClassManCtlCallDelegate::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);  // before anything of the event is read
  if (e->type() != EmitEvent::kind()) return QObject::event(e);
  static_cast<EmitEvent*>(e)->emitter();
  return true;
}

void QLClassManCtlCallDelegate::onInvite(int64_t sessionId, int64_t callee) {
  logThread();
  LOGFMTD("[%s] sdk callback onInvite, sessionId = %lld, callee = %lld", "QLClassManCtlCallDelegate::onInvite",
          ll(sessionId), ll(callee));
}

void QLClassManCtlCallDelegate::onCancel(int64_t sessionId, int64_t callee) {
  logThread();
  LOGFMTD("[%s] sdk callback cancel, sessionId = %lld, callee = %lld", "QLClassManCtlCallDelegate::onCancel",
          ll(sessionId), ll(callee));
  post([this, sessionId, callee] { emit callCancel(sessionId, callee); });
}

void QLClassManCtlCallDelegate::onCallingTimeout(int64_t sessionId, int64_t callee) {
  logThread();
  LOGFMTD("[%s] sdk callback onCallingTimeout, sessionId = %lld, callee = %lld",
          "QLClassManCtlCallDelegate::onCallingTimeout", ll(sessionId), ll(callee));
  post([this, sessionId, callee] { emit callingTimeout(sessionId, callee); });
}

void QLClassManCtlCallDelegate::onReceiveRing(int64_t sessionId, int64_t callee) {
  LOGFMTD("[%s] sdk callback onReceiveRing, sessionId = %lld, callee = %lld",
          "QLClassManCtlCallDelegate::onReceiveRing", ll(sessionId), ll(callee));
}

void QLClassManCtlCallDelegate::onReceiveAccepted(int64_t sessionId, int64_t callee) {
  LOGFMTD("[%s] sdk callback onReceiveAccepted, sessionId = %lld, callee = %lld",
          "QLClassManCtlCallDelegate::onReceiveAccepted", ll(sessionId), ll(callee));
}

void QLClassManCtlCallDelegate::onReceiveRejected(int64_t sessionId, int64_t callee, int reason) {
  LOGFMTD("[%s] sdk callback onReceiveRejected, sessionId = %lld, callee = %lld, reasonCode = %d",
          "QLClassManCtlCallDelegate::onReceiveRejected", ll(sessionId), ll(callee), reason);
}

void QLClassManCtlCallDelegate::onReceiveBusy(int64_t sessionId, int64_t callee) {
  LOGFMTD("[%s] sdk callback onReceiveBusy, sessionId = %lld, callee = %lld",
          "QLClassManCtlCallDelegate::onReceiveBusy", ll(sessionId), ll(callee));
  post([this, sessionId, callee] { emit callBusyReceived(sessionId, callee); });
}

void QLClassManCtlCallDelegate::onReceiveInvite(int64_t sessionId, int64_t caller, int media, std::string title) {
  LOGFMTD("[%s] sdk callback onReceiveInvite, sessionId = %lld, caller = %lld, mediaType = %d, title = %s",
          "QLClassManCtlCallDelegate::onReceiveInvite", ll(sessionId), ll(caller), media, title.c_str());
}

void QLClassManCtlCallDelegate::onReceiveCancel(int64_t sessionId, int64_t caller) {
  LOGFMTD("[%s] sdk callback onReceiveCancel, sessionId = %lld, caller = %lld",
          "QLClassManCtlCallDelegate::onReceiveCancel", ll(sessionId), ll(caller));
}

void QLClassManCtlCallDelegate::onAccept(int64_t sessionId, int64_t caller) {
  LOGFMTD("[%s] sdk callback onAccept, sessionId = %lld, caller = %lld", "QLClassManCtlCallDelegate::onAccept",
          ll(sessionId), ll(caller));
}

void QLClassManCtlCallDelegate::onReject(int64_t sessionId, int64_t caller) {
  LOGFMTD("[%s] sdk callback onReject, sessionId = %lld, caller = %lld", "QLClassManCtlCallDelegate::onReject",
          ll(sessionId), ll(caller));
}

void QLClassManCtlCallDelegate::onCalledTimeout(int64_t sessionId, int64_t caller) {
  logThread();
  LOGFMTD("[%s] sdk callback called timeout, sessionId = %lld, caller = %lld",
          "QLClassManCtlCallDelegate::onCalledTimeout", ll(sessionId), ll(caller));
}

void QLClassManCtlCallDelegate::onCallEstablished(int64_t sessionId) {
  logThread();
  LOGFMTD("[%s] sdk callback call established, sessionId = %lld", "QLClassManCtlCallDelegate::onCallEstablished",
          ll(sessionId));
  post([this, sessionId] { emit callEstablished(sessionId); });
}

void QLClassManCtlCallDelegate::onCallEnd(int64_t sessionId, int reason) {
  logThread();
  LOGFMTD("[%s] sdk callback call end, sessionId = %lld, reasonCode = %d", "QLClassManCtlCallDelegate::onCallEnd",
          ll(sessionId), reason);
  post([this, sessionId, reason] { emit callEnd(sessionId, reason); });
}

void QLClassManCtlCallDelegate::onMemberStateChange(std::shared_ptr<nlohmann::json> memberState) {
  LOGFMTD("[%s] sdk callback onMemberStateChange, memberState = %s", "QLClassManCtlCallDelegate::onMemberStateChange",
          compact(memberState).c_str());
}

void QLClassManCtlCallDelegate::onMemberJoin(const int64_t* uids, int count, int64_t sessionId) {
  logThread();
  std::vector<int64_t> list = copyUids(uids, count);
  LOGFMTD("[%s] sdk callback members joined, size = %d, sessionId = %lld", "QLClassManCtlCallDelegate::onMemberJoin",
          static_cast<int>(list.size()), ll(sessionId));
  for (int64_t uid : list)
    LOGFMTD("[%s] sdk callback member joined, uid = %lld", "QLClassManCtlCallDelegate::onMemberJoin", ll(uid));
  post([this, list = std::move(list), sessionId] { emit membersJoined(list, sessionId); });
}

void QLClassManCtlCallDelegate::onMemberLeave(const int64_t* uids, int count, int64_t sessionId) {
  logThread();
  std::vector<int64_t> list = copyUids(uids, count);
  LOGFMTD("[%s] sdk callback members leaved, size = %d, sessionId = %lld", "QLClassManCtlCallDelegate::onMemberLeave",
          static_cast<int>(list.size()), ll(sessionId));
  for (int64_t uid : list)
    LOGFMTD("[%s] sdk callback member leave, uid = %lld", "QLClassManCtlCallDelegate::onMemberLeave", ll(uid));
  post([this, list = std::move(list), sessionId] { emit membersLeaved(list, sessionId); });
}

void QLClassManCtlCallDelegate::onReceiveCustomSignal(ZRMCustomSignal signal) {
  logThread();
  LOGFMTD("[%s] sdk callback receive custom signal:sessionId = %lld, option = %s, info = %s",
          "QLClassManCtlCallDelegate::onReceiveCustomSignal", ll(signal.sessionId), compact(signal.option).c_str(),
          compact(signal.info).c_str());
  post([this, signal] { emit customSignalReceived(signal); });
}

void QLClassManCtlCallDelegate::onCallStatus(std::shared_ptr<ZRMCallStatus> status) {
  if (!status) return;
  const int q = status->getNetworkQuality();
  post([this, q, status] {
    emit networkQualityReceived(q);
    emit callStatusReceived(status);
  });
}

void QLClassManCtlCallDelegate::onCallEvent(ZRMCallEvent event) {
  logThread();
  LOGFMTD("[%s] sdk callback call event, event = %d, from = %lld", "QLClassManCtlCallDelegate::onCallEvent",
          event.event, ll(event.uid));
  post([this, event] { emit callEventReceived(event, event.uid); });
}

void QLClassManCtlCallDelegate::suggestPlaySound(int sound) {
  LOGFMTD("[%s] sdk callback suggestPlaySound, sound = %d", "QLClassManCtlCallDelegate::suggestPlaySound", sound);
}

void QLClassManCtlCallDelegate::beginRecordForSessionID(int64_t sessionId) {
  LOGFMTD("[%s] sdk callback beginRecordForSessionID, sessionId = %lld",
          "QLClassManCtlCallDelegate::beginRecordForSessionID", ll(sessionId));
}
