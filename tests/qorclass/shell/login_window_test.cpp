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
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/api_test_support.h"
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

// The login window up, activated, with its named items found anywhere in
// it (dialogs and rows included).
class LoginRoads : public LoginWindow {
 protected:
  void SetUp() override {
    LoginWindow::SetUp();
    app_->startup(0, QString());
    ASSERT_TRUE(fireTimer(QLSettings::instance()->brand()->splashScreenDuration() + 1));
    ASSERT_TRUE(qortest::waitFor([&] { return window("loginWindow") && window("loginWindow")->isExposed(); }));
    w_ = window("loginWindow");
    w_->requestActivate();
    QDir().mkpath(qortest::artifactsDir());
  }
  static QQuickItem* named(QQuickWindow* w, const char* name) { return w->findChild<QQuickItem*>(name); }
  QQuickItem* named(const char* name) const { return named(w_, name); }
  static void typeInto(QQuickWindow* w, QQuickItem* field, const char* text) {
    ASSERT_NE(field, nullptr);
    click(w, field);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    type(w, text);
  }
  static QString errorOf(QQuickItem* field) { return field->property("error").toString(); }
  QString say(const char* words) const { return QCoreApplication::translate("QLLoginManager", words); }
  // A window the login window opened from one of its links.
  QQuickWindow* opened(const char* link) {
    click(w_, named(link));
    QQuickWindow* child = nullptr;
    qortest::waitFor([&] {
      child = qobject_cast<QQuickWindow*>(w_->property("accountWindow").value<QObject*>());
      return child && child->isExposed();
    });
    if (child) child->requestActivate();
    return child;
  }
  QQuickWindow* w_ = nullptr;
};

TEST_F(LoginRoads, TheCodeIsSentFromTheFormWithACountdownAndRefusalsShowUnderTheirFields) {
  auto& srv = apitest::server();
  QQuickItem* phone = named("phoneField");
  QQuickItem* code = named("codeField");
  QQuickItem* send = named("sendCodeButton");
  QQuickItem* login = named("loginButton");
  ASSERT_TRUE(phone && code && send && login);
  // No number: asked for, nothing sent.
  click(w_, send);
  EXPECT_NE(errorOf(phone), "");
  EXPECT_EQ(srv.countFor(qortest::AppServer::kSmsCode), 0u);
  typeInto(w_, named("phoneFieldInput"), "13800000000");
  // Refused: said under the number, and the button may be pressed again.
  srv.script("POST", qortest::AppServer::kSmsCode, apitest::reply(200, apitest::envelope(803)));
  click(w_, send);
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kSmsCode, 1));
  ASSERT_TRUE(qortest::waitFor([&] { return errorOf(phone) == say("验证码发送失败"); })) << errorOf(phone).toStdString();
  EXPECT_TRUE(send->isEnabled());
  // Sent: the button counts down and takes no second press meanwhile.
  srv.script("POST", qortest::AppServer::kSmsCode, apitest::ok());
  click(w_, send);
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kSmsCode, 2));
  EXPECT_EQ(apitest::bodyOf(srv.requestsFor(qortest::AppServer::kSmsCode)[1])["phone"], "13800000000");
  EXPECT_FALSE(send->isEnabled());
  const int first = named("loginForm")->property("codeWait").toInt();
  EXPECT_EQ(first, 60);
  ASSERT_TRUE(qortest::waitFor([&] { return named("loginForm")->property("codeWait").toInt() < first; }));
  EXPECT_TRUE(send->property("text").toString().contains(QString::number(named("loginForm")->property("codeWait").toInt())));
  ASSERT_TRUE(qortest::waitFor([&] { return errorOf(phone) == ""; }));
  click(w_, send);
  qortest::drainEvents();
  EXPECT_EQ(srv.countFor(qortest::AppServer::kSmsCode), 2u);
  w_->grabWindow().save(qortest::artifactsDir() + "/login_code_countdown.png");
  // A wrong code is said under the code.
  srv.script("POST", qortest::AppServer::kPhoneLogin, apitest::reply(200, apitest::envelope(802)));
  typeInto(w_, named("codeFieldInput"), "111111");
  click(w_, login);
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kPhoneLogin, 1));
  ASSERT_TRUE(qortest::waitFor([&] { return errorOf(code) == say("验证码输入错误"); })) << errorOf(code).toStdString();
  EXPECT_TRUE(login->isEnabled());
  w_->grabWindow().save(qortest::artifactsDir() + "/login_code_wrong.png");
}

