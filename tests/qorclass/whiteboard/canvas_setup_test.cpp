// Setting up the canvas's board in a call: the client's own facade (held by
// its holder, as in the program) and a student's fixture facade whose base
// board records what arrives. The canvas asks the class's first member for
// the whole board at once or when that member becomes known; a board switch
// erases nothing at the peer.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
// clang-format on

#include <gtest/gtest.h>

#include "canvas_call.h"
#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/functions/wbdatasender.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/whiteboard/WbSyncStrategies.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "support/qt/qt_wait.h"

namespace {

constexpr int64_t kSetupTeacher = 880071;
constexpr int64_t kSetupStudent = 880072;

size_t setupCount(const hxtest::RecordingBoard& board, int32_t c) {
  size_t n = 0;
  for (const auto& cmd : board.commands()) n += cmd->c == c ? 1 : 0;
  return n;
}

TEST(CanvasSetUp, AsksTheFirstMemberForTheBoardAndSwitchesBoardsLocally) {
  canvastest::CanvasCall rig(71, kSetupTeacher, kSetupStudent);
  ASSERT_EQ(rig.start(7373, false), "");
  auto& student = rig.student();
  auto& cls = rig.cls;
  auto canvas = std::make_unique<ALPaintedItem>();
  canvas->setWidth(1000);
  canvas->setTotalPage(3);

  // The first member is not known yet: nothing is asked until it is.
  canvas->setWbid(hxtest::FacadeCall::kBoardId);
  qortest::drainEvents();
  EXPECT_EQ(setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest), 0u);
  cls.setFirst(QString::number(kSetupStudent));
  emit cls.firstCourseMemberOccured(QString::number(kSetupStudent));
  ASSERT_TRUE(qortest::waitFor(
      [&] { return setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest) == 1; }, 30000));
  const auto request = student.board->commands().back();
  EXPECT_EQ(request->uid, kSetupTeacher);
  EXPECT_EQ(canvas->board()->syncTarget(), kSetupStudent);
  // The connection was one-shot.
  emit cls.firstCourseMemberOccured(QString::number(kSetupStudent));

  // A second write: the old board is cleared here only and exits; the new
  // one asks at once.
  canvastest::addDoodle(*canvas->board(), {{100, 100}, {200, 200}}, 1000);
  std::weak_ptr<QLWhiteboard> old = canvas->board();
  canvas->setWbid(hxtest::FacadeCall::kBoardId);
  ASSERT_TRUE(qortest::waitFor(
      [&] { return setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest) == 2; }, 30000));
  EXPECT_TRUE(qortest::waitFor([&] { return old.expired(); }, 30000));
  qortest::drainEvents();
  EXPECT_EQ(setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest), 2u);
  EXPECT_EQ(setupCount(*student.board, ZRMWhiteboard::CmdErase), 0u);
  EXPECT_EQ(setupCount(*student.board, ZRMWhiteboard::CmdGroupPack), 0u);
}

}  // namespace
