// Two members' boards in two processes (qorlen_wb_member), each a canvas in
// its own window on this test's X server and its own library facade in a
// call on the loopback servers this test runs (login, signal and media
// relays; the test plays the class server that accepts the joins). What one
// member draws or opens reaches the other through the facades' transport and
// the media relay. Checked on the screen (both windows side by side) and on
// the members' page images; the screenshots, pages and a summary are kept in
// test-artifacts/canvas_two_process.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "two_member.h"
// clang-format on

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "canvas_support.h"
#include "qorboardkits/wbdatatransformer.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"
// After the Qt headers (Xlib macros).
#include "support/qt/x_screen.h"

namespace {

constexpr int64_t kTwoTeacher = 880101;
constexpr int64_t kTwoStudent = 880102;
constexpr int64_t kTwoSession = 7676;
constexpr int kTwoSide = 600;
constexpr int kTwoStudentX = 640;  // the student's window; the teacher's is at x 0
constexpr int kTwoPages = 3;
using TwoMember = wbtwo::Member;

// Pixels that differ by more than 16 in a channel.
int twoDiffering(const QImage& a0, const QImage& b0) {
  if (a0.size() != b0.size() || a0.isNull()) return -1;
  const QImage a = a0.convertToFormat(QImage::Format_RGBA8888);
  const QImage b = b0.convertToFormat(QImage::Format_RGBA8888);
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* pa = a.constScanLine(y);
    const uchar* pb = b.constScanLine(y);
    for (int x = 0; x < a.width() * 4; x += 4) {
      bool differs = false;
      for (int c = 0; c < 4; ++c) differs = differs || std::abs(pa[x + c] - pb[x + c]) > 16;
      n += differs ? 1 : 0;
    }
  }
  return n;
}

int twoDrawn(const QImage& page) {
  int n = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) n += qAlpha(page.pixel(x, y)) > 0 ? 1 : 0;
  return n;
}

// At most 0.1 % of a page may differ (anti-aliased edges).
constexpr int kTwoTolerance = kTwoSide * kTwoSide / 1000;

// The pages one member wrote under name a against the other's under b: a
// page is written once something was drawn on it, so both sides have it or
// neither. The worst page's differing pixels (-1 when a page is on one side
// only).
// With check, every page must agree.
int twoPagesDiffering(const QString& out, const QString& a, const QString& b, bool check = false) {
  int worst = 0;
  int drawn = 0;
  for (int k = 0; k < kTwoPages; ++k) {
    SCOPED_TRACE(k);
    const QString fa = out + QStringLiteral("/%1_page%2.png").arg(a).arg(k);
    const QString fb = out + QStringLiteral("/%1_page%2.png").arg(b).arg(k);
    if (QFile::exists(fa) != QFile::exists(fb)) {
      EXPECT_FALSE(check) << "page " << k << " on one side only";
      return -1;
    }
    if (!QFile::exists(fa)) continue;
    const QImage pa(fa), pb(fb);
    const int d = twoDiffering(pa, pb);
    if (check) {
      EXPECT_GE(d, 0);
      EXPECT_LE(d, kTwoTolerance) << twoDrawn(pa) << " drawn pixels";
    }
    if (d < 0) return -1;
    worst = std::max(worst, d);
    drawn += twoDrawn(pa);
  }
  if (check) {
    EXPECT_GT(drawn, 100);  // something to compare
  }
  return worst;
}

QImage twoScreen() { return qortest::grabXScreen(); }
QImage twoTeacherArea(const QImage& s) { return s.copy(0, 0, kTwoSide, kTwoSide); }
QImage twoStudentArea(const QImage& s) { return s.copy(kTwoStudentX, 0, kTwoSide, kTwoSide); }

struct TwoRow {
  std::string step;
  size_t teacherElements = 0;
  size_t studentElements = 0;
  int pagesDiffering = -1;   // worst page
  int screenDiffering = -1;  // the two windows
};

