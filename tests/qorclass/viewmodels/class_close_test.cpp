// The class clock on the frozen clock and closing a class: the steps the
// view model takes in other parts of the client are recorded in one ordered
// list by fakes of those parts; the leave is seen on the real class
// controller (its will-end signal and the server's leave or end request).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <unistd.h>

#include "qorclass/log/QLLogger.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/viewmodels/vm_fixture.h"

namespace {

using namespace vmtest;

// Ordered steps of a close, with the state the fakes report.
class ClassClose : public ClassVm {
 protected:
  void install() {
    steps.clear();
    removedSeen = false;
    ClassViewModel::Services& s = vm_->services();
    s.recordStatus = [this] { return recordStatus; };
    s.recordType = [this] { return recordType; };
    s.stopLocalRecord = [this] { mark("stopLocalRecord"); };
    s.reportCloudRecordState = [this](int v) { mark("reportCloudRecordState(" + std::to_string(v) + ")"); };
    s.setShareRecording = [this](bool v) { mark(std::string("setShareRecording(") + (v ? "1" : "0") + ")"); };
    s.setRecordStatus = [this](int v) { mark("setRecordStatus(" + std::to_string(v) + ")"); };
    s.startCloudRecord = [this](const QString& t) { mark("startCloudRecord(" + t.toStdString() + ")"); };
    s.recordingTimerHappened = [this](bool v) { mark(std::string("recordingTimerHappened(") + (v ? "1" : "0") + ")"); };
    s.stopCloudRecord = [this] { mark("stopCloudRecord"); };
    s.syncRecordingState = [this] { mark("syncRecordingState"); };
    s.stopScreenShare = [this] { mark("stopScreenShare"); };
    s.startMonitor = [this](const std::string& title, const std::string& folder, int period) {
      mark("startMonitor(" + title + "," + folder + "," + std::to_string(period) + ")");
    };
    s.selectMonitorWindow = [this](int64_t id) { mark("selectMonitorWindow(" + std::to_string(id) + ")"); };
    s.stopMonitor = [this] { mark("stopMonitor"); };
    s.handleClassClosed = [this](int r) { mark("handleClassClosed(" + std::to_string(r) + ")"); };
    s.closeClassTools = [this] { mark("closeClassTools"); };
    s.customQuit = [this] { mark("customQuit"); };
    s.quitRequested = [this] { mark("quitRequested"); };
    s.startupType = [this] { return startupType; };
    s.mainClassWindowTitle = [] { return QStringLiteral("Class"); };
    s.mainClassWinId = [] { return int64_t(-1); };
    s.appDataPath = [] { return QStringLiteral("/data"); };
    QObject::connect(cc_, &QLClassManCtlController::courseWillEnd, vm_.get(), [this] { mark("leave"); });
  }
  // The delegate removal shows as the first step after it happened.
  void mark(const std::string& step) {
    if (!removedSeen && !onCall()) {
      removedSeen = true;
      steps.push_back("removed");
    }
    steps.push_back(step);
  }
  bool onCall() const {
    for (const auto& d : cm_->delegates())
      if (d.get() == static_cast<ZRMCallManagerDelegate*>(vm_.get())) return true;
    return false;
  }

