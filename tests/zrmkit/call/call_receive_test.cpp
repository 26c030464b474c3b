#include <gtest/gtest.h>

#include "call_fakes.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/signal_logout.h"
#include "support/signal_relay.h"
#include "zrmsdwan/utils/ZRMClock.h"

using hxtest::CallRig;
using hxtest::RecordingCallDelegate;
using hxtest::waitUntil;
using json = nlohmann::json;

namespace {

using hxtest::kMe;
using hxtest::kPeer;
using hxtest::kSid;
const json kRelays = {"198.51.100.7:4000", "198.51.100.8:4000"};

std::shared_ptr<ZRMCallSignal> signal(int32_t type, int64_t from, int64_t sid, json info = nullptr,
                                      json option = nullptr) {
  auto s = ZRMCallSignal::init();
  s->type = type;
  s->fromUid = from;
  s->toUid = kMe;
  s->sessionId = sid;
  s->sourceMark = 1;
  if (!info.is_null()) s->info = std::make_shared<json>(info);
  if (!option.is_null()) s->option = std::make_shared<json>(option);
  return s;
}

void deliver(CallRig& rig, const std::shared_ptr<ZRMCallSignal>& s) {
  auto p = s->packetOfSignal();
  rig.cm->onReceivedSignalPacket(*p);
}

// Brings the rig into a call by received signals.
void incoming(CallRig& rig, bool accept) {
  deliver(rig, signal(ZRMCallSignal::kInvite, kPeer, kSid, {{"relays", kRelays}}));
  ASSERT_EQ(rig.cm->getCallState(), "Called");
  if (accept) {
    rig.fire("accept");
    ASSERT_EQ(rig.cm->getCallState(), "InCall");
  }
  rig.drain();
  rig.signal->clear();
}

}  // namespace

// Signals that are dropped before any event fires, each with its line.
TEST(CallReceive, FilterTable) {
  struct Case {
    const char* name;
    bool inCall;  // else Idle
    std::function<std::shared_ptr<ZRMCallSignal>()> make;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"expired", true,
       [] {
         auto s = signal(ZRMCallSignal::kEnd, kPeer, kSid);
         s->lifeTime = 40;
         s->timestamp = ZRMClock::serverNowMs() - 40001;
         return s;
       },
       "signal ttl timeout"},
      {"unknown code", true, [] { return signal(23, kPeer, kSid); }, "signal 23 unprocessed from 5"},
      {"other session", true, [] { return signal(ZRMCallSignal::kEnd, kPeer, 77); },
       "receive call end with err session_id:77 current:9"},
      {"member state from a peer", true,
       [] { return signal(ZRMCallSignal::kMemberState, kPeer, kSid, {{"states", json::object()}}); },
       "receive incorrect member state signal from:5 sid:9"},
      {"state info from a peer", true,
       [] { return signal(ZRMCallSignal::kStateInfo, kPeer, kSid, {{"lastChangeTime", 5}}); },
       "receive incorrect state info signal from:5 sid:9"},
      {"new relays from a peer", true,
       [] { return signal(ZRMCallSignal::kNewRelays, kPeer, kSid, {{"lastRelayChangeTime", 5}}); },
       "receive incorrect new relays signal from:5 sid:9"},
      {"sid created from a peer", false, [] { return signal(ZRMCallSignal::kSidCreated, kPeer, 3); },
       "receive incorrect sid created signal from:5 sid:3"},
      {"sid created without sid", false, [] { return signal(ZRMCallSignal::kSidCreated, -1, 0); },
       "receive incorrect sid created signal from:-1 sid:0"},
      {"invite without sid", false, [] { return signal(ZRMCallSignal::kInvite, kPeer, 0, {{"relays", kRelays}}); },
       "receive invite signal with session_id == 0"},
      {"repeated invite", true, [] { return signal(ZRMCallSignal::kInvite, kPeer, kSid, {{"relays", kRelays}}); },
       "repeated invite signal"},
      {"invite without relays", false, [] { return signal(ZRMCallSignal::kInvite, kPeer, 12, json::object()); },
       "receive invite signal without relays"},
      {"end from a stranger in a 1:1 call", true, [] { return signal(ZRMCallSignal::kEnd, 6, kSid); },
       "drop end from 6: the call's peer is 5"},
      // Numbers that do not fit what they are read into drop the signal.
      {"invite with media 1e300", false,
       [] { return signal(ZRMCallSignal::kInvite, kPeer, kSid, {{"relays", kRelays}}, {{"media", 1e300}}); },
       "bad field media: out of range"},
      {"invite with net -1e300", false,
       [] { return signal(ZRMCallSignal::kInvite, kPeer, kSid, {{"relays", kRelays}}, {{"net", -1e300}}); },
       "bad field net: out of range"},
      {"accept with media past int32", true,
       [] { return signal(ZRMCallSignal::kAccept, kPeer, kSid, {{"media", 1}}, {{"media", 5000000000LL}}); },
       "bad field media: out of range"},
      {"end with code 1e300", true,
       [] { return signal(ZRMCallSignal::kEnd, kPeer, kSid, {{"code", 1e300}}); }, "bad field code: out of range"},
      {"member state at 1e300", true,
       [] {
         return signal(ZRMCallSignal::kMemberState, -1, kSid, {{"lastChangeTime", 1e300}, {"states", json::object()}});
       },
       "bad field lastChangeTime: out of range"},
      {"new relays at 1e300", true,
       [] {
         return signal(ZRMCallSignal::kNewRelays, -1, kSid, {{"lastRelayChangeTime", 1e300}, {"newRelay", kRelays}});
       },
       "bad field lastRelayChangeTime: out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    rig.cm->registerSignalHandler();
    if (c.inCall) incoming(rig, true);
    const std::string before = rig.cm->getCallState();
    hxtest::LogCapture log;
    deliver(rig, c.make());
    rig.drain();
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_EQ(rig.cm->getCallState(), before);
    EXPECT_TRUE(rig.signal->packets().empty());
  }
}

