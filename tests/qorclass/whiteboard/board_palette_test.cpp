// The board with its tool palette in a real window (Xvfb), driven by mouse
// and key events only: a tool, a colour and a width are chosen in the
// palette and a stroke is dragged on the board. What the local window shows
// (its screenshot) and what the other member receives (its commands, and
// its board rebuilt from them and painted) must both show the element with
// the chosen tool, colour and width; a student without the drawing right
// changes nothing. The screenshots are kept.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
// clang-format on

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "canvas_call.h"
#include "palette_host.h"
#include "qorboardkits/elementrenderer.h"
#include "qorboardkits/wbdatatransformer.h"
#include "qorclass/res/QLResources.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

constexpr int64_t kPalTeacher = 880111;
constexpr int64_t kPalStudent = 880112;
constexpr int kPalBoard = hxtest::FacadeCall::kBoardId;
// The board area in the window, and its width W.
const QPoint kBoardAt(100, 20);
constexpr int kBoardW = 600;
constexpr int kBoardH = 450;


// The other member's board, rebuilt from what it received.
struct PeerModel : ZRMWhiteboard {
  PeerModel() : ZRMWhiteboard(kPalBoard, kPalStudent, nullptr) {}
};

class BoardPalette : public ::testing::Test {
 protected:
  void SetUp() override {
    qorlenInitResources();
    ALPaintedItem::registerQmlType();
    rig_ = std::make_unique<canvastest::CanvasCall>(++seed_, kPalTeacher, kPalStudent, kPalBoard);
    ASSERT_EQ(rig_->start(7590 + seed_, true, QStringLiteral("Bea")), "");
    rig_->cls.role_ = 1;
    rig_->useTempDataFolder("board-palette-data");
    engine_ = std::make_unique<QQmlEngine>();
    QQmlComponent component(engine_.get());
    const QString qml = wbpalette::hostQml(kBoardAt, kBoardW, kBoardH, kPalBoard);
    component.setData(qml.toUtf8(), QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/whiteboard/host.qml")));
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window_) << component.errorString().toStdString();
    window_->setPosition(0, 0);
    ASSERT_TRUE(qortest::waitFor([&] { return window_->isExposed(); }));
    // Shortcuts and typed text go to the focused window.
    window_->requestActivate();
    qortest::waitFor([&] { return window_->isActive(); }, 5000);
    area_ = window_->findChild<QQuickItem*>("area");
    ASSERT_TRUE(area_);
    canvas_ = area_->findChild<ALPaintedItem*>("boardCanvas");
    ASSERT_TRUE(canvas_);
    ASSERT_TRUE(qortest::waitFor([&] {
      return canvas_->width() == kBoardW && AsyncCmdProcessor::globalInstance()->whiteboard(kPalBoard) != nullptr &&
             canvas_->board();
    }));
    QDir().mkpath(qortest::artifactsDir());
  }
  void TearDown() override {
    window_.reset();
    engine_.reset();
    rig_.reset();
  }

