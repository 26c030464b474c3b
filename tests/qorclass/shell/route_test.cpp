// Window routing: the splash's decision (table and timer seam), the route
// keys with the windows' geometry and colours read from the X server, the
// course-end messages, retranslation, and bad input (unknown key, a broken
// window file).
#include <QDir>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QJSValue>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <atomic>
#include <mutex>
#include <thread>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUIAppHandler.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/opengl/gl_test_util.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLSettings.h"
#include "shell/shell_fixture.h"

// Xlib last (its macros clash with Qt's names).
#include "support/qt/x_screen.h"

using shelltest::Shell;

namespace {

// The X server's own view of a window.
struct XGeom {
  bool viewable = false;
  QRect rect;
};

class XConn {
 public:
  XConn() : dpy_(XOpenDisplay(nullptr)) {}
  ~XConn() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  XGeom geometry(QWindow* w) const {
    XGeom g;
    if (!w) return g;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, static_cast<Window>(w->winId()), &a)) return g;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, static_cast<Window>(w->winId()), DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    g.viewable = a.map_state == IsViewable;
    g.rect = QRect(x, y, a.width, a.height);
    return g;
  }
  // The title the window manager shows (UTF-8 name, else the plain one).
  QString title(QWindow* w) const {
    if (!w) return QString();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom utf8Name = XInternAtom(dpy_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    QString text;
    if (XGetWindowProperty(dpy_, static_cast<Window>(w->winId()), utf8Name, 0, 1024, False, utf8, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(count));
      XFree(data);
    }
    return text;
  }
  // The whole screen as the X server holds it.
  QImage grab() const { return qortest::grabXScreen(dpy_); }

 private:
  Display* dpy_;
};

// Redirects one window file to a broken one.
class BreakOneFile : public QQmlAbstractUrlInterceptor {
 public:
  BreakOneFile(QString victim, QUrl broken) : victim_(std::move(victim)), broken_(std::move(broken)) {}
  QUrl intercept(const QUrl& url, DataType) override { return url.toString() == victim_ ? broken_ : url; }

 private:
  QString victim_;
  QUrl broken_;
};

void writeLoginRecord() { QLAccount::writeLoginRecord({{"uid", "77"}, {"phone", "13800000000"}}); }

}  // namespace

// ---- The splash's decision table

TEST(SplashRoute, DecidesByLoginJoinAndStartType) {
  using R = QLRouteMgr;
  struct Row {
    int login, startType, join;
    bool record;
    R::SplashRoute route;
  };
  const Row rows[] = {
      {R::AutoLoginFailed, 0, R::JoinPending, true, R::SplashOpenLogin},
      {R::ManualLoginFailed, 1, R::JoinPending, false, R::SplashOpenLogin},
      {R::AutoLoginFailed, 2, R::JoinPending, true, R::SplashOpenLogin},
      {R::AutoLoginSuccess, 0, R::JoinPending, true, R::SplashOpenClassroom},
      {R::ManualLoginSuccess, 2, R::JoinPending, false, R::SplashOpenClassroom},
      {R::ManualLoginSuccess, 1, R::JoinJoined, false, R::SplashClose},
      {R::ManualLoginSuccess, 1, R::JoinFailed, false, R::SplashOpenLogin},
      {R::ManualLoginSuccess, 1, R::JoinPending, false, R::SplashWait},
      {R::LoginUnknow, 0, R::JoinPending, false, R::SplashOpenLogin},
      {R::LoginUnknow, 2, R::JoinPending, false, R::SplashOpenLogin},
      {R::LoginUnknow, 0, R::JoinPending, true, R::SplashWait},
      {R::LoginUnknow, 1, R::JoinPending, false, R::SplashWait},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(R::splashRoute(r.login, r.startType, r.join, r.record), r.route)
        << "login " << r.login << " type " << r.startType << " join " << r.join << " record " << r.record;
  }
}

TEST(CourseEnd, MessageByReason) {
  const std::pair<int, const char*> rows[] = {
      {2, ""},
      {3, "教室已被老师关闭"},
      {4, "您已被老师移出教室"},
      {5, "其他设备登录(异地登录)：您已在其他设备登录"},
      {6, "上课时间结束,教室已关闭"},
      {7, "系统繁忙，请稍后重试"},
      {0, "您已退出教室"},
      {1, "您已退出教室"},
      {99, "您已退出教室"},
  };
  for (const auto& r : rows) EXPECT_EQ(QLRouteMgr::courseEndMessage(r.first), QString::fromUtf8(r.second)) << r.first;
}

