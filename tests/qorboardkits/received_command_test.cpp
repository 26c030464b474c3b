// Commands reaching a board: what changes on the board and which lists the
// message for the view holds.
#include <gtest/gtest.h>

#include "wb_fixture.h"

namespace {

using nlohmann::json;
using wbtest::command;
using wbtest::ids;
using wbtest::TestBoard;
using Id = std::pair<int32_t, int64_t>;

using wbtest::kSelf;
constexpr int64_t kPeer = 900;

class ReceivedCommand : public ::testing::Test {
 protected:
  WbLocalMsgPtr receive(ZRMWhiteboardCommandPtr cmd) {
    const size_t before = board_->messages().size();
    board_->receiveCommand(cmd);
    const auto after = board_->messages();
    return after.size() > before ? after.back() : nullptr;
  }
  // A peer's finished doodle (eid) with one point.
  ZRMWhiteboardElementPtr peerDoodle(int32_t eid, int64_t owner = kPeer) {
    auto cmd = command(1, owner, eid, 1, 1, {{"rx", 0}, {"ry", 0}, {"rw", 10}, {"rh", 10}});
    cmd->payload = wbtest::wirePoints({{0.1, 0.1}});
    auto m = receive(cmd);
    return m && !m->primaryElements.empty() ? m->primaryElements[0] : nullptr;
  }

  wbtest::LogSink log_;
  std::shared_ptr<TestBoard> board_ = std::make_shared<TestBoard>(7, kSelf);
};

TEST_F(ReceivedCommand, CreateThenFinish) {
  auto m1 = receive(command(1, kPeer, 3, 1, 0, {{"rx", 100}, {"ry", 200}, {"rw", 300}, {"rh", 400}}));
  ASSERT_TRUE(m1);
  ASSERT_EQ(m1->primaryElements.size(), 1u);
  auto e = m1->primaryElements[0];
  EXPECT_EQ(e->status, 2);
  EXPECT_EQ(e->uid, kPeer);
  EXPECT_EQ(e->wbid, 7);
  EXPECT_TRUE(m1->secondaryElements.empty());
  auto m2 = receive(command(1, kPeer, 3, 1, 1, json::object()));
  ASSERT_TRUE(m2);
  EXPECT_TRUE(m2->primaryElements.empty());
  EXPECT_EQ(m2->secondaryElements, ZRMWhiteboardElementList{e});
  EXPECT_EQ(e->status, 1);
  EXPECT_EQ(board_->totalElementsCount(), 1u);
}

TEST_F(ReceivedCommand, CancelOfAnUnknownElementAddsAndDeletesIt) {
  auto m = receive(command(1, kPeer, 8, 1, -1, json::object()));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->primaryElements.empty());
  EXPECT_TRUE(m->secondaryElements.empty());
  ASSERT_EQ(m->tertiaryElements.size(), 1u);
  EXPECT_EQ(m->tertiaryElements[0]->status, 4);
  EXPECT_EQ(board_->totalElementsCount(), 0u);
  EXPECT_EQ(board_->findElement(8, kPeer), nullptr);
}

TEST_F(ReceivedCommand, DoodleRectGrowsLineRectIsReplaced) {
  for (int32_t type : {1, 10}) {
    SCOPED_TRACE(type);
    const int32_t eid = 20 + type;
    board_->receiveCommand(command(1, kPeer, eid, type, 0, {{"rx", 100}, {"ry", 100}, {"rw", 50}, {"rh", 50}}));
    board_->receiveCommand(command(1, kPeer, eid, type, 0, {{"rx", 80}, {"ry", 120}, {"rw", 100}, {"rh", 10}}));
    auto e = board_->findElement(eid, kPeer);
    ASSERT_TRUE(e);
    if (type == 1) {
      EXPECT_EQ(std::make_tuple(e->rx, e->ry, e->rw, e->rh), std::make_tuple(80, 100, 100, 50));
    } else {
      EXPECT_EQ(std::make_tuple(e->rx, e->ry, e->rw, e->rh), std::make_tuple(80, 120, 100, 10));
    }
  }
}

TEST_F(ReceivedCommand, DoodlePointsAreJoinedAndTheIncrementGoesToTheView) {
  auto c1 = command(1, kPeer, 1, 1, 0, json::object());
  c1->payload = wbtest::wirePoints({{0.1, 0.2}, {0.3, 0.4}});
  auto c2 = command(1, kPeer, 1, 1, 1, json::object());
  c2->payload = wbtest::wirePoints({{0.5, 0.6}});
  c2->payload.insert(c2->payload.end(), {0, 0, 0, 1});  // half a point
  board_->receiveCommand(c1);
  board_->receiveCommand(c2);
  auto e = board_->findElement(1, kPeer);
  EXPECT_EQ(wbtest::points(e->data),
            (std::vector<std::pair<float, float>>{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}}));
  EXPECT_EQ(wbtest::points(c2->payload), (std::vector<std::pair<float, float>>{{0.5f, 0.6f}}));
  EXPECT_EQ(c2->payload.size(), 8u);
  EXPECT_TRUE(e->increData.empty());
}

