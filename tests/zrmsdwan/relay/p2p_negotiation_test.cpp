#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "p2p_peer.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/turn_relay.h"
#include "support/wait.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/relay/ZRMUdpSocketP2PRelayImpl.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"

namespace {

using hxtest::waitUntil;
using json = nlohmann::json;

using hxtest::kP2pSession;
using hxtest::Peer;
using hxtest::SentProbes;
constexpr uint64_t kP2pTestSession = kP2pSession;

// Where a relay has seen a member's datagrams come from. A member may be
// registered before this relay has heard from it, so wait for it.
boost::asio::ip::udp::endpoint memberEndpoint(const hxtest::LoopbackRelay& relay, uint64_t uid) {
  boost::asio::ip::udp::endpoint at;
  const bool known = waitUntil(
      [&] {
        const auto members = relay.members(kP2pTestSession);
        const auto it = members.find(uid);
        if (it == members.end()) return false;
        at = it->second;
        return true;
      },
      20000);
  EXPECT_TRUE(known) << "relay never heard from " << uid;
  return at;
}

// ---------------------------------------------------------------------------
// Outer address analysis and the Up sampler

std::shared_ptr<ZRMParticipantDetail> detailWith(std::vector<std::string> outer) {
  auto d = std::make_shared<ZRMParticipantDetail>();
  d->uid = 77;
  uint32_t tid = 0;
  for (auto& o : outer) d->outerIps[tid++] = o;
  return d;
}

}  // namespace

TEST(ParticipantDetail, OuterAddressAnalysis) {
  struct Case {
    const char* name;
    std::vector<std::string> outer;
    int symmetric;
    int predictable;
    uint16_t nextPort;
  } cases[] = {
      {"one relay", {"1.2.3.4:5000"}, 0, 0, 0},
      {"same address twice", {"1.2.3.4:5000", "1.2.3.4:5000"}, 0, 0, 0},
      {"ports 5000 5003 5007", {"1.2.3.4:5000", "1.2.3.4:5003", "1.2.3.4:5007"}, 1, 1, 5008},
      {"two outer IPs", {"1.2.3.4:5000", "1.2.3.5:5001", "1.2.3.4:5002"}, 1, 0, 0},
      {"steps downwards", {"1.2.3.4:7000", "1.2.3.4:6995", "1.2.3.4:6990"}, 1, 1, 7001},
      {"steps of 16", {"1.2.3.4:5000", "1.2.3.4:5016", "1.2.3.4:5032"}, 1, 0, 0},
      {"two ports only", {"1.2.3.4:5000", "1.2.3.4:5001"}, 1, 0, 0},
      {"a text without port is skipped", {"1.2.3.4:5000", "1.2.3.4", "1.2.3.4:5001"}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto d = detailWith(c.outer);
    EXPECT_EQ(d->analyseOuterIpFromRelay(), 0);
    EXPECT_EQ(d->isSymmetric, c.symmetric) << c.name;
    EXPECT_EQ(d->canPortDetect, c.predictable) << c.name;
    EXPECT_EQ(d->nextDetectPort, c.nextPort) << c.name;
  }
}

TEST(ParticipantDetail, NineOuterAddressesKeepTheFlags) {
  hxtest::LogCapture logs;
  std::vector<std::string> outer;
  for (int i = 0; i < 9; ++i) outer.push_back("1.2.3.4:" + std::to_string(6000 + 100 * i));
  auto d = detailWith(outer);
  d->isSymmetric = 1;
  d->canPortDetect = 1;
  d->nextDetectPort = 1234;
  d->analyseOuterIpFromRelay();
  EXPECT_EQ(d->isSymmetric, 1);
  EXPECT_EQ(d->canPortDetect, 1);
  EXPECT_EQ(d->nextDetectPort, 1234);
  EXPECT_TRUE(logs.contains("perhaps incorrect _outerIpFromRelay:9 for participant:77"));
}

namespace {
std::shared_ptr<ZRMUdpMessage> media(uint16_t seq, uint8_t tid = 3) {
  auto m = std::make_shared<ZRMUdpMessage>(20, 77, kP2pTestSession, 0);
  m->seq = seq;
  m->tid = tid;
  return m;
}
}  // namespace

TEST(ParticipantDetail, UpSamplerWindows) {
  hxtest::ScopedTestClock clock;
  auto d = std::make_shared<ZRMParticipantDetail>();

  // 100..103 more than a second after creation: expected 6, received 4.
  clock.advance(1001);
  EXPECT_FALSE(d->sampleUpRecord(media(100)));
  EXPECT_FALSE(d->sampleUpRecord(media(101)));
  EXPECT_FALSE(d->sampleUpRecord(media(102)));
  auto up = d->sampleUpRecord(media(103));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->expected, 6);
  EXPECT_EQ(up->received, 4);
  EXPECT_EQ(up->tid, 3);

  // Within 250 ms of a report nothing is due, however much arrives.
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(d->sampleUpRecord(media(110))) << i;
  // Past 250 ms a window reports once it holds 11 datagrams.
  clock.advance(251);
  d->upCount = 0;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(d->sampleUpRecord(media(static_cast<uint16_t>(120 + i)))) << i;
  up = d->sampleUpRecord(media(130));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->received, 11);
  EXPECT_EQ(up->expected, 20);

  // A jump of more than 20, or another relay index, ends the window.
  clock.advance(1001);
  EXPECT_FALSE(d->sampleUpRecord(media(100)));
  EXPECT_FALSE(d->sampleUpRecord(media(101)));
  EXPECT_FALSE(d->sampleUpRecord(media(200)));
  EXPECT_EQ(d->upCount, 0);
  EXPECT_FALSE(d->sampleUpRecord(media(201)));
  EXPECT_FALSE(d->sampleUpRecord(media(202, 4)));
  EXPECT_EQ(d->upCount, 0);
  // A fresh window reports after four datagrams again.
  for (uint16_t s : {300, 301, 302}) EXPECT_FALSE(d->sampleUpRecord(media(s)));
  EXPECT_TRUE(d->sampleUpRecord(media(303)));
}

