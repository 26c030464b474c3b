#include <gtest/gtest.h>

#include <algorithm>

#include "call_fakes.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"

using hxtest::CallRig;
using hxtest::RecordingCallDelegate;
using hxtest::waitUntil;
using json = nlohmann::json;

namespace {

using hxtest::kPeer;
using hxtest::kSid;

size_t countCode(CallRig& rig, int code) {
  auto sent = rig.signal->packets();
  return static_cast<size_t>(std::count_if(sent.begin(), sent.end(), [code](const ZRMSignalPacket& p) { return p.code == code; }));
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Sends the join of the multiparty call kSid and lets the call queue settle.
void joinMultipartyCall(CallRig& rig) {
  rig.cm->registerSignalHandler();
  rig.cm->joinMultiparty(kSid, 1, nullptr, nullptr);
  rig.drain();
}

// A member state that makes this member (1001) the call's one active participant.
const json kOneMemberInCall = {{"info", {{"states", {{"1001", {{"state", 4}, {"i", 1}}}}}}}};

}  // namespace

// Unanswered calls end by their timeouts; each timer waits its full time.
TEST(CallTimers, UnansweredCallsTimeOut) {
  struct Case {
    const char* name;
    std::function<void(CallRig&)> start;
    const char* state;
    int64_t timeoutMs;
    int signalCode;  // sent by the timeout
    std::string callback;
  };
  const std::vector<Case> cases = {
      {"one-to-one", [](CallRig& r) { r.cm->callOneOne(kPeer, 1, nullptr, nullptr); }, "Calling", 30000,
       ZRMCallSignal::kCancel, "onCallingTimeout(0,5)"},
      {"multiparty join", [](CallRig& r) { r.cm->joinMultiparty(kSid, 1, nullptr, nullptr); }, "Calling", 10000,
       ZRMCallSignal::kCancel, "onCallingTimeout(9,-1)"},
      {"incoming", [](CallRig& r) { r.fire("recv_invite", {{"from", kPeer}, {"sid", kSid}}); }, "Called", 29000,
       ZRMCallSignal::kReject, "onCalledTimeout(9,5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hxtest::ScopedTestClock clock;
    CallRig rig;
    rig.cm->registerSignalHandler();
    auto d = std::make_shared<RecordingCallDelegate>();
    rig.cm->addDelegate(d);
    c.start(rig);
    rig.drain();
    ASSERT_EQ(rig.cm->getCallState(), c.state);
    clock.advance(c.timeoutMs - 1000);
    rig.drain();
    EXPECT_EQ(rig.cm->getCallState(), c.state);
    clock.advance(1500);
    ASSERT_TRUE(waitUntil([&] { return rig.cm->getCallState() == "Idle"; }, 5000));
    rig.drain();
    EXPECT_EQ(countCode(rig, c.signalCode), 1u);
    EXPECT_TRUE(has(d->calls(), c.callback));
    EXPECT_TRUE(waitUntil([&] { return rig.cm->timerNames().empty(); }, 5000));
  }
}

// The opening signal is resent at 3 s and 7 s while it is still current.
TEST(CallTimers, OpeningSignalResends) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  CallRig rig;
  rig.cm->registerSignalHandler();
  rig.cm->callOneOne(kPeer, 1, nullptr, nullptr);
  rig.drain();
  ASSERT_EQ(countCode(rig, ZRMCallSignal::kSidRequest), 1u);
  clock.advance(3100);
  ASSERT_TRUE(log.waitFor("resend singal in calling state after 3 seconds", 5000));
  rig.drain();
  EXPECT_EQ(countCode(rig, ZRMCallSignal::kSidRequest), 2u);
  auto sent = rig.signal->packets();
  EXPECT_EQ(sent[0].signalId, sent[1].signalId);  // the same packet
  // Once the session id arrived the old request is stale.
  rig.fire("recv_sid_created", {{"from", -1}, {"sid", 44}});
  // Run past the 7 s resend up to the calling timeout.
  clock.advance(4500);
  rig.drain();
  clock.advance(23000);
  ASSERT_TRUE(log.waitFor("calling timeout.", 5000));
  EXPECT_FALSE(log.contains("after 7 seconds"));
  EXPECT_EQ(countCode(rig, ZRMCallSignal::kSidRequest), 2u);
}

TEST(CallTimers, AcceptedCallStopsTheCallingTimers) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  CallRig rig;
  joinMultipartyCall(rig);
  rig.fire("recv_accept");
  ASSERT_EQ(rig.cm->getCallState(), "InCall");
  // Make the multiparty call look alive to the silence check.
  clock.advance(3100);
  ASSERT_TRUE(log.waitFor("keep alive state. mode:2", 5000));
  EXPECT_FALSE(log.contains("resend singal"));
  clock.advance(8000);
  ASSERT_TRUE(log.waitFor("current state is InCall, stop schedule `callingTimeout` task.", 5000));
}

