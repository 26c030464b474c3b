#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "call_fakes.h"
#include "support/log_capture.h"
#include "zrmsdwan/utils/ZRMException.h"

using hxtest::CallRig;
using hxtest::RecordingCallDelegate;
using hxtest::waitUntil;
using json = nlohmann::json;

namespace {

using hxtest::kMe;
using hxtest::kPeer;
using hxtest::kSid;

const json kMemberStateWithMe = {{"info", {{"states", {{"1001", {{"state", 4}, {"i", 1}}}}}}}};

// Drives a fresh machine from Idle into the named state.
void reach(CallRig& rig, const std::string& state) {
  if (state == "Calling") rig.fire("invite", {{"to", kPeer}, {"relays", {"127.0.0.1:4001"}}, {"media", 1}});
  if (state == "Called" || state == "InCall") {
    rig.fire("recv_invite", {{"from", kPeer}, {"sid", kSid}, {"relays", {"127.0.0.1:4001"}}});
  }
  if (state == "InCall") rig.fire("accept");
  ASSERT_EQ(rig.cm->getCallState(), state);
}

void backToIdle(CallRig& rig) {
  if (rig.cm->getCallState() != "Idle") rig.fire("end");
  rig.drain();
  ASSERT_EQ(rig.cm->getCallState(), "Idle");
}

}  // namespace

// Every (state, event) cell: fired or refused, and where the machine ends.
TEST(CallStateMachine, TransitionTable) {
  const std::vector<std::string> states = {"Idle", "Calling", "Called", "InCall"};
  // event -> destination per source state ("" = refused, "=" = stays).
  const std::vector<std::pair<std::string, std::array<const char*, 4>>> table = {
      {"invite", {"Calling", "", "", ""}},
      {"accept", {"", "", "InCall", ""}},
      {"reject", {"", "", "Idle", ""}},
      {"cancel", {"", "Idle", "", ""}},
      {"end", {"", "Idle", "Idle", "Idle"}},
      {"invite_member", {"", "", "", "="}},
      {"kick_member", {"", "", "", "="}},
      {"recv_invite", {"Called", "", "", ""}},
      {"recv_sid_created", {"", "=", "", ""}},
      {"recv_ring", {"", "=", "", ""}},
      {"recv_server_ring", {"", "=", "", ""}},
      {"recv_accept", {"", "InCall", "", ""}},
      {"recv_reject", {"", "Idle", "", ""}},
      {"recv_cancel", {"", "", "Idle", "Idle"}},
      {"recv_busy", {"", "Idle", "", ""}},
      {"recv_end", {"", "Idle", "Idle", "Idle"}},
      {"recv_member_state", {"", "=", "=", "="}},
      {"timeout_calling", {"", "Idle", "", ""}},
      {"timeout_called", {"", "", "Idle", ""}},
      {"callkit_active_audio", {"", "=", "=", "="}},
      {"callkit_deactive_audio", {"=", "=", "", "="}},
  };
  ASSERT_EQ(table.size(), 21u);
  CallRig rig;
  rig.cm->registerSignalHandler();
  int cells = 0;
  for (size_t s = 0; s < states.size(); ++s) {
    for (const auto& [event, to] : table) {
      reach(rig, states[s]);
      json info = event == "recv_member_state" ? kMemberStateWithMe : json::object();
      if (event == "invite") info = {{"to", kPeer}, {"relays", json::array()}};
      if (event == "recv_invite") info = {{"from", kPeer}, {"sid", kSid}};
      auto ui = rig.fire(event, info);
      const std::string want = to[s];
      SCOPED_TRACE(states[s] + " x " + event);
      if (want.empty()) {
        EXPECT_FALSE(rig.lastFired);
        EXPECT_TRUE((*ui)["msg"].is_string());
        EXPECT_TRUE((*ui)["reason"].is_string());
        EXPECT_EQ(rig.cm->getCallState(), states[s]);
      } else {
        EXPECT_TRUE(rig.lastFired);
        EXPECT_EQ(rig.cm->getCallState(), want == "=" ? states[s] : want);
      }
      ++cells;
      backToIdle(rig);
    }
  }
  EXPECT_EQ(cells, 84);
}

