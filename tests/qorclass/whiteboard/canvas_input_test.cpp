// Drawing on the canvas with the mouse in a real window (Xvfb): the client's
// own facade sends what the canvas does to a student's fixture facade whose
// base board records it. Each gesture is checked on the page images, on the
// screen and in what the student received. The screenshot is kept.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
// clang-format on

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "canvas_call.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "qorclass/whiteboard/mgrs/elementmapper.h"
#include "support/qt/qt_wait.h"
// After the Qt headers (Xlib macros).
#include "support/qt/x_screen.h"

namespace {

constexpr int64_t kInputTeacher = 880081;
constexpr int64_t kInputStudent = 880082;
constexpr int kInputBoard = hxtest::FacadeCall::kBoardId;

std::atomic<int64_t> g_inputNow{1000};
int64_t inputClock() { return g_inputNow.load(); }

// Commands of type c (and with eoe when given) the student received.
std::vector<std::shared_ptr<ZRMWhiteboardCommand>> inputReceived(const hxtest::RecordingBoard& board, int32_t c,
                                                                  int eoe = 99) {
  std::vector<std::shared_ptr<ZRMWhiteboardCommand>> out;
  for (const auto& cmd : board.commands())
    if (cmd->c == c && (eoe == 99 || cmd->eoe == eoe)) out.push_back(cmd);
  return out;
}

// Any pixel of the page image in the box with the colour.
bool pageHas(const QImage& page, const QRect& box, const QColor& color) {
  return canvastest::imageHas(page, box, color, 40);
}

void drag(QQuickView& view, QPoint from, QPoint to, int steps) {
  QTest::mouseMove(&view, from);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= steps; ++i) QTest::mouseMove(&view, from + (to - from) * i / steps);
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
}

