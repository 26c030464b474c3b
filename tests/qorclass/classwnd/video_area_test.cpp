// The class window's video area on a real window (Xvfb): a member's camera
// picture comes through the view model from a library thread and shows as a
// tile; a teacher's layout command moves the tile onto the board; the seat
// area's title bar shows the class clock. Pixels are
// read from the X server's screen; the screenshots are kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QJSValue>
#include <QSignalBlocker>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <nlohmann/json.hpp>
#include <thread>

#include "qorbasekits/utils/QLClock.h"
#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/opengl/gl_test_util.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "support/call_manager_fake.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "support/qt/x_screen.h"

namespace {

std::shared_ptr<HXVideoImageBuffer> cardFrame() { return qortest::i420Frame(64, 48, qortest::quadrantCard(64, 48)); }

// A class controller on the recording call manager with the teacher (1000)
// and this student (2001) in class 7001, and the video area in a view (not
// shown yet) over its view model. The view is destroyed while shown: the
// tiles' GL objects are freed on the render thread.
struct AreaRig {
  std::shared_ptr<hxtest::RecordingCallManager> cm = std::make_shared<hxtest::RecordingCallManager>();
  std::unique_ptr<QLAppController> app;
  QLClassManCtlController* cc = nullptr;
  std::shared_ptr<ClassViewModel> vm;
  std::unique_ptr<QQuickView> owned;
  QQuickItem* area = nullptr;

  // The area alone, or (withBoard) beside a board as the class window has it.
  void make(bool frozenClock, bool withBoard = false) {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([cm = cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    apitest::server().script("GET", "/edu_appserver/classroom/members/7001",
                             apitest::ok(R"({"teacher":{"uid":1000,"nickname":"T"},)"
                                         R"("members":[{"uid":2001,"nickname":"S"}]})"));
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    QLAccount::instance()->setUid(2001);
    if (frozenClock) {
      QLClock::freeze(1765000000000ull);
      QLWebNativeProtocol::setServerOffsetSource([] { return uint64_t(0); });
    }
    app = std::make_unique<QLAppController>(QLEnum::StartupManual);
    app->getClassroomSession()->setSessionId(7001);
    app->getClassroomSession()->setTeacherUid(1000);
    cc = app->classManCtlController();
    cc->addDelegateToCallManager();
    app->addDelegatesToCallManager();
    std::vector<int64_t> uids{1000, 2001};
    cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 2, 7001); });
    ASSERT_TRUE(qortest::waitFor([&] { return cc->teacherDataItem() && cc->currentUserDataItem(); }));
    vm = app->classViewModel();