TEST(ShareScreen, RightThirtyPercentWhenSelfElseWholeArea) {
  const QRect area(100, 20, 1000, 700);
  EXPECT_EQ(QLRouteMgr::shareScreenGeometry(area, false), area);
  EXPECT_EQ(QLRouteMgr::shareScreenGeometry(area, true), QRect(800, 20, 300, 700));
}

// ---- The running windows

class Routes : public Shell {
 protected:
  void start(int startType = 0, const QString& query = QString()) {
    QLRouteMgr::Inputs in;
    in.loginResult = [this] { return loginResult_; };
    in.autoLoginKicked = [this] { return kicked_; };
    in.sharingStartedBySelf = [this] { return sharingBySelf_; };
    app_->startup(startType, query);
    // The cases play the login manager (the splash decides later, on the
    // timer seam).
    route()->setInputs(in);
    ASSERT_NE(root(), nullptr);
    ASSERT_TRUE(x_.ok());
  }
  // The splash time of the brand, plus one.
  int splashMs() const { return QLSettings::instance()->brand()->splashScreenDuration() + 1; }
  // Visible once the X server maps it.
  bool waitViewable(const char* property) {
    return qortest::waitFor([&] { return x_.geometry(rootWindow(property)).viewable; });
  }
  QWindow* shown(const char* property) {
    QWindow* w = rootWindow(property);
    return w && w->isVisible() ? w : nullptr;
  }
  void launch() {
    fireTimer(splashMs());
    ASSERT_FALSE(route()->splashPending());
  }

  int loginResult_ = QLRouteMgr::LoginUnknow;
  bool kicked_ = false;
  bool sharingBySelf_ = false;
  XConn x_;
};

TEST_F(Routes, SplashShowsFirstThenTheLoginWhenNobodySignedIn) {
  start();
  ASSERT_TRUE(waitViewable("splashScreenWnd"));
  EXPECT_TRUE(hasTimer(splashMs()));
  EXPECT_FALSE(app_->isLaunched());
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(x_.geometry(rootWindow("splashScreenWnd")).rect.center(), avail.center());
  ASSERT_TRUE(fireTimer(splashMs()));
  EXPECT_TRUE(app_->isLaunched());
  EXPECT_EQ(rootWindow("splashScreenWnd"), nullptr);
  ASSERT_TRUE(waitViewable("loginWindow"));
  EXPECT_EQ(x_.geometry(rootWindow("loginWindow")).rect, QRect(avail.center().x() - 480 + 1, avail.center().y() - 300 + 1, 960, 600));
}

TEST_F(Routes, SplashWaitsForALaterLoginResult) {
  writeLoginRecord();
  start();
  ASSERT_TRUE(fireTimer(splashMs()));
  EXPECT_TRUE(route()->splashPending());
  EXPECT_NE(rootWindow("splashScreenWnd"), nullptr);
  loginResult_ = QLRouteMgr::AutoLoginSuccess;
  route()->onLoginResultChanged();
  EXPECT_FALSE(route()->splashPending());
  EXPECT_TRUE(waitViewable("classroomWindow"));
}

TEST_F(Routes, KickedAutomaticLoginOpensTheLoginThenTheNotice) {
  writeLoginRecord();
  loginResult_ = QLRouteMgr::AutoLoginFailed;
  kicked_ = true;
  start();
  ASSERT_TRUE(fireTimer(splashMs()));
  EXPECT_TRUE(waitViewable("loginWindow"));
  EXPECT_TRUE(waitViewable("kickoutWindow"));
}

TEST_F(Routes, ThirdAccountSplashFollowsTheJoin) {
  loginResult_ = QLRouteMgr::ManualLoginSuccess;
  start(1, shelltest::thirdAccountQuery(5));
  ASSERT_TRUE(fireTimer(splashMs()));
  EXPECT_TRUE(route()->splashPending());
  // The join fails: the login opens.
  route()->onJoinFailed();
  EXPECT_FALSE(route()->splashPending());
  EXPECT_TRUE(waitViewable("loginWindow"));
}

