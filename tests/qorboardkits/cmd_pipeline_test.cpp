// The outgoing command pipeline: merge rules, spacing and pacing on the
// frozen clock, pending sync-reply keys, board exit and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/cmdprocess/asynccmdsender.h"
#include "qorboardkits/cmdprocess/asyncopscmdmergeunit.h"
#include "qorboardkits/cmdprocess/asyncopscmdsendunit.h"
#include "support/clock_seam.h"
#include "support/wait.h"
#include "wb_fixture.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

using nlohmann::json;
using wbtest::command;

// A board whose library sends are recorded with the seam's time.
class RecordingBoard : public ZRMWhiteboard {
 public:
  struct Sent {
    ZRMWhiteboardCommandPtr command;
    int64_t to;  // -1: everyone
    int64_t atMs;
  };
  explicit RecordingBoard(int32_t id) : ZRMWhiteboard(id, 42, nullptr) {}
  void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd, int64_t uid) override { record(cmd, uid); }
  void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) override { record(cmd, -1); }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
  }
  size_t sentCount() {
    std::lock_guard<std::mutex> g(mu_);
    return sent_.size();
  }

 private:
  void record(const ZRMWhiteboardCommandPtr& cmd, int64_t to) {
    std::lock_guard<std::mutex> g(mu_);
    sent_.push_back({cmd, to, ZRMClock::steadyMs()});
  }
  std::mutex mu_;
  std::vector<Sent> sent_;
};

ZRMWhiteboardCommandPtr cmd(int32_t c, int32_t wbid, json body = json::object(), int32_t eid = 0, int32_t et = 1,
                            int32_t eoe = 0) {
  auto x = command(c, 0, eid, et, eoe, std::move(body));
  x->wbid = wbid;
  return x;
}

ZRMWhiteboardCommandPtr move(int32_t wbid, int edit, std::vector<std::pair<int, int64_t>> elements) {
  json moved = json::array();
  for (const auto& [eid, euid] : elements) moved.push_back({{"eid", eid}, {"euid", euid}, {"ox", 0.1}});
  return cmd(2, wbid, {{"touch", "move"}, {"Edit", edit}, {"moved", moved}});
}

ZRMWhiteboardCommandPtr doodle(int32_t eoe, int rx, int ry, int rw, int rh, std::vector<uint8_t> payload) {
  auto x = cmd(1, 7, {{"rx", rx}, {"ry", ry}, {"rw", rw}, {"rh", rh}}, 4, 1, eoe);
  x->payload = std::move(payload);
  return x;
}

json eids(std::vector<std::pair<int64_t, int>> pairs) {
  json a = json::array();
  for (const auto& [euid, eid] : pairs) a.push_back({{"eid", eid}, {"euid", euid}});
  return a;
}

