// Requests for missing picture bytes, on the frozen clock.
#include <gtest/gtest.h>

#include "qorboardkits/elementdatareq.h"
#include "support/clock_seam.h"
#include "support/wait.h"
#include "wb_fixture.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

// Records each request with the seam's time; sends fail while failing is set.
class RequestBoard : public ZRMWhiteboard {
 public:
  struct Request {
    int32_t eid;
    int64_t to;
    int64_t atMs;
  };
  RequestBoard() : ZRMWhiteboard(7, 42, nullptr) { setSyncTarget(77); }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr command, int64_t uid) override {
    std::lock_guard<std::mutex> g(mu_);
    attempts_++;
    if (failing) return false;
    requests_.push_back({command->eid, uid, ZRMClock::steadyMs()});
    return true;
  }
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr) override { return true; }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  int attempts() {
    std::lock_guard<std::mutex> g(mu_);
    return attempts_;
  }
  using ZRMWhiteboard::addElement;
  std::atomic<bool> failing{false};

 private:
  std::mutex mu_;
  std::vector<Request> requests_;
  int attempts_ = 0;
};

class ElementDataRequests : public ::testing::Test {
 protected:
  void TearDown() override { ElementDataReq::destroyGlobalInstance(); }
  ZRMWhiteboardElementPtr picture() {
    auto e = board_->addElement();
    auto l = e->lock();
    e->type = 100;
    e->status = 1;
    return e;
  }
  // Moves the frozen clock in 10 ms steps until pred holds (bounded).
  template <typename Pred>
  bool advanceUntil(Pred pred, int maxSteps = 2000) {
    for (int i = 0; i < maxSteps && !pred(); ++i) {
      clock_.advance(10);
      hxtest::waitUntil(pred, 3);
    }
    return pred();
  }

  wbtest::LogSink log_;
  hxtest::ScopedTestClock clock_{hxtest::ScopedTestClock::Frozen};
  std::shared_ptr<RequestBoard> board_ = std::make_shared<RequestBoard>();
  ElementDataReq* req_ = ElementDataReq::globalInstance();
};

TEST_F(ElementDataRequests, OneJobPerElementAndOnlyWhileWanted) {
  auto a = picture();
  req_->appendDataReq(a, board_, 3);
  req_->appendDataReq(a, board_, 3);
  EXPECT_EQ(req_->pendingJobs(), 1u);

  auto arrived = picture();
  arrived->hasImgBuffer = true;
  req_->appendDataReq(arrived, board_, 3);  // has its picture
  auto asked = picture();
  asked->dataReqCount = 3;
  req_->appendDataReq(asked, board_, 3);  // asked for enough
  req_->appendDataReq(nullptr, board_, 3);
  EXPECT_EQ(req_->pendingJobs(), 1u);

  // The picture comes while the job waits: no request.
  {
    auto l = a->lock();
    a->hasImgBuffer = true;
  }
  // A job without a board is dropped when its turn comes.
  req_->appendDataReq(picture(), nullptr, 3);
  EXPECT_EQ(req_->pendingJobs(), 2u);
  ASSERT_TRUE(advanceUntil([&] { return req_->pendingJobs() == 0; }));
  EXPECT_EQ(board_->attempts(), 0);
}

TEST_F(ElementDataRequests, ElementsAreAskedInTurnOneIntervalApart) {
  const auto a = picture(), b = picture(), c = picture();
  for (const auto& e : {a, b, c}) req_->appendDataReq(e, board_, 3);
  ASSERT_TRUE(advanceUntil([&] { return board_->requests().size() >= 3; }));
  const auto r = board_->requests();
  EXPECT_EQ(r[0].eid, a->eid);
  EXPECT_EQ(r[1].eid, b->eid);
  EXPECT_EQ(r[2].eid, c->eid);
  for (const auto& x : r) EXPECT_EQ(x.to, 77);
  EXPECT_GE(r[1].atMs - r[0].atMs, ElementDataReq::kDefaultIntervalMs);
  EXPECT_GE(r[2].atMs - r[1].atMs, ElementDataReq::kDefaultIntervalMs);

  // Every element is asked three times, then its job goes.
  ASSERT_TRUE(advanceUntil([&] { return req_->pendingJobs() == 0; }, 5000));
  EXPECT_EQ(board_->requests().size(), 9u);
  for (const auto& e : {a, b, c}) EXPECT_EQ(e->snapshot().dataReqCount, 3);
  req_->appendDataReq(a, board_, 3);
  EXPECT_EQ(req_->pendingJobs(), 0u);
}

TEST_F(ElementDataRequests, FailingSendsKeepOneJobAndBoardsThatLeftLoseTheirs) {
  board_->failing = true;
  auto a = picture();
  req_->appendDataReq(a, board_, 3);
  ASSERT_TRUE(advanceUntil([&] { return board_->attempts() >= 10; }, 10000));
  EXPECT_EQ(req_->pendingJobs(), 1u);
  EXPECT_EQ(a->snapshot().dataReqCount, 0);  // failed sends do not count

  ElementDataReq::forgetBoard(board_.get());
  // A request on its way when the board left still ends; its job goes then.
  EXPECT_TRUE(hxtest::waitUntil([&] { return req_->pendingJobs() == 0; }, 20000));
  const int attempts = board_->attempts();
  board_->failing = false;
  // Nothing more is asked for that element (one queued again would be).
  auto b = picture();
  req_->appendDataReq(b, board_, 3);
  ASSERT_TRUE(advanceUntil([&] { return !board_->requests().empty(); }));
  for (const auto& r : board_->requests()) EXPECT_EQ(r.eid, b->eid);
  EXPECT_GE(board_->attempts(), attempts + 1);
}

}  // namespace