    qmlRegisterType<QmlOpenglItem>("QmlOpenglItem", 1, 0, "QmlOpenglItem");
    owned = std::make_unique<QQuickView>();
    owned->setColor(QColor("#c62828"));
    owned->setResizeMode(QQuickView::SizeRootObjectToView);
    owned->rootContext()->setContextProperty("viewModel", vm.get());
    owned->setSource(withBoard ? QUrl::fromLocalFile(QStringLiteral(QORLEN_TEST_QML_DIR "/video_area_board.qml"))
                               : QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/QLVideoArea.qml")));
    ASSERT_EQ(owned->status(), QQuickView::Ready);
    area = withBoard ? owned->rootObject()->findChild<QQuickItem*>("videoArea") : owned->rootObject();
    ASSERT_NE(area, nullptr);
    area->setProperty("vm", QVariant::fromValue(static_cast<QObject*>(vm.get())));
  }
};

TEST(ClassVideoArea, AMembersCameraShowsAsATileAndTheTeacherMovesIt) {
  AreaRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.make(true));
  auto& app = rig.app;
  QLClassManCtlController* cc = rig.cc;
  auto& vm = rig.vm;
  auto& owned = rig.owned;
  QQuickView& view = *owned;
  QQuickItem* area = rig.area;
  view.setPosition(0, 0);
  view.resize(640, 480);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));

  // The teacher's camera, delivered on a library thread until it shows.
  auto feed = [&] {
    std::thread t([&] { vm->onRemoteVideoFrame(cardFrame(), std::make_shared<ZRMVideoFrameContext>(), 1000); });
    t.join();
  };
  const QRect seat(0, 0, 160, 120);
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    feed();
    QCoreApplication::processEvents();
    shot = qortest::grabXScreen().copy(view.geometry());
    return qortest::quadrants(shot, seat) == "RGBW";
  })) << qortest::quadrants(shot, seat);
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/class_video_tile.png"));
  EXPECT_GT(area->property("framesShown").toInt(), 0);

  // The teacher moves the tile onto the board: 0.5 of the width across,
  // 0.1 down, 0.25 wide and high.
  nlohmann::json msg = {{"c", "video"},
                        {"a", "rw"},
                        {"p", {{"f", 3}, {"uid", "1000"}, {"tx", 0.5}, {"ty", 0.1}, {"tWidth", 0.25}, {"tHeight", 0.25}}},
                        {"remote", {{"uid", "1000"}, {"st", 1765000000000ull + 1000}}}};
  std::thread t([&] {
    QLWebNativeCallerManager::instance()->dispatchProtocol(QString::fromStdString(msg.dump()), 1000);
  });
  t.join();
  // Board top at 128: the tile spans x 320..480, y 192..352.
  const QRect board(320, 128 + 64, 160, 160);
  ASSERT_TRUE(qortest::waitFor([&] {
    feed();
    QCoreApplication::processEvents();
    shot = qortest::grabXScreen().copy(view.geometry());
    return qortest::quadrants(shot, board) == "RGBW";
  })) << qortest::quadrants(shot, board);
  // The seat row shows the window's red again where the green quadrant was.
  EXPECT_EQ(qortest::colourOf(shot.pixel(120, 30)), 'R');
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/class_video_tile_board.png"));

  owned.reset();

  // The seat area's title bar reads the class clock: 3725 s after the start.
  cc->courseDataItem()->setStartTime(1765000000000ll - 3725000);
  vm->updateClassroomDuration();
  QQuickView bar;
  bar.setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/QLSeatTitleBar.qml")));
  ASSERT_EQ(bar.status(), QQuickView::Ready);
  bar.rootObject()->setProperty("vm", QVariant::fromValue(static_cast<QObject*>(vm.get())));
  bar.setPosition(0, 0);
  bar.show();
  ASSERT_TRUE(qortest::waitFor([&] { return bar.isExposed(); }));
  auto* clock = bar.rootObject()->findChild<QQuickItem*>("classClock");
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->property("text").toString(), QString::fromUtf8("已开课 01:02:05"));
  // White text drawn on the dark bar.
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = qortest::grabXScreen().copy(bar.geometry());
    int light = 0;
    for (int x = 12; x < 200; ++x)
      for (int y = 8; y < 24; ++y) light += QColor(shot.pixel(x, y)).lightness() > 200 ? 1 : 0;
    return light > 20 && QColor(shot.pixel(270, 4)) == QColor("#263238");
  }));
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/class_title_bar_clock.png"));
  bar.close();

  vm.reset();
  app.reset();
  QLWebNativeCallerManager::destroyInstance();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
  QLWebNativeProtocol::setServerOffsetSource(nullptr);
  QLClock::unfreeze();
}