TEST_F(ReceivedCommand, TwoPointShapeKeepsFirstAndLatest) {
  auto c1 = command(1, kPeer, 2, 20, 0, json::object());
  c1->payload = wbtest::wirePoints({{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}});
  auto c2 = command(1, kPeer, 2, 20, 0, json::object());
  c2->payload = wbtest::wirePoints({{0.4, 0.4}, {0.5, 0.5}, {0.6, 0.6}, {0.7, 0.7}, {0.8, 0.8}});
  const auto sent2 = c2->payload;
  board_->receiveCommand(c1);
  auto e = board_->findElement(2, kPeer);
  EXPECT_EQ(wbtest::points(e->data), (std::vector<std::pair<float, float>>{{0.1f, 0.1f}, {0.3f, 0.3f}}));
  board_->receiveCommand(c2);
  EXPECT_EQ(wbtest::points(e->data), (std::vector<std::pair<float, float>>{{0.1f, 0.1f}, {0.8f, 0.8f}}));
  EXPECT_EQ(c2->payload, sent2);  // left as received
}

TEST_F(ReceivedCommand, LaserPayloadBecomesFloatsAndTheBoardStays) {
  auto c = command(1, kPeer, 1, 2, 0, {{"img", "ic_wb_Laser"}});
  c->payload = {0x00, 0x01, 0x86, 0xa0, 0x00, 0x00, 0xc3, 0x50};
  auto m = receive(c);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->primaryElements.empty() && m->secondaryElements.empty() && m->tertiaryElements.empty());
  EXPECT_EQ(wbtest::points(c->payload), (std::vector<std::pair<float, float>>{{1.0f, 0.5f}}));
  EXPECT_EQ(board_->totalElementsCount(), 0u);
}

