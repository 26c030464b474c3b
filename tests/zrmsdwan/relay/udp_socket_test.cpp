#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/turn_relay.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMServerClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "support/wait.h"

namespace {

using Msg = std::shared_ptr<ZRMUdpMessage>;

constexpr uint64_t kSession = 7001;
constexpr uint64_t kUidA = 11;
constexpr uint64_t kUidB = 22;

using hxtest::waitUntil;

class RecordingDelegate : public ZRMUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<ZRMUdpMessage>& msg) override {
    std::lock_guard<std::mutex> g(mu_);
    got_.push_back(msg);
  }
  void reachabilityChanged() override { ++reachability; }

  std::vector<Msg> ofType(uint8_t type) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Msg> out;
    for (auto& m : got_) {
      if (m->type == type) out.push_back(m);
    }
    return out;
  }
  size_t withPayload(uint8_t type, const std::string& payload) const {
    size_t n = 0;
    for (auto& m : ofType(type)) n += m->payload.toString() == payload ? 1 : 0;
    return n;
  }
  std::atomic<int> reachability{0};

 private:
  mutable std::mutex mu_;
  std::vector<Msg> got_;
};

// One call participant: metrics engine, relay list, socket and delegate.
struct Client {
  std::shared_ptr<UdpRelayInfo> info = std::make_shared<UdpRelayInfo>();
  std::shared_ptr<ZRMMetrix> metrix;
  std::shared_ptr<ZRMUdpSocket> socket;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

  Client(uint64_t uid, const std::vector<std::string>& relays, std::shared_ptr<ZRMNetworkState> net = nullptr) {
    info->srv_udp_relay_list = relays;
    info->srv_udp_relay_cnt = static_cast<int32_t>(relays.size());
    metrix = ZRMMetrix::create(info, static_cast<int64_t>(uid));
    socket = ZRMUdpSocket::initWithRelayList(metrix, info, uid, kSession, std::move(net));
    socket->setDelegate(delegate);
  }
  ~Client() {
    socket->setDelegate(nullptr);
    socket->stopUdpSocket();
  }
  bool allRegistered(int timeoutMs = 3000) const {
    return waitUntil(
        [&] {
          for (int i = 0; i < info->srv_udp_relay_cnt; ++i) {
            if (!info->entry(i)->registered) return false;
          }
          return socket->turnRegisterRound() == -1;
        },
        timeoutMs);
  }
  void send(uint8_t type, const std::string& payload, uint64_t dest = 0) {
    socket->sendUmsg(std::make_shared<ZRMUdpMessage>(type, socket->uid(), kSession, dest, shared_const_buffer(payload)));
  }
};

std::vector<std::string> addresses(std::vector<std::unique_ptr<hxtest::TurnRelay>>& relays) {
  std::vector<std::string> out;
  for (auto& r : relays) out.push_back(r->address());
  return out;
}

class UdpSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override {
    for (uint32_t i = 0; i < 3; ++i) relays.push_back(std::make_unique<hxtest::TurnRelay>(100 + i));
  }
  void TearDown() override { ZRMUdpSocket::setPendingFlushMsForTest(0); }

  size_t receivedOfType(uint8_t type) {
    size_t n = 0;
    for (auto& r : relays) n += r->receivedOfType(type).size();
    return n;
  }

  std::vector<std::unique_ptr<hxtest::TurnRelay>> relays;
};

}  // namespace