TEST_F(Routes, ThirdAccountWithoutLoginShowsTheLoginErrorAfterTheSplash) {
  loginResult_ = QLRouteMgr::ManualLoginFailed;
  start(1, shelltest::thirdAccountQuery(5));
  ASSERT_TRUE(fireTimer(splashMs()));
  QObject* box = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] {
    box = root()->findChild<QObject*>("messageWindow");
    return box != nullptr;
  }));
  EXPECT_EQ(box->property("message").toString(), QString::fromUtf8("登录异常，请关闭后重试"));
}

TEST_F(Routes, WithoutASplashTheRouteIsDecidedAtOnce) {
  // The decision without the splash's timer: no record, so the login.
  QSignalSpy reloads(route(), &QLRouteMgr::appWindowReload);
  route()->routeWithoutSplash();
  ASSERT_EQ(reloads.size(), 1);
  EXPECT_EQ(reloads.at(0).at(0).toString(), "qlLogin");
  EXPECT_TRUE(timers_.empty());
}

// Each route key against what the X server shows.
TEST_F(Routes, RouteTableWithGeometryFromTheXServer) {
  start();
  launch();
  ASSERT_TRUE(waitViewable("loginWindow"));
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();

  // No login record: the home stays away and the stage is empty.
  route()->openClassroom();
  qortest::drainEvents();
  EXPECT_EQ(rootWindow("loginWindow"), nullptr);
  EXPECT_EQ(shown("classroomWindow"), nullptr);
  EXPECT_EQ(root()->property("currentWindow").value<QObject*>(), nullptr);

  writeLoginRecord();
  route()->openClassroom();
  ASSERT_TRUE(waitViewable("classroomWindow"));

  route()->openMainClassWindow(true);
  ASSERT_TRUE(waitViewable("mainClassWindow"));
  QWindow* cls = rootWindow("mainClassWindow");
  EXPECT_EQ(cls->windowState(), Qt::WindowMaximized);
  // Recording and the picture monitor find the window by this title.
  EXPECT_EQ(x_.title(cls), app_->controller()->mainClassWindowTitle());
  EXPECT_TRUE(x_.title(cls).startsWith("MainClass-")) << x_.title(cls).toStdString();
  EXPECT_EQ(x_.geometry(cls).rect, avail);
  EXPECT_FALSE(x_.geometry(rootWindow("classroomWindow")).viewable);

  // Shared by another participant: the whole area; by this user: the right
  // 30 %.
  route()->openDesktopSharingWindow();
  ASSERT_TRUE(waitViewable("shareScreenWindow"));
  EXPECT_EQ(x_.geometry(rootWindow("shareScreenWindow")).rect, avail);
  EXPECT_EQ(x_.title(rootWindow("shareScreenWindow")), app_->controller()->shareScreenWindowTitle());
  EXPECT_FALSE(x_.geometry(cls).viewable);
  route()->openMainClassWindow(true);
  ASSERT_TRUE(waitViewable("mainClassWindow"));
  EXPECT_EQ(rootWindow("shareScreenWindow"), nullptr);
  sharingBySelf_ = true;
  route()->openDesktopSharingWindow();
  ASSERT_TRUE(waitViewable("shareScreenWindow"));
  const int x = avail.left() + static_cast<int>(avail.width() * 0.7);
  EXPECT_EQ(x_.geometry(rootWindow("shareScreenWindow")).rect, QRect(x, avail.top(), avail.right() + 1 - x, avail.height()));

  route()->openLogin();
  ASSERT_TRUE(waitViewable("loginWindow"));
  EXPECT_EQ(rootWindow("mainClassWindow"), nullptr);
  EXPECT_EQ(rootWindow("shareScreenWindow"), nullptr);
  EXPECT_EQ(rootWindow("classroomWindow"), nullptr);
}

