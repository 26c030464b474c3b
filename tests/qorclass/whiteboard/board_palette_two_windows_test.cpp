// The board tools between two class windows in two processes
// (qorlen_wb_member with the palette window), each member with its own
// library facade in a call on this test's loopback servers: the teacher
// chooses a tool, colour and width in its palette and drags on its board,
// and the student's own window shows the element; the student, holding the
// drawing right, does the same on its window and the teacher's shows it.
// Checked by pixels on both windows' pictures, which are kept in
// test-artifacts/board_two_windows. (A student without the right cannot
// draw at all: the one-window palette test covers it.)
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "two_member.h"
// clang-format on

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <string>

#include "canvas_support.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

constexpr int64_t kWinTeacher = 880121;
constexpr int64_t kWinStudent = 880122;
constexpr int64_t kWinSession = 7677;
constexpr int kWinBoardW = 600;
constexpr int kWinBoardH = 450;
constexpr int kWinStudentX = 780;  // the student's window; the teacher's is at x 0
// Where the palette window holds its board.
const QPoint kWinBoardAt(100, 20);

// A square drag from `at`, 120 board pixels a side; `mark` is a point the
// element paints (relative to `at`): the middle for strokes and lines, the
// middle of the left side for the shapes.
struct WinTool {
  const char* tool;
  int colour;  // index in the palette's colour row
  QRgb rgb;
  int width;  // index in the palette's widths
  QPoint mark;
};
const WinTool kWinTools[] = {
    {"pen", 1, 0xffe53935, 2, {60, 60}},     {"line", 5, 0xff1e88e5, 1, {60, 60}},
    {"rect", 4, 0xff43a047, 2, {0, 60}},     {"circle", 6, 0xff8e24aa, 3, {0, 60}},
    {"ellipse", 2, 0xfffb8c00, 2, {0, 60}},
};

struct WinSide {
  const char* who;
  QPoint at;  // where its drags start (board pixels)
};

// The member chooses the tool, colour and width and drags; the reply's
// elements.
std::string drawWith(wbtwo::Member& m, const WinTool& t, QPoint at) {
  for (const std::string& name : {std::string("boardTool_") + t.tool, "boardColor_" + std::to_string(t.colour),
                                  "boardWidth_" + std::to_string(t.width)}) {
    const std::string r = m.ask("click " + name);
    if (r != "ok click") return r;
  }
  const std::string r = m.ask("drag " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
                              std::to_string(at.x() + 120) + " " + std::to_string(at.y() + 120));
  if (r.rfind("ok drag", 0) != 0) return r;
  return wbtwo::elements(r);
}

TEST(BoardPaletteTwoWindows, EachToolReachesTheOtherMembersWindow) {
  hxtest::FacadeCall call(91);
  const QString out = qortest::artifactsDir() + "/board_two_windows";
  QDir(out).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(out));
  const QStringList server = wbtwo::serverArguments(call);
  const QString program = QStringLiteral(QORLEN_WB_MEMBER);
  const wbtwo::Board board{kWinBoardW, kWinBoardH, 3};
  qputenv("QORLEN_WB_MEMBER_PALETTE", "1");
  wbtwo::Member teacher(program, QStringLiteral("teacher"), kWinTeacher, kWinStudent, 1, kWinSession, server, out, 0,
                        board);
  wbtwo::Member student(program, QStringLiteral("student"), kWinStudent, kWinTeacher, 2, kWinSession, server, out,
                        kWinStudentX, board);
  qunsetenv("QORLEN_WB_MEMBER_PALETTE");
  ASSERT_EQ(wbtwo::joinBoth(call, kWinSession, kWinTeacher, teacher, kWinStudent, student), "");

  const WinSide teacherSide{"teacher", QPoint(100, 100)};
  const WinSide studentSide{"student", QPoint(330, 100)};
  for (const WinTool& t : kWinTools) {
    SCOPED_TRACE(t.tool);
    // Each tool has its own colour: what an earlier case left cannot pass
    // for this one's element.
    ASSERT_EQ(teacher.ask("clear"), "ok clear");
    for (const auto& [drawer, watcher, side] :
         {std::make_tuple(&teacher, &student, teacherSide), std::make_tuple(&student, &teacher, studentSide)}) {
      const std::string who = side.who;
      const std::string mine = drawWith(*drawer, t, side.at);
      ASSERT_NE(mine.find(':'), std::string::npos) << who << " drew nothing: " << mine;
      // The other window's picture shows the element in the chosen colour
      // once it arrived and was painted.
      const std::string seenBy = who == "teacher" ? "student" : "teacher";
      const QString file = out + QStringLiteral("/%1_by_%2_on_%3.png")
                                     .arg(QLatin1String(t.tool), QString::fromStdString(who),
                                          QString::fromStdString(seenBy));
      const QRect box(kWinBoardAt + side.at + t.mark - QPoint(6, 6), QSize(13, 13));
      bool shown = false;
      for (int i = 0; i < 300 && !shown; ++i) {
        ASSERT_EQ(watcher->ask("shot " + file.toStdString()), "ok shot");
        shown = canvastest::imageHas(QImage(file), box, QColor::fromRgba(t.rgb), 70, false);
        if (!shown) qortest::runEventsFor(200);
      }
      EXPECT_TRUE(shown) << who << "'s " << t.tool << " not in the " << seenBy << "'s window (" << file.toStdString()
                         << ")";
      // The drawer's own window as well.
      const QString own = out + QStringLiteral("/%1_by_%2_own.png").arg(QLatin1String(t.tool), QString::fromStdString(who));
      ASSERT_EQ(drawer->ask("shot " + own.toStdString()), "ok shot");
      EXPECT_TRUE(canvastest::imageHas(QImage(own), box, QColor::fromRgba(t.rgb), 70, false)) << who << " own";
    }
  }
  EXPECT_EQ(teacher.quit(), 0);
  EXPECT_EQ(student.quit(), 0);
}

}  // namespace