namespace {

struct SentSignal {
  int code;
  int64_t to;
  int64_t sid;
  json option;  // null when absent
  json info;    // null when absent
};

struct OutputCase {
  const char* name;
  const char* state;  // where the event is fired
  const char* event;
  json userInfo;
  std::vector<SentSignal> signals;
  std::vector<std::string> callbacks;  // for one delegate
};

}  // namespace

// What each event sends and which callbacks it posts, in order.
TEST(CallStateMachine, EventOutputs) {
  const std::string sid = std::to_string(kSid), peer = std::to_string(kPeer);
  const std::vector<OutputCase> cases = {
      {"accept", "Called", "accept", json::object(), {{6, kPeer, kSid, nullptr, nullptr}},
       {"onAccept(" + sid + "," + peer + ")", "onCallEstablished(" + sid + ")", "suggestPlaySound(0)"}},
      {"reject", "Called", "reject", json::object(), {{7, kPeer, kSid, nullptr, nullptr}},
       {"onReject(" + sid + "," + peer + ")", "suggestPlaySound(0)"}},
      {"cancel without sid", "Calling", "cancel", json::object(), {},
       {"onCancel(0," + peer + ")", "suggestPlaySound(0)"}},
      {"end", "InCall", "end", json{{"reason", "bye"}}, {{9, kPeer, kSid, nullptr, json{{"reason", "bye"}}}},
       {"onCallEnd(" + sid + ",0)"}},
      {"invite member", "InCall", "invite_member", json{{"callees", {7, 8}}},
       {{20, -1, kSid, nullptr, json{{"op", "invite"}, {"opsrc", kMe}, {"members", {7, 8}}}}}, {}},
      {"kick member without callees", "InCall", "kick_member", json::object(), {{20, -1, kSid, nullptr, nullptr}}, {}},
      {"recv invite", "Idle", "recv_invite",
       json{{"from", kPeer}, {"sid", kSid}, {"relays", {"127.0.0.1:4001"}}, {"option", {{"net", 50}, {"media", 2}}}},
       {{4, kPeer, kSid, json{{"net", 50}}, nullptr}},
       {"suggestPlaySound(6)", "onReceiveInvite(" + sid + "," + peer + ",2,notificationTitle)"}},
      {"recv ring", "Calling", "recv_ring", json{{"option", {{"net", 30}}}}, {}, {}},
      {"recv accept", "Calling", "recv_accept", json{{"relays", {"127.0.0.1:4009"}}},
       {}, {"onReceiveAccepted(0," + peer + ")", "suggestPlaySound(0)", "onCallEstablished(0)"}},
      {"recv reject with code", "Calling", "recv_reject", json{{"info", {{"code", 486}}}}, {},
       {"onReceiveRejected(0," + peer + ",486)"}},
      {"recv reject without code", "Calling", "recv_reject", json{{"info", {{"code", "x"}}}}, {},
       {"onReceiveRejected(0," + peer + ",0)"}},
      {"recv cancel", "Called", "recv_cancel", json::object(), {}, {"onReceiveCancel(" + sid + "," + peer + ")"}},
      {"recv busy", "Calling", "recv_busy", json::object(), {}, {"onReceiveBusy(0," + peer + ")"}},
      {"recv end with code", "InCall", "recv_end", json{{"info", {{"code", 3}}}}, {},
       {"onCallEnd(" + sid + ",3)", "suggestPlaySound(0)"}},
      {"recv end without info", "InCall", "recv_end", json::object(), {},
       {"onCallEnd(" + sid + ",0)", "suggestPlaySound(0)"}},
      {"timeout calling", "Calling", "timeout_calling", json::object(), {{8, kPeer, 0, nullptr, nullptr}},
       {"onCallingTimeout(0," + peer + ")"}},
      {"timeout called", "Called", "timeout_called", json::object(), {{7, kPeer, kSid, nullptr, nullptr}},
       {"onCalledTimeout(" + sid + "," + peer + ")"}},
      {"new call", "Idle", "invite", json{{"to", kPeer}, {"relays", {"127.0.0.1:4001"}}, {"media", 2}},
       {{2, -1, 0, nullptr, nullptr}}, {"suggestPlaySound(5)"}},
      {"join", "Idle", "invite", json{{"to", -1}, {"sid", kSid}, {"relays", {"127.0.0.1:4001"}}, {"media", 2}},
       {{1, -1, kSid, json{{"net", 100}, {"media", 2}}, json{{"relays", {"127.0.0.1:4001"}}}}},
       {"onInvite(" + sid + ",-1)", "suggestPlaySound(5)"}},
      {"server ring", "Calling", "recv_server_ring", json::object(), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    rig.cm->registerSignalHandler();
    auto d1 = std::make_shared<RecordingCallDelegate>();
    auto d2 = std::make_shared<RecordingCallDelegate>();
    rig.cm->addDelegate(d1);
    rig.cm->addDelegate(d2);
    reach(rig, c.state);
    rig.drain();
    rig.signal->clear();
    d1->clear();
    d2->clear();

    rig.fire(c.event, c.userInfo);
    ASSERT_TRUE(rig.lastFired);
    rig.drain();

    auto sent = rig.signal->packets();
    ASSERT_EQ(sent.size(), c.signals.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].category, 1);
      EXPECT_EQ(sent[i].code, c.signals[i].code);
      EXPECT_EQ(sent[i].toUid, c.signals[i].to);
      EXPECT_EQ(sent[i].sessionId, c.signals[i].sid);
      EXPECT_EQ(sent[i].option, c.signals[i].option);
      EXPECT_EQ(sent[i].info, c.signals[i].info);
    }
    EXPECT_EQ(d1->calls(), c.callbacks);
    EXPECT_EQ(d2->calls(), c.callbacks);
  }
}

