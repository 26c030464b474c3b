#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/turn_relay.h"
#include "zrmsdwan/metrix/HXNetworkMetrix.h"
#include "zrmsdwan/metrix/MetrixUtil.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/metrix/metrix_engine_support.h"
#include "zrmsdwan/relay/ZRMTurnRegister.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMServerClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "support/wait.h"

namespace {

using Msg = std::shared_ptr<ZRMUdpMessage>;

constexpr uint64_t kSocketSession = 7001;
constexpr uint64_t kUidA = 11;
constexpr uint64_t kUidB = 22;

using hxtest::waitUntil;

class UmsgRecorder : public ZRMUdpSocketDelegate {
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

// Stops a socket and waits until its UDP layer's threads have ended, so that
// a short test does not leave them running into process exit.
void stopAndWait(const std::shared_ptr<ZRMUdpSocket>& socket) {
  auto vs = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(socket->virtualSocket());
  socket->stopUdpSocket();
  if (vs) waitUntil([&] { return vs->ioContext()->stopped(); }, 5000);
}

// One call participant: metrics engine, relay list, socket and delegate.
struct Participant {
  std::shared_ptr<UdpRelayInfo> info = std::make_shared<UdpRelayInfo>();
  std::shared_ptr<ZRMMetrix> metrix;
  std::shared_ptr<ZRMUdpSocket> socket;
  std::shared_ptr<UmsgRecorder> delegate = std::make_shared<UmsgRecorder>();

  Participant(uint64_t uid, const std::vector<std::string>& relays, std::shared_ptr<ZRMNetworkState> net = nullptr) {
    info->srv_udp_relay_list = relays;
    info->srv_udp_relay_cnt = static_cast<int32_t>(relays.size());
    metrix = ZRMMetrix::create(info, static_cast<int64_t>(uid));
    socket = ZRMUdpSocket::initWithRelayList(metrix, info, uid, kSocketSession, std::move(net));
    socket->setDelegate(delegate);
  }
  ~Participant() {
    socket->setDelegate(nullptr);
    stopAndWait(socket);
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
    socket->sendUmsg(std::make_shared<ZRMUdpMessage>(type, socket->uid(), kSocketSession, dest, shared_const_buffer(payload)));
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
  Participant a(kUidA, addresses(relays));
  Participant b(kUidB, addresses(relays));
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
  Participant a(kUidA, addresses(relays));
  Participant b(kUidB, addresses(relays));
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

TEST_F(UdpSocketTest, LoneHeldDatagramIsFlushedAsItsOwnPair) {
  Participant a(kUidA, addresses(relays));
  Participant b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());

  // The last datagram of a burst leaves after a short wait, twice under one
  // seq through one relay, as a pair would ...
  const std::string last = "last-of-burst" + std::string(200, 'x');
  a.send(60, last);
  ASSERT_TRUE(waitUntil([&] { return b.delegate->withPayload(60, last) == 2; }, 2000));
  auto got = b.delegate->ofType(60);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->seq, got[1]->seq);
  EXPECT_EQ(got[0]->tid, got[1]->tid);
  EXPECT_EQ(got[0]->time, got[1]->time);

  // ... and at stop.
  ZRMUdpSocket::setPendingFlushMsForTest(60000);
  const std::string held = "held-at-stop" + std::string(200, 'y');
  a.send(62, held, kUidB);
  stopAndWait(a.socket);
  ASSERT_TRUE(waitUntil([&] { return b.delegate->withPayload(62, held) == 2; }, 2000));
}

TEST_F(UdpSocketTest, OddBurstsLeaveNoPhantomLossInTheReceiversWindow) {
  Participant a(kUidA, addresses(relays));
  Participant b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());

  // Bursts of 1, 3 and 5 datagrams: each ends with a lone datagram that is
  // flushed. Large enough not to be repeated through an idle relay.
  size_t expectAtB = 0;
  int k = 0;
  for (int round = 0; round < 4; ++round) {
    for (int burst : {1, 3, 5}) {
      for (int i = 0; i < burst; ++i) a.send(20, "d" + std::to_string(k++) + std::string(200, 'z'));
      expectAtB += static_cast<size_t>(burst + 1);
      ASSERT_TRUE(waitUntil([&] { return b.delegate->ofType(20).size() >= expectAtB; }, 2000))
          << "burst " << burst << " round " << round << ": " << b.delegate->ofType(20).size();
    }
  }

