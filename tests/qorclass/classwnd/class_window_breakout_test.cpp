// The breakout room from the real class window on Xvfb, with the real
// controllers and the room manager of the client:
// - the teacher opens the panel from the bottom bar, picks a student, opens
//   the room (the student's row and the banner show it), sends it again to
//   every member, adds the other student and ends the room; each click's
//   message on the call is checked, and so is where the room's chat lines
//   go (its members only, nowhere once the room ended);
// - a student sees the banner say whether it is in the room, the room ends
//   when one of its members leaves the class, and the student has neither
//   the breakout button nor the join applications.
// The PNGs are kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"
#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "support/call_manager_fake.h"

using apitest::server;
using nlohmann::json;

namespace {

// The class 7001 of teacher 1000 with the students 2001 and 2002, joined as
// `me`; the class controller once it knows all three, null otherwise.
QLClassManCtlController* roomClass(QLAppController& app, hxtest::RecordingCallManager& cm, int64_t me) {
  server().script("POST", apitest::kClientReport, apitest::ok());
  server().script("GET", "/edu_appserver/classroom/members/7001",
                  apitest::ok(R"({"teacher":{"uid":1000,"nickname":"Teacher T"},)"
                              R"("members":[{"uid":2001,"nickname":"Student S"},{"uid":2002,"nickname":"Student L"}]})"));
  QLAccount::instance()->setUid(me);
  auto session = app.getClassroomSession();
  session->setSessionId(7001);
  session->setTeacherUid(1000);
  session->setHasAudit(true);
  session->setAuditSwitch(true);
  QLClassManCtlController* cc = app.classManCtlController();
  cc->addDelegateToCallManager();
  std::vector<int64_t> uids{1000, 2001, 2002};
  cm.callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 3, 7001); });
  const bool known = qortest::waitFor([&] {
    auto* l = cc->findStudentByUid("2002");
    return l && l->name() == "Student L" && cc->currentUserDataItem();
  });
  return known ? cc : nullptr;
}

// Items by name through the visual tree (a view's rows are only there).
void roomCollect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
  if (!item) return;
  if (item->objectName() == name) out << item;
  for (QQuickItem* c : item->childItems()) roomCollect(c, name, out);
}
QList<QQuickItem*> roomItems(QQuickItem* root, const char* name) {
  QList<QQuickItem*> out;
  roomCollect(root, QString::fromLatin1(name), out);
  return out;
}
QQuickItem* roomItem(QQuickWindow* w, const char* name) {
  const QList<QQuickItem*> all = roomItems(w->contentItem(), name);
  return all.isEmpty() ? nullptr : all.first();
}
QString roomText(QQuickWindow* w, const char* name) {
  QQuickItem* i = roomItem(w, name);
  return i ? i->property("text").toString() : QString();
}
void roomClick(QQuickWindow* w, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isVisible());
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier,
                    item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}
// The panel's row of that student.
QQuickItem* roomRow(QQuickWindow* w, const QString& name) {
  for (QQuickItem* row : roomItems(w->contentItem(), "breakoutMemberRow")) {
    const QList<QQuickItem*> labels = roomItems(row, "breakoutMemberName");
    QQuickItem* label = labels.isEmpty() ? nullptr : labels.first();
    if (label && label->property("text").toString() == name) return row;
  }
  return nullptr;
}
void roomShot(QQuickWindow* w, const char* name) {
  QDir().mkpath(qortest::artifactsDir());
  w->grabWindow().save(qortest::artifactsDir() + "/" + name);
}
// The room's messages this client sent: the message without its sender,
// and to whom (0: the class).
std::vector<std::pair<std::string, int64_t>> sentRoomFrames(hxtest::FrameRecordingCallManager& cm) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& f : cm.frames()) {
    json j = json::parse(f.bytes, nullptr, false);
    if (!j.is_object() || j.value("c", std::string()) != "privateChat") continue;
    j.erase("remote");
    out.emplace_back(j.dump(), f.to);
  }
  return out;
}

// The chat lines this client sent: the line without its sender, and to whom.
std::vector<std::pair<std::string, int64_t>> sentChatFrames(hxtest::FrameRecordingCallManager& cm) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& f : cm.frames()) {
    json j = json::parse(f.bytes, nullptr, false);
    if (!j.is_object() || j.value("c", std::string()) != "im") continue;
    j.erase("remote");
    out.emplace_back(j.dump(), f.to);
  }
  return out;
}