// The media library's size question: (-1, -1) until the class window
// opens, then the class window's size.
TEST_F(Routes, TheLibraryLearnsTheClassWindowsSize) {
  ZRMDispatch::sharedInst.init(2);  // the answers run on the library's queue
  start();
  std::shared_ptr<QLUIAppHandler> handler = app_->controller()->uiAppHandlerShared();
  ASSERT_NE(handler, nullptr);
  auto askSize = [&] {
    auto w = std::make_shared<std::atomic<int>>(-2);
    auto h = std::make_shared<std::atomic<int>>(-2);
    handler->getUISize([w, h](int width, int height) {
      h->store(height);
      w->store(width);
    });
    qortest::waitFor([&] { return w->load() != -2; });
    return std::make_pair(w->load(), h->load());
  };
  EXPECT_EQ(askSize(), std::make_pair(-1, -1));
  writeLoginRecord();
  route()->openMainClassWindow(true);
  ASSERT_TRUE(waitViewable("mainClassWindow"));
  QWindow* cls = rootWindow("mainClassWindow");
  std::pair<int, int> got;
  ASSERT_TRUE(qortest::waitFor([&] { return (got = askSize()) == std::make_pair(cls->width(), cls->height()); }))
      << got.first << "x" << got.second << " for " << cls->width() << "x" << cls->height();
  EXPECT_GT(got.first, 100);
}

// An item by object name among the visual children (delegates have no
// QObject parent to find them by).
QQuickItem* routesItemNamed(QQuickItem* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* c : from->childItems())
    if (QQuickItem* hit = routesItemNamed(c, name)) return hit;
  return nullptr;
}

// An item's place in its window.
QRect routesPlace(QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
}

// One answer of the main window to the library's displayed-users question.
struct RoutesAnswer {
  std::mutex mu;
  bool done = false;
  std::vector<ZRMMemberUIStruct> shown;
  std::vector<int64_t> hidden;
};