TEST(CanvasInput, GesturesReachThePagesTheScreenAndThePeer) {
  canvastest::CanvasCall rig(81, kInputTeacher, kInputStudent, kInputBoard);
  ASSERT_EQ(rig.start(7474, true), "");
  rig.cls.role_ = 1;
  auto& student = rig.student();
  ALPaintedItem::registerQmlType();
  ALPaintedItem::setClock(&inputClock);
  struct ClockReset {
    ~ClockReset() { ALPaintedItem::setClock(nullptr); }
  } clockReset;
  std::string error;
  auto view = canvastest::showBoardView(kInputBoard, error);
  ASSERT_TRUE(view) << error;
  auto* canvas = canvastest::boardCanvas(*view);
  auto board = canvas->board();
  WbViewImgProvider* provider = canvas->imageProvider();
  auto page0 = [&] { return provider->pageImage(kInputBoard, 0, true); };

  // A red doodle: increments (eoe 0), then done (eoe 1); red on page 0.
  canvas->setPenColor(Qt::red);
  canvas->setPenWidth(8);
  canvas->setPenShape(ElementDoodle);
  canvas->setPenMode(ALPaintedItem::PenDraw);
  drag(*view, QPoint(100, 180), QPoint(200, 230), 10);
  ASSERT_TRUE(qortest::waitFor([&] { return !inputReceived(*student.board, 1, 1).empty(); }, 30000));
  EXPECT_FALSE(inputReceived(*student.board, 1, 0).empty());
  EXPECT_EQ(inputReceived(*student.board, 1, 0).front()->et, ElementDoodle);
  EXPECT_TRUE(pageHas(page0(), QRect(145, 195, 10, 20), Qt::red));
  EXPECT_FALSE(pageHas(page0(), QRect(400, 400, 20, 20), Qt::red));

  // A click with the line tool cancels, its rect grown by the stroke (8 / 1000
  // of 600 pixels = 4.8 pixels, 800 units on every side).
  canvas->setPenShape(ElementLine);
  canvas->setPenColor(Qt::blue);
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  ASSERT_TRUE(qortest::waitFor([&] { return !inputReceived(*student.board, 1, -1).empty(); }, 30000));
  {
    const auto cancel = inputReceived(*student.board, 1, -1).back();
    EXPECT_EQ(cancel->et, ElementLine);
    EXPECT_EQ(cancel->body.value("rw", 0), 1600);
    EXPECT_EQ(cancel->body.value("rx", 0), 50000 - 800);
  }
  EXPECT_FALSE(pageHas(page0(), QRect(295, 295, 10, 10), Qt::blue));

  // A rectangle and a line in blue.
  canvas->setPenShape(ElementRect);
  drag(*view, QPoint(50, 300), QPoint(250, 400), 5);
  canvas->setPenShape(ElementLine);
  drag(*view, QPoint(350, 50), QPoint(550, 50), 5);
  ASSERT_TRUE(qortest::waitFor([&] { return inputReceived(*student.board, 1, 1).size() >= 3; }, 30000));
  EXPECT_TRUE(pageHas(page0(), QRect(48, 340, 5, 10), Qt::blue));    // left side
  EXPECT_FALSE(pageHas(page0(), QRect(140, 340, 20, 20), Qt::blue));  // inside
  EXPECT_TRUE(pageHas(page0(), QRect(440, 46, 20, 8), Qt::blue));

  // A text typed in the editor QML opens.
  canvas->setPenMode(ALPaintedItem::PenText);
  QPoint editorAt;
  QObject::connect(canvas, &ALPaintedItem::requestToStartTextInput, canvas,
                   [&](QPoint pos, int, QColor, QString) { editorAt = pos; });
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 480));
  EXPECT_EQ(editorAt, QPoint(320, 480));
  canvas->textInputFinished(QStringLiteral("Hello"), 28, QColor(Qt::darkGreen), QRect(320, 480, 120, 40));
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        for (const auto& c : inputReceived(*student.board, 1, 1))
          if (c->et == ElementText) return true;
        return false;
      },
      30000));
  // An empty text cancels a new one.
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 560));
  canvas->textInputFinished(QString(), 28, QColor(Qt::darkGreen), QRect(320, 560, 120, 40));
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        for (const auto& c : inputReceived(*student.board, 1, -1))
          if (c->et == ElementText) return true;
        return false;
      },
      30000));

  // A picture: fitted into the free area at (60, 40); files of 10 MiB or
  // more, missing files and files that are no picture place nothing.
  QTemporaryDir dir;
  QImage art(200, 100, QImage::Format_RGB32);
  art.fill(QColor("#1e63d6"));
  ASSERT_TRUE(art.save(dir.filePath("art.png")));
  {
    QFile big(dir.filePath("big.png"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.resize(12 * 1000 * 1000);
  }
  const size_t before = board->totalElementsCount();
  EXPECT_EQ(canvas->setImagePath(QUrl::fromLocalFile(dir.filePath("big.png")).toString()), -1);
  EXPECT_EQ(canvas->setImagePath(dir.filePath("missing.png")), -2);
  {
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
  }
  EXPECT_EQ(canvas->setImagePath(dir.filePath("junk.png")), -2);
  EXPECT_EQ(canvas->setImagePath(QString()), 0);
  EXPECT_EQ(board->totalElementsCount(), before);
  canvas->setImgMargins(QSizeF(0, 0));
  EXPECT_EQ(canvas->setImagePath(QUrl::fromLocalFile(dir.filePath("art.png")).toString()), 1);
  ASSERT_EQ(board->totalElementsCount(), before + 1);
  EXPECT_TRUE(pageHas(page0(), QRect(150, 80, 10, 10), QColor("#1e63d6")));
  EXPECT_FALSE(pageHas(page0(), QRect(40, 80, 10, 10), QColor("#1e63d6")));
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        for (const auto& c : inputReceived(*student.board, 1, 1))
          if (c->et == ElementImage) return true;
        return false;
      },
      30000));

  // What a person sees: the red doodle, the blue shapes, the picture.
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = qortest::grabXScreen();
    return !shot.isNull() && pageHas(shot, QRect(145, 195, 10, 20), Qt::red) &&
           pageHas(shot, QRect(440, 46, 20, 8), Qt::blue) && pageHas(shot, QRect(150, 80, 10, 10), QColor("#1e63d6"));
  }));
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.copy(0, 0, 600, 600).save(qortest::artifactsDir() + "/canvas_drawing.png"));

  // Select mode: the picture stays selected after the release (with its
  // handles), a doodle is moved step by step and released.
  canvas->setPenMode(ALPaintedItem::PenSelect);
  QTest::mouseMove(view.get(), QPoint(120, 90));
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 90));
  EXPECT_EQ(board->selfSelectedElementsCount(), 1u);
  EXPECT_TRUE(canvas->hasSelectedElement());
  const size_t moves = inputReceived(*student.board, 2).size();
  QTest::mouseMove(view.get(), QPoint(150, 205));
  QTest::mouseMove(view.get(), QPoint(151, 206));
  drag(*view, QPoint(150, 205), QPoint(150, 305), 4);
  EXPECT_EQ(board->selfSelectedElementsCount(), 0u);
  EXPECT_FALSE(canvas->hasSelectedElement());
  ASSERT_TRUE(qortest::waitFor([&] { return inputReceived(*student.board, 2).size() > moves + 2; }, 30000));
  EXPECT_TRUE(pageHas(page0(), QRect(145, 295, 10, 20), Qt::red));
  EXPECT_FALSE(pageHas(page0(), QRect(145, 195, 10, 20), Qt::red));

  // The eraser: moves closer than 50 ms extend the path only; the picture
  // is never erased.
  canvas->setPenMode(ALPaintedItem::PenEraser);
  const size_t erasesBefore = inputReceived(*student.board, 3).size();
  QTest::mouseMove(view.get(), QPoint(440, 20));
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(440, 20));
  g_inputNow += 10;
  QTest::mouseMove(view.get(), QPoint(440, 80));  // crosses the line, 10 ms later
  qortest::drainEvents();
  EXPECT_TRUE(pageHas(page0(), QRect(430, 46, 20, 8), Qt::blue));
  g_inputNow += 50;
  QTest::mouseMove(view.get(), QPoint(150, 80));  // over the picture
  QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 80));
  EXPECT_FALSE(pageHas(page0(), QRect(430, 46, 20, 8), Qt::blue));
  EXPECT_TRUE(pageHas(page0(), QRect(150, 80, 10, 10), QColor("#1e63d6")));
  ASSERT_TRUE(qortest::waitFor([&] { return inputReceived(*student.board, 3).size() > erasesBefore; }, 30000));

  // Key events are ignored; moves without an element in progress send
  // nothing new.
  canvas->setPenMode(ALPaintedItem::PenDraw);
  QTest::keyClick(view.get(), Qt::Key_Delete);
  QTest::mouseMove(view.get(), QPoint(500, 500));
  EXPECT_EQ(board->selfSelectedElementsCount(), 0u);
}

