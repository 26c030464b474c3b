#pragma once
// The canvas tests' call: a teacher whose facade is the call manager's own
// kit (as the class window has it) and a student, a fixture facade whose
// base board records what it receives, in one call on the loopback servers;
// and the board's window (QLPaintBoard.qml in a 600 x 600 view at 0, 0).
// Include after support/facade_call.h (it comes before Qt's headers).
#include <QDir>
#include <QQuickItem>
#include <QQuickView>

#include <memory>
#include <optional>
#include <string>

#include "canvas_support.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/own_facade.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace canvastest {

// Declare it before the window and anything else holding the board: its
// end waits for the board to leave the processor, ends the teacher's facade
// with the call manager and the board's process-wide parts, and gives back
// the data folder it replaced.
class CanvasCall {
 public:
  CanvasCall(uint32_t seed, int64_t teacher, int64_t student, int32_t wbid = hxtest::FacadeCall::kBoardId)
      : call_(seed, getNoopImpl()), teacherUid_(teacher), studentUid_(student), wbid_(wbid) {}
  ~CanvasCall() {
    qortest::waitFor([this] { return !AsyncCmdProcessor::globalInstance()->whiteboard(wbid_); });
    releaseBoardGlobals(
        [this] {
          if (teacher_) qortest::destroyOwnFacade(call_, *teacher_);
        },
        savedData_);
  }
  CanvasCall(const CanvasCall&) = delete;
  CanvasCall& operator=(const CanvasCall&) = delete;

  // Both log in and join session `session`; the teacher is the account's
  // user and the class double knows the student. Empty on success.
  std::string start(int64_t session, bool studentDraws, const QString& studentName = QString()) {
    std::string error;
    student_ = &call_.addHost(studentUid_, error);
    if (!error.empty()) return "student: " + error;
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    teacher_ = &call_.adoptHost(teacherUid_, QLCallMgr::instance()->kit(), error);
    if (!error.empty()) return "teacher: " + error;
    QLAccount::instance()->setUid(teacherUid_);
    if (!call_.join(session, error)) return "join: " + error;
    cls.addMember(studentUid_, studentDraws, studentName);
    SyncInfoHolder::instance()->setSyncInfo(new StandardSyncInfo());
    return {};
  }

  // The cache's data folder moves to a new temporary one until the end.
  void useTempDataFolder(const std::string& name) {
    if (!savedData_) savedData_ = QLCache::appDataPath;
    QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir(name));
  }

  hxtest::FacadeCall& call() { return call_; }
  hxtest::FacadeHost& student() { return *student_; }
  hxtest::FacadeHost& teacher() { return *teacher_; }
  ClassDouble cls;

 private:
  hxtest::FacadeCall call_;
  int64_t teacherUid_, studentUid_;
  int32_t wbid_;
  hxtest::FacadeHost* student_ = nullptr;
  hxtest::FacadeHost* teacher_ = nullptr;
  std::optional<QString> savedData_;
};

// The board's window: 3 square pages, shown at 0, 0 in 600 x 600, once its
// canvas is 600 wide and its board is in the processor. Null (and why in
// error) otherwise. The canvas's QML type must be registered first.
inline std::unique_ptr<QQuickView> showBoardView(int32_t wbid, std::string& error) {
  auto view = std::make_unique<QQuickView>();
  view->setColor(Qt::white);
  view->setInitialProperties({{"wbid", wbid}, {"pageCount", 3}, {"pageRatio", 1.0}});
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/whiteboard/QLPaintBoard.qml")));
  if (view->status() != QQuickView::Ready) {
    error = "QLPaintBoard.qml did not load";
    return nullptr;
  }
  view->resize(600, 600);
  view->setPosition(0, 0);
  view->show();
  if (!qortest::waitFor([&] { return view->isExposed(); })) {
    error = "the window was never exposed";
    return nullptr;
  }
  auto* canvas = view->rootObject()->findChild<ALPaintedItem*>("boardCanvas");
  if (!canvas) {
    error = "no boardCanvas in the window";
    return nullptr;
  }
  if (!qortest::waitFor([&] { return canvas->width() == 600; }) ||
      !qortest::waitFor([wbid] { return AsyncCmdProcessor::globalInstance()->whiteboard(wbid) != nullptr; }) ||
      !canvas->board()) {
    error = "the canvas never got its size or its board";
    return nullptr;
  }
  return view;
}

inline ALPaintedItem* boardCanvas(QQuickView& view) {
  return view.rootObject()->findChild<ALPaintedItem*>("boardCanvas");
}

}  // namespace canvastest