  // The receiver's loss window over what B got, from its first datagram:
  // every seq of a relay is expected twice.
  auto engine = ZRMMetrix::create(b.info, static_cast<int64_t>(kUidB));
  const int64_t t0 = ZRMClock::serverNowMs();
  std::shared_ptr<ZRMMetrixDataDown> down;
  int fed = 0;
  for (auto& m : b.delegate->ofType(20)) {
    ZRMMetrix::ReceivedUmsg r;
    r.type = m->type;
    r.tid = m->tid;
    r.seq = m->seq;
    r.time = m->time;
    r.from = static_cast<int64_t>(m->from);
    r.size = static_cast<uint16_t>(m->umsgSize() + 28);
    engine->receiveTask(t0 + 1000 + 10 * fed++, r);
    const shared_const_buffer q = engine->getHitchhikeDataOfLength(65535);
    if (!q.empty() && q[0] == kMetrixDataDown) {
      down = ZRMMetrixDataDown::initWithData(q.slice(0, hxmetrix::be16(q.data() + 1)));
      break;
    }
  }
  ASSERT_TRUE(down) << "fed " << fed;
  for (size_t t = 0; t < down->expected.size(); ++t) {
    EXPECT_GE(down->received[t], down->expected[t]) << "relay " << t;
  }
}

TEST_F(UdpSocketTest, RepeatedNacksReachTheSessionOnce) {
  Participant a(kUidA, addresses(relays));
  Participant b(kUidB, addresses(relays));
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

  // The same bytes from another receiver are its own request, not a copy.
  Participant c(33, addresses(relays));
  ASSERT_TRUE(c.allRegistered());
  c.send(32, "nack-0");
  ASSERT_TRUE(waitUntil([&] { return b.delegate->withPayload(32, "nack-0") == 3; }, 2000));
}

TEST_F(UdpSocketTest, RegistrationRoundsWithOneSilentRelay) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture logs;
  relays[1]->setAnswerRegistrations(false);
  Participant a(kUidA, addresses(relays));

  // Let the relay hosts resolve in real time before the clock runs ahead.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (int i = 0; i < 3; ++i) {
          if (a.info->entry(i)->resolvedAddress().empty()) return false;
        }
        return true;
      },
      2000));
  // Checks made so far may have gone out before a host was resolved; their
  // datagrams never arrive.
  auto checks = [&] { return static_cast<int>(logs.count("timer triggered at times ")); };
  const size_t early = static_cast<size_t>(checks());
  // Step the clock from check to check: once check k has run, move on by
  // the wait before check k + 1. The schedule itself is tested on its own;
  // here the rounds must end after the 21st check.
  // The answering relays' acknowledgements are handled before the clock
  // moves on.
  auto answeredHandled = [&] { return a.info->entry(0)->registered && a.info->entry(2)->registered; };
  for (int k = 1; k <= 22 && a.socket->turnRegisterRound() != -1; ++k) {
    ASSERT_TRUE(waitUntil([&] { return checks() >= k || a.socket->turnRegisterRound() == -1; }, 5000)) << k;
    ASSERT_TRUE(waitUntil(answeredHandled, 5000)) << k;
    clock.advance(hxrelay::turnRegisterCheckDelayMs(k + 1));
  }
  ASSERT_TRUE(waitUntil([&] { return a.socket->turnRegisterRound() == -1; }, 5000));

  // 21 checks, each re-sending to the silent relay; all but the early ones
  // arrive.
  ASSERT_TRUE(waitUntil([&] { return relays[1]->registrations().size() + early >= 21; }, 3000))
      << relays[1]->registrations().size() << " early " << early;
  auto silent = relays[1]->registrations();
  ASSERT_LE(silent.size(), 21u);
  EXPECT_EQ(checks(), 22);
  EXPECT_TRUE(logs.contains("timer triggered at times 21 "));
  EXPECT_FALSE(logs.contains("timer triggered at times 22 "));
  // An answering relay is asked once; a second time only when a check ran
  // on real time alone before its acknowledgement was handled.
  for (size_t i : {0u, 2u}) {
    EXPECT_GE(relays[i]->registrations().size(), 1u) << i;
    EXPECT_LE(relays[i]->registrations().size(), 2u) << i;
  }
  for (auto& r : silent) EXPECT_EQ(r.tid, 1);
  EXPECT_TRUE(logs.contains("check turn reg: 0:Y  1:N(dns)  2:Y  "));
  EXPECT_FALSE(a.info->entry(1)->registered);
  EXPECT_TRUE(a.info->entry(0)->registered);
}