struct RoomCase {
  std::shared_ptr<hxtest::FrameRecordingCallManager> cm = std::make_shared<hxtest::FrameRecordingCallManager>();
  classwndtest::OwnDeviceManager devices;
  RoomCase() {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([cm = cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    classwndtest::registerClassWindowTypes();
    QLSubClassroomMgr::registerQmlTypes();
    qmlRegisterUncreatableType<QLSubClassroomMgr>("QLAppController", 1, 0, "QLSubClassroomMgr", QString());
  }
  ~RoomCase() {
    server().reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
};

using RoomFrames = std::vector<std::pair<std::string, int64_t>>;
const std::string kRoomBegin12 = R"({"a":"bg","c":"privateChat","p":{"uids":[1000,2001]}})";
const std::string kRoomBegin123 = R"({"a":"bg","c":"privateChat","p":{"uids":[1000,2001,2002]}})";
const std::string kRoomEnd = R"({"a":"end","c":"privateChat","p":{"type":1}})";

TEST(ClassWindowBreakout, TeacherOpensSyncsChangesAndEndsTheRoom) {
  RoomCase wc;
  auto app = classwndtest::makeAppController();
  QLClassManCtlController* cc = roomClass(*app, *wc.cm, 1000);
  ASSERT_NE(cc, nullptr);
  QLSubClassroomMgr* rooms = app->subClassroomMgr();
  {
    QQmlApplicationEngine engine;
    QQuickWindow* win = classwndtest::loadWindow(engine, app.get(), "QLMainClassWnd.qml");
    ASSERT_NE(win, nullptr);
    win->setGeometry(0, 0, 1280, 760);
    win->show();
    ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));
    QQuickItem* panel = roomItem(win, "breakoutPanel");
    QQuickItem* banner = roomItem(win, "breakoutBanner");
    ASSERT_TRUE(panel && banner);
    EXPECT_FALSE(panel->isVisible());
    roomClick(win, roomItem(win, "breakoutButton"));
    ASSERT_TRUE(qortest::waitFor([&] { return panel->isVisible() && roomRow(win, "Student L"); }));
    EXPECT_EQ(roomText(win, "breakoutState"), QString::fromUtf8("未开始"));
    EXPECT_FALSE(roomItem(win, "breakoutOpen")->isEnabled());  // nobody picked
    EXPECT_FALSE(banner->isVisible());

    // Pick Student S and open: the room is the teacher and the student.
    roomClick(win, roomRow(win, "Student S"));
    ASSERT_TRUE(qortest::waitFor([&] { return roomItem(win, "breakoutOpen")->isEnabled(); }));
    roomClick(win, roomItem(win, "breakoutOpen"));
    ASSERT_TRUE(qortest::waitFor([&] { return rooms->hasSubClassroom() && banner->isVisible(); }));
    EXPECT_EQ(rooms->classroomData()->uids(), QStringList({"1000", "2001"}));
    EXPECT_TRUE(rooms->isCurrentUserInSubClassroom());
    EXPECT_EQ(sentRoomFrames(*wc.cm), (RoomFrames{{kRoomBegin12, 0}}));
    ASSERT_TRUE(qortest::waitFor([&] {
      const auto s = roomItems(roomRow(win, "Student S"), "breakoutInRoom");
      const auto l = roomItems(roomRow(win, "Student L"), "breakoutInRoom");
      return !s.isEmpty() && !l.isEmpty() && s[0]->isVisible() && !l[0]->isVisible();
    }));
    EXPECT_EQ(roomText(win, "breakoutState"), QString::fromUtf8("讨论进行中：2 人"));
    EXPECT_EQ(roomText(win, "breakoutBannerText"), QString::fromUtf8("你在分组讨论中：Teacher T、Student S"));
    roomShot(win, "class_window_breakout_open.png");

    // The room's chat: the teacher's line goes to the student in the room
    // only, and back into the teacher's room page; the class chat is
    // untouched. A line of the room from a student outside it is dropped.
    QLGroupChatManager* chat = app->groupChatMgr();
    QSignalSpy roomPage(chat, &QLGroupChatManager::recvRoomDataAndSyncToJS);
    QSignalSpy classPage(chat, &QLGroupChatManager::recvDataAndSyncToJS);
    const QString roomLine = R"({"a":"speak","c":"im","p":{"type":"text","content":"in here"}})";
    const std::string sentLine = R"({"a":"speak","c":"im","p":{"content":"in here","type":"text"},"room":1})";
    wc.cm->clear();
    chat->handleRoomJSData(roomLine);
    EXPECT_EQ(sentChatFrames(*wc.cm), (RoomFrames{{sentLine, 2001}}));
    ASSERT_EQ(roomPage.size(), 1);
    EXPECT_EQ(classPage.size(), 0);
    chat->handleTransmitSyncData(
        R"({"a":"speak","c":"im","p":{"content":"let me in"},"room":1,"remote":{"uid":"2002","nn":"Student L"}})");
    chat->handleTransmitSyncData(
        R"({"a":"speak","c":"im","p":{"content":"here too"},"room":1,"remote":{"uid":"2001","nn":"Student S"}})");
    ASSERT_EQ(roomPage.size(), 2);
    EXPECT_NE(roomPage.at(1).at(0).toString().indexOf("here too"), -1);
    EXPECT_EQ(classPage.size(), 0);

    // Sent again to each member of the class.
    wc.cm->clear();
    roomClick(win, roomItem(win, "breakoutSync"));
    ASSERT_TRUE(qortest::waitFor([&] { return sentRoomFrames(*wc.cm).size() == 2; }));
    EXPECT_EQ(sentRoomFrames(*wc.cm), (RoomFrames{{kRoomBegin12, 2001}, {kRoomBegin12, 2002}}));
    EXPECT_EQ(rooms->classroomData()->uids(), QStringList({"1000", "2001"}));

    // Student L added: the room is announced again with all three.
    wc.cm->clear();
    roomClick(win, roomRow(win, "Student L"));
    roomClick(win, roomItem(win, "breakoutUpdate"));
    ASSERT_TRUE(qortest::waitFor([&] { return sentRoomFrames(*wc.cm).size() == 1; }));
    EXPECT_EQ(sentRoomFrames(*wc.cm), (RoomFrames{{kRoomBegin123, 0}}));
    EXPECT_EQ(rooms->classroomData()->uids(), QStringList({"1000", "2001", "2002"}));

    // Ended: no room, nobody marked, the end on the call.
    wc.cm->clear();
    roomClick(win, roomItem(win, "breakoutEnd"));
    ASSERT_TRUE(qortest::waitFor([&] { return !rooms->hasSubClassroom() && !banner->isVisible(); }));
    EXPECT_EQ(sentRoomFrames(*wc.cm), (RoomFrames{{kRoomEnd, 0}}));
    EXPECT_FALSE(cc->findStudentByUid("2001")->inSubClassroom());
    EXPECT_EQ(roomText(win, "breakoutState"), QString::fromUtf8("未开始"));
    EXPECT_TRUE(roomItem(win, "breakoutOpen")->isVisible());
    // No room: a room line goes nowhere and one that comes is dropped.
    wc.cm->clear();
    chat->handleRoomJSData(roomLine);
    chat->handleTransmitSyncData(
        R"({"a":"speak","c":"im","p":{"content":"late"},"room":1,"remote":{"uid":"2001","nn":"Student S"}})");
    EXPECT_TRUE(sentChatFrames(*wc.cm).empty());
    EXPECT_EQ(roomPage.size(), 2);
    roomClick(win, roomItem(win, "breakoutClose"));
    ASSERT_TRUE(qortest::waitFor([&] { return !panel->isVisible(); }));

    win->close();
    for (QObject* o : engine.rootObjects()) delete o;
  }
  app.reset();
}

TEST(ClassWindowBreakout, StudentSeesWhetherItIsInTheRoom) {
  RoomCase wc;
  auto app = classwndtest::makeAppController();
  QLClassManCtlController* cc = roomClass(*app, *wc.cm, 2001);
  ASSERT_NE(cc, nullptr);
  ASSERT_EQ(cc->currentUserRole(), QLUserDataItem::ROLE_STUDENT);
  QLSubClassroomMgr* rooms = app->subClassroomMgr();
  {
    QQmlApplicationEngine engine;
    QQuickWindow* win = classwndtest::loadWindow(engine, app.get(), "QLMainClassWnd.qml");
    ASSERT_NE(win, nullptr);
    win->setGeometry(0, 0, 1280, 760);
    win->show();
    ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));
    // Neither the breakout room nor the join applications are the student's.
    ASSERT_TRUE(roomItem(win, "breakoutButton") && roomItem(win, "applyEntry"));
    EXPECT_FALSE(roomItem(win, "breakoutButton")->isVisible());
    EXPECT_FALSE(roomItem(win, "applyEntry")->isVisible());
    QQuickItem* banner = roomItem(win, "breakoutBanner");
    ASSERT_NE(banner, nullptr);

