#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "signal_peer.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/signal_logout.h"
#include "zrmkit/call/ZRMCallSignal.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

using hxtest::SignalRelay;
using hxtest::waitUntil;
using json = nlohmann::json;

namespace {

constexpr int64_t kUidA = 1001;
constexpr int64_t kUidB = 2002;

class RecordingHandler : public ZRMSignalHandlerProtocol {
 public:
  void onReceivedSignalPacket(const ZRMSignalPacket& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto s = ZRMCallSignal::signalFromPacket(packet)) calls_.push_back(s);
    ++count_;
    if (throwNext_ == 1) {
      throwNext_ = 0;
      throw std::runtime_error("handler failed");
    }
    if (throwNext_ == 2) {
      throwNext_ = 0;
      throw 42;
    }
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::vector<std::shared_ptr<ZRMCallSignal>> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void throwNext(int kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    throwNext_ = kind;
  }

 private:
  mutable std::mutex mutex_;
  size_t count_ = 0;
  int throwNext_ = 0;
  std::vector<std::shared_ptr<ZRMCallSignal>> calls_;
};

struct ManagedUser {
  ManagedUser(int64_t uid, const std::vector<std::string>& relays) {
    ZRMAccount account(uid);
    account.rid = uid * 10;
    manager->registerSignalHandler(handler, 1);
    manager->init(relays, account, std::make_shared<ZRMNetworkState>(), [this] { ++kicked; });
    manager->registerUdpSignalChannel();
  }
  // The kick callback points at this object: the socket thread must be done
  // with it first.
  ~ManagedUser() { EXPECT_TRUE(hxtest::logoutAndWait(*manager)); }
  bool waitRegistered(size_t n) {
    return waitUntil([&] {
      size_t k = 0;
      for (auto& e : manager->udpSignal()->relayDetails()) k += e->registered ? 1 : 0;
      return k >= n;
    }, 5000);
  }