// The library stops the stream of a member it asks about that the answer
// neither shows nor lists as not shown; a member's tile appears only with
// its first picture otherwise, so the class window has a tile for every
// member from the join on and the sharing window the share's picture. The
// main window answers from whichever is up, and with neither nothing is
// answered.
TEST_F(Routes, TheLibraryLearnsWhereEachMembersVideoIsShown) {
  ZRMDispatch::sharedInst.init(2);  // the answers run on the library's queue
  start();
  std::shared_ptr<QLUIAppHandler> handler = app_->controller()->uiAppHandlerShared();
  ASSERT_NE(handler, nullptr);
  auto ask = [&](int waitMs) {
    auto a = std::make_shared<RoutesAnswer>();
    handler->getDisplayedUserVideoInfo(
        {1000, 8090077}, [a](std::shared_ptr<std::vector<ZRMMemberUIStruct>> shown, std::vector<int64_t> hidden) {
          std::lock_guard<std::mutex> g(a->mu);
          a->done = true;
          if (shown) a->shown = *shown;
          a->hidden = std::move(hidden);
        });
    qortest::waitFor(
        [&] {
          std::lock_guard<std::mutex> g(a->mu);
          return a->done;
        },
        waitMs);
    std::lock_guard<std::mutex> g(a->mu);
    return std::make_tuple(a->done, a->shown, a->hidden);
  };

  // No class window: unanswered (the library asks again later).
  EXPECT_FALSE(std::get<0>(ask(500)));

  writeLoginRecord();
  route()->openMainClassWindow(true);
  ASSERT_TRUE(waitViewable("mainClassWindow"));
  auto* cls = qobject_cast<QQuickWindow*>(rootWindow("mainClassWindow"));
  ASSERT_NE(cls, nullptr);
  // No member yet: an empty answer.
  auto [emptyDone, emptyShown, emptyHidden] = ask(15000);
  ASSERT_TRUE(emptyDone);
  EXPECT_TRUE(emptyShown.empty());
  EXPECT_TRUE(emptyHidden.empty());

  // A member joins: its tile is there before any picture and is answered
  // as shown, at its place in the window.
  QLClassManCtlController* cc = app_->controller()->classManCtlController();
  cc->handleMembersJoined({1000}, 7001);
  QQuickItem* tile = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] {
    return (tile = routesItemNamed(cls->contentItem(), "videoTile_1000")) != nullptr && tile->width() > 0;
  }));
  QQuickItem* area = routesItemNamed(cls->contentItem(), "videoArea");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->property("framesShown").toInt(), 0);
  const QRect place = routesPlace(tile);
  EXPECT_GT(place.x(), 0);
  {
    // Asked again until the tile is answered as shown: on a loaded machine
    // the area beside the board can still be settling into the window when
    // the tile first has a size (every answer places the tile either way).
    std::tuple<bool, std::vector<ZRMMemberUIStruct>, std::vector<int64_t>> answer;
    qortest::waitFor([&] {
      answer = ask(15000);
      return std::get<0>(answer) && std::get<1>(answer).size() == 1u;
    });
    auto& [done, shown, hidden] = answer;
    ASSERT_TRUE(done);
    ASSERT_EQ(shown.size(), 1u) << "class window " << cls->width() << "x" << cls->height() << ", video area "
                                << area->width() << "x" << area->height() << (area->isVisible() ? "" : " hidden")
                                << ", tiles answered as not shown: " << hidden.size();
    EXPECT_EQ(shown[0].uid, 1000);
    EXPECT_EQ(QRect(shown[0].x, shown[0].y, shown[0].w, shown[0].h), place);
    EXPECT_TRUE(hidden.empty());
  }
  // Its first picture goes into that tile.
  std::shared_ptr<ClassViewModel> vm = app_->controller()->classViewModel();
  ASSERT_NE(vm, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] {
    std::thread([vm] {
      vm->onRemoteVideoFrame(qortest::i420Frame(64, 48, qortest::quadrantCard(64, 48)),
                             std::make_shared<ZRMVideoFrameContext>(), 1000);
    }).join();
    QCoreApplication::processEvents();
    return area->property("framesShown").toInt() > 0;
  }));
  EXPECT_EQ(routesItemNamed(cls->contentItem(), "videoTile_1000"), tile);

  // A screen share: the sharing window shows the share's picture, answered
  // as shown; the member's tile, hidden with the class window, is listed
  // as not shown (its stream goes on).
  cc->handleMembersJoined({8090077}, 7001);
  ASSERT_EQ(cc->shareScreenDataItem()->uid(), "8090077");
  route()->openDesktopSharingWindow();
  ASSERT_TRUE(waitViewable("shareScreenWindow"));
  auto* sharing = qobject_cast<QQuickWindow*>(rootWindow("shareScreenWindow"));
  ASSERT_NE(sharing, nullptr);
  QQuickItem* shareVideo = routesItemNamed(sharing->contentItem(), "shareVideo");
  ASSERT_NE(shareVideo, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return shareVideo->isVisible() && shareVideo->width() > 0; }));
  {
    auto [done, shown, hidden] = ask(15000);
    ASSERT_TRUE(done);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].uid, 8090077);
    EXPECT_EQ(QRect(shown[0].x, shown[0].y, shown[0].w, shown[0].h), routesPlace(shareVideo));
    EXPECT_EQ(hidden, std::vector<int64_t>{1000});
  }
  // The share's pictures reach the sharing window.
  ASSERT_TRUE(qortest::waitFor([&] {
    std::thread([vm] {
      vm->onRemoteVideoFrame(qortest::i420Frame(64, 48, qortest::quadrantCard(64, 48)),
                             std::make_shared<ZRMVideoFrameContext>(), 8090077);
    }).join();
    QCoreApplication::processEvents();
    return sharing->property("shareFramesShown").toInt() > 0;
  }));
  // The class window's area left them to it.
  QVariant dropped = area->property("droppedByUid");
  if (dropped.userType() == qMetaTypeId<QJSValue>()) dropped = dropped.value<QJSValue>().toVariant();
  EXPECT_EQ(dropped.toMap().value("8090077").toInt(), 0);

  route()->openLogin();
  ASSERT_TRUE(waitViewable("loginWindow"));
  EXPECT_FALSE(std::get<0>(ask(500)));
}

TEST_F(Routes, KickOutNoticeOnlyOnceLaunched) {
  start();
  route()->openKickOut();
  qortest::drainEvents();
  EXPECT_EQ(rootWindow("kickoutWindow"), nullptr);
  launch();
  route()->openKickOut();
  ASSERT_TRUE(waitViewable("kickoutWindow"));
  // The notice leaves the stage as it was.
  EXPECT_TRUE(x_.geometry(rootWindow("loginWindow")).viewable);
}

