// Setting up the canvas's board in a call: the client's own facade (held by
// its holder, as in the program) and a student's fixture facade whose base
// board records what arrives. The canvas asks the class's first member for
// the whole board at once or when that member becomes known; a board switch
// erases nothing at the peer. Unanswered, the whole-board request goes again
// until an answer comes or the tries run out.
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

// Restores the canvas's retry interval at the end of a test.
struct BoardAskRetry {
  explicit BoardAskRetry(int ms) { ALPaintedItem::setBoardAskRetryMs(ms); }
  ~BoardAskRetry() { ALPaintedItem::setBoardAskRetryMs(0); }
};

TEST(CanvasSetUp, AsksTheFirstMemberForTheBoardAndSwitchesBoardsLocally) {
  // The fixture's peer never answers: no second request within the test.
  BoardAskRetry noRetry(10 * 60 * 1000);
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

// The asked member drops a request from someone not yet in its member list
// (the request can outrun that list): the canvas asks again until the whole
// board comes, then stops; a member that never answers is asked ten times.
TEST(CanvasSetUp, AsksAgainUntilTheWholeBoardComes) {
  BoardAskRetry fast(150);
  canvastest::CanvasCall rig(72, kSetupTeacher, kSetupStudent);
  ASSERT_EQ(rig.start(7374, false), "");
  auto& student = rig.student();
  rig.cls.setFirst(QString::number(kSetupStudent));
  auto canvas = std::make_unique<ALPaintedItem>();
  canvas->setWidth(1000);
  canvas->setTotalPage(3);
  canvas->setWbid(hxtest::FacadeCall::kBoardId);
  ASSERT_TRUE(qortest::waitFor(
      [&] { return setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest) >= 3; }, 30000));
  EXPECT_TRUE(canvas->board()->waitingForWholeBoard());

  // The answer (from an empty board) ends the retries.
  auto reply = std::make_shared<ZRMWhiteboardCommand>();
  reply->c = ZRMWhiteboard::CmdSyncReply;
  reply->wbid = hxtest::FacadeCall::kBoardId;
  reply->eoe = 1;
  reply->body = {{"op", "syncAll"}};
  student.board->sendCommand(reply);
  ASSERT_TRUE(qortest::waitFor([&] { return !canvas->board()->waitingForWholeBoard(); }, 30000));
  const size_t asked = setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest);
  EXPECT_LE(asked, 10u);
  // Several intervals later nothing more was asked (one request may have
  // been on its way as the answer came).
  qortest::runEventsFor(1000);
  EXPECT_LE(setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest), asked + 1);

  // A new board whose member never answers: ten requests, then no more.
  const size_t before = setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest);
  canvas->setWbid(hxtest::FacadeCall::kBoardId);
  ASSERT_TRUE(qortest::waitFor(
      [&] { return setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest) >= before + 10; }, 60000));
  qortest::runEventsFor(1500);
  EXPECT_EQ(setupCount(*student.board, ZRMWhiteboard::CmdSyncRequest), before + 10);
}

}  // namespace
