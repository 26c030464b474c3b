// The real class window and classroom home files on Xvfb, with the real
// controllers against the loopback application server:
// - class window: a raised hand's bubble under the application bubble, a
//   click on the hand opens the hand-up list, the invitation dialog's
//   approval box switches approval (busy until the answer, a refusal puts
//   it back);
// - classroom home: the creation dialog opens on the proposed settings and
//   carries the approval box, its confirmation creates the class; the
//   booked-classes tab opens the schedule page on the controller's manager.
// Pixels come from the windows' screenshots; the PNGs are kept.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <nlohmann/json.hpp>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/schedule/QLClassScheduleMgr.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/utils/QmlObjectListModel.h"
#include "qorclass/utils/notifies/QLClassInnerNotifies.h"
#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/classwnd/named_items.h"
#include "support/call_manager_fake.h"

using apitest::server;
using nlohmann::json;

namespace clswndappr {

const std::string kSwitch = "/edu_appserver/classroom/auditStateChange";
const std::string kAudit = "/edu_appserver/classroom/audit";
const std::string kExistAlive = "/edu_appserver/classroom/existAliveSession";
const std::string kSetting = "/edu_appserver/classroom/findUserSetting";
const std::string kCreate = "/edu_appserver/classroom/create";
const std::string kList = "/edu_appserver/prearrange/list";

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 &&
         std::abs(a.blue() - b.blue()) < 16;
}

// Warnings of the window files themselves (other parts of the windows may
// warn about what this program leaves out).
QStringList gOwnWarnings;
QtMessageHandler gPrevious = nullptr;
void collect(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (type != QtDebugMsg && type != QtInfoMsg &&
      (msg.contains("classauth/") || msg.contains("QLMainClassWnd.qml") || msg.contains("QLClassroomWnd.qml") ||
       msg.contains("QLClassCreateDlg.qml") || msg.contains("QLClassSchedule.qml")))
    gOwnWarnings << msg;
  if (gPrevious) gPrevious(type, ctx, msg);
}
struct CollectWarnings {
  CollectWarnings() {
    gOwnWarnings.clear();
    gPrevious = qInstallMessageHandler(collect);
  }
  ~CollectWarnings() { qInstallMessageHandler(gPrevious); }
};

// An item's centre in window coordinates.
QPoint centre(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}
void click(QQuickWindow* w, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isVisible());
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre(item));
}
using classwndtest::named;
using classwndtest::shownNamed;

struct SavedShot {
  QImage image;
  QString name;
  ~SavedShot() {
    QDir().mkpath(qortest::artifactsDir());
    if (!image.isNull()) image.save(qortest::artifactsDir() + "/" + name);
  }
};

ZRMCustomSignal applySignal(int64_t uid, const char* name, int64_t from) {
  ZRMCustomSignal s;
  s.fromUid = from;
  s.sessionId = 7001;
  s.option = std::make_shared<json>(json{{"event", 11}});
  s.info = std::make_shared<json>(json{{"apply", 1}, {"uid", uid}, {"nickname", name}, {"account", "l@example"}});
  return s;
}

using classwndtest::loadWindow;
using classwndtest::OwnDeviceManager;