TEST_F(UdpSocketTest, RegisterPayloadCarriesPortAndTurnSeq) {
  Participant a(kUidA, addresses(relays));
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
  Participant a(kUidA, addresses(relays));
  ASSERT_TRUE(waitUntil([&] { return a.info->entry(0)->registered && a.info->entry(2)->registered; }, 3000));

  // RegNoExist while the rounds run is only logged.
  ASSERT_NE(a.socket->turnRegisterRound(), -1);
  ASSERT_TRUE(relays[0]->sendControl(4, kUidA, kSocketSession, 0));
  ASSERT_TRUE(logs.waitFor("received RegNoExist from " + relays[0]->address(), 2000));
  EXPECT_TRUE(a.info->entry(0)->registered);

  // Once all are registered, RegNoExist clears the entry and restarts the rounds.
  relays[1]->setAnswerRegistrations(true);
  ASSERT_TRUE(a.allRegistered(5000));
  const size_t before0 = relays[0]->registrations().size();
  ASSERT_TRUE(relays[0]->sendControl(4, kUidA, kSocketSession, 0));
  ASSERT_TRUE(waitUntil([&] { return relays[0]->registrations().size() == before0 + 1; }, 2000));
  ASSERT_TRUE(a.allRegistered());

  // turnRegChange registers that one relay again.
  const size_t r0 = relays[0]->registrations().size();
  const size_t r1 = relays[1]->registrations().size();
  const size_t r2 = relays[2]->registrations().size();
  ASSERT_TRUE(relays[2]->sendControl(10, kUidA, kSocketSession, 2));
  ASSERT_TRUE(waitUntil([&] { return relays[2]->registrations().size() == r2 + 1; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(relays[0]->registrations().size(), r0);
  EXPECT_EQ(relays[1]->registrations().size(), r1);
}

TEST_F(UdpSocketTest, ControlFromAnotherAddressIsIgnored) {
  relays[1]->setAnswerRegistrations(false);
  Participant a(kUidA, addresses(relays));
  ASSERT_TRUE(waitUntil([&] { return a.info->entry(0)->registered && a.info->entry(2)->registered; }, 3000));
  const auto members = relays[0]->relay().members(kSocketSession);
  ASSERT_EQ(members.count(kUidA), 1u);

  // A stranger claims to be relay 1 (and relay 0).
  const uint64_t dropsBefore = ZRMUdpSocket::foreignControlLog.count();
  hxtest::LoopbackRelay stranger(9);
  ZRMUdpMessage ack(2, 0, kSocketSession, 0);
  ack.tid = 1;
  ZRMUdpMessage regNoExist(4, 0, kSocketSession, 0);
  regNoExist.tid = 0;
  stranger.send(ack, members.at(kUidA));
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
  Participant a(kUidA, list);
  // Every relay has the registration before the stop (their addresses
  // resolve on threads of their own, in any order).
  for (auto& r : relays) ASSERT_TRUE(waitUntil([&] { return r->registrations().size() >= 1; }, 3000));
  stopAndWait(a.socket);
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
  Participant a(kUidA, addresses(relays));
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
  Participant a(kUidA, {});
  for (uint8_t type : {20, 20, 30, 33, 32, 35, 40, 1, 202}) a.send(type, "x");
  a.socket->changeRelay({});
  EXPECT_EQ(a.info->tableSize(), 0u);
}

TEST_F(UdpSocketTest, WrongTidIsDropped) {
  hxtest::LogCapture logs;
  Participant a(kUidA, addresses(relays));
  Participant b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());
  const auto members = relays[0]->relay().members(kSocketSession);
  ZRMUdpMessage m(20, kUidA, kSocketSession, 0, shared_const_buffer(std::string("bad-tid")));
  m.tid = 3;
  ZRMUdpSocket::wrongTidLog.rearm();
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
  Participant a(kUidA, addresses(relays), net);
  Participant b(kUidB, addresses(relays));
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
  Participant a(kUidA, addresses(relays), net);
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
  Participant a(kUidA, addresses(relays), net);
  ASSERT_TRUE(a.allRegistered());
  stopAndWait(a.socket);
  ASSERT_EQ(a.socket->virtualSocket(), nullptr);
  net->notifyChanged();
  ASSERT_NE(a.socket->virtualSocket(), nullptr);
  EXPECT_EQ(a.delegate->reachability.load(), 1);
  ASSERT_TRUE(a.allRegistered());
  EXPECT_EQ(relays[0]->registrations().size(), 2u);
}

TEST_F(UdpSocketTest, SoakPairsThroughLossyRelays) {
  hxtest::ScopedTestClock clock;
  Participant a(kUidA, addresses(relays));
  Participant b(kUidB, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  ASSERT_TRUE(b.allRegistered());
  for (auto& r : relays) {
    hxtest::LoopbackRelay::Faults f;
    f.drop = 0.2;
    r->relay().setFaults(f);
    // The count below is of forwarded datagrams only.
    r->relay().setLossReports(false);
  }
  const auto statsBefore = [&] {
    std::vector<hxtest::LoopbackRelay::Stats> s;
    for (auto& r : relays) s.push_back(r->relay().stats());
    return s;
  }();

  // Every datagram A sent reached a relay; each relay either forwarded it to
  // B or dropped it, and B got all it was forwarded.
  size_t atRelays = 0;
  size_t dropped = 0;
  size_t forwarded = 0;
  auto settled = [&](size_t sent) {
    return waitUntil(
        [&] {
          atRelays = 0;
          for (auto& r : relays) atRelays += r->receivedOfType(20).size();
          dropped = forwarded = 0;
          for (size_t i = 0; i < relays.size(); ++i) {
            const auto s = relays[i]->relay().stats();
            dropped += s.dropped - statsBefore[i].dropped;
            forwarded += s.sent - statsBefore[i].sent;
          }
          return atRelays >= sent && dropped + forwarded == atRelays && b.delegate->ofType(20).size() == forwarded;
        },
        10000);
  };

  // 30 s of audio: a pair every 20 ms of library time. Every 25 pairs the
  // test waits until all is delivered, so that no socket buffer overflows
  // however slowly the threads run.
  constexpr int kPairs = 1500;
  for (int k = 0; k < kPairs; ++k) {
    a.send(20, "p" + std::to_string(k) + "a");
    a.send(20, "p" + std::to_string(k) + "b");
    clock.advance(20);
    if (k % 25 == 24) {
      ASSERT_TRUE(settled(2 * static_cast<size_t>(k + 1)))
          << "pair " << k << ": at relays " << atRelays << " dropped " << dropped << " forwarded " << forwarded
          << " at B " << b.delegate->ofType(20).size();
    }
  }
  ASSERT_TRUE(settled(2 * kPairs));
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

TEST_F(UdpSocketTest, TwoEntriesOfOneRelayBothRegister) {
  // One relay listed under two names resolves to one endpoint; its replies
  // come in on the channel of either entry.
  hxtest::LogCapture logs;
  const std::string alias = "localhost:" + std::to_string(relays[0]->relay().port());
  Participant a(kUidA, {relays[0]->address(), alias, relays[1]->address()});
  ASSERT_TRUE(a.allRegistered());
  EXPECT_FALSE(logs.contains("not from that relay's address"));
  EXPECT_EQ(a.info->entry(0)->resolvedAddress(), a.info->entry(1)->resolvedAddress());
}

TEST_F(UdpSocketTest, RelayTableLayout) {
  hxtest::LogCapture logs;
  struct Case {
    const char* name;
    int32_t declaredCount;
    int32_t ratio;
    size_t tableSize;
  } cases[] = {
      {"three server relays", 3, 0, 3},
      {"with p2p slots", 3, 1, 11},
      {"count corrected to the list", 4, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = std::make_shared<UdpRelayInfo>();
    info->srv_udp_relay_list = addresses(relays);
    info->srv_udp_relay_cnt = c.declaredCount;
    info->p2pRatio = c.ratio;
    auto socket = ZRMUdpSocket::initWithRelayList(ZRMMetrix::create(info, 1), info, 1, kSocketSession, nullptr);
    EXPECT_EQ(info->srv_udp_relay_cnt, 3);
    ASSERT_EQ(info->tableSize(), c.tableSize);
    for (size_t i = 0; i < info->tableSize(); ++i) {
      auto e = info->entry(i);
      EXPECT_EQ(e->index, i);
      EXPECT_EQ(e->isP2p, i >= 3);
      if (i >= 3) {
        EXPECT_EQ(*e->address, "p2p:" + std::to_string(i - 3));
      }
    }
    stopAndWait(socket);
  }
  EXPECT_EQ(logs.count("Adjust relay info srv_udp_relay_cnt 4 to real srv_udp_relay_list.size: 3"), 1u);
}

TEST_F(UdpSocketTest, P2pSlotTidsAndWrongTids) {
  // With P2P on, tids up to the server relays plus the slots in use are
  // accepted; beyond, only the negotiation types 6 to 8 pass.
  hxtest::LogCapture logs;
  auto info = std::make_shared<UdpRelayInfo>();
  info->srv_udp_relay_list = addresses(relays);
  info->srv_udp_relay_cnt = 3;
  info->p2pRatio = 1;
  auto metrix = ZRMMetrix::create(info, kUidA);
  auto socket = ZRMUdpSocket::initWithRelayList(metrix, info, kUidA, kSocketSession, nullptr);
  auto delegate = std::make_shared<UmsgRecorder>();
  socket->setDelegate(delegate);
  socket->p2pRelay().p2pRelaySlotCount = 8;
  ASSERT_TRUE(waitUntil([&] { return socket->turnRegisterRound() == -1; }, 3000));
  const auto members = relays[0]->relay().members(kSocketSession);
  ASSERT_EQ(members.count(kUidA), 1u);

  struct Case {
    uint8_t tid;
    uint8_t type;
    bool toDelegate;
    const char* logPiece;
  } cases[] = {
      {10, 20, true, nullptr},                      // the last slot
      {11, 20, false, "umsg with wrong tid 11"},    // past the slots
      {11, 7, false, "failed to parse turn probeack:case-2"},  // negotiation passes the tid check
      {200, 62, false, "umsg with wrong tid 200"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string payload = "case-" + std::to_string(n++);
    ZRMUdpMessage m(c.type, kUidB, kSocketSession, 0, shared_const_buffer(payload));
    m.tid = c.tid;
    // These datagrams log one in fifty: each one here is logged.
    ZRMUdpSocket::wrongTidLog.rearm();
    ZRMUdpSocketP2PRelayImpl::strangerProbeLog.rearm();
    relays[0]->relay().send(m, members.at(kUidA));
    if (c.toDelegate) {
      EXPECT_TRUE(waitUntil([&] { return delegate->withPayload(c.type, payload) == 1; }, 2000)) << payload;
    } else {
      EXPECT_TRUE(logs.waitFor(c.logPiece, 2000)) << payload;
      EXPECT_EQ(delegate->withPayload(c.type, payload), 0u) << payload;
    }
  }
  socket->setDelegate(nullptr);
  stopAndWait(socket);
}

TEST_F(UdpSocketTest, P2pSlotWeighsByItsOwnPriority) {
  // The choice sees the priority of every table index: a slot whose
  // participant offers to relay can carry traffic while no server relay is
  // registered.
  for (auto& r : relays) r->setAnswerRegistrations(false);
  auto info = std::make_shared<UdpRelayInfo>();
  info->srv_udp_relay_list = addresses(relays);
  info->srv_udp_relay_cnt = 3;
  info->p2pRatio = 1;
  auto socket = ZRMUdpSocket::initWithRelayList(ZRMMetrix::create(info, kUidA), info, kUidA, kSocketSession, nullptr);
  socket->p2pRelay().p2pRelaySlotCount = 2;
  auto peer = std::make_shared<ZRMParticipantDetail>();
  peer->uid = kUidB;
  peer->relayRatio = 100;
  peer->isP2pRelay = true;
  info->entry(4)->setCorrespondParticipant(peer);

  for (int i = 0; i < 20; ++i) {
    auto e = socket->selectPriorRelay(true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->index, 4);
  }
  // Without P2P the unregistered server relays leave relay 0.
  EXPECT_EQ(socket->selectPriorRelay(false)->index, 0);
  stopAndWait(socket);
}

TEST_F(UdpSocketTest, SecondPathLimitsFollowThePermittedBitrate) {
  Participant a(kUidA, addresses(relays));
  ASSERT_TRUE(a.allRegistered());
  // Every pair sent through a relay takes one of its sequence numbers, before
  // sendUmsg returns.
  auto pairsSent = [&] {
    int n = 0;
    for (int i = 0; i < 3; ++i) n += a.info->entry(i)->sendSeq.load();
    return n;
  };
  struct Case {
    int permit;
    int wireSize;  // of each datagram of the pair
    int idleMs;    // how long the other relays have been unused
    bool repeated;
  } cases[] = {
      {300, 149, 2001, true},  {300, 150, 2001, false}, {300, 149, 1700, false},
      {301, 199, 1001, true},  {301, 200, 1001, false}, {301, 199, 700, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "permit " << c.permit << " size " << c.wireSize << " idle " << c.idleMs);
    ZRMMetrixTestAccess::setPermitBitrate(*a.metrix, c.permit);
    ZRMUdpMessage bare(20, kUidA, kSocketSession, 0);
    const std::string payload(static_cast<size_t>(c.wireSize - 28 - bare.umsgSize()), '.');
    const int16_t then = static_cast<int16_t>((ZRMClock::serverNowMs() - c.idleMs) & 0xFFFF);
    for (int i = 0; i < 3; ++i) a.info->entry(i)->lastSendTime = then;
    const int before = pairsSent();
    a.send(20, payload);
    a.send(20, payload);
    EXPECT_EQ(pairsSent() - before, c.repeated ? 2 : 1);
  }
}

TEST_F(UdpSocketTest, TrafficAccessors) {
  // No server relay and no P2P: nothing is counted but what the test adds.
  Participant a(kUidA, {});
  auto nm = a.socket->networkMetrix();
  nm->stop();
  nm->reset();
  int64_t avg = -1, max = -1, total = -1;
  a.socket->getRelayOutTraffic(avg, max, total);
  EXPECT_EQ(total, -1) << "no sample yet: outputs untouched";
  EXPECT_EQ(a.socket->p2pInBytes(), -1);
  EXPECT_EQ(a.socket->p2pForwardOutBytes(), -1);

  int64_t now = ZRMClock::nowMs();
  for (int v : {1000, 3000, 2000}) {
    nm->out.add(v);
    nm->onTick(now += 1000);
  }
  a.socket->getRelayOutTraffic(avg, max, total);
  EXPECT_EQ(avg, 2000);
  EXPECT_EQ(max, 3000);
  EXPECT_EQ(total, 6000);
  int64_t inAvg = -1, inMax = -1, inTotal = -1;
  a.socket->getRelayInTraffic(inAvg, inMax, inTotal);
  EXPECT_EQ(inTotal, -1) << "in never counted";
}

TEST_F(UdpSocketTest, P2pTrafficAndHistoryLines) {
  hxtest::LogCapture logs;
  struct Case {
    const char* name;
    int32_t ratio;
    bool p2pTraffic;
    bool p2pLine;
  } cases[] = {
      {"p2p off", 0, false, false},
      {"p2p on, no p2p traffic", 1, false, false},
      {"p2p on with traffic", 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    auto info = std::make_shared<UdpRelayInfo>();
    info->p2pRatio = c.ratio;
    auto socket = ZRMUdpSocket::initWithRelayList(ZRMMetrix::create(info, 5), info, 5, kSocketSession, nullptr);
    auto nm = socket->networkMetrix();
    nm->stop();
    nm->reset();
    nm->in.add(100);
    if (c.p2pTraffic) {
      auto p2p = socket->p2pRelay().p2pMetrix;
      ASSERT_TRUE(p2p);
      p2p->addP2pIn(700, 1);
      p2p->forwardOut.add(300);
    }
    nm->onTick(ZRMClock::nowMs() + 1000);
    if (c.p2pTraffic) {
      EXPECT_EQ(socket->p2pInBytes(), 700);
      EXPECT_EQ(socket->p2pForwardOutBytes(), 300);
    }
    stopAndWait(socket);
    // Destroy it here, once the UDP layer has let go of it.
    ASSERT_TRUE(waitUntil([&] { return socket.use_count() == 1; }, 3000));
    socket.reset();
    EXPECT_EQ(logs.count("udp socket 5 history"), 1u);
    EXPECT_EQ(logs.count("udp p2p relay history"), c.p2pLine ? 1u : 0u);
  }
}