// ---------------------------------------------------------------------------
// Negotiation between clients on loopback

namespace {

std::vector<int> range(int from, int count, int step = 1) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(from + i * step);
  return out;
}

class P2pNegotiationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override { freshRelays(); }
  // New relays that know no member yet. A relay keeps a member's address after
  // the member has gone, and the port behind it may by then belong to a peer
  // of another test process with the same uid and session, which answers
  // probes sent there.
  void freshRelays() {
    relays.clear();
    for (uint32_t i = 0; i < 3; ++i) relays.push_back(std::make_unique<hxtest::TurnRelay>(300 + i));
  }
  std::vector<std::string> addresses() {
    std::vector<std::string> out;
    for (auto& r : relays) out.push_back(r->address());
    return out;
  }
  void turnInfoMode(const hxtest::TurnRelay::TurnInfoMode& mode) {
    for (auto& r : relays) r->setTurnInfoMode(mode);
  }
  // Sends crafted turn info from relay k to a registered member.
  void turnInfo(size_t k, uint64_t to, const json& entries) {
    ASSERT_TRUE(relays[k]->sendToMember(5, to, kP2pTestSession, static_cast<uint8_t>(k), entries.dump()));
  }
  std::vector<std::unique_ptr<hxtest::TurnRelay>> relays;
};

json entry(uint64_t id, const std::string& udp, int seq = 1, bool changed = false) {
  json e = {{"Id", id}, {"Seq", seq}, {"Udp", udp}};
  if (changed) e["C"] = true;
  return e;
}

}  // namespace

