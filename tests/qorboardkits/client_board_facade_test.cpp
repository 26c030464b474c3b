// A client board on facade A draws, moves, erases, sends a board of
// pictures and exits through the pipeline; facade B's base board follows.
#include <gtest/gtest.h>

// Before the Qt headers: its relay has a member named like Qt's "signals".
#include "support/facade_call.h"

#include <QFile>

#include <cmath>

#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/derived/qlwhiteboard.h"
#include "qorboardkits/functions/wbdatasender.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "wb_fixture.h"

namespace {

struct PeersValid : SyncInfoInterface {
  explicit PeersValid(int64_t peer) : peer_(peer) {}
  bool pickSyncTarget(int64_t& uid) override {
    uid = peer_;
    return true;
  }
  bool isSyncTargetValid(int64_t uid) override { return uid == peer_; }
  QObject* targetObj() override { return nullptr; }
  int64_t peer_;
};

class FileStore : public ElementImgBuffer {
 public:
  explicit FileStore(std::string dir) : dir_(std::move(dir)) {}
  QString elementImgPath(ZRMWhiteboardElementPtr e, bool detect) override {
    const QString path = QString::fromStdString(dir_) + QString("/%1.bin").arg(e->snapshot().eid);
    return !detect || QFile::exists(path) ? path : QString();
  }
  bool saveElementImg(ZRMWhiteboardElementPtr, const QByteArray&) override { return true; }

 private:
  std::string dir_;
};

TEST(ClientBoardOverFacades, PeerFollowsDrawingEditingAndAGroupSend) {
  wbtest::LogSink log;
  hxtest::FacadeCall call(35, getNoopImpl());
  std::string error;
  auto& a = call.addHost(1601, error);
  ASSERT_EQ(error, "");
  auto& b = call.addHost(1602, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(call.join(7272, error)) << error;
  const std::string dir = hxtest::makeTempDir("wbclient");
  auto boardA = std::make_shared<QLWhiteboard>(hxtest::FacadeCall::kBoardId, a.uid, new FileStore(dir),
                                               new PeersValid(b.uid));
  auto boardB = std::make_shared<wbtest::TestBoard>(hxtest::FacadeCall::kBoardId, b.uid);
  boardB->sendThrough = true;
  boardA->initState(a.kit.get());
  boardB->registerWhiteboard(b.kit.get());

  // A 200-point doodle in 20 increments of 10 points.
  auto doodle = boardA->addElement();
  doodle->type = 1;
  doodle->status = 2;
  for (int part = 0; part < 20; ++part) {
    for (int i = 0; i < 10; ++i) {
      const int n = part * 10 + i;
      doodle->addData(5.0f + n * 4.1f, 300.0f + std::sin(n * 0.1f) * 200.0f, 1000, 1000);
    }
    boardA->createElementIncre(doodle, Rect{0, 0, 90000, 60000}, part == 19, false);
    auto l = doodle->lock();
    doodle->increData.clear();
  }
  ASSERT_TRUE(hxtest::waitUntil(
      [&] {
        auto e = boardB->findElement(doodle->eid, a.uid);
        return e && e->snapshot().status == 1;
      },
      30000));
  auto theirs = boardB->findElement(doodle->eid, a.uid)->snapshot();
  const auto mine = doodle->snapshot();
  const auto pm = wbtest::points(mine.data), pt = wbtest::points(theirs.data);
  ASSERT_EQ(pt.size(), 200u);
  for (size_t i = 0; i < pm.size(); ++i) {
    EXPECT_NEAR(pt[i].first, pm[i].first, 1e-5);
    EXPECT_NEAR(pt[i].second, pm[i].second, 1e-5);
  }

  // Moved, then erased.
  boardA->moveElement(doodle, 2500, -1000, false);
  ASSERT_TRUE(hxtest::waitUntil([&] { return boardB->findElement(doodle->eid, a.uid)->snapshot().ox == 2500; }, 30000));
  EXPECT_EQ(boardB->findElement(doodle->eid, a.uid)->snapshot().oy, -1000);
  boardA->eraseElememt(doodle, false);
  ASSERT_TRUE(hxtest::waitUntil([&] { return boardB->totalElementsCount() == 0; }, 30000));

  // 30 pictures of 40 KB, read from A's files, as one group send.
  std::vector<ZRMWhiteboardElementPtr> pictures;
  for (int i = 0; i < 30; ++i) {
    auto p = boardA->addElement();
    p->type = 100;
    p->status = 1;
    QFile f(boardA->imgBuffer()->elementImgPath(p, false));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray bytes(40000, static_cast<char>(i));
    for (int k = 0; k < bytes.size(); k += 97) bytes[k] = static_cast<char>(k * 31 + i);
    f.write(bytes);
    pictures.push_back(p);
  }
  WbDataSender::globalInstance()->appendData(pictures, boardA, 100, 524288, ClearOwn, true);
  ASSERT_TRUE(hxtest::waitUntil([&] { return boardB->totalElementsCount() == 30; }, 60000))
      << boardB->totalElementsCount();
  // 1.2 MB in packs of 512 KiB. A pack's elements are on the board a moment
  // before its message is posted, so the count is awaited too.
  const auto packsAtB = [&] {
    size_t n = 0;
    for (const auto& m : boardB->messages()) n += m->command && m->command->c == ZRMWhiteboard::CmdGroupPack;
    return n;
  };
  EXPECT_TRUE(hxtest::waitUntil([&] { return packsAtB() >= 3; }, 30000)) << packsAtB();
  for (const auto& p : pictures) {
    auto got = boardB->findElement(p->eid, a.uid);
    ASSERT_TRUE(got);
    QFile f(boardA->imgBuffer()->elementImgPath(p, false));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray sent = f.readAll();
    const auto s = got->snapshot();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.data.data()), static_cast<int>(s.data.size())), sent);
  }

  // Exit: the pipeline unregisters the board after what went before.
  boardA->prepareToExit();
  ASSERT_TRUE(hxtest::waitUntil([&] { return !AsyncCmdProcessor::globalInstance()->whiteboard(boardA->wbid); },
                                30000));
  WbDataSender::destroyGlobalInstance();
  AsyncCmdProcessor::destroyGlobalInstance();
  EXPECT_FALSE(boardA->registered);  // read once the sender's thread ended
  boardB->unRegisterWhiteboard();
  EXPECT_TRUE(call.destroyHost(a));
  EXPECT_TRUE(call.destroyHost(b));
  EXPECT_TRUE(hxtest::FacadeCall::devicesReleased(20000));
}

}  // namespace