// The layout the media library is told: every member has a tile from its
// join on, empty until its first picture, so the library (which stops the
// stream of a member neither shown nor listed as not shown) never stops a
// member before its first picture. A tile wrapped past the area's bottom is
// listed as not shown; the first picture lands in the member's tile.
TEST(ClassVideoArea, EveryMemberHasATileFromItsJoinAndTheLayoutListsEachOfThem) {
  AreaRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.make(false));
  auto& cm = rig.cm;
  auto& app = rig.app;
  QLClassManCtlController* cc = rig.cc;
  auto& vm = rig.vm;
  auto& owned = rig.owned;
  QQuickView& view = *owned;
  QQuickItem* area = rig.area;
  area->setProperty("classCtl", QVariant::fromValue(static_cast<QObject*>(cc)));
  // One seat per row; the third row starts past the bottom.
  view.setPosition(0, 0);
  view.resize(300, 200);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));
  // A member who joins later.
  std::vector<int64_t> later{2002};
  cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(later.data(), 1, 7001); });
  ASSERT_TRUE(qortest::waitFor([&] { return cc->findStudentByUid("2002") != nullptr; }));
  QCoreApplication::processEvents();
  // A member the controller holds before its join signal reached the area
  // (here: never) is still in the answer.
  {
    QSignalBlocker quiet(cc);
    std::vector<int64_t> unsignalled{2003};
    cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(unsignalled.data(), 1, 7001); });
    ASSERT_TRUE(qortest::waitFor([&] { return cc->findStudentByUid("2003") != nullptr; }));
    QCoreApplication::processEvents();
  }

  auto layout = [&] {
    QVariant ret;
    EXPECT_TRUE(QMetaObject::invokeMethod(area, "displayedUsersInfo", Q_RETURN_ARG(QVariant, ret)));
    if (ret.userType() == qMetaTypeId<QJSValue>()) ret = ret.value<QJSValue>().toVariant();
    return ret.toMap();
  };
  auto placeText = [](const QVariant& v) {
    const QVariantMap m = v.toMap();
    return QStringLiteral("%1@%2,%3,%4x%5")
        .arg(m.value("uid").toString())
        .arg(m.value("x").toInt())
        .arg(m.value("y").toInt())
        .arg(m.value("w").toInt())
        .arg(m.value("h").toInt());
  };
  QVariantMap got = layout();
  QStringList shown;
  for (const QVariant& v : got.value("displayedUsers").toList()) shown << placeText(v);
  EXPECT_EQ(shown, QStringList({"1000@0,0,160x120", "2001@0,128,160x120"}));
  EXPECT_EQ(got.value("willnotdisplayUsers").toStringList(), QStringList({"2002", "2003"}));
  EXPECT_EQ(area->property("framesShown").toInt(), 0);  // all of it before any picture

  // The teacher's first picture shows in its tile, still at its place.
  const QRect seat(0, 0, 160, 120);
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    std::thread t([&] { vm->onRemoteVideoFrame(cardFrame(), std::make_shared<ZRMVideoFrameContext>(), 1000); });
    t.join();
    QCoreApplication::processEvents();
    shot = qortest::grabXScreen().copy(view.geometry());
    return qortest::quadrants(shot, seat) == "RGBW";
  })) << qortest::quadrants(shot, seat);
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/class_video_tiles_from_join.png"));
  got = layout();
  EXPECT_EQ(got.value("displayedUsers").toList().size(), 2);
  EXPECT_EQ(placeText(got.value("displayedUsers").toList().value(0)), "1000@0,0,160x120");
  // The student's own tile, still empty, is dark (not the window's red);
  // with its camera off it shows the member's initial instead.
  EXPECT_LT(QColor(shot.pixel(8, 128 + 8)).lightness(), 64);
  QQuickItem* own = nullptr;
  for (QQuickItem* t : area->childItems())
    if (t->objectName() == "videoTile_2001") own = t;
  ASSERT_NE(own, nullptr);
  QQuickItem* avatar = own->findChild<QQuickItem*>("tileAvatar");
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->isVisible(), cc->findStudentByUid("2001")->cameraState() == QLUserDataItem::CAMERA_OFF);

  // A member who leaves loses its tile at once; the layout no longer names
  // it.
  std::vector<int64_t> gone{2002};
  cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberLeave(gone.data(), 1, 7001); });
  ASSERT_TRUE(qortest::waitFor([&] {
    QStringList uids;
    QVariant ret;
    QMetaObject::invokeMethod(area, "tileUids", Q_RETURN_ARG(QVariant, ret));
    if (ret.userType() == qMetaTypeId<QJSValue>()) ret = ret.value<QJSValue>().toVariant();
    return ret.toStringList() == QStringList({"1000", "2001", "2003"});
  }));
  got = layout();
  EXPECT_EQ(got.value("willnotdisplayUsers").toStringList(), QStringList({"2003"}));
  EXPECT_EQ(got.value("displayedUsers").toList().size(), 2);

  owned.reset();
  vm.reset();
  app.reset();
  QLWebNativeCallerManager::destroyInstance();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}


QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* c : root->childItems())
    if (QQuickItem* f = itemNamed(c, name)) return f;
  return nullptr;
}

