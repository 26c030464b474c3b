#include "qorclass/utils/QLDeploy.h"

#include <gtest/gtest.h>

#include <QFile>

#include "support/test_paths.h"

namespace {

QString writeFile(const std::string& name, const QByteArray& data) {
  const QString path = QString::fromStdString(hxtest::makeTempDir("deploy") + "/" + name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(data);
  return path;
}

TEST(Deploy, BuiltInValuesAndTestReplacements) {
  const QLDeploy built = QLDeploy::load(QString());
  EXPECT_EQ(built.version().split('.').size(), 4);
  EXPECT_TRUE(built.appServerBase("prod").startsWith("https://"));
  // Every line that is not production is served by the development servers.
  EXPECT_EQ(built.appServerBase("test"), built.appServerBase("dev"));

  const QString file = writeFile("deploy.json", R"({"version": "9.8.7.6",
      "appServer": {"dev": "https://127.0.0.1:4443"}, "caDigests": ["abc"],
      "hxAppId": {"dev": "id-dev"}, "hxAppKey": {"dev": "key-dev"}})");
  const QLDeploy d = QLDeploy::load(file);
  EXPECT_EQ(d.version(), "9.8.7.6");
  EXPECT_EQ(d.appServerBase("dev"), "https://127.0.0.1:4443");
  EXPECT_EQ(d.appServerBase("prod"), built.appServerBase("prod"));
  EXPECT_EQ(d.caDigests(), QStringList{"abc"});
  EXPECT_EQ(d.hxAppId("dev"), "id-dev");
  EXPECT_EQ(d.hxAppKey("dev"), "key-dev");

  // Unreadable or broken files leave the built-in values.
  EXPECT_EQ(QLDeploy::load("/nonexistent/deploy.json").version(), built.version());
  EXPECT_EQ(QLDeploy::load(writeFile("bad.json", "{not json")).version(), built.version());
}

}  // namespace