TEST(CallStateMachine, RingOnlyLowersNet) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto d1 = std::make_shared<RecordingCallDelegate>("a.");
  auto d2 = std::make_shared<RecordingCallDelegate>("b.");
  rig.cm->addDelegate(d1);
  rig.cm->addDelegate(d2);
  reach(rig, "Calling");
  rig.fire("recv_ring", {{"option", {{"net", 30}}}});
  EXPECT_EQ(rig.cm->getCallInfo()->net, 30);
  rig.fire("recv_ring", {{"option", {{"net", 60}}}});
  EXPECT_EQ(rig.cm->getCallInfo()->net, 30);
  rig.fire("recv_ring", {{"option", {{"net", -1}}}});
  EXPECT_EQ(rig.cm->getCallInfo()->net, 30);
}

TEST(CallStateMachine, SidCreatedSendsTheRealInvite) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  rig.fire("invite", {{"to", kPeer}, {"relays", {"127.0.0.1:4001"}}, {"callees", {7}}, {"media", 2}});
  rig.drain();
  rig.signal->clear();
  d->clear();
  rig.fire("recv_sid_created", {{"from", -1}, {"sid", 77}});
  rig.drain();
  auto sent = rig.signal->packets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, ZRMCallSignal::kInvite);
  EXPECT_EQ(sent[0].toUid, kPeer);
  EXPECT_EQ(sent[0].sessionId, 77);
  EXPECT_EQ(sent[0].option, (json{{"net", 100}, {"media", 2}}));
  EXPECT_EQ(sent[0].info,
            (json{{"op", "invite"}, {"opsrc", kMe}, {"members", {7}}, {"relays", {"127.0.0.1:4001"}}}));
  EXPECT_EQ(d->calls(), std::vector<std::string>{"onInvite(77,1001)"});

  // A second sid is logged and ignored.
  hxtest::LogCapture log;
  rig.fire("recv_sid_created", {{"from", -1}, {"sid", 78}});
  EXPECT_TRUE(log.contains("receive sid 78 when sid 77 exsited"));
  EXPECT_EQ(rig.cm->getCallInfo()->sessionId, 77);
}

