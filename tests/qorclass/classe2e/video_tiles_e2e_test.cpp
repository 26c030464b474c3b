// End to end, two windows on one X screen: a student's client (the
// program's controllers, its facade and class view model) and the teacher,
// a second library facade with its own class view model and video area, in
// a video call on loopback relays; both facades film FFmpeg's test pattern.
// Each window shows the other side's camera as a tile with the pattern's
// bars; the teacher puts the student's tile on the board and the layout
// command, sent through the teacher's facade, moves the tile on the
// student's window. Pixels come from the X server; the screenshots are kept.
// The student's library is told from the start of the call where its window
// shows each member (it stops the stream of a member neither shown nor
// listed as not shown): the teacher's tile is there from the join on, so
// the teacher's pictures still arrive.
// The call fixtures name members "signals": they come before Qt's headers.
#include "qorclass/app/class_e2e_rig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <memory>
#include <string>

#include "qorclass/QLAppController.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUIAppHandler.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "support/qt/qt_wait.h"
#include "support/qt/test_pattern_bars.h"
#include "support/qt/x_screen.h"

namespace {

constexpr int64_t kTilesSession = 8585;
constexpr int64_t kTilesClassNum = 858500;
constexpr int64_t kTilesTeacher = 880085;
constexpr int64_t kTilesStudent = 880086;

// The teacher's view model: its window draws the pictures its facade
// decoded. Its own camera is not drawn: both clients share this process's
// frame pool, whose slot per sender uid the student's client fills with
// the teacher's pictures.
class TilesTeacherViewModel : public ClassViewModel {
 public:
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {}
};

// The bars along the top and the bottom of the rectangle, the same both
// times, in the camera's order or mirrored (the sender's frames carry its
// mirroring).
bool tilesShowsPattern(const QImage& img, const QRect& r, std::string* seen) {
  const std::string top = hxtest::testPatternBars(img, r, 0.05), bottom = hxtest::testPatternBars(img, r, 0.95);
  if (seen) *seen = top + "/" + bottom;
  return top == bottom && (top == "WCGYBMRK" || top == "KRMBYGCW");
}

// One class window's video area in a view of its own at a fixed place.
std::unique_ptr<QQuickView> tilesWindow(ClassViewModel* vm, int x) {
  auto view = std::make_unique<QQuickView>();
  view->setColor(QColor("#37474f"));
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->rootContext()->setContextProperty("viewModel", vm);
  view->setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/QLVideoArea.qml")));
  if (view->status() != QQuickView::Ready) return nullptr;
  view->rootObject()->setProperty("vm", QVariant::fromValue(static_cast<QObject*>(vm)));
  view->setPosition(x, 0);
  view->resize(600, 440);
  view->show();
  return view;
}

// An item by object name among the visual children (delegates have no
// QObject parent to find them by).
QQuickItem* tilesItemNamed(QQuickItem* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* c : from->childItems())
    if (QQuickItem* hit = tilesItemNamed(c, name)) return hit;
  return nullptr;
}

// The screen rectangle of a member's tile in a window (empty: no tile).
template <class Window>
QRect tileOnScreen(Window& view, int64_t uid) {
  QQuickItem* t = tilesItemNamed(view.rootObject(), QStringLiteral("videoTile_%1").arg(uid));
  if (!t) return QRect();
  return t->mapRectToScene(QRectF(0, 0, t->width(), t->height())).toRect().translated(view.position());
}

// The student's class window as the program's main window holds it: the
// video area in a window named "applicationWindow" of its own application
// engine, which answers the library's displayed-users question from the
// area and checks each answer for every member in class (shown or listed
// as not shown).
const char* const kTilesStudentQml = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import "%1"
Window {
    objectName: "applicationWindow"
    width: 600
    height: 440
    color: "#37474f"
    visible: true
    property int answers: 0
    property int membersLeftOut: 0
    property string leftOut: ""
    property int teacherShown: 0
    property int teacherShownBeforeAPicture: 0
    QLVideoArea {
        id: videoArea
        anchors.fill: parent
        vm: viewModel
        // Named apart from the area's own property: "classCtl: classCtl"
        // would bind that property to itself and leave it null.
        classCtl: memberCtl
    }
    function members() {
        var out = []
        if (memberCtl.teacherDataItem) out.push(memberCtl.teacherDataItem.uid)
        for (var i = 0; i < memberCtl.studentsListModel.count; ++i) out.push(memberCtl.studentsListModel.get(i).uid)
        return out
    }
    function queryDisplaygUsersUIInfo() {
        var info = videoArea.displayedUsersInfo()
        var listed = info.willnotdisplayUsers.slice()
        for (var i = 0; i < info.displayedUsers.length; ++i) {
            listed.push(info.displayedUsers[i].uid)
            if (info.displayedUsers[i].uid === teacherUid) {
                teacherShown++
                if (!(videoArea.shownByUid[teacherUid] > 0)) teacherShownBeforeAPicture++
            }
        }
        var m = members()
        for (var j = 0; j < m.length; ++j) {
            if (listed.indexOf(m[j]) >= 0) continue
            membersLeftOut++
            leftOut += "'" + m[j] + "' (answer " + answers + ", listed " + JSON.stringify(listed) + ") "
        }
        answers++
        return info
    }
}
)";

