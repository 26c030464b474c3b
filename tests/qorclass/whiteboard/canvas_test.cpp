// The whiteboard canvas without a call: the class's sync-target strategy,
// the sender check, property writes, page geometry, clearing, members
// leaving and width changes.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "HXKit.h"
#include "canvas_support.h"
#include "qorboardkits/elementdatareq.h"
#include "qorboardkits/functions/wbdatasender.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/whiteboard/WbSyncStrategies.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "qorclass/whiteboard/mgrs/elementmapper.h"
#include "support/qt/qt_wait.h"

namespace {

constexpr int64_t kCanvasSelf = 5001;
constexpr int64_t kCanvasPeer = 5002;

// A canvas 1000 pixels wide on a board of its own, with the class double
// installed and no media library kit (sends go nowhere).
class CanvasFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([] { return std::unique_ptr<HXKit>(); });
    QLAccount::instance()->setUid(kCanvasSelf);
    SyncInfoHolder::instance()->setSyncInfo(new StandardSyncInfo());
    canvas_ = std::make_unique<ALPaintedItem>();
    canvas_->setWidth(1000);
    canvas_->setHeight(600);
  }
  void TearDown() override {
    canvas_.reset();
    SyncInfoHolder::instance()->setSyncInfo(nullptr);
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }

  canvastest::ClassDouble class_;
  std::unique_ptr<ALPaintedItem> canvas_;
};

// ---- The class's sync-target strategy

