#pragma once
// The call controller: the call state machine (Idle, Calling, Called,
// InCall), the call operations the host drives it with, the call signals it
// sends, and the delegate callbacks it posts.
//
//   auto cm = ZRMCallManager::createWithSdwan(sdwan, audio, video, data);
//   cm->registerSignalHandler();              // creates the call queue
//   cm->addDelegate(host);
//   cm->joinMultiparty(sid, 2, nullptr, nullptr);
//   ...
//   cm->close();
//   cm->destory();                           // breaks the block -> manager cycle
//
// Threads: every call operation, every posted delegate callback and the call
// timers run on the call queue, one at a time. Received signals are handled
// on the signal channel's thread and fire events there; the state machine
// serialises all firings.
//
// Locks, outermost first; a lock is never taken while one below it is held:
//   1. the state machine's own lock: held for the whole of every firing, so
//      every state and event block runs under it.
//   2. callLock_: guards callInfo_ and sessionFactory_. Every state and event
//      block runs under it as well: setupStateMachine wraps each block in a
//      guard that takes callLock_ (and publishes the copy getCallInfo hands
//      out afterwards), so the blocks themselves do not show the lock.
//      Receive handlers and queue tasks take it briefly to read or write
//      callInfo_; none of them fires an event while holding it.
//   3. leaf locks, each held alone and only for its own member:
//      timersLock_ (timers_), receivedLock_ (the remembered signal ids) and
//      delegateLock_ (delegates_; recursive because the custom signal and
//      call status callbacks run under it and may add or remove delegates).
//      Callbacks made under delegateLock_ reach only lock-free parts of the
//      manager (getCallInfo, getCallState, posting operations).
// Everything else shared is atomic (marked at the member).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/call/ZRMCallAudioLink.h"
#include "zrmkit/call/ZRMCallInfo.h"
#include "zrmkit/call/ZRMCallManagerDelegate.h"
#include "zrmkit/call/ZRMCallSignal.h"
#include "zrmkit/call/ZRMCustomSignal.h"
#include "zrmkit/data/ZRMDataEngine.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmkit/call/statemachine/ZRMStateMachine.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMSdwan;
class ZRMCallQuality;

// What the host reaches of the call manager.
class HX_EXPORT ZRMCallManagerProtocol {
 public:
  // Called once on the call queue after the event was fired, with 0.
  using Completion = std::function<void(int32_t)>;

  virtual ~ZRMCallManagerProtocol() = default;