TEST_F(UdpSocketTest, MediaPairTravelsTogether) {
  ZRMUdpSocket::setPendingFlushMsForTest(5000);
  Client a(kUidA, addresses(relays));
  Client b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());

  // Large enough that the pair is not repeated through an idle relay.
  const std::string first = "first" + std::string(200, 'a');
  const std::string second = "second" + std::string(200, 'b');
  a.send(20, first);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(receivedOfType(20), 0u) << "the first datagram of a pair is held";

  a.send(20, second);
  ASSERT_TRUE(waitUntil([&] { return b.delegate->ofType(20).size() >= 2; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto got = b.delegate->ofType(20);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->payload.toString(), first);
  EXPECT_EQ(got[1]->payload.toString(), second);
  EXPECT_EQ(got[0]->seq, got[1]->seq);
  EXPECT_EQ(got[0]->time, got[1]->time);
  EXPECT_EQ(got[0]->tid, got[1]->tid);
  EXPECT_EQ(got[0]->seq, 1u) << "first pair through that relay";
  EXPECT_FALSE(got[0]->hasFlags(0x8));
}

TEST_F(UdpSocketTest, SmallPairRepeatsThroughIdleRelay) {
  // Server time 10 s into a 16-bit period, so that the relays' initial
  // last-send time (0) lies more than the idle time behind.
  const uint64_t saved = hxServerDelta();
  hxSetServerDelta(static_cast<uint64_t>(ZRMClock::nowMs() % 65536 - 10000));
  struct Restore {
    uint64_t v;
    ~Restore() { hxSetServerDelta(v); }
  } restore{saved};
  Client a(kUidA, addresses(relays));
  Client b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());

  // Small pairs (under 150 bytes on the wire at the default permitted
  // bitrate) also go through the first registered relay idle for long enough.
  a.send(20, "s1");
  a.send(20, "s2");
  ASSERT_TRUE(waitUntil([&] { return b.delegate->ofType(20).size() >= 4; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto got = b.delegate->ofType(20);
  ASSERT_EQ(got.size(), 4u);
  std::map<int, std::vector<Msg>> byTid;
  for (auto& m : got) byTid[m->tid].push_back(m);
  ASSERT_EQ(byTid.size(), 2u);
  for (auto& [tid, pair] : byTid) {
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0]->payload.toString(), "s1");
    EXPECT_EQ(pair[1]->payload.toString(), "s2");
    EXPECT_EQ(pair[0]->seq, pair[1]->seq);
    EXPECT_EQ(pair[0]->time, pair[1]->time);
  }
  // Right after, every relay was used within the idle time: no repeat.
  a.send(20, "s3");
  a.send(20, "s4");
  ASSERT_TRUE(waitUntil([&] { return b.delegate->ofType(20).size() >= 6; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_LE(b.delegate->ofType(20).size(), 8u);
}

TEST_F(UdpSocketTest, LoneHeldDatagramIsFlushed) {
  Client a(kUidA, addresses(relays));
  Client b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());

  // The last datagram of a burst leaves on its own after a short wait ...
  a.send(60, "last-of-burst");
  ASSERT_TRUE(waitUntil([&] { return b.delegate->withPayload(60, "last-of-burst") == 1; }, 2000));

  // ... and at stop.
  ZRMUdpSocket::setPendingFlushMsForTest(60000);
  a.send(62, "held-at-stop", kUidB);
  a.socket->stopUdpSocket();
  ASSERT_TRUE(waitUntil([&] { return b.delegate->withPayload(62, "held-at-stop") == 1; }, 2000));
}

TEST_F(UdpSocketTest, RepeatedNacksReachTheSessionOnce) {
  Client a(kUidA, addresses(relays));
  Client b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());

  // A NACK goes to every registered relay, so B hears each one three times.
  a.send(32, "nack-0");
  a.send(32, "nack-0");
  ASSERT_TRUE(waitUntil([&] { return receivedOfType(32) == 6; }, 2000));
  ASSERT_TRUE(waitUntil([&] { return b.delegate->withPayload(32, "nack-0") >= 1; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(b.delegate->withPayload(32, "nack-0"), 1u);

  // 400 other NACKs push the first one out of the memory.
  for (int i = 1; i <= 400; ++i) {
    a.send(52, "nack-" + std::to_string(i));
    if (i % 20 == 0) {
      ASSERT_TRUE(waitUntil([&] { return b.delegate->ofType(52).size() >= static_cast<size_t>(i); }, 3000)) << i;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(b.delegate->ofType(52).size(), 400u);
  a.send(32, "nack-0");
  ASSERT_TRUE(waitUntil([&] { return b.delegate->withPayload(32, "nack-0") == 2; }, 2000));
}

TEST_F(UdpSocketTest, RegistrationRoundsWithOneSilentRelay) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture logs;
  relays[1]->setAnswerRegistrations(false);
  const int64_t start = ZRMClock::steadyMs();
  Client a(kUidA, addresses(relays));

  // Let the relay hosts resolve in real time before the clock runs ahead.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (int i = 0; i < 3; ++i) {
          if (a.info->entry(i)->resolvedAddress().empty()) return false;
        }
        return true;
      },
      2000));
  // Step the clock through the rounds: checks at 10, 110, 210 ms, then every
  // 500 ms, 21 in all; the firing after the 21st ends the rounds.
  for (int i = 0; i < 2200 && a.socket->turnRegisterRound() != -1; ++i) {
    clock.advance(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(a.socket->turnRegisterRound(), -1);

  // 21 checks, each re-sending to the silent relay; the very first may go out
  // before the relay's host is resolved and then never arrives.
  auto silent = relays[1]->registrations();
  ASSERT_GE(silent.size(), 20u);
  ASSERT_LE(silent.size(), 21u);
  EXPECT_TRUE(logs.contains("timer triggered at times 21 "));
  EXPECT_FALSE(logs.contains("timer triggered at times 22 "));
  EXPECT_EQ(relays[0]->registrations().size(), 1u);
  EXPECT_EQ(relays[2]->registrations().size(), 1u);
  // 100 ms apart up to the third check, then 500 ms apart: three checks in
  // the first 300 ms, the last about 9.2 s after the first. (Arrival times
  // at the relay carry scheduling jitter, so only coarse windows are used.)
  const size_t skipped = 21 - silent.size();
  size_t early = 0;
  for (auto& r : silent) early += r.atMs - silent.front().atMs < 400 ? 1 : 0;
  EXPECT_EQ(early, 3 - skipped);
  EXPECT_NEAR(silent.back().atMs - silent.front().atMs, skipped ? 9100 : 9200, 500);
  EXPECT_LT(silent[0].atMs - start, 1000);
  for (auto& r : silent) EXPECT_EQ(r.tid, 1);
  EXPECT_TRUE(logs.contains("check turn reg: 0:Y  1:N(dns)  2:Y  "));
  EXPECT_FALSE(a.info->entry(1)->registered);
  EXPECT_TRUE(a.info->entry(0)->registered);
}

TEST_F(UdpSocketTest, RegisterPayloadCarriesPortAndTurnSeq) {
  Client a(kUidA, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  auto regs = relays[0]->registrations();
  ASSERT_EQ(regs.size(), 1u);
  auto j = nlohmann::json::parse(regs[0].payload);
  EXPECT_EQ(j["seq"].get<int>(), 1);
  const std::string inner = j["innerIp"].get<std::string>();
  EXPECT_EQ(inner.substr(inner.rfind(':') + 1), std::to_string(regs[0].fromPort));
  EXPECT_NE(inner.compare(0, 4, "127."), 0) << inner;
  EXPECT_EQ(regs[0].from, kUidA);
}

TEST_F(UdpSocketTest, RelayControlReplies) {
  hxtest::LogCapture logs;
  relays[1]->setAnswerRegistrations(false);
  Client a(kUidA, addresses(relays));
  ASSERT_TRUE(waitUntil([&] { return a.info->entry(0)->registered && a.info->entry(2)->registered; }, 3000));

  // RegNoExist while the rounds run is only logged.
  ASSERT_NE(a.socket->turnRegisterRound(), -1);
  ASSERT_TRUE(relays[0]->sendControl(4, kUidA, kSession, 0));
  ASSERT_TRUE(logs.waitFor("received RegNoExist from " + relays[0]->address(), 2000));
  EXPECT_TRUE(a.info->entry(0)->registered);

  // Once all are registered, RegNoExist clears the entry and restarts the rounds.
  relays[1]->setAnswerRegistrations(true);
  ASSERT_TRUE(a.allRegistered(5000));
  const size_t before0 = relays[0]->registrations().size();
  ASSERT_TRUE(relays[0]->sendControl(4, kUidA, kSession, 0));
  ASSERT_TRUE(waitUntil([&] { return relays[0]->registrations().size() == before0 + 1; }, 2000));
  ASSERT_TRUE(a.allRegistered());

  // turnRegChange registers that one relay again.
  const size_t r0 = relays[0]->registrations().size();
  const size_t r1 = relays[1]->registrations().size();
  const size_t r2 = relays[2]->registrations().size();
  ASSERT_TRUE(relays[2]->sendControl(10, kUidA, kSession, 2));
  ASSERT_TRUE(waitUntil([&] { return relays[2]->registrations().size() == r2 + 1; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(relays[0]->registrations().size(), r0);
  EXPECT_EQ(relays[1]->registrations().size(), r1);
}

TEST_F(UdpSocketTest, ControlFromAnotherAddressIsIgnored) {
  relays[1]->setAnswerRegistrations(false);
  Client a(kUidA, addresses(relays));
  ASSERT_TRUE(waitUntil([&] { return a.info->entry(0)->registered && a.info->entry(2)->registered; }, 3000));
  const auto members = relays[0]->relay().members(kSession);
  ASSERT_EQ(members.count(kUidA), 1u);

  // A stranger claims to be relay 1 (and relay 0).
  const uint64_t dropsBefore = ZRMUdpSocket::foreignControlLog.count();
  hxtest::LoopbackRelay stranger(9);
  ZRMUdpMessage ack(2, 0, kSession, 0);
  ack.tid = 1;
  stranger.send(ack, members.at(kUidA));
  ZRMUdpMessage regNoExist(4, 0, kSession, 0);
  regNoExist.tid = 0;
  stranger.send(regNoExist, members.at(kUidA));
  ASSERT_TRUE(stranger.waitForSent(2, 1000));
  // Both are dropped (the line saying so is sampled; the count is not).
  ASSERT_TRUE(waitUntil([&] { return ZRMUdpSocket::foreignControlLog.count() >= dropsBefore + 2; }, 2000));
  EXPECT_FALSE(a.info->entry(1)->registered);
  EXPECT_TRUE(a.info->entry(0)->registered);
}

TEST_F(UdpSocketTest, StopUnregistersFourTimesFromEachRelay) {
  auto list = addresses(relays);
  list.push_back("unresolvable.invalid:9");
  Client a(kUidA, list);
  ASSERT_TRUE(waitUntil([&] { return relays[2]->registrations().size() >= 1; }, 3000));
  a.socket->stopUdpSocket();
  for (auto& r : relays) {
    ASSERT_TRUE(waitUntil([&] { return r->unregisterCount(kUidA) >= 4; }, 2000));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& r : relays) EXPECT_EQ(r->unregisterCount(kUidA), 4u);
  EXPECT_EQ(a.socket->virtualSocket(), nullptr);
  // A stopped socket drops what it is given.
  a.send(61, "after-stop");
}

TEST_F(UdpSocketTest, ChangeRelayReplacesChangedEntries) {
  hxtest::LogCapture logs;
  Client a(kUidA, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  auto old0 = a.info->entry(0);

  a.socket->changeRelay(addresses(relays));
  EXPECT_TRUE(logs.contains("But relay list is same"));
  EXPECT_EQ(a.info->entry(0), old0);
  ASSERT_TRUE(a.allRegistered());

  hxtest::TurnRelay fresh(55);
  auto list = addresses(relays);
  list[1] = fresh.address();
  a.socket->changeRelay(list);
  EXPECT_EQ(a.info->entry(0), old0);
  EXPECT_EQ(*a.info->entry(1)->address, fresh.address());
  EXPECT_EQ(a.info->srv_udp_relay_list[1], fresh.address());
  ASSERT_TRUE(waitUntil([&] { return a.info->entry(1)->registered.load(); }, 3000));
  EXPECT_EQ(fresh.registrations().size(), 1u);
}

TEST_F(UdpSocketTest, EmptyRelayTableDropsEverything) {
  Client a(kUidA, {});
  for (uint8_t type : {20, 20, 30, 33, 32, 35, 40, 1, 202}) a.send(type, "x");
  a.socket->changeRelay({});
  EXPECT_EQ(a.info->tableSize(), 0u);
}

TEST_F(UdpSocketTest, WrongTidIsDropped) {
  hxtest::LogCapture logs;
  Client a(kUidA, addresses(relays));
  Client b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());
  const auto members = relays[0]->relay().members(kSession);
  ZRMUdpMessage m(20, kUidA, kSession, 0, shared_const_buffer(std::string("bad-tid")));
  m.tid = 3;
  relays[0]->relay().send(m, members.at(kUidB));
  ASSERT_TRUE(logs.waitFor("umsg with wrong tid 3", 2000));
  EXPECT_EQ(b.delegate->withPayload(20, "bad-tid"), 0u);
}

namespace {
// Makes the metrics report a receive stall that began `ms` ago.
void stallReceive(ZRMMetrix& m, int64_t ms) {
  m.setLastReceiveTime(ZRMClock::serverNowMs() - ms);
  m.suggestedBitrate();  // the engine notices the stall
  ASSERT_TRUE(m.isReceiveStalled());
}
}  // namespace

TEST_F(UdpSocketTest, SilentSocketRestartsWithNewPort) {
  auto net = std::make_shared<ZRMNetworkState>();
  Client a(kUidA, addresses(relays), net);
  Client b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());
  auto regsOfA = [&] {
    std::vector<hxtest::TurnRelay::Registration> out;
    for (auto& r : relays[0]->registrations()) {
      if (r.from == kUidA) out.push_back(r);
    }
    return out;
  };
  const auto firstReg = regsOfA().at(0);

  stallReceive(*a.metrix, 5200);
  a.send(20, "dropped-by-restart");
  ASSERT_TRUE(waitUntil([&] { return regsOfA().size() >= 2; }, 3000));
  const auto again = regsOfA().back();
  EXPECT_NE(again.fromPort, firstReg.fromPort);
  EXPECT_EQ(nlohmann::json::parse(again.payload)["seq"].get<int>(), 2);
  EXPECT_LE(ZRMClock::serverNowMs() - a.metrix->lastReceiveTime(), 1000);
  // The old layer unregistered before it closed.
  EXPECT_EQ(relays[0]->unregisterCount(kUidA), 4u);

  ASSERT_TRUE(a.allRegistered());
  a.send(20, "resume-1");
  a.send(20, "resume-2");
  ASSERT_TRUE(waitUntil([&] { return b.delegate->withPayload(20, "resume-2") >= 1; }, 2000))
      << "at relays " << receivedOfType(20) << " at B " << b.delegate->ofType(20).size();
  EXPECT_EQ(b.delegate->withPayload(20, "dropped-by-restart"), 0u);
}

TEST_F(UdpSocketTest, ClosedSocketRestartsAfter500Drops) {
  hxtest::LogCapture logs;
  auto net = std::make_shared<ZRMNetworkState>();
  Client a(kUidA, addresses(relays), net);
  ASSERT_TRUE(a.allRegistered());
  auto closed = a.socket->virtualSocket();
  closed->close();
  for (int i = 0; i < 501 && a.socket->virtualSocket() == closed; ++i) a.send(30, "p");
  EXPECT_EQ(logs.count("socket is closed"), 1u);
  ASSERT_NE(a.socket->virtualSocket(), closed);
  EXPECT_TRUE(a.socket->virtualSocket()->isOpen());
  ASSERT_TRUE(a.allRegistered());
}

TEST_F(UdpSocketTest, NetworkChangeStartsStoppedSocket) {
  auto net = std::make_shared<ZRMNetworkState>();
  Client a(kUidA, addresses(relays), net);
  ASSERT_TRUE(a.allRegistered());
  a.socket->stopUdpSocket();
  ASSERT_EQ(a.socket->virtualSocket(), nullptr);
  net->notifyChanged();
  ASSERT_NE(a.socket->virtualSocket(), nullptr);
  EXPECT_EQ(a.delegate->reachability.load(), 1);
  ASSERT_TRUE(a.allRegistered());
  EXPECT_EQ(relays[0]->registrations().size(), 2u);
}

TEST_F(UdpSocketTest, SoakPairsThroughLossyRelays) {
  hxtest::ScopedTestClock clock;
  Client a(kUidA, addresses(relays));
  Client b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());
  for (auto& r : relays) {
    hxtest::LoopbackRelay::Faults f;
    f.drop = 0.2;
    r->relay().setFaults(f);
  }
  const auto statsBefore = [&] {
    std::vector<hxtest::LoopbackRelay::Stats> s;
    for (auto& r : relays) s.push_back(r->relay().stats());
    return s;
  }();

  // 30 s of audio: a pair every 20 ms of library time.
  constexpr int kPairs = 1500;
  for (int k = 0; k < kPairs; ++k) {
    a.send(20, "p" + std::to_string(k) + "a");
    a.send(20, "p" + std::to_string(k) + "b");
    clock.advance(20);
    if (k % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // Every datagram A sent reached a relay; each relay either forwarded it to
  // B or dropped it.
  size_t atRelays = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        atRelays = 0;
        for (auto& r : relays) atRelays += r->receivedOfType(20).size();
        return atRelays >= 2 * kPairs;
      },
      5000));
  size_t dropped = 0;
  size_t forwarded = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        dropped = forwarded = 0;
        for (size_t i = 0; i < relays.size(); ++i) {
          const auto s = relays[i]->relay().stats();
          dropped += s.dropped - statsBefore[i].dropped;
          forwarded += s.sent - statsBefore[i].sent;
        }
        return dropped + forwarded == atRelays && b.delegate->ofType(20).size() == forwarded;
      },
      5000))
      << "at relays " << atRelays << " dropped " << dropped << " forwarded " << forwarded << " at B "
      << b.delegate->ofType(20).size();
  EXPECT_NEAR(static_cast<double>(dropped) / static_cast<double>(atRelays), 0.2, 0.05);

  // A pair is lost only when every copy of both its datagrams was dropped;
  // small pairs sometimes travel twice (through an idle relay), and a copy
  // arrives with its partner's seq and time.
  std::map<std::string, std::vector<Msg>> byPayload;
  for (auto& m : b.delegate->ofType(20)) byPayload[m->payload.toString()].push_back(m);
  const size_t copies = atRelays / 2;
  size_t pairsSeen = 0;
  for (int k = 0; k < kPairs; ++k) {
    const auto& x = byPayload["p" + std::to_string(k) + "a"];
    const auto& y = byPayload["p" + std::to_string(k) + "b"];
    pairsSeen += (!x.empty() || !y.empty()) ? 1 : 0;
    for (auto& m1 : x) {
      for (auto& m2 : y) {
        if (m1->tid == m2->tid) {
          EXPECT_EQ(m1->seq, m2->seq);
          EXPECT_EQ(m1->time, m2->time);
        }
      }
    }
  }
  // With independent 20% drops a pair disappears with probability 0.04 per
  // copy: a bound well above that catches a socket that loses pairs itself.
  EXPECT_GE(pairsSeen, kPairs - kPairs / 10) << "copies sent " << copies;
}
