#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "signal_peer.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmkit/call/ZRMCallSignal.h"
#include "zrmsdwan/utils/ZRMClock.h"

using hxtest::SignalPeer;
using hxtest::SignalRelay;
using hxtest::waitUntil;
using json = nlohmann::json;

namespace {

SignalRelay::RegisterReply reply(bool answer, std::string payload = {}, std::optional<uint64_t> from = std::nullopt,
                                 std::optional<uint8_t> tid = std::nullopt) {
  SignalRelay::RegisterReply r;
  r.answer = answer;
  r.payload = std::move(payload);
  r.from = from;
  r.tid = tid;
  return r;
}

constexpr int64_t kUdpUidA = 1001;
constexpr int64_t kUdpUidB = 2002;
constexpr int64_t kRidA = 5550123;
constexpr int64_t kRidB = 7770456;

std::shared_ptr<ZRMSignalPacket> packetTo(int64_t to, const std::string& tag) {
  auto p = std::make_shared<ZRMSignalPacket>();
  p->category = 1;
  p->code = 1;
  p->toUid = to;
  p->option = json{{"tag", tag}};
  return p;
}

std::vector<SignalRelay::Signal> signalsWithId(SignalRelay& relay, const std::string& id) {
  std::vector<SignalRelay::Signal> out;
  for (auto& s : relay.signals()) {
    if (s.packet.is_object() && s.packet.value("id", "") == id) out.push_back(s);
  }
  return out;
}

}  // namespace

// Two users on two relays: what A sends reaches B once, intact.
TEST(UdpSignalEndToEnd, CallSignalReachesTheAddresseeOnceAndIntact) {
  SignalRelay r0(1), r1(2);
  const auto relays = hxtest::addressesOf({&r0, &r1});
  SignalPeer a(kUdpUidA, kRidA, relays), b(kUdpUidB, kRidB, relays);
  a.channel->registerUdpSignalChannel();
  b.channel->registerUdpSignalChannel();
  ASSERT_TRUE(a.waitRegistered(2));
  ASSERT_TRUE(b.waitRegistered(2));

  auto call = ZRMCallSignal::init();
  call->type = ZRMCallSignal::kInvite;
  call->toUid = kUdpUidB;
  call->sessionId = 424242;
  call->lifeTime = 30;
  call->option = std::make_shared<json>(json{{"callType", 2}, {"members", {kUdpUidA, kUdpUidB}}});
  call->info = std::make_shared<json>(json{{"name", "A \xe2\x98\x8e"}});
  auto packet = call->packetOfSignal();
  a.channel->sendSignal(*packet);

  ASSERT_TRUE(b.recorder->waitFor(1));
  // Both relays' copies arrive; only the first is delivered.
  ASSERT_TRUE(waitUntil([&] {
    int n = 0;
    for (auto& e : b.channel->relayDetails()) n += e->receivedCount.load();
    return n >= 2;
  }, 5000));
  auto got = b.recorder->packets();
  ASSERT_EQ(got.size(), 1u);
  auto back = ZRMCallSignal::signalFromPacket(got[0]);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, ZRMCallSignal::kInvite);
  EXPECT_EQ(back->fromUid, kUdpUidA);  // stamped by the sending channel
  EXPECT_EQ(back->toUid, kUdpUidB);
  EXPECT_EQ(back->sessionId, 424242);
  EXPECT_EQ(back->lifeTime, 30);
  EXPECT_EQ(back->timestamp, call->timestamp);
  EXPECT_EQ(back->signalId, call->signalId);
  EXPECT_EQ(*back->option, *call->option);
  EXPECT_EQ(*back->info, *call->info);
  EXPECT_EQ(back->sourceMark, 1);
  EXPECT_EQ(a.recorder->count(), 0u);

  // The datagram itself: type 202 from A, session all ones, relay index 0.
  auto seen = signalsWithId(r0, call->signalId);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].from, static_cast<uint64_t>(kUdpUidA));
  EXPECT_EQ(seen[0].session, ~uint64_t{0});
  EXPECT_EQ(seen[0].tid, 0);
}