TEST(CallReceive, DuplicateIdsAreDroppedWithinTheLastTwoHundred) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  incoming(rig, false);
  hxtest::LogCapture log;
  auto ring = signal(ZRMCallSignal::kRing, kPeer, kSid);
  deliver(rig, ring);
  deliver(rig, ring);
  EXPECT_EQ(log.count("duplicated signal:" + ring->signalId), 1u);
  // A signal just inside its lifetime is still handled.
  auto fresh = signal(ZRMCallSignal::kRing, kPeer, kSid);
  fresh->lifeTime = 40;
  fresh->timestamp = ZRMClock::serverNowMs() - 39000;
  log.clear();
  deliver(rig, fresh);
  EXPECT_FALSE(log.contains("signal ttl timeout"));
  for (int i = 0; i < 200; ++i) deliver(rig, signal(23, kPeer, kSid));
  log.clear();
  deliver(rig, ring);  // forgotten by now
  EXPECT_FALSE(log.contains("duplicated signal"));
}

// An invite that cannot be taken is answered with busy.
TEST(CallReceive, InviteRefusalsAnswerBusy) {
  struct Case {
    const char* name;
    json relays;
    bool inCall;
  };
  const std::vector<Case> cases = {
      {"second call while in call", kRelays, true},
      {"multicast relay", {"224.0.0.5:4000"}, false},
      {"broadcast relay", {"255.255.255.255:4000"}, false},
      {"unspecified relay", {"0.0.0.0:4000"}, false},
      {"link-local relay", {"169.254.3.4:4000"}, false},
      {"loopback relay", {"127.0.0.1:4000"}, false},
      {"port 0", {"198.51.100.7:0"}, false},
      {"port too large", {"198.51.100.7:65536"}, false},
      {"host name", {"relay.example:4000"}, false},
      {"no port", {"198.51.100.7"}, false},
      {"not strings", {1, 2}, false},
      {"not an array", "198.51.100.7:4000", false},
      {"nine relays", json(std::vector<std::string>(9, "198.51.100.7:4000")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    rig.cm->registerSignalHandler();
    if (c.inCall) incoming(rig, true);
    deliver(rig, signal(ZRMCallSignal::kInvite, 77, 4242, {{"relays", c.relays}}));
    rig.drain();
    auto sent = rig.signal->packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, ZRMCallSignal::kBusy);
    EXPECT_EQ(sent[0].toUid, 77);
    EXPECT_EQ(sent[0].sessionId, 4242);
    EXPECT_EQ(rig.cm->getCallState(), c.inCall ? "InCall" : "Idle");
  }
}

TEST(CallReceive, InviteIsTakenAndRung) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  deliver(rig, signal(ZRMCallSignal::kInvite, kPeer, kSid, {{"relays", kRelays}, {"members", {kMe, 8}}},
                      {{"net", 40}, {"media", 2}}));
  rig.drain();
  EXPECT_EQ(rig.cm->getCallState(), "Called");
  auto info = rig.cm->getCallInfo();
  EXPECT_EQ(info->relays, (std::vector<std::string>{"198.51.100.7:4000", "198.51.100.8:4000"}));
  EXPECT_EQ(info->inviteeUids, (std::vector<int64_t>{kMe, 8}));
  EXPECT_EQ(info->net, 40);
  auto sent = rig.signal->packets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, ZRMCallSignal::kRing);
  EXPECT_EQ(sent[0].option, (json{{"net", 40}}));
  EXPECT_EQ(d->calls(), (std::vector<std::string>{"suggestPlaySound(6)", "onReceiveInvite(9,5,2,notificationTitle)"}));
}

