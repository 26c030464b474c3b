#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "p2p_peer.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/turn_relay.h"
#include "support/wait.h"
#include "zrmsdwan/metrix/HXNetworkMetrix.h"
#include "zrmsdwan/metrix/metrix_engine_support.h"
#include "zrmsdwan/relay/ZRMParticipantDetail.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using hxtest::kP2pSession;
using hxtest::Peer;
using hxtest::RecordingChannel;
using hxtest::waitUntil;

// A relay socket without server relays whose P2P part is set up by hand:
// this client and connected peers, each reached through a recording channel.
struct P2pState {
  std::shared_ptr<UdpRelayInfo> info = std::make_shared<UdpRelayInfo>();
  std::shared_ptr<ZRMUdpSocket> socket;
  std::map<uint64_t, std::shared_ptr<RecordingChannel>> channels;
  uint64_t self;

  P2pState(uint64_t me, int32_t ratio) : self(me) {
    info->p2pRatio = ratio;
    socket = ZRMUdpSocket::initWithRelayList(ZRMMetrix::create(info, static_cast<int64_t>(me)), info, me, kP2pSession,
                                             nullptr);
    auto d = std::make_shared<ZRMParticipantDetail>();
    d->uid = me;
    std::lock_guard<std::mutex> g(p2p().p2pLock);
    p2p().myDetail = d;
    p2p().turnParticipants[me] = d;
  }
  ~P2pState() { hxtest::stopAndWait(socket); }
  ZRMUdpSocketP2PRelayImpl& p2p() { return socket->p2pRelay(); }
  std::shared_ptr<ZRMParticipantDetail> me() { return p2p().me(); }
  std::shared_ptr<ZRMParticipantDetail> connect(uint64_t uid, bool relay = false) {
    auto d = std::make_shared<ZRMParticipantDetail>();
    d->uid = uid;
    d->p2pSuccess = true;
    d->isP2pRelay = relay;
    auto ch = std::make_shared<RecordingChannel>();
    d->setChannel(ch);
    channels[uid] = ch;
    std::lock_guard<std::mutex> g(p2p().p2pLock);
    p2p().turnParticipants[uid] = d;
    return d;
  }
  // Active participants with their order numbers.
  void setActive(const std::map<uint64_t, int32_t>& orders) {
    auto m = std::make_shared<std::unordered_map<int64_t, int32_t>>();
    for (auto& [u, o] : orders) (*m)[static_cast<int64_t>(u)] = o;
    socket->setActiveParticipants(m);
  }
  size_t enablesTo(uint64_t uid) { return channels[uid]->ofType(9).size(); }
  std::string lastEnableTo(uint64_t uid) {
    auto v = channels[uid]->ofType(9);
    return v.empty() ? std::string() : v.back()->payload.toString();
  }
};

class P2pRelayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  hxtest::ScopedDevice device;
};

}  // namespace

// ---------------------------------------------------------------------------
// Election