TEST(CallStateMachine, MemberStateWithoutMeHangsUpOnce) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  reach(rig, "InCall");
  rig.drain();
  d->clear();
  // The snapshot shows me as gone (state 0): the kick did not reach us.
  rig.fire("recv_member_state", {{"info", {{"states", {{"1001", {{"state", 0}, {"i", 1}}},
                                                       {"8040001", {{"state", 4}, {"i", 3}}},
                                                       {"7", {{"state", 4}, {"i", 2}}}}}}}});
  rig.drain();
  EXPECT_EQ(rig.cm->getCallState(), "Idle");
  const std::vector<std::string> want = {"beginRecordForSessionID(9)", "onMemberStateChange()", "onMemberJoin(7,1,9)",
                                         "onCallEnd(9,0)"};
  EXPECT_EQ(d->calls(), want);
  // One-to-one became multiparty: the end goes to the server.
  auto sent = rig.signal->packets();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().code, ZRMCallSignal::kEnd);
  EXPECT_EQ(sent.back().toUid, -1);
}

TEST(CallStateMachine, MemberStateWithMeKeepsTheCall) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  reach(rig, "InCall");
  rig.fire("recv_member_state", kMemberStateWithMe);
  rig.drain();
  EXPECT_EQ(rig.cm->getCallState(), "InCall");
  EXPECT_EQ(rig.cm->getCallInfo()->callType, 2);
}

TEST(CallStateMachine, ExpiredDelegateIsSkippedAndDropped) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto keep = std::make_shared<RecordingCallDelegate>();
  auto gone = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(keep);
  rig.cm->addDelegate(gone);
  rig.cm->addDelegate(keep);  // once only
  std::weak_ptr<RecordingCallDelegate> weakGone = gone;
  gone.reset();
  reach(rig, "Called");
  rig.drain();
  EXPECT_TRUE(weakGone.expired());
  EXPECT_EQ(keep->calls().size(), 2u);
  rig.cm->removeDelegate(keep);
  rig.cm->removeDelegate(std::make_shared<RecordingCallDelegate>());  // never added
  keep->clear();
  rig.fire("reject");
  rig.drain();
  EXPECT_TRUE(keep->calls().empty());
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

TEST(CallOperations, QueuedOperationsNeedTheCallQueue) {
  CallRig rig;
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"callOneOne", [&] { rig.cm->callOneOne(kPeer, 2, nullptr, nullptr); }},
      {"callMultiparty", [&] { rig.cm->callMultiparty({1, 2}, 2, nullptr, nullptr); }},
      {"joinMultiparty", [&] { rig.cm->joinMultiparty(kSid, 2, nullptr, nullptr); }},
      {"inviteMultiparty", [&] { rig.cm->inviteMultiparty({1}, kSid, nullptr); }},
      {"kickMultiparty", [&] { rig.cm->kickMultiparty({1}, kSid, nullptr); }},
      {"accept", [&] { rig.cm->accept(); }},
      {"reject", [&] { rig.cm->reject(); }},
      {"cancel", [&] { rig.cm->cancel(); }},
      {"hangup", [&] { rig.cm->hangup(); }},
      {"hangupAndCloseSession", [&] { rig.cm->hangupAndCloseSession(); }},
  };
  for (const auto& [name, op] : ops) {
    try {
      op();
      ADD_FAILURE() << name << " did not throw";
    } catch (const ZRMException& e) {
      EXPECT_STREQ(e.what(), ZRMCallManager::kNoQueueText) << name;
    }
  }
  // These work on the caller's thread and need no queue.
  rig.cm->requestRecord(0);
  ZRMCustomSignal custom;
  custom.type = 3;
  rig.cm->sendCustomSignal(custom);
  EXPECT_EQ(rig.signal->packets().size(), 2u);
}

TEST(CallOperations, RegistrationCreatesTheQueueFirst) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto q = rig.cm->callQueue();
  rig.cm->registerSignalHandler();
  EXPECT_EQ(rig.cm->callQueue(), q);
  std::lock_guard<std::mutex> g(rig.signal->mu);
  EXPECT_EQ(rig.signal->registered, (std::vector<int>{1, 100, 1, 100}));
  for (bool hadQueue : rig.signal->queueAtRegistration) EXPECT_TRUE(hadQueue);
}