TEST(CmdMerge, RuleTable) {
  AsyncOpsCmdSendUnit unit;  // never started: only its queue is used
  BasicMergeCallback merge(&unit);
  struct Case {
    const char* name;
    ZRMWhiteboardCommandPtr pending, newer;
    int result;  // 0 not merged, 1 the newer, 2 the pending
  };
  auto line = [](int eid, int eoe) { return cmd(1, 7, {{"rx", 1}, {"ry", 1}, {"rw", 1}, {"rh", 1}}, eid, 10, eoe); };
  auto otherUid = line(4, 0);
  otherUid->uid = 9;
  auto otherBoard = move(8, 1, {{1, 5}});
  const Case cases[] = {
      {"move + move", move(7, 1, {{1, 5}, {2, 5}}), move(7, 1, {{2, 5}, {1, 5}}), 1},
      {"scale during a move", move(7, 1, {{1, 5}}), move(7, 2, {{1, 5}}), 0},
      {"moves of different elements", move(7, 1, {{1, 5}}), move(7, 1, {{2, 5}}), 0},
      {"moves on different boards", move(7, 1, {{1, 5}}), otherBoard, 0},
      {"edits without moved", cmd(2, 7, {{"touch", "began"}, {"Edit", 1}}), cmd(2, 7, {{"touch", "end"}, {"Edit", 1}}),
       0},
      {"line update", line(4, 0), line(4, 0), 1},
      {"create after a finished create", line(4, 1), line(4, 0), 0},
      {"creates of other eids", line(4, 0), line(5, 0), 0},
      {"creates of other uids", otherUid, line(4, 0), 0},
      {"create and edit", line(4, 0), move(7, 1, {{4, 0}}), 0},
      {"doodle without a rect", doodle(0, 0, 0, 1, 1, {}), cmd(1, 7, json::object(), 4, 1, 0), 0},
      {"scroll + scroll", cmd(10, 7, {{"op", "scrollTo"}, {"oy", 0.1}}), cmd(10, 7, {{"op", "scrollTo"}, {"oy", 0.2}}),
       1},
      {"scroll of another op", cmd(10, 7, {{"op", "scrollBy"}}), cmd(10, 7, {{"op", "scrollTo"}}), 0},
      {"erase + erase", cmd(3, 7, {{"eids", eids({{5, 1}, {5, 2}})}}), cmd(3, 7, {{"eids", eids({{5, 2}, {5, 3}})}}),
       2},
      {"erase without eids", cmd(3, 7, {{"eids", eids({{5, 1}})}}), cmd(3, 7, json::object()), 0},
      {"erase entry without euid", cmd(3, 7, {{"eids", eids({{5, 1}})}}), cmd(3, 7, {{"eids", {{{"eid", 2}}}}}), 0},
      {"exits", cmd(-1, 7), cmd(-1, 7), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = merge.mergeCmd(c.newer, c.pending);
    EXPECT_EQ(result, c.result == 0 ? nullptr : c.result == 1 ? c.newer : c.pending);
  }
  // The joined erase keeps the waiting entries and adds the new ones in order.
  auto p = cmd(3, 7, {{"eids", eids({{5, 1}, {5, 2}})}});
  merge.mergeCmd(cmd(3, 7, {{"eids", eids({{5, 2}, {5, 3}})}}), p);
  EXPECT_EQ(p->body["eids"], eids({{5, 1}, {5, 2}, {5, 3}}));
}

TEST(CmdMerge, DoodleIncrementsJoinPointsAndRects) {
  AsyncOpsCmdSendUnit unit;
  BasicMergeCallback merge(&unit);
  auto first = doodle(0, 100, 100, 50, 50, {1, 1, 1, 1, 1, 1, 1, 1});
  auto second = doodle(0, 80, 120, 30, 60, {2, 2, 2, 2, 2, 2, 2, 2});
  auto third = doodle(1, 90, 90, 100, 10, {3, 3, 3, 3, 3, 3, 3, 3});
  auto m = merge.mergeCmd(second, first);
  ASSERT_EQ(m, second);
  m = merge.mergeCmd(third, m);
  ASSERT_EQ(m, third);
  EXPECT_EQ(m->eoe, 1);
  EXPECT_EQ(m->payload, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3}));
  for (const char* k : {"rx", "ry", "rw", "rh"}) EXPECT_TRUE(m->body[k].is_number_float()) << k;
  // Union of (100,100 50x50), (80,120 30x60) and (90,90 100x10).
  EXPECT_EQ(m->body["rx"].get<double>(), 80.0);
  EXPECT_EQ(m->body["ry"].get<double>(), 90.0);
  EXPECT_EQ(m->body["rw"].get<double>(), 110.0);
  EXPECT_EQ(m->body["rh"].get<double>(), 90.0);
}

TEST(CmdMerge, EraseJoinStaysWithinTheFrameLimit) {
  AsyncOpsCmdSendUnit unit;
  BasicMergeCallback merge(&unit);
  std::vector<std::pair<int64_t, int>> a, b;
  for (int i = 0; i < 900; ++i) a.emplace_back(123456789, i);
  for (int i = 900; i < 1800; ++i) b.emplace_back(123456789, i);
  auto p = cmd(3, 7, {{"eids", eids(a)}});
  auto n = cmd(3, 7, {{"eids", eids(b)}});
  ASSERT_LT(p->toString().size(), ZRMWhiteboardCommand::kMaxJsonLength);
  ASSERT_LT(n->toString().size(), ZRMWhiteboardCommand::kMaxJsonLength);
  EXPECT_EQ(merge.mergeCmd(n, p), nullptr);
  EXPECT_EQ(p->body["eids"].size(), 900u);
}