TEST_F(P2pRelayTest, OfferNeedsAPlaceAmongTheFirstEightAndThreeCores) {
  hxtest::LogCapture logs;
  struct Case {
    const char* name;
    int32_t ownNumber;  // among order numbers 1..9
    int cores;
    int reason;
    bool offers;
    const char* logPiece;  // expected line, or null for none about eligibility
  } cases[] = {
      {"ninth of nine", 9, 8, 0, false, "can not be p2pRelay because index:9 of me >= 8th:8"},
      {"eighth of nine", 8, 8, 0, true, nullptr},
      {"two cores", 1, 2, 0, false, "can not be p2pRelay because low end device"},
      {"two cores, bandwidth check", 1, 2, 3, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    device.device.cores = c.cores;
    P2pState s(100, 100);
    std::map<uint64_t, int32_t> orders;
    int32_t next = 1;
    for (uint64_t uid = 1; uid <= 9; ++uid) {
      if (next == c.ownNumber) ++next;
      if (uid == 9) break;
      s.connect(uid);
      orders[uid] = next++;
    }
    orders[100] = c.ownNumber;
    s.setActive(orders);
    s.p2p().checkIfCanBeP2pRelay(c.reason, *s.socket);
    EXPECT_EQ(s.enablesTo(1), c.offers ? 1u : 0u);
    EXPECT_EQ(s.me()->isP2pRelay.load(), c.offers);
    if (c.logPiece) {
      EXPECT_TRUE(logs.contains(c.logPiece));
    } else {
      EXPECT_FALSE(logs.contains("can not be p2pRelay"));
    }
  }
}

TEST_F(P2pRelayTest, OfferedRatioFollowsCapAndMargin) {
  struct Case {
    const char* name;
    int32_t p2pRatio;  // the cap on this platform's network type (100)
    int32_t startRatio;
    int32_t margin;
    int reason;
    int32_t ratio;
    const char* payload;  // announced, or null for silence
  } cases[] = {
      {"full check takes the cap", 50, 0, 35, 0, 50, R"({"ratio":50,"reason":"All p2p ready"})"},
      {"little margin lowers it", 100, 50, 20, 3, 35, R"({"ratio":35,"reason":"Bandwidth change"})"},
      {"much margin raises it to the cap", 50, 48, 70, 3, 50, R"({"ratio":50,"reason":"Bandwidth change"})"},
      {"middle margin keeps it quiet", 100, 40, 50, 3, 40, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    P2pState s(100, c.p2pRatio);
    s.connect(7);
    s.me()->relayRatio = c.startRatio;
    s.p2p().bandwidthMarginRatio = c.margin;
    s.p2p().checkIfCanBeP2pRelay(c.reason, *s.socket);
    EXPECT_EQ(s.me()->relayRatio.load(), c.ratio);
    if (c.payload) {
      EXPECT_EQ(s.lastEnableTo(7), c.payload);
    } else {
      EXPECT_EQ(s.enablesTo(7), 0u);
    }
  }
}

TEST_F(P2pRelayTest, UnchangedOfferIsRepeatedThreeTimes) {
  P2pState s(100, 100);
  s.connect(7);
  s.p2p().checkIfCanBeP2pRelay(0, *s.socket);  // full check: repeat count 3
  ASSERT_EQ(s.enablesTo(7), 1u);
  EXPECT_EQ(s.p2p().repeatCount.load(), 3);
  s.me()->relayRatio = 1;
  s.p2p().bandwidthMarginRatio = 10;
  for (int i = 0; i < 5; ++i) s.p2p().checkIfCanBeP2pRelay(3, *s.socket);
  EXPECT_EQ(s.enablesTo(7), 4u) << "three repeats, then silence";
  EXPECT_EQ(s.p2p().repeatCount.load(), 0);
  EXPECT_EQ(s.me()->relayRatio.load(), 1);
}

TEST_F(P2pRelayTest, BandwidthMargin) {
  // 1000 kbit/s up, 200 sent, 100 forwarded: 70 % free, smoothed from 35.
  EXPECT_EQ(ZRMUdpSocketP2PRelayImpl::smoothedBandwidthMargin(1000, 200, 100, 35), 42);
  // Idle (100 % free) and overload beyond -49 % count as abnormal.
  EXPECT_FALSE(ZRMUdpSocketP2PRelayImpl::smoothedBandwidthMargin(1000, 0, 0, 35));
  EXPECT_FALSE(ZRMUdpSocketP2PRelayImpl::smoothedBandwidthMargin(1000, 1500, 0, 35));
  EXPECT_EQ(ZRMUdpSocketP2PRelayImpl::smoothedBandwidthMargin(1000, 1490, 0, 0), -9);
}

// ---------------------------------------------------------------------------
// Media control messages

namespace {
shared_const_buffer bytes(std::vector<uint8_t> v) { return shared_const_buffer(std::move(v)); }
std::vector<uint8_t> id8(uint64_t id) {
  std::vector<uint8_t> v;
  for (int i = 7; i >= 0; --i) v.push_back(static_cast<uint8_t>(id >> (8 * i)));
  return v;
}
}  // namespace

TEST_F(P2pRelayTest, MediaControlMessage) {
  hxtest::LogCapture logs;
  auto build = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  ZRMParticipantDetail d;
  // L = 8, key 1, one id.
  EXPECT_TRUE(readMediaControlMessage(bytes(build({{0x00, 0x08, 0x01}, id8(0x1122334455667788ull)})), d, 5));
  EXPECT_EQ(d.mainVideoSenders, (std::unordered_set<uint64_t>{0x1122334455667788ull}));
  // L = 12 under key 1: size warning, one whole id; key 2 and key 3 follow.
  auto twelve = build({{0x00, 0x0C, 0x01}, id8(9), {0, 0, 0, 0}, {0x00, 0x08, 0x02}, id8(4), {0x00, 0x09, 0x03},
                       id8(6), {0x02}});
  EXPECT_TRUE(readMediaControlMessage(bytes(twelve), d, 5));
  EXPECT_TRUE(logs.contains("error value size:12 for key:1"));
  EXPECT_EQ(d.mainVideoSenders, (std::unordered_set<uint64_t>{9}));
  EXPECT_EQ(d.thumbVideoSenders, (std::unordered_set<uint64_t>{4}));
  EXPECT_EQ(d.layoutFlags.at(6), 2);
  // Truncated item: logged, what came before stays.
  EXPECT_FALSE(readMediaControlMessage(bytes(build({{0x00, 0x10, 0x01}, id8(3)})), d, 5));
  EXPECT_TRUE(logs.contains("incorrect media control message"));
  EXPECT_EQ(d.mainVideoSenders, (std::unordered_set<uint64_t>{9}));
  EXPECT_FALSE(readMediaControlMessage(bytes({0x00, 0x00}), d, 5));
  EXPECT_TRUE(readMediaControlMessage(bytes(build({{0x00, 0x01, 0x07}, {0xFF}})), d, 5));
  EXPECT_TRUE(logs.contains("ignore unknown key:7"));
}

// ---------------------------------------------------------------------------
// Sending through a slot

TEST_F(P2pRelayTest, SendRefusesWhatItCannotDeliver) {
  hxtest::LogCapture logs;
  P2pState s(100, 100);
  auto relay = s.connect(7, true);
  auto noPath = std::make_shared<ZRMParticipantDetail>();
  noPath->uid = 8;
  noPath->isP2pRelay = true;
  auto notRelay = std::make_shared<ZRMParticipantDetail>();
  notRelay->uid = 9;
  struct Case {
    const char* name;
    std::shared_ptr<ZRMParticipantDetail> served;
    bool sent;
    const char* logPiece;
  } cases[] = {
      {"no participant", nullptr, false, "invalid p2p relay for tid:"},
      {"participant is no relay", notRelay, false, "invalid p2p relay for tid:"},
      {"relay without a path", noPath, false, "participant address is null. 8"},
      {"relay with a path", relay, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    auto slot = s.info->entry(1);
    slot->setCorrespondParticipant(c.served);
    auto m = std::make_shared<ZRMUdpMessage>(20, 100, kP2pSession, 0, shared_const_buffer(std::string("x")));
    EXPECT_EQ(s.p2p().send(slot, m, *s.socket), c.sent);
    EXPECT_TRUE(m->hasFlags(ZRMUdpMessage::kFlagP2pRelay));
    EXPECT_EQ(m->tid, 1);
    if (c.logPiece) {
      EXPECT_TRUE(logs.contains(c.logPiece));
    }
  }
  EXPECT_EQ(s.channels[7]->ofType(20).size(), 1u);
}

// ---------------------------------------------------------------------------
// Upkeep

TEST_F(P2pRelayTest, HeartbeatReach) {
  // Peers 1, 2, 3 connected at positions 0, 5 and 12; this client at 13 or 3.
  struct Case {
    int ownPosition;
    std::vector<uint64_t> reached;
  } cases[] = {{13, {1, 2}}, {3, {1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ownPosition);
    P2pState s(100, 100);
    for (uint64_t u : {1, 2, 3}) s.connect(u);
    const std::map<uint64_t, int> peerPositions = {{1, 0}, {2, 5}, {3, 12}};
    std::map<uint64_t, int32_t> orders;
    uint64_t filler = 500;
    for (int pos = 0; pos < 14; ++pos) {
      uint64_t uid = filler++;
      for (auto& [u, p] : peerPositions) {
        if (p == pos) uid = u;
      }
      if (pos == c.ownPosition) uid = 100;
      orders[uid] = pos;
    }
    s.setActive(orders);
    EXPECT_FALSE(s.p2p().keepNATAlive(*s.socket, s.socket->virtualSocket(), s.info));
    std::vector<uint64_t> reached;
    for (uint64_t u : {1, 2, 3}) {
      if (!s.channels[u]->ofType(14).empty()) reached.push_back(u);
    }
    EXPECT_EQ(reached, c.reached);
  }
}

TEST_F(P2pRelayTest, IdleRelayPathAsksForNewRegistrations) {
  // Frozen: the 30 s bound is checked to the millisecond.
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  P2pState s(100, 100);
  // No own detail yet: nothing to do.
  {
    std::lock_guard<std::mutex> g(s.p2p().p2pLock);
    s.p2p().turnParticipants.clear();
    s.p2p().myDetail.reset();
  }
  EXPECT_FALSE(s.p2p().keepNATAlive(*s.socket, s.socket->virtualSocket(), s.info));

  P2pState r(100, 100);
  auto peer = r.connect(7);
  r.me()->isP2pRelay = true;
  peer->lastReceiveTime = ZRMClock::nowMs();
  clock.advance(30000);
  EXPECT_FALSE(r.p2p().keepNATAlive(*r.socket, r.socket->virtualSocket(), r.info));
  clock.advance(1);
  EXPECT_TRUE(r.p2p().keepNATAlive(*r.socket, r.socket->virtualSocket(), r.info));
  EXPECT_TRUE(r.channels[7]->ofType(14).empty()) << "a relay sends no heartbeats";
}

TEST_F(P2pRelayTest, IdleRelayPathReRegistersWithEveryServerRelay) {
  // On the tenth statistics tick an idle relay path makes the socket register
  // again with all server relays, under a raised turn sequence.
  hxtest::ScopedTestClock clock;
  std::vector<std::unique_ptr<hxtest::TurnRelay>> relays;
  std::vector<std::string> list;
  for (uint32_t i = 0; i < 3; ++i) {
    relays.push_back(std::make_unique<hxtest::TurnRelay>(400 + i));
    list.push_back(relays.back()->address());
  }
  Peer a(11, list);
  ASSERT_TRUE(a.registered());
  auto d = std::make_shared<ZRMParticipantDetail>();
  d->uid = 11;
  d->isP2pRelay = true;
  auto other = std::make_shared<ZRMParticipantDetail>();
  other->uid = 22;
  {
    std::lock_guard<std::mutex> g(a.p2p().p2pLock);
    a.p2p().myDetail = d;
    a.p2p().turnParticipants[11] = d;
    a.p2p().turnParticipants[22] = other;  // never heard from
  }
  const int seqBefore = a.p2p().currentTurnSeq.load();
  // Tick by tick: each tick is due one second after the last.
  for (int i = 0; i < 12 && relays[2]->registrations().size() < 2; ++i) {
    const int ticks = a.p2p().tickCount.load();
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return a.p2p().tickCount.load() > ticks; }, 3000)) << i;
  }
  for (auto& r : relays) {
    ASSERT_TRUE(waitUntil([&] { return r->registrations().size() == 2; }, 3000));
    EXPECT_EQ(nlohmann::json::parse(r->registrations().back().payload)["seq"].get<int>(), seqBefore + 1);
  }
}

TEST_F(P2pRelayTest, DepartedParticipantsGoAfterFiveSeconds) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture logs;
  P2pState s(100, 100);
  s.connect(7);
  s.connect(8);
  s.setActive({{100, 0}, {8, 1}});  // 7 has left
  clock.advance(3000);
  s.p2p().checkTurnParticipants(*s.socket, s.socket->virtualSocket(), s.info);
  EXPECT_TRUE(s.p2p().participant(7)) << "younger than 5 s";
  EXPECT_FALSE(logs.contains("after remove participant which not existed"));

  clock.advance(2001);
  s.p2p().checkTurnParticipants(*s.socket, s.socket->virtualSocket(), s.info);
  EXPECT_FALSE(s.p2p().participant(7));
  EXPECT_TRUE(s.p2p().participant(8));
  EXPECT_TRUE(logs.contains("remove uid:7 from turnParticipants"));
  EXPECT_TRUE(logs.contains("after remove participant which not existed in activeParticipants after 5s"));
  // Reason 2 is a full check: the offer goes to the remaining peer.
  EXPECT_EQ(s.lastEnableTo(8), R"({"ratio":100,"reason":"Someone leave without unreg"})");
}