// Snapshots and relay changes that are older than what we have are ignored.
TEST(CallReceive, StalenessTable) {
  // Multiparty end: stale time or another member's index is ignored.
  {
    CallRig rig;
    rig.cm->registerSignalHandler();
    incoming(rig, true);
    deliver(rig, signal(ZRMCallSignal::kMemberState, -1, kSid,
                        {{"lastChangeTime", 5000}, {"states", {{"1001", {{"state", 4}, {"i", 2}}}}}}));
    rig.drain();
    ASSERT_EQ(rig.cm->getCallInfo()->callType, 2);
    ASSERT_EQ(rig.cm->getCallInfo()->lastChangeTime, 5000);
    auto stale = signal(ZRMCallSignal::kEnd, -1, kSid);
    stale->timestamp = 5000 - 61;
    stale->lifeTime = 0;
    hxtest::LogCapture log;
    deliver(rig, stale);
    EXPECT_TRUE(log.contains("is older than we got last change: 5000"));
    EXPECT_EQ(rig.cm->getCallState(), "InCall");
    ASSERT_FALSE(rig.signal->packets().empty());
    EXPECT_EQ(rig.signal->packets().back().code, ZRMCallSignal::kStateSync);
    ASSERT_EQ(rig.cm->getCallInfo()->myIndex, 2);
    deliver(rig, signal(ZRMCallSignal::kEnd, -1, kSid, {{"idx", 3}}));
    EXPECT_TRUE(log.contains("kick idx 3 != we got 2"));
    EXPECT_EQ(rig.cm->getCallState(), "InCall");
    // An end naming our own index ends the call; one whose code is not a
    // number still does (code 0).
    deliver(rig, signal(ZRMCallSignal::kEnd, -1, kSid, {{"idx", 2}, {"code", "oops"}}));
    EXPECT_EQ(rig.cm->getCallState(), "Idle");
  }
  // Member state: older ignored, equal applied, newer applied.
  {
    CallRig rig;
    rig.cm->registerSignalHandler();
    auto d = std::make_shared<RecordingCallDelegate>();
    rig.cm->addDelegate(d);
    incoming(rig, true);
    auto ms = [](int64_t t) {
      return signal(ZRMCallSignal::kMemberState, -1, kSid,
                    {{"lastChangeTime", t}, {"states", {{"1001", {{"state", 4}, {"i", 1}}}}}});
    };
    const std::pair<int64_t, bool> table[] = {{100, true}, {99, false}, {100, true}, {101, true}};
    for (const auto& [t, applied] : table) {
      d->clear();
      deliver(rig, ms(t));
      rig.drain();
      const auto calls = d->calls();
      const bool changed = std::find(calls.begin(), calls.end(), "onMemberStateChange()") != calls.end();
      EXPECT_EQ(changed, applied) << t;
    }
    EXPECT_EQ(rig.cm->getCallInfo()->lastChangeTime, 101);
    // "lastChangeTime" of the wrong type reads as 0 and is applied without
    // moving the stored time.
    d->clear();
    deliver(rig, signal(ZRMCallSignal::kMemberState, -1, kSid,
                        {{"lastChangeTime", "soon"}, {"states", {{"1001", {{"state", 4}, {"i", 1}}}}}}));
    rig.drain();
    EXPECT_EQ(rig.cm->getCallInfo()->lastChangeTime, 101);
    // State info: equal time ignored; newer with states applied; newer
    // without states asks for a sync (none without a session).
    d->clear();
    deliver(rig, signal(ZRMCallSignal::kStateInfo, -1, kSid, {{"lastChangeTime", 101}, {"states", json::object()}}));
    rig.drain();
    EXPECT_TRUE(d->calls().empty());
    hxtest::LogCapture log;
    rig.signal->clear();
    deliver(rig, signal(ZRMCallSignal::kStateInfo, -1, kSid, {{"lastChangeTime", 150}}));
    EXPECT_TRUE(log.contains("received state info without states but with diff lastChangeTime. we: 101. server:150"));
    auto sync = rig.signal->packets();
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(sync[0].code, ZRMCallSignal::kStateSync);
    EXPECT_EQ(sync[0].toUid, -1);
    EXPECT_EQ(sync[0].info["lastChangeTime"], 101);
    EXPECT_TRUE(sync[0].info["relayPrior"].is_array());
    EXPECT_TRUE(sync[0].info["priorLevel"].is_number_integer());
    deliver(rig, signal(ZRMCallSignal::kStateInfo, -1, kSid,
                        {{"lastChangeTime", 160}, {"states", {{"1001", {{"state", 4}, {"i", 1}}}}}}));
    rig.drain();
    EXPECT_EQ(rig.cm->getCallInfo()->lastChangeTime, 160);
    EXPECT_EQ(rig.signal->packets().size(), 1u);
  }
  // New relays: older dropped, equal nothing, newer stored even without a
  // transport session; without a session id match nothing.
  {
    CallRig rig;
    rig.cm->registerSignalHandler();
    incoming(rig, true);
    auto nr = [](int64_t t, json relays) {
      return signal(ZRMCallSignal::kNewRelays, -1, kSid, {{"lastRelayChangeTime", t}, {"newRelay", relays}});
    };
    hxtest::LogCapture log;
    deliver(rig, nr(500, kRelays));
    EXPECT_EQ(rig.cm->getCallInfo()->lastRelayChangeTime, 500);
    EXPECT_FALSE(log.contains("transport is null when we received new_relay signal"));
    deliver(rig, nr(400, kRelays));
    EXPECT_TRUE(log.contains("drop old-dated relay change signal."));
    EXPECT_EQ(rig.cm->getCallInfo()->lastRelayChangeTime, 500);
    deliver(rig, nr(600, {"224.1.1.1:4000"}));
    EXPECT_EQ(rig.cm->getCallInfo()->lastRelayChangeTime, 500);
    deliver(rig, signal(ZRMCallSignal::kNewRelays, -1, kSid, {{"newRelay", kRelays}}));
    EXPECT_EQ(rig.cm->getCallInfo()->lastRelayChangeTime, 500);
    deliver(rig, nr(700, kRelays));
    EXPECT_EQ(rig.cm->getCallInfo()->lastRelayChangeTime, 700);
  }
}

// A member state that arrives while still calling is applied once the call
// is established.
TEST(CallReceive, EarlyMemberStateIsAppliedAfterTheCallStarts) {
  hxtest::ScopedTestClock clock;
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  rig.cm->joinMultiparty(kSid, 1, nullptr, nullptr);
  rig.drain();
  ASSERT_EQ(rig.cm->getCallState(), "Calling");
  hxtest::LogCapture log;
  deliver(rig, signal(ZRMCallSignal::kMemberState, -1, kSid, {{"states", {{"1001", {{"state", 4}, {"i", 1}}}}}}));
  EXPECT_TRUE(log.contains("received early member state (before accept). delay processing."));
  clock.advance(250);
  ASSERT_TRUE(log.waitFor("received early member state", 2000));
  d->clear();
  deliver(rig, signal(ZRMCallSignal::kAccept, -1, kSid));
  ASSERT_EQ(rig.cm->getCallState(), "InCall");
  ASSERT_TRUE(waitUntil([&] {
    clock.advance(50);
    auto calls = d->calls();
    return std::find(calls.begin(), calls.end(), "onMemberStateChange()") != calls.end();
  }, 5000));
}