// The resize of a picture's rectangle by its handles.
TEST(CanvasInput, ResizeKeepsTheOppositeCornerTheRatioAndTheShortSide) {
  struct Case {
    const char* name;
    int handle;
    QPointF target;
    bool changes;
    QRectF expected;
  };
  const QRectF r(100, 100, 200, 100);  // ratio 2
  const Case cases[] = {
      {"top-left corner inwards", 17, {140, 130}, true, QRectF(140, 120, 160, 80)},
      {"top-left corner outwards", 17, {60, 40}, true, QRectF(-20, 40, 320, 160)},
      {"top-left corner past the opposite corner", 17, {400, 400}, true, QRectF(264, 182, 36, 18)},
      {"bottom-right corner", 34, {340, 210}, true, QRectF(100, 100, 240, 120)},
      {"top edge", 1, {0, 150}, true, QRectF(150, 150, 100, 50)},
      {"right edge", 32, {400, 0}, true, QRectF(100, 75, 300, 150)},
      {"unknown handle", 256, {0, 0}, false, r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QRectF q = r;
    EXPECT_EQ(ALPaintedItem::resizeRect(q, c.handle, c.target, 2.0), c.changes);
    EXPECT_NEAR(q.left(), c.expected.left(), 0.01);
    EXPECT_NEAR(q.top(), c.expected.top(), 0.01);
    EXPECT_NEAR(q.width(), c.expected.width(), 0.01);
    EXPECT_NEAR(q.height(), c.expected.height(), 0.01);
    if (c.handle == 17) {
      EXPECT_EQ(q.bottomRight(), r.bottomRight());
    }
  }
  // Already at the smallest size: no change.
  QRectF small(0, 0, 36, 18);
  EXPECT_FALSE(ALPaintedItem::resizeRect(small, 1, QPointF(0, 30), 2.0));
  EXPECT_FALSE(ALPaintedItem::resizeRect(small, 1, QPointF(0, 0), 0.0));
}

}  // namespace