TEST_F(Routes, UnknownKeyOpensNothingAndIsLogged) {
  start();
  launch();
  ASSERT_TRUE(waitViewable("loginWindow"));
  emit route()->appWindowReload("qlNowhere", QVariant());
  qortest::drainEvents();
  EXPECT_TRUE(x_.geometry(rootWindow("loginWindow")).viewable);
  EXPECT_NE(logText().find("unknown route key: qlNowhere"), std::string::npos);
}

TEST_F(Routes, BrokenWindowFileIsLoggedAndTheOthersStillRoute) {
  const QString dir = QString::fromStdString(hxtest::makeTempDir("broken-qml"));
  QFile broken(dir + "/Broken.qml");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("import QtQuick 2.12\nItem { this is not qml }\n");
  broken.close();
  BreakOneFile interceptor("qrc:/QLLoginWnd.qml", QUrl::fromLocalFile(dir + "/Broken.qml"));
  route()->engine()->setUrlInterceptor(&interceptor);
  writeLoginRecord();
  loginResult_ = QLRouteMgr::AutoLoginSuccess;
  start();
  launch();
  ASSERT_TRUE(waitViewable("classroomWindow"));
  route()->openLogin();
  EXPECT_EQ(rootWindow("loginWindow"), nullptr);
  const std::string log = logText();
  EXPECT_NE(log.find("WARN"), std::string::npos);
  EXPECT_NE(log.find("window qrc:/QLLoginWnd.qml failed"), std::string::npos);
  route()->openClassroom();
  EXPECT_TRUE(waitViewable("classroomWindow"));
  route()->openMainClassWindow(true);
  EXPECT_TRUE(waitViewable("mainClassWindow"));
  route()->engine()->setUrlInterceptor(nullptr);
}

TEST_F(Routes, CourseEndMessagesAndTheirAction) {
  writeLoginRecord();
  loginResult_ = QLRouteMgr::AutoLoginSuccess;
  start();
  launch();
  route()->openMainClassWindow(true);
  ASSERT_TRUE(waitViewable("mainClassWindow"));
  QSignalSpy reloads(route(), &QLRouteMgr::appWindowReload);
  ASSERT_TRUE(QMetaObject::invokeMethod(root(), "handleCourseEnd", Q_ARG(QVariant, 4)));
  QObject* box = root()->findChild<QObject*>("messageWindow");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->property("message").toString(), QString::fromUtf8("您已被老师移出教室"));
  EXPECT_EQ(reloads.size(), 0);
  // Either button opens the home.
  ASSERT_TRUE(QMetaObject::invokeMethod(box, "accept"));
  ASSERT_EQ(reloads.size(), 1);
  EXPECT_EQ(reloads.at(0).at(0).toString(), "qlClassroom");

  // Ended by the user: no message, the home at once.
  route()->openMainClassWindow(true);
  reloads.clear();
  qortest::drainEvents();
  const int boxes = root()->findChildren<QObject*>("messageWindow").size();
  ASSERT_TRUE(QMetaObject::invokeMethod(root(), "handleCourseEnd", Q_ARG(QVariant, 2)));
  EXPECT_EQ(root()->findChildren<QObject*>("messageWindow").size(), boxes);
  ASSERT_GE(reloads.size(), 1);
  EXPECT_EQ(reloads.last().at(0).toString(), "qlClassroom");

  // Without a login record (kicked) on a manual start nothing happens.
  QLAccount::deleteLoginRecord();
  reloads.clear();
  ASSERT_TRUE(QMetaObject::invokeMethod(root(), "handleCourseEnd", Q_ARG(QVariant, 3)));
  EXPECT_EQ(reloads.size(), 0);
  EXPECT_EQ(root()->findChildren<QObject*>("messageWindow").size(), boxes);
}

TEST_F(Routes, ThirdAccountCourseEndQuits) {
  loginResult_ = QLRouteMgr::ManualLoginSuccess;
  start(1, shelltest::thirdAccountQuery(9));
  route()->onClassDataPrepared();
  fireTimer(splashMs());
  route()->openMainClassWindow(true);
  QSignalSpy quits(app_.get(), &QLApplication::quitRequested);
  ASSERT_TRUE(QMetaObject::invokeMethod(root(), "handleCourseEnd", Q_ARG(QVariant, 6)));
  QObject* box = root()->findChild<QObject*>("messageWindow");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->property("message").toString(), QString::fromUtf8("上课时间结束,教室已关闭"));
  ASSERT_TRUE(QMetaObject::invokeMethod(box, "accept"));
  EXPECT_EQ(quits.size(), 1);
}