// Relay i gets its copy after (2^i - 1) * 10 ms; an unregistered relay gets
// its copy at once where a registered one would wait more than 100 ms.
TEST(UdpSignalEndToEnd, CopiesAreStaggeredByRelayIndex) {
  SignalRelay relays[5] = {SignalRelay(1), SignalRelay(2), SignalRelay(3), SignalRelay(4), SignalRelay(5)};
  relays[4].setRegisterReply(reply(false));
  SignalPeer a(kUdpUidA, kRidA, hxtest::addressesOf({&relays[0], &relays[1], &relays[2], &relays[3], &relays[4]}));
  a.channel->registerUdpSignalChannel();
  ASSERT_TRUE(a.waitRegistered(4));
  ASSERT_LE(a.channel->registerTriggerCount(), 3);

  auto p = packetTo(kUdpUidB, "stagger");
  const int64_t t0 = ZRMClock::steadyMs();
  a.channel->sendSignal(*p);
  for (auto& r : relays) ASSERT_TRUE(r.waitForSignals(1, 5000));

  const int64_t expected[4] = {0, 10, 30, 70};
  int64_t at[5];
  for (int i = 0; i < 5; ++i) {
    auto s = signalsWithId(relays[i], p->signalId);
    ASSERT_EQ(s.size(), 1u) << "relay " << i;
    at[i] = s[0].atMs - t0;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(at[i], expected[i]) << "relay " << i;
    EXPECT_LT(at[i], expected[i] + 1000) << "relay " << i;
  }
  // Relay 4 (registered: 150 ms) is not registered: sent without waiting,
  // well before relay 3's 70 ms copy.
  EXPECT_LT(at[4], at[3]);
}

// A register cycle that nobody answers: six rounds at 10, 110, 210, 510,
// 810 and 1110 ms, then the give-up at 1410 ms. The clock is frozen and
// stepped from round to round, so the rounds follow the schedule exactly
// whatever the load.
TEST(UdpSignalRegistration, UnansweredCycleFollowsTheScheduleAndGivesUp) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  hxtest::LogCapture log;
  SignalRelay r0(1), r1(2);
  r0.setRegisterReply(reply(false));
  r1.setRegisterReply(reply(false));
  SignalPeer a(kUdpUidA, kRidA, hxtest::addressesOf({&r0, &r1}));
  const int64_t t0 = ZRMClock::steadyMs();
  a.channel->registerUdpSignalChannel();
  // Let the relay addresses resolve before the first round is due.
  ASSERT_TRUE(log.waitFor("resolve " + r0.address() + " success", 3000));
  ASSERT_TRUE(log.waitFor("resolve " + r1.address() + " success", 3000));
  clock.advance(10);

  // Waits after round k.
  const int64_t waitAfter[6] = {100, 100, 300, 300, 300, 300};
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(waitUntil(
        [&] {
          const int c = a.channel->registerTriggerCount();
          return c == -1 || c > k;
        },
        5000))
        << k;
    ASSERT_TRUE(r0.waitForRegistrations(static_cast<size_t>(k + 1), 3000)) << k;
    ASSERT_TRUE(r1.waitForRegistrations(static_cast<size_t>(k + 1), 3000)) << k;
    clock.advance(waitAfter[k]);
  }
  ASSERT_TRUE(waitUntil([&] { return a.channel->registerTriggerCount() == -1; }, 5000));
  EXPECT_TRUE(log.waitFor("check user reg on signal server: 0: N1: N", 2000));
  const int64_t gaveUpAt = ZRMClock::steadyMs() - t0;

  // Seven timer rounds: six registers and the give-up.
  EXPECT_EQ(log.count("udp signal timer triggered at times"), 7u);
  EXPECT_TRUE(log.contains("udp signal timer triggered at times 6"));

  const int64_t schedule[6] = {10, 110, 210, 510, 810, 1110};
  for (SignalRelay* r : {&r0, &r1}) {
    auto regs = r->registrations();
    ASSERT_EQ(regs.size(), 6u);
    for (size_t k = 0; k < regs.size(); ++k) {
      EXPECT_EQ(regs[k].atMs - t0, schedule[k]) << k;
      EXPECT_EQ(regs[k].uid, static_cast<uint64_t>(kUdpUidA));
      EXPECT_EQ(regs[k].tid, r == &r0 ? 0 : 1);
    }
    // The register body; the uuid is one per cycle.
    const auto& body = regs[0].body;
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["rid"], kRidA);
    EXPECT_EQ(body["uuid"], regs.back().body["uuid"]);
    EXPECT_EQ(body["uuid"].get<std::string>().size(), 36u);
    EXPECT_TRUE(body["devOS"].is_string());
  }
  EXPECT_EQ(gaveUpAt, 1410);
  // Nothing after the give-up.
  const size_t after = r0.registrations().size();
  clock.advance(1000);
  EXPECT_FALSE(r0.waitForRegistrations(after + 1, 400));
}

