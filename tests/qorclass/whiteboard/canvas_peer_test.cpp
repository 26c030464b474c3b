// A peer's drawing on the canvas in a real window (Xvfb), over the loopback
// call: a student's fixture facade sends a stroke and its laser pointer to
// the teacher's canvas, which shows them as they come; the teacher then
// opens a board file, and the student receives it as group packs that clear
// its board first. The screenshots are kept.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
// clang-format on

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

#include "canvas_call.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/wbdatatransformer.h"
#include "qorclass/res/QLResources.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"
// After the Qt headers (Xlib macros).
#include "support/qt/x_screen.h"

namespace {

constexpr int64_t kPeerTeacher = 880091;
constexpr int64_t kPeerStudent = 880092;
constexpr int kPeerBoard = hxtest::FacadeCall::kBoardId;
constexpr int kPeerSecondBoard = kPeerBoard + 1;

// The student's view of the board: what its group packs rebuild.
struct PeerSideModel : ZRMWhiteboard {
  PeerSideModel() : ZRMWhiteboard(kPeerBoard, kPeerStudent, nullptr) {}
};

// Screenshots and page images alike: any pixel of the colour counts.
bool peerHas(const QImage& image, const QRect& box, const QColor& color, int tol = 60) {
  return canvastest::imageHas(image, box, color, tol, false);
}

std::shared_ptr<ZRMWhiteboardCommand> peerCmd(int32_t et, int32_t eid, int32_t eoe, nlohmann::json body,
                                              const std::vector<std::pair<double, double>>& pts) {
  return canvastest::createCommand(kPeerBoard, et, eid, eoe, std::move(body), pts);
}

std::vector<std::shared_ptr<ZRMWhiteboardCommand>> peerPacks(const hxtest::RecordingBoard& board) {
  std::vector<std::shared_ptr<ZRMWhiteboardCommand>> out;
  for (const auto& c : board.commands())
    if (c->c == ZRMWhiteboard::CmdGroupPack) out.push_back(c);
  return out;
}

TEST(CanvasPeer, APeersDrawingShowsLiveAndAnOpenedFileReachesThePeer) {
  qorlenInitResources();
  canvastest::CanvasCall rig(91, kPeerTeacher, kPeerStudent, kPeerBoard);
  ASSERT_EQ(rig.start(7575, true, QStringLiteral("Bea")), "");
  rig.cls.role_ = 1;
  auto& student = rig.student();
  ALPaintedItem::registerQmlType();
  rig.useTempDataFolder("canvas-peer-data");
  std::string error;
  auto view = canvastest::showBoardView(kPeerBoard, error);
  ASSERT_TRUE(view) << error;
  auto* canvas = canvastest::boardCanvas(*view);
  auto board = canvas->board();
  QDir().mkpath(qortest::artifactsDir());

  // The student's red stroke in progress: three points (x 0.1 .. 0.5 of
  // the width, y 0.3), shown from the peer's picture before it is done.
  const nlohmann::json stroke = {{"rx", 5000},    {"ry", 25000}, {"rw", 50000}, {"rh", 10000},
                                 {"color", -65536}, {"size", 12},  {"pattern", 1}};
  student.board->sendCommand(peerCmd(ElementDoodle, 1, 0, stroke, {{0.1, 0.3}, {0.3, 0.3}, {0.5, 0.3}}));
  QImage shot;
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        shot = qortest::grabXScreen();
        return !shot.isNull() && peerHas(shot, QRect(170, 172, 20, 16), Qt::red);
      },
      30000));
  EXPECT_FALSE(peerHas(shot, QRect(400, 400, 40, 40), Qt::red));
  EXPECT_TRUE(shot.copy(0, 0, 600, 600).save(qortest::artifactsDir() + "/canvas_peer_stroke_live.png"));

  // More points, then done: the stroke is on page 0 and on the screen.
  student.board->sendCommand(peerCmd(ElementDoodle, 1, 0, stroke, {{0.6, 0.35}, {0.7, 0.35}}));
  student.board->sendCommand(peerCmd(ElementDoodle, 1, 1, stroke, {}));
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        auto e = board->findElement(1, kPeerStudent);
        return e && e->snapshot().status == StatusNormal;
      },
      30000));
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        shot = qortest::grabXScreen();
        return peerHas(shot, QRect(110, 172, 130, 16), Qt::red) &&
               peerHas(canvas->imageProvider()->pageImage(kPeerBoard, 0, true), QRect(170, 172, 20, 16), Qt::red);
      },
      30000));

  // The student's laser pointer: its blue picture at (0.75, 0.75) of the
  // width.
  student.board->sendCommand(peerCmd(ElementLaser, 0, 0, {{"img", "ic_k12_laser_student"}}, {{0.75, 0.75}}));
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        shot = qortest::grabXScreen();
        return peerHas(shot, QRect(445, 445, 10, 10), QColor(30, 110, 235), 40);
      },
      30000));
  EXPECT_TRUE(shot.copy(0, 0, 600, 600).save(qortest::artifactsDir() + "/canvas_peer_stroke_laser.png"));
  student.board->sendCommand(peerCmd(ElementLaser, 0, 1, {{"img", "ic_k12_laser_student"}}, {}));
  ASSERT_TRUE(qortest::waitFor([&] { return canvas->laserPointers().empty(); }, 30000));

  // The teacher opens a board file: the canvas shows it and the student
  // receives it in group packs, the first clearing its board (eoe -2).
  QSignalSpy finished(canvas, &ALPaintedItem::groupElementsSentFinished);
  const QString file = QString::fromStdString(hxtest::testDataDir()) + "/whiteboard/lesson.QorJson";
  EXPECT_EQ(canvas->loadElementsFromFile(file), WbDataTransformer::Succeeded);
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
  ASSERT_TRUE(qortest::waitFor([&] { return !peerPacks(*student.board).empty(); }, 30000));
  const auto packs = peerPacks(*student.board);
  EXPECT_EQ(packs.front()->eoe, -2);
  PeerSideModel model;
  for (const auto& p : packs) {
    auto copy = std::make_shared<ZRMWhiteboardCommand>(*p);
    copy->uid = kPeerTeacher;
    model.receiveCommand(copy);
  }
  const auto mine = board->totalElements();
  const auto theirs = model.totalElements();
  ASSERT_EQ(mine.size(), 3u);
  ASSERT_EQ(theirs.size(), mine.size());
  for (size_t i = 0; i < mine.size(); ++i) {
    const auto a = mine[i]->snapshot();
    const auto b = theirs[i]->snapshot();
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.eid, a.eid);
    EXPECT_EQ(b.uid, kPeerTeacher);
    EXPECT_EQ(b.rx, a.rx);
    EXPECT_EQ(b.rw, a.rw);
    EXPECT_EQ(b.color, a.color);
    if (a.type != ElementImage) {
      EXPECT_EQ(b.data, a.data);
    } else {
      EXPECT_FALSE(b.data.empty());  // the picture travelled with the pack
    }
  }
  // The student's stroke is gone from the teacher's screen (left of the
  // file's red picture at x 120 .. 216); the file's text (red) is on page 0
  // at its place (x 0.05 .. 0.45, y 0.6 .. 0.68).
  const bool cleared = qortest::waitFor(
      [&] {
        shot = qortest::grabXScreen();
        return !peerHas(shot, QRect(60, 172, 50, 14), Qt::red) &&
               peerHas(shot, QRect(130, 190, 70, 70), QColor(220, 20, 20));
      },
      30000);
  EXPECT_TRUE(shot.copy(0, 0, 600, 600).save(qortest::artifactsDir() + "/canvas_peer_file_opened.png"));
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(peerHas(canvas->imageProvider()->pageImage(kPeerBoard, 0, true), QRect(30, 360, 240, 48), Qt::red));

  // The peer's canvas, page by page: a second canvas of the same size is
  // given the packs the student received, in their order, through its
  // board's receive path. It runs in this process, so it holds board
  // kPeerSecondBoard (the pipeline keeps one board per id). Its pages must
  // equal the teacher's.
  rig.cls.addMember(kPeerTeacher, true);
  ALPaintedItem second;
  second.setWidth(600);
  second.setHeight(600);
  second.setCellRadioWH(1.0);
  second.setTotalPage(3);
  QLAccount::instance()->setUid(kPeerStudent);  // the second canvas draws as the student
  second.setWbid(kPeerSecondBoard);
  QLAccount::instance()->setUid(kPeerTeacher);
  auto secondBoard = second.board();
  ASSERT_TRUE(secondBoard);
  // Something drawn before the packs: the first pack (eoe -2) clears it.
  canvastest::addDoodle(*secondBoard, {{300, 100}, {500, 120}}, 600, 0xff00c000u, 8);
  second.renderAllElement();
  for (const auto& p : packs) {
    auto copy = std::make_shared<ZRMWhiteboardCommand>(*p);
    copy->uid = kPeerTeacher;
    copy->wbid = kPeerSecondBoard;
    secondBoard->receiveCommand(copy);
    qortest::drainEvents();
  }
  ASSERT_EQ(secondBoard->totalElementsCount(), mine.size());
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const QImage a = canvas->imageProvider()->pageImage(kPeerBoard, k, true).convertToFormat(QImage::Format_RGBA8888);
    const QImage b = second.imageProvider()->pageImage(kPeerSecondBoard, k, true).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0, drawn = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const QColor ca = a.pixelColor(x, y), cb = b.pixelColor(x, y);
        if (ca.alpha() > 0) ++drawn;
        if (std::abs(ca.red() - cb.red()) > 16 || std::abs(ca.green() - cb.green()) > 16 ||
            std::abs(ca.blue() - cb.blue()) > 16 || std::abs(ca.alpha() - cb.alpha()) > 16)
          ++differing;
      }
    }
    // At most 0.1 % of the page differs (anti-aliased edges).
    EXPECT_LE(differing, a.width() * a.height() / 1000) << drawn << " drawn pixels";
    if (k == 0) {
      EXPECT_GT(drawn, 1000);
    }
  }
  EXPECT_FALSE(peerHas(second.imageProvider()->pageImage(kPeerSecondBoard, 0, true), QRect(300, 95, 200, 30),
                       QColor(0, 192, 0)));
  QImage sidebyside(1200, 600, QImage::Format_RGBA8888);
  sidebyside.fill(Qt::white);
  {
    QPainter painter(&sidebyside);
    painter.drawImage(0, 0, canvas->imageProvider()->pageImage(kPeerBoard, 0, true));
    painter.drawImage(600, 0, second.imageProvider()->pageImage(kPeerSecondBoard, 0, true));
  }
  EXPECT_TRUE(sidebyside.save(qortest::artifactsDir() + "/canvas_peer_pages_both_sides.png"));
}

}  // namespace