TEST(CallOperations, CompletionReportsRefusals) {
  hxtest::LogCapture log;
  CallRig rig;
  rig.cm->registerSignalHandler();
  std::vector<int> results;
  std::mutex mu;
  auto done = [&](int32_t r) {
    std::lock_guard<std::mutex> g(mu);
    results.push_back(r);
  };
  rig.cm->joinMultiparty(kSid, 2, nullptr, done);
  rig.cm->joinMultiparty(kSid, 2, nullptr, done);  // already Calling: refused
  rig.cm->inviteMultiparty({}, kSid, done);        // nothing posted, never called
  rig.cm->kickMultiparty({}, kSid, done);
  rig.drain();
  EXPECT_EQ(results, (std::vector<int>{0, -1}));
  EXPECT_TRUE(log.contains("fire event invite err:0, msg: "));
  EXPECT_TRUE(log.contains("action call_multiparty, callee size: 0, sessionId: "));
  EXPECT_TRUE(log.contains("action kick_multiparty, callee size: 0, sessionId: "));

  // The join sent its invite with the selected relays.
  auto sent = rig.signal->packets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, ZRMCallSignal::kInvite);
  EXPECT_EQ(sent[0].info, (json{{"relays", {"127.0.0.1:4001", "127.0.0.1:4002"}}}));
}

TEST(CallOperations, NoCallWithoutLogin) {
  hxtest::LogCapture log;
  CallRig rig(0);
  rig.cm->registerSignalHandler();
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  std::atomic<int> result{1};
  rig.cm->callOneOne(kPeer, 1, nullptr, [&](int32_t r) { result = r; });
  rig.drain();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(rig.cm->getCallState(), "Idle");
  EXPECT_EQ(d->calls(), std::vector<std::string>{"onCallEnd(0,-1)"});
  EXPECT_TRUE(log.contains("cannot start a call: not logged in"));
  EXPECT_TRUE(rig.signal->packets().empty());
}

TEST(CallOperations, HangupInIdle) {
  hxtest::LogCapture log;
  CallRig rig;
  rig.cm->registerSignalHandler();
  rig.cm->hangup();
  rig.cm->hangupAndCloseSession();
  rig.drain();
  EXPECT_TRUE(log.contains("Safely ignore hangup because we are already in idle state"));
  EXPECT_TRUE(log.contains("fire event hangup with close session err:0, msg: "));
  EXPECT_TRUE(rig.signal->packets().empty());
}

TEST(CallOperations, HangupEndsTheCallWithTheCloseFlag) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  reach(rig, "InCall");
  rig.drain();
  rig.signal->clear();
  rig.cm->hangupAndCloseSession();
  rig.drain();
  EXPECT_EQ(rig.cm->getCallState(), "Idle");
  auto sent = rig.signal->packets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, ZRMCallSignal::kEnd);
  EXPECT_EQ(sent[0].info, (json{{"closeSession", true}}));
}

TEST(CallOperations, RequestRecordKinds) {
  CallRig rig;
  const std::pair<int, const char*> kinds[] = {{0, "audio"}, {1, "video_sep"}, {2, "video_screen"}, {5, ""}};
  for (const auto& [type, kind] : kinds) {
    rig.signal->clear();
    rig.cm->requestRecord(type);
    auto sent = rig.signal->packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, ZRMCallSignal::kExtensionOp);
    EXPECT_EQ(sent[0].toUid, -1);
    EXPECT_EQ(sent[0].info, (json{{"extname", "callrecorder"}, {"extargs", {{"outputtype", kind}}}}));
    EXPECT_EQ(sent[0].signalId.size(), 36u);
  }
  // Not ready: dropped.
  rig.signal->ready = false;
  rig.signal->clear();
  rig.cm->requestRecord(0);
  EXPECT_TRUE(rig.signal->packets().empty());
}

TEST(CallOperations, CustomSignalTravelsAsCategory100) {
  CallRig rig;
  auto custom = ZRMCustomSignal::init();
  custom->type = 12;
  custom->toUid = kPeer;
  custom->option = std::make_shared<json>(json{{"k", 1}});
  rig.cm->sendCustomSignal(*custom);
  auto sent = rig.signal->packets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].category, 100);
  EXPECT_EQ(sent[0].code, 12);
  EXPECT_EQ(sent[0].option, (json{{"k", 1}}));
  EXPECT_NE(sent[0].signalId, custom->signalId);  // the packet's own id
}