  std::shared_ptr<ZRMSignalManagerImpl> manager = std::make_shared<ZRMSignalManagerImpl>();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::atomic<int> kicked{0};
};

std::shared_ptr<ZRMSignalPacket> callTo(int64_t to, int code = ZRMCallSignal::kInvite) {
  auto s = ZRMCallSignal::init();
  s->type = code;
  s->toUid = to;
  s->sessionId = 99;
  return s->packetOfSignal();
}

// Runs everything queued on the dispatch main queue so far.
void drainMainQueue() {
  std::promise<void> done;
  ZRMDispatch::sharedInst.asyncOnMainQueue([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace

TEST(SignalManager, TwoUsersOnTwoRelaysExchangeCallSignals) {
  SignalRelay r0(1), r1(2);
  const auto relays = hxtest::addressesOf({&r0, &r1});
  ManagedUser a(kUidA, relays), b(kUidB, relays);
  ASSERT_TRUE(a.waitRegistered(2));
  ASSERT_TRUE(b.waitRegistered(2));
  EXPECT_TRUE(a.manager->isReady());

  auto packet = callTo(kUidB, ZRMCallSignal::kRing);
  packet->option = json{{"x", 1}};
  a.manager->sendSignal(*packet);
  ASSERT_TRUE(waitUntil([&] { return b.handler->count() >= 1; }, 5000));
  auto calls = b.handler->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]->type, ZRMCallSignal::kRing);
  EXPECT_EQ(calls[0]->fromUid, kUidA);
  EXPECT_EQ(calls[0]->signalId, packet->signalId);
  EXPECT_EQ((*calls[0]->option)["x"], 1);

  // And back.
  b.manager->sendSignal(*callTo(kUidA, ZRMCallSignal::kAccept));
  ASSERT_TRUE(waitUntil([&] { return a.handler->count() >= 1; }, 5000));
  EXPECT_EQ(a.handler->calls()[0]->type, ZRMCallSignal::kAccept);
}

// Uplink loss decides how often one packet is sent; every send reaches the
// relay, the receiver's repeat filter drops all but the first.
TEST(SignalManager, LossTableDecidesTheNumberOfSends) {
  const std::pair<int, size_t> table[] = {{50, 1}, {51, 2}, {85, 2}, {86, 3}, {-1, 1}};
  SignalRelay r0(1);
  r0.setForwardSignals(false);
  ManagedUser a(kUidA, {r0.address()});
  ASSERT_TRUE(a.waitRegistered(1));
  for (const auto& [loss, sends] : table) {
    a.manager->setLossRateUp(loss);
    auto p = callTo(kUidB);
    a.manager->sendSignal(*p);
    // A marker sent once afterwards: when it has arrived, so have the copies.
    a.manager->setLossRateUp(-1);
    auto marker = callTo(kUidB);
    a.manager->sendSignal(*marker);
    ASSERT_TRUE(waitUntil([&] {
      for (auto& s : r0.signals()) {
        if (s.packet.value("id", "") == marker->signalId) return true;
      }
      return false;
    }, 5000));
    size_t n = 0;
    for (auto& s : r0.signals()) n += s.packet.value("id", "") == p->signalId ? 1 : 0;
    EXPECT_EQ(n, sends) << "loss " << loss;
  }
}

TEST(SignalManager, HandlerRegistryReplaceAndUnregister) {
  hxtest::LogCapture log;
  auto manager = std::make_shared<ZRMSignalManagerImpl>();
  auto first = std::make_shared<RecordingHandler>();
  auto second = std::make_shared<RecordingHandler>();
  EXPECT_TRUE(manager->registerSignalHandler(first, 1));
  EXPECT_FALSE(log.contains("another signal handler already existed"));
  EXPECT_TRUE(manager->registerSignalHandler(second, 1));
  EXPECT_TRUE(log.contains("for category:1"));

  ZRMSignalPacket p;
  p.category = 1;
  manager->receivedSignalPacket(p);
  EXPECT_EQ(first->count(), 0u);
  EXPECT_EQ(second->count(), 1u);

  EXPECT_FALSE(manager->unregisterSignalHandler(first, 1));  // another live handler holds it
  manager->receivedSignalPacket(p);
  EXPECT_EQ(second->count(), 2u);
  EXPECT_FALSE(manager->unregisterSignalHandler(second, 100));  // no entry

  // A handler that went away is held weakly: its entry can be removed by anyone.
  EXPECT_TRUE(manager->registerSignalHandler(first, 100));
  first.reset();
  p.category = 100;
  ZRMSignalManagerImpl::noHandlerLog.rearm();
  manager->receivedSignalPacket(p);
  EXPECT_TRUE(log.contains("handler expired for signal catetory:100"));
  EXPECT_TRUE(manager->unregisterSignalHandler(second, 100));
  EXPECT_TRUE(manager->unregisterSignalHandler(second, 1));

  p.category = 2;
  ZRMSignalManagerImpl::noHandlerLog.rearm();
  manager->receivedSignalPacket(p);
  EXPECT_TRUE(log.contains("handler not existed for signal catetory:2"));
}

// Any sender reaches these lines: 10,000 signals leave one line in 50 of
// each kind, ids shown as a short prefix.
TEST(SignalManager, FloodsOfSignalsLeaveASampledLog) {
  auto manager = std::make_shared<ZRMSignalManagerImpl>();
  constexpr int kSignals = 10000;
  ZRMSignalManagerImpl::receivedLog.rearm();
  ZRMSignalManagerImpl::noHandlerLog.rearm();
  hxtest::LogCapture log;
  ZRMSignalPacket p;
  p.category = 2;
  p.signalId = std::string(3000, 'i');
  for (int i = 0; i < kSignals; ++i) manager->receivedSignalPacket(p);
  EXPECT_EQ(log.count("receivedSignal from", "ZRMSignalManagerImpl::receivedSignalPacket"),
            static_cast<size_t>(kSignals / 50));
  EXPECT_EQ(log.count("handler not existed", "ZRMSignalManagerImpl::receivedSignalPacket"),
            static_cast<size_t>(kSignals / 50));
  EXPECT_FALSE(log.contains(std::string(100, 'i')));
}

TEST(SignalManager, ThrowingHandlerIsContained) {
  hxtest::LogCapture log;
  SignalRelay r0(1);
  ManagedUser a(kUidA, {r0.address()}), b(kUidB, {r0.address()});
  ASSERT_TRUE(a.waitRegistered(1));
  ASSERT_TRUE(b.waitRegistered(1));
  for (int kind : {1, 2}) {
    b.handler->throwNext(kind);
    const size_t before = b.handler->count();
    a.manager->sendSignal(*callTo(kUidB));
    ASSERT_TRUE(waitUntil([&] { return b.handler->count() > before; }, 5000));
  }
  EXPECT_TRUE(log.waitFor("throws exception. handler failed", 5000));
  EXPECT_TRUE(log.waitFor("throws exception. unknown exception", 5000));
  // The socket thread survived both.
  const size_t before = b.handler->count();
  a.manager->sendSignal(*callTo(kUidB));
  EXPECT_TRUE(waitUntil([&] { return b.handler->count() > before; }, 5000));
}

TEST(SignalManager, ReceivedTextIsOnlyAtDebugLevel) {
  hxtest::LogCapture log;
  SignalRelay r0(1);
  ManagedUser a(kUidA, {r0.address()}), b(kUidB, {r0.address()});
  ASSERT_TRUE(a.waitRegistered(1));
  ASSERT_TRUE(b.waitRegistered(1));
  auto p = callTo(kUidB);
  p->option = json{{"secret", "text-of-the-peer"}};
  ZRMSignalManagerImpl::receivedLog.rearm();
  a.manager->sendSignal(*p);
  ASSERT_TRUE(waitUntil([&] { return b.handler->count() >= 1; }, 5000));
  ASSERT_TRUE(log.waitFor("receivedSignal from:1001", 5000));
  for (auto& rec : log.records()) {
    if (rec.func == "ZRMSignalManagerImpl::receivedSignalPacket" && rec.priority > 1) {
      EXPECT_EQ(rec.text.find("text-of-the-peer"), std::string::npos) << rec.text;
    }
  }
}

TEST(SignalManager, KickedCallbackRunsOnAnotherRid) {
  SignalRelay r0(1);
  SignalRelay::RegisterReply kick;
  kick.payload = R"({"rid":"1"})";
  r0.setRegisterReply(kick);
  ManagedUser a(kUidA, {r0.address()});
  EXPECT_TRUE(waitUntil([&] { return a.kicked.load() >= 1; }, 5000));
}

TEST(SignalManager, SendingWithoutChannelIsRefusedWithAWarning) {
  hxtest::LogCapture log;
  SignalRelay r0(1);
  ManagedUser a(kUidA, {r0.address()});
  a.manager->onLogout();
  EXPECT_FALSE(a.manager->isReady());
  EXPECT_TRUE(log.contains("SignalManager logout"));
  a.manager->sendSignal(*callTo(kUidB));
  EXPECT_TRUE(log.contains("signal manager not inited (or logout). Cannot send signal"));
  a.manager->sendCustomSignal(*callTo(kUidB), 77);
  EXPECT_TRUE(log.contains("Cannot send custom signal to 77"));
  EXPECT_EQ(r0.signals().size(), 0u);

  // A new login brings a new channel; the handler registry survived.
  ZRMAccount acc(kUidA);
  a.manager->init({r0.address()}, acc, std::make_shared<ZRMNetworkState>(), nullptr);
  EXPECT_TRUE(a.manager->isReady());
}

// Rebuilds closer than a second to the previous one are skipped.
TEST(SignalManager, ResetSignalChannelIsThrottled) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::ScopedTestClock clock;
  clock.advance(5000);
  SignalRelay r0(1);
  ManagedUser a(kUidA, {r0.address()});
  ASSERT_TRUE(a.waitRegistered(1));
  auto channel = a.manager->udpSignal();
  auto s0 = channel->socket();

  a.manager->resetSignalChannel();
  drainMainQueue();
  auto s1 = channel->socket();
  EXPECT_NE(s1, s0);

  clock.advance(300);
  a.manager->resetSignalChannel();
  drainMainQueue();
  EXPECT_EQ(channel->socket(), s1);

  clock.advance(1000);
  a.manager->resetSignalChannel();
  drainMainQueue();
  EXPECT_NE(channel->socket(), s1);
  // The rebuilt channel registers again.
  EXPECT_TRUE(a.waitRegistered(1));
  // Replaced sockets close on their own threads a moment later.
  for (const auto& s : {s0, s1}) EXPECT_TRUE(waitUntil([&] { return s->ioContext()->stopped(); }, 20000));
}
