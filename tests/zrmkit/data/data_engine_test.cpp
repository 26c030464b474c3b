#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zrmkit/data/ZRMDataEngine.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A board that records what it receives and on which thread.
class RecordingBoard : public ZRMAbstractWhiteboard {
 public:
  explicit RecordingBoard(int32_t id) { wbid = id; }
  void receiveCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) override {
    std::lock_guard<std::mutex> g(mu);
    received.push_back(cmd);
    threads.push_back(ZRMUtils::threadName());
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return received.size();
  }
  std::mutex mu;
  std::vector<std::shared_ptr<ZRMWhiteboardCommand>> received;
  std::vector<std::string> threads;
};

class RecordingDelegate : public ZRMDataEngineDelegate {
 public:
  void didReceiveCustomData(const shared_const_buffer& payload, std::shared_ptr<ZRMDataFrameContext> ctx,
                            int64_t from) override {
    std::lock_guard<std::mutex> g(mu);
    got.push_back({Bytes(payload.begin(), payload.end()), ctx->type, from, std::this_thread::get_id()});
  }
  struct Item {
    Bytes payload;
    int type;
    int64_t from;
    std::thread::id thread;
  };
  std::mutex mu;
  std::vector<Item> got;
};

shared_const_buffer contextOf(int type, uint16_t seq = 1) {
  ZRMDataFrameContext c;
  c.type = type;
  c.seqId = seq;
  return c.toData();
}

shared_const_buffer commandFrame(int32_t wbid, int32_t c = 1) {
  ZRMWhiteboardCommand cmd;
  cmd.wbid = wbid;
  cmd.c = c;
  cmd.payload = {1, 2, 3};
  return cmd.serialize();
}

std::shared_ptr<ZRMDataFrameContext> ctxOfType(int type) {
  auto c = std::make_shared<ZRMDataFrameContext>();
  c->type = type;
  return c;
}

class DataEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ZRMDispatch::sharedInst.init(2); }
  std::shared_ptr<ZRMDataEngine> engine = ZRMDataEngine::init();
};

TEST_F(DataEngineTest, StoppedEngineDropsEverythingSilently) {
  auto board = std::make_shared<RecordingBoard>(5);
  engine->registerWhiteboard(board, 5);
  hxtest::LogCapture logs;
  engine->sendData(shared_const_buffer(Bytes{1}), ctxOfType(200));
  engine->sendData(shared_const_buffer(Bytes{1}), ctxOfType(200), 42);
  engine->didReceiveData(nullptr, commandFrame(5), contextOf(1), 1, 9);
  EXPECT_EQ(logs.records().size(), 0u);
  EXPECT_EQ(board->count(), 0u);
}

TEST_F(DataEngineTest, SequenceIdsStartAtOneCountSeparatelyAndWrap) {
  engine->Start();
  hxtest::LogCapture logs;
  engine->sendData(shared_const_buffer(Bytes{1}), ctxOfType(200));
  EXPECT_TRUE(logs.contains("send non-unicast data size 1, seqid 1, type 200"));
  engine->sendData(shared_const_buffer(Bytes{1, 2}), ctxOfType(201), 42);
  EXPECT_TRUE(logs.contains("send unicast data size 2, seqid 1, to 42, type 201"));
  // Payload bytes appear only as a short prefix at debug level.
  for (const auto& r : logs.records()) {
    if (r.text.find("head:") != std::string::npos) { EXPECT_EQ(r.priority, 1); }
  }

  for (int i = 0; i < 65533; ++i) engine->sendData(shared_const_buffer(Bytes{1}), ctxOfType(200));
  logs.clear();
  engine->sendData(shared_const_buffer(Bytes{1}), ctxOfType(200));  // 65535, logged as a signed 16-bit -1
  engine->sendData(shared_const_buffer(Bytes{1}), ctxOfType(200));  // wraps to 0
  engine->sendData(shared_const_buffer(Bytes{1}), ctxOfType(200));
  EXPECT_TRUE(logs.contains("seqid -1, type 200"));
  EXPECT_TRUE(logs.contains("seqid 0, type 200"));
  EXPECT_TRUE(logs.contains("seqid 1, type 200"));
}