    struct Step {
      const char* what;
      const char* message;  // from the teacher
      bool shown;
      const char* text;
    };
    const Step steps[] = {
        {"the room with this student", R"({"a":"bg","c":"privateChat","p":{"uids":[1000,2001]}})", true,
         "你在分组讨论中：Teacher T、Student S"},
        {"a room without it", R"({"a":"bg","c":"privateChat","p":{"uids":[1000,2002]}})", true,
         "分组讨论进行中：Teacher T、Student L"},
        {"ended", R"({"a":"end","c":"privateChat","p":{"type":1}})", false, ""},
        {"the room again", R"({"a":"bg","c":"privateChat","p":{"uids":[1000,2002]}})", true,
         "分组讨论进行中：Teacher T、Student L"},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      json m = json::parse(s.message);
      m["remote"] = {{"uid", "1000"}};
      rooms->handleAppProtocolReceived(QString::fromStdString(m.dump()));
      ASSERT_TRUE(qortest::waitFor([&] {
        return banner->isVisible() == s.shown && (!s.shown || roomText(win, "breakoutBannerText") == QString::fromUtf8(s.text));
      })) << roomText(win, "breakoutBannerText").toStdString();
      if (std::string(s.what) == "a room without it") roomShot(win, "class_window_breakout_student_outside.png");
      if (std::string(s.what) == "the room with this student") roomShot(win, "class_window_breakout_student_inside.png");
    }
    // A member of the room leaves the class: the room ends here too.
    const int64_t gone = 2002;
    wc.cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberLeave(&gone, 1, 7001); });
    ASSERT_TRUE(qortest::waitFor([&] { return !rooms->hasSubClassroom() && !banner->isVisible(); }));
    // Ended here only: nothing on the call.
    EXPECT_TRUE(sentRoomFrames(*wc.cm).empty());

    win->close();
    for (QObject* o : engine.rootObjects()) delete o;
  }
  app.reset();
}

}  // namespace
