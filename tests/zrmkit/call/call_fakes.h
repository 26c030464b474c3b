#pragma once
// Stand-ins for the call manager's neighbours: a signal manager that records
// what is sent, a login manager with a fixed account, a delegate that records
// its callbacks as text, and a transport entry wired with them.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/wait.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"

namespace hxtest {

// The local user, the peer and the session id of the call tests.
constexpr int64_t kMe = 1001;
constexpr int64_t kPeer = 5;
constexpr int64_t kSid = 9;

class RecordingSignalManager : public ZRMSignalManager {
 public:
  bool isReady() override { return ready; }
  void init(const std::vector<std::string>&, const ZRMAccount&, std::shared_ptr<ZRMNetworkState>,
            std::function<void()>) override {}
  bool registerSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol> handler, int category) override {
    std::lock_guard<std::mutex> g(mu);
    registered.push_back(category);
    // The handler's queue must exist before it can receive anything.
    if (auto cm = std::dynamic_pointer_cast<ZRMCallManager>(handler)) queueAtRegistration.push_back(cm->callQueue() != nullptr);
    return true;
  }
  bool sendSignal(ZRMSignalPacket& packet) override {
    std::lock_guard<std::mutex> g(mu);
    sent.push_back(packet);
    return true;
  }
  bool sendCustomSignal(ZRMSignalPacket& packet, int64_t) override { return sendSignal(packet); }
  void registerUdpSignalChannel() override {}
  void start() override {}
  void resetSignalChannel() override {}
  void printStatistics() override {}
  void onLogout() override {}
  void setLossRateUp(int) override {}
  bool unregisterSignalHandler(std::shared_ptr<ZRMSignalHandlerProtocol>, int category) override {
    std::lock_guard<std::mutex> g(mu);
    unregistered.push_back(category);
    return true;
  }

  std::vector<ZRMSignalPacket> packets() {
    std::lock_guard<std::mutex> g(mu);
    return sent;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu);
    sent.clear();
  }

  std::atomic<bool> ready{true};
  std::mutex mu;
  std::vector<ZRMSignalPacket> sent;     // mu
  std::vector<int> registered;           // mu
  std::vector<int> unregistered;         // mu
  std::vector<bool> queueAtRegistration; // mu
};

class FixedLoginManager : public ZRMLoginManager {
 public:
  explicit FixedLoginManager(int64_t uid) : uid_(uid) {}
  void init() override {}
  void directLogin(int64_t, const std::string&, ZRMLoginCallback) override {}
  void login(int64_t, int64_t, const std::string&, const std::map<std::string, std::string>&,
             ZRMLoginCallback) override {}
  void refreshToken() override {}
  void logout(ZRMLoginCallback, bool) override {}
  void logout(ZRMLoginCallback) override {}
  int64_t uid() override { return uid_; }
  ZRMAccount account() override { return ZRMAccount(uid_); }
  int64_t reservedValue() override { return 0; }
  bool isLogin() override { return uid_ != 0; }
  void addDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>&) override {}
  void removeDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>&) override {}

 private:
  int64_t uid_;
};

