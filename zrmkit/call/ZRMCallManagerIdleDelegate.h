#pragma once
// A call-manager delegate whose callbacks do nothing: receivers that want
// only a few of its calls override those.
#include <string>

#include "zrmkit/call/ZRMCallManagerDelegate.h"

class HX_EXPORT ZRMCallManagerIdleDelegate : public ZRMCallManagerDelegate {
 public:
  void onInvite(int64_t, int64_t) override {}
  void onCancel(int64_t, int64_t) override {}
  void onCallingTimeout(int64_t, int64_t) override {}
  void onReceiveRing(int64_t, int64_t) override {}
  void onReceiveAccepted(int64_t, int64_t) override {}
  void onReceiveRejected(int64_t, int64_t, int) override {}
  void onReceiveBusy(int64_t, int64_t) override {}
  void onReceiveInvite(int64_t, int64_t, int, std::string) override {}
  void onReceiveCancel(int64_t, int64_t) override {}
  void onAccept(int64_t, int64_t) override {}
  void onReject(int64_t, int64_t) override {}
  void onCalledTimeout(int64_t, int64_t) override {}
  void onCallEstablished(int64_t) override {}
  void onCallEnd(int64_t, int) override {}
  void onMemberStateChange(std::shared_ptr<nlohmann::json>) override {}
  void onMemberJoin(const int64_t*, int, int64_t) override {}
  void onMemberLeave(const int64_t*, int, int64_t) override {}
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {}
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {}
  void onReceiveCustomSignal(ZRMCustomSignal) override {}
  void onCallStatus(std::shared_ptr<ZRMCallStatus>) override {}
  void onAudioEngineReport(int, int64_t) override {}
  void onAudioEngineNotice(int) override {}
  void onAppCommandReceived(const uint8_t*, int, int64_t) override {}
  void onReceiveCustomDataExt(const uint8_t*, int, int64_t) override {}
  void onCallEvent(ZRMCallEvent) override {}
  std::string delegateString1() override { return std::string(); }
  std::string delegateString2() override { return std::string(); }
  std::string delegateString3(std::string) override { return std::string(); }
  void suggestPlaySound(int) override {}
  void beginRecordForSessionID(int64_t) override {}
};
