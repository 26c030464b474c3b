// Two facades in one call: A draws and sends commands over the data channel,
// B's board applies them on the library's main queue.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support/facade_call.h"
#include "support/wait.h"
#include "wb_fixture.h"

namespace {

using nlohmann::json;

// The wire points of an element's increment (what a sender puts in a create).
std::vector<uint8_t> incrementOf(ZRMWhiteboardElement& e) {
  auto l = e.lock();
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 4 <= e.increData.size(); i += 4) {
    float v;
    std::memcpy(&v, e.increData.data() + i, 4);
    const uint32_t u = static_cast<uint32_t>(wbpoints::toWire(v));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(u >> s));
  }
  e.increData.clear();
  return out;
}

ZRMWhiteboardCommandPtr createOf(ZRMWhiteboardElement& e, int32_t eoe) {
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->c = 1;
  cmd->et = e.type;
  cmd->eid = e.eid;
  cmd->eoe = eoe;
  cmd->body = {{"rx", e.rx}, {"ry", e.ry}, {"rw", e.rw}, {"rh", e.rh},
               {"ox", e.ox}, {"oy", e.oy}, {"size", e.size}, {"color", static_cast<int32_t>(e.color)},
               {"pattern", e.pattern}};
  cmd->payload = incrementOf(e);
  return cmd;
}

TEST(BoardOverFacades, PeerBoardFollowsCreatesMovesAndErases) {
  wbtest::LogSink log;
  // The board needs no sound: the do-nothing device table.
  hxtest::FacadeCall call(31, getNoopImpl());
  std::string error;
  auto& a = call.addHost(1401, error);
  ASSERT_EQ(error, "");
  auto& b = call.addHost(1402, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(call.join(6161, error)) << error;

  auto boardA = std::make_shared<wbtest::TestBoard>(hxtest::FacadeCall::kBoardId, a.uid);
  auto boardB = std::make_shared<wbtest::TestBoard>(hxtest::FacadeCall::kBoardId, b.uid);
  boardA->registerWhiteboard(a.kit.get());
  boardB->registerWhiteboard(b.kit.get());

  // A doodle of 40 points in 4 increments, and a line.
  auto doodle = boardA->addElement();
  doodle->type = 1;
  doodle->status = 2;
  doodle->setRect(10, 20, 300, 200, 1000, 1000);
  for (int part = 0; part < 4; ++part) {
    for (int i = 0; i < 10; ++i) {
      const int n = part * 10 + i;
      doodle->addData(10.0f + n * 7.31f, 20.0f + std::sin(n * 0.3f) * 100.0f + 100.0f, 1000, 1000);
    }
    boardA->sendCommand(createOf(*doodle, part == 3 ? 1 : 0));
  }
  doodle->status = 1;
  auto line = boardA->addElement();
  line->type = 10;
  line->status = 1;
  line->color = 0x80ff0000u;
  line->addData(1.5f, 2.25f, 1000, 1000);
  line->addData(600.125f, 700.5f, 1000, 1000);
  boardA->sendCommand(createOf(*line, 1));

  ASSERT_TRUE(hxtest::waitUntil([&] { return boardB->messages().size() == 5; }, 30000)) << boardB->messages().size();
  for (const auto& [mine, eid] : {std::make_pair(doodle, 0), std::make_pair(line, 1)}) {
    SCOPED_TRACE(eid);
    auto theirs = boardB->findElement(eid, a.uid);
    ASSERT_TRUE(theirs);
    const auto m = mine->snapshot();
    const auto t = theirs->snapshot();
    EXPECT_EQ(t.type, m.type);
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(std::make_tuple(t.rx, t.ry, t.rw, t.rh), std::make_tuple(m.rx, m.ry, m.rw, m.rh));
    EXPECT_EQ(t.color, m.color);
    const auto pm = wbtest::points(m.data);
    const auto pt = wbtest::points(t.data);
    ASSERT_EQ(pt.size(), pm.size());
    for (size_t i = 0; i < pm.size(); ++i) {
      EXPECT_NEAR(pt[i].first, pm[i].first, 1e-5);
      EXPECT_NEAR(pt[i].second, pm[i].second, 1e-5);
    }
  }

  // A moves the line, then erases the doodle.
  auto move = std::make_shared<ZRMWhiteboardCommand>();
  move->c = 2;
  move->body = {{"touch", "move"}, {"moved", {{{"eid", 1}, {"euid", a.uid}, {"ox", 0.125}, {"oy", -0.5}}}}};
  boardA->sendCommand(move);
  auto erase = std::make_shared<ZRMWhiteboardCommand>();
  erase->c = 3;
  erase->body = {{"eids", {{{"eid", 0}, {"euid", a.uid}}}}};
  boardA->sendCommand(erase);
  ASSERT_TRUE(hxtest::waitUntil([&] { return boardB->messages().size() == 7; }, 30000));
  auto lineB = boardB->findElement(1, a.uid);
  EXPECT_EQ(lineB->snapshot().ox, 12500);
  EXPECT_EQ(lineB->snapshot().oy, -50000);
  EXPECT_EQ(boardB->findElement(0, a.uid), nullptr);
  EXPECT_EQ(wbtest::ids(boardB->totalElements()), (std::vector<std::pair<int32_t, int64_t>>{{1, a.uid}}));
  EXPECT_TRUE(boardA->messages().empty());

  boardA->unRegisterWhiteboard();
  boardB->unRegisterWhiteboard();
  EXPECT_TRUE(call.destroyHost(a));
  EXPECT_TRUE(call.destroyHost(b));
  EXPECT_TRUE(hxtest::FacadeCall::devicesReleased(20000));
}

}  // namespace
