// The home window on the private X server, signed in through the login
// window's code form against the loopback application server: closing the
// settings window, a message or a tool window leaves the client running,
// and closing the home window quits it after the log upload's wait; each
// settings section changes what it shows and stores; a class number typed
// in the home window or handed over in a link asks the server to join (and
// a refusal shows under the field), and the account menu logs out after the
// log upload's wait, back to the login window, from where one signs in
// again. Screenshots are kept.
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <thread>

#include "account/login_test_support.h"
#include "devices/device_kit_fake.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/log/QLHttpLog.h"
#include "qorclass/mgrs/QLAppExitMgr.h"
#include "qorclass/mgrs/QLUpgradeCheck.h"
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

TEST_F(HomeWindow, EachSettingsSectionChangesWhatItShows) {
  signIn();
  int quits = 0;
  app_->controller()->appExitMgr()->setQuitFunction([&] { ++quits; });
  QLSettings* prefs = QLSettings::instance();
  QQuickWindow* home = window("classroomWindow");
  click(home, item(home, "settingsButton"));
  QPointer<QQuickWindow> settings =
      qobject_cast<QQuickWindow*>(item(home, "settingsButton")->property("window").value<QObject*>());
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return settings->isExposed(); }));
  settings->requestActivate();
  // The devices come first.
  EXPECT_TRUE(item(settings, "devicesSection")->isVisible());
  auto open = [&](const char* key) -> QQuickItem* {
    click(settings, item(settings, (std::string("section_") + key).c_str()));
    qortest::drainEvents();
    EXPECT_FALSE(item(settings, "devicesSection")->isVisible());
    return qvariant_cast<QQuickItem*>(settings->property("sectionPage"));
  };
  auto shoot = [&](const char* name) {
    settings->grabWindow().save(qortest::artifactsDir() + "/settings_" + name + ".png");
  };

  // Switches: a click flips the setting, and what is stored with it; a
  // second click puts it back.
  const struct {
    const char* section;
    const char* toggle;
    std::function<bool()> value;
  } switches[] = {
      {"network", "p2pToggle", [prefs] { return prefs->p2pEnable(); }},
      {"network", "testLineToggle", [prefs] { return prefs->lineState() == 1; }},
      {"share", "shareMuteToggle", [prefs] { return prefs->shareScreenMute(); }},
  };
  for (const auto& c : switches) {
    SCOPED_TRACE(c.toggle);
    QQuickItem* page = open(c.section);
    ASSERT_NE(page, nullptr);
    QQuickItem* toggle = item(settings, c.toggle);
    ASSERT_NE(toggle, nullptr);
    const bool before = c.value();
    EXPECT_EQ(toggle->property("checked").toBool(), before);
    click(settings, toggle);
    ASSERT_TRUE(qortest::waitFor([&] { return c.value() != before; }));
    shoot(c.toggle);
    click(settings, toggle);
    ASSERT_TRUE(qortest::waitFor([&] { return c.value() == before; }));
  }
  // A line change takes effect at the next start; the page offers to quit,
  // which goes through the log upload's wait.
  open("network");
  QQuickItem* quitForLine = item(settings, "quitForLineButton");
  ASSERT_NE(quitForLine, nullptr);
  EXPECT_FALSE(quitForLine->isVisible());
  click(settings, item(settings, "testLineToggle"));
  ASSERT_TRUE(qortest::waitFor([&] { return quitForLine->isVisible(); }));
  click(settings, item(settings, "testLineToggle"));
  click(settings, quitForLine);
  ASSERT_TRUE(qortest::waitFor([&] { return hasTimer(QLAppExitMgr::kWaitMs); }));
  ASSERT_TRUE(fireTimer(QLAppExitMgr::kWaitMs));
  EXPECT_EQ(quits, 1);

  // Storage: a chosen folder gets the product's sub-folder, which is made
  // and shown.
  QQuickItem* storage = open("storage");
  ASSERT_NE(storage, nullptr);
  const std::string chosen = hxtest::makeTempDir("storage-choice");
  QMetaObject::invokeMethod(storage, "choose",
                            Q_ARG(QVariant, QUrl::fromLocalFile(QString::fromStdString(chosen)).toString()));
  const QString effective = QString::fromStdString(chosen) + "/" + QLSettings::instance()->brand()->product() + " Files";
  EXPECT_EQ(prefs->storageFolder(), effective);
  EXPECT_TRUE(QDir(effective).exists());
  ASSERT_TRUE(qortest::waitFor([&] { return item(settings, "storageFolder")->property("text").toString() == effective; }));
  shoot("storage");

  // Language: the page offers what the brand allows (this brand: English
  // only, so neither Chinese nor following the system), and the choice
  // changes the windows' language at once.
  QQuickItem* language = open("language");
  ASSERT_NE(language, nullptr);
  const QList<int> offered = QLSettings::instance()->brand()->languageList();
  EXPECT_EQ(item(settings, "autoLanguageToggle")->isVisible(), offered.isEmpty() || offered.contains(-1));
  EXPECT_EQ(item(settings, "language_0")->isVisible(), offered.isEmpty() || offered.contains(0));
  ASSERT_TRUE(item(settings, "language_1")->isVisible());
  auto tabText = [&] { return item(settings, "section_network")->property("text").toString(); };
  prefs->setAutoLanguage(false);
  prefs->setLanguageType(0);
  ASSERT_TRUE(qortest::waitFor([&] { return tabText() == QString::fromUtf8("网络"); })) << tabText().toStdString();
  EXPECT_FALSE(item(settings, "language_1")->property("primary").toBool());
  click(settings, item(settings, "language_1"));
  ASSERT_TRUE(qortest::waitFor([&] { return prefs->languageType() == 1; }));
  ASSERT_TRUE(qortest::waitFor([&] { return tabText() == "Network"; })) << tabText().toStdString();
  EXPECT_TRUE(item(settings, "language_1")->property("primary").toBool());
  shoot("language");

  // Log upload: what the library answers is said.
  QQuickItem* logs = open("log");
  ASSERT_NE(logs, nullptr);
  const struct {
    int status;
    const char* state;
  } uploads[] = {{200, "done"}, {500, "failed"}};
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.status);
    const int status = u.status;
    QLHttpLog::setLibrary([status](const std::string&, std::function<void(int)> done) {
      done(status);
      return true;
    }, [] { return qint64(0); });
    click(settings, item(settings, "uploadLogButton"));
    ASSERT_TRUE(qortest::waitFor([&] { return logs->property("state").toString() != "sending"; }, 20000));
    EXPECT_EQ(logs->property("state").toString(), u.state);
    EXPECT_NE(item(settings, "uploadLogResult")->property("text").toString(), "");
    shoot(u.state);
  }
  QLHttpLog::setLibrary(nullptr, nullptr);

  // Recording: the recordings folder and the class's output, with the
  // uploads list.
  QQuickItem* record = open("record");
  ASSERT_NE(record, nullptr);
  EXPECT_NE(item(settings, "videoOutputCodec"), nullptr);
  shoot("record");

  // About: the version that runs (in English now).
  open("about");
  EXPECT_EQ(item(settings, "aboutVersion")->property("text").toString(), "Version " + QLApplication::versionName());
  shoot("about");
  settings->close();
  ASSERT_TRUE(qortest::waitFor([&] { return settings.isNull(); }));
}