TEST_F(Routes, LanguageChangeRetranslatesTheOpenWindows) {
  start();
  launch();
  ASSERT_TRUE(waitViewable("loginWindow"));
  QObject* title = rootWindow("loginWindow")->findChild<QObject*>("loginTitle");
  ASSERT_NE(title, nullptr);
  QLSettings* settings = QLSettings::instance();
  settings->setAutoLanguage(false);
  // From either starting language: Chinese, English, Chinese again.
  settings->setLanguageType(0);
  EXPECT_EQ(title->property("text").toString(), QString::fromUtf8("登录"));
  settings->setLanguageType(1);
  EXPECT_EQ(title->property("text").toString(), "Sign in");
  settings->setLanguageType(0);
  EXPECT_EQ(title->property("text").toString(), QString::fromUtf8("登录"));
}

// Every route window on the screen at once: the X server's picture of each
// window's colour at known points (the PNG is kept): the splash and the
// share window on the dark stage, login and home on the light background,
// the class window's bottom bar, the kick-out notice on a white card.
TEST_F(Routes, EachWindowHasItsOwnColourOnTheScreen) {
  writeLoginRecord();
  loginResult_ = QLRouteMgr::AutoLoginSuccess;
  start();
  struct Shot {
    const char* property;
    const char* colour;
    std::function<void()> open;
  };
  ASSERT_TRUE(waitViewable("splashScreenWnd"));
  const std::vector<Shot> shots = {
      {"splashScreenWnd", "#1b1e23", [] {}},
      {"loginWindow", "#f4f6f9", [this] { launch(); route()->openLogin(); }},
      {"classroomWindow", "#f4f6f9", [this] { route()->openClassroom(); }},
      {"mainClassWindow", "#263238", [this] { route()->openMainClassWindow(true); }},
      {"shareScreenWindow", "#1b1e23", [this] { route()->openDesktopSharingWindow(); }},
      {"kickoutWindow", "#ffffff", [this] { route()->openKickOut(); }},
  };
  QDir().mkpath(qortest::artifactsDir());
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.property);
    s.open();
    ASSERT_TRUE(waitViewable(s.property));
    const QRect r = x_.geometry(rootWindow(s.property)).rect;
    // The bottom corners inside the window, clear of the title text and of
    // the home's header.
    const QPoint points[] = {r.bottomRight() - QPoint(6, 6), QPoint(r.left() + 6, r.bottom() - 6)};
    QImage shot;
    ASSERT_TRUE(qortest::waitFor([&] {
      shot = x_.grab();
      for (const QPoint& p : points)
        if (shot.pixelColor(p) != QColor(s.colour)) return false;
      return true;
    })) << "colour at " << points[1].x() << "," << points[1].y() << ": "
        << shot.pixelColor(points[1]).name().toStdString();
    EXPECT_TRUE(shot.save(qortest::artifactsDir() + QString("/route_%1.png").arg(s.property)));
  }
}

// The class controller's moments move the stage.
TEST_F(Routes, ClassControllerMomentsRouteTheWindows) {
  writeLoginRecord();
  loginResult_ = QLRouteMgr::ManualLoginSuccess;
  start(1, shelltest::thirdAccountQuery(31));
  ASSERT_TRUE(fireTimer(splashMs()));
  EXPECT_TRUE(route()->splashPending());
  QLClassManCtlController* cls = app_->controller()->classManCtlController();
  emit cls->classDataPrepared();
  EXPECT_FALSE(route()->splashPending());
  ASSERT_TRUE(waitViewable("mainClassWindow"));
  // A class that ends: the message of its reason.
  emit cls->courseEnd("1", 3);
  QObject* box = root()->findChild<QObject*>("messageWindow");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->property("message").toString(), QString::fromUtf8("教室已被老师关闭"));
  // Calling timed out: the home.
  emit cls->courseCallingTimeout();
  EXPECT_TRUE(waitViewable("classroomWindow"));
}