class TilesStudentWindow {
 public:
  bool load(ClassViewModel* vm, QObject* classCtl, int x) {
    engine_.rootContext()->setContextProperty("viewModel", vm);
    engine_.rootContext()->setContextProperty("memberCtl", classCtl);
    engine_.rootContext()->setContextProperty("teacherUid", QString::number(kTilesTeacher));
    const QString dir = QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR)).toString();
    engine_.loadData(QString::fromLatin1(kTilesStudentQml).arg(dir).toUtf8());
    if (engine_.rootObjects().size() != 1) return false;
    window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().front());
    area_ = window_ ? window_->findChild<QQuickItem*>(QStringLiteral("videoArea")) : nullptr;
    if (!area_) return false;
    // The area follows the class's members from the start, as in the client.
    if (area_->property("classCtl").value<QObject*>() != classCtl) return false;
    window_->setPosition(x, 0);
    return true;
  }
  QQuickItem* rootObject() const { return area_; }
  QPoint position() const { return window_->position(); }
  bool isExposed() const { return window_->isExposed(); }
  QObject* answers() const { return window_; }
  QQmlApplicationEngine* engine() { return &engine_; }

 private:
  QQmlApplicationEngine engine_;
  QQuickWindow* window_ = nullptr;
  QQuickItem* area_ = nullptr;
};

void tilesKeep(const QImage& screen, const char* name) {
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(screen.save(qortest::artifactsDir() + "/" + name));
}

// While alive, app commands are packed and sent as the teacher's facade
// (the process-wide sources are the student client's).
class TilesSendAsTeacher {
 public:
  explicit TilesSendAsTeacher(std::shared_ptr<ZRMCallManagerProtocol> cm)
      : context_(QLWebNativeProtocol::contextSource()), cm_(QLWebNativeProtocol::callManagerSource()) {
    QLWebNativeProtocol::setContextSource([](QLWebNativeContext& out) {
      out.sessionId = kTilesSession;
      out.role = QLUserDataItem::ROLE_TEACHER;
      out.uid = kTilesTeacher;
      out.nickname = "Teacher T";
      out.students = {{"Student S", std::to_string(kTilesStudent), true, QLUserDataItem::ROLE_STUDENT}};
      return true;
    });
    QLWebNativeProtocol::setCallManagerSource([cm] { return cm; });
  }
  ~TilesSendAsTeacher() {
    QLWebNativeProtocol::setContextSource(context_);
    QLWebNativeProtocol::setCallManagerSource(cm_);
  }
  TilesSendAsTeacher(const TilesSendAsTeacher&) = delete;
  TilesSendAsTeacher& operator=(const TilesSendAsTeacher&) = delete;

 private:
  QLWebNativeProtocol::ContextSource context_;
  QLWebNativeProtocol::CallManagerSource cm_;
};