  // Repeater delegates and popups are found through the item tree only.
  static QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
  }
  QQuickItem* item(const char* name) {
    auto* found = findItem(window_->contentItem(), QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
  }
  QPoint centre(const char* name) {
    QQuickItem* it = item(name);
    if (!it) return {};
    return it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint();
  }
  void click(const char* name) {
    QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, centre(name));
    qortest::drainEvents();
  }
  // Board points are canvas pixels.
  static QPoint onBoard(QPoint p) { return p + kBoardAt; }
  void drag(QPoint from, QPoint to, int steps = 8, int pauseMs = 0) {
    QTest::mouseMove(window_.get(), onBoard(from));
    QTest::mousePress(window_.get(), Qt::LeftButton, Qt::NoModifier, onBoard(from));
    for (int i = 1; i <= steps; ++i) {
      if (pauseMs) QTest::qWait(pauseMs);
      QTest::mouseMove(window_.get(), onBoard(from + (to - from) * i / steps));
    }
    QTest::mouseRelease(window_.get(), Qt::LeftButton, Qt::NoModifier, onBoard(to));
    qortest::drainEvents();
  }
  void setRole(int role, bool right) {
    rig_->cls.role_ = role;
    window_->setProperty("role", role);
    window_->setProperty("hasRight", right);
    qortest::drainEvents();
  }
  QImage shot() { return window_->grabWindow(); }
  // Until the other member has received everything sent so far.
  void settle() {
    for (int i = 0; i < 40; ++i) {
      const size_t n = rig_->student().board->count();
      QTest::qWait(250);
      if (rig_->student().board->count() == n) return;
    }
  }
  QImage boardShot() { return shot().copy(QRect(kBoardAt, QSize(kBoardW, kBoardH))); }

  std::vector<std::shared_ptr<ZRMWhiteboardCommand>> received(size_t from) {
    const auto all = rig_->student().board->commands();
    return std::vector<std::shared_ptr<ZRMWhiteboardCommand>>(all.begin() + std::min(from, all.size()), all.end());
  }
  // The other member's board from the commands received since `from`,
  // painted at the same width.
  QImage peerPainted(size_t from) {
    PeerModel model;
    for (const auto& c : received(from)) {
      auto copy = std::make_shared<ZRMWhiteboardCommand>(*c);
      copy->uid = kPalTeacher;
      model.receiveCommand(copy);
    }
    QImage image(kBoardW, kBoardH, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& e : model.totalElements()) {
      if (e->snapshot().status != StatusNormal) continue;
      painter.save();
      ElementDataRenderer::renderElement(&painter, e.get(), kBoardW);
      painter.restore();
    }
    return image;
  }

  static inline uint32_t seed_ = 110;
  std::unique_ptr<canvastest::CanvasCall> rig_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem* area_ = nullptr;
  ALPaintedItem* canvas_ = nullptr;
};

bool has(const QImage& image, const QRect& box, const QColor& color, int tol = 70) {
  return canvastest::imageHas(image, box, color, tol, false);
}
QRect around(QPoint p, int r = 6) { return QRect(p - QPoint(r, r), QSize(2 * r + 1, 2 * r + 1)); }

bool gotCreate(const std::vector<std::shared_ptr<ZRMWhiteboardCommand>>& cmds, int et) {
  for (const auto& c : cmds)
    if (c->c == ZRMWhiteboard::CmdCreate && c->et == et) return true;
  return false;
}
bool gotCommand(const std::vector<std::shared_ptr<ZRMWhiteboardCommand>>& cmds, int c) {
  for (const auto& cmd : cmds)
    if (cmd->c == c) return true;
  return false;
}
// The colour and size the first create command of type et carried.
bool carried(const std::vector<std::shared_ptr<ZRMWhiteboardCommand>>& cmds, int et, QColor color, int size) {
  for (const auto& c : cmds) {
    if (c->c != ZRMWhiteboard::CmdCreate || c->et != et || !c->body.is_object()) continue;
    const auto col = c->body.find("color");
    const auto sz = c->body.find("size");
    if (col == c->body.end() || sz == c->body.end()) continue;
    return static_cast<uint32_t>(col->get<int32_t>()) == color.rgba() && sz->get<int>() == size;
  }
  return false;
}

// Every tool, as the teacher, as a student with the right and as one
// without it. A drag from A to B (canvas pixels) draws the element; `mark`
// is a point the element paints, `clear` one it must leave blank.
struct ToolCase {
  const char* tool;
  int et;  // the element type sent; 0: no element
  int colour;  // index in the palette's colour row
  QRgb rgb;
  int width;  // index in the palette's widths
  int size;   // its value
};

