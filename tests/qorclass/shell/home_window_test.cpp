// The home window on the private X server, signed in through the login
// window's code form against the loopback application server: the settings
// window closes without taking the client with it, a class number typed in
// the home window or handed over in a link asks the server to join (and a
// refusal shows under the field), and the account menu logs out after the
// log upload's wait, back to the login window, from where one signs in
// again. Screenshots are kept.
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <thread>

#include "account/login_test_support.h"
#include "devices/device_kit_fake.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/mgrs/QLAppExitMgr.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLUrlProtocolController.h"
#include "shell/shell_fixture.h"

namespace {

using shelltest::Shell;

// A facade without the library's engines: the scripted devices of the
// device tests and the recording library login of the login tests; it
// takes the client's registration.
class HomeKit : public devtest::DeviceKit {
 public:
  std::shared_ptr<ZRMLoginManager> getLoginManager() const override { return sdk; }
  void registerWithOption(std::string, std::string, std::string, std::string) override {}
  void onResumeApplication() override {}
  std::shared_ptr<logintest::RecordingSdkLogin> sdk = std::make_shared<logintest::RecordingSdkLogin>();
};

class HomeWindow : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    // This case's facade replaces the fixture's before the start.
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([this]() -> std::unique_ptr<HXKit> {
      auto kit = std::make_unique<HomeKit>();
      sdk_ = kit->sdk;
      return kit;
    });
    apitest::server().scriptLogins();
    apitest::server().script("GET", "/edu_appserver/classroom/existAliveSession", apitest::ok("false"));
    app_->startup(0, QString());
    ASSERT_TRUE(fireTimer(QLSettings::instance()->brand()->splashScreenDuration() + 1));
    QDir().mkpath(qortest::artifactsDir());
  }

  QQuickWindow* window(const char* property) const { return qobject_cast<QQuickWindow*>(rootWindow(property)); }
  bool exposed(const char* property) const { return window(property) && window(property)->isExposed(); }
  static void click(QQuickWindow* w, QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, c.toPoint());
  }
  static void type(QQuickWindow* w, const QString& text) {
    for (QChar ch : text) QTest::keyClick(w, ch.toLatin1());
  }
  static QQuickItem* item(QQuickWindow* w, const char* name) {
    if (auto* found = w->findChild<QQuickItem*>(name)) return found;
    return itemIn(w->contentItem(), QLatin1String(name));
  }
  // Repeaters' items are found among the visual children only.
  static QQuickItem* itemIn(QQuickItem* from, QLatin1String name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* c : from->childItems())
      if (QQuickItem* hit = itemIn(c, name)) return hit;
    return nullptr;
  }

  // Signs in with the code form, as a person does, and waits for the home.
  void signIn() {
    ASSERT_TRUE(qortest::waitFor([&] { return exposed("loginWindow"); }));
    QQuickWindow* w = window("loginWindow");
    w->requestActivate();
    click(w, item(w, "phoneField"));
    type(w, "13800000000");
    click(w, item(w, "codeField"));
    type(w, "246810");
    const size_t before = sdk_->logins().size();
    click(w, item(w, "loginButton"));
    std::shared_ptr<QLLoginManager> login = app_->controller()->getLoginManager();
    // The server's answer signs the library in.
    ASSERT_TRUE(qortest::waitFor([&] { return sdk_->logins().size() == before + 1; }));
    // The media library's success, from one of its threads.
    std::thread([login] { login->onLogin(2); }).join();
    ASSERT_TRUE(qortest::waitFor([&] { return exposed("classroomWindow"); }));
  }

  std::shared_ptr<logintest::RecordingSdkLogin> sdk_;
};

TEST_F(HomeWindow, ClosingTheSettingsWindowAfterItsCameraTestLeavesTheClientRunning) {
  signIn();
  QQuickWindow* home = window("classroomWindow");
  QQuickItem* button = item(home, "settingsButton");
  QSignalSpy lastClosed(app_.get(), &QGuiApplication::lastWindowClosed);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    click(home, button);
    QPointer<QQuickWindow> settings = qobject_cast<QQuickWindow*>(button->property("window").value<QObject*>());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(qortest::waitFor([&] { return settings->isExposed(); }));
    click(settings, item(settings, "tab_camera"));
    QQuickItem* page = item(settings, "deviceTestPage");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->property("running").toString(), "camera");
    // As the title bar's close button does (a close event from the system),
    // inside the application's event loop: Qt announces a last window
    // closed only there.
    QTimer::singleShot(0, app_.get(), [&] {
      settings->close();
      QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    ASSERT_TRUE(qortest::waitFor([&] { return settings.isNull(); }));
    qortest::drainEvents();
    EXPECT_EQ(lastClosed.count(), 0);
    EXPECT_TRUE(home->isVisible());
  }
}

// Closes a window as its title bar's close button does (a close event from
// the system), inside the application's event loop: Qt announces a last
// window closed only there.
void closeInEventLoop(QWindow* w) {
  QTimer::singleShot(0, qApp, [w] {
    w->close();
    QCoreApplication::exit(0);
  });
  QCoreApplication::exec();
  qortest::drainEvents();
}