class RecordingCallDelegate : public ZRMCallManagerDelegate {
 public:
  explicit RecordingCallDelegate(std::string tag = "") : tag_(std::move(tag)) {}
  void onInvite(int64_t s, int64_t c) override { add("onInvite", s, c); }
  void onCancel(int64_t s, int64_t c) override { add("onCancel", s, c); }
  void onCallingTimeout(int64_t s, int64_t c) override { add("onCallingTimeout", s, c); }
  void onReceiveRing(int64_t s, int64_t c) override { add("onReceiveRing", s, c); }
  void onReceiveAccepted(int64_t s, int64_t c) override { add("onReceiveAccepted", s, c); }
  void onReceiveRejected(int64_t s, int64_t c, int r) override { add("onReceiveRejected", s, c, r); }
  void onReceiveBusy(int64_t s, int64_t c) override { add("onReceiveBusy", s, c); }
  void onReceiveInvite(int64_t s, int64_t c, int m, std::string title) override {
    add("onReceiveInvite", s, c, m, title);
  }
  void onReceiveCancel(int64_t s, int64_t c) override { add("onReceiveCancel", s, c); }
  void onAccept(int64_t s, int64_t c) override { add("onAccept", s, c); }
  void onReject(int64_t s, int64_t c) override { add("onReject", s, c); }
  void onCalledTimeout(int64_t s, int64_t c) override { add("onCalledTimeout", s, c); }
  void onCallEstablished(int64_t s) override { add("onCallEstablished", s); }
  void onCallEnd(int64_t s, int r) override { add("onCallEnd", s, r); }
  void onMemberStateChange(std::shared_ptr<nlohmann::json>) override { add("onMemberStateChange"); }
  void onMemberJoin(const int64_t* uids, int n, int64_t s) override { add("onMemberJoin", n ? uids[0] : 0, n, s); }
  void onMemberLeave(const int64_t* uids, int n, int64_t s) override { add("onMemberLeave", n ? uids[0] : 0, n, s); }
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {}
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {}
  void onReceiveCustomSignal(ZRMCustomSignal s) override { add("onReceiveCustomSignal", s.type); }
  void onCallStatus(std::shared_ptr<ZRMCallStatus>) override { add("onCallStatus"); }
  void onAudioEngineReport(int v, int64_t uid) override { add("onAudioEngineReport", v, uid); }
  void onAudioEngineNotice(int v) override { add("onAudioEngineNotice", v); }
  void onAppCommandReceived(const uint8_t*, int n, int64_t from) override { add("onAppCommandReceived", n, from); }
  void onReceiveCustomDataExt(const uint8_t*, int n, int64_t from) override { add("onReceiveCustomDataExt", n, from); }
  void onCallEvent(ZRMCallEvent e) override { add("onCallEvent", e.event, e.uid); }
  std::string delegateString1() override { return {}; }
  std::string delegateString2() override { return {}; }
  std::string delegateString3(std::string) override { return {}; }
  void suggestPlaySound(int sound) override { add("suggestPlaySound", sound); }
  void beginRecordForSessionID(int64_t s) override { add("beginRecordForSessionID", s); }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
  }

 private:
  template <typename... A>
  void add(const char* name, A... args) {
    std::string s = tag_ + name + "(";
    bool first = true;
    ((s += (first ? "" : ","), s += text(args), first = false), ...);
    s += ")";
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(s);
  }
  static std::string text(const std::string& v) { return v; }
  template <typename T>
  static std::string text(T v) {
    return std::to_string(v);
  }

  std::string tag_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// An audio engine that records what the call manager asks of it and opens
// no device.
class RecordingAudioEngine : public ZRMAudioEngine {
 public:
  RecordingAudioEngine() = default;
  bool PrepareAudioSession() override {
    ++prepares;
    return prepareResult;
  }
  void CloseAudioSession() override { ++closes; }
  void setSpeaker(int on) override { speakerSet = on; }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  void setAudioAcceptList(std::shared_ptr<const std::set<int64_t>> list) override {
    std::lock_guard<std::mutex> g(mu);
    accept = std::move(list);
    ++acceptCalls;
  }
  std::shared_ptr<const std::set<int64_t>> acceptList() {
    std::lock_guard<std::mutex> g(mu);
    return accept;
  }

  std::atomic<int> prepares{0};
  std::atomic<int> closes{0};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> speakerSet{-1};
  std::atomic<int> acceptCalls{0};
  bool prepareResult = true;

 private:
  std::mutex mu;
  std::shared_ptr<const std::set<int64_t>> accept;  // mu
};

