// The canvas under Qt's threaded render loop (this program runs with
// QSG_RENDER_LOOP=threaded on Xvfb): paint() runs on the scene graph's render
// thread while the GUI thread handles the user's mouse and the library's
// command queue applies a peer's commands to the same board on its own
// threads. The user draws a doodle and then drags it, one mouse step per
// frame, while the peer draws strokes and moves its laser pointer. Nothing
// may be lost on either side: every stroke ends whole on the board and on the
// page, and the peer receives every point the user drew. Built for the
// thread sanitizer too, where a paint reading the GUI thread's drawing state
// unlocked is reported.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
// clang-format on

#include <gtest/gtest.h>

#include <QDir>
#include <QtQml/qqml.h>
#include <QTest>
#include <QThread>

#include <atomic>

#include "../canvas_call.h"
#include "qorclass/res/QLResources.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "qorclass/whiteboard/mgrs/elementimagecache.h"
#include "support/qt/qt_wait.h"
// After the Qt headers (Xlib macros).
#include "support/qt/x_screen.h"

namespace rtcanvas {

constexpr int64_t kTeacher = 880181;
constexpr int64_t kStudent = 880182;
constexpr int kBoard = hxtest::FacadeCall::kBoardId;
constexpr uint32_t kPeerBlue = 0xff0000ffu;

std::atomic<QThread*> g_guiThread{nullptr};
std::atomic<int> g_renderPaints{0};
std::atomic<int> g_guiPaints{0};

// The canvas as QML makes it, counting on which thread paint() runs.
class ProbeCanvas : public ALPaintedItem {
  Q_OBJECT
 public:
  explicit ProbeCanvas(QQuickItem* parent = nullptr) : ALPaintedItem(parent) {}
  void paint(QPainter* painter) override {
    if (QThread::currentThread() == g_guiThread.load()) {
      ++g_guiPaints;
    } else {
      ++g_renderPaints;
    }
    ALPaintedItem::paint(painter);
  }
};

std::shared_ptr<ZRMWhiteboardCommand> create(int32_t et, int32_t eid, int32_t eoe, nlohmann::json body,
                                             const std::vector<std::pair<double, double>>& pts) {
  return canvastest::createCommand(kBoard, et, eid, eoe, std::move(body), pts);
}

// The peer's strokes: stroke i runs along y = 0.05 + 0.07 i (widths) from
// x 0.55 to 0.95, sent as a start with 3 points, 3 increments of 2 points and
// the end: 5 commands, 9 points.
constexpr int kPeerStrokes = 12;
constexpr int kPeerPoints = 9;
double peerY(int i) { return 0.05 + 0.07 * i; }
std::shared_ptr<ZRMWhiteboardCommand> peerStrokeCommand(int i, int step) {
  const double y = peerY(i);
  const nlohmann::json body = {{"rx", 53000},   {"ry", static_cast<int>(y * 100000) - 2000},
                               {"rw", 44000},   {"rh", 4000},
                               {"color", static_cast<int32_t>(kPeerBlue)}, {"size", 8}, {"pattern", 1}};
  const int eid = 100 + i;
  switch (step) {
    case 0: return create(ElementDoodle, eid, 0, body, {{0.55, y}, {0.60, y}, {0.65, y}});
    case 1: return create(ElementDoodle, eid, 0, body, {{0.70, y}, {0.75, y}});
    case 2: return create(ElementDoodle, eid, 0, body, {{0.80, y}, {0.85, y}});
    case 3: return create(ElementDoodle, eid, 0, body, {{0.90, y}, {0.95, y}});
    default: return create(ElementDoodle, eid, 1, body, {});
  }
}

// Lets the render thread paint once after a step that asked for a repaint.
// The count is taken before the step: a mouse step may be painted while
// QTest still handles it.
bool paintedSince(int before) {
  return qortest::waitFor([&] { return g_renderPaints.load() > before; }, 10000);
}

TEST(CanvasRenderThread, UserDragsWhilePeerCommandsApplyToTheSameBoard) {
  qorlenInitResources();
  g_guiThread = QThread::currentThread();
  canvastest::CanvasCall rig(88, kTeacher, kStudent);
  ASSERT_EQ(rig.start(7676, true, QStringLiteral("Bea")), "");
  rig.cls.role_ = 1;
  auto& student = rig.student();
  qmlRegisterType<ProbeCanvas>("ALPaintedItem", 1, 0, "ALPaintedItem");
  std::string error;
  auto view = canvastest::showBoardView(kBoard, error);
  ASSERT_TRUE(view) << error;
  auto* canvas = canvastest::boardCanvas(*view);
  ASSERT_NE(qobject_cast<ProbeCanvas*>(canvas), nullptr);
  auto board = canvas->board();
  // The render loop is the threaded one: the canvas paints off the GUI
  // thread.
  const int paintsBefore = g_renderPaints.load();
  canvas->update();
  ASSERT_TRUE(paintedSince(paintsBefore)) << "paint never ran off the GUI thread (QSG_RENDER_LOOP=threaded not in effect?)";

  // 1. The user draws a red doodle along (60 + 3t, 60 + 7t), t = 0 .. 60,
  // one mouse step per frame, while the peer's strokes arrive: one of the
  // peer's commands goes out before each step.
  canvas->setPenColor(Qt::red);
  canvas->setPenWidth(8);
  canvas->setPenShape(ElementDoodle);
  canvas->setPenMode(ALPaintedItem::PenDraw);
  const auto doodleAt = [](int t) { return QPoint(60 + 3 * t, 60 + 7 * t); };
  constexpr int kSteps = kPeerStrokes * 5;
  int framesSeen = 0;
  QTest::mouseMove(view.get(), doodleAt(0));
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, doodleAt(0));
  for (int t = 1; t <= kSteps; ++t) {
    student.board->sendCommand(peerStrokeCommand((t - 1) / 5, (t - 1) % 5));
    const int before = g_renderPaints.load();
    QTest::mouseMove(view.get(), doodleAt(t));
    if (paintedSince(before)) ++framesSeen;
  }
  QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, doodleAt(kSteps));
  EXPECT_EQ(framesSeen, kSteps);

  // Every peer stroke ends whole on the board.
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        for (int i = 0; i < kPeerStrokes; ++i) {
          auto e = board->findElement(100 + i, kStudent);
          if (!e || e->snapshot().status != StatusNormal) return false;
        }
        return true;
      },
      30000));
  for (int i = 0; i < kPeerStrokes; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board->findElement(100 + i, kStudent)->snapshot().data.size(), size_t(kPeerPoints) * 8);
  }

  // The user's doodle: press, every step and the release, on the board and
  // at the peer (the sum of what its increments carried), which got the end.
  std::vector<ZRMWhiteboardElementPtr> own;
  for (const auto& e : board->totalElements())
    if (e->snapshot().uid == kTeacher) own.push_back(e);
  ASSERT_EQ(own.size(), 1u);
  const ZRMWhiteboardElement doodle = own.front()->snapshot();
  EXPECT_EQ(doodle.status, StatusNormal);
  EXPECT_EQ(doodle.data.size(), size_t(kSteps + 2) * 8);
  const auto pointsAtPeer = [&] {
    size_t n = 0;
    bool ended = false;
    for (const auto& c : student.board->commands()) {
      if (c->c != ZRMWhiteboard::CmdCreate || c->eid != doodle.eid) continue;
      n += c->payload.size() / 8;
      ended = ended || c->eoe == 1;
    }
    return ended ? n : 0;
  };
  ASSERT_TRUE(qortest::waitFor([&] { return pointsAtPeer() != 0; }, 30000));
  EXPECT_EQ(pointsAtPeer(), size_t(kSteps + 2));

  // 2. The user drags the doodle 60 pixels down, one step per frame, while
  // the peer moves its laser pointer and draws one more stroke.
  canvas->setPenMode(ALPaintedItem::PenSelect);
  const QPoint grab = doodleAt(30);
  QTest::mouseMove(view.get(), grab);
  QTest::mouseMove(view.get(), grab + QPoint(1, 1));
  QTest::mouseMove(view.get(), grab);
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, grab);
  framesSeen = 0;
  constexpr int kMoveSteps = 30;
  for (int s = 1; s <= kMoveSteps; ++s) {
    if (s > 10 && s <= 15) {
      student.board->sendCommand(peerStrokeCommand(kPeerStrokes, s - 11));
    } else {
      student.board->sendCommand(create(ElementLaser, 0, 0, {{"img", "ic_k12_laser_student"}}, {{0.8, 0.02 * s}}));
    }
    const int before = g_renderPaints.load();
    QTest::mouseMove(view.get(), grab + QPoint(0, 2 * s));
    if (paintedSince(before)) ++framesSeen;
  }
  QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, grab + QPoint(0, 2 * kMoveSteps));
  EXPECT_EQ(framesSeen, kMoveSteps);
  student.board->sendCommand(create(ElementLaser, 0, 1, {{"img", "ic_k12_laser_student"}}, {}));
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        auto e = board->findElement(100 + kPeerStrokes, kStudent);
        return e && e->snapshot().status == StatusNormal && canvas->laserPointers().empty();
      },
      30000));
  EXPECT_EQ(board->findElement(100 + kPeerStrokes, kStudent)->snapshot().data.size(), size_t(kPeerPoints) * 8);
  EXPECT_EQ(board->selfSelectedElementsCount(), 0u);
  EXPECT_EQ(own.front()->snapshot().status, StatusNormal);
  EXPECT_EQ(canvas->imageCache()->userCount(), 0u);

  // The pages: the doodle only where it was moved to, every peer stroke at
  // its place.
  WbViewImgProvider* provider = canvas->imageProvider();
  const QImage page = provider->pageImage(kBoard, 0, true);
  ASSERT_FALSE(page.isNull());
  EXPECT_TRUE(canvastest::imageHas(page, QRect(58, 116, 6, 8), Qt::red));   // start, moved down by 60
  EXPECT_FALSE(canvastest::imageHas(page, QRect(58, 56, 6, 8), Qt::red));   // start before the move
  EXPECT_TRUE(canvastest::imageHas(page, QRect(235, 535, 10, 10), Qt::red));  // end, moved
  for (int i = 0; i <= kPeerStrokes; ++i) {
    SCOPED_TRACE(i);
    const int y = static_cast<int>(peerY(i) * 600);
    EXPECT_TRUE(canvastest::imageHas(page, QRect(340, y - 3, 6, 6), QColor(kPeerBlue)));
    EXPECT_TRUE(canvastest::imageHas(page, QRect(545, y - 3, 6, 6), QColor(kPeerBlue)));  // the last increment
  }
  // The screen shows the same (screenshot kept).
  QImage shot;
  const bool shown = qortest::waitFor(
      [&] {
        shot = qortest::grabXScreen();
        return !shot.isNull() && canvastest::imageHas(shot, QRect(58, 116, 6, 8), Qt::red) &&
               canvastest::imageHas(shot, QRect(545, static_cast<int>(peerY(kPeerStrokes) * 600) - 3, 6, 6), QColor(kPeerBlue));
      },
      30000);
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.copy(0, 0, 600, 600).save(qortest::artifactsDir() + "/canvas_render_thread.png"));
  EXPECT_TRUE(shown);
  EXPECT_EQ(g_guiPaints.load(), 0);
}

}  // namespace rtcanvas

#include "canvas_render_thread_test.moc"
