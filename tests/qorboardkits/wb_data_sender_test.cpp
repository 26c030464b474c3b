// Group packs of whole element lists, on the frozen clock.
#include <gtest/gtest.h>

#include <QFile>

#include <mutex>

#include "qorboardkits/functions/wbdatasender.h"
#include "support/clock_seam.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "wb_fixture.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Picture files named by element id in one folder.
class FolderStore : public ElementImgBuffer {
 public:
  explicit FolderStore(std::string dir) : dir_(std::move(dir)) {}
  QString elementImgPath(ZRMWhiteboardElementPtr e, bool detect) override {
    const QString path = QString::fromStdString(dir_) + QString("/%1.jpg").arg(e->snapshot().eid);
    return !detect || QFile::exists(path) ? path : QString();
  }
  bool saveElementImg(ZRMWhiteboardElementPtr, const QByteArray&) override { return true; }

 private:
  std::string dir_;
};

// Records the packs sent through the library base with the seam's time.
class PackBoard : public ZRMWhiteboard {
 public:
  struct Pack {
    ZRMWhiteboardCommandPtr command;
    int64_t atMs;
  };
  explicit PackBoard(ElementImgBuffer* store) : ZRMWhiteboard(7, 42, store) {}
  using ZRMWhiteboard::addElement;
  void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd, int64_t) override { record(cmd); }
  void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) override { record(cmd); }
  std::vector<Pack> packs() {
    std::lock_guard<std::mutex> g(mu_);
    return packs_;
  }

 private:
  void record(const ZRMWhiteboardCommandPtr& cmd) {
    std::lock_guard<std::mutex> g(mu_);
    packs_.push_back({cmd, ZRMClock::steadyMs()});
  }
  std::mutex mu_;
  std::vector<Pack> packs_;
};

// Wire forms in a pack, in order.
std::vector<ZRMWhiteboardElement> recordsOf(const ZRMWhiteboardCommand& pack) {
  std::vector<ZRMWhiteboardElement> out;
  if (pack.payload.empty()) return out;
  std::vector<char> raw;
  if (ZRMAbstractWhiteboard::gunzippedData(std::vector<char>(pack.payload.begin(), pack.payload.end()), raw) <= 0) {
    return out;
  }
  size_t at = 0;
  while (raw.size() - at >= 4) {
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + at;
    const size_t n = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
    at += 4;
    auto e = ZRMWhiteboardElementTestAccess::make();
    ZRMWhiteboardElementTestAccess::initWithData(e, Bytes(p + 4, p + 4 + n));
    out.push_back(std::move(e));
    at += n;
  }
  return out;
}

class GroupSender : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_ = WbDataSender::globalInstance();
    QObject::connect(sender_, &WbDataSender::sendFinished, [this](QByteArray id) {
      std::lock_guard<std::mutex> g(mu_);
      finished_.push_back(id);
    });
  }
  void TearDown() override {
    // The pause after a job runs on the clock: let it run.
    ZRMClock::freeze(false);
    WbDataSender::destroyGlobalInstance();
  }
  size_t finishedCount() {
    std::lock_guard<std::mutex> g(mu_);
    return finished_.size();
  }
  QByteArray lastFinished() {
    std::lock_guard<std::mutex> g(mu_);
    return finished_.empty() ? QByteArray() : finished_.back();
  }
  // Moves the frozen clock in 10 ms steps until n jobs finished.
  bool advanceUntilFinished(size_t n) {
    for (int i = 0; i < 5000 && finishedCount() < n; ++i) {
      clock_.advance(10);
      hxtest::waitUntil([&] { return finishedCount() >= n; }, 3);
    }
    return finishedCount() >= n;
  }
  ZRMWhiteboardElementPtr text(size_t bytes) {
    auto e = board_->addElement();
    auto l = e->lock();
    e->type = 110;
    e->status = 1;
    e->data.assign(bytes, 'a');
    return e;
  }
  ZRMWhiteboardElementPtr picture(size_t fileBytes) {
    auto e = board_->addElement();
    {
      auto l = e->lock();
      e->type = 100;
      e->status = 1;
    }
    QFile f(board_->imgBuffer()->elementImgPath(e, false));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(static_cast<int>(fileBytes), 'p'));
    return e;
  }

  wbtest::LogSink log_;
  hxtest::ScopedTestClock clock_{hxtest::ScopedTestClock::Frozen};
  std::string dir_ = hxtest::makeTempDir("wbsend");
  std::shared_ptr<PackBoard> board_ = std::make_shared<PackBoard>(new FolderStore(dir_));
  WbDataSender* sender_ = nullptr;
  std::mutex mu_;
  std::vector<QByteArray> finished_;
};