TEST(CallAudio, EngineFollowsTheCall) {
  auto audio = std::make_shared<hxtest::RecordingAudioEngine>();
  CallRig rig(kMe, audio);
  rig.cm->registerSignalHandler();
  rig.cm->joinMultiparty(kSid, 1, nullptr, nullptr);
  rig.drain();
  EXPECT_EQ(audio->prepares.load(), 1);
  EXPECT_EQ(audio->speakerSet.load(), 0);
  EXPECT_EQ(audio->getCallMode(), ZRMCallModeMulti);
  rig.fire("end");
  rig.fire("recv_invite", {{"from", kPeer}, {"sid", kSid}});
  EXPECT_EQ(audio->prepares.load(), 2);
  EXPECT_EQ(audio->getCallMode(), ZRMCallModeOneToOne);
  rig.fire("recv_member_state", kMemberStateWithMe);
  EXPECT_EQ(audio->getCallMode(), ZRMCallModeMulti);

  // Volumes reach the delegates directly on the engine's thread.
  auto d = std::make_shared<RecordingCallDelegate>();
  auto gone = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  rig.cm->addDelegate(gone);
  gone.reset();
  rig.cm->onAudioVolume(7, 42);
  rig.cm->onSelfAudioVolume(3);
  EXPECT_EQ(d->calls(), (std::vector<std::string>{"onAudioEngineReport(7,42)", "onAudioEngineNotice(3)"}));
}

TEST(CallAudio, PrepareAndReleaseDevices) {
  auto audio = std::make_shared<hxtest::RecordingAudioEngine>();
  CallRig rig(kMe, audio);
  rig.cm->registerSignalHandler();
  bool mic = false, speaker = false, camera = true;
  rig.cm->prepareDevices(mic, speaker, camera, false);
  EXPECT_TRUE(mic);
  EXPECT_TRUE(speaker);
  EXPECT_TRUE(camera);  // no video engine: left as it was
  rig.cm->releaseDevices();
  EXPECT_EQ(audio->closes.load(), 1);
  reach(rig, "InCall");
  rig.cm->releaseDevices();
  EXPECT_EQ(audio->closes.load(), 1);  // not during a call

  // Without an engine nothing is written.
  CallRig bare;
  mic = false;
  speaker = true;
  bare.cm->prepareDevices(mic, speaker, camera, true);
  EXPECT_FALSE(mic);
  EXPECT_TRUE(speaker);
}

// The call's transport session lives from InCall until the clean-up task.
TEST(CallSession, OpenedInCallAndClosedByTheCleanUp) {
  hxtest::LogCapture log;
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  EXPECT_EQ(rig.cm->getBandwidthUpperLimit(), 0);
  EXPECT_TRUE(log.contains("transportSession is null"));
  reach(rig, "InCall");
  auto session = rig.cm->transportSession();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isOpen());
  EXPECT_EQ(*rig.sessionsMade, 1);
  rig.cm->setBandwidthUpperLimit(700);
  EXPECT_EQ(rig.cm->getBandwidthUpperLimit(), 700);
  // Metric events of the session reach every delegate.
  rig.cm->sessionOnEvent(session, 50, 7);
  EXPECT_TRUE(log.contains("onCallEvent:50 from:7"));
  rig.cm->hangup();
  rig.drain();
  ASSERT_TRUE(waitUntil([&] { return !rig.cm->cleaningUp(); }, 5000));
  EXPECT_FALSE(rig.cm->transportSession());
  EXPECT_FALSE(session->isOpen());
  EXPECT_TRUE(log.contains("callmanager call clean finish"));
  auto calls = d->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "onCallEvent(50,7)"), calls.end());
}