// A small PNG of one colour, as bytes.
QByteArray pngOf(const QColor& colour) {
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(colour);
  QByteArray png;
  QBuffer b(&png);
  b.open(QIODevice::WriteOnly);
  picture.save(&b, "PNG");
  return png;
}

TEST_F(HomeWindow, UserCentreChangesTheNicknameAndTheAvatarAndLeavesTheSchoolSayingWhatTheServerAnswered) {
  // Avatars come over HTTPS from the loopback server.
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(qortest::AppServer::caFile())));
  QSslConfiguration::setDefaultConfiguration(ssl);
  auto& srv = apitest::server();
  const std::string blue = srv.servePicture("avatars/blue.png", pngOf(QColor("#0044ff")).toStdString());
  auto profile = [](const std::string& nick, const std::string& url, const std::string& school) {
    return apitest::ok(R"({"data":[{"nickname":")" + nick + R"(","url":")" + url + R"(","schoolName":")" + school +
                       R"("}]})");
  };
  srv.script("GET", qortest::AppServer::kUserProfiles, profile("Loop", blue, "Loop School"));
  srv.script("GET", qortest::AppServer::kRedPoint, apitest::ok(R"({"displayOnNickName":false})"));
  signIn();
  std::shared_ptr<QLLoginManager> login = app_->controller()->getLoginManager();
  login->refreshUserProfile();
  ASSERT_TRUE(qortest::waitFor([&] { return login->schoolName() == "Loop School"; }));

  // From the home window's account menu.
  QQuickWindow* home = window("classroomWindow");
  QQuickItem* account = item(home, "accountMenuButton");
  click(home, account);
  QQuickItem* entry = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] { return (entry = item(home, "userCentreItem")) && entry->isVisible(); }));
  click(home, entry);
  QPointer<QQuickWindow> centreWnd;
  ASSERT_TRUE(qortest::waitFor([&] {
    centreWnd = qobject_cast<QQuickWindow*>(account->property("userCentreWindow").value<QObject*>());
    return centreWnd && centreWnd->isExposed();
  }));
  centreWnd->requestActivate();
  QQuickItem* centre = item(centreWnd, "userCentre");
  QQuickItem* message = item(centreWnd, "userCentreMessage");
  ASSERT_TRUE(centre && message);
  auto said = [&] { return message->property("text").toString(); };
  auto failed = [&] { return centre->property("lastFailed").toBool(); };
  const QPoint avatarMiddle(16 + 48, 16 + 48);
  auto avatarIs = [&](const QColor& c) {
    const QColor at = centreWnd->grabWindow().pixelColor(avatarMiddle);
    return std::abs(at.red() - c.red()) < 24 && std::abs(at.green() - c.green()) < 24 &&
           std::abs(at.blue() - c.blue()) < 24;
  };
  ASSERT_TRUE(qortest::waitFor([&] { return avatarIs(QColor("#0044ff")); }));
  EXPECT_EQ(item(centreWnd, "school")->property("text").toString(), "Loop School");

  // Nickname: nothing typed asks for one; the server's refusal is said in
  // words; its acceptance shows the new name.
  click(centreWnd, item(centreWnd, "saveNickname"));
  EXPECT_NE(item(centreWnd, "nicknameField")->property("error").toString(), "");
  EXPECT_EQ(srv.countFor(qortest::AppServer::kModifyNickname), 0u);
  const struct {
    int status;
    bool accepted;
  } nickCases[] = {{905, false}, {200, true}};
  size_t sent = 0;
  for (const auto& c : nickCases) {
    SCOPED_TRACE(c.status);
    srv.script("POST", qortest::AppServer::kModifyNickname, apitest::reply(200, apitest::envelope(c.status)));
    click(centreWnd, item(centreWnd, "nicknameFieldInput"));
    QTest::keyClick(centreWnd, Qt::Key_A, Qt::ControlModifier);
    type(centreWnd, "Ann");
    click(centreWnd, item(centreWnd, "saveNickname"));
    ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kModifyNickname, ++sent));
    ASSERT_TRUE(qortest::waitFor([&] { return said() != "" && said() != message->property("was").toString(); }));
    message->setProperty("was", said());
    EXPECT_EQ(failed(), !c.accepted) << said().toStdString();
    EXPECT_EQ(said(), c.accepted ? QString::fromUtf8("昵称已修改") : login->errorCodeToText(905));
    EXPECT_EQ(item(centreWnd, "nickname")->property("text").toString(), c.accepted ? "Ann" : "Loop");
  }
  centreWnd->grabWindow().save(qortest::artifactsDir() + "/user_centre_nickname.png");

  // Avatar: the picked picture is uploaded, the profile read again, and the
  // new avatar drawn.
  QTemporaryDir dir;
  const QString file = dir.filePath("me.png");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pngOf(QColor("#ff8800")));
  }
  const std::string orange = srv.servePicture("avatars/orange.png", pngOf(QColor("#ff8800")).toStdString());
  srv.script("POST", qortest::AppServer::kUploadPortrait, apitest::ok());
  srv.script("GET", qortest::AppServer::kUserProfiles, profile("Ann", orange, "Loop School"));
  // As the file dialog's choice does.
  QMetaObject::invokeMethod(centre, "pickAvatar", Q_ARG(QVariant, QUrl::fromLocalFile(file).toString()));
  EXPECT_FALSE(item(centreWnd, "changeAvatar")->isEnabled());
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kUploadPortrait, 1));
  ASSERT_TRUE(qortest::waitFor([&] { return avatarIs(QColor("#ff8800")); }));
  EXPECT_EQ(said(), QString::fromUtf8("头像已更新"));
  EXPECT_TRUE(item(centreWnd, "changeAvatar")->isEnabled());
  // A file that is gone is refused before anything is sent.
  QMetaObject::invokeMethod(centre, "pickAvatar", Q_ARG(QVariant, QUrl::fromLocalFile(dir.filePath("gone.png")).toString()));
  ASSERT_TRUE(qortest::waitFor([&] { return failed(); }));
  EXPECT_EQ(srv.countFor(qortest::AppServer::kUploadPortrait), 1u);
  centreWnd->grabWindow().save(qortest::artifactsDir() + "/user_centre_avatar.png");

  // Leaving the school asks first; a refusal is said, and the school stays.
  const struct {
    int status;
    bool left;
  } schoolCases[] = {{905, false}, {200, true}};
  sent = 0;
  for (const auto& c : schoolCases) {
    SCOPED_TRACE(c.status);
    srv.script("GET", qortest::AppServer::kUnbindSchool, apitest::reply(200, apitest::envelope(c.status)));
    click(centreWnd, item(centreWnd, "leaveSchool"));
    QQuickItem* accept = nullptr;
    ASSERT_TRUE(qortest::waitFor([&] {
      accept = centreWnd->findChild<QQuickItem*>("leaveSchoolDialogAccept");
      return accept && accept->isVisible();
    }));
    if (c.left) centreWnd->grabWindow().save(qortest::artifactsDir() + "/user_centre_leave_school.png");
    click(centreWnd, accept);
    ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kUnbindSchool, ++sent));
    ASSERT_TRUE(qortest::waitFor([&] { return failed() != c.left && said() != message->property("was").toString(); }));
    message->setProperty("was", said());
    EXPECT_EQ(login->schoolName(), c.left ? QString() : QStringLiteral("Loop School"));
  }
  EXPECT_EQ(item(centreWnd, "school")->property("text").toString(), QString::fromUtf8("未加入学校"));
  EXPECT_FALSE(item(centreWnd, "leaveSchool")->isEnabled());
  centreWnd->grabWindow().save(qortest::artifactsDir() + "/user_centre_left_school.png");
  centreWnd->close();
  ASSERT_TRUE(qortest::waitFor([&] { return centreWnd.isNull(); }));
}

