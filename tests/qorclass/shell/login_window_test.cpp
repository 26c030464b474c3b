// The login window's code form on the private X server: a phone number and
// code typed, login pressed, the application server's login and the media
// library's success (played on a thread of its own) open the classroom
// home, whose colour the X server's picture shows (PNG kept).
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <thread>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLSettings.h"
#include "shell/shell_fixture.h"

#include "support/qt/x_screen.h"

namespace {

using shelltest::Shell;


class LoginWindow : public Shell {
 protected:
  QQuickWindow* window(const char* property) const { return qobject_cast<QQuickWindow*>(rootWindow(property)); }
  // Clicks an item of the window at its centre.
  static void click(QQuickWindow* w, QQuickItem* item) {
    const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, c.toPoint());
  }
  static void type(QQuickWindow* w, const char* text) {
    for (const char* p = text; *p; ++p) QTest::keyClick(w, *p);
  }
};

TEST_F(LoginWindow, CodeLoginOpensTheClassroomHome) {
  apitest::server().scriptLogins();
  app_->startup(0, QString());
  ASSERT_TRUE(fireTimer(QLSettings::instance()->brand()->splashScreenDuration() + 1));
  ASSERT_TRUE(qortest::waitFor([&] { return window("loginWindow") && window("loginWindow")->isExposed(); }));
  QQuickWindow* w = window("loginWindow");
  auto* phone = w->findChild<QQuickItem*>("phoneField");
  auto* code = w->findChild<QQuickItem*>("codeField");
  auto* button = w->findChild<QQuickItem*>("loginButton");
  ASSERT_TRUE(phone && code && button);
  w->requestActivate();
  click(w, phone);
  type(w, "13800000000");
  click(w, code);
  type(w, "246810");
  EXPECT_EQ(phone->property("text").toString(), "13800000000");
  EXPECT_EQ(code->property("text").toString(), "246810");
  // The typed form as the window draws it now (kept, not compared).
  const QImage form = w->grabWindow();
  QDir().mkpath(qortest::artifactsDir());
  form.save(qortest::artifactsDir() + "/login_code_form.png");
  click(w, button);

  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kPhoneLogin, 1));
  const auto body = apitest::bodyOf(apitest::server().requestsFor(qortest::AppServer::kPhoneLogin)[0]);
  EXPECT_EQ(body["phone"], "13800000000");
  EXPECT_EQ(body["smscode"], "246810");
  std::shared_ptr<QLLoginManager> login = app_->controller()->getLoginManager();
  ASSERT_TRUE(qortest::waitFor([&] { return QLAccount::instance()->uid() == 880055; }));
  // The media library's success, from one of its threads.
  std::thread([login] { login->onLogin(2); }).join();
  ASSERT_TRUE(qortest::waitFor([&] { return window("classroomWindow") && window("classroomWindow")->isExposed(); }));
  EXPECT_EQ(login->loginResult(), QLLoginManager::ManualLoginSuccess);

  const QRect r = window("classroomWindow")->geometry();
  // The bottom corners (the top holds the home's header).
  const QPoint points[] = {QPoint(r.left() + 6, r.bottom() - 6), r.bottomRight() - QPoint(6, 6)};
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = qortest::grabXScreen();
    for (const QPoint& p : points)
      if (shot.isNull() || shot.pixelColor(p) != QColor("#f4f6f9")) return false;
    return true;
  })) << "colour at the home's corner: " << (shot.isNull() ? "no picture" : shot.pixelColor(points[0]).name().toStdString());
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/login_code_to_classroom.png"));
}

// A refused password sign-in says why in the client's words (never the
// server's bare status) and keeps what was typed, so the next try is one
// key away.
TEST_F(LoginWindow, ARefusedPasswordSignInSaysWhyAndKeepsThePassword) {
  struct Case {
    int status;
    const char* context;
    const char* words;
  };
  const Case cases[] = {
      {950, "QLLoginManager", "密码输入错误"},
      {944, "QLLoginManager", "该账号不存在"},
      // A status without a text of its own.
      {12345, "QLLoginManager", "登录失败，请重试。"},
  };
  app_->startup(0, QString());
  ASSERT_TRUE(fireTimer(QLSettings::instance()->brand()->splashScreenDuration() + 1));
  ASSERT_TRUE(qortest::waitFor([&] { return window("loginWindow") && window("loginWindow")->isExposed(); }));
  QQuickWindow* w = window("loginWindow");
  auto* tab = w->findChild<QQuickItem*>("passwordTab");
  auto* account = w->findChild<QQuickItem*>("accountField");
  auto* password = w->findChild<QQuickItem*>("passwordField");
  auto* button = w->findChild<QQuickItem*>("loginButton");
  auto* error = w->findChild<QQuickItem*>("loginError");
  ASSERT_TRUE(tab && account && password && button && error);
  w->requestActivate();
  click(w, tab);
  click(w, account);
  type(w, "13800000000");
  click(w, password);
  type(w, "secret99");
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    apitest::server().script("POST", qortest::AppServer::kPhonePasswordLogin,
                             apitest::reply(200, apitest::envelope(c.status)));
    click(w, button);
    ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kPhonePasswordLogin, ++sent));
    const QString expected = QCoreApplication::translate(c.context, c.words);
    ASSERT_TRUE(qortest::waitFor([&] { return error->property("text").toString() == expected; }))
        << error->property("text").toString().toStdString();
    EXPECT_FALSE(error->property("text").toString().contains(QString::number(c.status)));
    EXPECT_EQ(password->property("text").toString(), "secret99");
    EXPECT_TRUE(button->isEnabled());
  }
  QDir().mkpath(qortest::artifactsDir());
  w->grabWindow().save(qortest::artifactsDir() + "/login_password_refused.png");
}

}  // namespace