TEST_F(HomeWindow, ClosingOtherWindowsLeavesTheClientRunningAndClosingTheHomeQuitsAfterTheLogUpload) {
  signIn();
  int quits = 0;
  app_->controller()->appExitMgr()->setQuitFunction([&] { ++quits; });
  QQuickWindow* home = window("classroomWindow");
  QObject* rootObj = root();
  // Windows of each kind: one the root creates (transient for the hidden
  // root), the settings window the home's button creates, and a top-level
  // tool window of its own.
  enum Kind { Message, Settings, CloudDisk };
  const struct {
    Kind kind;
    const char* name;
  } cases[] = {{Message, "message"}, {Settings, "settings"}, {CloudDisk, "cloud disk"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QPointer<QWindow> w;
    if (c.kind == Message) {
      QVariant box;
      ASSERT_TRUE(QMetaObject::invokeMethod(rootObj, "showMessage", Q_RETURN_ARG(QVariant, box),
                                            Q_ARG(QVariant, QStringLiteral("?")), Q_ARG(QVariant, QVariant()),
                                            Q_ARG(QVariant, QVariant())));
      w = qvariant_cast<QWindow*>(box);
    } else if (c.kind == Settings) {
      click(home, item(home, "settingsButton"));
      w = qobject_cast<QWindow*>(item(home, "settingsButton")->property("window").value<QObject*>());
    } else {
      route()->openCloudDisk();
      for (QObject* o : route()->engine()->rootObjects())
        if (o->objectName() == QLatin1String("cloudDiskWindow")) w = qobject_cast<QWindow*>(o);
    }
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(qortest::waitFor([&] { return w->isExposed(); }));
    closeInEventLoop(w);
    ASSERT_TRUE(qortest::waitFor([&] { return w.isNull() || !w->isVisible(); }));
    EXPECT_TRUE(home->isVisible());
    EXPECT_FALSE(hasTimer(QLAppExitMgr::kWaitMs));
    EXPECT_EQ(quits, 0);
  }
  // The home window is the last stage: its close quits, after the wait for
  // the final log upload.
  closeInEventLoop(home);
  ASSERT_TRUE(qortest::waitFor([&] { return hasTimer(QLAppExitMgr::kWaitMs); }));
  EXPECT_EQ(quits, 0);
  ASSERT_TRUE(fireTimer(QLAppExitMgr::kWaitMs));
  EXPECT_EQ(quits, 1);
  EXPECT_NE(logText().find("the last stage window closed: the client quits"), std::string::npos);
}

TEST_F(HomeWindow, AClassNumberTypedOrHandedOverAsksToJoinAndARefusalShowsUnderTheField) {
  signIn();
  QQuickWindow* home = window("classroomWindow");
  QQuickItem* field = item(home, "classNumberField");
  QQuickItem* input = item(home, "classNumberFieldInput");
  QQuickItem* join = item(home, "joinByNumberButton");
  ASSERT_TRUE(field && input && join);
  // Nothing typed: nothing to press.
  EXPECT_FALSE(join->isEnabled());
  const std::string kJoinByNum = "/edu_appserver/classroom/joinByNum";
  enum How { Button, Enter, Link };
  struct Case {
    How how;
    const char* number;
  };
  const Case cases[] = {{Button, "123456"}, {Enter, "654321"}, {Link, "3333"}};
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The server refuses: this user may not join that class.
    apitest::server().script("POST", kJoinByNum, apitest::reply(200, apitest::envelope(709)));
    input->setProperty("text", QString());
    if (c.how == Link) {
      emit app_->controller()->urlProtoController()->urlProtocolParamReceived(shelltest::calledClassQuery(3333));
    } else {
      home->requestActivate();
      click(home, input);
      type(home, QString::fromLatin1(c.number));
      if (c.how == Button) click(home, join);
      else QTest::keyClick(home, Qt::Key_Return);
    }
    ASSERT_TRUE(apitest::waitArrived(kJoinByNum, ++sent));
    EXPECT_EQ(apitest::server().requestsFor(kJoinByNum).back().query, std::string("classroomNum=") + c.number);
    ASSERT_TRUE(qortest::waitFor([&] { return field->property("error").toString() != ""; }));
    EXPECT_EQ(field->property("error").toString(), app_->controller()->joiningClassFlowErrorString());
    EXPECT_TRUE(qortest::waitFor([&] { return !app_->controller()->isJoining(); }));
  }
  home->grabWindow().save(qortest::artifactsDir() + "/home_join_refused.png");
}

TEST_F(HomeWindow, LogoutWaitsForTheLogUploadThenOpensTheLoginAndOneSignsInAgain) {
  signIn();
  QQuickWindow* home = window("classroomWindow");
  QQuickItem* account = item(home, "accountMenuButton");
  click(home, account);
  QQuickItem* logout = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] { return (logout = item(home, "logoutItem")) && logout->isVisible(); }));
  home->grabWindow().save(qortest::artifactsDir() + "/home_account_menu.png");
  ASSERT_FALSE(hasTimer(3000));
  const size_t before = sdk_->logouts().size();
  click(home, logout);
  // The wait for the log upload: the home stays and says it is logging out.
  ASSERT_TRUE(qortest::waitFor([&] { return hasTimer(3000); }));
  EXPECT_TRUE(account->property("loggingOut").toBool());
  EXPECT_EQ(sdk_->logouts().size(), before);
  EXPECT_TRUE(home->isVisible());
  // A second logout meanwhile starts nothing more.
  click(home, account);
  qortest::drainEvents();
  ASSERT_TRUE(fireTimer(3000));
  EXPECT_FALSE(hasTimer(3000));
  ASSERT_TRUE(qortest::waitFor([&] { return sdk_->logouts().size() == before + 1; }));
  ASSERT_TRUE(qortest::waitFor([&] { return exposed("loginWindow"); }));
  EXPECT_EQ(rootWindow("classroomWindow"), nullptr);
  EXPECT_FALSE(QLAccount::hasLoginRecord());
  window("loginWindow")->grabWindow().save(qortest::artifactsDir() + "/home_logged_out.png");
  signIn();
}

}  // namespace