// The io_context and threads on which the rig's transport sessions run.
class SessionThreads {
 public:
  SessionThreads() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io->run(); });
  }
  ~SessionThreads() {
    guard_.reset();
    io->stop();
    for (auto& t : threads_) t.join();
  }
  std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io->get_executor()};
  std::vector<std::thread> threads_;
};

// A transport entry that is never registered, with the fakes plugged in;
// calls get real transport sessions on the given relays.
struct CallRig {
  explicit CallRig(int64_t myUid = 1001, std::shared_ptr<ZRMAudioEngine> audio = nullptr,
                   std::shared_ptr<ZRMDataEngine> data = nullptr, std::shared_ptr<ZRMVideoEngine> video = nullptr) {
    ZRMDispatch::sharedInst.init(2);
    sdwan = ZRMSdwan::createWithServiceFactory(nullptr, ZRMRegisterOption::fromAppId(""), "");
    sdwan->loginManager = std::make_shared<FixedLoginManager>(myUid);
    sdwan->signalManager = signal;
    {
      std::lock_guard<std::recursive_mutex> g(sdwan->relayLock);
      sdwan->udpRelays = {"127.0.0.1:4001", "127.0.0.1:4002"};
    }
    cm = ZRMCallManager::createWithSdwan(sdwan, std::move(audio), std::move(video), std::move(data));
    auto io = threads->io;
    auto made = sessionsMade;
    auto sessions = sessions_;
    cm->setTransportSessionFactory([io, made, sessions, myUid](int64_t sid, const std::vector<std::string>& relays)
                                       -> std::shared_ptr<ZRMTransportSession> {
      ++*made;
      if (relays.empty()) return nullptr;
      auto s = std::make_shared<ZRMTransportSession>(0, sid, myUid, relays, 100, io, nullptr, nullptr);
      s->prepare();
      std::lock_guard<std::mutex> g(sessions->mu);
      sessions->all.push_back(s);
      return s;
    });
  }
  ~CallRig() {
    if (cm) {
      cm->destory();
      drain();
      hxtest::waitUntil([&] { return !cm->cleaningUp(); }, 5000);
    }
    // A session's socket threads leave on their own after close; they must
    // be gone before the static objects they use are destroyed at exit.
    std::lock_guard<std::mutex> g(sessions_->mu);
    for (auto& s : sessions_->all) {
      auto vs = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(s->socket()->virtualSocket());
      s->close();
      auto io = vs ? vs->ioContext() : nullptr;
      hxtest::waitUntil([&] { return !io || io->stopped(); }, 2000);
    }
    if (!sessions_->all.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // threads leave run()
  }

  // Waits until everything posted to the call queue so far (and what those
  // tasks post in turn) has run.
  void drain() {
    auto q = cm->callQueue();
    if (!q) return;
    for (int round = 0; round < 3; ++round) {
      auto done = std::make_shared<std::promise<void>>();
      auto f = done->get_future();
      ZRMDispatch::sharedInst.asyncOnQueue(*q, [done] { done->set_value(); });
      f.wait_for(std::chrono::seconds(10));
    }
  }

  std::shared_ptr<nlohmann::json> fire(const std::string& event, nlohmann::json info = nlohmann::json::object()) {
    auto ui = std::make_shared<nlohmann::json>(std::move(info));
    lastFired = cm->stateMachine()->fireEvent(event, ui);
    return ui;
  }

  struct Sessions {
    std::mutex mu;
    std::vector<std::shared_ptr<ZRMTransportSession>> all;  // mu
  };
  std::shared_ptr<Sessions> sessions_ = std::make_shared<Sessions>();
  std::shared_ptr<SessionThreads> threads = std::make_shared<SessionThreads>();
  std::shared_ptr<std::atomic<int>> sessionsMade = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<RecordingSignalManager> signal = std::make_shared<RecordingSignalManager>();
  std::shared_ptr<ZRMSdwan> sdwan;
  std::shared_ptr<ZRMCallManager> cm;
  bool lastFired = false;
};

}  // namespace hxtest