TEST(CallReceive, CustomSignals) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  auto custom = ZRMCustomSignal::init();
  custom->type = 42;
  custom->lifeTime = 0;
  auto packet = custom->packetOfCustomSignal();
  packet->timestamp = 1;  // ancient, but no lifetime
  rig.cm->onReceivedSignalPacket(*packet);
  rig.cm->onReceivedSignalPacket(*packet);  // custom signals are not deduplicated
  EXPECT_EQ(d->calls(), (std::vector<std::string>{"onReceiveCustomSignal(42)", "onReceiveCustomSignal(42)"}));
  d->clear();
  auto expired = ZRMCustomSignal::init();
  expired->type = 43;
  auto p2 = expired->packetOfCustomSignal();
  p2->timestamp = ZRMClock::serverNowMs() - 31000;
  hxtest::LogCapture log;
  rig.cm->onReceivedSignalPacket(*p2);
  EXPECT_TRUE(d->calls().empty());
  EXPECT_TRUE(log.contains("signal ttl timeout"));
  ZRMSignalPacket other;
  other.category = 2;
  rig.cm->onReceivedSignalPacket(other);
  EXPECT_TRUE(log.contains("unknow signal category"));
}

// Two call managers with real signal managers over a signal relay that plays
// the signalling server: an outgoing 1:1 call through sid_request and
// sid_created, ring, accept, and the end.
TEST(CallReceive, OneToOneCallOverTheSignalRelay) {
  ZRMCallManager::setLoopbackRelaysAllowed(true);
  hxtest::SignalRelay relay(7);
  struct Side {
    Side(int64_t uid, const std::string& relayAddress) : rig(uid) {
      auto sm = std::make_shared<ZRMSignalManagerImpl>();
      rig.sdwan->signalManager = sm;
      ZRMAccount account(uid);
      sm->init({relayAddress}, account, std::make_shared<ZRMNetworkState>(), nullptr);
      sm->registerUdpSignalChannel();
      rig.cm->registerSignalHandler();
      rig.cm->addDelegate(delegate);
      {
        std::lock_guard<std::recursive_mutex> g(rig.sdwan->relayLock);
        rig.sdwan->udpRelays = {"127.0.0.1:4100"};
      }
    }
    ~Side() {
      if (auto sm = std::dynamic_pointer_cast<ZRMSignalManagerImpl>(rig.sdwan->signalManager)) {
        EXPECT_TRUE(hxtest::logoutAndWait(*sm));
      }
    }
    CallRig rig;
    std::shared_ptr<RecordingCallDelegate> delegate = std::make_shared<RecordingCallDelegate>();
  };
  Side a(1001, relay.address()), b(2002, relay.address());
  ASSERT_TRUE(relay.waitForRegistrations(2, 5000));
  ASSERT_TRUE(waitUntil([&] { return relay.endpointOf(1001) && relay.endpointOf(2002); }, 5000));

  a.rig.cm->callOneOne(2002, 1, nullptr, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    for (auto& s : relay.signals()) {
      if (s.packet.value("g", 0) == ZRMCallSignal::kSidRequest) return true;
    }
    return false;
  }, 5000));
  ASSERT_TRUE(relay.sendServerSignal(1001, ZRMCallSignal::kSidCreated, 31337, nullptr, nullptr));
  ASSERT_TRUE(waitUntil([&] { return b.rig.cm->getCallState() == "Called"; }, 5000));
  ASSERT_TRUE(waitUntil([&] {
    auto calls = a.delegate->calls();
    return std::find(calls.begin(), calls.end(), "onInvite(31337,1001)") != calls.end();
  }, 5000));
  b.rig.cm->accept();
  ASSERT_TRUE(waitUntil([&] { return a.rig.cm->getCallState() == "InCall"; }, 5000));
  // B changes state once its InCall entry (which opens the session) is done.
  ASSERT_TRUE(waitUntil([&] { return b.rig.cm->getCallState() == "InCall"; }, 5000));
  EXPECT_TRUE(a.rig.cm->transportSession());
  EXPECT_TRUE(b.rig.cm->transportSession());
  EXPECT_EQ(a.rig.cm->getCallInfo()->sessionId, 31337);
  EXPECT_EQ(b.rig.cm->getCallInfo()->relays, (std::vector<std::string>{"127.0.0.1:4100"}));

  a.rig.cm->hangup();
  ASSERT_TRUE(waitUntil([&] { return b.rig.cm->getCallState() == "Idle"; }, 5000));
  // The end leaves A before A's own state change has finished.
  ASSERT_TRUE(waitUntil([&] { return a.rig.cm->getCallState() == "Idle"; }, 5000));
  a.rig.drain();
  b.rig.drain();
  auto bCalls = b.delegate->calls();
  EXPECT_NE(std::find(bCalls.begin(), bCalls.end(), "onCallEnd(31337,0)"), bCalls.end());
  ZRMCallManager::setLoopbackRelaysAllowed(false);
}