const ToolCase kTools[] = {
    {"pen", 1, 1, 0xffe53935, 2, 10},   {"line", 10, 5, 0xff1e88e5, 1, 5},
    {"rect", 20, 4, 0xff43a047, 2, 10}, {"circle", 30, 6, 0xff8e24aa, 3, 16},
    {"ellipse", 32, 2, 0xfffb8c00, 2, 10}, {"text", 110, 5, 0xff1e88e5, 0, 2},
    {"laser", 2, 1, 0xffe53935, 0, 2},  {"eraser", 0, 1, 0xffe53935, 2, 10},
    {"select", 0, 4, 0xff43a047, 2, 10}, {"picture", 100, 1, 0xffe53935, 0, 2},
};

struct Role {
  const char* what;
  int role;
  bool right;
  bool draws;
};
const Role kRoles[] = {
    {"teacher", 1, false, true},
    {"student with the right", 2, true, true},
    {"student without the right", 2, false, false},
};

TEST_F(BoardPalette, EachToolDrawsForEveryoneWhoMayDraw) {
  const QPoint a(150, 150), b(330, 270);
  const QString picture = QString::fromStdString(hxtest::makeTempDir("board-palette-pic")) + "/red.png";
  {
    QImage red(80, 60, QImage::Format_RGB32);
    red.fill(QColor(0xe5, 0x39, 0x35));
    ASSERT_TRUE(red.save(picture));
  }
  for (const Role& role : kRoles) {
    for (const ToolCase& c : kTools) {
      SCOPED_TRACE(std::string(role.what) + ", " + c.tool);
      // A fresh board for each case, pen mode none until a tool is chosen.
      setRole(1, true);
      canvas_->clear(true);
      canvas_->setPenMode(0);
      qortest::drainEvents();
      const QColor colour = QColor::fromRgba(c.rgb);
      settle();
      const size_t caseStart = rig_->student().board->count();
      // Eraser and select act on an element drawn first (as the teacher).
      if (std::string(c.tool) == "eraser") {
        click("boardTool_pen");
        click(("boardColor_" + std::to_string(c.colour)).c_str());
        click(("boardWidth_" + std::to_string(c.width)).c_str());
        drag(QPoint(150, 300), QPoint(450, 300));
      } else if (std::string(c.tool) == "select") {
        click("boardTool_rect");
        click(("boardColor_" + std::to_string(c.colour)).c_str());
        click(("boardWidth_" + std::to_string(c.width)).c_str());
        drag(a, b);
      }
      if (std::string(c.tool) == "eraser" || std::string(c.tool) == "select") {
        ASSERT_EQ(canvas_->board()->totalElementsCount(), 1u);
      }
      const int modeBefore = canvas_->penMode();
      setRole(role.role, role.right);
      settle();
      const size_t from = rig_->student().board->count();
      const QImage before = boardShot();

      // The palette: greyed with the reason for a student without the
      // right; otherwise the tool is pressed once chosen.
      QQuickItem* toolButton =
          std::string(c.tool) == "picture" ? item("boardTool_picture") : item(("boardTool_" + std::string(c.tool)).c_str());
      ASSERT_TRUE(toolButton);
      EXPECT_EQ(toolButton->property("available").toBool(), role.draws);
      if (!role.draws) {
        EXPECT_TRUE(toolButton->property("tip").toString().contains(area_->property("noRightTip").toString()));
      }
      if (std::string(c.tool) != "picture") {
        click(("boardTool_" + std::string(c.tool)).c_str());
        if (!role.draws) {
          EXPECT_EQ(canvas_->penMode(), modeBefore);
        }
        EXPECT_EQ(toolButton->property("checked").toBool(), role.draws);
      }
      click(("boardColor_" + std::to_string(c.colour)).c_str());
      click(("boardWidth_" + std::to_string(c.width)).c_str());
      if (role.draws) {
        EXPECT_EQ(canvas_->penColor().rgba(), c.rgb);
        EXPECT_EQ(canvas_->penWidth(), c.size);
      }

      // The gesture.
      const std::string tool = c.tool;
      if (tool == "text") {
        QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, onBoard(QPoint(200, 200)));
        qortest::drainEvents();
        for (int i = 0; i < 4; ++i) QTest::keyClick(window_.get(), 'H');
        QTest::keyClick(window_.get(), Qt::Key_Escape);
      } else if (tool == "eraser") {
        drag(QPoint(300, 250), QPoint(300, 350), 6, 60);
      } else if (tool == "select") {
        // Grab the rectangle's left edge and move it 100 to the right.
        QTest::mouseMove(window_.get(), onBoard(QPoint(149, 210)));
        QTest::mouseMove(window_.get(), onBoard(QPoint(150, 211)));
        drag(QPoint(150, 211), QPoint(250, 211));
      } else if (tool == "picture") {
        QMetaObject::invokeMethod(area_, "placePicture", Q_ARG(QVariant, QUrl::fromLocalFile(picture).toString()));
      } else {
        drag(a, b);
      }
      qortest::drainEvents();

      if (!role.draws) {
        // Nothing sent, nothing changed on the screen.
        QTest::qWait(300);
        EXPECT_TRUE(received(from).empty()) << received(from).size() << " commands";
        EXPECT_EQ(boardShot(), before);
        EXPECT_TRUE(shot().save(qortest::artifactsDir() + "/board_palette_student_no_right_" + c.tool + ".png"));
        continue;
      }
      // What the other member received.
      ASSERT_TRUE(qortest::waitFor(
          [&] {
            const auto cmds = received(from);
            if (tool == "eraser") return gotCommand(cmds, ZRMWhiteboard::CmdErase);
            if (tool == "select") return gotCommand(cmds, ZRMWhiteboard::CmdEdit);
            return gotCreate(cmds, c.et);
          },
          20000));
      const auto cmds = received(from);
      if (c.et != 0 && c.et != 2 && c.et != 100 && c.et != 110) {
        EXPECT_TRUE(carried(cmds, c.et, colour, c.size));
      }

      // Where the element shows: on the local screenshot and on the other
      // member's board.
      QPoint mark, blank;
      if (tool == "pen" || tool == "line") mark = QPoint(240, 210);
      if (tool == "rect") mark = QPoint(150, 210), blank = QPoint(240, 210);
      if (tool == "ellipse") mark = QPoint(150, 210), blank = QPoint(240, 210);
      // The circle inscribed in the 180 x 120 drag: radius 60 about (240, 210).
      if (tool == "circle") mark = QPoint(180, 210), blank = QPoint(150, 210);
      if (tool == "text") mark = QPoint(215, 210);
      if (tool == "eraser") blank = QPoint(200, 300);
      if (tool == "select") mark = QPoint(250, 211), blank = QPoint(150, 211);
      if (tool == "picture") mark = QPoint(100, 70);
      QImage local;
      ASSERT_TRUE(qortest::waitFor(
          [&] {
            local = boardShot();
            return (mark.isNull() || has(local, around(mark), colour)) &&
                   (blank.isNull() || !has(local, around(blank, 3), colour));
          },
          10000))
          << "local window";
      const std::string name = std::string("board_palette_") + (role.role == 1 ? "teacher_" : "student_") + tool;
      // The whole window, the chosen tool visibly pressed in the palette
      // (the accent under its glyph, once the button's colour has settled).
      QTest::qWait(300);
      const QImage window = shot();
      EXPECT_TRUE(window.save(qortest::artifactsDir() + "/" + QString::fromStdString(name) + ".png"));
      if (tool != "picture") {
        const QPoint pressed = centre(("boardTool_" + tool).c_str()) - QPoint(0, 13);
        EXPECT_TRUE(canvastest::colorNear(window.pixelColor(pressed), QColor(0x1f, 0x6f, 0xd6), 20))
            << window.pixelColor(pressed).name().toStdString();
        const QPoint other = centre(tool == "select" ? "boardTool_pen" : "boardTool_select") - QPoint(0, 13);
        EXPECT_FALSE(canvastest::colorNear(window.pixelColor(other), QColor(0x1f, 0x6f, 0xd6), 20));
      }
      if (tool == "laser") continue;  // a pointer, no element on anyone's pages
      if (tool == "picture") continue;  // its picture bytes come by request, not in the create
      QImage peer;
      ASSERT_TRUE(qortest::waitFor(
          [&] {
            peer = peerPainted(caseStart);
            return (mark.isNull() || has(peer, around(mark), colour)) &&
                   (blank.isNull() || !has(peer, around(blank, 3), colour));
          },
          10000))
          << "other member";
      EXPECT_TRUE(peer.save(qortest::artifactsDir() + "/" + QString::fromStdString(name) + "_peer.png"));
    }
  }
}