TEST_F(P2pNegotiationTest, TurnInfoLeadsToDirectPathsBothWays) {
  struct Case {
    const char* name;
    int marker;
    bool compress;
  } cases[] = {{"C true", 0, false}, {"C \"true\"", 1, false}, {"C 1", 2, false}, {"compressed", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshRelays();
    hxtest::LogCapture logs;
    turnInfoMode({true, c.marker, c.compress, false});
    Peer a(11, addresses());
    Peer b(22, addresses());
    a.setActive({11, 22});
    b.setActive({11, 22});
    ASSERT_TRUE(a.registered());
    ASSERT_TRUE(b.registered());
    ASSERT_TRUE(waitUntil([&] { return a.directTo(22) && b.directTo(11); }, 20000));
    EXPECT_TRUE(logs.contains("p2p: p2p tunnel success ***** first time for uid:22"));

    // The direct channel leads to the other client's socket.
    auto toB = a.p2p().participant(22)->channel();
    ASSERT_TRUE(toB);
    EXPECT_EQ(*a.socket->virtualSocket()->channelName(toB), b.address());
    // Slots follow the participant order: slot 0 is A, slot 1 is B.
    auto slot0 = a.p2p().correspondParticipantOfTid(3, *a.info);
    auto slot1 = a.p2p().correspondParticipantOfTid(4, *a.info);
    ASSERT_TRUE(slot0 && slot1);
    EXPECT_EQ(slot0->uid, 11u);
    EXPECT_EQ(slot1->uid, 22u);
    EXPECT_FALSE(a.p2p().correspondParticipantOfTid(5, *a.info));
    // With every path up, both offer to relay and learn the other's offer.
    ASSERT_TRUE(waitUntil([&] { return a.p2p().participant(22)->isP2pRelay && b.p2p().participant(11)->isP2pRelay; },
                          20000));
    EXPECT_EQ(a.p2p().participant(22)->relayRatio.load(), 100);
    EXPECT_EQ(a.p2p().currentTurnSeq.load(), 1);
  }
}

TEST_F(P2pNegotiationTest, RatioZeroOnlyLogs) {
  hxtest::LogCapture logs;
  turnInfoMode({true});
  Peer a(11, addresses(), 0);
  Peer b(22, addresses(), 0);
  ASSERT_TRUE(a.registered());
  ASSERT_TRUE(b.registered());
  ASSERT_TRUE(logs.waitFor("p2p: ignore received turn info while p2pEnabled is NO", 3000));
  a.setActive({11, 22});
  EXPECT_FALSE(a.p2p().me());
  EXPECT_FALSE(a.p2p().participant(22));
  EXPECT_EQ(a.p2p().p2pRelaySlotCount.load(), 0);
  EXPECT_EQ(a.info->tableSize(), 3u);
}

TEST_F(P2pNegotiationTest, ProbeChecks) {
  // A knows B at turn seq 4 and itself at 2, from crafted turn info.
  hxtest::LogCapture logs;
  Peer a(11, addresses());
  ASSERT_TRUE(a.registered());
  SentProbes sent;
  turnInfo(0, 11, json::array({entry(11, a.address(), 2), entry(22, "127.0.0.1:9", 4, true)}));
  ASSERT_TRUE(waitUntil([&] { return a.p2p().participant(22) != nullptr; }, 2000));

  hxtest::LoopbackRelay stranger(9, hxtest::LoopbackRelay::Routing::Echo);
  stranger.onType(7, [](hxtest::LoopbackRelay&, const hxtest::LoopbackRelay::Received&) { return true; });
  const auto aEndpoint = memberEndpoint(relays[0]->relay(), 11);
  auto acks = [&](const std::string& payload) {
    size_t n = 0;
    for (auto& d : stranger.received()) n += (d.message && d.message->type == 7 && d.message->payload.toString() == payload);
    return n;
  };
  // The stranger's datagrams log one in fifty: each one here is logged.
  auto probe = [&](uint64_t from, const std::string& payload) {
    ZRMUdpSocketP2PRelayImpl::strangerProbeLog.rearm();
    ZRMUdpMessage m(6, from, 0, 0, shared_const_buffer(payload));
    stranger.send(m, aEndpoint);
  };

  // Outdated: "me" below the turn seq A holds for B.
  probe(22, R"({"me":3,"peer":2})");
  ASSERT_TRUE(logs.waitFor("ignore turn probe from 22 with outdated seqPair", 2000));
  // Without "peer": parse failure, no answer.
  probe(22, R"({"me":4})");
  ASSERT_TRUE(logs.waitFor("failed to parse turn probe:{\"me\":4}", 2000));
  // A pair past the int32 range: a bad field, no answer.
  probe(22, R"({"me":5000000000,"peer":2})");
  ASSERT_TRUE(logs.waitFor("bad field me: out of range", 2000));
  // From a user A does not know: answered, with a warning.
  probe(99, R"({"me":1,"peer":1})");
  ASSERT_TRUE(waitUntil([&] { return acks(R"({"me":1,"peer":1})") == 1; }, 2000));
  EXPECT_TRUE(logs.waitFor("p2p: not existed participant: me:1 peer:1 when received turn probe", 2000));
  // Current: answered and counted.
  probe(22, R"({"me":4,"peer":2})");
  ASSERT_TRUE(waitUntil([&] { return acks(R"({"me":4,"peer":2})") == 1; }, 2000));
  EXPECT_EQ(acks(R"({"me":3,"peer":2})"), 0u);
  EXPECT_EQ(acks(R"({"me":4})"), 0u);
  EXPECT_EQ(acks(R"({"me":5000000000,"peer":2})"), 0u);
  EXPECT_EQ(a.read(22, [](auto* d) { return d->probeReceivedCount; }), 1);
  EXPECT_FALSE(a.p2p().participant(22)->p2pSuccess);

  // An ACK with another "me" than A's own turn seq does not confirm.
  ZRMUdpMessage ack(7, 22, 0, 0, shared_const_buffer(std::string(R"({"me":1,"peer":4})")));
  ZRMUdpSocketP2PRelayImpl::strangerProbeLog.rearm();
  stranger.send(ack, aEndpoint);
  ASSERT_TRUE(logs.waitFor("turn probe ACK outdated for seqPair<1, 4> not equal to local<2, 4>", 2000));
  EXPECT_FALSE(a.p2p().participant(22)->p2pSuccess);

  // A's probes carry its nonce for the ACK to echo.
  {
    std::lock_guard<std::mutex> g(sent.mu);
    ASSERT_FALSE(sent.probes.empty());
    const json j = json::parse(sent.probes.front().payload);
    EXPECT_EQ(j.at("n").get<std::string>(), a.p2p().probeNonce());
    EXPECT_EQ(j.at("me").get<int>(), 2);
    EXPECT_EQ(j.at("peer").get<int>(), 4);
  }
  // A current ACK, nonce and all, from an address the relays never reported
  // for B confirms nothing: the path stays with the relays.
  for (const std::string& payload :
       {std::string(R"({"me":2,"peer":4})"), json{{"me", 2}, {"peer", 4}, {"n", a.p2p().probeNonce()}}.dump()}) {
    ZRMUdpMessage forged(7, 22, 0, 0, shared_const_buffer(payload));
    const uint64_t before = ZRMUdpSocketP2PRelayImpl::foreignAckLog.count();
    stranger.send(forged, aEndpoint);
    ASSERT_TRUE(waitUntil([&] { return ZRMUdpSocketP2PRelayImpl::foreignAckLog.count() > before; }, 2000)) << payload;
    EXPECT_FALSE(a.p2p().participant(22)->p2pSuccess) << payload;
  }
}

// B sits behind a symmetric NAT: two relays saw it at two ports of
// 127.0.0.1, so any port of that host may be B's direct path. Strangers on
// the same host claim B: only an answer carrying what A sent to that very
// address confirms it, and A never sends its nonce back to such an address.
TEST_F(P2pNegotiationTest, SymmetricPeerConfirmsOnlyWithTheNonce) {
  Peer a(11, addresses());
  ASSERT_TRUE(a.registered());
  SentProbes sent;
  for (size_t k = 0; k < 2; ++k) {
    turnInfo(k, 11,
             json::array({entry(11, a.address(), 2), entry(22, "127.0.0.1:" + std::to_string(40010 + k), 4, true)}));
    ASSERT_TRUE(waitUntil([&, k] { return a.read(22, [&](auto* d) { return d && d->outerIps.size() == k + 1; }); },
                          2000));
  }
  ASSERT_TRUE(a.read(22, [](auto* d) { return d->isSymmetric == 1; }));
  const auto aEndpoint = memberEndpoint(relays[0]->relay(), 11);
  const std::string nonce = a.p2p().probeNonce();

  hxtest::LoopbackRelay stranger(12, hxtest::LoopbackRelay::Routing::Echo);
  hxtest::LoopbackRelay other(13, hxtest::LoopbackRelay::Routing::Echo);
  for (auto* r : {&stranger, &other}) {
    for (uint8_t t : {6, 7, 8}) r->onType(t, [](hxtest::LoopbackRelay&, const hxtest::LoopbackRelay::Received&) { return true; });
  }
  auto payloadsOfType = [](const hxtest::LoopbackRelay& r, uint8_t type) {
    std::vector<std::string> out;
    for (auto& d : r.received()) {
      if (d.message && d.message->type == type) out.push_back(d.message->payload.toString());
    }
    return out;
  };
  // A probe first: answered (an echo of its own text) and with a probe2.
  ZRMUdpMessage probe(6, 22, 0, 0, shared_const_buffer(std::string(R"({"me":4,"peer":2,"n":"feedfeedfeedfeed"})")));
  stranger.send(probe, aEndpoint);
  ASSERT_TRUE(waitUntil([&] { return !payloadsOfType(stranger, 8).empty(); }, 2000));
  const json probe2 = json::parse(payloadsOfType(stranger, 8).front());
  EXPECT_NE(probe2.value("n", std::string()), nonce) << "the nonce went back to an unconfirmed address";
  EXPECT_EQ(probe2.value("r", std::string()), "feedfeedfeedfeed");
  for (const auto& text : payloadsOfType(stranger, 7)) EXPECT_EQ(text.find(nonce), std::string::npos) << text;

  struct Forgery {
    const char* name;
    uint8_t type;
    std::string payload;
  };
  const Forgery forgeries[] = {
      {"ACK without a nonce", 7, R"({"me":2,"peer":4})"},
      {"ACK with a wrong nonce", 7, R"({"me":2,"peer":4,"n":"0123456789abcdef"})"},
      {"ACK with the token sent to another address", 7,
       json{{"me", 2}, {"peer", 4}, {"n", probe2.value("n", std::string())}}.dump()},
      {"probe2 answering no probe of A's", 8, R"({"me":4,"peer":2})"},
      {"probe2 with a wrong answer", 8, R"({"me":4,"peer":2,"r":"0123456789abcdef"})"},
  };
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    const uint64_t before = ZRMUdpSocketP2PRelayImpl::foreignAckLog.count();
    ZRMUdpMessage m(f.type, 22, 0, 0, shared_const_buffer(f.payload));
    other.send(m, aEndpoint);
    ASSERT_TRUE(waitUntil([&] { return ZRMUdpSocketP2PRelayImpl::foreignAckLog.count() > before; }, 2000));
    EXPECT_FALSE(a.directTo(22));
  }
  // B at a port of its own, answering A's probe with the nonce: confirmed.
  ZRMUdpMessage ack(7, 22, 0, 0, shared_const_buffer(json{{"me", 2}, {"peer", 4}, {"n", nonce}}.dump()));
  other.send(ack, aEndpoint);
  EXPECT_TRUE(waitUntil([&] { return a.directTo(22); }, 2000));
}