TEST_F(LoginRoads, AServerThatDoesNotAnswerGetsASpinnerThenAMessageWithRetry) {
  auto& srv = apitest::server();
  QQuickItem* form = named("loginForm");
  form->setProperty("answerWaitMs", 500);
  srv.script("POST", qortest::AppServer::kPhoneLogin, apitest::reply(200, apitest::envelope(905)));
  srv.closeGate();
  typeInto(w_, named("phoneFieldInput"), "13800000000");
  typeInto(w_, named("codeFieldInput"), "246810");
  click(w_, named("loginButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return named("loginSpinner")->property("running").toBool(); }));
  EXPECT_FALSE(named("noAnswerBox")->isVisible());
  ASSERT_TRUE(qortest::waitFor([&] { return named("noAnswerBox")->isVisible(); }));
  w_->grabWindow().save(qortest::artifactsDir() + "/login_no_answer.png");
  // Retry asks again.
  click(w_, named("retryButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return srv.inFlight() == 2; }));
  // The server comes back: its answer is said, the message goes.
  srv.openGate();
  ASSERT_TRUE(qortest::waitFor([&] { return named("loginError")->property("text").toString() == say("服务异常，请稍后再试"); }));
  EXPECT_FALSE(named("noAnswerBox")->isVisible());
  EXPECT_FALSE(named("loginSpinner")->property("running").toBool());
}

TEST_F(LoginRoads, RegistrationSignsTheNewAccountInAndOpensTheHome) {
  auto& srv = apitest::server();
  QQuickWindow* reg = opened("registerLink");
  ASSERT_NE(reg, nullptr);
  typeInto(reg, named(reg, "registerPhoneInput"), "13900000000");
  srv.script("POST", qortest::AppServer::kSmsCode, apitest::ok());
  click(reg, named(reg, "registerSend"));
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kSmsCode, 1));
  // The registration's code purpose.
  EXPECT_EQ(apitest::bodyOf(srv.requestsFor(qortest::AppServer::kSmsCode)[0])["type"], 1);
  typeInto(reg, named(reg, "registerCodeInput"), "135790");
  // Too short a password is refused here.
  typeInto(reg, named(reg, "registerPasswordInput"), "abc");
  click(reg, named(reg, "registerButton"));
  EXPECT_NE(errorOf(named(reg, "registerPassword")), "");
  EXPECT_EQ(srv.countFor(qortest::AppServer::kPhoneRegister), 0u);
  // Refused by the server: said in the window.
  srv.script("POST", qortest::AppServer::kPhoneRegister, apitest::reply(200, apitest::envelope(945)));
  typeInto(reg, named(reg, "registerPasswordInput"), "secret99");
  click(reg, named(reg, "registerButton"));
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kPhoneRegister, 1));
  ASSERT_TRUE(qortest::waitFor([&] { return named(reg, "registerError")->property("text").toString() == say("该手机号已被注册"); }));
  reg->grabWindow().save(qortest::artifactsDir() + "/register_refused.png");
  // Accepted: the new account signs in and the home opens.
  qortest::AppReply ok;
  ok.body = qortest::AppServer::loginReplyBody(qortest::AppServer::LoginAccount{}, false);
  srv.script("POST", qortest::AppServer::kPhoneRegister, ok);
  click(reg, named(reg, "registerButton"));
  ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kPhoneRegister, 2));
  std::shared_ptr<QLLoginManager> login = app_->controller()->getLoginManager();
  ASSERT_TRUE(qortest::waitFor([&] { return QLAccount::instance()->uid() == 880055; }));
  std::thread([login] { login->onLogin(2); }).join();
  ASSERT_TRUE(qortest::waitFor([&] { return window("classroomWindow") && window("classroomWindow")->isExposed(); }));
}

TEST_F(LoginRoads, APasswordResetChecksThePhoneThenSetsTheNewPassword) {
  auto& srv = apitest::server();
  QQuickWindow* reset = opened("resetPasswordLink");
  ASSERT_NE(reset, nullptr);
  typeInto(reset, named(reset, "resetPhoneInput"), "13800000000");
  typeInto(reset, named(reset, "resetCodeInput"), "246810");
  typeInto(reset, named(reset, "resetPasswordInput"), "newsecret1");
  QQuickItem* result = named(reset, "resetResult");
  const struct {
    int checkStatus;
    int setStatus;
    const char* words;
  } cases[] = {{802, 0, "验证码输入错误"}, {200, 958, "新密码和原密码不能一致"}, {200, 200, nullptr}};
  size_t checks = 0, sets = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checkStatus * 1000 + c.setStatus);
    srv.script("POST", qortest::AppServer::kValidatePhone,
               apitest::reply(200, apitest::envelope(c.checkStatus, R"({"authKey":"k1"})")));
    if (c.setStatus) srv.script("POST", qortest::AppServer::kResetPassword, apitest::reply(200, apitest::envelope(c.setStatus)));
    click(reset, named(reset, "resetButton"));
    ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kValidatePhone, ++checks));
    if (c.setStatus) {
      ASSERT_TRUE(apitest::waitArrived(qortest::AppServer::kResetPassword, ++sets));
    }
    const QString expected = c.words ? say(c.words) : QCoreApplication::translate("QLResetPasswordWnd", "密码已重置，请用新密码登录");
    ASSERT_TRUE(qortest::waitFor([&] { return result->property("text").toString() == expected; }))
        << result->property("text").toString().toStdString();
  }
  EXPECT_EQ(srv.countFor(qortest::AppServer::kResetPassword), 2u);
  reset->grabWindow().save(qortest::artifactsDir() + "/reset_password_done.png");
  reset->close();
}

}  // namespace