TEST(CallSession, AudioEngineRunsWithTheSession) {
  auto audio = std::make_shared<hxtest::RecordingAudioEngine>();
  CallRig rig(kMe, audio);
  rig.cm->registerSignalHandler();
  reach(rig, "InCall");
  EXPECT_EQ(audio->starts.load(), 1);
  EXPECT_EQ(audio->speakerSet.load(), 0);  // audio only
  EXPECT_EQ(audio->getMediaType(), 0);
  rig.cm->hangup();
  rig.drain();
  ASSERT_TRUE(waitUntil([&] { return !rig.cm->cleaningUp(); }, 5000));
  EXPECT_EQ(audio->stops.load(), 1);
}

TEST(CallData, EngineRunsWithTheSessionAndCustomDataReachesTheDelegates) {
  auto data = ZRMDataEngine::init();
  CallRig rig(kMe, nullptr, data);
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  // Before registration there is no queue: received frames are dropped.
  auto ctx = [](int32_t type) {
    auto c = std::make_shared<ZRMDataFrameContext>();
    c->type = type;
    return c;
  };
  rig.cm->didReceiveCustomData(shared_const_buffer::EMPTY, ctx(200), 7);
  rig.cm->registerSignalHandler();
  reach(rig, "InCall");
  EXPECT_TRUE(data->isStarted());
  EXPECT_EQ(data->get_transportSession(), rig.cm->transportSession());
  rig.drain();
  d->clear();
  rig.cm->didReceiveCustomData(shared_const_buffer::EMPTY, ctx(200), 7);
  rig.cm->didReceiveCustomData(shared_const_buffer(std::string("abc")), ctx(201), 8);
  rig.cm->didReceiveCustomData(shared_const_buffer(std::string("abc")), ctx(202), 9);
  rig.drain();
  EXPECT_EQ(d->calls(), (std::vector<std::string>{"onAppCommandReceived(0,7)", "onReceiveCustomDataExt(3,8)"}));
  // Sends go through the engine; zero bytes are a valid frame.
  rig.cm->broadcastCustomData({});
  rig.cm->sendCustomDataExt({1, 2, 3}, 8);
  rig.cm->hangup();
  rig.drain();
  ASSERT_TRUE(waitUntil([&] { return !rig.cm->cleaningUp(); }, 5000));
  EXPECT_FALSE(data->isStarted());
}

TEST(CallData, WithoutEngineNothingHappens) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  rig.cm->sendCustomData({1}, 5);
  rig.cm->broadcastCustomData({1});
  rig.cm->registerWhiteboard(nullptr, 3);
  rig.cm->unRegisterWhiteboard(nullptr, 3);
  EXPECT_FALSE(rig.cm->getDataEngine());
}

// A call whose session cannot be made ends at once with a non-zero code.
TEST(CallSession, NoSessionEndsTheCall) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  rig.cm->setTransportSessionFactory([](int64_t, const std::vector<std::string>&) { return nullptr; });
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  reach(rig, "Called");
  rig.fire("accept");
  rig.drain();
  ASSERT_TRUE(waitUntil([&] { return rig.cm->getCallState() == "Idle"; }, 5000));
  rig.drain();
  auto calls = d->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "onCallEnd(9,-1)"), calls.end());
}

TEST(CallSettings, AudioSettingsReachTheEngine) {
  hxtest::LogCapture log;
  auto audio = std::make_shared<hxtest::RecordingAudioEngine>();
  CallRig rig(kMe, audio);
  rig.cm->setMute(1);
  EXPECT_TRUE(log.contains("set_mic_mute::YES"));
  EXPECT_EQ(rig.cm->isMuted(), audio->getisMuted());
  rig.cm->setMute(0);
  EXPECT_TRUE(log.contains("set_mic_mute::NO"));
  rig.cm->setSpeakerMute(1);
  EXPECT_TRUE(log.contains("set_speaker_mute::YES"));
  EXPECT_NE(rig.cm->isSpeakerMuted(), 0);
  EXPECT_TRUE(log.contains("is_speaker_muted::YES"));
  rig.cm->setMaxMixNum(3);
  EXPECT_EQ(rig.cm->getMaxMixNum(), audio->getMaxMixNum());
  const int64_t ids[] = {5, 6, 5};
  rig.cm->setAudioAcceptList(ids, 3);
  ASSERT_TRUE(audio->acceptList());
  EXPECT_EQ(*audio->acceptList(), (std::set<int64_t>{5, 6}));
  rig.cm->setAudioAcceptList(nullptr, 0);
  EXPECT_FALSE(audio->acceptList());
  EXPECT_EQ(audio->acceptCalls.load(), 2);

  // Without an engine the getters answer 0.
  CallRig bare;
  EXPECT_EQ(bare.cm->getAudioQuality(), 0);
  EXPECT_EQ(bare.cm->isSpeakerMuted(), 0);
  EXPECT_FALSE(bare.cm->addExternalAudioStream(48000, 2));
}