TEST(UdpSignalRegistration, RegisterJsonKeepsItsKeyOrder) {
  ZRMAccount acc(kUdpUidA);
  acc.rid = kRidA;
  ZRMUdpSignal ch({}, acc, nullptr);
  const std::string text = ch.registerJson("u-1");
  const char* keys[] = {"\"app\":", "\"appVer\":", "\"dev\":", "\"devOS\":", "\"devVer\":", "\"rid\":5550123,",
                        "\"uuid\":\"u-1\"}"};
  size_t pos = 0;
  for (const char* k : keys) {
    const size_t at = text.find(k, pos);
    ASSERT_NE(at, std::string::npos) << k << " in " << text;
    pos = at;
  }
}

TEST(UdpSignalRegistration, BadAddressesAreLoggedAndKeepTheirIndex) {
  hxtest::LogCapture log;
  SignalRelay r(1);
  SignalPeer a(kUdpUidA, kRidA, {"nocolon", "127.0.0.1:notaport", r.address()});
  a.channel->registerUdpSignalChannel();
  ASSERT_TRUE(r.waitForRegistrations(1, 5000));
  EXPECT_EQ(r.registrations()[0].tid, 2);
  EXPECT_TRUE(log.contains("incorrect signal relay address:nocolon"));
  EXPECT_TRUE(log.contains("incorrect signal relay address:127.0.0.1:notaport"));
  auto entries = a.channel->relayDetails();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1]->port, 0);
  ASSERT_TRUE(a.waitRegistered(1));
  EXPECT_TRUE(entries[2]->registered);
}