// Peer datagrams from an endpoint that is not on a known participant's host,
// and datagrams with a relay index beyond the table: a flood of any kind
// writes about one log line in fifty datagrams.
TEST_F(P2pNegotiationTest, StrangersFloodLogsOneInFifty) {
  Peer a(11, addresses());
  ASSERT_TRUE(a.registered());
  turnInfo(0, 11, json::array({entry(11, a.address(), 2), entry(22, "127.0.0.9:9", 4, true)}));
  ASSERT_TRUE(waitUntil([&] { return a.p2p().participant(22) != nullptr; }, 2000));
  hxtest::LoopbackRelay stranger(14, hxtest::LoopbackRelay::Routing::Echo);
  for (uint8_t t : {6, 7, 8}) {
    stranger.onType(t, [](hxtest::LoopbackRelay&, const hxtest::LoopbackRelay::Received&) { return true; });
  }
  const auto aEndpoint = memberEndpoint(relays[0]->relay(), 11);

  struct Kind {
    const char* name;
    uint8_t type;
    uint64_t from;
    std::string payload;
    uint8_t tid;
  };
  const Kind kinds[] = {
      {"probe claiming a participant", 6, 22, R"({"me":4,"peer":2,"n":"0123456789abcdef"})", 0},
      {"probe of an unknown user", 6, 99, R"({"me":1,"peer":1})", 0},
      {"outdated probe", 6, 22, R"({"me":1,"peer":1})", 0},
      {"probe ACK", 7, 22, R"({"me":2,"peer":4})", 0},
      {"probe2", 8, 22, R"({"me":4,"peer":2})", 0},
      {"relay offer", 9, 22, R"({"ratio":10})", 0},
      {"bad JSON", 6, 22, "{nope", 0},
      {"relay index beyond the table", 20, 22, "x", 200},
  };
  constexpr int kFlood = 200;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    hxtest::LogCapture logs;
    ZRMLogSampler& sampler = k.type == 20 ? ZRMUdpSocket::wrongTidLog : ZRMUdpSocketP2PRelayImpl::strangerProbeLog;
    const uint64_t before = sampler.count();
    for (int i = 0; i < kFlood; ++i) {
      ZRMUdpMessage m(k.type, k.from, k.type == 20 ? kP2pTestSession : 0, 0, shared_const_buffer(k.payload));
      m.tid = k.tid;
      stranger.send(m, aEndpoint);
    }
    ASSERT_TRUE(waitUntil([&] { return sampler.count() >= before + kFlood; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last handler finishes its lines
    size_t lines = 0;
    for (const auto& r : logs.records()) {
      lines += r.func.rfind("ZRMUdpSocketP2PRelayImpl::", 0) == 0 || r.func == "ZRMUdpSocket::receivedUmsg";
    }
    EXPECT_LE(lines, 6u * (kFlood / 50 + 1));
    EXPECT_GE(lines, 1u) << "sampled, not silenced";
  }
}

TEST_F(P2pNegotiationTest, RelayEnableOnlyFromTheParticipantsOwnAddresses) {
  turnInfoMode({true});
  Peer a(11, addresses());
  Peer b(22, addresses());
  a.setActive({11, 22});
  b.setActive({11, 22});
  ASSERT_TRUE(waitUntil([&] { return a.directTo(22) && b.directTo(11); }, 5000));
  ASSERT_TRUE(waitUntil([&] { return a.p2p().participant(22)->isP2pRelay.load(); }, 3000));
  auto bAtA = a.p2p().participant(22);
  const auto channelBefore = bAtA->channel();

  // A third port claims to be B and withdraws B's offer.
  const uint64_t before = ZRMUdpSocketP2PRelayImpl::foreignEnableLog.count();
  hxtest::LoopbackRelay stranger(10);
  ZRMUdpMessage forged(9, 22, 0, 0, shared_const_buffer(std::string(R"({"ratio":0,"reason":"All p2p ready"})")));
  stranger.send(forged, memberEndpoint(relays[0]->relay(), 11));
  ASSERT_TRUE(waitUntil([&] { return ZRMUdpSocketP2PRelayImpl::foreignEnableLog.count() > before; }, 2000));
  EXPECT_TRUE(bAtA->isP2pRelay);
  EXPECT_EQ(bAtA->relayRatio.load(), 100);
  EXPECT_EQ(bAtA->channel(), channelBefore);
}

TEST_F(P2pNegotiationTest, RelayEnableBeforeTheAckConfirmsFromTheReportedAddress) {
  // The probe ACK was lost: a relay enable from B's reported outer address
  // confirms the path; the same from another address would not.
  hxtest::LogCapture logs;
  Peer a(11, addresses());
  ASSERT_TRUE(a.registered());
  SentProbes sent;
  hxtest::LoopbackRelay peerB(11);
  const std::string bAddress = "127.0.0.1:" + std::to_string(peerB.port());
  turnInfo(0, 11, json::array({entry(11, a.address(), 1), entry(22, bAddress, 1, true)}));
  ASSERT_TRUE(waitUntil([&] { return a.p2p().participant(22) != nullptr; }, 2000));
  // A ratio that no int32 holds is a bad field: dropped, nothing confirmed.
  ZRMUdpMessage huge(9, 22, 0, 0, shared_const_buffer(std::string(R"({"ratio":1e300,"reason":"All p2p ready"})")));
  peerB.send(huge, memberEndpoint(relays[0]->relay(), 11));
  ASSERT_TRUE(logs.waitFor("bad field ratio: out of range", 2000));
  EXPECT_FALSE(a.directTo(22));
  ZRMUdpMessage enable(9, 22, 0, 0, shared_const_buffer(std::string(R"({"ratio":40,"reason":"All p2p ready"})")));
  peerB.send(enable, memberEndpoint(relays[0]->relay(), 11));
  ASSERT_TRUE(waitUntil([&] { return a.directTo(22); }, 2000));
  EXPECT_EQ(a.p2p().participant(22)->relayRatio.load(), 40);
  EXPECT_TRUE(logs.contains("confirmed while receive relayEnable"));
}

TEST_F(P2pNegotiationTest, MalformedTurnInfoIsDropped) {
  hxtest::LogCapture logs;
  Peer a(11, addresses());
  ASSERT_TRUE(a.registered());
  SentProbes sent;
  struct Case {
    const char* payload;
    uint8_t flags;
    const char* logPiece;
  } cases[] = {
      {"not json", 0, "failed to parse turn info:not json"},
      {R"({"Id":1})", 0, "received error turn info after json unmarshal"},
      {"[]", 0, "with count < 1"},
      {R"([{"Id":22,"Udp":"127.0.0.1:9"}])", 0, "Cannot find Change item in turn info"},
      {R"([{"C":true,"Udp":"127.0.0.1:9"}])", 0, "failed to parse first entry of turn info"},
      {R"([{"C":true,"Id":22}])", 0, "failed to parse first entry of turn info"},
      {R"([{"C":true,"Id":"22x","Udp":"127.0.0.1:9"}])", 0, "failed to parse first entry of turn info"},
      {"\x78\x9c garbage", 0x4, "cannot inflate"},
      // Numbers that no int32 holds are a bad field, never converted.
      {R"([{"C":true,"Id":22,"Seq":1e300,"Udp":"127.0.0.1:9"}])", 0, "bad field Seq: out of range"},
      {R"([{"C":true,"Id":22,"Seq":4294967296,"Udp":"127.0.0.1:9"}])", 0, "bad field Seq: out of range"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(relays[0]->sendToMember(5, 11, kP2pTestSession, 0, c.payload, c.flags));
    EXPECT_TRUE(logs.waitFor(c.logPiece, 2000)) << c.payload;
  }
  EXPECT_FALSE(a.p2p().me());
  EXPECT_FALSE(a.p2p().participant(22));
  EXPECT_EQ(sent.count(), 0u);

  // An address without a port: the participant is known, nothing is sent.
  turnInfo(0, 11, json::array({entry(11, a.address()), entry(33, "127.0.0.1", 1, true)}));
  ASSERT_TRUE(logs.waitFor("p2p: incorrect turnInfo addr:127.0.0.1 for 33", 2000));
  EXPECT_EQ(sent.count(), 0u);
  // "Id" as a decimal string is read as the number.
  turnInfo(0, 11, json::array({entry(11, a.address()), {{"Id", "12345"}, {"Udp", "127.0.0.1:9"}, {"C", 1}}}));
  ASSERT_TRUE(waitUntil([&] { return a.p2p().participant(12345) != nullptr; }, 2000));
  EXPECT_EQ(sent.portsFrom(11), std::vector<int>{9});
}

TEST_F(P2pNegotiationTest, PortBurstForAPredictableSymmetricPeer) {
  Peer a(11, addresses());
  ASSERT_TRUE(a.registered());
  a.setActive({11, 33});
  SentProbes sent;
  // Three relays see peer 33 at three ports of one IP, A at one address.
  const int ports[] = {40002, 40001, 40000};
  for (size_t k = 0; k < 3; ++k) {
    turnInfo(k, 11, json::array({entry(11, a.address()), entry(33, "127.0.0.9:" + std::to_string(ports[k]), 1, true)}));
    ASSERT_TRUE(waitUntil([&, k] { return a.read(33, [&](auto* d) { return d && d->outerIps.size() == k + 1; }); },
                          2000));
  }
  // One probe for the first report (one address: not symmetric), none for
  // the second (symmetric, ports not yet predictable), then 40 ports from
  // 40000.
  ASSERT_TRUE(waitUntil([&] { return sent.count() >= 41; }, 2000));
  std::vector<int> expected{40002};
  for (int p : range(40000, 40)) expected.push_back(p);
  EXPECT_EQ(sent.portsFrom(11), expected);
  EXPECT_TRUE(a.read(33, [](auto* d) { return d->isSymmetric == 1 && d->canPortDetect == 1; }));
}

TEST_F(P2pNegotiationTest, TurnInfoAdditionRounds) {
  hxtest::LogCapture logs;
  Peer a(11, addresses());
  ASSERT_TRUE(a.registered());
  a.setActive({11, 33});
  SentProbes sent;
  for (size_t k = 0; k < 3; ++k) {
    turnInfo(k, 11,
             json::array({entry(11, a.address()), entry(33, "127.0.0.9:" + std::to_string(30000 + k), 1, true)}));
  }
  ASSERT_TRUE(waitUntil([&] { return a.read(33, [](auto* d) { return d && d->canPortDetect == 1; }); }, 2000));
  sent.clear();

  const std::string add = R"([{"Id":33,"Ip":"127.0.0.9","Port":39999}])";
  ASSERT_TRUE(relays[0]->sendToMember(11, 11, kP2pTestSession, 0, add));
  ASSERT_TRUE(waitUntil([&] { return sent.count() == 50; }, 2000));
  ASSERT_TRUE(relays[0]->sendToMember(11, 11, kP2pTestSession, 0, add));
  ASSERT_TRUE(waitUntil([&] { return sent.count() == 100; }, 2000));
  auto got = sent.portsFrom(11);
  EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 50), range(39950, 50));
  EXPECT_EQ(std::vector<int>(got.begin() + 50, got.end()), range(39900, 50));
  EXPECT_EQ(a.read(33, [](auto* d) { return d->portDetectRounds; }), 8);

  // A burst to an IP no relay reported for the participant is refused.
  ASSERT_TRUE(relays[0]->sendToMember(11, 11, kP2pTestSession, 0, R"([{"Id":33,"Ip":"10.9.9.9","Port":39999}])"));
  ASSERT_TRUE(logs.waitFor("not an address reported for it", 2000));
  EXPECT_EQ(sent.count(), 100u);
}

TEST_F(P2pNegotiationTest, BothSymmetricChooseOppositeTables) {
  // Own id 9, peer id 5, both behind predictable symmetric NATs.
  struct Case {
    uint8_t tid;
    int step;
  } cases[] = {{2, 2}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tid));
    Peer a(9, addresses());
    ASSERT_TRUE(a.registered());
    a.setActive({9, 5});
    SentProbes sent;
    for (size_t k = 0; k < 3; ++k) {
      turnInfo(k, 9,
               json::array({entry(5, "127.0.0.9:" + std::to_string(30000 + k), 1, true),
                            entry(9, "127.0.0.8:" + std::to_string(20000 + k))}));
    }
    ASSERT_TRUE(waitUntil(
        [&] {
          return a.read(9, [](auto* d) { return d && d->canPortDetect == 1; }) &&
                 a.read(5, [](auto* d) { return d && d->canPortDetect == 1; });
        },
        2000));
    sent.clear();
    ASSERT_TRUE(relays[c.tid]->sendToMember(
        11, 9, kP2pTestSession, c.tid, R"([{"Id":5,"Ip":"127.0.0.9","Port":41000},{"Id":9,"Ip":"127.0.0.8","Port":21000}])"));
    ASSERT_TRUE(waitUntil([&] { return sent.count() == 41; }, 2000));
    EXPECT_EQ(sent.portsFrom(9), range(41001, 41, c.step));
  }
}

