#pragma once
// The class controller's call-manager delegate. The media library calls it
// on its own threads; it touches no controller state, it logs each callback
// and turns the ones the class acts on into Qt signals, emitted on the
// thread the delegate lives on (the GUI thread) in the order the library
// called. Each callback's arguments travel to that thread in an event of
// their own, which the thread sanitizer can follow.
#include <QMetaType>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zrmkit/call/ZRMBaseDelegate.h"
#include "zrmkit/call/ZRMCallStatus.h"

Q_DECLARE_METATYPE(ZRMCallEvent)
Q_DECLARE_METATYPE(ZRMCustomSignal)
Q_DECLARE_METATYPE(std::vector<int64_t>)
Q_DECLARE_METATYPE(std::shared_ptr<ZRMCallStatus>)

class QLClassManCtlCallDelegate : public QObject, public ZRMBaseDelegate {
  Q_OBJECT

 public:
  QLClassManCtlCallDelegate() : QObject(nullptr) {}
  // Owned through this: the last holder may be a library thread in the
  // middle of a callback; the object then goes on its own thread.
  static std::shared_ptr<QLClassManCtlCallDelegate> create();

  // --- ZRMCallManagerDelegate (library threads) ---
  void onInvite(int64_t sessionId, int64_t callee) override;
  void onCancel(int64_t sessionId, int64_t callee) override;
  void onCallingTimeout(int64_t sessionId, int64_t callee) override;
  void onReceiveRing(int64_t sessionId, int64_t callee) override;
  void onReceiveAccepted(int64_t sessionId, int64_t callee) override;
  void onReceiveRejected(int64_t sessionId, int64_t callee, int reason) override;
  void onReceiveBusy(int64_t sessionId, int64_t callee) override;
  void onReceiveInvite(int64_t sessionId, int64_t caller, int media, std::string title) override;
  void onReceiveCancel(int64_t sessionId, int64_t caller) override;
  void onAccept(int64_t sessionId, int64_t caller) override;
  void onReject(int64_t sessionId, int64_t caller) override;
  void onCalledTimeout(int64_t sessionId, int64_t caller) override;
  void onCallEstablished(int64_t sessionId) override;
  void onCallEnd(int64_t sessionId, int reason) override;
  void onMemberStateChange(std::shared_ptr<nlohmann::json> memberState) override;
  void onMemberJoin(const int64_t* uids, int count, int64_t sessionId) override;
  void onMemberLeave(const int64_t* uids, int count, int64_t sessionId) override;
  void onReceiveCustomSignal(ZRMCustomSignal signal) override;
  void onCallStatus(std::shared_ptr<ZRMCallStatus> status) override;
  void onCallEvent(ZRMCallEvent event) override;
  void suggestPlaySound(int sound) override;
  void beginRecordForSessionID(int64_t sessionId) override;

 signals:
  void callEstablished(int64_t sessionId);
  void membersJoined(std::vector<int64_t> memberList, int64_t sessionId);
  void membersLeaved(std::vector<int64_t> memberList, int64_t sessionId);
  void callEnd(int64_t sessionId, int reasonCode);
  void callCancel(int64_t sessionId, int64_t callee);
  void callEventReceived(ZRMCallEvent event, int64_t from);
  void customSignalReceived(ZRMCustomSignal signal);
  void callingTimeout(int64_t sessionId, int64_t callee);
  void networkQualityReceived(int q);
  void callStatusReceived(std::shared_ptr<ZRMCallStatus> status);
  void callBusyReceived(int64_t sessionId, int64_t callee);

 protected:
  bool event(QEvent* e) override;

 private:
  // Runs emitter on the delegate's thread.
  void post(std::function<void()> emitter);
};