// Register replies: only a reply for us naming another rid kicks.
TEST(UdpSignalRegistration, KickTable) {
  struct Case {
    const char* name;
    std::string payload;
    std::optional<uint64_t> from;
    int kicks;
  } cases[] = {
      {"same rid", R"({"rid":5550123})", std::nullopt, 0},
      {"same rid as text", R"({"rid":"5550123"})", std::nullopt, 0},
      {"same rid as float", R"({"rid":5550123.9})", std::nullopt, 0},
      {"other rid as text", R"({"rid":"5550124"})", std::nullopt, 1},
      {"other rid", R"({"rid":5550124})", std::nullopt, 1},
      {"other rid for another user", R"({"rid":5550124})", uint64_t{9999}, 0},
      {"no rid", R"({"ok":1})", std::nullopt, 0},
      {"rid of no usable type", R"({"rid":[1]})", std::nullopt, 0},
      {"not an object", R"([5550124])", std::nullopt, 0},
      {"not json", "{rid:", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    hxtest::LogCapture log;
    SignalRelay r(1);
    r.setRegisterReply(reply(true, c.payload, c.from));
    SignalPeer a(kUdpUidA, kRidA, {r.address()});
    a.channel->registerUdpSignalChannel();
    ASSERT_TRUE(a.waitRegistered(1)) << c.name;
    // Reply handling and the register timer share the socket thread: once the
    // timer has reported, the reply has been handled.
    ASSERT_TRUE(log.waitFor("check user reg on signal server: 0: Y", 5000)) << c.name;
    EXPECT_EQ(a.recorder->kicked.load(), c.kicks) << c.name;
    // The own rid never appears in full.
    for (auto& rec : log.records()) EXPECT_EQ(rec.text.find("5550123"), std::string::npos) << rec.text;
  }
}

TEST(UdpSignalRegistration, ReplyWithBadIndexIsLogged) {
  hxtest::LogCapture log;
  SignalRelay r(1);
  r.setRegisterReply(reply(true, {}, std::nullopt, uint8_t{7}));
  SignalPeer a(kUdpUidA, kRidA, {r.address()});
  a.channel->registerUdpSignalChannel();
  EXPECT_TRUE(log.waitFor("receive user registered msg with error tid:7", 5000));
  EXPECT_EQ(a.registeredCount(), 0u);
}

// After a relay answered late, every relay gets one extra immediate copy.
TEST(UdpSignalRegistration, SlowRegistrationAddsAnImmediateCopy) {
  SignalRelay r0(1);
  r0.setRegisterReply(reply(false));
  SignalPeer a(kUdpUidA, kRidA, {r0.address()});
  a.channel->registerUdpSignalChannel();
  ASSERT_TRUE(waitUntil([&] { return a.channel->registerTriggerCount() >= 4; }, 5000));
  auto p = packetTo(kUdpUidB, "late");
  a.channel->sendSignal(*p);
  ASSERT_TRUE(waitUntil([&] { return signalsWithId(r0, p->signalId).size() >= 2; }, 5000));
}

TEST(UdpSignalReceive, SamePacketThroughThreeRelaysIsDeliveredOnce) {
  SignalRelay r0(1), r1(2), r2(3);
  const auto relays = hxtest::addressesOf({&r0, &r1, &r2});
  SignalPeer a(kUdpUidA, kRidA, relays), b(kUdpUidB, kRidB, relays);
  a.channel->registerUdpSignalChannel();
  b.channel->registerUdpSignalChannel();
  ASSERT_TRUE(a.waitRegistered(3));
  ASSERT_TRUE(b.waitRegistered(3));
  auto p = packetTo(kUdpUidB, "three");
  a.channel->sendSignal(*p);
  ASSERT_TRUE(waitUntil([&] {
    for (auto& e : b.channel->relayDetails()) {
      if (e->receivedCount.load() < 1) return false;
    }
    return true;
  }, 5000));
  EXPECT_EQ(b.recorder->count(), 1u);
  hxtest::LogCapture log;
  b.channel->printStatistics();
  EXPECT_TRUE(log.contains("Account 2002 signal received from all session relay:"));
  EXPECT_TRUE(log.contains("   " + r2.address() + ": 1"));
  for (auto& e : b.channel->relayDetails()) EXPECT_EQ(e->receivedCount.load(), 0);
}

TEST(UdpSignalReceive, CompressedPayloadIsInflated) {
  SignalRelay r0(1);
  r0.setCompressSignals(true);
  SignalPeer a(kUdpUidA, kRidA, {r0.address()}), b(kUdpUidB, kRidB, {r0.address()});
  a.channel->registerUdpSignalChannel();
  b.channel->registerUdpSignalChannel();
  ASSERT_TRUE(a.waitRegistered(1));
  ASSERT_TRUE(b.waitRegistered(1));
  auto p = packetTo(kUdpUidB, std::string(2000, 'z'));
  a.channel->sendSignal(*p);
  ASSERT_TRUE(b.recorder->waitFor(1));
  EXPECT_EQ(b.recorder->packets()[0].option["tag"], std::string(2000, 'z'));
}

// A repeat is dropped until 200 other payloads have pushed it out.
TEST(UdpSignalReceive, RepeatFilterRemembersTwoHundredPayloads) {
  SignalRelay r0(1);
  SignalPeer b(kUdpUidB, kRidB, {r0.address()});
  b.channel->registerUdpSignalChannel();
  ASSERT_TRUE(b.waitRegistered(1));
  // One fixed text per id, so that a resend is a byte-for-byte repeat.
  std::map<int, std::string> texts;
  auto signal = [&](int n) {
    auto it = texts.find(n);
    if (it == texts.end()) {
      it = texts.emplace(n, SignalRelay::packetText(kUdpUidA, kUdpUidB, 1, 1, 0, "id-" + std::to_string(n))).first;
    }
    return ZRMUdpMessage(202, kUdpUidA, ~uint64_t{0}, 0, shared_const_buffer(it->second));
  };
  ASSERT_TRUE(r0.sendTo(kUdpUidB, signal(0)));
  ASSERT_TRUE(b.recorder->waitFor(1));
  ASSERT_TRUE(r0.sendTo(kUdpUidB, signal(0)));
  for (int i = 1; i <= 199; ++i) ASSERT_TRUE(r0.sendTo(kUdpUidB, signal(i)));
  ASSERT_TRUE(b.recorder->waitFor(200));
  // Id 0 is still among the last 200 payloads: dropped again.
  ASSERT_TRUE(r0.sendTo(kUdpUidB, signal(0)));
  ASSERT_TRUE(r0.sendTo(kUdpUidB, signal(200)));
  ASSERT_TRUE(b.recorder->waitFor(201));
  // Now it has been pushed out.
  ASSERT_TRUE(r0.sendTo(kUdpUidB, signal(0)));
  ASSERT_TRUE(b.recorder->waitFor(202));
  auto got = b.recorder->packets();
  ASSERT_EQ(got.size(), 202u);
  EXPECT_EQ(got[200].signalId, "id-200");
  EXPECT_EQ(got[201].signalId, "id-0");
}

// Hostile or broken input: each is dropped with a line, and the next valid
// signal still arrives.
TEST(UdpSignalReceive, BadInputIsDroppedAndReceivingGoesOn) {
  SignalRelay r0(1);
  SignalPeer b(kUdpUidB, kRidB, {r0.address()});
  b.channel->registerUdpSignalChannel();
  ASSERT_TRUE(b.waitRegistered(1));
  const uint64_t all = ~uint64_t{0};
  auto umsg = [&](uint64_t from, const std::string& text, uint16_t flags = 0) {
    ZRMUdpMessage m(202, from, all, 0, shared_const_buffer(text));
    m.setFlags(flags);
    return m;
  };
  struct Case {
    const char* name;
    std::function<bool()> send;
    const char* line;
  } cases[] = {
      {"malformed json", [&] { return r0.sendTo(kUdpUidB, umsg(kUdpUidA, "{\"c\":1,")); }, "drop unreadable signal"},
      {"wrong type",
       [&] {
         return r0.sendTo(kUdpUidB, umsg(kUdpUidA, R"({"c":1,"f":1001,"g":"1","id":"x","l":0,"s":0,"t":2002,"ts":0})"));
       },
       "drop unreadable signal"},
      {"sender is not the datagram's",
       [&] { return r0.sendTo(kUdpUidB, umsg(kUdpUidA, SignalRelay::packetText(3003, kUdpUidB, 1, 1, 0, "forged"))); },
       "is not the datagram sender"},
      {"not for us",
       [&] { return r0.sendTo(kUdpUidB, umsg(kUdpUidA, SignalRelay::packetText(kUdpUidA, 3003, 1, 1, 0, "other"))); },
       "receive signal not to me"},
      {"inflate bomb",
       [&] {
         return r0.sendTo(kUdpUidB, umsg(kUdpUidA, SignalRelay::deflate(std::string(1 << 20, '\0')),
                                      ZRMUdpMessage::kFlagCompressed));
       },
       "does not inflate within 65536 bytes"},
      {"not deflate", [&] { return r0.sendTo(kUdpUidB, umsg(kUdpUidA, "plain", ZRMUdpMessage::kFlagCompressed)); },
       "does not inflate"},
      {"foreign port",
       [&] {
         return r0.injectFromForeignPort(kUdpUidB,
                                         umsg(kUdpUidA, SignalRelay::packetText(kUdpUidA, kUdpUidB, 1, 1, 0, "foreign")));
       },
       "not a signal relay"},
      {"garbage bytes", [&] { return r0.sendRawTo(kUdpUidB, shared_const_buffer(std::string(40, '\x7f'))); },
       "not a datagram"},
      {"other type",
       [&] { return r0.sendTo(kUdpUidB, ZRMUdpMessage(77, kUdpUidA, 0, 0)); }, "received data is not signal message"},
  };
  int n = 0;
  for (const auto& c : cases) {
    hxtest::LogCapture log;
    ASSERT_TRUE(c.send()) << c.name;
    EXPECT_TRUE(log.waitFor(c.line, 5000)) << c.name;
    const std::string id = "valid-" + std::to_string(n++);
    ASSERT_TRUE(r0.sendTo(kUdpUidB, umsg(kUdpUidA, SignalRelay::packetText(kUdpUidA, kUdpUidB, 1, 1, 0, id))));
    ASSERT_TRUE(b.recorder->waitFor(static_cast<size_t>(n))) << c.name;
    auto got = b.recorder->packets();
    ASSERT_EQ(got.size(), static_cast<size_t>(n)) << c.name;
    EXPECT_EQ(got.back().signalId, id) << c.name;
  }
}

TEST(UdpSignalReceive, ServerSignalsSignedAllOnesAreAccepted) {
  SignalRelay r0(1);
  SignalPeer b(kUdpUidB, kRidB, {r0.address()});
  b.channel->registerUdpSignalChannel();
  ASSERT_TRUE(b.waitRegistered(1));
  ASSERT_TRUE(r0.sendServerSignal(kUdpUidB, ZRMCallSignal::kSidCreated, 77, json{{"sid", 77}}, nullptr));
  ASSERT_TRUE(b.recorder->waitFor(1));
  auto p = b.recorder->packets()[0];
  EXPECT_EQ(p.fromUid, -1);
  EXPECT_EQ(p.code, ZRMCallSignal::kSidCreated);
  EXPECT_EQ(p.option["sid"], 77);
}

TEST(UdpSignalSocket, ReachabilityChangeRebuildsSocketAndRegistration) {
  auto state = std::make_shared<ZRMNetworkState>();
  SignalRelay r0(1);
  SignalPeer a(kUdpUidA, kRidA, {r0.address()}, state);
  a.channel->registerUdpSignalChannel();
  ASSERT_TRUE(a.waitRegistered(1));
  ASSERT_TRUE(r0.waitForRegistrations(1, 5000));
  auto first = a.channel->socket();

  a.channel->setReachabilityProbe([] { return false; });
  state->notifyChanged();
  EXPECT_EQ(a.channel->socket(), first);

  a.channel->setReachabilityProbe([] { return true; });
  state->notifyChanged();
  auto second = a.channel->socket();
  EXPECT_NE(second, first);
  ASSERT_TRUE(r0.waitForRegistrations(2, 5000));
  ASSERT_TRUE(a.waitRegistered(1));
  auto regs = r0.registrations();
  EXPECT_NE(regs.front().body["uuid"], regs.back().body["uuid"]);
  EXPECT_TRUE(waitUntil([&] { return !first->isOpen(); }, 5000));
  // Signals flow through the new socket.
  SignalPeer b(kUdpUidB, kRidB, {r0.address()});
  b.channel->registerUdpSignalChannel();
  ASSERT_TRUE(b.waitRegistered(1));
  auto p = packetTo(kUdpUidA, "after rebuild");
  b.channel->sendSignal(*p);
  EXPECT_TRUE(a.recorder->waitFor(1));
}

TEST(UdpSignalSocket, CustomSignalGoesToEveryRelayAtOnceWithItsValue) {
  SignalRelay r0(1), r1(2), r2(3);
  SignalPeer a(kUdpUidA, kRidA, hxtest::addressesOf({&r0, &r1, &r2}));
  a.channel->registerUdpSignalChannel();
  ASSERT_TRUE(a.waitRegistered(3));
  auto p = packetTo(kUdpUidB, "custom");
  p->category = 100;
  a.channel->sendCustomSignal(*p, 31337);
  for (SignalRelay* r : {&r0, &r1, &r2}) {
    ASSERT_TRUE(r->waitForSignals(1, 5000));
    auto s = r->signals()[0];
    EXPECT_EQ(s.session, 31337u);
    EXPECT_EQ(s.packet["f"], kUdpUidA);
  }
}

// Signals around the largest datagram a receiver takes: each one either
// arrives or is refused at the sender with an error, never lost on the way.
TEST(UdpSignalEndToEnd, LargeSignalsArriveOrAreRefusedAtTheSender) {
  SignalRelay r0(1);
  SignalPeer a(kUdpUidA, kRidA, {r0.address()}), b(kUdpUidB, kRidB, {r0.address()});
  a.channel->registerUdpSignalChannel();
  b.channel->registerUdpSignalChannel();
  ASSERT_TRUE(a.waitRegistered(1));
  ASSERT_TRUE(b.waitRegistered(1));
  constexpr size_t kLargest = ClientVirtualUdpSocket::kMaxDatagram - ZRMUdpMessage::kMinSize - 2;
  struct Case {
    size_t textBytes;  // the packet's JSON text
    bool fits;
  };
  const Case cases[] = {{4000, true}, {kLargest, true}, {kLargest + 1, false}, {4096, false},
                        {4200, false}, {65000, false},  {70000, false}};
  size_t delivered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.textBytes);
    for (bool custom : {false, true}) {
      auto p = packetTo(kUdpUidB, "size");
      p->fromUid = kUdpUidA;  // stamped by the channel; set here so the size is exact
      const size_t bare = p->toJsonString().size() + std::string(R"(,"pad":"")").size();
      p->option["pad"] = std::string(c.textBytes - bare, 'x');
      ASSERT_EQ(p->toJsonString().size(), c.textBytes);
      hxtest::LogCapture log;
      const bool sent = custom ? a.channel->sendCustomSignal(*p, 0) : a.channel->sendSignal(*p);
      EXPECT_EQ(sent, c.fits);
      if (sent) {
        ASSERT_TRUE(b.recorder->waitFor(++delivered));
        EXPECT_EQ(b.recorder->packets().back().signalId, p->signalId);
      } else {
        EXPECT_TRUE(log.contains("is not sent: receivers take at most"));
        EXPECT_TRUE(signalsWithId(r0, p->signalId).empty());
      }
    }
  }
  // Nothing refused arrived later.
  EXPECT_EQ(b.recorder->count(), delivered);
}

