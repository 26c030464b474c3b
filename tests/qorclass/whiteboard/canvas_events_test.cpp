// What the canvas does with the board's draw events: a peer's stroke grows
// in its picture and lands on its page, laser pointers, scrolls, erases,
// group packs (clear all, clear own), sync replies, malformed bodies, and
// saving and opening board files. Peers' commands enter through the board's
// receive path, as from the network; sync replies are posted as events.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QUrl>

#include <memory>

#include "HXKit.h"
#include "canvas_support.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/cmdprocess/asyncopscmdmergeunit.h"
#include "qorboardkits/cmdprocess/asyncopscmdsendunit.h"
#include "qorboardkits/elementdatareq.h"
#include "qorboardkits/functions/wbdatasender.h"
#include "qorboardkits/merging_board.h"
#include "qorboardkits/wbdatatransformer.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/res/QLResources.h"
#include "qorclass/whiteboard/WbSyncStrategies.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "qorclass/whiteboard/mgrs/elementimagecache.h"
#include "qorclass/whiteboard/mgrs/elementmapper.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

constexpr int64_t kEvSelf = 7001;
constexpr int64_t kEvPeer = 7002;
constexpr int64_t kEvPeer2 = 7003;
constexpr int kEvBoard = 57;

// The peer's own model, for building group packs.
struct EvPeerModel : ZRMWhiteboard {
  explicit EvPeerModel(int64_t uid) : ZRMWhiteboard(kEvBoard, uid, nullptr) {}
  using ZRMWhiteboard::packElements;
};

std::shared_ptr<ZRMWhiteboardCommand> evCommand(int32_t c, int64_t from, int32_t et, int32_t eid, int32_t eoe,
                                                nlohmann::json body = nlohmann::json::object(),
                                                std::vector<uint8_t> payload = {}) {
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->c = c;
  cmd->uid = from;
  cmd->et = et;
  cmd->eid = eid;
  cmd->eoe = eoe;
  cmd->wbid = kEvBoard;
  cmd->body = std::move(body);
  cmd->payload = std::move(payload);
  return cmd;
}

// A peer's doodle command: rect around the whole stroke, colour and size.
std::shared_ptr<ZRMWhiteboardCommand> evDoodle(int64_t from, int32_t eid, int32_t eoe,
                                               const std::vector<std::pair<double, double>>& pts, uint32_t color) {
  nlohmann::json body = {{"rx", 0},    {"ry", 0},   {"rw", 100000}, {"rh", 100000},
                         {"color", static_cast<int32_t>(color)}, {"size", 10}, {"pattern", 1}};
  return evCommand(ZRMWhiteboard::CmdCreate, from, ElementDoodle, eid, eoe, body, canvastest::wirePoints(pts));
}

// A peer's client board whose commands meet the outgoing merge stage as the
// pipeline hands them on (against the newest command still waiting for its
// send slot) and leave, when release() says, as wire frames.
class EvDrawingPeer : public wbtest::MergingSendBoard {
 public:
  EvDrawingPeer() : MergingSendBoard(kEvBoard, kEvPeer) {}
  // A drag through pts (canvas pixels of a 1000-wide board) as the canvas
  // sends it: start, a move per point, done on the last. With sent, what
  // waits leaves before the last point is sent.
  void drag(int32_t type, uint32_t color, const std::vector<std::pair<double, double>>& pts,
            std::vector<shared_const_buffer>* sent = nullptr) {
    auto e = addElement();
    {
      auto l = e->lock();
      e->type = type;
      e->size = 8;
      e->color = color;
    }
    for (size_t i = 0; i < pts.size(); ++i) {
      if (sent && i + 1 == pts.size()) {
        for (auto& f : release()) sent->push_back(std::move(f));
      }
      e->addData(static_cast<float>(pts[i].first), static_cast<float>(pts[i].second), 1000, 1000);
      QRectF r;
      {
        auto l = e->lock();
        r = ElementDataRenderer::geometryWithElementData(e.get(), 1000);
      }
      const auto units = [](double v) { return static_cast<int32_t>(v * 100); };
      createElementIncre(e, Rect{units(r.x()), units(r.y()), units(r.width()), units(r.height())},
                         i + 1 == pts.size(), false);
      auto l = e->lock();
      e->increData.clear();
    }
  }

};