TEST(CanvasSyncStrategy, PicksTheFirstMemberAndAcceptsCallMembersOnly) {
  struct Case {
    const char* name;
    bool host;
    QString first;
    bool inCall;
    bool picks;
    int64_t picked;  // uid after the pick (starts at -7)
    bool valid;      // isSyncTargetValid(10086)
  };
  const Case cases[] = {
      {"outside the call", true, "10086", false, true, 10086, false},
      {"in the call", true, "10086", true, true, 10086, true},
      {"empty text", true, "", true, false, -7, true},
      {"not a number", true, "10086x", true, false, -7, true},
      {"no class", false, "10086", true, false, -7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<canvastest::ClassDouble> host;
    if (c.host) {
      host = std::make_unique<canvastest::ClassDouble>();
      host->setFirst(c.first);
      if (c.inCall) host->addMember(10086, false);
    }
    StandardSyncInfo prototype;
    QObject target;
    std::unique_ptr<ProtoSyncInfo> info(prototype.create(&target));
    ASSERT_NE(dynamic_cast<StandardSyncInfo*>(info.get()), nullptr);
    EXPECT_EQ(info->targetObj(), &target);
    EXPECT_EQ(prototype.targetObj(), nullptr);
    int64_t uid = -7;
    EXPECT_EQ(info->pickSyncTarget(uid), c.picks);
    EXPECT_EQ(uid, c.picked);
    EXPECT_EQ(info->isSyncTargetValid(10086), c.valid);
  }
}

// ---- Who may change the board

TEST(CanvasSenderCheck, OnlyDrawersInTheCallChangeTheBoard) {
  canvastest::ClassDouble cls;
  cls.addMember(1, true);    // teacher or rights holder
  cls.addMember(2, false);   // student without rights
  EXPECT_TRUE(WbClassHost::senderAllowed(1));
  EXPECT_FALSE(WbClassHost::senderAllowed(2));
  EXPECT_FALSE(WbClassHost::senderAllowed(3));  // not in the call
}

TEST_F(CanvasFixture, ThePeersEraseIsTakenOnlyWithDrawingRights) {
  canvas_->setTotalPage(3);
  canvas_->setWbid(41);
  auto board = canvas_->board();
  ASSERT_TRUE(board);
  auto e = canvastest::addDoodle(*board, {{100, 100}, {200, 150}}, 1000);
  auto erase = [&] {
    auto cmd = std::make_shared<ZRMWhiteboardCommand>();
    cmd->c = ZRMWhiteboard::CmdErase;
    cmd->uid = kCanvasPeer;
    cmd->body = {{"eids", nlohmann::json::array({{{"eid", e->eid}, {"euid", kCanvasSelf}}})}};
    board->receiveCommand(cmd);
  };
  class_.addMember(kCanvasPeer, false);
  erase();
  EXPECT_TRUE(board->findElement(e->eid, kCanvasSelf));
  class_.addMember(kCanvasPeer, true);
  erase();
  EXPECT_FALSE(board->findElement(e->eid, kCanvasSelf));
}

// ---- Properties

TEST_F(CanvasFixture, EqualWritesEmitNothingAndWbidReadsOneBeforeABoard) {
  EXPECT_EQ(canvas_->wbid(), 1);
  QSignalSpy pages(canvas_.get(), &ALPaintedItem::totalPageChanged);
  QSignalSpy page(canvas_.get(), &ALPaintedItem::curPageChanged);
  QSignalSpy mode(canvas_.get(), &ALPaintedItem::penModeChanged);
  canvas_->setTotalPage(0);
  canvas_->setCurPage(0);
  canvas_->setPenMode(0);
  canvas_->setPenWidth(2);
  canvas_->setPenColor(QColor(0, 0, 0, 255));
  EXPECT_EQ(pages.count() + page.count() + mode.count(), 0);
  EXPECT_TRUE(canvas_->penCursorImage().isNull());
  canvas_->setTotalPage(4);
  canvas_->setCurPage(2);
  canvas_->setPenMode(1);
  canvas_->setPenWidth(10);
  EXPECT_EQ(pages.count(), 1);
  ASSERT_EQ(page.count(), 1);
  EXPECT_EQ(page.at(0).at(0).toInt(), 2);
  ASSERT_EQ(mode.count(), 1);
  EXPECT_EQ(mode.at(0).at(0).toInt(), 1);
  // The pen cursor: pen diameter 10 / 1000 of W plus 18 pixels.
  EXPECT_EQ(canvas_->penCursorImage().size(), QSize(28, 28));
}

TEST_F(CanvasFixture, LeavingTextModeEndsTheTextInput) {
  QSignalSpy end(canvas_.get(), &ALPaintedItem::requestToEndPrevTextInput);
  canvas_->setPenMode(ALPaintedItem::PenText);
  EXPECT_EQ(end.count(), 0);
  canvas_->setPenMode(ALPaintedItem::PenDraw);
  EXPECT_EQ(end.count(), 1);
}

// ---- Page geometry

TEST_F(CanvasFixture, PageRangeFollowsTheGeometryAndStopsAtTotalPage) {
  canvas_->setWbid(42);
  auto board = canvas_->board();
  // Geometry y 900 .. 2100 with W 1000 (a thin stroke).
  auto e = canvastest::addDoodle(*board, {{500, 901}, {500, 2099}}, 1000, 0xff000000u, 1);
  struct Case {
    int totalPage;
    std::pair<int, int> range;
  };
  for (const Case& c : {Case{3, {0, 2}}, Case{1, {0, 1}}, Case{5, {0, 2}}}) {
    canvas_->setTotalPage(c.totalPage);
    EXPECT_EQ(canvas_->pageRange(e.get()), c.range) << c.totalPage;
  }
  // Half-height pages (ratio 2): 500 pixels each.
  canvas_->setCellRadioWH(2.0);
  canvas_->setTotalPage(10);
  EXPECT_EQ(canvas_->pageRange(e.get()), std::make_pair(1, 4));
}

TEST_F(CanvasFixture, ANonPositiveWidthKeepsTheBoardWidth) {
  EXPECT_EQ(canvas_->boardWidth(), 1000);
  canvas_->setWidth(0);
  EXPECT_EQ(canvas_->boardWidth(), 1000);
  canvas_->setWidth(800);
  EXPECT_EQ(canvas_->boardWidth(), 800);
}

// ---- Clearing, members leaving, board switches

TEST_F(CanvasFixture, ClearDropsThePagesAndSignalsEachPage) {
  // Before any page count there is no index: clearing skips it.
  canvas_->clear(true);
  canvas_->setTotalPage(3);
  canvas_->setWbid(43);
  auto board = canvas_->board();
  auto e = canvastest::addDoodle(*board, {{100, 100}, {300, 1200}}, 1000);
  canvas_->renderAllElement();
  WbViewImgProvider* provider = canvas_->imageProvider();
  EXPECT_FALSE(provider->pageImage(43, 0, false).isNull());
  EXPECT_FALSE(provider->pageImage(43, 1, false).isNull());
  QSignalSpy changed(canvas_.get(), &ALPaintedItem::imageChanged);
  canvas_->clear(true);
  ASSERT_EQ(changed.count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(changed.at(i).at(0).toInt(), i);
  EXPECT_TRUE(provider->pageImage(43, 0, false).isNull());
  EXPECT_EQ(board->totalElementsCount(), 0u);
  EXPECT_TRUE(canvas_->elementMapper()->elementsOnPage(0, 1.0).empty());
}

TEST_F(CanvasFixture, AMemberLeavingDrawsItsSelectionBack) {
  canvas_->setTotalPage(3);
  canvas_->setWbid(44);
  auto board = canvas_->board();
  auto e = canvastest::addDoodle(*board, {{100, 1100}, {300, 1200}}, 1000);
  ASSERT_TRUE(board->appendPeerSelectedElement(e, kCanvasPeer));
  QSignalSpy changed(canvas_.get(), &ALPaintedItem::imageChanged);
  canvas_->memberLeaved(QStringLiteral("not a uid"));
  canvas_->memberLeaved(QString::number(kCanvasPeer + 1));
  EXPECT_EQ(changed.count(), 0);
  canvas_->memberLeaved(QString::number(kCanvasPeer));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toInt(), 1);
  EXPECT_EQ(board->peerSelectedElementsCount(), 0u);
  const QImage page = canvas_->imageProvider()->pageImage(44, 1, false);
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(page.pixelColor(200, 150).red(), 255);
}

TEST_F(CanvasFixture, ASecondWbidClearsOnlyLocallyAndTheOldBoardExits) {
  canvas_->setTotalPage(2);
  canvas_->setWbid(45);
  std::weak_ptr<QLWhiteboard> old = canvas_->board();
  canvastest::addDoodle(*old.lock(), {{100, 100}, {200, 200}}, 1000);
  canvas_->setWbid(45);
  EXPECT_NE(canvas_->board(), old.lock());
  EXPECT_EQ(old.lock() ? old.lock()->totalElementsCount() : 0u, 0u);
  // The exit passes the send queue; then only the canvas held the board.
  EXPECT_TRUE(qortest::waitFor([&] { return old.expired(); }));
}

// ---- Page rendering failures

TEST_F(CanvasFixture, RenderingFailuresAndPageSignals) {
  canvas_->setTotalPage(5);
  canvas_->setWbid(46);
  auto board = canvas_->board();
  // A page the provider lacks starts transparent.
  const QImage blank = canvas_->pageImage(4);
  EXPECT_EQ(blank.size(), QSize(1000, 1000));
  EXPECT_EQ(blank.pixelColor(500, 500).alpha(), 0);

  // Strokes on pages 2 and 3: exactly those pages are redrawn and named.
  auto a = canvastest::addDoodle(*board, {{100, 2100}, {300, 2200}}, 1000);
  auto b = canvastest::addDoodle(*board, {{100, 3100}, {300, 3300}}, 1000);
  canvas_->updatePagesWithElements({a, b}, true, false);
  QSignalSpy changed(canvas_.get(), &ALPaintedItem::imageChanged);
  canvas_->refreshPagesWithElements({a, b}, false, true);
  std::set<int> named;
  for (const auto& args : changed) named.insert(args.at(0).toInt());
  EXPECT_EQ(named, (std::set<int>{2, 3}));

  // A doodle that cannot be drawn (no points) leaves the board and the index.
  auto broken = board->addElement();
  {
    auto l = broken->lock();
    broken->type = ElementDoodle;
    broken->status = StatusNormal;
  }
  canvas_->updatePagesWithElements({broken}, true, true);
  EXPECT_FALSE(board->findElement(broken->eid, kCanvasSelf));
  EXPECT_FALSE(canvas_->elementMapper()->markDirty(broken.get()));

  // A picture without its bytes is skipped and its bytes are asked for; it
  // stays on the board and in the index.
  auto picture = board->addElement();
  {
    auto l = picture->lock();
    picture->type = ElementImage;
    picture->status = StatusNormal;
    picture->rx = 10000;
    picture->ry = 10000;
    picture->rw = 20000;
    picture->rh = 20000;
  }
  canvas_->updatePagesWithElements({picture}, true, true);
  EXPECT_TRUE(board->findElement(picture->eid, kCanvasSelf));
  EXPECT_TRUE(canvas_->elementMapper()->markDirty(picture.get()));
  EXPECT_GE(ElementDataReq::globalInstance()->pendingJobs() + static_cast<size_t>(picture->dataReqCount), 1u);
  ElementDataReq::destroyGlobalInstance();
}

}  // namespace