// ---------------------------------------------------------------------------
// Forwarding between three clients on loopback

namespace {

class P2pForwardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override {
    std::vector<std::string> list;
    for (uint32_t i = 0; i < 3; ++i) {
      relays.push_back(std::make_unique<hxtest::TurnRelay>(500 + i));
      relays.back()->setTurnInfoMode({true});
      list.push_back(relays.back()->address());
    }
    a = std::make_unique<Peer>(11, list);
    b = std::make_unique<Peer>(22, list);
    c = std::make_unique<Peer>(33, list);
    for (auto* p : {a.get(), b.get(), c.get()}) p->setActive({11, 22, 33});
    b->socket->setDelegate(atB);
    c->socket->setDelegate(atC);
  }
  void TearDown() override {
    a->socket->setDelegate(nullptr);
    b->socket->setDelegate(nullptr);
    c->socket->setDelegate(nullptr);
  }
  bool allDirect() {
    return a->directTo(22) && a->directTo(33) && b->directTo(11) && b->directTo(33) && c->directTo(11) &&
           c->directTo(22);
  }
  // B serves slot 1 (table index 3 + 1) in everyone's table.
  std::shared_ptr<ZRMRelayDetail> slotOfB(Peer& p) {
    auto e = p.info->entry(4);
    if (!e->correspondParticipant()) e->setCorrespondParticipant(p.p2p().correspondParticipantOfTid(4, *p.info));
    return e;
  }
  void sendViaB(Peer& from, uint8_t type, const std::string& payload, uint64_t dest = 0) {
    auto m = std::make_shared<ZRMUdpMessage>(type, from.uid, kP2pSession, dest, shared_const_buffer(payload));
    m->time = 1000;
    ASSERT_TRUE(from.p2p().send(slotOfB(from), m, *from.socket));
  }
  std::shared_ptr<ZRMParticipantDetail> cAtB() { return b->p2p().participant(33); }
  bool heldForC() {
    auto d = cAtB();
    std::lock_guard<std::mutex> g(b->p2p().p2pLock);
    return d->heldMessage != nullptr;
  }

