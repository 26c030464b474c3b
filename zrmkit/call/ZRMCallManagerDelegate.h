#pragma once
// The host's view of the call manager: its callback interface and the value
// types those callbacks carry.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "zrmkit/call/ZRMCustomSignal.h"
#include "zrmsdwan/utils/hx_export.h"

class HXVideoImageBuffer;
class ZRMVideoFrameContext;
class ZRMCallStatus;

// A transport or engine event for the host: member layout changes (50, 51,
// 60, 61) with the user they concern, a video engine event (10, user 0).
struct ZRMCallEvent {
  int event = 0;
  int64_t uid = 0;
};

// Callbacks of the call manager. Posted callbacks run on the call manager's
// queue; the others on the thread named in each comment. Implementations
// hand them to their own thread.
class HX_EXPORT ZRMCallManagerDelegate {
 public:
  virtual ~ZRMCallManagerDelegate() = default;
  // --- posted by the call state machine ---
  virtual void onInvite(int64_t sessionId, int64_t callee) = 0;
  virtual void onCancel(int64_t sessionId, int64_t callee) = 0;
  virtual void onCallingTimeout(int64_t sessionId, int64_t callee) = 0;
  virtual void onReceiveRing(int64_t sessionId, int64_t callee) = 0;  // never called
  virtual void onReceiveAccepted(int64_t sessionId, int64_t callee) = 0;
  virtual void onReceiveRejected(int64_t sessionId, int64_t callee, int reason) = 0;
  virtual void onReceiveBusy(int64_t sessionId, int64_t callee) = 0;
  virtual void onReceiveInvite(int64_t sessionId, int64_t caller, int media, std::string title) = 0;
  virtual void onReceiveCancel(int64_t sessionId, int64_t caller) = 0;
  virtual void onAccept(int64_t sessionId, int64_t caller) = 0;
  virtual void onReject(int64_t sessionId, int64_t caller) = 0;
  virtual void onCalledTimeout(int64_t sessionId, int64_t caller) = 0;
  virtual void onCallEstablished(int64_t sessionId) = 0;
  virtual void onCallEnd(int64_t sessionId, int reason) = 0;
  virtual void onMemberStateChange(std::shared_ptr<nlohmann::json> participantInfo) = 0;
  virtual void onMemberJoin(const int64_t* uids, int count, int64_t sessionId) = 0;
  virtual void onMemberLeave(const int64_t* uids, int count, int64_t sessionId) = 0;
  // --- direct, video engine thread ---
  virtual void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                                  std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  // The same with the sender's uid; by default it hands the frame to the
  // form without the uid.
  virtual void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                                  std::shared_ptr<ZRMVideoFrameContext> context, int64_t uid) {
    onRemoteVideoFrame(std::move(image), std::move(context));
  }
  virtual void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> image,
                                      std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  // --- direct, signal channel thread ---
  virtual void onReceiveCustomSignal(ZRMCustomSignal signal) = 0;
  // --- direct, call queue ---
  virtual void onCallStatus(std::shared_ptr<ZRMCallStatus> status) = 0;
  // --- direct, audio engine thread ---
  virtual void onAudioEngineReport(int volume, int64_t uid) = 0;
  virtual void onAudioEngineNotice(int volume) = 0;
  // --- posted by the data engine callback ---
  virtual void onAppCommandReceived(const uint8_t* data, int length, int64_t sender) = 0;
  virtual void onReceiveCustomDataExt(const uint8_t* data, int length, int64_t sender) = 0;
  // --- direct, transport or video engine thread ---
  virtual void onCallEvent(ZRMCallEvent event) = 0;
  // Not called by the call manager.
  virtual std::string delegateString1() = 0;
  virtual std::string delegateString2() = 0;
  virtual std::string delegateString3(std::string text) = 0;
  // --- posted by the call state machine ---
  virtual void suggestPlaySound(int sound) = 0;
  virtual void beginRecordForSessionID(int64_t sessionId) = 0;
};