// A canvas 1000 x 600 on board 57 (pages 1000 high), no media kit: peers'
// commands are handed to the board directly.
class CanvasEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    qorlenInitResources();
    savedData_ = QLCache::appDataPath;
    QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir("canvas-events-data"));
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([] { return std::unique_ptr<HXKit>(); });
    QLAccount::instance()->setUid(kEvSelf);
    SyncInfoHolder::instance()->setSyncInfo(new StandardSyncInfo());
    class_.addMember(kEvPeer, true, QStringLiteral("Ann"));
    class_.addMember(kEvPeer2, true);
    canvas_ = std::make_unique<ALPaintedItem>();
    canvas_->setWidth(1000);
    canvas_->setHeight(600);
    canvas_->setTotalPage(3);
    canvas_->setWbid(kEvBoard);
    board_ = canvas_->board();
    ASSERT_TRUE(qortest::waitFor([] { return AsyncCmdProcessor::globalInstance()->whiteboard(kEvBoard) != nullptr; }));
  }
  void TearDown() override {
    board_.reset();
    canvas_.reset();
    qortest::waitFor([] { return !AsyncCmdProcessor::globalInstance()->whiteboard(kEvBoard); });
    canvastest::releaseBoardGlobals({}, savedData_);
  }

  void receive(const std::shared_ptr<ZRMWhiteboardCommand>& cmd) {
    board_->receiveCommand(cmd);
    qortest::drainEvents();
  }
  QImage page(int k) {
    QImage p = canvas_->imageProvider()->pageImage(kEvBoard, k, true);
    return p;
  }
  QImage picture(int64_t uid, int eid) { return canvas_->imageCache()->image(uid, eid); }
  // A group pack from the peer with these elements of its model.
  std::shared_ptr<ZRMWhiteboardCommand> pack(const ZRMWhiteboardElementList& list, int eoe) {
    size_t raw = 0;
    int count = 0;
    const std::vector<char> zipped = EvPeerModel::packElements(list, true, &raw, &count);
    auto cmd = evCommand(ZRMWhiteboard::CmdGroupPack, kEvPeer, 0, 0, eoe,
                         {{"ge", true}, {"os", static_cast<uint64_t>(raw)}, {"zs", static_cast<uint64_t>(zipped.size())}},
                         std::vector<uint8_t>(zipped.begin(), zipped.end()));
    return cmd;
  }

  QString savedData_;
  canvastest::ClassDouble class_;
  std::unique_ptr<ALPaintedItem> canvas_;
  std::shared_ptr<QLWhiteboard> board_;
};

TEST_F(CanvasEvents, APeersStrokeGrowsInItsPictureThenLandsOnItsPage) {
  // A new doodle with 3 points starts the picture with all of them.
  receive(evDoodle(kEvPeer, 9, 0, {{0.1, 0.1}, {0.2, 0.15}, {0.3, 0.1}}, 0xffff0000u));
  QImage pic = picture(kEvPeer, 9);
  ASSERT_FALSE(pic.isNull());
  EXPECT_EQ(pic.size(), QSize(1000, 600));
  EXPECT_TRUE(canvastest::imageHas(pic, QRect(95, 95, 10, 10), Qt::red));     // the first point
  EXPECT_TRUE(canvastest::imageHas(pic, QRect(190, 130, 20, 20), Qt::red));   // towards the second
  EXPECT_FALSE(canvastest::imageHas(pic, QRect(400, 180, 60, 60), Qt::red));
  EXPECT_FALSE(canvastest::imageHas(page(0), QRect(95, 95, 120, 60), Qt::red));

  // An increment appends its points.
  receive(evDoodle(kEvPeer, 9, 0, {{0.4, 0.2}, {0.5, 0.25}, {0.6, 0.25}}, 0xffff0000u));
  pic = picture(kEvPeer, 9);
  EXPECT_TRUE(canvastest::imageHas(pic, QRect(420, 200, 80, 50), Qt::red));
  auto e = board_->findElement(9, kEvPeer);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->snapshot().data.size(), 6u * 8);

  // Done: the picture goes, the stroke is on page 0 and in the index.
  receive(evDoodle(kEvPeer, 9, 1, {}, 0xffff0000u));
  EXPECT_TRUE(picture(kEvPeer, 9).isNull());
  EXPECT_TRUE(canvastest::imageHas(page(0), QRect(95, 95, 10, 10), Qt::red));
  EXPECT_TRUE(canvastest::imageHas(page(0), QRect(420, 200, 80, 50), Qt::red));
  EXPECT_EQ(canvas_->elementMapper()->elementAt(QPointF(150, 125), 1000), e);

  // A cancelled stroke drops its picture and never reaches a page.
  receive(evDoodle(kEvPeer, 10, 0, {{0.8, 0.8}, {0.85, 0.85}}, 0xff0000ffu));
  EXPECT_FALSE(picture(kEvPeer, 10).isNull());
  receive(evDoodle(kEvPeer, 10, -1, {}, 0xff0000ffu));
  EXPECT_TRUE(picture(kEvPeer, 10).isNull());
  EXPECT_FALSE(canvastest::imageHas(page(0), QRect(790, 790, 70, 70), Qt::blue));
}