  std::vector<std::unique_ptr<hxtest::TurnRelay>> relays;
  std::unique_ptr<Peer> a, b, c;
  std::shared_ptr<hxtest::P2pRecordingDelegate> atA = std::make_shared<hxtest::P2pRecordingDelegate>();
  std::shared_ptr<hxtest::P2pRecordingDelegate> atB = std::make_shared<hxtest::P2pRecordingDelegate>();
  std::shared_ptr<hxtest::P2pRecordingDelegate> atC = std::make_shared<hxtest::P2pRecordingDelegate>();
};

}  // namespace

TEST_F(P2pForwardTest, RelayForwardsPairsToReceiversThatWantThem) {
  hxtest::LogCapture logs;
  hxtest::ScopedTestClock clock;
  a->socket->setDelegate(atA);
  ASSERT_TRUE(waitUntil([&] { return allDirect(); }, 5000));
  // Past a second since B made A's record: four of A's datagrams make an Up
  // record for A.
  clock.advance(1001);
  ASSERT_TRUE(waitUntil([&] { return b->p2p().me() && b->p2p().me()->isP2pRelay && a->p2p().participant(22)->isP2pRelay; }, 3000));

  // Audio: the first is held for C (and delivered to B itself), the second
  // goes out with it under one per-receiver seq, the third is held again.
  sendViaB(*a, 20, "a1");
  ASSERT_TRUE(waitUntil([&] { return atB->ofType(20).size() == 1; }, 2000));
  EXPECT_TRUE(heldForC());
  EXPECT_TRUE(atC->ofType(20).empty());
  sendViaB(*a, 20, "a2");
  ASSERT_TRUE(waitUntil([&] { return atC->ofType(20).size() == 2; }, 2000));
  auto got = atC->ofType(20);
  EXPECT_EQ(got[0]->payload.toString(), "a1");
  EXPECT_EQ(got[1]->payload.toString(), "a2");
  EXPECT_EQ(got[0]->seq, got[1]->seq);
  EXPECT_EQ(got[0]->tid, 4);
  EXPECT_FALSE(got[0]->hasFlags(ZRMUdpMessage::kFlagP2pRelay));
  sendViaB(*a, 20, "a3");
  ASSERT_TRUE(waitUntil([&] { return atB->ofType(20).size() == 3; }, 2000));
  EXPECT_TRUE(heldForC());

  // Main video reaches C only once C's video request lists A. The audio
  // after the video pair shows that B has handled it.
  sendViaB(*a, 30, "v1");
  sendViaB(*a, 30, "v2");
  sendViaB(*a, 20, "a4");
  ASSERT_TRUE(waitUntil([&] { return atC->ofType(20).size() == 4; }, 2000));
  EXPECT_TRUE(atC->ofType(30).empty());
  std::vector<uint8_t> request = {0x00, 0x08, 0x01};
  for (int i = 7; i >= 0; --i) request.push_back(static_cast<uint8_t>(11ull >> (8 * i)));
  auto m40 = std::make_shared<ZRMUdpMessage>(40, 33, kP2pSession, 0, shared_const_buffer(request));
  ASSERT_TRUE(c->p2p().send(slotOfB(*c), m40, *c->socket));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto d = cAtB();
        std::lock_guard<std::mutex> g(b->p2p().p2pLock);
        return d->mainVideoSenders.count(11) == 1;
      },
      2000));
  sendViaB(*a, 30, "v3");
  sendViaB(*a, 30, "v4");
  ASSERT_TRUE(waitUntil([&] { return atC->ofType(30).size() == 2; }, 2000));

  // Unicast data without a destination is dropped by the relay.
  sendViaB(*a, 62, "u1");
  ASSERT_TRUE(logs.waitFor("p2p relay: incorrect unicast data without dest from:11", 2000));

  // B measured A's datagrams; the record rides back to A on the next pair B
  // forwards to A.
  sendViaB(*c, 20, "c1");
  sendViaB(*c, 20, "c2");
  ASSERT_TRUE(waitUntil([&] { return atA->ofType(20).size() == 2; }, 2000));
  size_t withRecord = 0;
  for (auto& m : atA->ofType(20)) withRecord += m->hasFlags(ZRMUdpMessage::kFlagExtra) ? 1 : 0;
  EXPECT_EQ(withRecord, 1u);
  a->socket->setDelegate(nullptr);
}

