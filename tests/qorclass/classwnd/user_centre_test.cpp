// The user centre on a real window (Xvfb): after the profile reply the
// avatar picture served by the loopback server is drawn at its place and the
// nickname beside it. The screenshot is kept.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/api_test_support.h"

using apitest::server;

namespace {

bool centreNear(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

TEST(UserCentre, ProfileAvatarAndNicknameAppear) {
  apitest::freshCase();
  // The page loads the avatar over HTTPS from the loopback server: its
  // network access trusts the test CA.
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(qortest::AppServer::caFile())));
  QSslConfiguration::setDefaultConfiguration(ssl);

  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(QColor("#ff8800"));
  QByteArray png;
  {
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    picture.save(&b, "PNG");
  }
  const std::string avatarUrl = server().servePicture("avatars/880055.png", png.toStdString());
  server().script("GET", qortest::AppServer::kUserProfiles,
                  apitest::ok(R"({"data":[{"nickname":"Loop Teacher","url":")" + avatarUrl + R"("}]})"));
  server().script("GET", qortest::AppServer::kRedPoint, apitest::ok(R"({"displayOnNickName":false})"));
  QLAccount::instance()->setUid(880055);
  auto api = std::make_shared<QLHttpApi>();
  auto login = QLLoginManager::makeShared(api);

  QQuickView view;
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setInitialProperties({{"loginMgr", QVariant::fromValue(static_cast<QObject*>(login.get()))}});
  view.setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/QLUserCentre.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready);
  view.resize(360, 240);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));

  login->refreshUserProfile();
  const QPoint avatarMiddle(16 + 48, 16 + 48);
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = view.grabWindow();
    return centreNear(shot.pixelColor(avatarMiddle), QColor("#ff8800"));
  })) << shot.pixelColor(avatarMiddle).name().toStdString();
  EXPECT_EQ(login->nickname(), "Loop Teacher");
  // The nickname is drawn right of the avatar (dark text on white).
  bool dark = false;
  for (int x = 128; x < 340 && !dark; ++x)
    for (int y = 24; y < 46 && !dark; ++y) dark = shot.pixelColor(x, y).lightness() < 100;
  EXPECT_TRUE(dark);
  // Outside the avatar the page stays white.
  EXPECT_TRUE(centreNear(shot.pixelColor(8, 8), Qt::white));
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/user_centre.png"));

  view.close();
  login.reset();
  api->stop();
}

}  // namespace