TEST(CallSettings, SubERURatioIsClampedIntoTheTransport) {
  CallRig rig;
  const std::pair<int, int> table[] = {{150, 100}, {-5, 0}, {40, 40}};
  for (const auto& [in, stored] : table) {
    rig.cm->setSubERURatio(in);
    EXPECT_EQ(rig.sdwan->sessionRelayParam.load(), stored) << in;
    EXPECT_EQ(rig.cm->getSubERURatio(), stored) << in;
  }
}

TEST(CallOperations, CloseUnregistersBothCategories) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  rig.cm->close();
  std::lock_guard<std::mutex> g(rig.signal->mu);
  EXPECT_EQ(rig.signal->unregistered, (std::vector<int>{1, 100}));
}

// destory during a call: the call is hung up, and the manager is freed once
// the queued hang-up has run.
TEST(CallLifecycle, DestoryDuringACallFreesTheManager) {
  std::weak_ptr<ZRMCallManager> weak;
  {
    CallRig rig;
    rig.cm->registerSignalHandler();
    reach(rig, "InCall");
    weak = rig.cm;
    auto q = rig.cm->callQueue();
    rig.cm->destory();
    rig.cm.reset();
    ASSERT_TRUE(hxtest::waitUntil([&] { return weak.expired(); }, 10000));
    EXPECT_EQ(rig.signal->packets().back().code, ZRMCallSignal::kEnd);
  }
  EXPECT_TRUE(weak.expired());
}

TEST(CallLifecycle, DestoryInIdleReleasesAtOnce) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  std::weak_ptr<ZRMCallManager> weak = rig.cm;
  rig.cm->destory();
  EXPECT_EQ(rig.cm->getCallState(), "");
  rig.cm.reset();
  EXPECT_TRUE(weak.expired());
}

// Many threads driving one manager: the machine stays consistent.
TEST(CallLifecycle, RandomOperationsFromManyThreads) {
  CallRig rig;
  rig.cm->registerSignalHandler();
  auto d = std::make_shared<RecordingCallDelegate>();
  rig.cm->addDelegate(d);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&rig, t] {
      std::mt19937 rng(static_cast<uint32_t>(t + 1));
      for (int i = 0; i < 1000; ++i) {
        switch (rng() % 12) {
          case 0: rig.cm->callOneOne(kPeer, 1, nullptr, nullptr); break;
          case 1: rig.cm->joinMultiparty(kSid, 2, nullptr, nullptr); break;
          case 2: rig.cm->accept(); break;
          case 3: rig.cm->reject(); break;
          case 4: rig.cm->cancel(); break;
          case 5: rig.cm->hangup(); break;
          case 6: rig.cm->hangupAndCloseSession(); break;
          case 7: rig.cm->requestRecord(1); break;
          case 8: rig.cm->stateMachine()->fireEvent("recv_invite", std::make_shared<json>(json{{"from", kPeer}, {"sid", kSid}})); break;
          case 9: rig.cm->stateMachine()->fireEvent("recv_accept", std::make_shared<json>(json::object())); break;
          case 10: rig.cm->stateMachine()->fireEvent("recv_end", std::make_shared<json>(json::object())); break;
          default: rig.cm->getCallState(); break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  rig.drain();
  const std::string state = rig.cm->getCallState();
  EXPECT_TRUE(state == "Idle" || state == "Calling" || state == "Called" || state == "InCall") << state;
}