// The relay goes away while A only sends: A leaves the path after about two
// seconds of sending with nothing back, without any media of B's to miss.
TEST_F(P2pForwardTest, RelayPathThatAnswersNothingIsLeft) {
  hxtest::ScopedTestClock clock;
  ASSERT_TRUE(waitUntil([&] { return allDirect(); }, 5000));
  ASSERT_TRUE(waitUntil(
      [&] { return b->p2p().me() && b->p2p().me()->isP2pRelay && a->p2p().participant(22)->isP2pRelay; }, 3000));
  auto slot = slotOfB(*a);
  ASSERT_TRUE(slot->isRegistered());
  b->socket->setDelegate(nullptr);
  hxtest::stopAndWait(b->socket);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // what B sent last has arrived
  ZRMClock::freeze(true);
  clock.advance(3000);
  EXPECT_TRUE(slot->isRegistered()) << "an idle path is left to the 30 s rule";
  for (int i = 0; i < ZRMParticipantDetail::kUnansweredSends; ++i) sendViaB(*a, 20, "s" + std::to_string(i));
  clock.advance(ZRMParticipantDetail::kAnswerSilenceMs + 1);
  EXPECT_FALSE(slot->isRegistered()) << "two seconds of sending and nothing back";
  ZRMClock::freeze(false);
}