// Tiles that tell the truth, beside a board as in the class window: a tile
// moved onto the board sits over the board in fractions of the board's width
// (and is listed as shown there, so the library keeps its stream), a camera
// switched off shows the member's initial instead of its last picture, and
// a member who leaves loses its tile at once.
TEST(ClassVideoArea, TilesFollowTheBoardTheCameraAndTheMembers) {
  AreaRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.make(true, true));
  auto& cm = rig.cm;
  QLClassManCtlController* cc = rig.cc;
  auto& vm = rig.vm;
  QQuickView& view = *rig.owned;
  QQuickItem* area = rig.area;
  area->setProperty("classCtl", QVariant::fromValue(static_cast<QObject*>(cc)));
  view.setPosition(0, 0);
  view.resize(1000, 600);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));
  auto feed = [&] {
    std::thread t([&] { vm->onRemoteVideoFrame(cardFrame(), std::make_shared<ZRMVideoFrameContext>(), 1000); });
    t.join();
    QCoreApplication::processEvents();
  };
  QImage shot;
  auto showsCard = [&](const QRect& r) {
    return qortest::waitFor([&] {
      feed();
      shot = qortest::grabXScreen().copy(view.geometry());
      return qortest::quadrants(shot, r) == "RGBW";
    });
  };
  // The area starts at x 636, y 40: the teacher's seat.
  ASSERT_TRUE(showsCard(QRect(636, 40, 160, 120))) << qortest::quadrants(shot, QRect(636, 40, 160, 120));

  // The teacher moves its tile onto the board: 0.1 across, 0.05 down, 0.4
  // by 0.3 of the board's 600 pixels, from the board's corner at 20, 40.
  nlohmann::json msg = {{"c", "video"},
                        {"a", "rw"},
                        {"p", {{"f", 3}, {"uid", "1000"}, {"tx", 0.1}, {"ty", 0.05}, {"tWidth", 0.4}, {"tHeight", 0.3}}},
                        {"remote", {{"uid", "1000"}, {"st", 1765000000000ull + 1000}}}};
  std::thread t([&] {
    QLWebNativeCallerManager::instance()->dispatchProtocol(QString::fromStdString(msg.dump()), 1000);
  });
  t.join();
  const QRect onBoard(80, 70, 240, 180);
  ASSERT_TRUE(showsCard(onBoard)) << qortest::quadrants(shot, onBoard);
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/class_video_tile_over_board.png"));
  EXPECT_TRUE(cc->findCourseMemberByUid("1000")->inBoard());
  QVariant ret;
  ASSERT_TRUE(QMetaObject::invokeMethod(area, "displayedUsersInfo", Q_RETURN_ARG(QVariant, ret)));
  if (ret.userType() == qMetaTypeId<QJSValue>()) ret = ret.value<QJSValue>().toVariant();
  const QVariantList shown = ret.toMap().value("displayedUsers").toList();
  QStringList places;
  for (const QVariant& v : shown) {
    const QVariantMap m = v.toMap();
    places << QStringLiteral("%1@%2,%3,%4x%5")
                  .arg(m.value("uid").toString())
                  .arg(m.value("x").toInt())
                  .arg(m.value("y").toInt())
                  .arg(m.value("w").toInt())
                  .arg(m.value("h").toInt());
  }
  EXPECT_TRUE(places.contains("1000@80,70,240x180")) << places.join(" ").toStdString();

  // The camera goes off: the initial, not the frozen picture, even while
  // frames are still on the way; on again, the next picture shows.
  QQuickItem* tile = itemNamed(area, "videoTile_1000");
  ASSERT_NE(tile, nullptr);
  QQuickItem* video = itemNamed(tile, "videoTileVideo");
  QQuickItem* initial = itemNamed(tile, "tileAvatar");
  ASSERT_NE(video, nullptr);
  ASSERT_NE(initial, nullptr);
  cc->findCourseMemberByUid("1000")->setCameraState(QLUserDataItem::CAMERA_OFF);
  feed();
  EXPECT_FALSE(video->isVisible());
  EXPECT_TRUE(initial->isVisible());
  EXPECT_TRUE(initial->property("name").toString().startsWith("T")) << initial->property("name").toString().toStdString();
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = qortest::grabXScreen().copy(view.geometry());
    return qortest::quadrants(shot, onBoard) != "RGBW";
  }));
  cc->findCourseMemberByUid("1000")->setCameraState(QLUserDataItem::CAMERA_ON);
  EXPECT_FALSE(initial->isVisible());
  ASSERT_TRUE(showsCard(onBoard));
  EXPECT_TRUE(video->isVisible());

  // The teacher leaves: its tile goes at once, and late frames bring none.
  const int64_t teacher = 1000;
  cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberLeave(&teacher, 1, 7001); });
  ASSERT_TRUE(qortest::waitFor([&] { return itemNamed(area, "videoTile_1000") == nullptr; }));
  feed();
  qortest::drainEvents();
  EXPECT_EQ(itemNamed(area, "videoTile_1000"), nullptr);

  rig.owned.reset();
  vm.reset();
  rig.app.reset();
  QLWebNativeCallerManager::destroyInstance();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
  QLWebNativeProtocol::setServerOffsetSource(nullptr);
  QLClock::unfreeze();
}

}  // namespace