TEST_F(BoardPalette, TakingTheRightAwayStopsAStrokeAndGivingItBackEnablesThePalette) {
  setRole(2, true);
  click("boardTool_pen");
  click("boardColor_1");
  click("boardWidth_3");
  const size_t from = rig_->student().board->count();
  // A stroke in progress.
  QTest::mouseMove(window_.get(), onBoard(QPoint(100, 100)));
  QTest::mousePress(window_.get(), Qt::LeftButton, Qt::NoModifier, onBoard(QPoint(100, 100)));
  for (int i = 1; i <= 5; ++i) QTest::mouseMove(window_.get(), onBoard(QPoint(100 + 40 * i, 100)));
  qortest::drainEvents();
  ASSERT_TRUE(qortest::waitFor([&] { return gotCreate(received(from), 1); }, 20000));
  ASSERT_EQ(canvas_->board()->totalElementsCount(), 1u);
  const auto stroke = canvas_->board()->totalElements().front();

  setRole(2, false);
  EXPECT_FALSE(canvas_->drawingAllowed());
  EXPECT_FALSE(item("boardTool_pen")->property("available").toBool());
  // The stroke is cancelled for everyone and leaves nothing on the pages.
  EXPECT_EQ(stroke->snapshot().status, StatusRemoved);
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        for (const auto& c : received(from))
          if (c->c == ZRMWhiteboard::CmdCreate && c->eoe == -1) return true;
        return false;
      },
      20000));
  QImage local;
  ASSERT_TRUE(qortest::waitFor([&] { return !has(local = boardShot(), QRect(100, 90, 200, 20), Qt::red); }, 5000));
  EXPECT_TRUE(local.save(qortest::artifactsDir() + "/board_palette_right_taken.png"));
  // The rest of the drag and its release do nothing.
  const size_t after = rig_->student().board->count();
  QTest::mouseMove(window_.get(), onBoard(QPoint(400, 100)));
  QTest::mouseRelease(window_.get(), Qt::LeftButton, Qt::NoModifier, onBoard(QPoint(400, 100)));
  QTest::qWait(300);
  EXPECT_EQ(rig_->student().board->count(), after);
  EXPECT_FALSE(has(boardShot(), QRect(100, 90, 300, 20), Qt::red));

  // Given back: the palette is usable at once and drawing works again.
  setRole(2, true);
  EXPECT_TRUE(item("boardTool_pen")->property("available").toBool());
  drag(QPoint(100, 300), QPoint(400, 300));
  ASSERT_TRUE(qortest::waitFor([&] { return has(boardShot(), QRect(200, 290, 100, 20), Qt::red); }, 5000));
}