TEST(ClassWindowApproval, HandBubbleOpensTheHandupListAndTheInvitationSwitchesApproval) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  server().script("POST", apitest::kClientReport, apitest::ok());
  QLAccount::instance()->setUid(1000);
  classwndtest::registerClassWindowTypes();
  OwnDeviceManager devices;
  auto app = classwndtest::makeAppController();
  QLClassManCtlController* cc = classwndtest::teacherWithStudent(*app, *cm, false);
  ASSERT_NE(cc, nullptr);
  auto session = app->getClassroomSession();

  CollectWarnings warnings;
  QQmlApplicationEngine engine;
  QQuickWindow* win = loadWindow(engine, app.get(), "QLMainClassWnd.qml");
  ASSERT_NE(win, nullptr);
  win->setGeometry(0, 0, 1280, 760);
  win->show();
  ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));

  // A raised hand, then an application: the application's bubble on top.
  cc->findStudentByUid("2001")->setHandup(true);
  emit cc->customSignalReceived(applySignal(2002, "Student L", 1000));
  ASSERT_EQ(app->classAuthAuditCtrler()->applyDataItemCount(), 1);
  SavedShot bubblesShot{{}, "class_window_bubbles.png"};
  QList<QQuickItem*> icons;
  ASSERT_TRUE(qortest::waitFor([&] {
    icons = shownNamed(win, "bubbleIcon");
    if (icons.size() != 2) return false;
    bubblesShot.image = win->grabWindow();
    return near(bubblesShot.image.pixelColor(centre(icons[0])), QColor("#8e24aa")) &&
           near(bubblesShot.image.pixelColor(centre(icons[1])), QColor("#fb8c00"));
  })) << icons.size();
  // The stack sits over the board's top right corner.
  auto* board = named(win, "boardArea");
  ASSERT_NE(board, nullptr);
  const QRectF boardRect(board->mapToScene(QPointF()), QSizeF(board->width(), board->height()));
  EXPECT_TRUE(boardRect.contains(centre(icons[0]))) << centre(icons[0]).x() << "," << centre(icons[0]).y();
  EXPECT_GT(centre(icons[0]).x(), boardRect.center().x());

  // A click on the hand opens the raised hands, the student's row in them.
  auto* list = named(win, "handupList");
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->isVisible());
  click(win, icons[1]->parentItem());
  SavedShot listShot{{}, "class_window_handup_list.png"};
  QList<QQuickItem*> rows;
  ASSERT_TRUE(qortest::waitFor([&] {
    rows = shownNamed(list, "handupRow");
    if (!list->isVisible() || rows.size() != 1) return false;
    listShot.image = win->grabWindow();
    // The header's colour at its left.
    const QPoint headerPoint = list->mapToScene(QPointF(6, 18)).toPoint();
    return near(listShot.image.pixelColor(headerPoint), QColor("#e8a317"));
  })) << rows.size();
  EXPECT_EQ(named(rows[0], "handupName")->property("text").toString(), "Student S");
  EXPECT_EQ(rows[0]->property("student").value<QLUserDataItem*>(), cc->findStudentByUid("2001"));
  // The hand goes down: the row leaves.
  cc->findStudentByUid("2001")->setHandup(false);
  ASSERT_TRUE(qortest::waitFor([&] { return shownNamed(list, "handupRow").isEmpty(); }));
  click(win, named(list, "handupListClose"));
  ASSERT_TRUE(qortest::waitFor([&] { return !list->isVisible(); }));

  // The invitation dialog's approval box: on, answered 200.
  auto* dialog = named(win, "classInviteDialog");
  ASSERT_NE(dialog, nullptr);
  auto* entry = named(win, "applyEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->isVisible());
  click(win, named(win, "inviteButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return dialog->isVisible(); }));
  auto* box = named(dialog, "inviteAuditSwitch");
  auto* mark = named(box, "auditCheckMark");
  auto* busy = named(box, "auditBusy");
  ASSERT_TRUE(qortest::waitFor([&] { return near(win->grabWindow().pixelColor(centre(mark) + QPoint(-6, -6)), Qt::white); }));
  server().script("POST", kSwitch, apitest::ok());
  struct OpenGate {
    ~OpenGate() { server().openGate(); }
  } openGateAtEnd;
  server().closeGate();
  click(win, named(box, "auditSwitchArea"));
  ASSERT_TRUE(apitest::waitArrived(kSwitch, 1));
  // On at once, busy until the answer.
  EXPECT_TRUE(session->auditSwitch());
  EXPECT_TRUE(busy->isVisible());
  server().openGate();
  SavedShot switchShot{{}, "class_window_invite_approval.png"};
  ASSERT_TRUE(qortest::waitFor([&] {
    if (busy->isVisible() || !entry->isVisible()) return false;
    switchShot.image = win->grabWindow();
    return near(switchShot.image.pixelColor(centre(mark) + QPoint(-6, -6)), QColor("#1f6fd6")) &&
           near(switchShot.image.pixelColor(entry->mapToScene(QPointF(6, entry->height() / 2)).toPoint()),
                QColor("#dbe8fb"));
  }));
  auto sent = server().requestsFor(kSwitch);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(apitest::bodyOf(sent[0]), (json{{"sessionId", 7001}, {"control", 1}}));

  // Off, refused: the box is back on once the answer is in.
  server().script("POST", kSwitch, apitest::reply(500, "{}"));
  click(win, named(box, "auditSwitchArea"));
  ASSERT_TRUE(apitest::waitArrived(kSwitch, 2));
  ASSERT_TRUE(qortest::waitFor([&] {
    return !busy->isVisible() && session->auditSwitch() &&
           near(win->grabWindow().pixelColor(centre(mark) + QPoint(-6, -6)), QColor("#1f6fd6"));
  }));
  EXPECT_EQ(apitest::bodyOf(server().requestsFor(kSwitch)[1]), (json{{"sessionId", 7001}, {"control", 0}}));
  EXPECT_TRUE(gOwnWarnings.isEmpty()) << gOwnWarnings.join("\n").toStdString();

  win->close();
  engine.clearComponentCache();
  for (QObject* o : engine.rootObjects()) delete o;
  app.reset();
  server().reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

// The applications in the side panel: the entry counts them in its badge;
// a row's accept and reject, then "reject all" for the rest, each send the
// decision for that applicant and take its row out; with none left the
// badge goes and the list says so.
TEST(ClassWindowApproval, ApplicationRowsAndRejectAllSendEachDecision) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  server().script("POST", apitest::kClientReport, apitest::ok());
  server().script("POST", kAudit, apitest::ok());
  QLAccount::instance()->setUid(1000);
  classwndtest::registerClassWindowTypes();
  OwnDeviceManager devices;
  auto app = classwndtest::makeAppController();
  QLClassManCtlController* cc = classwndtest::teacherWithStudent(*app, *cm, true);
  ASSERT_NE(cc, nullptr);

  CollectWarnings warnings;
  QQmlApplicationEngine engine;
  QQuickWindow* win = loadWindow(engine, app.get(), "QLMainClassWnd.qml");
  ASSERT_NE(win, nullptr);
  win->setGeometry(0, 0, 1280, 760);
  win->show();
  ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));

  const int64_t applicants[] = {2002, 2003, 2004, 2005};
  const char* names[] = {"Student L", "Student M", "Student N", "Student O"};
  for (int i = 0; i < 4; ++i) emit cc->customSignalReceived(applySignal(applicants[i], names[i], 1000));
  auto* entry = named(win, "applyEntry");
  auto* badge = named(entry, "applyCountBadge");
  ASSERT_NE(badge, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return entry->isVisible() && badge->isVisible(); }));
  EXPECT_EQ(named(badge, "applyCountBadgeText")->property("text").toString(), "4");
  click(win, entry);
  SavedShot listShot{{}, "class_window_applications.png"};
  ASSERT_TRUE(qortest::waitFor([&] {
    if (shownNamed(win, "applyRow").size() != 4 || !named(win, "rejectAllButton")->isVisible()) return false;
    listShot.image = win->grabWindow();
    return true;
  }));
  QStringList shownNames;
  for (QQuickItem* row : shownNamed(win, "applyRow")) shownNames << named(row, "applyName")->property("text").toString();
  EXPECT_EQ(shownNames, QStringList({"Student L", "Student M", "Student N", "Student O"}));

  // Who was decided, and how, from the requests' bodies in order.
  auto decisions = [&] {
    std::vector<std::pair<int64_t, int>> out;
    for (const auto& r : server().requestsFor(kAudit)) {
      const json b = apitest::bodyOf(r);
      EXPECT_EQ(b.value("sessionId", int64_t{0}), 7001);
      out.emplace_back(b.value("uid", int64_t{0}), b.value("control", -1));
    }
    return out;
  };
  using Decisions = std::vector<std::pair<int64_t, int>>;
  click(win, named(shownNamed(win, "applyRow")[0], "acceptButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return shownNamed(win, "applyRow").size() == 3; }));
  click(win, named(shownNamed(win, "applyRow")[1], "rejectButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return shownNamed(win, "applyRow").size() == 2; }));
  EXPECT_EQ(decisions(), (Decisions{{2002, 1}, {2004, 0}}));
  EXPECT_EQ(named(badge, "applyCountBadgeText")->property("text").toString(), "2");

  click(win, named(win, "rejectAllButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return app->classAuthAuditCtrler()->applyDataItemCount() == 0; }));
  // The two go out together; they may arrive in either order.
  Decisions all = decisions();
  ASSERT_EQ(all.size(), 4u);
  std::sort(all.begin() + 2, all.end());
  EXPECT_EQ(all, (Decisions{{2002, 1}, {2004, 0}, {2003, 0}, {2005, 0}}));
  ASSERT_TRUE(qortest::waitFor([&] { return !badge->isVisible() && named(win, "applyListEmpty")->isVisible(); }));
  EXPECT_TRUE(shownNamed(win, "applyRow").isEmpty());
  EXPECT_TRUE(gOwnWarnings.isEmpty()) << gOwnWarnings.join("\n").toStdString();

  win->close();
  engine.clearComponentCache();
  for (QObject* o : engine.rootObjects()) delete o;
  app.reset();
  server().reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

TEST(ClassroomHome, CreationDialogCarriesTheApprovalBoxAndTheBookedTabOpensTheSchedule) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  server().script("POST", apitest::kClientReport, apitest::ok());
  QLAccount::instance()->setUid(1000);
  classwndtest::registerClassWindowTypes();
  OwnDeviceManager devices;
  auto app = classwndtest::makeAppController();
  app->getClassroomSession()->setSessionId(7002);

  CollectWarnings warnings;
  QQmlApplicationEngine engine;
  QQuickWindow* win = loadWindow(engine, app.get(), "QLClassroomWnd.qml");
  ASSERT_NE(win, nullptr);
  win->setGeometry(0, 0, 1100, 700);
  win->show();
  ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));
  QQuickWindow* content = win;

  // No running class: the proposed settings open the creation dialog.
  server().script("GET", kExistAlive, apitest::ok("false"));
  server().script("POST", kSetting,
                  apitest::ok(R"({"setting":{"scene":"0","music":"0","screen":"2","resolutionType":"RESOLUTION_1080P",)"
                              R"("follow":1,"noLimit":0,"duration":3600000,"title":"Math"},)"
                              R"("permission":{"resolutionType":["RESOLUTION_480P","RESOLUTION_720P"]}})"));
  auto* dialog = named(content, "classCreateDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->isVisible());
  click(win, named(content, "createClassButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return dialog->isVisible(); }));
  EXPECT_EQ(named(dialog, "createTitleInput")->property("text").toString(), "Math");
  // 1080P is not offered: the largest allowed one is chosen.
  EXPECT_EQ(named(dialog, "createResolution_2"), nullptr);
  EXPECT_EQ(dialog->property("resolution").toInt(), int(QLClassScheduleMgr::Resolution_720p));

  // Its approval box: the class does not exist yet, so a click keeps the
  // choice (checked) and asks the server nothing; the session the client
  // holds (7002, an earlier class) is left alone.
  auto* box = named(dialog, "createAuditSwitch");
  ASSERT_NE(box, nullptr);
  auto* mark = named(box, "auditCheckMark");
  server().script("POST", kSwitch, apitest::ok());
  click(win, named(box, "auditSwitchArea"));
  SavedShot createShot{{}, "classroom_home_create_dialog.png"};
  ASSERT_TRUE(qortest::waitFor([&] {
    createShot.image = win->grabWindow();
    return near(createShot.image.pixelColor(centre(mark) + QPoint(-6, -6)), QColor("#1f6fd6"));
  }));
  EXPECT_FALSE(named(box, "auditBusy")->isVisible());
  EXPECT_FALSE(app->classAuthAuditCtrler()->auditSwitch());

  // Seats one-to-one; confirmed: the class is created with these values
  // (refused here, so nothing joins and nothing is switched).
  click(win, named(dialog, "createSeats_2"));
  server().script("POST", kCreate, apitest::reply(500, "{}"));
  click(win, named(dialog, "createConfirmButton"));
  ASSERT_TRUE(apitest::waitArrived(kCreate, 1));
  EXPECT_FALSE(dialog->isVisible());
  ASSERT_TRUE(qortest::waitFor([&] { return !app->isJoining(); }));
  EXPECT_TRUE(server().requestsFor(kSwitch).empty());

  // Again, and this time the class is created and joined: its approval is
  // switched on, for the new class's session.
  click(win, named(content, "createClassButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return dialog->isVisible(); }));
  EXPECT_FALSE(box->property("checked").toBool());  // a new dialog starts unchecked
  click(win, named(box, "auditSwitchArea"));
  ASSERT_TRUE(qortest::waitFor([&] { return box->property("checked").toBool(); }));
  {
    struct OpenGate {
      ~OpenGate() { server().openGate(); }
    } openGateAtEnd;
    server().closeGate();
    click(win, named(dialog, "createConfirmButton"));
    ASSERT_TRUE(apitest::waitArrived(kCreate, 2));
    // As the join flow ends once in the new class.
    app->getClassroomSession()->setSessionId(7003);
    emit app->joinClassFlowResult(QLEnum::JoiningRetOk, QString());
    EXPECT_TRUE(app->classAuthAuditCtrler()->auditSwitch());  // on at once, as the box showed
    server().openGate();
    ASSERT_TRUE(apitest::waitArrived(kSwitch, 1));
  }
  EXPECT_EQ(apitest::bodyOf(server().requestsFor(kSwitch)[0]), (json{{"sessionId", 7003}, {"control", 1}}));
  const json created = apitest::bodyOf(server().requestsFor(kCreate)[0]);
  EXPECT_EQ(created.value("title", ""), "Math");
  EXPECT_EQ(created.value("resolutionType", ""), "RESOLUTION_720P");
  EXPECT_EQ(created.value("platformCount", 0), 2);
  EXPECT_EQ(created.value("screen", ""), "2");

  // The booked-classes tab: the schedule page on the controller's manager,
  // its first page asked for and shown.
  server().script("POST", kList,
                  apitest::ok(json{{"data", json::array({json{{"id", "c1"},
                                                              {"music", "0"},
                                                              {"screen", "2"},
                                                              {"resolutionType", "RESOLUTION_720P"},
                                                              {"title", "Booked"},
                                                              {"classroomNum", "8800"},
                                                              {"joinUrl", "https://join.example/c/c1"},
                                                              {"scene", "0"},
                                                              {"startTime", 1900000000000LL},
                                                              {"duration", 2700000},
                                                              {"realStartTime", 0},
                                                              {"realEndTime", 0},
                                                              {"currentTime", 1700000000000LL},
                                                              {"creator", 1000},
                                                              {"noLimit", 0}}})}}
                                  .dump()));
  auto* loader = named(content, "scheduleLoader");
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->property("item").value<QObject*>(), nullptr);
  click(win, named(content, "homeTab_1"));
  QQuickItem* page = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] {
    page = loader->property("item").value<QQuickItem*>();
    return page != nullptr;
  }));
  EXPECT_EQ(page->objectName(), "classSchedule");
  EXPECT_EQ(page->property("scheduleMgr").value<QObject*>(), app->classScheduleMgr());
  ASSERT_TRUE(apitest::waitArrived(kList, 1));
  EXPECT_FALSE(named(content, "createClassButton")->isVisible());
  SavedShot tabShot{{}, "classroom_home_schedule_tab.png"};
  ASSERT_TRUE(qortest::waitFor([&] {
    if (app->classScheduleMgr()->listModelScheduleClass()->count() != 1) return false;
    tabShot.image = win->grabWindow();
    // The page's header, its date band, the marked tab; the home around it.
    return near(tabShot.image.pixelColor(page->mapToScene(QPointF(4, 4)).toPoint()), QColor("#f5f6f8")) &&
           near(tabShot.image.pixelColor(page->mapToScene(QPointF(page->width() - 4, 44)).toPoint()),
                QColor("#e8f0fe")) &&
           near(tabShot.image.pixelColor(centre(named(content, "homeTab_1")) + QPoint(-40, -10)),
                Qt::white) &&
           near(tabShot.image.pixelColor(QPoint(6, 690)), QColor("#f4f6f9"));
  }));
  // Back to the classes and again: the same page, no second load.
  click(win, named(content, "homeTab_0"));
  ASSERT_TRUE(qortest::waitFor([&] { return !page->isVisible(); }));
  click(win, named(content, "homeTab_1"));
  ASSERT_TRUE(qortest::waitFor([&] { return page->isVisible(); }));
  EXPECT_EQ(loader->property("item").value<QQuickItem*>(), page);

  // The cloud-storage tab opens the route manager's cloud-storage window
  // (brought back to its normal size when it was open) and stays marked
  // until that window closes.
  QQmlComponent routes(&engine);
  routes.setData("import QtQuick 2.15\nQtObject { signal quitOtherWin(); property var calls: []\n"
                 "  function openCloudDisk() { calls = calls.concat(['open']) }\n"
                 "  function setCloudDiskNormal() { calls = calls.concat(['normal']) } }",
                 QUrl());
  std::unique_ptr<QObject> router(routes.create());
  ASSERT_NE(router, nullptr);
  engine.rootContext()->setContextProperty("routeMgr", router.get());
  QQuickItem* diskTab = named(content, "homeTab_cloudDisk");
  ASSERT_NE(diskTab, nullptr);
  click(win, diskTab);
  ASSERT_TRUE(qortest::waitFor([&] { return diskTab->property("checked").toBool(); }));
  EXPECT_EQ(router->property("calls").toStringList(), (QStringList{"open", "normal"}));
  EXPECT_FALSE(named(content, "homeTab_1")->property("checked").toBool());
  EXPECT_TRUE(page->isVisible());  // the page under it stays
  QMetaObject::invokeMethod(router.get(), "quitOtherWin");
  EXPECT_FALSE(diskTab->property("checked").toBool());
  EXPECT_TRUE(named(content, "homeTab_1")->property("checked").toBool());
  engine.rootContext()->setContextProperty("routeMgr", nullptr);
  EXPECT_TRUE(gOwnWarnings.isEmpty()) << gOwnWarnings.join("\n").toStdString();

  win->close();
  for (QObject* o : engine.rootObjects()) delete o;
  app.reset();
  server().reset();
  QLCallMgr::destroyInstance();
}

}  // namespace clswndappr