  std::vector<std::string> steps;
  bool removedSeen = false;
  bool recordStatus = false;
  int recordType = -1;
  int startupType = QLEnum::StartupManual;
};

TEST_F(ClassClose, ClockTableOnTheFrozenClock) {
  join(kTeacher);
  QLCourseDataItem* course = cc_->courseDataItem();
  const qint64 now = static_cast<qint64>(kJoinMs);
  struct Case {
    const char* name;
    qint64 start, end, extra;
    const char* text;
    int state;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"45 minutes before the start", now + 45 * 60000, 0, 0, "45:00", 0, "备课中"},
      {"3725 s after the start", now - 3725000, now + 3600000, 0, "01:02:05", 1, "已开课"},
      {"10 minutes over with 15 of extension", now - 7200000, now - 600000, 900000, "05:00", 2, "拖堂中"},
      {"no scheduled end stays running", now - 60000, 0, 0, "01:00", 1, "已开课"},
      {"extension used up", now - 7200000, now - 1200000, 600000, "00:00", 2, "拖堂中"},
      {"start 0 (unknown) counts from its first tick", 0, 0, 0, "00:00", 1, "已开课"},
      {"start negative", -5000, 0, 0, nullptr, 0, "备课中"},
      {"start far in the future", INT64_MAX, 0, 0, nullptr, 0, "备课中"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    course->setStartTime(c.start);
    course->setEndTime(c.end);
    course->setExtraTime(c.extra);
    vm_->updateClassroomDuration();
    if (c.text) { EXPECT_EQ(vm_->meetingStartTS().toStdString(), c.text); }
    EXPECT_FALSE(vm_->meetingStartTS().isEmpty());
    EXPECT_EQ(vm_->classState(), c.state);
    EXPECT_EQ(vm_->classTitle().toStdString(), c.title);
  }
  // Unchanged values notify nothing; a second later only the text.
  course->setStartTime(now - 60000);
  course->setEndTime(0);
  vm_->updateClassroomDuration();
  QSignalSpy text(vm_.get(), &ClassViewModel::meetingStartTSChanged);
  QSignalSpy state(vm_.get(), &ClassViewModel::classStateChanged);
  QSignalSpy title(vm_.get(), &ClassViewModel::classTitleChanged);
  vm_->updateClassroomDuration();
  EXPECT_EQ(text.size() + state.size() + title.size(), 0);
  QLClock::advance(1000);
  vm_->updateClassroomDuration();
  EXPECT_EQ(text.size(), 1);
  EXPECT_EQ(vm_->meetingStartTS(), "01:01");
  EXPECT_EQ(state.size() + title.size(), 0);
}

// A class whose start time the server did not send (0) counts from the
// moment the call was set up and its window shows the clock, not from 1970;
// a class that closes and a new one count again from their own start.
TEST_F(ClassClose, UnknownStartCountsFromTheWindowOpening) {
  join(kStudent);
  install();
  QLCourseDataItem* course = cc_->courseDataItem();
  course->setStartTime(0);
  course->setEndTime(0);
  QLClock::advance(7000);  // the window opens a while after the join
  vm_->handleCourseCallEstablished();
  struct Step {
    qint64 advanceMs;
    const char* text;
  };
  const Step steps[] = {{0, "00:00"}, {999, "00:00"}, {1, "00:01"}, {64000, "01:05"}, {3600000, "01:01:05"}};
  for (const Step& s : steps) {
    QLClock::advance(s.advanceMs);
    vm_->updateClassroomDuration();
    EXPECT_EQ(vm_->meetingStartTS().toStdString(), s.text);
    EXPECT_EQ(vm_->classState(), 1);
    EXPECT_EQ(vm_->classTitle().toStdString(), "已开课");
  }
  // The call set up again (a reconnect) keeps counting.
  vm_->handleCourseCallEstablished();
  QLClock::advance(1000);
  vm_->updateClassroomDuration();
  EXPECT_EQ(vm_->meetingStartTS(), "01:01:06");
  // A start time that arrives later takes over.
  course->setStartTime(static_cast<qint64>(QLClock::currentMSecsSinceEpoch()) - 120000);
  vm_->updateClassroomDuration();
  EXPECT_EQ(vm_->meetingStartTS(), "02:00");
  course->setStartTime(0);
  // Closed, then the next class without a start time starts at zero.
  vm_->closeClass(false);
  QLClock::advance(30000);
  vm_->handleCourseCallEstablished();
  vm_->updateClassroomDuration();
  EXPECT_EQ(vm_->meetingStartTS(), "00:00");
}

// The library holds the view model as a call delegate, so it may outlive the
// application controller, and its class clock keeps ticking.
TEST_F(ClassClose, ClockTickAfterTheAppIsGoneReadsNothingOfIt) {
  join(kTeacher);
  cc_->courseDataItem()->setStartTime(static_cast<qint64>(kJoinMs) - 60000);
  vm_->updateClassroomDuration();
  EXPECT_EQ(vm_->meetingStartTS(), "01:00");
  app_.reset();
  cc_ = nullptr;
  vm_->updateClassroomDuration();
  EXPECT_FALSE(vm_->meetingStartTS().isEmpty());
}

TEST_F(ClassClose, CallEstablishedStartsMonitorClockAndRecording) {
  struct Case {
    const char* name;
    int64_t self;
    bool monitor;
    int recordType;
    bool recordStatus;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"teacher, monitoring, cloud",
       kTeacher,
       true,
       ClassViewModel::RecordType_Cloud,
       false,
       {"startMonitor(Class,/data,30)", "selectMonitorWindow(-1)", "startCloudRecord(Class)",
        "recordingTimerHappened(1)"}},
      {"teacher, local recording, no monitoring", kTeacher, false, ClassViewModel::RecordType_Local, true, {}},
      {"student while recording", kStudent, true, ClassViewModel::RecordType_Local, true, {"syncRecordingState"}},
      {"student, not recording", kStudent, true, ClassViewModel::RecordType_Cloud, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    join(c.self);
    install();
    cc_->courseDataItem()->setPicMonitorEnable(c.monitor);
    recordType = c.recordType;
    recordStatus = c.recordStatus;
    vm_->handleCourseCallEstablished();
    EXPECT_EQ(steps, c.steps);
    ASSERT_NE(vm_->clockTimer(), nullptr);
    EXPECT_TRUE(vm_->clockTimer()->isActive());
    EXPECT_EQ(vm_->clockTimer()->interval(), 1000);
    EXPECT_FALSE(vm_->closingActively());
    // A second establishment replaces the timer.
    vm_->handleCourseCallEstablished();
    EXPECT_TRUE(vm_->clockTimer()->isActive());
    TearDown();
  }
}

TEST_F(ClassClose, CloseOrderTable) {
  enum How { Close, CloseEnd, CloseQuit, Passive3, CourseEnd2, CourseEnd3, CloseThenCourseEnd, Release };
  struct Case {
    const char* name;
    int64_t self;
    int recordType;
    bool recordStatus;
    How how;
    int startup;
    bool isRecording;
    std::vector<std::string> steps;
    int courseEnds;  // courseEnd signals to QML
  };
  const int local = ClassViewModel::RecordType_Local, cloud = ClassViewModel::RecordType_Cloud;
  const int manual = QLEnum::StartupManual, called = QLEnum::StartupCalled;
  const std::vector<Case> cases = {
      {"teacher recording locally",
       kTeacher, local, true, Close, manual, false,
       {"removed", "stopLocalRecord", "reportCloudRecordState(0)", "setShareRecording(0)", "setRecordStatus(0)",
        "stopScreenShare", "leave", "stopMonitor", "handleClassClosed(2)"},
       0},
      {"student while a local recording runs",
       kStudent, local, true, Close, manual, false,
       {"removed", "setShareRecording(0)", "setRecordStatus(0)", "stopScreenShare", "leave", "handleClassClosed(2)"},
       0},
      {"teacher recording to the cloud",
       kTeacher, cloud, true, Close, manual, false,
       {"removed", "stopCloudRecord", "setShareRecording(0)", "stopScreenShare", "leave", "stopMonitor",
        "handleClassClosed(2)"},
       0},
      {"not recording, end for everybody",
       kTeacher, local, false, CloseEnd, manual, false,
       {"removed", "stopScreenShare", "leave", "stopMonitor", "handleClassClosed(2)"},
       0},
      {"started by a link: the exit manager quits",
       kStudent, cloud, false, Close, called, false,
       {"removed", "stopScreenShare", "leave", "handleClassClosed(2)", "customQuit"},
       0},
      {"close and quit",
       kStudent, cloud, false, CloseQuit, manual, false,
       {"removed", "stopScreenShare", "leave", "handleClassClosed(2)", "quitRequested"},
       0},
      {"passive close sends no leave",
       kTeacher, local, false, Passive3, manual, false,
       {"removed", "stopScreenShare", "stopMonitor", "handleClassClosed(3)"},
       0},
      {"course end by this client's own close reason",
       kStudent, cloud, false, CourseEnd2, manual, false, {}, 1},
      {"course ended by others",
       kStudent, cloud, false, CourseEnd3, manual, false,
       {"removed", "stopScreenShare", "handleClassClosed(3)"}, 1},
      {"closing then the course end: once",
       kStudent, cloud, false, CloseThenCourseEnd, manual, false,
       {"removed", "stopScreenShare", "leave", "handleClassClosed(2)"}, 1},
      {"kicked teacher recording and pushing",
       kTeacher, cloud, true, Release, manual, true,
       {"removed", "stopLocalRecord", "reportCloudRecordState(0)", "stopScreenShare", "stopCloudRecord", "leave",
        "closeClassTools", "stopMonitor"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    join(c.self);
    install();
    recordType = c.recordType;
    recordStatus = c.recordStatus;
    startupType = c.startup;
    vm_->setIsRecording(c.isRecording);
    cc_->courseDataItem()->setStartTime(static_cast<qint64>(kJoinMs) + 600000);
    vm_->handleCourseCallEstablished();
    vm_->updateClassroomDuration();
    ASSERT_EQ(vm_->classState(), 0);
    ASSERT_TRUE(onCall());
    QSignalSpy ends(vm_.get(), &ClassViewModel::courseEnd);
    steps.clear();
    switch (c.how) {
      case Close: vm_->closeClass(); break;
      case CloseEnd: vm_->closeClass(true); break;
      case CloseQuit: vm_->closeClass(false, true); break;
      case Passive3: vm_->passiveCloseClass(3); break;
      case CourseEnd2: vm_->handleCourseEnd("7001", QLEnum::CourseEndActiveBySelf); break;
      case CourseEnd3: vm_->handleCourseEnd("7001", QLEnum::CourseEndActiveByOthers); break;
      case CloseThenCourseEnd:
        vm_->closeClass();
        vm_->handleCourseEnd("7001", QLEnum::CourseEndActiveByOthers);
        break;
      case Release: vm_->releaseData(); break;
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(ends.size(), c.courseEnds);
    if (c.how == CloseEnd) {
      EXPECT_TRUE(apitest::waitArrived("/edu_appserver/classroom/end", 1));
      EXPECT_EQ(apitest::server().countFor("/edu_appserver/classroom/leave"), 0u);
    } else if (c.how == Close) {
      EXPECT_TRUE(apitest::waitArrived("/edu_appserver/classroom/leave", 1));
    }
    if (c.how == Release) {
      // The clock stops where it was.
      EXPECT_EQ(vm_->clockTimer(), nullptr);
      EXPECT_EQ(vm_->meetingStartTS(), "10:00");
    } else if (!c.steps.empty()) {
      // The clock is gone; its text empty, the state running, the title kept.
      EXPECT_EQ(vm_->clockTimer(), nullptr);
      EXPECT_EQ(vm_->meetingStartTS(), "");
      EXPECT_EQ(vm_->classState(), 1);
      EXPECT_EQ(vm_->classTitle(), "备课中");
    }
    TearDown();
  }
}

TEST_F(ClassClose, WithoutACurrentUserOrACallManager) {
  // Signed in as nobody of the class, without a call manager: no teacher
  // step runs, the delegate stays, the rest runs.
  join(kTeacher);
  install();
  // This account's member leaves the call: no current user item.
  std::vector<int64_t> gone{kTeacher};
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberLeave(gone.data(), 1, kSession); });
  ASSERT_TRUE(waitFor([&] { return cc_->currentUserDataItem() == nullptr; }));
  recordType = ClassViewModel::RecordType_Local;
  recordStatus = true;
  vm_->services().callManager = [] { return std::shared_ptr<ZRMCallManagerProtocol>(); };
  vm_->passiveCloseClass(4);
  EXPECT_TRUE(onCall());
  EXPECT_EQ(steps, (std::vector<std::string>{"setShareRecording(0)", "setRecordStatus(0)", "stopScreenShare",
                                             "handleClassClosed(4)"}));
}

TEST(ClassCloseExit, CloseAndExitEndsTheProcessWithItsLogOnDisk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is this process's child: both name the folder by this pid.
  const auto folder = [](qint64 pid) { return QDir::tempPath() + "/vm_exit_" + QString::number(pid); };
  const QString dir = folder(getpid());
  QDir(dir).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(dir));
  EXPECT_EXIT(
      {
        QLLog::initLogger(folder(getppid()), "Exit", QDateTime::fromMSecsSinceEpoch(0));
        auto vm = std::make_shared<ClassViewModel>();
        vm->services().callManager = [] { return std::shared_ptr<ZRMCallManagerProtocol>(); };
        vm->closeClassAndExit();
        // Bounded: the view model's exit comes first.
        QTimer::singleShot(20000, [] { _exit(3); });
        QCoreApplication::exec();
        _exit(4);
      },
      ::testing::ExitedWithCode(0), "");
  const QStringList logs = QDir(dir).entryList({"*.log"}, QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  QFile f(dir + "/" + logs[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("will call routeMgr closeClass, will open home form")) << text.right(400).toStdString();
  QDir(dir).removeRecursively();
}

}  // namespace