// In-call chains: status stops without a session; the keep-alive repeats;
// a multiparty call without media is hung up by the silence check, a
// one-to-one call never is.
TEST(CallTimers, InCallChains) {
  {
    hxtest::ScopedTestClock clock;
    hxtest::LogCapture log;
    CallRig rig;
    rig.cm->registerSignalHandler();
    auto d = std::make_shared<RecordingCallDelegate>();
    rig.cm->addDelegate(d);
    rig.fire("recv_invite", {{"from", kPeer}, {"sid", kSid}, {"relays", {"127.0.0.1:4001"}}});
    rig.fire("accept");
    ASSERT_TRUE(rig.cm->transportSession());
    clock.advance(1100);
    // The status snapshot reaches the delegates every second.
    ASSERT_TRUE(waitUntil([&] { return has(d->calls(), "onCallStatus()"); }, 5000));
    ASSERT_TRUE(log.waitFor("keep alive state. mode:1", 5000));
    for (int i = 0; i < 4; ++i) {
      clock.advance(10100);
      ASSERT_TRUE(waitUntil([&] { return log.count("incall timeout check") >= static_cast<size_t>(i + 1); }, 5000));
      rig.drain();  // the check has rescheduled itself before the clock moves again
    }
    EXPECT_EQ(rig.cm->getCallState(), "InCall");
    // Each jump of the clock lets the keep-alive run at least once more.
    EXPECT_GE(log.count("keep alive state. mode:1"), 4u);
    EXPECT_EQ(countCode(rig, ZRMCallSignal::kStateSync), 0u);
  }
  {
    hxtest::ScopedTestClock clock;
    hxtest::LogCapture log;
    CallRig rig;
    joinMultipartyCall(rig);
    rig.fire("recv_accept");
    rig.fire("recv_member_state", kOneMemberInCall);
    clock.advance(10100);
    ASSERT_TRUE(waitUntil([&] { return rig.cm->getCallState() == "Idle"; }, 5000));
    EXPECT_TRUE(log.contains("trans-recv:"));  // no signal packet ever arrived
    // Idle is entered after the state changed: wait for its block.
    EXPECT_TRUE(log.waitFor("Canceled timer: ", 5000));
    EXPECT_TRUE(waitUntil([&] { return rig.cm->timerNames().empty(); }, 5000));
  }
}

// The silence check reads the clock, then the session's last receive time. A
// datagram that arrives between the two reads (or a server-time correction)
// leaves the receive time after the check's now: that call is alive, and a
// busy machine widens the gap to tens of milliseconds.
TEST(CallTimers, SilenceCheckTakesMediaReceivedAfterItsClockReadAsAlive) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  CallRig rig;
  joinMultipartyCall(rig);
  rig.fire("recv_accept", {{"relays", {"127.0.0.1:4001"}}});
  rig.fire("recv_member_state", kOneMemberInCall);
  ASSERT_EQ(rig.cm->getCallState(), "InCall");
  auto session = rig.cm->transportSession();
  ASSERT_TRUE(session && session->metrix());
  ZRMSignalPacket any;  // signalling is alive: a packet has just arrived
  any.category = 2;
  rig.cm->onReceivedSignalPacket(any);
  // The first check runs 10 s after the call started; the last datagram
  // arrived "after" the check read the clock.
  session->metrix()->setLastReceiveTime(ZRMClock::serverNowMs() + 10100 + 1500);
  clock.advance(10100);
  ASSERT_TRUE(log.waitFor("incall timeout check", 5000));
  rig.drain();
  EXPECT_EQ(rig.cm->getCallState(), "InCall");
  EXPECT_FALSE(log.contains("trans-recv:"));
}
