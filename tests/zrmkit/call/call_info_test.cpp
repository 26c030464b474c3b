#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "zrmkit/call/ZRMCallInfo.h"

namespace {

using nlohmann::json;
using Active = std::map<int64_t, int32_t>;
using Uids = std::vector<int64_t>;

std::shared_ptr<json> snap(const char* text) { return text ? std::make_shared<json>(json::parse(text)) : nullptr; }

Active sorted(const std::shared_ptr<const ZRMCallInfo::ParticipantMap>& m) {
  return m ? Active(m->begin(), m->end()) : Active{};
}

// One multiparty snapshot pair per row -> what the call manager is told.
TEST(ZRMCallInfo, SnapshotsGiveActiveJoinedAndLeft) {
  struct Case {
    const char* label;
    int64_t me;
    const char* before;  // nullptr: first snapshot of the call
    const char* now;
    Active active;
    Uids joined;
    Uids left;
    int32_t myIndex;
  };
  const std::vector<Case> cases = {
      {"first snapshot: every member in the call joined, by index", 1, nullptr,
       R"({"states":{"1":{"state":4,"i":2},"2":{"state":4,"i":0},"3":{"state":4,"i":1}}})",
       {{1, 2}, {2, 0}, {3, 1}}, {2, 3, 1}, {}, 2},
      {"service uid 800.. is neither active nor joined; 810.. is", 1, nullptr,
       R"({"states":{"1":{"state":4,"i":0},"8001":{"state":4,"i":1},"8101":{"state":4,"i":2}}})",
       {{1, 0}, {8101, 2}}, {1, 8101}, {}, 0},
      {"me absent: added at -1", 1, nullptr, R"({"states":{"5":{"state":4,"i":0}}})", {{1, -1}, {5, 0}}, {5}, {},
       -1},
      {"me listed but not in the call: not added at -1", 1, nullptr,
       R"({"states":{"1":{"state":1,"i":0},"5":{"state":4,"i":1}}})", {{5, 1}}, {5}, {}, -1},
      {"member without i: active at -1", 1, nullptr, R"({"states":{"1":{"state":4,"i":0},"6":{"state":4}}})",
       {{1, 0}, {6, -1}}, {1, 6}, {}, 0},
      {"non-numeric key skipped, others kept", 1, nullptr,
       R"({"states":{"1":{"state":4,"i":0},"abc":{"state":4,"i":1},"7":{"state":4,"i":2}}})", {{1, 0}, {7, 2}},
       {1, 7}, {}, 0},
      {"4->0 and 2->0 leave; vanished member does not; staying member does not rejoin", 1,
       R"({"states":{"1":{"state":4,"i":0},"2":{"state":4,"i":1},"3":{"state":2,"i":2},"4":{"state":4,"i":3},"9":{"state":0,"i":4}}})",
       R"({"states":{"1":{"state":4,"i":0},"2":{"state":0,"i":1},"3":{"state":0,"i":2},"9":{"state":0,"i":4}}})",
       {{1, 0}}, {}, {2, 3}, 0},
      {"service uid leaving is reported", 1, R"({"states":{"1":{"state":4,"i":0},"8002":{"state":4,"i":1}}})",
       R"({"states":{"1":{"state":4,"i":0},"8002":{"state":0,"i":1}}})", {{1, 0}}, {}, {8002}, 0},
      {"member back from 0 joins again", 1, R"({"states":{"1":{"state":4,"i":0},"2":{"state":0,"i":1}}})",
       R"({"states":{"1":{"state":4,"i":0},"2":{"state":4,"i":1}}})", {{1, 0}, {2, 1}}, {2}, {}, 0},
      {"empty snapshot: me alone, nothing joined or left", 1, R"({"states":{"2":{"state":4,"i":0}}})", R"({})",
       {{1, -1}}, {}, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZRMCallInfo info;
    info.callType = 2;
    info.myUid = c.me;
    if (c.before) info.setParticipantInfo(snap(c.before));
    info.setParticipantInfo(snap(c.now));
    EXPECT_EQ(info.newJoin(), c.joined);
    EXPECT_EQ(info.newLeave(), c.left);
    EXPECT_EQ(sorted(info.activeParticipants()), c.active);
    EXPECT_EQ(info.myIndex, c.myIndex);
  }
}

TEST(ZRMCallInfo, OneToOneCallMapsBothEndsToTheSameSign) {
  struct Case {
    int64_t me, peer;
    Active active;
  };
  const std::vector<Case> cases = {
      {5, 9, {{5, 1}, {9, 1}}},
      {9, 5, {{5, -1}, {9, -1}}},
      {7, 7, {{7, -1}}},
      {-3, 2, {{-3, 1}, {2, 1}}},
  };
  for (const auto& c : cases) {
    ZRMCallInfo info;
    info.callType = 1;
    info.myUid = c.me;
    info.peerUid = c.peer;
    // The snapshot is not read for a one-to-one call.
    info.setParticipantInfo(snap(R"({"states":{"100":{"state":4,"i":0}}})"));
    EXPECT_EQ(sorted(info.activeParticipants()), c.active) << c.me << " " << c.peer;
  }
}

TEST(ZRMCallInfo, MissingSnapshotAndBadKeysAreLogged) {
  hxtest::LogCapture logs;
  ZRMCallInfo info;
  info.callType = 2;
  EXPECT_FALSE(info.activeParticipants());
  EXPECT_TRUE(logs.contains("ParticipantInfo is Empty"));

  info.setParticipantInfo(snap(R"({"states":{"x1":{"state":4,"i":0},"9":{"state":4}}})"));
  info.activeParticipants();
  EXPECT_TRUE(logs.contains("x1"));
  EXPECT_TRUE(logs.contains(R"(member state join without index field: {"state":4}. 9)"));
}

TEST(ZRMCallInfo, MyIndexIsKeptUntilReset) {
  ZRMCallInfo info;
  info.callType = 2;
  info.myUid = 1;
  info.setParticipantInfo(snap(R"({"states":{"1":{"state":4,"i":3}}})"));
  info.activeParticipants();
  EXPECT_EQ(info.myIndex, 3);
  info.setParticipantInfo(snap(R"({"states":{"1":{"state":4,"i":5}}})"));
  EXPECT_EQ(sorted(info.activeParticipants()), (Active{{1, 5}}));
  EXPECT_EQ(info.myIndex, 3);
  info.reset();
  EXPECT_EQ(info.myIndex, -1);
}

TEST(ZRMCallInfo, ResetClearsEverythingButLeavesSharedSnapshotIntact) {
  ZRMCallInfo info;
  info.callType = 2;
  info.sessionId = 77;
  info.myUid = 1;
  info.peerUid = 2;
  info.net = 1;
  info.media = 2;
  info.inviteeUids = {3};
  info.relays = {"1.2.3.4:5"};
  info.lastChangeTime = 9;
  info.lastRelayChangeTime = 10;
  info.setParticipantInfo(snap(R"({"states":{"1":{"state":4,"i":0}}})"));
  info.setParticipantInfo(snap(R"({"states":{"1":{"state":4,"i":0},"2":{"state":4,"i":1}}})"));
  info.activeParticipants();
  // Another thread still holds the latest snapshot.
  const auto held = info.participantInfo;

  info.reset();
  EXPECT_EQ(info.callType, 0);
  EXPECT_EQ(info.sessionId, 0);
  EXPECT_EQ(info.myUid, 0);
  EXPECT_EQ(info.peerUid, 0);
  EXPECT_EQ(info.net, 0);
  EXPECT_EQ(info.media, 0);
  EXPECT_TRUE(info.inviteeUids.empty());
  EXPECT_TRUE(info.relays.empty());
  EXPECT_EQ(info.lastChangeTime, 0);
  EXPECT_EQ(info.lastRelayChangeTime, 0);
  EXPECT_EQ(info.myIndex, -1);
  EXPECT_FALSE(info.previousParticipantInfo);
  ASSERT_TRUE(info.participantInfo);
  EXPECT_EQ(*info.participantInfo, json::object());
  EXPECT_EQ(held->at("states").size(), 2u) << "the holder's snapshot was emptied under it";

  // After reset: no members, nothing joined or left, me alone at -1.
  EXPECT_TRUE(info.newJoin().empty());
  EXPECT_TRUE(info.newLeave().empty());
  info.callType = 2;
  EXPECT_EQ(sorted(info.activeParticipants()), (Active{{0, -1}}));
}

TEST(ZRMCallInfo, ServiceUids) {
  for (int64_t uid : {800LL, 8001LL, 801999LL, 8049LL}) EXPECT_TRUE(ZRMCallInfo::isServiceUid(uid)) << uid;
  for (int64_t uid : {80LL, 805LL, 810LL, 1800LL, -800LL, 0LL}) EXPECT_FALSE(ZRMCallInfo::isServiceUid(uid)) << uid;
}

}  // namespace