// The pipeline on the frozen clock with one registered recording board.
class CmdPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    processor_ = AsyncCmdProcessor::globalInstance();
    processor_->registerWhiteboard(7, board_);
  }
  void TearDown() override {
    // Draining keeps the spacing: let real time run.
    ZRMClock::freeze(false);
    AsyncCmdProcessor::destroyGlobalInstance();
  }
  bool sentCount(size_t n) {
    return hxtest::waitUntil([&] { return board_->sentCount() >= n; }, 20000);
  }
  // Advances the frozen clock in small steps until n commands went out.
  bool advanceUntilSent(size_t n, int64_t stepMs = 5) {
    for (int i = 0; i < 20000 && board_->sentCount() < n; ++i) {
      clock_.advance(stepMs);
      hxtest::waitUntil([&] { return board_->sentCount() >= n; }, 3);
    }
    return board_->sentCount() >= n;
  }

  wbtest::LogSink log_;
  hxtest::ScopedTestClock clock_{hxtest::ScopedTestClock::Frozen};
  std::shared_ptr<RecordingBoard> board_ = std::make_shared<RecordingBoard>(7);
  AsyncCmdProcessor* processor_ = nullptr;
};

ZRMWhiteboardCommandPtr pack(size_t bytes) {
  auto x = cmd(6, 7, {{"ge", true}});
  x->payload.assign(bytes, 0x5a);
  return x;
}

TEST_F(CmdPipeline, DeliveriesAreSpacedAndPacksPaced) {
  // Four line creates of different elements: nothing merges. The first
  // leaves at start; delivery i not before start + i x 50 ms (a send is
  // stamped when the sender gets to it, at or after its delivery).
  const int64_t start = ZRMClock::steadyMs();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(processor_->processSendingCmd(cmd(1, 7, json::object(), i, 10, 1)));
  ASSERT_TRUE(sentCount(1));
  ASSERT_TRUE(advanceUntilSent(4));
  auto sent = board_->sent();
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(sent[i].command->eid, static_cast<int32_t>(i));
    EXPECT_GE(sent[i].atMs - start, AsyncOpsCmdSendUnit::kSpacingMs * static_cast<int64_t>(i));
  }
  EXPECT_EQ(sent[0].atMs, start);

  // 200,000 payload bytes hold the sender for 100 ms.
  ASSERT_TRUE(processor_->processSendingCmd(pack(200000)));
  ASSERT_TRUE(processor_->processSendingCmd(pack(10)));
  ASSERT_TRUE(sentCount(5));
  ASSERT_TRUE(advanceUntilSent(6));
  sent = board_->sent();
  EXPECT_GE(sent[5].atMs - sent[4].atMs, 100);
  EXPECT_EQ(sent[4].to, -1);
}

TEST_F(CmdPipeline, QuietCommandGoesAtOnceAndPacksOvertakeWaitingCreates) {
  ASSERT_TRUE(processor_->processSendingCmd(cmd(1, 7, json::object(), 1, 10, 1)));
  ASSERT_TRUE(sentCount(1));
  clock_.advance(AsyncOpsCmdSendUnit::kSpacingMs);
  ASSERT_TRUE(processor_->processSendingCmd(cmd(1, 7, json::object(), 2, 10, 1)));
  ASSERT_TRUE(sentCount(2));  // the clock did not move
  auto sent = board_->sent();
  EXPECT_EQ(sent[1].atMs - sent[0].atMs, AsyncOpsCmdSendUnit::kSpacingMs);

  // Two creates wait for their turn; a group pack passes them.
  ASSERT_TRUE(processor_->processSendingCmd(cmd(1, 7, json::object(), 3, 10, 1)));
  ASSERT_TRUE(processor_->processSendingCmd(cmd(1, 7, json::object(), 4, 10, 1)));
  ASSERT_TRUE(processor_->processSendingCmd(pack(10)));
  ASSERT_TRUE(sentCount(3));
  EXPECT_EQ(board_->sent()[2].command->c, 6);
  ASSERT_TRUE(advanceUntilSent(5));
  sent = board_->sent();
  EXPECT_EQ(sent[3].command->eid, 3);
  EXPECT_EQ(sent[4].command->eid, 4);

  // A clock stepped back holds nothing back.
  clock_.advance(-3600 * 1000);
  ASSERT_TRUE(processor_->processSendingCmd(cmd(1, 7, json::object(), 5, 10, 1)));
  ASSERT_TRUE(sentCount(6));

  // Unknown types and unregistered boards are dropped.
  EXPECT_TRUE(processor_->processSendingCmd(cmd(7, 7)));
  EXPECT_TRUE(processor_->processSendingCmd(cmd(6, 99, {{"ge", true}})));
  EXPECT_FALSE(processor_->processSendingCmd(nullptr));
  ASSERT_TRUE(processor_->processSendingCmd(pack(10)));
  ASSERT_TRUE(sentCount(7));
  EXPECT_EQ(board_->sentCount(), 7u);
}