TEST_F(ReceivedCommand, MoveReadsFloatsOnlyAndTextStyleFromTheTop) {
  auto doodle = peerDoodle(1);
  auto text = peerDoodle(2);
  auto m = receive(command(2, kPeer, 0, 1, 0,
                           {{"touch", "move"},
                            {"size", 31},
                            {"color", -16777216},
                            {"moved",
                             {{{"eid", 1}, {"euid", kPeer}, {"ox", 0.25}, {"oy", 0}, {"size", 2.5}, {"color", 255}},
                              {{"eid", 2}, {"euid", kPeer}, {"text", true}, {"size", 9}},
                              {{"eid", 99}, {"euid", kPeer}, {"ox", 0.5}}}}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(doodle->ox, 25000);
  EXPECT_EQ(doodle->oy, 0);       // integer 0 is not a float
  EXPECT_EQ(doodle->size, 2);     // float size ignored
  EXPECT_EQ(doodle->color, 255u);
  EXPECT_EQ(text->size, 31);      // from the top level
  EXPECT_EQ(text->color, 0xff000000u);
  EXPECT_EQ(m->primaryElements, (ZRMWhiteboardElementList{doodle, text}));
  EXPECT_EQ(m->secondaryElements, (ZRMWhiteboardElementList{doodle, text}));
  EXPECT_TRUE(doodle->isSelectedBy(kPeer));
}

TEST_F(ReceivedCommand, SelectionRoundOfAPeer) {
  auto a = peerDoodle(1);
  auto b = peerDoodle(2);
  auto m = receive(command(2, kPeer, 0, 1, 0,
                           {{"touch", "began"}, {"selected", {{{"eid", 1}, {"euid", kPeer}}}}, {"unselected", json::array()}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->primaryElements, ZRMWhiteboardElementList{a});
  EXPECT_TRUE(a->isSelectedBy(kPeer));
  auto end = receive(command(2, kPeer, 0, 1, 0, {{"touch", "end"}, {"unselected", {{{"eid", 1}, {"euid", kPeer}}}}}));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->primaryElements, ZRMWhiteboardElementList{a});
  EXPECT_FALSE(a->isSelected());
  EXPECT_EQ(board_->elementAt(1), a);  // brought to the top
  (void)b;
  EXPECT_FALSE(receive(command(2, kPeer, 0, 1, 0, {{"touch", "hover"}})));
  EXPECT_FALSE(receive(command(2, kPeer, 0, 1, 0, {{"touch", 1}})));
}

TEST_F(ReceivedCommand, EraseAndEuidZero) {
  auto peers = peerDoodle(1);
  auto own = board_->addElement();  // eid 0
  auto zero = peerDoodle(1, 0);     // an element owned by uid 0
  ASSERT_TRUE(zero);
  auto empty = receive(command(3, kPeer, 0, 1, 0, {{"eids", json::array()}}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->primaryElements.empty());
  // From a peer, euid 0 names uid 0, never the local user.
  auto m = receive(command(3, kPeer, 0, 1, 0, {{"eids", {{{"eid", 0}, {"euid", 0}}, {{"eid", 1}, {"euid", 0}}}}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->primaryElements, ZRMWhiteboardElementList{zero});
  EXPECT_EQ(own->status, 0);
  EXPECT_EQ(board_->findElement(0, kSelf), own);
  // Applied locally (sent by the own uid), euid 0 is the local user.
  auto local = receive(command(3, kSelf, 0, 1, 0, {{"eids", {{{"eid", 0}, {"euid", 0}}}}}));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->primaryElements, ZRMWhiteboardElementList{own});
  EXPECT_EQ(own->status, 4);
  EXPECT_EQ(peers->status, 1);
}

TEST_F(ReceivedCommand, ScrollAndUnknownTypes) {
  auto scroll = receive(command(10, kPeer, 0, 1, 0, {{"op", "scrollTo"}, {"ox", 0}, {"oy", 0.5}}));
  ASSERT_TRUE(scroll);
  EXPECT_TRUE(scroll->primaryElements.empty());
  EXPECT_EQ(scroll->command->c, 10);
  EXPECT_FALSE(receive(command(-1, kPeer)));
  EXPECT_FALSE(receive(command(7, kPeer)));
}

// Malformed items stop the command: earlier items keep their changes, no
// message, nothing thrown.
TEST_F(ReceivedCommand, BadInputTable) {
  struct Case {
    const char* name;
    int32_t c;
    json body;
    bool firstErased;  // erase cases: whether eid 1 went before the fault
  };
  const Case cases[] = {
      {"item not an object", 3, {{"eids", {{{"eid", 1}, {"euid", kPeer}}, 5}}}, true},
      {"eid a string", 3, {{"eids", {{{"eid", 1}, {"euid", kPeer}}, {{"eid", "2"}, {"euid", kPeer}}}}}, true},
      {"no euid", 3, {{"eids", {{{"eid", 2}}, {{"eid", 1}, {"euid", kPeer}}}}}, false},
      {"moved item without eid", 2, {{"touch", "move"}, {"moved", {json::object()}}}, false},
      {"create key a string", 1, {{"rx", "10"}}, false},
      {"create key huge", 1, {{"size", 1e300}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_ = std::make_shared<TestBoard>(7, kSelf);
    auto one = peerDoodle(1);
    peerDoodle(2);
    log_.clear();
    EXPECT_FALSE(receive(command(c.c, kPeer, 5, 1, 0, c.body)));
    EXPECT_EQ(one->status == 4, c.firstErased);
    EXPECT_EQ(board_->findElement(5, kPeer), nullptr);
    EXPECT_TRUE(log_.contains("wb command dropped"));
  }
  // A create whose body is not an object.
  EXPECT_FALSE(receive(command(1, kPeer, 6, 1, 0, json::array())));
  EXPECT_TRUE(log_.contains("fail to create new element, json is not a obj."));
}

TEST_F(ReceivedCommand, SenderCheckGuardsChangesButNotTheLaserOrScroll) {
  auto a = peerDoodle(1);
  board_->setSenderCheck([](int64_t sender, const ZRMWhiteboardCommand&) { return sender != kPeer; });
  log_.clear();
  EXPECT_FALSE(receive(command(3, kPeer, 0, 1, 0, {{"eids", {{{"eid", 1}, {"euid", kPeer}}}}})));
  EXPECT_FALSE(receive(command(1, kPeer, 9, 1, 1, json::object())));
  EXPECT_FALSE(receive(command(6, kPeer, 0, 1, -2, {{"ge", true}})));
  EXPECT_EQ(a->status, 1);
  EXPECT_EQ(board_->totalElementsCount(), 1u);
  EXPECT_EQ(log_.count("wb command refused from 900"), 3u);
  EXPECT_TRUE(receive(command(1, kPeer, 0, 2, 0, json::object())));
  EXPECT_TRUE(receive(command(10, kPeer, 0, 1, 0, {{"op", "scrollTo"}})));
  // The own uid (commands applied locally) is not asked.
  EXPECT_TRUE(receive(command(1, kSelf, 0, 1, 1, json::object())));
  board_->setSenderCheck(nullptr);
  EXPECT_TRUE(receive(command(3, kPeer, 0, 1, 0, {{"eids", {{{"eid", 1}, {"euid", kPeer}}}}})));
}

}  // namespace