TEST_F(CanvasEvents, APeerWhoLosesTheDrawingRightLosesItsStrokeInProgress) {
  receive(evDoodle(kEvPeer, 14, 0, {{0.1, 0.5}, {0.2, 0.5}, {0.3, 0.5}}, 0xffff0000u));
  ASSERT_FALSE(picture(kEvPeer, 14).isNull());
  auto e = board_->findElement(14, kEvPeer);
  ASSERT_TRUE(e);
  // Not a number, or the own uid: nothing happens.
  canvas_->stopMemberDrawing(QStringLiteral("peer"));
  canvas_->stopMemberDrawing(QString::number(kEvSelf));
  EXPECT_FALSE(picture(kEvPeer, 14).isNull());
  canvas_->stopMemberDrawing(QString::number(kEvPeer));
  EXPECT_TRUE(picture(kEvPeer, 14).isNull());
  EXPECT_EQ(e->snapshot().status, StatusRemoved);
  EXPECT_FALSE(canvastest::imageHas(page(0), QRect(90, 490, 220, 20), Qt::red));
  // A finished stroke of the same member stays.
  receive(evDoodle(kEvPeer, 15, 1, {{0.6, 0.1}, {0.7, 0.2}, {0.7, 0.2}}, 0xff0000ffu));
  canvas_->stopMemberDrawing(QString::number(kEvPeer));
  EXPECT_TRUE(canvastest::imageHas(page(0), QRect(630, 130, 40, 40), Qt::blue));
}

TEST_F(CanvasEvents, APeersStrokeThatEndsBeforeTheCanvasCatchesUpIsDrawnOnce) {
  // A quick drag: the board has the stroke's start, increment and end (the
  // element is finished) before the canvas handles the first of their draw
  // events. The page must hold the stroke once, as a fresh drawing of the
  // board gives it (drawn again per event, its soft edges fill up).
  board_->receiveCommand(evDoodle(kEvPeer, 12, 0, {{0.1, 0.3}, {0.2, 0.35}, {0.3, 0.3}}, 0xffff0000u));
  board_->receiveCommand(evDoodle(kEvPeer, 12, 0, {{0.4, 0.35}, {0.5, 0.3}}, 0xffff0000u));
  board_->receiveCommand(evDoodle(kEvPeer, 12, 1, {}, 0xffff0000u));
  const QDeadlineTimer deadline(15000);
  for (;;) {
    auto e = board_->findElement(12, kEvPeer);
    if ((e && e->snapshot().status == StatusNormal) || deadline.hasExpired()) break;
    QThread::msleep(1);  // no events run meanwhile
  }
  qortest::drainEvents();
  const QImage live = page(0).convertToFormat(QImage::Format_RGBA8888);
  ASSERT_TRUE(canvastest::imageHas(live, QRect(190, 330, 20, 30), Qt::red));
  canvas_->renderAllElement();
  qortest::drainEvents();
  const QImage fresh = page(0).convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(live.size(), fresh.size());
  int differing = 0;
  for (int y = 0; y < live.height(); ++y)
    for (int x = 0; x < live.width(); ++x)
      differing += std::abs(qAlpha(live.pixel(x, y)) - qAlpha(fresh.pixel(x, y))) > 8 ? 1 : 0;
  EXPECT_EQ(differing, 0);
}