TEST(ClassTilesE2E, EachWindowShowsThePeersCameraAndTheTeachersMoveReachesTheStudent) {
  // The rig's client is the student here; its fixture host is the teacher.
  qortest::ClassE2eRig rig(85, {kTilesSession, kTilesClassNum, kTilesStudent, kTilesTeacher});
  ASSERT_EQ(rig.error, "");
  hxtest::FacadeHost& teacher = *rig.student;
  std::string error;
  rig.cls->addMember({kTilesTeacher, 1, "Teacher T"});
  rig.cls->addMember({kTilesStudent, 2, "Student S"});
  rig.cls->enter(kTilesTeacher);

  // The teacher's side: a class view model on its facade, before the call.
  auto teacherVm = std::make_shared<TilesTeacherViewModel>();
  ClassViewModel::Services services;
  services.selfUid = [] { return kTilesTeacher; };
  std::shared_ptr<ZRMCallManagerProtocol> teacherCm = teacher.manager();
  services.callManager = [teacherCm] { return teacherCm; };
  teacherVm->setServices(std::move(services));
  teacher.manager()->addDelegate(teacherVm);

  // The student's client, its window and its answers to the library are
  // up before it joins.
  rig.app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QLAppController* app = rig.app.get();
  QLClassManCtlController* cc = app->classManCtlController();
  std::shared_ptr<ClassViewModel> studentVm = app->classViewModel();
  ASSERT_NE(studentVm, nullptr);
  qmlRegisterType<QmlOpenglItem>("QmlOpenglItem", 1, 0, "QmlOpenglItem");
  // Destroyed while shown: the tiles' GL objects are freed on the render
  // thread.
  std::unique_ptr<QQuickView> teacherWin = tilesWindow(teacherVm.get(), 0);
  auto studentWin = std::make_unique<TilesStudentWindow>();
  ASSERT_TRUE(teacherWin && studentWin->load(studentVm.get(), cc, 640));
  ASSERT_TRUE(qortest::waitFor([&] { return teacherWin->isExposed() && studentWin->isExposed(); }));
  QObject* answers = studentWin->answers();
  QQmlApplicationEngine* studentEngine = studentWin->engine();
  app->uiAppHandler()->setEngineSource([studentEngine] { return studentEngine; });

  // The student's client joins as the program does.
  app->requestJoinClassByNum(QString::number(kTilesClassNum));
  teacher.manager()->joinMultiparty(kTilesSession, 2, nullptr, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return app->joiningClassFlowStatus() == QLEnum::JoiningJoinSession; }, 60000))
      << "join state " << app->joiningClassFlowStatus();
  ASSERT_TRUE(rig.call.acceptJoins(kTilesSession, error, 60000, 2)) << error;
  ASSERT_TRUE(qortest::waitFor([&] { return cc->classroomIsRunning() && cc->teacherDataItem(); }, 60000));

  // Each window shows the other side's camera.
  QImage screen;
  std::string seenAtTeacher, seenAtStudent;
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        screen = qortest::grabXScreen();
        const bool t = tilesShowsPattern(screen, tileOnScreen(*teacherWin, kTilesStudent), &seenAtTeacher);
        const bool s = tilesShowsPattern(screen, tileOnScreen(*studentWin, kTilesTeacher), &seenAtStudent);
        // The student's own camera, which the teacher moves next.
        return t && s && !tileOnScreen(*studentWin, kTilesStudent).isEmpty();
      },
      90000))
      << "teacher's window " << seenAtTeacher << ", student's window " << seenAtStudent;
  tilesKeep(screen, "class_tiles_e2e_peers.png");
  // The library was answered, the teacher shown, and no answer left out a
  // member in class.
  ASSERT_TRUE(qortest::waitFor([&] { return answers->property("teacherShown").toInt() > 0; }, 30000))
      << answers->property("answers").toInt() << " answers";
  EXPECT_EQ(answers->property("membersLeftOut").toInt(), 0) << answers->property("leftOut").toString().toStdString();
  QVariant shownVar = studentWin->rootObject()->property("shownByUid");
  if (shownVar.userType() == qMetaTypeId<QJSValue>()) shownVar = shownVar.value<QJSValue>().toVariant();
  const QVariantMap shownAtStudent = shownVar.toMap();
  EXPECT_GT(shownAtStudent.value(QString::number(kTilesTeacher)).toInt(), 0);
  EXPECT_GT(teacherWin->rootObject()->property("shownByUid").toMap().value(QString::number(kTilesStudent)).toInt(), 0);

  // The teacher puts the student's tile on the board: 0.1 of the width
  // across, 0.05 down, 0.4 wide, 0.3 high.
  QRect seat = tileOnScreen(*studentWin, kTilesStudent);
  ASSERT_FALSE(seat.isEmpty());
  {
    TilesSendAsTeacher as(teacherCm);
    QMetaObject::invokeMethod(teacherWin->rootObject(), "moveTile", Q_ARG(QVariant, QString::number(kTilesStudent)),
                              Q_ARG(QVariant, 0.1), Q_ARG(QVariant, 0.05), Q_ARG(QVariant, 0.4), Q_ARG(QVariant, 0.3));
  }
  // On the student's window: x 60, y 128 + 30, 240 x 180.
  const QRect board = QRect(60, 128 + 30, 240, 180).translated(studentWin->position());
  std::string seenOnBoard;
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        screen = qortest::grabXScreen();
        return tileOnScreen(*studentWin, kTilesStudent) == board && tilesShowsPattern(screen, board, &seenOnBoard);
      },
      60000))
      << "tile at " << tileOnScreen(*studentWin, kTilesStudent).x() << "," << tileOnScreen(*studentWin, kTilesStudent).y()
      << ", bars " << seenOnBoard;
  // The teacher's window placed it the same way, and the student's own
  // seat is empty now (the window's colour).
  EXPECT_EQ(tileOnScreen(*teacherWin, kTilesStudent), QRect(60, 158, 240, 180));
  EXPECT_NE(seat.topLeft(), board.topLeft());
  tilesKeep(screen, "class_tiles_e2e_board.png");
  std::printf("summary: teacher's window shows student %s, student's window shows teacher %s; board move %s\n",
              seenAtTeacher.c_str(), seenAtStudent.c_str(), seenOnBoard.c_str());
  std::printf("summary: the student's library asked %d times where videos are shown; the teacher shown in %d "
              "answers (%d before its first picture), members left out %d\n",
              answers->property("answers").toInt(), answers->property("teacherShown").toInt(),
              answers->property("teacherShownBeforeAPicture").toInt(), answers->property("membersLeftOut").toInt());

  app->uiAppHandler()->setEngineSource(nullptr);
  teacherWin.reset();
  studentWin.reset();
  teacher.manager()->removeDelegate(teacherVm);
  // Nothing here may keep the teacher's call manager alive.
  teacherVm->setServices({});
  teacherCm.reset();
  EXPECT_TRUE(rig.call.destroyHost(teacher));
  rig.student = nullptr;
  // The library's threads emitted into the windows' QML objects: Qt hands
  // each such signal to the GUI thread with an object of its own, and
  // running the queue after the windows went leaves one behind at exit.
  rig.runEventsAtEnd = false;
}

}  // namespace