// Call-control signals steer the call only when they come from the server or
// from a party of the call: the peer of a one-to-one call, a member of a
// multiparty call, or (for the answers to an invitation) an invitee.
TEST(CallReceive, ControlSignalsOnlyFromCallParties) {
  enum Kind { OneOutgoing, OneIncoming, OneInCall, JoinCalling, CreateCalling, MultiInCall };
  const auto setUp = [](CallRig& rig, Kind kind) {
    switch (kind) {
      case OneOutgoing:
        rig.cm->callOneOne(kPeer, 1, nullptr, nullptr);
        rig.drain();
        deliver(rig, signal(ZRMCallSignal::kSidCreated, -1, kSid));
        break;
      case OneIncoming: incoming(rig, false); break;
      case OneInCall: incoming(rig, true); break;
      case JoinCalling:
        rig.cm->joinMultiparty(kSid, 1, nullptr, nullptr);
        rig.drain();
        break;
      case CreateCalling:
        rig.cm->callMultiparty({kPeer, 8}, 1, nullptr, nullptr);
        rig.drain();
        deliver(rig, signal(ZRMCallSignal::kSidCreated, -1, kSid));
        break;
      case MultiInCall:
        rig.cm->joinMultiparty(kSid, 1, nullptr, nullptr);
        rig.drain();
        deliver(rig, signal(ZRMCallSignal::kAccept, -1, kSid));
        deliver(rig, signal(ZRMCallSignal::kMemberState, -1, kSid,
                            {{"states", {{"1001", {{"state", 4}, {"i", 1}}}, {"5", {{"state", 4}, {"i", 2}}},
                                         {"6", {{"state", 0}, {"i", 3}}}}}}));
        break;
    }
    rig.drain();
  };
  struct Case {
    const char* name;
    Kind kind;
    const char* before;
    int32_t code;
    bool memberMay;  // user 5: the peer, a member or an invitee
    const char* after;
  };
  const std::vector<Case> cases = {
      {"1:1 outgoing accept", OneOutgoing, "Calling", ZRMCallSignal::kAccept, true, "InCall"},
      {"1:1 outgoing reject", OneOutgoing, "Calling", ZRMCallSignal::kReject, true, "Idle"},
      {"1:1 outgoing busy", OneOutgoing, "Calling", ZRMCallSignal::kBusy, true, "Idle"},
      {"1:1 outgoing end", OneOutgoing, "Calling", ZRMCallSignal::kEnd, true, "Idle"},
      {"1:1 incoming cancel", OneIncoming, "Called", ZRMCallSignal::kCancel, true, "Idle"},
      {"1:1 incoming end", OneIncoming, "Called", ZRMCallSignal::kEnd, true, "Idle"},
      {"1:1 in call end", OneInCall, "InCall", ZRMCallSignal::kEnd, true, "Idle"},
      {"1:1 in call cancel", OneInCall, "InCall", ZRMCallSignal::kCancel, true, "Idle"},
      {"joining accept", JoinCalling, "Calling", ZRMCallSignal::kAccept, false, "InCall"},
      {"joining reject", JoinCalling, "Calling", ZRMCallSignal::kReject, false, "Idle"},
      {"joining busy", JoinCalling, "Calling", ZRMCallSignal::kBusy, false, "Idle"},
      {"joining end", JoinCalling, "Calling", ZRMCallSignal::kEnd, false, "Idle"},
      {"inviting accept", CreateCalling, "Calling", ZRMCallSignal::kAccept, true, "InCall"},
      {"inviting reject", CreateCalling, "Calling", ZRMCallSignal::kReject, true, "Idle"},
      {"inviting busy", CreateCalling, "Calling", ZRMCallSignal::kBusy, true, "Idle"},
      {"inviting end", CreateCalling, "Calling", ZRMCallSignal::kEnd, false, "Idle"},
      // A multiparty member's end or cancel is for the server; it never ends
      // another member's call.
      {"multiparty end", MultiInCall, "InCall", ZRMCallSignal::kEnd, false, "Idle"},
      {"multiparty cancel", MultiInCall, "InCall", ZRMCallSignal::kCancel, false, "Idle"},
  };
  struct Sender {
    const char* name;
    int64_t uid;
  };
  // 66 never took part; 6 is listed in the multiparty call but has left.
  const Sender senders[] = {{"stranger", 66}, {"former member", 6}, {"party", kPeer}, {"server", -1}};
  for (const auto& c : cases) {
    for (const auto& who : senders) {
      SCOPED_TRACE(std::string(c.name) + " from " + who.name);
      CallRig rig;
      rig.cm->registerSignalHandler();
      setUp(rig, c.kind);
      ASSERT_EQ(rig.cm->getCallState(), c.before);
      const auto relaysBefore = rig.cm->getCallInfo()->relays;
      const bool may = who.uid == -1 || (who.uid == kPeer && c.memberMay);
      json info = json::object();
      if (c.code == ZRMCallSignal::kAccept) info["relays"] = {"203.0.113.9:4000"};
      hxtest::LogCapture log;
      deliver(rig, signal(c.code, who.uid, kSid, info));
      rig.drain();
      EXPECT_EQ(rig.cm->getCallState(), may ? c.after : c.before);
      if (!may && c.kind == MultiInCall) {
        EXPECT_TRUE(log.contains("from " + std::to_string(who.uid) + ": only the server ends a multiparty call"));
      }
      if (c.kind == MultiInCall && who.uid == kPeer) {
        // Nor does an end that names our index.
        deliver(rig, signal(c.code, who.uid, kSid, {{"idx", 1}}));
        rig.drain();
        EXPECT_EQ(rig.cm->getCallState(), c.before);
      }
      if (!may) {
        EXPECT_EQ(rig.cm->getCallInfo()->relays, relaysBefore);
      }
    }
  }
}