TEST_F(GroupSender, MarksOfSinglePacks) {
  struct Case {
    uint64_t packSize;
    ClearMarkType mark;
    bool empty;
    int32_t eoe;
  };
  const Case cases[] = {
      {524288, ClearAll, false, -2}, {524288, ClearOwn, false, -3}, {524288, ClearNone, false, 0},
      {0, ClearNone, false, 1},      {0, ClearAll, false, -2},      {524288, ClearNone, true, -2},
  };
  auto small = text(10);
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    std::vector<ZRMWhiteboardElementPtr> list;
    if (!c.empty) list.push_back(small);
    const QByteArray id = sender_->appendData(list, board_, 100, c.packSize, c.mark, true);
    ASSERT_TRUE(advanceUntilFinished(++n));
    EXPECT_EQ(lastFinished(), id);
    const auto packs = board_->packs();
    ASSERT_EQ(packs.size(), n);
    const auto& pack = *packs.back().command;
    EXPECT_EQ(pack.c, 6);
    EXPECT_EQ(pack.eoe, c.eoe);
    EXPECT_EQ(pack.body["ge"], true);
    EXPECT_EQ(pack.body["zs"].get<uint64_t>(), pack.payload.size());
    EXPECT_EQ(recordsOf(pack).size(), c.empty ? 0u : 1u);
    if (c.empty) {
      EXPECT_TRUE(pack.payload.empty());
    }
  }
}

TEST_F(GroupSender, PacksOfAJobAreCutAndPaced) {
  // Three packs of 2 x 200,000 text bytes with a 400,000-byte pack size.
  std::vector<ZRMWhiteboardElementPtr> list;
  for (int i = 0; i < 6; ++i) list.push_back(text(200000));
  sender_->appendData(list, board_, 100, 400000, ClearOwn, true);
  ASSERT_TRUE(advanceUntilFinished(1));
  const auto packs = board_->packs();
  ASSERT_EQ(packs.size(), 3u);
  EXPECT_EQ(packs[0].command->eoe, -3);
  EXPECT_EQ(packs[1].command->eoe, 0);
  EXPECT_EQ(packs[2].command->eoe, 1);
  for (size_t i = 1; i < 3; ++i) EXPECT_GE(packs[i].atMs - packs[i - 1].atMs, 100);
  size_t records = 0;
  for (const auto& p : packs) {
    EXPECT_EQ(p.command->body["os"].get<uint64_t>() > 0, true);
    records += recordsOf(*p.command).size();
  }
  EXPECT_EQ(records, 6u);
}

TEST_F(GroupSender, BigPictureStartsAPackAfterHalfFull) {
  // After 300,000 bytes a 600,000-byte picture starts a new pack.
  const auto a = text(300000);
  const auto big = picture(600000);
  sender_->appendData({a, big}, board_, 100, 524288, ClearAll, true);
  ASSERT_TRUE(advanceUntilFinished(1));
  auto packs = board_->packs();
  ASSERT_EQ(packs.size(), 2u);
  ASSERT_EQ(recordsOf(*packs[1].command).size(), 1u);
  EXPECT_EQ(recordsOf(*packs[1].command)[0].data.size(), 600000u);
  EXPECT_TRUE(big->snapshot().data.empty());  // the file's bytes were only borrowed
  // After 100,000 bytes it joins the current pack.
  const auto b = text(100000);
  sender_->appendData({b, big}, board_, 100, 524288, ClearAll, true);
  ASSERT_TRUE(advanceUntilFinished(2));
  packs = board_->packs();
  ASSERT_EQ(packs.size(), 3u);
  EXPECT_EQ(recordsOf(*packs[2].command).size(), 2u);
}

TEST_F(GroupSender, IdsPauseAndResume) {
  const QByteArray first = WbDataSender::makePackId();
  const QByteArray second = WbDataSender::makePackId();  // the clock is frozen: same millisecond
  ASSERT_EQ(first.size(), 9);
  EXPECT_EQ(first.left(8), second.left(8));
  EXPECT_EQ(static_cast<uint8_t>(second[8]), static_cast<uint8_t>(first[8] + 1));

  sender_->stopSending();
  auto e = text(10);
  sender_->appendData({e}, board_, 100, 524288, ClearNone, false);
  sender_->startSending();
  ASSERT_TRUE(advanceUntilFinished(1));
  sender_->stopSending();
  sender_->appendData({e}, board_, 100, 524288, ClearNone, false);
  sender_->appendData({e}, board_, 100, 524288, ClearNone, true);  // a waking append resumes
  ASSERT_TRUE(advanceUntilFinished(3));
  EXPECT_EQ(board_->packs().size(), 3u);
}

}  // namespace