TEST_F(CanvasEvents, APeersDraggedRectangleAndLineStayOnTheBoardAndThePage) {
  // As in class: the peer's stroke ends, then a rectangle is dragged while
  // the stroke's last command still waits for its send slot: the
  // rectangle's start and moves merge into one command, its end leaves
  // alone; a line follows with all its commands merged into one.
  auto peer = std::make_shared<EvDrawingPeer>();
  std::vector<shared_const_buffer> frames;
  peer->drag(ElementDoodle, 0xffff0000u, {{100, 60}, {300, 80}});
  peer->drag(ElementRect, 0xff0000ffu, {{100, 200}, {160, 240}, {250, 300}, {400, 400}, {400, 400}}, &frames);
  peer->drag(ElementLine, 0xff0000ffu, {{550, 100}, {700, 100}, {900, 100}, {900, 100}});
  for (auto& f : peer->release()) frames.push_back(std::move(f));
  ASSERT_EQ(frames.size(), 4u);  // stroke, rectangle, rectangle's end, line
  for (const auto& f : frames) {
    auto cmd = ZRMWhiteboardCommand::initWithData(f);
    ASSERT_TRUE(cmd);
    cmd->uid = kEvPeer;
    receive(cmd);
  }
  ASSERT_EQ(board_->totalElementsCount(), 3u);
  for (const auto& e : board_->totalElements()) EXPECT_EQ(e->snapshot().status, StatusNormal);
  const QImage p = page(0);
  EXPECT_TRUE(canvastest::imageHas(p, QRect(96, 196, 8, 8), Qt::blue));     // the rectangle's corners
  EXPECT_TRUE(canvastest::imageHas(p, QRect(396, 396, 8, 8), Qt::blue));
  EXPECT_TRUE(canvastest::imageHas(p, QRect(246, 196, 8, 8), Qt::blue));    // its top edge
  EXPECT_FALSE(canvastest::imageHas(p, QRect(230, 280, 40, 40), Qt::blue));  // not filled
  EXPECT_TRUE(canvastest::imageHas(p, QRect(560, 96, 8, 8), Qt::blue));     // the line's start, middle and end
  EXPECT_TRUE(canvastest::imageHas(p, QRect(720, 96, 8, 8), Qt::blue));
  EXPECT_TRUE(canvastest::imageHas(p, QRect(890, 96, 8, 8), Qt::blue));
}