TEST_F(BoardPalette, SaveClearAndOpenBringTheSameElementsBackAndBadFilesAreRefused) {
  click("boardTool_rect");
  click("boardColor_5");
  drag(QPoint(100, 100), QPoint(250, 200));
  click("boardTool_pen");
  click("boardColor_1");
  drag(QPoint(300, 300), QPoint(500, 350));
  ASSERT_EQ(canvas_->board()->totalElementsCount(), 2u);
  auto snapshot = [&] {
    std::vector<std::tuple<int, uint32_t, int, int, int, int, int>> out;
    for (const auto& e : canvas_->board()->totalElements()) {
      const auto s = e->snapshot();
      if (s.status == StatusNormal) out.emplace_back(s.type, s.color, s.size, s.rx + s.ox, s.ry + s.oy, s.rw, s.rh);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto drawn = snapshot();
  const QImage drawnShot = boardShot();

  const QString dir = QString::fromStdString(hxtest::makeTempDir("board-palette-files"));
  const QString file = QUrl::fromLocalFile(dir + "/lesson.QorJson").toString();
  QVariant ok;
  QMetaObject::invokeMethod(area_, "saveTo", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, file));
  EXPECT_TRUE(ok.toBool());

  // Clearing asks first; declining keeps the board.
  click("boardTool_clear");
  QQuickItem* reject = item("boardClearDialogReject");
  ASSERT_TRUE(reject && reject->isVisible());
  click("boardClearDialogReject");
  EXPECT_EQ(canvas_->board()->totalElementsCount(), 2u);
  click("boardTool_clear");
  click("boardClearDialogAccept");
  ASSERT_TRUE(qortest::waitFor([&] { return canvas_->board()->totalElementsCount() == 0; }, 5000));
  ASSERT_TRUE(qortest::waitFor([&] { return !has(boardShot(), QRect(95, 95, 160, 110), QColor(0xff1e88e5)); }, 5000));

  QMetaObject::invokeMethod(area_, "openFrom", Q_RETURN_ARG(QVariant, ok), Q_ARG(QVariant, file));
  EXPECT_TRUE(ok.toBool());
  EXPECT_EQ(snapshot(), drawn);
  QImage reopened;
  ASSERT_TRUE(qortest::waitFor([&] { return (reopened = boardShot()) == drawnShot; }, 5000));
  EXPECT_TRUE(reopened.save(qortest::artifactsDir() + "/board_palette_reopened.png"));

  // A truncated and a foreign file: the error dialog, the board unchanged.
  QByteArray whole;
  {
    QFile f(dir + "/lesson.QorJson");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    whole = f.readAll();
  }
  struct Bad {
    const char* what;
    const char* name;
    QByteArray bytes;
  };
  const Bad bads[] = {{"truncated", "/cut.QorJson", whole.left(whole.size() * 2 / 3)},
                      {"foreign", "/other.QorDoc", "PK\x03\x04 an archive, not a board"}};
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.what);
    {
      QFile f(dir + b.name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(b.bytes);
    }
    QMetaObject::invokeMethod(area_, "openFrom", Q_RETURN_ARG(QVariant, ok),
                              Q_ARG(QVariant, QUrl::fromLocalFile(dir + b.name).toString()));
    EXPECT_FALSE(ok.toBool());
    ASSERT_TRUE(qortest::waitFor([&] { return item("boardErrorDialogAccept")->isVisible(); }, 5000));
    EXPECT_FALSE(item("boardErrorDialogReject")->isVisible());
    EXPECT_EQ(snapshot(), drawn);
    const QImage withDialog = shot();
    EXPECT_TRUE(withDialog.save(qortest::artifactsDir() + "/board_palette_bad_file_" + b.what + ".png"));
    click("boardErrorDialogAccept");
    ASSERT_TRUE(qortest::waitFor([&] { return boardShot() == drawnShot; }, 5000));
  }
}