  // Microphone, speaker and camera readiness; the microphone is started when
  // asked and ready.
  virtual void prepareDevices(bool& microphone, bool& speaker, bool& camera, bool startMicrophone) = 0;
  virtual void releaseDevices() = 0;
  virtual void callOneOne(int64_t callee, int media, std::shared_ptr<void> extra, Completion done) = 0;
  virtual void callMultiparty(const std::vector<int64_t>& callees, int media, std::shared_ptr<void> extra,
                              Completion done) = 0;
  virtual void joinMultiparty(int64_t sessionId, int media, std::shared_ptr<void> extra, Completion done) = 0;
  virtual void inviteMultiparty(const std::vector<int64_t>& uids, int64_t sessionId, Completion done) = 0;
  virtual void kickMultiparty(const std::vector<int64_t>& uids, int64_t sessionId, Completion done) = 0;
  virtual void accept() = 0;
  virtual void reject() = 0;
  virtual void cancel() = 0;
  virtual void hangup() = 0;
  virtual void hangupAndCloseSession() = 0;
  // Custom data frames: type 200 (plain) and 201 (Ext), to one user or to all.
  virtual void sendCustomData(const std::vector<uint8_t>& data, int64_t uid) = 0;
  virtual void broadcastCustomData(const std::vector<uint8_t>& data) = 0;
  virtual void sendCustomDataExt(const std::vector<uint8_t>& data, int64_t uid) = 0;
  virtual void broadcastCustomDataExt(const std::vector<uint8_t>& data) = 0;
  // False when it was not sent (no signal channel, or larger than a signal
  // datagram receivers take).
  virtual bool sendCustomSignal(ZRMCustomSignal signal) = 0;
  virtual void requestRecord(int type) = 0;
  virtual std::shared_ptr<ZRMCallInfo> getCallInfo() = 0;
  virtual std::string getCallState() = 0;
  virtual void addDelegate(std::shared_ptr<ZRMCallManagerDelegate> delegate) = 0;
  virtual void removeDelegate(std::shared_ptr<ZRMCallManagerDelegate> delegate) = 0;
  virtual void registerWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int wbid) = 0;
  virtual void unRegisterWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int wbid) = 0;
  // Video settings, forwarded to the video engine (a harmless answer
  // without one).
  virtual ZRMVideoCameraPosition getCameraPosition() = 0;
  virtual void setCameraPosition(ZRMVideoCameraPosition position) = 0;
  virtual unsigned getVideoAverageBitrate() = 0;
  virtual void setVideoAverageBitrate(unsigned bitrate) = 0;
  virtual int getVideoFramerate() = 0;
  virtual void setVideoFramerate(int framerate) = 0;
  virtual ZRMCallVideoPreset getVideoPreset() = 0;
  virtual void setVideoPreset(ZRMCallVideoPreset preset) = 0;
  virtual HXVideoSize getMaxVideoSize() = 0;
  virtual bool SetMaxVideoSize(const HXVideoSize& size) = 0;
  virtual VideoCodecCategory getVideoCodecCategory() = 0;
  virtual bool setVideoCodecCategory(VideoCodecCategory category) = 0;
  virtual unsigned getVideoMaxAvergeBitrate() = 0;
  virtual bool setVideoMaxAvergeBitrate(unsigned bitrate) = 0;
  virtual bool setCameraOn(int on) = 0;
  virtual int isCameraOn() = 0;
  virtual void setVideoOrientationHint(int hint) = 0;
  virtual bool SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm algorithm) = 0;
  virtual VirtualBackgroundAlgorithm GetVirtualBackgroundAlgorithm() = 0;
  virtual bool SetVirtualBackgroundBackground(const std::string& path) = 0;
  virtual std::string GetVirtualBackgroundBackground() = 0;
  // Audio settings, forwarded to the audio engine (0 / nothing without one).
  virtual int getAudioQuality() = 0;
  virtual void setAudioQuality(int quality) = 0;
  virtual int getAudioSampleRate() = 0;
  virtual void setAudioSampleRate(int rate) = 0;
  virtual int isSpeakerOn() = 0;
  virtual void setSpeaker(int on) = 0;
  virtual void setMute(int mute) = 0;
  virtual void setSpeakerMute(int mute) = 0;
  virtual int isMuted() = 0;
  virtual int isSpeakerMuted() = 0;
  virtual void setDenoiseLevel(int level) = 0;
  virtual int getDenoiseLevel() = 0;
  virtual int getMaxMixNum() = 0;
  virtual void setMaxMixNum(int n) = 0;
  virtual std::shared_ptr<HXExternalAudioStreamProtocol> addExternalAudioStream(int sampleRate, int channels) = 0;
  virtual void removeExternalAudioStream(int streamIndex) = 0;
  virtual void setAudioPreferredMode(ZRMCallAudioPreferredMode mode) = 0;
  // Upper limit of the call's bandwidth (kbit/s); 0 without a session.
  virtual int getBandwidthUpperLimit() = 0;
  virtual void setBandwidthUpperLimit(int kbps) = 0;
  // Share of relaying through peers, 0-100, for the sessions created after.
  virtual void setSubERURatio(int ratio) = 0;
  virtual int getSubERURatio() = 0;
  virtual void close() = 0;
  virtual void setupStateMachine() = 0;
};