// The lifetime check takes the sender's timestamp as it comes: the extremes
// are expired (without overflow), the last millisecond of life is not.
TEST(CallReceive, LifetimeTable) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  const int64_t now = ZRMClock::serverNowMs();
  struct Case {
    const char* name;
    int64_t ts;
    uint32_t life;
    bool expired;
  };
  const std::vector<Case> cases = {
      {"minimum", INT64_MIN, 40, true},
      {"maximum", INT64_MAX, 40, true},
      {"end of life overflows", INT64_MAX - 39999, 40, true},
      {"negative", -1, 40, true},
      {"now", now, 40, false},
      {"now minus the lifetime", now - 40000, 40, false},
      {"one ms later", now - 40001, 40, true},
      {"largest lifetime", now - 1000, UINT32_MAX, false},
      {"no lifetime, minimum", INT64_MIN, 0, false},
      {"no lifetime, maximum", INT64_MAX, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZRMCallSignal::lifetimeExpired(now, c.ts, c.life), c.expired);
    // Through the receiving path: call signal and custom signal.
    CallRig rig;
    rig.cm->registerSignalHandler();
    auto d = std::make_shared<RecordingCallDelegate>();
    rig.cm->addDelegate(d);
    auto s = signal(ZRMCallSignal::kInvite, kPeer, kSid, {{"relays", kRelays}});
    auto p = s->packetOfSignal();
    p->timestamp = c.ts;
    p->lifeTime = c.life;
    hxtest::LogCapture log;
    rig.cm->onReceivedSignalPacket(*p);
    EXPECT_EQ(rig.cm->getCallState(), c.expired ? "Idle" : "Called");
    EXPECT_EQ(log.contains("signal ttl timeout"), c.expired);
    auto custom = ZRMCustomSignal::init();
    custom->type = 42;
    auto cp = custom->packetOfCustomSignal();
    cp->timestamp = c.ts;
    cp->lifeTime = c.life;
    rig.cm->onReceivedSignalPacket(*cp);
    const auto calls = d->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onReceiveCustomSignal(42)"), c.expired ? 0 : 1);
  }
}

// The host gets a copy of the call's record: it does not change under the
// host's feet, and reading it while signals arrive is no race (ThreadSanitizer).
TEST(CallReceive, CallInfoIsASnapshot) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  incoming(rig, true);
  auto before = rig.cm->getCallInfo();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread host([&] {
    for (int i = 0; i < 100000 && !stop.load(); ++i) {
      auto info = rig.cm->getCallInfo();
      if (info->participantInfo) (void)info->participantInfo->dump();
      (void)info->lastChangeTime;
      reads.fetch_add(1);
    }
  });
  for (int t = 1; t <= 50; ++t) {
    deliver(rig, signal(ZRMCallSignal::kMemberState, -1, kSid,
                        {{"lastChangeTime", t},
                         {"states", {{"1001", {{"state", 4}, {"i", 1}}}, {"5", {{"state", 4}, {"i", t + 1}}}}}}));
  }
  stop.store(true);
  host.join();
  rig.drain();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(before->lastChangeTime, 0);
  EXPECT_EQ(before->callType, 1);
  EXPECT_EQ(rig.cm->getCallInfo()->lastChangeTime, 50);
  EXPECT_EQ(rig.cm->getCallInfo()->callType, 2);
}

