#include "qorclass/settings/QLBrandConfig.h"

#include <gtest/gtest.h>

#include <functional>

#include <QFile>

#include "qorclass/res/QLResources.h"
#include "support/test_paths.h"

namespace {

QString brandFile(const QByteArray& body) {
  const QString path = QString::fromStdString(hxtest::makeTempDir("brand") + "/Application.xml");
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(body);
  return path;
}

TEST(BrandConfig, CasesOverTheDefaults) {
  struct Case {
    const char* name;
    QByteArray xml;
    std::function<void(const QLBrandConfig&)> check;
  } cases[] = {
      {"languages", "<root><language enable=\"TRUE\"><List2>zh-cn</List2><list0>EN-US</list0></language></root>",
       [](const QLBrandConfig& b) {
         EXPECT_TRUE(b.isCustomLanguages());
         EXPECT_EQ(b.languageList(), (QList<int>{0, 1}));
         EXPECT_EQ(b.defaultLanguage(), 1);
       }},
      {"help", "<root><entry><HELP enable=\"true\"><EMAIL enable=\"false\">a@b</EMAIL></HELP></entry></root>",
       [](const QLBrandConfig& b) {
         EXPECT_TRUE(b.isEnableHelp());
         EXPECT_EQ(b.email(), "");
         EXPECT_EQ(b.QRCode(), QString::fromUtf8("公众号：QorClass"));
         EXPECT_EQ(b.Tel(), "");
       }},
      {"splash off", "<root><splashScreen enable=\"false\"><DURATION>5000</DURATION></splashScreen></root>",
       [](const QLBrandConfig& b) {
         EXPECT_FALSE(b.isEnableSplashScreen());
         EXPECT_EQ(b.splashScreenDuration(), -1);
       }},
      {"service off", "<root><entry><SERVICE enable=\"no\"><URL>https://x/terms</URL></SERVICE></entry></root>",
       [](const QLBrandConfig& b) {
         EXPECT_FALSE(b.isEnableService());
         EXPECT_EQ(b.serviceUrl(), QLBrandConfig().serviceUrl());
       }},
      {"empty company, empty install folder",
       "<root><text><company></company><product>P</product><installDir></installDir></text>"
       "<brandCode>1234567</brandCode><invite><url enable=\"true\">x</url></invite></root>",
       [](const QLBrandConfig& b) {
         EXPECT_EQ(b.company(), "Marquel");
         EXPECT_EQ(b.product(), "P");
         EXPECT_EQ(b.installDir(), "");
         EXPECT_EQ(b.brandCode(), "1234567");
         EXPECT_TRUE(b.isEnableInviteUrl());
       }},
      {"malformed", "<root><text><company>X</comp",
       [](const QLBrandConfig& b) {
         EXPECT_EQ(b.company(), "Marquel");
         EXPECT_EQ(b.languageList(), QList<int>{-1});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QLBrandConfig b;
    EXPECT_TRUE(b.loadConfig(brandFile(c.xml)));
    c.check(b);
  }
  QLBrandConfig missing;
  EXPECT_FALSE(missing.loadConfig("/nonexistent/Application.xml"));
  EXPECT_EQ(missing.product(), "QorClass");
}

TEST(BrandConfig, ShippedResourceNamesTheEdition) {
  qorlenInitResources();
  QLBrandConfig b;
  ASSERT_TRUE(b.loadConfig(QLBrandConfig::kResourcePath));
  EXPECT_EQ(b.brandCode().size(), 7);
  EXPECT_NE(b.brandCode(), "0000000");
  EXPECT_EQ(b.installDir(), b.product());
  EXPECT_EQ(b.splashScreenDuration(), 3000);
  EXPECT_EQ(b.languageList(), QList<int>{1});
  EXPECT_FALSE(b.isEnableService());
  EXPECT_TRUE(b.isEnableHelp());
  EXPECT_EQ(b.QRCode(), "");
  EXPECT_FALSE(b.isEnableInviteUrl());
}

TEST(Translations, BuiltCatalogsAreInTheResources) {
  qorlenInitResources();
  EXPECT_TRUE(QFile::exists(":/QLLanguage/Ql_CN.qm"));
  EXPECT_TRUE(QFile::exists(":/QLLanguage/Ql_US.qm"));
}

}  // namespace