TEST_F(CanvasEvents, LaserPointersFollowThePeerAndPickOnlyKnownPictures) {
  const QImage teacherIcon(":/images/Icons/ic_wb_Laser.png");
  const QImage defaultIcon(":/images/Icons/ic_k12_laser_student.png");
  ASSERT_FALSE(teacherIcon.isNull());
  ASSERT_FALSE(defaultIcon.isNull());
  auto laser = [&](int64_t from, int eoe, nlohmann::json body, const std::vector<std::pair<double, double>>& pts) {
    receive(evCommand(ZRMWhiteboard::CmdCreate, from, ElementLaser, 0, eoe, std::move(body), canvastest::wirePoints(pts)));
  };
  // Two positions: the second stays (item pixels, no scroll offset).
  canvas_->setContentY(200, false);
  laser(kEvPeer, 0, {{"img", "ic_wb_Laser"}}, {{0.1, 0.2}, {0.3, 0.4}});
  ASSERT_EQ(canvas_->laserPointers().count(kEvPeer), 1u);
  EXPECT_NEAR(canvas_->laserPointers().at(kEvPeer).pos.x(), 300, 0.01);
  EXPECT_NEAR(canvas_->laserPointers().at(kEvPeer).pos.y(), 400, 0.01);
  EXPECT_EQ(canvas_->laserPointers().at(kEvPeer).image, teacherIcon);
  // A later picture name from the same peer keeps the first.
  laser(kEvPeer, 0, {{"img", "ic_k12_laser_student"}}, {{0.5, 0.5}});
  EXPECT_NEAR(canvas_->laserPointers().at(kEvPeer).pos.x(), 500, 0.01);
  EXPECT_EQ(canvas_->laserPointers().at(kEvPeer).image, teacherIcon);
  // eoe 1 takes the pointer away.
  laser(kEvPeer, 1, {{"img", "ic_wb_Laser"}}, {});
  EXPECT_EQ(canvas_->laserPointers().count(kEvPeer), 0u);

  // Names outside the two pictures show the default; a non-string is a
  // malformed command.
  struct Case {
    const char* what;
    nlohmann::json body;
    bool shown;
  };
  const Case cases[] = {
      {"path outside the icons", {{"img", "../../../tmp/evil"}}, true},
      {"missing icon", {{"img", "ic_no_such_icon"}}, true},
      {"no img", nlohmann::json::object(), true},
      {"img a number", {{"img", 42}}, false},
      {"img an object", {{"img", {{"a", 1}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    canvas_->memberLeaved(QString::number(kEvPeer2));
    laser(kEvPeer2, 0, c.body, {{0.25, 0.25}});
    ASSERT_EQ(canvas_->laserPointers().count(kEvPeer2), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_EQ(canvas_->laserPointers().at(kEvPeer2).image, defaultIcon);
    }
  }
}

TEST_F(CanvasEvents, ScrollCommandsMoveTheViewOnlyWithAFloatOffset) {
  QSignalSpy moved(canvas_.get(), &ALPaintedItem::curContentYChanged);
  struct Case {
    const char* what;
    nlohmann::json body;
    double y;     // curContentY afterwards
    int emitted;  // curContentYChanged count
  };
  const Case cases[] = {
      {"half a width", {{"op", "scrollTo"}, {"oy", 0.5}}, 500, 1},
      {"the same again", {{"op", "scrollTo"}, {"oy", 0.5}}, 500, 1},
      {"integer offset", {{"op", "scrollTo"}, {"oy", 1}}, 500, 0},
      {"offset as text", {{"op", "scrollTo"}, {"oy", "0.7"}}, 500, 0},
      {"other op", {{"op", "scrollBy"}, {"oy", 0.7}}, 500, 0},
      {"op not a string", {{"op", 1}, {"oy", 0.7}}, 500, 0},
      {"body an array", nlohmann::json::array({1, 2}), 500, 0},
      {"back to the top", {{"op", "scrollTo"}, {"oy", 0.0}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    moved.clear();
    receive(evCommand(ZRMWhiteboard::CmdScroll, kEvPeer, 1, 0, 0, c.body));
    EXPECT_EQ(canvas_->curContentY(), c.y);
    ASSERT_EQ(moved.count(), c.emitted);
    if (c.emitted) {
      EXPECT_EQ(moved.front().front().toDouble(), c.y);
    }
  }
}

TEST_F(CanvasEvents, ErasesAndClearPacksLeaveThePagesAndTheIndex) {
  // Two peer strokes on page 0: red at the left, blue at the right.
  receive(evDoodle(kEvPeer, 1, 1, {{0.1, 0.1}, {0.2, 0.2}, {0.2, 0.2}}, 0xffff0000u));
  receive(evDoodle(kEvPeer, 2, 1, {{0.7, 0.1}, {0.8, 0.2}, {0.8, 0.2}}, 0xff0000ffu));
  ASSERT_TRUE(canvastest::imageHas(page(0), QRect(140, 140, 20, 20), Qt::red));
  ASSERT_TRUE(canvastest::imageHas(page(0), QRect(740, 140, 20, 20), Qt::blue));

  // A pack that clears the peer's own elements (eoe -3) and brings back the
  // red one only, under its own eid: the blue stroke leaves the page and the
  // mapper, the red one stays on both.
  EvPeerModel model(kEvPeer);
  auto red = model.addElement();
  *red = *board_->findElement(1, kEvPeer);
  receive(pack({red}, -3));
  EXPECT_EQ(board_->totalElementsCount(), 1u);
  ASSERT_TRUE(board_->findElement(1, kEvPeer));
  EXPECT_EQ(board_->findElement(1, kEvPeer)->snapshot().status, StatusNormal);
  EXPECT_TRUE(canvastest::imageHas(page(0), QRect(140, 140, 20, 20), Qt::red));
  EXPECT_FALSE(canvastest::imageHas(page(0), QRect(700, 80, 120, 140), Qt::blue));
  EXPECT_EQ(canvas_->elementMapper()->elementAt(QPointF(750, 150), 1000), nullptr);

  // An erase takes the red one off.
  receive(evCommand(ZRMWhiteboard::CmdErase, kEvPeer, 1, 0, 0,
                    {{"eids", nlohmann::json::array({{{"eid", 1}, {"euid", kEvPeer}}})}}));
  EXPECT_EQ(board_->totalElementsCount(), 0u);
  EXPECT_FALSE(canvastest::imageHas(page(0), QRect(80, 80, 140, 140), Qt::red));

  // A pack after clearing everything (eoe -2): own drawing and peers' go,
  // the pack's element shows.
  canvastest::addDoodle(*board_, {{500, 500}, {560, 560}}, 1000, 0xff00ff00u, 10);
  canvas_->renderAllElement();
  ASSERT_TRUE(canvastest::imageHas(page(0), QRect(520, 520, 20, 20), Qt::green));
  receive(evDoodle(kEvPeer, 3, 0, {{0.3, 0.3}, {0.35, 0.35}}, 0xff0000ffu));
  QSignalSpy changed(canvas_.get(), &ALPaintedItem::imageChanged);
  auto blue = model.addElement();
  *blue = *board_->findElement(3, kEvPeer);
  {
    auto l = blue->lock();
    blue->status = StatusNormal;
  }
  // The peer's stroke in progress comes back finished under the same eid.
  receive(pack({blue}, -2));
  EXPECT_EQ(board_->totalElementsCount(), 1u);
  ASSERT_TRUE(board_->findElement(3, kEvPeer));
  EXPECT_EQ(board_->findElement(3, kEvPeer)->snapshot().status, StatusNormal);
  EXPECT_FALSE(canvastest::imageHas(page(0), QRect(500, 500, 80, 80), Qt::green));
  EXPECT_TRUE(canvastest::imageHas(page(0), QRect(290, 290, 70, 70), Qt::blue));
  EXPECT_EQ(canvas_->elementMapper()->elementAt(QPointF(530, 530), 1000), nullptr);
  EXPECT_GE(changed.count(), 3);  // every page reloads
}

TEST_F(CanvasEvents, SyncRepliesRebuildThePagesOnlyWhenComplete) {
  auto done = canvastest::addDoodle(*board_, {{100, 100}, {200, 200}}, 1000, 0xffff0000u, 10);
  auto drawing = canvastest::addDoodle(*board_, {{600, 100}, {700, 200}}, 1000, 0xff0000ffu, 10);
  {
    auto l = drawing->lock();
    drawing->status = StatusDrawing;
    drawing->uid = kEvPeer;
  }
  auto reply = [&](int eoe, nlohmann::json body) {
    auto msg = std::make_shared<WbLocalMsg>();
    msg->command = evCommand(ZRMWhiteboard::CmdSyncReply, kEvPeer, 1, 0, eoe, std::move(body));
    msg->primaryElements = {done};
    msg->secondaryElements = {drawing};
    QCoreApplication::postEvent(canvas_.get(), new QLDrawEvent(msg));
    qortest::drainEvents();
  };
  // Incomplete, malformed or unknown replies change nothing.
  reply(0, {{"op", "syncAll"}});
  reply(1, {{"op", 3}});
  reply(1, nlohmann::json::array());
  reply(1, {{"op", "syncOther"}});
  EXPECT_FALSE(canvastest::imageHas(page(0), QRect(140, 140, 20, 20), Qt::red));
  EXPECT_TRUE(picture(kEvPeer, drawing->eid).isNull());

  reply(1, {{"op", "syncAll"}});
  EXPECT_TRUE(canvastest::imageHas(page(0), QRect(140, 140, 20, 20), Qt::red));
  // The element in progress is the peer's picture, not on the page.
  EXPECT_FALSE(canvastest::imageHas(page(0), QRect(640, 140, 20, 20), Qt::blue));
  EXPECT_TRUE(canvastest::imageHas(picture(kEvPeer, drawing->eid), QRect(640, 140, 20, 20), Qt::blue));
}

TEST_F(CanvasEvents, MalformedEditsAreIgnored) {
  receive(evDoodle(kEvPeer, 5, 1, {{0.1, 0.1}, {0.2, 0.2}, {0.2, 0.2}}, 0xffff0000u));
  const QImage before = page(0);
  for (const nlohmann::json& body :
       {nlohmann::json::object(), nlohmann::json{{"touch", 1}}, nlohmann::json::array(), nlohmann::json("began")}) {
    SCOPED_TRACE(body.dump());
    auto msg = std::make_shared<WbLocalMsg>();
    msg->command = evCommand(ZRMWhiteboard::CmdEdit, kEvPeer, 1, 0, 0, body);
    msg->primaryElements = {board_->findElement(5, kEvPeer)};
    QCoreApplication::postEvent(canvas_.get(), new QLDrawEvent(msg));
    qortest::drainEvents();
    EXPECT_TRUE(picture(kEvPeer, 5).isNull());
    EXPECT_EQ(page(0), before);
  }
}

TEST_F(CanvasEvents, BoardFilesSaveAndOpenThroughTheCanvas) {
  const QString dir = QString::fromStdString(hxtest::makeTempDir("canvas-file"));
  QSignalSpy aboutToSend(canvas_.get(), &ALPaintedItem::aboutToSendGroupElements);
  QSignalSpy moved(canvas_.get(), &ALPaintedItem::curContentYChanged);
  const QString file = dir + "/lesson.QorJson";
  EXPECT_EQ(canvas_->saveElementsToFile(file), WbDataTransformer::EmptyData);
  EXPECT_FALSE(QFile::exists(file));

  canvastest::addDoodle(*board_, {{100, 100}, {300, 200}}, 1000, 0xffff0000u, 10);
  receive(evDoodle(kEvPeer, 3, 1, {{0.6, 0.1}, {0.7, 0.2}, {0.7, 0.2}}, 0xff0000ffu));
  // A file URL works as well as a path.
  EXPECT_EQ(canvas_->saveElementsToFile(QUrl::fromLocalFile(file).toString()), WbDataTransformer::Succeeded);

  canvas_->setContentY(300, false);
  EXPECT_EQ(canvas_->loadElementsFromFile(file), WbDataTransformer::Succeeded);
  EXPECT_EQ(canvas_->curContentY(), 0);
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved.front().front().toDouble(), 0.0);
  EXPECT_EQ(aboutToSend.count(), 1);
  const auto all = board_->totalElements();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& e : all) EXPECT_EQ(e->snapshot().uid, kEvSelf);  // the file's elements are now ours
  EXPECT_TRUE(canvastest::imageHas(page(0), QRect(180, 130, 40, 40), Qt::red));
  EXPECT_TRUE(canvastest::imageHas(page(0), QRect(630, 130, 40, 40), Qt::blue));

  // Files that do not load whole are refused: the board, its pages and
  // the view stay as they were and nothing is sent.
  QByteArray whole;
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    whole = f.readAll();
  }
  // A changed element no longer matches the file's digest.
  QByteArray otherDigest = whole;
  ASSERT_TRUE(otherDigest.contains("\"Size\": 10"));
  otherDigest.replace("\"Size\": 10", "\"Size\": 11");
  struct BadFile {
    const char* what;
    const char* name;
    QByteArray bytes;  // null: no file
    int result;
  };
  const BadFile bads[] = {
      {"foreign bytes", "/bad.QorDoc", "not base64 of anything useful", WbDataTransformer::VerifyFailed},
      {"truncated", "/cut.QorJson", whole.left(whole.size() / 2), WbDataTransformer::EmptyData},
      {"another digest", "/digest.QorJson", otherDigest, WbDataTransformer::VerifyFailed},
      {"a picture under a board name", "/photo.QorJson", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10),
       WbDataTransformer::EmptyData},
      {"missing", "/none.QorJson", QByteArray(), WbDataTransformer::OpenFileFailed},
      {"no board extension", "/notes.txt", "{}", WbDataTransformer::UnsupportedFile},
  };
  canvas_->setContentY(120, false);
  const QImage before = page(0);
  for (const BadFile& c : bads) {
    SCOPED_TRACE(c.what);
    const QString path = dir + c.name;
    if (!c.bytes.isNull()) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
    moved.clear();
    EXPECT_EQ(canvas_->loadElementsFromFile(path), c.result);
    EXPECT_EQ(board_->totalElementsCount(), 2u);
    EXPECT_EQ(canvas_->curContentY(), 120);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(aboutToSend.count(), 1);
    EXPECT_EQ(page(0), before);
  }

  // A send that is not the canvas's does not end its wait.
  QSignalSpy finished(canvas_.get(), &ALPaintedItem::groupElementsSentFinished);
  QMetaObject::invokeMethod(canvas_.get(), "onSendGroupElementsFinished", Q_ARG(QByteArray, QByteArray("other")));
  EXPECT_EQ(finished.count(), 0);
}

}  // namespace