TEST_F(CmdPipeline, PendingReplyKeys) {
  auto reply = [](int64_t to, json body, int32_t eid = 0, int32_t wbid = 7) {
    auto x = cmd(113, wbid, std::move(body), eid);
    x->uid = to;
    return x;
  };
  // A large reply keeps the sender busy for 100 ms of the frozen clock.
  auto big = reply(77, {{"op", "syncAll"}});
  big->payload.assign(200000, 1);
  ASSERT_TRUE(processor_->processSendingCmd(big));
  ASSERT_TRUE(sentCount(1));
  EXPECT_EQ(board_->sent()[0].to, 77);

  const json picture = {{"op", "syncData"}, {"euid", 5}};
  EXPECT_TRUE(processor_->processSendingCmd(reply(88, picture, 3)));
  EXPECT_FALSE(processor_->processSendingCmd(reply(88, picture, 3)));  // the same one is on its way
  EXPECT_TRUE(processor_->processSendingCmd(reply(89, picture, 3)));   // another peer
  EXPECT_TRUE(processor_->processSendingCmd(reply(88, picture, 3, 8)));  // another board
  // "euid" as a string keys like a whole-board reply to that peer.
  EXPECT_TRUE(processor_->processSendingCmd(reply(88, {{"op", "syncData"}, {"euid", "5"}}, 3)));
  EXPECT_FALSE(processor_->processSendingCmd(reply(88, {{"op", "syncAll"}})));
  EXPECT_TRUE(processor_->hasCheckInfo(CmdCheckInfo{113, 88, -1, -1, 7}));
  // Requests are never dropped.
  auto request = cmd(112, 7, {{"op", "syncAll"}});
  request->uid = 88;
  EXPECT_TRUE(processor_->processSendingCmd(request));
  EXPECT_TRUE(processor_->processSendingCmd(request));

  ASSERT_TRUE(advanceUntilSent(6));
  EXPECT_TRUE(hxtest::waitUntil([&] { return !processor_->hasCheckInfo(reply(88, picture, 3)); }, 20000));
  EXPECT_TRUE(processor_->processSendingCmd(reply(88, picture, 3)));  // the first one left
  // The reply for board 8 (not registered) was dropped and left no key.
  EXPECT_FALSE(processor_->hasCheckInfo(reply(88, picture, 3, 8)));
  EXPECT_TRUE(processor_->processSendingCmd(reply(88, picture, 3, 8)));
  ASSERT_TRUE(advanceUntilSent(7));
}

// Eight threads send edits while one of them sends the board's exit; the
// pipeline is then shut down while commands still wait.
TEST(CmdPipelineShutdown, ExitThenDrain) {
  wbtest::LogSink log;
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto board = std::make_shared<RecordingBoard>(7);
  AsyncCmdProcessor* processor = AsyncCmdProcessor::globalInstance();
  processor->registerWhiteboard(7, board);

  // Moves the frozen clock so that the 50 ms spacing passes quickly.
  std::atomic<bool> ticking{true};
  std::thread ticker([&] {
    for (int i = 0; i < 600000 && ticking.load(); ++i) {
      clock.advance(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::mutex order;  // one sequence of enqueues, so "before the exit" is defined
  int64_t ticket = 0, exitTicket = -1;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<std::mutex> g(order);
        auto edit = move(7, 1, {{i, t + 1}});
        edit->body["ticket"] = ticket++;
        processor->processSendingCmd(edit);
        if (t == 0 && i == kEach / 2) {
          exitTicket = ticket;
          processor->processSendingCmd(cmd(-1, 7));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  AsyncCmdProcessor::destroyGlobalInstance();
  ticking = false;
  ticker.join();

  ASSERT_GT(exitTicket, 0);
  const auto sent = board->sent();
  ASSERT_EQ(static_cast<int64_t>(sent.size()), exitTicket);
  for (int64_t i = 0; i < exitTicket; ++i) EXPECT_EQ(sent[i].command->body["ticket"].get<int64_t>(), i);
  EXPECT_TRUE(log.contains("Whiteboard is unregistered."));
  EXPECT_TRUE(log.contains("AsyncCmdSender thread finished."));
  EXPECT_TRUE(log.contains("ProtoCmdProcessor destructed."));
  // A later call builds a new pipeline.
  AsyncCmdProcessor* again = AsyncCmdProcessor::globalInstance();
  EXPECT_EQ(again->whiteboard(7), nullptr);
  ZRMClock::freeze(false);
  AsyncCmdProcessor::destroyGlobalInstance();
}

}  // namespace
