// The class's way back after a lost connection, its join time-out and its
// device notice, on a virtual clock: what is asked of the call (signal
// channel resets, joins), when, what the window shows, and when it gives up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorclass/classmanagecontrol/QLClassConnectionState.h"
#include "support/qt/virtual_timers.h"

namespace {

struct Calls {
  std::vector<qint64> resets, rejoins;  // virtual ms of each
  int restores = 0, leaves = 0, giveUps = 0, retries = 0, abandons = 0;
};

class ConnectionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QLClassConnectionState::Actions a;
    a.resetSignalChannel = [this] { calls.resets.push_back(timers.now()); };
    a.rejoin = [this] { calls.rejoins.push_back(timers.now()); };
    a.restore = [this] { ++calls.restores; };
    a.leave = [this] { ++calls.leaves; };
    a.giveUp = [this] { ++calls.giveUps; };
    a.retryJoin = [this] { ++calls.retries; };
    a.abandonJoin = [this] { ++calls.abandons; };
    state.setActions(std::move(a));
  }

  qortest::VirtualTimers timers{true};
  QLClassConnectionState state;
  Calls calls;
};

// One event at a virtual time.
enum class Ev { Lost, Stalled, Reachable, LibraryEnd, JoinTimedOut, Established, Leave };
struct Step {
  qint64 atMs;
  Ev ev;
};

TEST_F(ConnectionStateTest, LossesAndTheirWayBack) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    qint64 runToMs;
    std::vector<qint64> resets, rejoins;
    int restores, leaves, giveUps;
    bool reconnectingAtEnd;
    bool libraryEndKept;  // what onCallEndedByLibrary answered (false when not called)
  };
  const Case cases[] = {
      {"back before the first attempt", {{0, Ev::Lost}, {500, Ev::Reachable}}, 5000, {}, {}, 1, 0, 0, false, false},
      // Resets at 1, 3, 7 and 15 s (gaps of 1, 2, 4, 8 s); data at 20 s.
      {"signal resets with back-off until data come",
       {{0, Ev::Lost}, {20000, Ev::Reachable}},
       25000,
       {1000, 3000, 7000, 15000},
       {},
       1,
       0,
       0,
       false,
       false},
      // A stalled receive or a second loss report change nothing.
      {"stalls and repeats are no new loss",
       {{0, Ev::Lost}, {800, Ev::Stalled}, {900, Ev::Lost}, {2500, Ev::Reachable}},
       4000,
       {1000},
       {},
       1,
       0,
       0,
       false,
       false},
      // The library hangs up at 12 s: the attempts start over at 1 s, each
      // registers and joins, the next once the join timed out; data while
      // the call is gone do not count as back, the new join's call does.
      {"library hang-up turns attempts into joins",
       {{0, Ev::Lost},
        {12000, Ev::LibraryEnd},
        {16000, Ev::Reachable},
        {23000, Ev::JoinTimedOut},
        {30000, Ev::Established}},
       45000,
       {1000, 3000, 7000, 13000, 25000},
       {13000, 25000},
       1,
       0,
       0,
       false,
       true},
      // A join that neither times out nor succeeds: the next after 30 s.
      {"a join without an answer is repeated after the longest gap",
       {{0, Ev::Lost}, {2000, Ev::LibraryEnd}},
       40000,
       {1000, 3000, 33000},
       {3000, 33000},
       0,
       0,
       0,
       true,
       true},
      {"leave during the loss stops everything",
       {{0, Ev::Lost}, {4000, Ev::Leave}},
       60000,
       {1000, 3000},
       {},
       0,
       1,
       0,
       false,
       false},
      {"library end without a loss ends the class", {{0, Ev::LibraryEnd}}, 5000, {}, {}, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls = Calls{};
    state.reset();
    timers.advance(600000);  // timers of an earlier row run out
    calls = Calls{};
    const qint64 base = timers.now();
    bool kept = false;
    for (const Step& s : c.steps) {
      timers.advance(base + s.atMs - timers.now());
      switch (s.ev) {
        case Ev::Lost: state.onNetworkReachable(-2); break;
        case Ev::Stalled: state.onNetworkReachable(-1); break;
        case Ev::Reachable: state.onNetworkReachable(1); break;
        case Ev::LibraryEnd: kept = state.onCallEndedByLibrary(); break;
        case Ev::JoinTimedOut: state.onRejoinTimedOut(); break;
        case Ev::Established: state.onCallEstablished(); break;
        case Ev::Leave: state.leaveClass(); break;
      }
    }
    timers.advance(base + c.runToMs - timers.now());
    std::vector<qint64> resets, rejoins;
    for (qint64 t : calls.resets) resets.push_back(t - base);
    for (qint64 t : calls.rejoins) rejoins.push_back(t - base);
    EXPECT_EQ(resets, c.resets);
    EXPECT_EQ(rejoins, c.rejoins);
    EXPECT_EQ(calls.restores, c.restores);
    EXPECT_EQ(calls.leaves, c.leaves);
    EXPECT_EQ(calls.giveUps, c.giveUps);
    EXPECT_EQ(state.reconnecting(), c.reconnectingAtEnd);
    EXPECT_EQ(kept, c.libraryEndKept);
    EXPECT_EQ(state.reconnectSeconds(), c.reconnectingAtEnd ? static_cast<int>(c.runToMs / 1000) : 0);
  }
}