// The application server's upgrade answer for Windows clients.
qortest::AppReply upgradeOffer(int min, int target) {
  return apitest::ok(R"({"appType":"windows","confKey":"k","upgrade_windows":{"target_version":")" +
                     std::to_string(target) + R"(","min_version":")" + std::to_string(min) +
                     R"(","version_str":"9.9.)" + std::to_string(target) +
                     R"(","url":"https://dl.example/full.exe","zh-Hans":"修复了问题","en":"Fixes",)"
                     R"("increReqMinVe":"0","type":"1"}})");
}

TEST_F(HomeWindow, TheUpgradeOfferLeadsToTheUpdaterOrIsSkippedOrPutOffAndAForcedOneQuits) {
  signIn();
  int quits = 0;
  app_->controller()->appExitMgr()->setQuitFunction([&] { ++quits; });
  QLUpgradeCheck* check = app_->controller()->upgradeCheck();
  int handedOver = 0;
  check->setQuit([&] { ++handedOver; });
  // A stand-in Updater in the program's folder writes its arguments down.
  const QString dir = QString::fromStdString(hxtest::makeTempDir("updater"));
  const QString argv = dir + "/argv.txt";
  check->setUpdaterDir(dir);
  const QString updater = check->updaterProgram();
  {
    QFile stub(updater);
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n").arg(argv).toUtf8());
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QLEnvironmentSwitchConfiguration* conf = QLSettings::instance()->environmentConfig();
  conf->setSkipTargetVersion(-1);
  conf->setSkipMinVersion(-1);
  const int fixed = QLAppController::getFixedVersion();
  const std::string kConf = "/edu_appserver/system/app/conf/getConfBeforeLogin";

  // From the settings' about section.
  QQuickWindow* home = window("classroomWindow");
  click(home, item(home, "settingsButton"));
  QPointer<QQuickWindow> settings =
      qobject_cast<QQuickWindow*>(item(home, "settingsButton")->property("window").value<QObject*>());
  ASSERT_TRUE(settings && qortest::waitFor([&] { return settings->isExposed(); }));
  click(settings, item(settings, "section_about"));
  qortest::drainEvents();
  QQuickItem* checkButton = item(settings, "checkUpdateButton");
  ASSERT_NE(checkButton, nullptr);
  size_t asked = 0;
  auto askAndOffer = [&](int min, int target) -> QQuickWindow* {
    apitest::server().script("GET", kConf, upgradeOffer(min, target));
    settings->requestActivate();
    click(settings, checkButton);
    EXPECT_TRUE(apitest::waitArrived(kConf, ++asked));
    QQuickWindow* offer = nullptr;
    qortest::waitFor([&] { return (offer = window("upgradeWindow")) && offer->isExposed(); });
    return offer;
  };

  // Nothing newer: said on the page, no offer.
  EXPECT_EQ(askAndOffer(0, fixed), nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return item(settings, "checkUpdateResult")->property("text").toString() ==
                                            QString::fromUtf8("已是最新版本"); }));
  settings->grabWindow().save(qortest::artifactsDir() + "/settings_about_latest.png");

  // Later: the offer goes, nothing is remembered.
  QPointer<QQuickWindow> offer = askAndOffer(0, fixed + 1);
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(item(offer, "upgradeVersion")->property("text").toString(), "新版本 9.9." + QString::number(fixed + 1));
  // The notes in the user's language.
  EXPECT_EQ(item(offer, "upgradeNotes")->property("text").toString(),
            QLSettings::instance()->languageType() == 0 ? QString::fromUtf8("修复了问题") : QStringLiteral("Fixes"));
  EXPECT_FALSE(item(offer, "upgradeForcedNote")->isVisible());
  EXPECT_FALSE(item(offer, "upgradeQuitButton")->isVisible());
  offer->grabWindow().save(qortest::artifactsDir() + "/upgrade_offer.png");
  click(offer, item(offer, "upgradeLaterButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return offer.isNull(); }));
  EXPECT_EQ(conf->skipTargetVersion(), -1);
  // Skip: this version is not offered again by the automatic checks.
  offer = askAndOffer(0, fixed + 1);
  ASSERT_NE(offer, nullptr);
  click(offer, item(offer, "upgradeSkipButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return offer.isNull(); }));
  EXPECT_EQ(conf->skipTargetVersion(), fixed + 1);
  EXPECT_EQ(conf->skipMinVersion(), 0);

  // Update now, without an Updater: the client says so and stays.
  check->setUpdaterDir(dir + "/none");
  offer = askAndOffer(0, fixed + 1);
  ASSERT_NE(offer, nullptr);
  click(offer, item(offer, "upgradeNowButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return item(offer, "upgradeError")->property("text").toString() != ""; }));
  EXPECT_EQ(handedOver, 0);
  offer->grabWindow().save(qortest::artifactsDir() + "/upgrade_offer_failed.png");
  // With the Updater: it starts with its command line and the client quits.
  check->setUpdaterDir(dir);
  click(offer, item(offer, "upgradeNowButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return handedOver == 1; }));
  ASSERT_TRUE(qortest::waitFor([&] {
    QFile f(argv);
    return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') == 5;
  }));
  {
    QFile f(argv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts), check->updaterArguments());
  }
  offer->close();
  ASSERT_TRUE(qortest::waitFor([&] { return offer.isNull(); }));
  EXPECT_EQ(quits, 0);

  // Forced: only the update or quitting; closing the offer quits too.
  offer = askAndOffer(fixed + 1, fixed + 1);
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(item(offer, "upgradeForcedNote")->isVisible());
  EXPECT_FALSE(item(offer, "upgradeLaterButton")->isVisible());
  EXPECT_FALSE(item(offer, "upgradeSkipButton")->isVisible());
  EXPECT_TRUE(item(offer, "upgradeQuitButton")->isVisible());
  offer->grabWindow().save(qortest::artifactsDir() + "/upgrade_offer_forced.png");
  closeInEventLoop(offer);
  ASSERT_TRUE(qortest::waitFor([&] { return hasTimer(QLAppExitMgr::kWaitMs); }));
  ASSERT_TRUE(fireTimer(QLAppExitMgr::kWaitMs));
  EXPECT_EQ(quits, 1);
  conf->setSkipTargetVersion(-1);
  conf->setSkipMinVersion(0);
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

TEST_F(HomeWindow, AccountSecurityProvesWhoItIsThenBindsAndUnbindsSayingEachRefusal) {
  auto& srv = apitest::server();
  srv.script("GET", qortest::AppServer::kGeo,
             apitest::ok(R"({"domestic":true,"hasPhone":true,"hasMail":false,"hasPwd":true})"));
  signIn();
  std::shared_ptr<QLLoginManager> login = app_->controller()->getLoginManager();
  QQuickWindow* home = window("classroomWindow");
  QQuickItem* account = item(home, "accountMenuButton");
  click(home, account);
  QQuickItem* entry = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] { return (entry = item(home, "userCentreItem")) && entry->isVisible(); }));
  click(home, entry);
  QQuickWindow* centreWnd = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] {
    centreWnd = qobject_cast<QQuickWindow*>(account->property("userCentreWindow").value<QObject*>());
    return centreWnd && centreWnd->isExposed();
  }));
  click(centreWnd, item(centreWnd, "accountSecurityButton"));
  QQuickItem* centre = item(centreWnd, "userCentre");
  QPointer<QQuickWindow> w;
  ASSERT_TRUE(qortest::waitFor([&] {
    w = qobject_cast<QQuickWindow*>(centre->property("securityWindow").value<QObject*>());
    return w && w->isExposed();
  }));
  w->requestActivate();
  // The sign-in methods tell that the user has a password to prove it with.
  ASSERT_TRUE(qortest::waitFor([&] { return login->hasPassword(); }));
  QQuickItem* result = item(w, "securityResult");
  auto said = [&] { return result->isVisible() ? result->property("text").toString() : QString(); };
  auto typeIn = [&](const char* field, const char* text) {
    click(w, item(w, field));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    type(w, QString::fromLatin1(text));
  };
  // Proves the identity with the password: a wrong one first.
  auto verify = [&](const char* task) {
    click(w, item(w, task));
    ASSERT_TRUE(qortest::waitFor([&] { return item(w, "verifyStep")->isVisible(); }));
    qortest::runEventsFor(100);
    srv.script("POST", qortest::AppServer::kValidatePassword, apitest::reply(200, apitest::envelope(950)));
    typeIn("verifyPasswordInput", "wrong999");
    click(w, item(w, "verifyButton"));
    ASSERT_TRUE(qortest::waitFor([&] { return said() == login->errorCodeToText(950); })) << said().toStdString();
    EXPECT_FALSE(item(w, "changeStep")->isVisible());
    srv.script("POST", qortest::AppServer::kValidatePassword, apitest::ok(R"({"authKey":"k1"})"));
    typeIn("verifyPasswordInput", "secret99");
    click(w, item(w, "verifyButton"));
    ASSERT_TRUE(qortest::waitFor([&] { return item(w, "changeStep")->isVisible(); }));
    // The form is laid out anew before its fields are clicked.
    qortest::runEventsFor(100);
  };

  // Bind an e-mail: its code, a refused code, then the binding.
  verify("bindEmailButton");
  typeIn("newEmailInput", "ann@example.com");
  srv.script("POST", qortest::AppServer::kMailCode, apitest::ok());
  click(w, item(w, "sendEmailCode"));
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kMailCode, 1));
  typeIn("emailCodeInput", "424242");
  srv.script("POST", qortest::AppServer::kBindMail, apitest::reply(200, apitest::envelope(802)));
  click(w, item(w, "changeButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return said() == login->errorCodeToText(802); })) << said().toStdString();
  EXPECT_EQ(login->email(), "");
  EXPECT_EQ(apitest::bodyOf(srv.requestsFor(qortest::AppServer::kBindMail).back())["authKey"], "k1");
  // The refusal spent the proof: the window asks for it again, and the
  // e-mail and its code stay typed.
  EXPECT_TRUE(item(w, "verifyStep")->isVisible());
  click(w, item(w, "verifyButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return item(w, "changeStep")->isVisible(); }));
  qortest::runEventsFor(100);
  srv.script("POST", qortest::AppServer::kBindMail, apitest::ok());
  click(w, item(w, "changeButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return login->email() == "ann@example.com"; }));
  ASSERT_TRUE(qortest::waitFor([&] { return item(w, "boundEmail")->property("text").toString().contains("ann@example.com"); }));
  w->grabWindow().save(qortest::artifactsDir() + "/account_security_email_bound.png");

  // Unbind it.
  verify("unbindEmailButton");
  srv.script("POST", qortest::AppServer::kUnbindMail, apitest::ok());
  click(w, item(w, "changeButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return login->email() == ""; }));
  EXPECT_FALSE(item(w, "unbindEmailButton")->isEnabled());

  // Bind another phone with the code sent to it.
  verify("bindPhoneButton");
  typeIn("newPhonePhoneInput", "13900000000");
  srv.script("POST", qortest::AppServer::kSmsCode, apitest::ok());
  click(w, item(w, "newPhoneSend"));
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kSmsCode, 1));
  typeIn("newPhoneCodeInput", "135790");
  srv.script("POST", qortest::AppServer::kBindPhone, apitest::ok());
  click(w, item(w, "changeButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return login->phone() == "13900000000"; }));
  ASSERT_TRUE(qortest::waitFor([&] { return said() != ""; }));
  EXPECT_FALSE(result->property("color").value<QColor>() == QColor("#d64545"));
  w->grabWindow().save(qortest::artifactsDir() + "/account_security_phone_bound.png");
  w->close();
  ASSERT_TRUE(qortest::waitFor([&] { return w.isNull(); }));
}

TEST_F(HomeWindow, EachBookedClassShowsItsInvitationAndItsJoinButtonJoinsByItsNumber) {
  // Two booked classes, tomorrow.
  const qint64 start = QDateTime::currentDateTime().addDays(1).toMSecsSinceEpoch();
  auto booked = [&](const char* id, const char* num) {
    return std::string(R"({"id":")") + id + R"(","music":"1","screen":"1","resolutionType":"RESOLUTION_720P",)" +
           R"("title":"T )" + id + R"(","classroomNum":")" + num + R"(","joinUrl":"https://join/)" + id +
           R"(","scene":"0","startTime":)" + std::to_string(start) +
           R"(,"duration":2700000,"realStartTime":0,"realEndTime":0,"currentTime":1700000000000,"creator":880055,"noLimit":0})";
  };
  apitest::server().script("POST", "/edu_appserver/prearrange/list",
                           apitest::ok(R"({"data":[)" + booked("c1", "8801") + "," + booked("c2", "8802") + "]}"));
  signIn();
  QQuickWindow* home = window("classroomWindow");
  click(home, item(home, "homeTab_1"));
  QQuickItem* join = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] { return (join = item(home, "joinButton_c2")) && join->isVisible(); }));
  QQuickItem* qr = item(home, "qrCode_c2");
  ASSERT_NE(qr, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return qr->property("status").toInt() == 1; }));  // Image.Ready
  home->grabWindow().save(qortest::artifactsDir() + "/home_booked_classes.png");
  const std::string kJoinByNum = "/edu_appserver/classroom/joinByNum";
  apitest::server().script("POST", kJoinByNum, apitest::reply(200, apitest::envelope(709)));
  home->requestActivate();
  click(home, join);
  ASSERT_TRUE(apitest::waitArrived(kJoinByNum, 1));
  EXPECT_EQ(apitest::server().requestsFor(kJoinByNum).back().query, "classroomNum=8802");
  EXPECT_TRUE(qortest::waitFor([&] { return !app_->controller()->isJoining(); }));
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