TEST_F(P2pForwardTest, ForgedRelayedDatagramsAreNotForwarded) {
  ASSERT_TRUE(waitUntil([&] { return allDirect(); }, 5000));
  ASSERT_TRUE(waitUntil([&] { return b->p2p().me() && b->p2p().me()->isP2pRelay; }, 3000));
  const uint64_t before = ZRMUdpSocketP2PRelayImpl::foreignRelayLog.count();
  const uint64_t beats = ZRMUdpSocketP2PRelayImpl::foreignHeartbeatLog.count();
  hxtest::LoopbackRelay stranger(12);
  // B's registration at the first relay may still be on its way.
  ASSERT_TRUE(waitUntil([&] { return relays[0]->relay().members(kP2pSession).count(22) == 1; }, 3000));
  const auto bEndpoint = relays[0]->relay().members(kP2pSession).at(22);
  for (int i = 0; i < 2; ++i) {
    ZRMUdpMessage m(20, 11, kP2pSession, 0, shared_const_buffer(std::string("forged")));
    m.tid = 4;
    m.setFlags(ZRMUdpMessage::kFlagP2pRelay);
    stranger.send(m, bEndpoint);
  }
  ZRMUdpMessage beat(14, 11, 0, 0);
  stranger.send(beat, bEndpoint);
  ASSERT_TRUE(waitUntil([&] { return ZRMUdpSocketP2PRelayImpl::foreignRelayLog.count() >= before + 2; }, 2000));
  ASSERT_TRUE(waitUntil([&] { return ZRMUdpSocketP2PRelayImpl::foreignHeartbeatLog.count() >= beats + 1; }, 2000));
  EXPECT_FALSE(heldForC());
  EXPECT_TRUE(atB->ofType(20).empty());
  EXPECT_TRUE(atC->ofType(20).empty());
}