// Packets any sender can make in bulk leave a bounded log: drops are sampled
// and payloads are not logged at the default level.
TEST(CallReceive, NoisyPacketsLeaveABoundedLog) {
  const std::string bulky(30000, 'x');
  struct Case {
    const char* name;
    std::function<std::shared_ptr<ZRMSignalPacket>(int)> make;
  };
  const std::vector<Case> cases = {
      {"unknown category",
       [](int) {
         auto p = signal(ZRMCallSignal::kEnd, kPeer, kSid)->packetOfSignal();
         p->category = 2;
         return p;
       }},
      {"unknown code", [](int) { return signal(23, kPeer, kSid)->packetOfSignal(); }},
      {"other session", [](int i) { return signal(ZRMCallSignal::kEnd, kPeer, 1000 + i)->packetOfSignal(); }},
      {"expired",
       [](int) {
         auto p = signal(ZRMCallSignal::kEnd, kPeer, kSid)->packetOfSignal();
         p->timestamp = 1;
         return p;
       }},
      {"duplicate",
       [](int) {
         static const auto same = signal(ZRMCallSignal::kRing, kPeer, 77)->packetOfSignal();
         return std::make_shared<ZRMSignalPacket>(*same);
       }},
      {"bulky ring",
       [&](int) { return signal(ZRMCallSignal::kRing, kPeer, kSid, {{"pad", bulky}})->packetOfSignal(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    rig.cm->registerSignalHandler();
    incoming(rig, true);
    hxtest::LogCapture log;
    for (int i = 0; i < 1000; ++i) rig.cm->onReceivedSignalPacket(*c.make(i));
    rig.drain();
    // The call's transport, started by the call, reports on its own threads
    // meanwhile (start, relay registration every 100 ms, traffic every
    // second), the more the longer a busy machine takes over the packets:
    // those lines are not the packets' doing.
    std::vector<hxtest::LogRecord> records;
    for (auto& r : log.records()) {
      const bool transport = r.func.rfind("ZRMUdpSocket", 0) == 0 || r.func.rfind("ClientVirtualUdpSocket", 0) == 0 ||
                             r.func.rfind("ZRMTurnRegister", 0) == 0 || r.func.rfind("ZRMMetrix", 0) == 0 ||
                             r.func.rfind("HXNetworkMetrix", 0) == 0;
      if (!transport) records.push_back(std::move(r));
    }
    size_t bytes = 0;
    for (const auto& r : records) bytes += r.text.size();
    EXPECT_FALSE(log.contains(std::string(100, 'x')));
    if (std::string(c.name) == "bulky ring") {
      // Handled signals are logged (without their payload) and refused by the
      // machine in the call.
      EXPECT_LT(bytes, 1000u * 600u);
    } else {
      EXPECT_LE(records.size(), 40u);
      EXPECT_LT(bytes, 40u * 300u);
    }
  }
}

// A server member state whose numbers do not fit is a bad field: dropped,
// not read as "no longer in the call" (which hung the member up).
TEST(CallReceive, MemberStatesWithBadNumbersAreDropped) {
  const auto states = [](json mine, json myIndex) {
    return json{{"states", {{"1001", {{"state", mine}, {"i", myIndex}}}, {"5", {{"state", 4}, {"i", 2}}}}}};
  };
  struct Case {
    const char* name;
    json info;
    bool dropped;
  } cases[] = {
      {"own state 1e300", states(1e300, 1), true},
      {"own state -1e300", states(-1e300, 1), true},
      {"own state 2^63", states(json::parse("9223372036854775808"), 1), true},
      {"own state -9.3e18", states(-9.3e18, 1), true},
      {"own state 2^32 + 4", states(json::parse("4294967300"), 1), true},
      {"own index 1e300", states(4, 1e300), true},
      {"another member's state 2^63", {{"states", {{"1001", {{"state", 4}, {"i", 1}}},
                                                   {"5", {{"state", json::parse("9223372036854775808")}, {"i", 2}}}}}},
       true},
      {"sound numbers", states(4, 1), false},
      {"own state 0 (left)", states(0, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    rig.cm->registerSignalHandler();
    rig.cm->joinMultiparty(kSid, 1, nullptr, nullptr);
    rig.drain();
    deliver(rig, signal(ZRMCallSignal::kAccept, -1, kSid));
    deliver(rig, signal(ZRMCallSignal::kMemberState, -1, kSid, states(4, 1)));
    rig.drain();
    ASSERT_EQ(rig.cm->getCallState(), "InCall");
    hxtest::LogCapture log;
    deliver(rig, signal(ZRMCallSignal::kMemberState, -1, kSid, c.info));
    rig.drain();
    EXPECT_EQ(log.contains("drop signal"), c.dropped);
    const bool left = !c.dropped && c.info["states"]["1001"]["state"] == 0;
    if (left) {
      EXPECT_TRUE(waitUntil([&] { return rig.cm->getCallState() == "Idle"; }, 5000)) << rig.cm->getCallState();
    } else {
      // A hang-up would be posted to the call's queue: run it out first.
      rig.drain();
      EXPECT_EQ(rig.cm->getCallState(), "InCall");
    }
  }
}

// Strangers' signals in the call's session, 10,000 of a kind: the call
// manager's lines stay a sampled few (one in 50 for the signal, the drop
// sampler's for the refusal), and the call goes on.
TEST(CallReceive, StrangersFloodsLeaveASampledLog) {
  struct Case {
    const char* name;
    int32_t code;
    json info;
  };
  const Case cases[] = {
      {"end", ZRMCallSignal::kEnd, json::object()},
      {"end with our index", ZRMCallSignal::kEnd, {{"idx", 1}}},
      {"cancel", ZRMCallSignal::kCancel, json::object()},
      {"ring", ZRMCallSignal::kRing, json::object()},
  };
  constexpr int kSignals = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    rig.cm->registerSignalHandler();
    incoming(rig, true);
    hxtest::LogCapture log;
    for (int i = 0; i < kSignals; ++i) deliver(rig, signal(c.code, 66, kSid, c.info));
    rig.drain();
    EXPECT_EQ(rig.cm->getCallState(), "InCall");
    size_t lines = 0;
    for (const auto& r : log.records()) lines += r.func.rfind("ZRMCallManager", 0) == 0;
    // 200 of the signal's line, 109 of the refusal's.
    EXPECT_LE(lines, 320u);
    EXPECT_GE(lines, 200u);
  }
}

namespace {

// A call manager with a real signal channel on the signal relay; close()
// and destory() as the facade's destructor runs them.
struct ChannelSide {
  ChannelSide(int64_t uid, const std::string& relayAddress) : rig(uid) {
    sm = std::make_shared<ZRMSignalManagerImpl>();
    rig.sdwan->signalManager = sm;
    ZRMAccount account(uid);
    sm->init({relayAddress}, account, std::make_shared<ZRMNetworkState>(), nullptr);
    sm->registerUdpSignalChannel();
    if (auto ch = sm->udpSignal()) {
      socket = ch->socket();
      // Registered: the relay sends to this channel's socket from now on.
      EXPECT_TRUE(waitUntil([&] {
        for (const auto& e : ch->relayDetails()) {
          if (!e || !e->registered) return false;
        }
        return true;
      }, 5000));
    }
    rig.cm->registerSignalHandler();
    std::lock_guard<std::recursive_mutex> g(rig.sdwan->relayLock);
    rig.sdwan->udpRelays = {"127.0.0.1:4100"};
  }
  ~ChannelSide() {
    hxtest::logoutAndWait(*sm);
    if (socket && socket->isOpen()) socket->close();
    if (socket) {
      EXPECT_TRUE(waitUntil([&] { return socket->ioContext()->stopped(); }, 20000));
    }
  }
  void destroyFacade() {
    rig.cm->close();
    rig.cm->destory();
  }
  CallRig rig;
  std::shared_ptr<ZRMSignalManagerImpl> sm;
  std::shared_ptr<ClientVirtualUdpSocket> socket;
};

size_t relaySawCount(hxtest::SignalRelay& relay, int64_t from, int32_t code, int64_t sid) {
  size_t n = 0;
  for (const auto& s : relay.signals()) {
    n += s.packet.is_object() && s.packet.value("f", int64_t{0}) == from && s.packet.value("g", 0) == code &&
         s.packet.value("s", int64_t{0}) == sid;
  }
  return n;
}

bool relaySaw(hxtest::SignalRelay& relay, int64_t from, int32_t code, int64_t sid) {
  return relaySawCount(relay, from, code, sid) > 0;
}

}  // namespace

// A host that goes away during a call says so before its transport closes:
// the peer of a one-to-one call leaves the call, the server of a multiparty
// call gets the end.
TEST(CallReceive, ClosingDuringACallSendsTheEndFirst) {
  ZRMCallManager::setLoopbackRelaysAllowed(true);
  hxtest::SignalRelay relay(11);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const int64_t sid = 70000 + round;
    {
      ChannelSide a(1001, relay.address()), b(2002, relay.address());
      ASSERT_TRUE(waitUntil([&] { return relay.endpointOf(1001) && relay.endpointOf(2002); }, 5000));
      a.rig.cm->callOneOne(2002, 1, nullptr, nullptr);
      ASSERT_TRUE(waitUntil(
          [&] { return relaySawCount(relay, 1001, ZRMCallSignal::kSidRequest, 0) > static_cast<size_t>(round); }, 5000));
      ASSERT_TRUE(relay.sendServerSignal(1001, ZRMCallSignal::kSidCreated, sid, nullptr, nullptr));
      ASSERT_TRUE(waitUntil([&] { return b.rig.cm->getCallState() == "Called"; }, 5000));
      b.rig.cm->accept();
      ASSERT_TRUE(waitUntil([&] { return a.rig.cm->getCallState() == "InCall"; }, 5000));
      ASSERT_TRUE(waitUntil([&] { return b.rig.cm->getCallState() == "InCall"; }, 5000));
      a.destroyFacade();
      EXPECT_TRUE(waitUntil([&] { return b.rig.cm->getCallState() == "Idle"; }, 5000));
    }
    {
      ChannelSide a(1003, relay.address()), b(2004, relay.address());
      ASSERT_TRUE(waitUntil([&] { return relay.endpointOf(1003) && relay.endpointOf(2004); }, 5000));
      for (auto* side : {&a, &b}) side->rig.cm->joinMultiparty(sid, 1, nullptr, nullptr);
      for (int64_t uid : {1003, 2004}) {
        ASSERT_TRUE(waitUntil([&] { return relaySaw(relay, uid, ZRMCallSignal::kInvite, sid); }, 5000));
        ASSERT_TRUE(relay.sendServerSignal(uid, ZRMCallSignal::kAccept, sid, nullptr, nullptr));
      }
      ASSERT_TRUE(waitUntil([&] { return a.rig.cm->getCallState() == "InCall"; }, 5000));
      ASSERT_TRUE(waitUntil([&] { return b.rig.cm->getCallState() == "InCall"; }, 5000));
      a.destroyFacade();
      EXPECT_TRUE(waitUntil([&] { return relaySaw(relay, 1003, ZRMCallSignal::kEnd, sid); }, 5000));
      EXPECT_TRUE(waitUntil([&] { return a.rig.cm->getCallState().empty(); }, 5000));
    }
  }
  ZRMCallManager::setLoopbackRelaysAllowed(false);
}

// The signal relay answers a multiparty call's state syncs as the signalling
// server does, so the call sees its signalling alive.
TEST(CallReceive, SignalRelayAnswersStateSyncs) {
  ZRMCallManager::setLoopbackRelaysAllowed(true);
  hxtest::SignalRelay relay(12);
  ChannelSide a(1005, relay.address());
  ASSERT_TRUE(waitUntil([&] { return relay.endpointOf(1005).has_value(); }, 5000));
  a.rig.cm->joinMultiparty(8080, 1, nullptr, nullptr);
  ASSERT_TRUE(waitUntil([&] { return relaySaw(relay, 1005, ZRMCallSignal::kInvite, 8080); }, 5000));
  hxtest::LogCapture log;
  // The line of every received signal is sampled: rearmed while the test
  // waits, each one is logged.
  auto rearmed = [](auto pred) {
    return [pred] {
      ZRMSignalManagerImpl::receivedLog.rearm();
      return pred();
    };
  };
  ASSERT_TRUE(relay.sendServerSignal(1005, ZRMCallSignal::kAccept, 8080, nullptr, nullptr));
  ASSERT_TRUE(waitUntil(rearmed([&] { return a.rig.cm->getCallState() == "InCall"; }), 5000));
  ASSERT_TRUE(waitUntil(rearmed([&] { return relaySaw(relay, 1005, ZRMCallSignal::kStateSync, 8080); }), 10000));
  EXPECT_TRUE(waitUntil(rearmed([&] { return log.contains("category:1, code:31"); }), 5000));
  EXPECT_EQ(a.rig.cm->getCallState(), "InCall");
  ZRMCallManager::setLoopbackRelaysAllowed(false);
}