TEST_F(BoardPalette, KeysChooseToolsAndDeleteRemovesTheSelection) {
  struct Key {
    Qt::Key key;
    int mode;
    int shape;  // 0: any
  };
  const Key keys[] = {{Qt::Key_P, 1, 1},  {Qt::Key_L, 1, 10}, {Qt::Key_R, 1, 20}, {Qt::Key_C, 1, 30},
                      {Qt::Key_O, 1, 32}, {Qt::Key_T, 5, 0},  {Qt::Key_J, 2, 0},  {Qt::Key_E, 4, 0},
                      {Qt::Key_V, 3, 0}};
  for (const Key& k : keys) {
    SCOPED_TRACE(k.key);
    QTest::keyClick(window_.get(), k.key);
    qortest::drainEvents();
    EXPECT_EQ(canvas_->penMode(), k.mode);
    if (k.shape) {
      EXPECT_EQ(canvas_->penShape(), k.shape);
    }
  }
  // A picture stays selected after a click; Delete erases it for everyone.
  const QString picture = QString::fromStdString(hxtest::makeTempDir("board-palette-del")) + "/blue.png";
  {
    QImage blue(80, 60, QImage::Format_RGB32);
    blue.fill(QColor(0x1e, 0x88, 0xe5));
    ASSERT_TRUE(blue.save(picture));
  }
  QMetaObject::invokeMethod(area_, "placePicture", Q_ARG(QVariant, QUrl::fromLocalFile(picture).toString()));
  ASSERT_EQ(canvas_->board()->totalElementsCount(), 1u);
  EXPECT_EQ(canvas_->penMode(), 3);
  QTest::mouseMove(window_.get(), onBoard(QPoint(99, 70)));
  QTest::mouseMove(window_.get(), onBoard(QPoint(100, 71)));
  QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, onBoard(QPoint(100, 71)));
  qortest::drainEvents();
  ASSERT_TRUE(canvas_->hasSelectedElement());
  const auto placed = canvas_->board()->totalElements().front();
  const size_t from = rig_->student().board->count();
  QTest::keyClick(window_.get(), Qt::Key_Delete);
  qortest::drainEvents();
  EXPECT_FALSE(canvas_->hasSelectedElement());
  EXPECT_EQ(placed->snapshot().status, StatusRemoved);
  EXPECT_EQ(canvas_->board()->totalElementsCount(), 0u);
  ASSERT_TRUE(qortest::waitFor([&] { return gotCommand(received(from), ZRMWhiteboard::CmdErase); }, 20000));
  // Keys do nothing without the right.
  setRole(2, false);
  QTest::keyClick(window_.get(), Qt::Key_P);
  qortest::drainEvents();
  EXPECT_EQ(canvas_->penMode(), 3);
}