TEST(CanvasTwoProcess, DrawingAndOpenedFilesReachTheOtherMembersCanvas) {
  hxtest::FacadeCall call(89);
  const QString out = qortest::artifactsDir() + "/canvas_two_process";
  QDir(out).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(out));
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  const QStringList server = wbtwo::serverArguments(call);
  const QString program = QStringLiteral(QORLEN_WB_MEMBER);
  const wbtwo::Board board{kTwoSide, kTwoSide, kTwoPages};
  TwoMember teacher(program, QStringLiteral("teacher"), kTwoTeacher, kTwoStudent, 1, kTwoSession, server, out, 0,
                    board);
  TwoMember student(program, QStringLiteral("student"), kTwoStudent, kTwoTeacher, 2, kTwoSession, server, out,
                    kTwoStudentX, board);

  // As the class server: each join is accepted with the media relay; once
  // both are in, the member list goes to both.
  ASSERT_EQ(wbtwo::joinBoth(call, kTwoSession, kTwoTeacher, teacher, kTwoStudent, student), "");

  std::vector<TwoRow> rows;
  QImage shot;
  // Waits until both sides hold the elements; a row with their counts.
  auto settle = [&](const std::string& step, const std::string& elements) {
    const std::string t = teacher.ask("match" + elements);
    const std::string s = student.ask("match" + elements);
    EXPECT_EQ(t, "ok match" + elements) << step;
    EXPECT_EQ(s, "ok match" + elements) << step;
    TwoRow row;
    row.step = step;
    row.teacherElements = wbtwo::count(wbtwo::elements(t));
    row.studentElements = wbtwo::count(wbtwo::elements(s));
    return row;
  };
  // Both members' pages under their names (the teacher's left out: the
  // student's are compared with referencePages); the worst page's differing
  // pixels.
  QString referencePages;
  // A member's pages are drawn on its GUI thread after its board took the
  // elements: they are written again (bounded) until they agree.
  auto comparePages = [&](const QString& teacherName, const QString& studentName, TwoRow& row) {
    const QString reference = teacherName.isEmpty() ? referencePages : teacherName;
    QDeadlineTimer deadline(30000);
    for (;;) {
      if (!teacherName.isEmpty()) {
        EXPECT_EQ(teacher.ask("pages " + teacherName.toStdString()).rfind("ok pages", 0), 0u);
      }
      EXPECT_EQ(student.ask("pages " + studentName.toStdString()).rfind("ok pages", 0), 0u);
      const int d = twoPagesDiffering(out, reference, studentName);
      if ((d >= 0 && d <= kTwoTolerance) || deadline.hasExpired()) break;
      QThread::msleep(100);
    }
    row.pagesDiffering = twoPagesDiffering(out, reference, studentName, true);
  };
  // Waits (bounded) until the two windows show the same, then keeps the
  // screenshot.
  auto compareScreens = [&](const QString& png, TwoRow& row) {
    int d = -1;
    qortest::waitFor(
        [&] {
          shot = twoScreen();
          d = twoDiffering(twoTeacherArea(shot), twoStudentArea(shot));
          return d >= 0 && d <= kTwoTolerance;
        },
        30000);
    EXPECT_TRUE(shot.copy(0, 0, kTwoStudentX + kTwoSide, kTwoSide).save(out + "/" + png));
    EXPECT_LE(d, kTwoTolerance) << png.toStdString();
    row.screenDiffering = d;
  };

  // 1. The teacher draws a red stroke with the mouse; the student's window
  // shows it at the same place.
  const std::string drawn = teacher.ask("draw 230 20 20 100 150 300 200");
  ASSERT_EQ(drawn.rfind("ok draw", 0), 0u) << drawn;
  rows.push_back(settle("teacher draws", wbtwo::elements(drawn)));
  EXPECT_TRUE(qortest::waitFor(
      [&] {
        shot = twoScreen();
        return canvastest::imageHas(twoStudentArea(shot), QRect(190, 165, 20, 20), QColor(230, 20, 20));
      },
      30000));
  EXPECT_FALSE(canvastest::imageHas(twoStudentArea(shot), QRect(400, 400, 40, 40), QColor(230, 20, 20)));
  comparePages(QStringLiteral("1_drawn_teacher"), QStringLiteral("1_drawn_student"), rows.back());
  compareScreens(QStringLiteral("1_teacher_draws.png"), rows.back());

  // 2. The student draws back in blue; the teacher's window shows it.
  const std::string back = student.ask("draw 20 40 230 100 420 300 470");
  ASSERT_EQ(back.rfind("ok draw", 0), 0u) << back;
  rows.push_back(settle("student draws back", wbtwo::elements(back)));
  EXPECT_TRUE(qortest::waitFor(
      [&] {
        shot = twoScreen();
        return canvastest::imageHas(twoTeacherArea(shot), QRect(190, 435, 20, 20), QColor(20, 40, 230));
      },
      30000));
  comparePages(QStringLiteral("2_drawn_teacher"), QStringLiteral("2_drawn_student"), rows.back());
  compareScreens(QStringLiteral("2_student_draws_back.png"), rows.back());

  // 3. The teacher opens a board file: the student's board is cleared first
  // (both strokes go) and then holds the file's elements; every page equals
  // the teacher's.
  const QString lesson = QString::fromStdString(hxtest::testDataDir()) + "/whiteboard/lesson.QorJson";
  QElapsedTimer openClock;
  openClock.start();
  const std::string opened = teacher.ask("load " + lesson.toStdString());
  const auto openedWords = wbtwo::words(opened);
  ASSERT_GE(openedWords.size(), 4u) << opened;
  EXPECT_EQ(openedWords[2], std::to_string(WbDataTransformer::Succeeded));
  const std::string fileElements = wbtwo::elements(opened);
  EXPECT_EQ(wbtwo::count(fileElements), 3u);
  rows.push_back(settle("teacher opens lesson.QorJson", fileElements));
  const qint64 openToStudentMs = openClock.elapsed();
  comparePages(QStringLiteral("3_opened_teacher"), QStringLiteral("3_opened_student"), rows.back());
  compareScreens(QStringLiteral("3_teacher_opens_file.png"), rows.back());
  EXPECT_FALSE(canvastest::imageHas(twoStudentArea(shot), QRect(190, 435, 20, 20), QColor(20, 40, 230)));

  // 4. The teacher saves the board and opens the saved file: new elements,
  // the same pages on both sides.
  const QString saved = files.filePath(QStringLiteral("board.QorJson"));
  const std::string save = teacher.ask("save " + saved.toStdString());
  EXPECT_EQ(save, "ok save " + std::to_string(WbDataTransformer::Succeeded));
  const std::string reopened = teacher.ask("load " + saved.toStdString());
  const auto reopenedWords = wbtwo::words(reopened);
  ASSERT_GE(reopenedWords.size(), 4u) << reopened;
  EXPECT_EQ(reopenedWords[2], std::to_string(WbDataTransformer::Succeeded));
  const std::string reopenedElements = wbtwo::elements(reopened);
  EXPECT_EQ(wbtwo::count(reopenedElements), 3u);
  EXPECT_NE(reopenedElements, fileElements);
  rows.push_back(settle("teacher saves and reopens", reopenedElements));
  comparePages(QStringLiteral("4_reopened_teacher"), QStringLiteral("4_reopened_student"), rows.back());
  compareScreens(QStringLiteral("4_teacher_reopens.png"), rows.back());
  const QImage reopenedScreen = twoTeacherArea(shot);

  // 5. The teacher draws a green stroke, then sends only the file's
  // elements in a pack that clears its others (eoe -3): the stroke leaves
  // the student's board, pages and window; the student's pages are the
  // teacher's from before the stroke.
  const std::string green = teacher.ask("draw 0 160 0 350 520 550 540");
  ASSERT_EQ(green.rfind("ok draw", 0), 0u) << green;
  rows.push_back(settle("teacher draws again", wbtwo::elements(green)));
  EXPECT_TRUE(qortest::waitFor(
      [&] {
        shot = twoScreen();
        return canvastest::imageHas(twoStudentArea(shot), QRect(440, 520, 20, 20), QColor(0, 160, 0));
      },
      30000));
  comparePages(QStringLiteral("5_drawn_teacher"), QStringLiteral("5_drawn_student"), rows.back());
  compareScreens(QStringLiteral("5_teacher_draws_again.png"), rows.back());
  const std::string cleared = teacher.ask("clearown" + reopenedElements);
  ASSERT_EQ(cleared.rfind("ok clearown", 0), 0u) << cleared;
  TwoRow row;
  row.step = "teacher's pack clears its others";
  row.teacherElements = wbtwo::count(wbtwo::elements(cleared));
  const std::string left = student.ask("match" + reopenedElements);
  EXPECT_EQ(left, "ok match" + reopenedElements);
  row.studentElements = wbtwo::count(wbtwo::elements(left));
  referencePages = QStringLiteral("4_reopened_teacher");
  comparePages(QString(), QStringLiteral("5_cleared_student"), row);
  // The student's window against the teacher's from step 4.
  int screenDiff = -1;
  qortest::waitFor(
      [&] {
        shot = twoScreen();
        screenDiff = twoDiffering(reopenedScreen, twoStudentArea(shot));
        return screenDiff >= 0 && screenDiff <= kTwoTolerance;
      },
      30000);
  EXPECT_LE(screenDiff, kTwoTolerance);
  EXPECT_FALSE(canvastest::imageHas(twoStudentArea(shot), QRect(440, 520, 20, 20), QColor(0, 160, 0)));
  EXPECT_TRUE(canvastest::imageHas(twoTeacherArea(shot), QRect(440, 520, 20, 20), QColor(0, 160, 0)));
  EXPECT_TRUE(shot.copy(0, 0, kTwoStudentX + kTwoSide, kTwoSide).save(out + "/5_clear_own_pack.png"));
  row.screenDiffering = screenDiff;
  rows.push_back(row);

  EXPECT_EQ(teacher.quit(), 0);
  EXPECT_EQ(student.quit(), 0);

  // The summary the main job prints.
  QFile summary(out + "/summary.txt");
  ASSERT_TRUE(summary.open(QIODevice::WriteOnly | QIODevice::Text));
  std::string text =
      "Board in two processes (teacher's and student's canvas, each with its own facade; commands over the "
      "loopback media relay)\n";
  text +=
      "| step | teacher elements | student elements | worst page: pixels differing | windows: pixels "
      "differing |\n|---|---|---|---|---|\n";
  auto cell = [](int v) { return v < 0 ? std::string("-") : std::to_string(v); };
  for (const auto& r : rows)
    text += "| " + r.step + " | " + std::to_string(r.teacherElements) + " | " + std::to_string(r.studentElements) +
            " | " + cell(r.pagesDiffering) + " | " + cell(r.screenDiffering) + " |\n";
  text += "Tolerance: " + std::to_string(kTwoTolerance) + " of " + std::to_string(kTwoSide * kTwoSide) +
          " pixels (600 x 600) may differ by more than 16 in a channel.\n";
  text += "Files: open lesson.QorJson " + openedWords[2] + ", save " + wbtwo::words(save).back() + ", reopen " +
          reopenedWords[2] + " (1 = succeeded).\n";
  text += "Teacher's open call " + openedWords[3] + " ms; from the open to the student holding every element " +
          std::to_string(openToStudentMs) + " ms.\n";
  text += "Screenshots and pages: " + out.toStdString() + "\n";
  text += ::testing::Test::HasFailure() ? "Result: FAILED (see the test's output)\n"
                                        : "Result: every step equal on both sides\n";
  summary.write(text.c_str());
  summary.close();
  std::fputs(text.c_str(), stdout);
}

}  // namespace
