#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/turn_relay.h"
#include "support/wait.h"
#include "zrmkit/data/ZRMDataEngine.h"
#include "zrmsdwan/transport/session_support.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

class Board : public ZRMAbstractWhiteboard {
 public:
  explicit Board(int32_t id) { wbid = id; }
  void receiveCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) override {
    std::lock_guard<std::mutex> g(mu);
    got.push_back(cmd);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return got.size();
  }
  std::mutex mu;
  std::vector<std::shared_ptr<ZRMWhiteboardCommand>> got;
};

class Custom : public ZRMDataEngineDelegate {
 public:
  void didReceiveCustomData(const shared_const_buffer& p, std::shared_ptr<ZRMDataFrameContext> ctx,
                            int64_t from) override {
    std::lock_guard<std::mutex> g(mu);
    got.push_back({std::vector<uint8_t>(p.begin(), p.end()), ctx->type, from});
  }
  struct Item {
    std::vector<uint8_t> payload;
    int type;
    int64_t from;
  };
  std::mutex mu;
  std::vector<Item> got;
};

// Two users' data engines on real transport sessions through a lossy relay:
// board commands arrive complete and in order on the peer's board, custom
// data reaches the peer's delegate.
TEST(DataEngineLink, CommandsAndCustomDataBetweenTwoSessions) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::TurnRelay relay(77);
  stest::IoThreads io;
  stest::Peer a(501, {relay.address()}, io.io);
  stest::Peer b(502, {relay.address()}, io.io);
  ASSERT_TRUE(a.registered());
  ASSERT_TRUE(b.registered());
  hxtest::LoopbackRelay::Faults faults;
  faults.drop = 0.2;
  relay.relay().setFaults(faults);

  auto engineA = ZRMDataEngine::init();
  auto engineB = ZRMDataEngine::init();
  engineA->set_transportSession(a.session);
  engineB->set_transportSession(b.session);
  engineA->Start();
  engineB->Start();
  auto boardA = std::make_shared<Board>(3);
  auto boardB = std::make_shared<Board>(3);
  engineA->registerWhiteboard(boardA, 3);
  engineB->registerWhiteboard(boardB, 3);
  auto custom = std::make_shared<Custom>();
  engineB->setDelegate(custom);

  constexpr int kCommands = 40;
  for (int i = 0; i < kCommands; ++i) {
    auto cmd = std::make_shared<ZRMWhiteboardCommand>();
    cmd->c = 2;
    cmd->eid = i;
    cmd->payload.assign(static_cast<size_t>(50 + i * 20), static_cast<uint8_t>(i));
    boardA->sendCommand(cmd);
  }
  auto ctx = std::make_shared<ZRMDataFrameContext>();
  ctx->type = 200;
  engineA->sendData(shared_const_buffer(std::vector<uint8_t>{7, 7, 7}), ctx, 502);

  ASSERT_TRUE(hxtest::waitUntil([&] { return boardB->count() == kCommands; }, 30000)) << boardB->count();
  for (int i = 0; i < kCommands; ++i) {
    EXPECT_EQ(boardB->got[i]->eid, i);
    EXPECT_EQ(boardB->got[i]->wbid, 3);
    EXPECT_EQ(boardB->got[i]->uid, 501);
    EXPECT_EQ(boardB->got[i]->payload.size(), static_cast<size_t>(50 + i * 20));
  }
  ASSERT_TRUE(hxtest::waitUntil(
      [&] {
        std::lock_guard<std::mutex> g(custom->mu);
        return !custom->got.empty();
      },
      30000));
  EXPECT_EQ(custom->got[0].payload, (std::vector<uint8_t>{7, 7, 7}));
  EXPECT_EQ(custom->got[0].type, 200);
  EXPECT_EQ(custom->got[0].from, 501);
  EXPECT_EQ(boardA->count(), 0u) << "a broadcast does not come back to its sender";

  engineA->Stop();
  engineB->Stop();
}

}  // namespace