TEST_F(DataEngineTest, BoardsReplaceUnregisterAndStopClears) {
  auto a = std::make_shared<RecordingBoard>(5);
  auto b = std::make_shared<RecordingBoard>(5);
  engine->registerWhiteboard(a, 5);
  engine->registerWhiteboard(b, 5);
  EXPECT_EQ(engine->whiteboardOf(5), b);
  engine->unRegisterWhiteboard(a, 5);
  EXPECT_EQ(engine->whiteboardOf(5), b) << "only the board that holds the id unregisters it";
  engine->unRegisterWhiteboard(b, 5);
  EXPECT_FALSE(engine->whiteboardOf(5));

  engine->Start();
  engine->registerWhiteboard(a, 5);
  engine->Stop();
  EXPECT_FALSE(engine->whiteboardOf(5));
  engine->Start();
  hxtest::LogCapture logs;
  engine->didReceiveData(nullptr, commandFrame(5), contextOf(1), 3, 9);
  EXPECT_TRUE(logs.contains("received whiteboard command from 9 but no valid whiteboard. wbid:5,size:"));
}

TEST_F(DataEngineTest, CommandsReachTheBoardOnTheMainQueueCustomDataStaysOnTheNetworkThread) {
  engine->Start();
  auto board = std::make_shared<RecordingBoard>(7);
  engine->registerWhiteboard(board, 7);
  auto delegate = std::make_shared<RecordingDelegate>();
  engine->setDelegate(delegate);

  std::thread network([&] {
    engine->didReceiveData(nullptr, commandFrame(7, 2), contextOf(1), 1, 99);
    engine->didReceiveData(nullptr, shared_const_buffer(Bytes{9, 8}), contextOf(201), 2, 98);
  });
  const auto networkId = network.get_id();
  network.join();
  ASSERT_TRUE(hxtest::waitUntil([&] { return board->count() == 1; }, 10000));
  EXPECT_EQ(board->received[0]->uid, 99) << "the sender";
  EXPECT_EQ(board->received[0]->c, 2);
  EXPECT_EQ(board->received[0]->payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(board->threads[0].rfind("QorVSNDispatch_", 0), 0u) << board->threads[0];

  ASSERT_EQ(delegate->got.size(), 1u);
  EXPECT_EQ(delegate->got[0].payload, (Bytes{9, 8}));
  EXPECT_EQ(delegate->got[0].type, 201);
  EXPECT_EQ(delegate->got[0].from, 98);
  EXPECT_EQ(delegate->got[0].thread, networkId);
}

TEST_F(DataEngineTest, FramesThatAreDropped) {
  engine->Start();
  engine->registerWhiteboard(std::make_shared<RecordingBoard>(7), 7);
  struct Case {
    const char* label;
    shared_const_buffer payload;
    shared_const_buffer context;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"context of the wrong length", commandFrame(7), shared_const_buffer(Bytes{1, 0}),
       "data context data size 2 is not correct."},
      {"command that does not parse", shared_const_buffer(Bytes{0, 9, '{'}), contextOf(1),
       "received whiteboard command from 4 but parse data failed. size:3,seqid:1"},
      {"unknown board id", commandFrame(8), contextOf(1), "no valid whiteboard. wbid:8"},
      {"message data", shared_const_buffer(Bytes{1}), contextOf(100),
       "receive message data from:4 but we don't handle it"},
      {"unknown type", shared_const_buffer(Bytes{1}), contextOf(7), "receive data from:4 with unknown type"},
      {"custom data without a delegate", shared_const_buffer(Bytes{1}), contextOf(200),
       "received app command/data from 4. size:1, seqid:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    hxtest::LogCapture logs;
    engine->didReceiveData(nullptr, c.payload, c.context, 1, 4);
    EXPECT_TRUE(logs.contains(c.line));
  }
}

TEST_F(DataEngineTest, UnicastPacingDoesNotHoldUpBroadcastsOrReceives) {
  // Frozen: the 100 ms spacing passes only by advance(), however slowly the
  // checks below run.
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  engine->Start();
  auto board = std::make_shared<RecordingBoard>(7);
  engine->registerWhiteboard(board, 7);
  hxtest::LogCapture logs;
  engine->sendData(shared_const_buffer(Bytes{1}), ctxOfType(200), 42);
  // The next unicast send waits for 100 ms of library time.
  auto second = std::async(std::launch::async,
                           [&] { engine->sendData(shared_const_buffer(Bytes{2}), ctxOfType(200), 42); });
  // Meanwhile broadcasts and received commands go through.
  engine->sendData(shared_const_buffer(Bytes{3}), ctxOfType(200));
  engine->didReceiveData(nullptr, commandFrame(7), contextOf(1), 1, 5);
  ASSERT_TRUE(hxtest::waitUntil([&] { return board->count() == 1; }, 10000));
  EXPECT_EQ(logs.count("send non-unicast data size 1"), 1u);
  EXPECT_EQ(logs.count("send unicast data size"), 1u) << "the second unicast frame is still waiting";
  EXPECT_NE(second.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

  clock.advance(100);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(logs.contains("send unicast data size 1, seqid 2, to 42"));
}

TEST_F(DataEngineTest, BoardSendsThroughItsEngineOnlyWhenRegistered) {
  auto board = std::make_shared<RecordingBoard>(3);
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->wbid = 99;
  hxtest::LogCapture logs;
  board->sendCommand(cmd);
  EXPECT_TRUE(logs.contains("no register or null command"));

  engine->Start();
  engine->registerWhiteboard(board, 3);
  board->sendCommand(nullptr);
  EXPECT_EQ(logs.count("no register or null command"), 2u);
  board->sendCommand(cmd);
  EXPECT_EQ(cmd->wbid, 3) << "the board stamps its id";
  EXPECT_TRUE(logs.contains("send non-unicast data size " + std::to_string(cmd->serialize().size()) +
                            ", seqid 1, type 1"));
  board->sendCommand(cmd, 77);
  EXPECT_TRUE(logs.contains("seqid 1, to 77, type 1"));
}

TEST(ZRMAbstractWhiteboardZip, DeflateAndBoundedInflate) {
  std::vector<char> text(5000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 7);
  std::vector<char> zipped(text.size());
  const int64_t n = ZRMAbstractWhiteboard::gzippedData(text, zipped);
  ASSERT_GT(n, 0);
  EXPECT_EQ(zipped.size(), static_cast<size_t>(n));
  std::vector<char> back;
  EXPECT_EQ(ZRMAbstractWhiteboard::gunzippedData(zipped, back), static_cast<int64_t>(text.size()));
  EXPECT_EQ(back, text);

  // No room, or too little room: nothing rather than a truncated stream.
  std::vector<char> none;
  EXPECT_EQ(ZRMAbstractWhiteboard::gzippedData(text, none), 0);
  std::vector<char> tiny(4);
  EXPECT_EQ(ZRMAbstractWhiteboard::gzippedData(text, tiny), 0);
  EXPECT_TRUE(tiny.empty());

  // Not a deflate stream.
  std::vector<char> junk = {'n', 'o', 't', ' ', 'z', 'i', 'p'};
  back = {'x'};
  EXPECT_EQ(ZRMAbstractWhiteboard::gunzippedData(junk, back), 0);
  EXPECT_TRUE(back.empty());

  // An inflate bomb stops at the configured limit.
  std::vector<char> zeros(64 << 20, 0);
  std::vector<char> bomb(1 << 20);
  ASSERT_GT(ZRMAbstractWhiteboard::gzippedData(zeros, bomb), 0);
  EXPECT_EQ(ZRMAbstractWhiteboard::maxInflatedBytes(), 16u << 20);
  EXPECT_EQ(ZRMAbstractWhiteboard::gunzippedData(bomb, back), 0);
  EXPECT_TRUE(back.empty());
}

}  // namespace