TEST_F(P2pNegotiationTest, TurnSyncProbesAndReportsFromATemporaryPort) {
  Peer a(11, addresses());
  ASSERT_TRUE(a.registered());
  a.setActive({11, 33, 44});
  SentProbes sent;
  // A is behind a predictable symmetric NAT; 33 behind a cone, 44 behind a
  // predictable symmetric NAT.
  for (size_t k = 0; k < 3; ++k) {
    const std::string kk = std::to_string(k);
    turnInfo(k, 11,
             json::array({entry(11, "127.0.0.8:2000" + kk), entry(33, "127.0.0.7:3000", 1, true),
                          entry(44, "127.0.0.6:4000" + kk)}));
  }
  ASSERT_TRUE(waitUntil(
      [&] {
        return a.read(11, [](auto* d) { return d && d->canPortDetect == 1; }) &&
               a.read(44, [](auto* d) { return d && d->canPortDetect == 1; });
      },
      2000));
  sent.clear();
  ASSERT_TRUE(relays[1]->sendToMember(12, 11, kP2pTestSession, 1, ""));
  auto reports = [&] {
    std::vector<hxtest::LoopbackRelay::Received> out;
    for (auto& d : relays[1]->relay().received()) {
      if (d.message && d.message->type == 13) out.push_back(d);
    }
    return out;
  };
  ASSERT_TRUE(waitUntil([&] { return reports().size() == 1; }, 2000));
  auto r = reports()[0];
  EXPECT_EQ(r.message->payload.toString(), R"({"Cone":[33],"Sym":[44]})");
  EXPECT_EQ(r.message->tid, 1);
  EXPECT_EQ(r.message->session, kP2pTestSession);
  EXPECT_NE(r.from.port(), a.port()) << "the report leaves from a temporary port";
  // Both unconfirmed peers were probed again: the cone once, the symmetric
  // one with a burst (A itself is symmetric: no burst).
  EXPECT_FALSE(sent.portsFrom(11).empty());
}