// The signal relay forwards a signal only from the endpoint its sender uid
// registered from: a socket that never registered, or one registered as
// somebody else, cannot speak as the teacher or as the server (all ones).
// After each refused try the honest sender still gets through.
TEST(SignalRelayForwarding, OnlyTheRegisteredEndpointSpeaksUnderItsUid) {
  SignalRelay r0(1);
  SignalPeer teacher(kUdpUidA, kRidA, {r0.address()}), student(kUdpUidB, kRidB, {r0.address()});
  teacher.channel->registerUdpSignalChannel();
  student.channel->registerUdpSignalChannel();
  ASSERT_TRUE(teacher.waitRegistered(1));
  ASSERT_TRUE(student.waitRegistered(1));
  constexpr uint64_t kStranger = 3003;
  const uint64_t server = ~uint64_t{0};
  // Raw sockets: one never registers, the other registers as the stranger.
  hxtest::LoopbackRelay unregistered(7), registered(8);
  registered.send(ZRMUdpMessage(200, kStranger, 0, 0, shared_const_buffer(std::string("{}"))), r0.relay().endpoint());
  ASSERT_TRUE(r0.waitForRegistrations(3, 5000));
  auto order = [&](uint64_t from, int64_t f, const std::string& id) {
    return ZRMUdpMessage(202, from, server, 0,
                         shared_const_buffer(SignalRelay::packetText(f, kUdpUidB, 100, 0, 880071, id, {{"event", 4}})));
  };
  struct Case {
    const char* name;
    hxtest::LoopbackRelay* socket;
    uint64_t from;  // the datagram's sender
    int64_t f;      // the packet's sender
  } cases[] = {
      {"unregistered socket as the teacher", &unregistered, kUdpUidA, kUdpUidA},
      {"unregistered socket as the server", &unregistered, server, -1},
      {"registered stranger as the teacher", &registered, kUdpUidA, kUdpUidA},
      {"registered stranger as the server", &registered, server, -1},
      {"registered stranger as the student itself", &registered, kUdpUidB, kUdpUidB},
  };
  size_t refused = 0, delivered = 0;
  for (const auto& c : cases) {
    const std::string forgedId = std::string("forged: ") + c.name;
    c.socket->send(order(c.from, c.f, forgedId), r0.relay().endpoint());
    ++refused;
    ASSERT_TRUE(waitUntil([&] { return r0.refused() >= refused; }, 5000)) << c.name;
    // The honest teacher's order still arrives, and nothing forged before it.
    auto p = packetTo(kUdpUidB, c.name);
    p->signalId = std::string("honest: ") + c.name;
    teacher.channel->sendSignal(*p);
    ASSERT_TRUE(student.recorder->waitFor(++delivered)) << c.name;
    for (const auto& got : student.recorder->packets()) EXPECT_NE(got.signalId, forgedId) << c.name;
    EXPECT_EQ(student.recorder->packets().back().fromUid, kUdpUidA) << c.name;
  }
  EXPECT_EQ(r0.refused(), refused);
  // A registered endpoint speaking under its own uid is forwarded (whether
  // its order counts is the receiving client's judgement of its role).
  registered.send(order(kStranger, kStranger, "own name"), r0.relay().endpoint());
  ASSERT_TRUE(student.recorder->waitFor(++delivered));
  EXPECT_EQ(student.recorder->packets().back().signalId, "own name");
  EXPECT_EQ(r0.refused(), refused);
}