TEST_F(BoardPalette, PagesTurnForwardAndBackWithTheirNumber) {
  QQuickItem* number = item("boardPageNumber");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->property("text").toString(), QStringLiteral("1 / 3"));
  EXPECT_FALSE(item("boardPagePrevious")->property("available").toBool());
  // A mark on page 2.
  canvas_->goToPage(1);
  qortest::drainEvents();
  EXPECT_EQ(number->property("text").toString(), QStringLiteral("2 / 3"));
  click("boardTool_rect");
  click("boardColor_4");
  click("boardWidth_2");
  drag(QPoint(200, 150), QPoint(400, 300));
  canvas_->goToPage(0);
  qortest::drainEvents();
  EXPECT_FALSE(has(boardShot(), QRect(190, 140, 220, 170), QColor(0xff43a047)));
  click("boardPageNext");
  EXPECT_EQ(canvas_->curPage(), 1);
  EXPECT_EQ(canvas_->curContentY(), kBoardH);
  EXPECT_EQ(number->property("text").toString(), QStringLiteral("2 / 3"));
  QImage turned;
  ASSERT_TRUE(qortest::waitFor([&] { return has(turned = boardShot(), around(QPoint(200, 225)), QColor(0xff43a047)); },
                               5000))
      << turned.save(qortest::artifactsDir() + "/board_palette_page_turned.png");
  EXPECT_TRUE(turned.save(qortest::artifactsDir() + "/board_palette_page_turned.png"));
  click("boardPageNext");
  EXPECT_EQ(canvas_->curPage(), 2);
  EXPECT_FALSE(item("boardPageNext")->property("available").toBool());
  click("boardPageNext");  // the last page stays
  EXPECT_EQ(canvas_->curPage(), 2);
  click("boardPagePrevious");
  click("boardPagePrevious");
  EXPECT_EQ(canvas_->curPage(), 0);
  EXPECT_EQ(canvas_->curContentY(), 0);
}

}  // namespace