class HX_EXPORT ZRMCallManager : public ZRMCallManagerProtocol,
                                 public ZRMSignalHandlerProtocol,
                                 public ZRMTransportSessionDelegate,
                                 public ZRMAudioEngineDelegate,
                                 public ZRMVideoEngineDelegate,
                                 public ZRMDataEngineDelegate,
                                 public std::enable_shared_from_this<ZRMCallManager> {
  struct Token {};

 public:
  // Thrown (as a ZRMException) by anything that needs the call queue before
  // registerSignalHandler made it.
  static constexpr const char* kNoQueueText =
      "Call registerSignalHandler before any other function! (Or maybe you need call ZRMKit::registerWithOption if "
      "you use ZRMKit only)";

  static std::shared_ptr<ZRMCallManager> createWithSdwan(std::shared_ptr<ZRMSdwan> sdwan,
                                                         std::shared_ptr<ZRMAudioEngine> audioEngine,
                                                         std::shared_ptr<ZRMVideoEngine> videoEngine,
                                                         std::shared_ptr<ZRMDataEngine> dataEngine);
  ZRMCallManager(Token, std::shared_ptr<ZRMSdwan> sdwan, std::shared_ptr<ZRMAudioEngine> audioEngine,
                 std::shared_ptr<ZRMVideoEngine> videoEngine, std::shared_ptr<ZRMDataEngine> dataEngine);
  ~ZRMCallManager() override;

  // --- ZRMCallManagerProtocol ---
  void prepareDevices(bool& microphone, bool& speaker, bool& camera, bool startMicrophone) override;
  void releaseDevices() override;
  void callOneOne(int64_t callee, int media, std::shared_ptr<void> extra, Completion done) override;
  void callMultiparty(const std::vector<int64_t>& callees, int media, std::shared_ptr<void> extra,
                      Completion done) override;
  void joinMultiparty(int64_t sessionId, int media, std::shared_ptr<void> extra, Completion done) override;
  void inviteMultiparty(const std::vector<int64_t>& uids, int64_t sessionId, Completion done) override;
  void kickMultiparty(const std::vector<int64_t>& uids, int64_t sessionId, Completion done) override;
  void accept() override;
  void reject() override;
  void cancel() override;
  void hangup() override;
  void hangupAndCloseSession() override;
  void sendCustomData(const std::vector<uint8_t>& data, int64_t uid) override;
  void broadcastCustomData(const std::vector<uint8_t>& data) override;
  void sendCustomDataExt(const std::vector<uint8_t>& data, int64_t uid) override;
  void broadcastCustomDataExt(const std::vector<uint8_t>& data) override;
  bool sendCustomSignal(ZRMCustomSignal signal) override;
  void requestRecord(int type) override;
  // A copy of the call's record as it is now (the record itself changes on
  // the signal and queue threads).
  std::shared_ptr<ZRMCallInfo> getCallInfo() override;
  // The media of the call (2: audio and video), for a host that answers an
  // invitation with other media than it asked for; call before accept.
  void setCallMedia(int32_t media);
  // Who asked for the invitation being answered (ZRMCallInfo::inviterUid),
  // read under the call lock: onReceiveInvite can run before the copy that
  // getCallInfo hands out is refreshed.
  int64_t inviterUid();
  std::string getCallState() override;
  void addDelegate(std::shared_ptr<ZRMCallManagerDelegate> delegate) override;
  void removeDelegate(std::shared_ptr<ZRMCallManagerDelegate> delegate) override;
  void registerWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int wbid) override;
  void unRegisterWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int wbid) override;
  ZRMVideoCameraPosition getCameraPosition() override;
  void setCameraPosition(ZRMVideoCameraPosition position) override;
  unsigned getVideoAverageBitrate() override;
  void setVideoAverageBitrate(unsigned bitrate) override;
  int getVideoFramerate() override;
  void setVideoFramerate(int framerate) override;
  ZRMCallVideoPreset getVideoPreset() override;
  void setVideoPreset(ZRMCallVideoPreset preset) override;
  HXVideoSize getMaxVideoSize() override;
  bool SetMaxVideoSize(const HXVideoSize& size) override;
  VideoCodecCategory getVideoCodecCategory() override;
  bool setVideoCodecCategory(VideoCodecCategory category) override;
  unsigned getVideoMaxAvergeBitrate() override;
  bool setVideoMaxAvergeBitrate(unsigned bitrate) override;
  bool setCameraOn(int on) override;
  int isCameraOn() override;
  void setVideoOrientationHint(int hint) override;
  bool SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm algorithm) override;
  VirtualBackgroundAlgorithm GetVirtualBackgroundAlgorithm() override;
  bool SetVirtualBackgroundBackground(const std::string& path) override;
  std::string GetVirtualBackgroundBackground() override;
  int getAudioQuality() override;
  void setAudioQuality(int quality) override;
  int getAudioSampleRate() override;
  void setAudioSampleRate(int rate) override;
  int isSpeakerOn() override;
  void setSpeaker(int on) override;
  void setMute(int mute) override;
  void setSpeakerMute(int mute) override;
  int isMuted() override;
  int isSpeakerMuted() override;
  void setDenoiseLevel(int level) override;
  int getDenoiseLevel() override;
  int getMaxMixNum() override;
  void setMaxMixNum(int n) override;
  std::shared_ptr<HXExternalAudioStreamProtocol> addExternalAudioStream(int sampleRate, int channels) override;
  void removeExternalAudioStream(int streamIndex) override;
  void setAudioPreferredMode(ZRMCallAudioPreferredMode mode) override;
  // No filter with a null pointer; otherwise the set of the count ids.
  void setAudioAcceptList(const int64_t* uids, int count);
  HXDefAudioFilterConfig getDefaultAudioFilterConfig();
  void setDefaultAudioFilterConfig(const HXDefAudioFilterConfig& config);
  int getBandwidthUpperLimit() override;
  void setBandwidthUpperLimit(int kbps) override;
  void setSubERURatio(int ratio) override;
  int getSubERURatio() override;
  void close() override;
  void setupStateMachine() override;

  // --- ZRMSignalHandlerProtocol ---
  void onReceivedSignalPacket(const ZRMSignalPacket& packet) override;

  // --- ZRMTransportSessionDelegate ---
  void sessionOnEvent(std::shared_ptr<ZRMTransportSession> session, int event, int64_t uid) override;
  // --- ZRMAudioEngineDelegate (audio engine threads) ---
  void onAudioVolume(int volume, int64_t from) override;
  void onSelfAudioVolume(int volume) override;
  // --- ZRMVideoEngineDelegate (video engine threads) ---
  void onRemoteVideoFrameReady(int64_t uid, std::shared_ptr<HXVideoImageBuffer> frame,
                               std::shared_ptr<ZRMVideoFrameContext> context) override;
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> frame,
                              std::shared_ptr<ZRMVideoFrameContext> context) override;
  // A non-zero flag reaches the host as call event 10 (user 0).
  void onStopAcceptVideoForLowBandwidth(bool stop) override;

  std::shared_ptr<ZRMAudioEngine> getAudioEngine() { return std::atomic_load(&audioEngine_); }
  std::shared_ptr<ZRMVideoEngine> getVideoEngine() const { return std::atomic_load(&videoEngine_); }
  std::shared_ptr<ZRMDataEngine> getDataEngine() const { return std::atomic_load(&dataEngine_); }
  // The transport entry (empty after destory).
  std::shared_ptr<ZRMSdwan> getSdwan() const { return std::atomic_load(&sdwan_); }

  // --- ZRMDataEngineDelegate (network thread) ---
  void didReceiveCustomData(const shared_const_buffer& payload, std::shared_ptr<ZRMDataFrameContext> context,
                            int64_t from) override;

  // Registers for call and custom signals at the transport's signal manager
  // and creates the call queue (kept when it exists).
  void registerSignalHandler();
  // How long close waits for the hang-up of a running call to be sent, and
  // then for the signal channel's later copies of it.
  static constexpr int kCloseHangupWaitMs = 2000;
  static constexpr int kCloseCopiesWaitMs = 1000;
  // Releases transport, engines and state machine once no call is active and
  // no clean-up is pending; otherwise hangs up and runs again on the queue.
  void destory();

  // Receive handlers of the call signals (called from onReceivedSignalPacket
  // on the signal channel's thread, and from the call queue for a delayed
  // member state).
  virtual void receiveCallAccept(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallInvite(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallSidCreated(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallRing(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallServerRing(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallReject(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallCancel(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallEnd(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallBusy(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallMemberState(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallStateInfo(std::shared_ptr<ZRMCallSignal> signal);
  virtual void receiveCallNewRelays(std::shared_ptr<ZRMCallSignal> signal);

  // Call timers (run on the call queue).
  void callingTimeout();
  void calledTimeout();
  void callStatusChange();
  void keepAlivedState();
  void incallTimeout();
  // Names of the running timers (for inspection).
  std::vector<std::string> timerNames();

  // Asks the signalling server for the call's state; sent only with a
  // transport session.
  static void sendStateSync(const std::shared_ptr<ZRMCallManager>& self,
                            const std::shared_ptr<ZRMTransportSession>& session,
                            const std::shared_ptr<ZRMCallInfo>& info);

  // Relay endpoints named by peers or the server must be dotted IPv4 with a
  // port 1-65535 (at most 8), and no unspecified, broadcast, multicast or
  // link-local address. Loopback only when allowed (tests).
  static constexpr size_t kMaxNamedRelays = 8;
  static bool relayListAcceptable(const nlohmann::json& relays, std::vector<std::string>& out);
  static void setLoopbackRelaysAllowed(bool allowed);

  // How the call's transport session is made (the transport entry's
  // newTransportSession by default); tests put their own in.
  using SessionFactory =
      std::function<std::shared_ptr<ZRMTransportSession>(int64_t sessionId, const std::vector<std::string>& relays)>;
  void setTransportSessionFactory(SessionFactory factory);

  // Hands a packet to the signal manager; false when it is not ready or the
  // packet was not sent.
  static bool sendSignal(const std::shared_ptr<ZRMCallManager>& self, const std::shared_ptr<ZRMSignalPacket>& packet);

  // --- inspection ---
  std::shared_ptr<ZRMStateMachine> stateMachine() const { return std::atomic_load(&stateMachine_); }
  std::shared_ptr<ZRMDispatch::Queue> callQueue() const { return std::atomic_load(&callQueue_); }
  bool cleaningUp() const { return cleaningUp_.load(); }
  std::shared_ptr<ZRMTransportSession> transportSession() const { return std::atomic_load(&transportSession_); }

 private:
  using DelegateSet = std::set<std::weak_ptr<ZRMCallManagerDelegate>, std::owner_less<std::weak_ptr<ZRMCallManagerDelegate>>>;
  using DelegateCall = std::function<void(ZRMCallManagerDelegate&)>;
  // Copy-then-call: the delegates are copied under the lock and called
  // without it; expired ones are dropped afterwards.
  void notifyDirect(const DelegateCall& call);
  // The call type into the engines.
  void copyCallTypeToEngines(int32_t callType);
  void sendCustomFrame(const std::vector<uint8_t>& data, int32_t type, const int64_t* uid);
  using Json = nlohmann::json;
  using JsonPtr = std::shared_ptr<Json>;

  // --- building the machine ---
  void bindStateBlocks(const std::shared_ptr<ZRMCallManager>& self, const std::shared_ptr<ZRMState>& idle,
                       const std::shared_ptr<ZRMState>& calling, const std::shared_ptr<ZRMState>& called,
                       const std::shared_ptr<ZRMState>& inCall);
  void bindEventBlocks(const std::shared_ptr<ZRMCallManager>& self, ZRMStateMachine& machine);

  // --- event and state blocks (run under the machine's lock and callLock_) ---
  void willFireInvite(const ZRMTransition& t);
  void willFireRecvInvite(const ZRMTransition& t);
  void willFireRecvSidCreated(const ZRMTransition& t);
  void willFireRecvAccept(const ZRMTransition& t);
  void willFireRecvMemberState(const ZRMTransition& t);
  void willFireMemberOperation(const ZRMTransition& t, const char* op);
  void didEnterIdle();
  void willEnterInCall();
  void willExitInCall();
  void cleanUpCall();
  // Fires "end" on the call queue and waits (bounded) until it and the
  // channel's copies of it are sent; close() runs it before the transport
  // closes.
  void hangUpBeforeClosing();
  // Detached thread: runs prepareDevices (the camera preview) off the
  // machine's lock.
  void prepareDevicesDetached();
  // Call-quality milestones (each skipped without a recorder).
  void startQualityRecord();
  void finishQualityRecord();
  void postQualityReports();
  // Detached thread: after 3 s, checks on the call queue that the first
  // keep-alive ran, and runs it there when it did not.
  static void startKeepAliveWatchdog(const std::shared_ptr<ZRMCallManager>& self, std::weak_ptr<ZRMTimer> first);
  void keepAliveCheck(const std::weak_ptr<ZRMTimer>& first);
  // The first keep-alive timer of the current call (for the watchdog).
  std::shared_ptr<ZRMTimer> timerNamed(const std::string& name);

  // --- helpers ---
  // Logs "<myUid> :<sid> will fire <event> event."
  void logFire(const char* when, const char* event);
  // A call signal of the type to the call's peer in the call's session.
  std::shared_ptr<ZRMCallSignal> callSignal(int32_t type) const;
  void send(const std::shared_ptr<ZRMCallSignal>& signal);
  // Posts, per live delegate, one task per call to the call queue.
  void notifyPosted(const std::vector<DelegateCall>& calls);
  void post(std::function<void()> task);
  std::shared_ptr<ZRMDispatch::Queue> requireQueue() const;
  // Posts an operation's task: strong self, queue check.
  void postOperation(std::function<void(ZRMCallManager&)> task);
  // Fires and logs a refusal with the operation's line.
  bool fire(const char* event, const JsonPtr& userInfo, const char* refusalFormat);
  void runCalling(const char* event, Json userInfo, const char* refusalFormat, Completion done);
  int64_t myAccountUid() const;
  std::vector<std::string> selectedRelays() const;
  std::shared_ptr<ZRMSignalManager> signalManager() const;
  // Publishes a copy of callInfo_ for getCallInfo; callLock_ held.
  void publishCallInfo();
  // The ids the operation log lines print; mirrored from callInfo by the
  // blocks so callers on other threads never read callInfo.
  void publishIds();
  static int reasonCode(const ZRMTransition& t);
  // Schedules the task on the call queue and stores its timer by name.
  void startTimer(const std::string& name, int64_t delayMs, std::function<void(ZRMCallManager&)> task);
  void resendOpening(const std::shared_ptr<ZRMCallSignal>& signal, const std::shared_ptr<ZRMSignalPacket>& packet,
                     int which);
  // The current state's name (empty without a machine).
  std::string stateName();
  // Fires a receive event and logs a refusal with the handler's line.
  bool fireReceived(const char* event, Json userInfo, const char* refusalFormat);
  // Who may steer the call: the server always; in a one-to-one call the peer;
  // otherwise a listed member that has not left, and, with inviteesToo (the
  // answers to an invitation), the users we invited.
  bool fromCallParty(const ZRMCallSignal& s, const char* what, bool inviteesToo);
  // The same without a log line; gives the call's type and peer.
  bool isCallParty(const ZRMCallSignal& s, bool inviteesToo, int32_t& callType, int64_t& peer);
  // Who may end or cancel our part of the call: the server always, and in a
  // one-to-one call the peer. A multiparty member that leaves tells the
  // server; only the server ends or removes another member.
  bool mayEndCall(const ZRMCallSignal& s, const char* what);
  // The sampled log line of a signal dropped for its sender: in a
  // one-to-one call it names the peer, else the multiparty reason.
  void logSenderDrop(const ZRMCallSignal& s, const char* what, int32_t callType, int64_t peer,
                     const char* multipartyReason);
  bool sessionMatches(const ZRMCallSignal& s, const char* mismatchFormat);
  // Counts the drops of one kind and thins their log lines: the first 10,
  // then 1 in 100, from 10,000 on 1 in 1,000 (any sender can make them).
  struct DropSampler {
    std::atomic<uint32_t> count{0};
    bool next(int& ratio);
  };
  enum DropKind {
    kDropCategory,
    kDropDuplicate,
    kDropExpired,
    kDropCode,
    kDropSession,
    kDropSender,
    kDropBadField,
    kDropKinds
  };
  bool sampleDrop(DropKind kind, int& ratio) { return drops_[kind].next(ratio); }
  // True (remembered) for a new id; false for a duplicate.
  bool rememberSignalId(const std::string& id);
  void deliverCustomSignal(const ZRMSignalPacket& packet);

  // --- passed in ---
  std::shared_ptr<ZRMSdwan> sdwan_;                  // atomic load/store; released by destory
  std::shared_ptr<ZRMAudioEngine> audioEngine_;      // atomic load/store; released by destory
  std::shared_ptr<ZRMVideoEngine> videoEngine_;      // atomic load/store; released by destory
  std::shared_ptr<ZRMDataEngine> dataEngine_;        // atomic load/store; released by destory

  // --- owned (lock order: see the top of this file) ---
  std::recursive_mutex delegateLock_;                // leaf
  DelegateSet delegates_;                            // delegateLock_
  std::shared_ptr<ZRMCallQuality> callQuality_;      // set at construction; thread-safe itself
  // Taken by every block of the machine (inside the machine's own lock) and
  // by the handlers and queue tasks that use the call info.
  mutable std::recursive_mutex callLock_;
  std::shared_ptr<ZRMCallInfo> callInfo_;            // fields: callLock_
  std::shared_ptr<const ZRMCallInfo> publishedInfo_; // atomic load/store; replaced under callLock_
  std::shared_ptr<ZRMTransportSession> transportSession_;  // atomic load/store
  SessionFactory sessionFactory_;                    // callLock_
  std::shared_ptr<ZRMCallAudioLink> audioLink_;      // atomic load/store; the call's session <-> audio engine
  std::mutex timersLock_;                            // leaf
  std::unordered_map<std::string, std::shared_ptr<ZRMTimer>> timers_;  // timersLock_
  std::atomic<int64_t> lastSignalTime_{0};           // atomic
  std::atomic<bool> recordStarted_{false};           // atomic
  std::shared_ptr<ZRMStateMachine> stateMachine_;    // atomic load/store
  std::mutex receivedLock_;                          // leaf
  std::deque<std::string> receivedSignalQueue_;      // receivedLock_
  std::unordered_set<std::string> receivedSignalSet_;  // receivedLock_
  std::shared_ptr<ZRMDispatch::Queue> callQueue_;    // atomic load/store
  std::atomic<bool> cleaningUp_{false};              // atomic
  std::atomic<int64_t> loggedMyUid_{0};              // atomic
  std::atomic<int64_t> loggedSessionId_{0};          // atomic
  DropSampler drops_[kDropKinds];                    // atomic counters
  ZRMLogSampler strangerLog_{50};                    // atomic
};