// The banner counts seconds; attempts never come further apart than 30 s;
// after the give-up time the class ends once.
TEST_F(ConnectionStateTest, BannerCountsAttemptsCapAndGiveUpEndsOnce) {
  state.setGiveUpMs(200000);
  int seconds = 0;
  QObject::connect(&state, &QLClassConnectionState::reconnectSecondsChanged, [&] { ++seconds; });
  state.onNetworkReachable(-2);
  EXPECT_TRUE(state.reconnecting());
  timers.advance(7500);
  EXPECT_EQ(state.reconnectSeconds(), 7);
  EXPECT_GE(seconds, 7);
  timers.advance(150000);
  ASSERT_GE(calls.resets.size(), 3u);
  for (size_t i = 1; i < calls.resets.size(); ++i)
    EXPECT_LE(calls.resets[i] - calls.resets[i - 1], QLClassConnectionState::kMaxRetryMs);
  EXPECT_EQ(calls.resets[calls.resets.size() - 1] - calls.resets[calls.resets.size() - 2],
            QLClassConnectionState::kMaxRetryMs);
  EXPECT_EQ(calls.giveUps, 0);
  timers.advance(100000);
  EXPECT_EQ(calls.giveUps, 1);
  EXPECT_FALSE(state.reconnecting());
  const size_t after = calls.resets.size();
  timers.advance(100000);
  EXPECT_EQ(calls.resets.size(), after);
  EXPECT_EQ(calls.giveUps, 1);
  EXPECT_EQ(calls.restores, 0);
}

TEST_F(ConnectionStateTest, JoinTimeOutAsksRetryOrLeave) {
  int changed = 0;
  QObject::connect(&state, &QLClassConnectionState::joinTimedOutChanged, [&] { ++changed; });
  state.retryJoin();  // nothing timed out: nothing to retry
  EXPECT_EQ(calls.retries, 0);
  state.onJoinTimedOut();
  EXPECT_TRUE(state.joinTimedOut());
  state.retryJoin();
  EXPECT_FALSE(state.joinTimedOut());
  EXPECT_EQ(calls.retries, 1);
  state.onJoinTimedOut();
  state.abandonJoin();
  EXPECT_FALSE(state.joinTimedOut());
  EXPECT_EQ(calls.abandons, 1);
  // An established call closes the dialog too.
  state.onJoinTimedOut();
  state.onCallEstablished();
  EXPECT_FALSE(state.joinTimedOut());
  EXPECT_EQ(changed, 6);
}

TEST_F(ConnectionStateTest, DeviceNoticeFollowsDevices) {
  int changed = 0;
  QObject::connect(&state, &QLClassConnectionState::devicesChanged, [&] { ++changed; });
  state.setDevices(true, true, true);
  EXPECT_FALSE(state.deviceNoticeVisible());
  EXPECT_EQ(changed, 0);
  state.setDevices(false, false, true);
  EXPECT_TRUE(state.audioDeviceMissing());
  EXPECT_TRUE(state.deviceNoticeVisible());
  EXPECT_TRUE(state.deviceNoticeText().contains(QStringLiteral("麦克风")));
  state.dismissDeviceNotice();
  EXPECT_FALSE(state.deviceNoticeVisible());
  EXPECT_TRUE(state.audioDeviceMissing());
  // A camera gone as well: a new notice.
  state.setDevices(false, false, false);
  EXPECT_TRUE(state.deviceNoticeVisible());
  EXPECT_TRUE(state.deviceNoticeText().contains(QStringLiteral("摄像头")));
  // One microphone or one speaker is enough for sound; the notice names the
  // one that was not found.
  state.setDevices(true, false, true);
  EXPECT_FALSE(state.audioDeviceMissing());
  EXPECT_TRUE(state.deviceNoticeVisible());
  EXPECT_TRUE(state.deviceNoticeText().startsWith(QStringLiteral("未找到扬声器")));
  state.setDevices(false, true, true);
  EXPECT_TRUE(state.deviceNoticeText().startsWith(QStringLiteral("未找到麦克风：")));
  state.setDevices(true, true, true);
  EXPECT_FALSE(state.deviceNoticeVisible());
  EXPECT_TRUE(state.deviceNoticeText().isEmpty());
}

}  // namespace
