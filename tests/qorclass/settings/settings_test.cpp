#include "qorclass/settings/QLSettings.h"

#include <gtest/gtest.h>

#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSettings>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "support/test_paths.h"

namespace {

// A fresh data folder and home per test, the conf file seeded by the case.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString root = QString::fromStdString(hxtest::makeTempDir("settings"));
    QLCache::appDataPath = root + "/data";
    QDir().mkpath(QLCache::appDataPath);
    home_ = root + "/home";
    QDir().mkpath(home_);
    oldHome_ = qgetenv("HOME");
    qputenv("HOME", home_.toLocal8Bit());
    QLocale::setDefault(QLocale(QLocale::Chinese));
  }
  void TearDown() override {
    qputenv("HOME", oldHome_);
    QLocale::setDefault(QLocale::system());
    QLCache::appDataPath.clear();
    QLCache::appEnv.clear();
  }
  void seed(const std::vector<std::pair<const char*, QVariant>>& keys) {
    QSettings s(QLCache::appDataPath + "/conf", QSettings::IniFormat);
    for (const auto& kv : keys) s.setValue(kv.first, kv.second);
  }
  QString brandFile(const QByteArray& xml) {
    const QString p = QLCache::appDataPath + "/brand.xml";
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write(xml);
    return p;
  }
  QString home_;
  QByteArray oldHome_;
};

TEST_F(Settings, LanguageWithinTheBrandsList) {
  struct Case {
    const char* name;
    QByteArray brand;  // empty: the shipped brand (English only)
    std::vector<std::pair<const char*, QVariant>> stored;
    QLocale::Language locale;
    bool autoLanguage;
    int language;
  } cases[] = {
      {"first start on a Chinese system, no restriction", "<root/>", {}, QLocale::Chinese, true, 0},
      {"first start on an English system, no restriction", "<root/>", {}, QLocale::English, true, 1},
      {"chosen language kept", "<root/>", {{"settings/autoLanguage", false}, {"settings/languageType", 0}},
       QLocale::English, false, 0},
      {"chosen automatic", "<root/>", {{"settings/autoLanguage", false}, {"settings/languageType", -1}},
       QLocale::Chinese, true, 0},
      {"brand [1]", "", {{"settings/autoLanguage", true}, {"settings/languageType", 0}}, QLocale::Chinese, false, 1},
      {"brand [-1, 1]", "<root><language enable=\"true\"><list0>x</list0><list1>en-US</list1></language></root>", {},
       QLocale::Chinese, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(QLCache::appDataPath + "/conf");
    seed(c.stored);
    QLocale::setDefault(QLocale(c.locale));
    QLSettings s;
    if (!c.brand.isEmpty()) {
      s.brand()->resetDefaults();  // over the built-in values, not the shipped brand
      s.brand()->loadConfig(brandFile(c.brand));
    }
    s.environmentConfig();
    EXPECT_EQ(s.autoLanguage(), c.autoLanguage);
    EXPECT_EQ(s.languageType(), c.language);
    EXPECT_EQ(s.isChineseLang(), c.language == 0);
    EXPECT_TRUE(s.translatorInstalled());
  }
}

TEST_F(Settings, AutomaticLanguageIgnoresAChoiceAndTheTranslationIsInstalled) {
  QLSettings s;
  s.brand()->resetDefaults();
  s.environmentConfig();
  ASSERT_TRUE(s.autoLanguage());
  ASSERT_EQ(s.languageType(), 0);
  EXPECT_EQ(QCoreApplication::translate("main", "Starting"), QString::fromUtf8("启动中"));
  int changes = 0;
  QObject::connect(&s, &QLSettings::languageTypeChanged, [&] { ++changes; });
  s.setLanguageType(1);
  EXPECT_EQ(s.languageType(), 0);
  EXPECT_EQ(changes, 0);
  s.setAutoLanguage(false);
  s.setLanguageType(1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(QCoreApplication::translate("main", "Starting"), "Starting");
  EXPECT_EQ(QSettings(QLCache::appDataPath + "/conf", QSettings::IniFormat).value("settings/languageType").toInt(), 1);
}

TEST_F(Settings, StorageFolderSurvivesARestartWithoutNesting) {
  const QString work = home_ + "/Work";
  QString product;
  {
    QLSettings s;
    s.environmentConfig();
    product = s.brand()->product();
    EXPECT_EQ(s.storageFolder(), home_ + "/Documents/" + product + " Files");
    EXPECT_EQ(s.latestStorageFolder(), home_ + "/Documents");
    int changed = 0;
    QObject::connect(&s, &QLSettings::storageFolderChanged, [&] { ++changed; });
    s.setStorageFolder(work);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(s.currentFolder(), work + "/" + product + " Files");
    EXPECT_TRUE(QDir(s.currentFolder()).exists());
    EXPECT_EQ(s.latestStorageFolder(), work);
  }
  QLSettings again;
  again.environmentConfig();
  EXPECT_EQ(again.currentFolder(), work + "/" + product + " Files");
  EXPECT_EQ(again.latestStorageFolder(), work);
  // Confirming the shown folder (with or without the sub-folder) keeps it.
  again.setStorageFolder(again.latestStorageFolder());
  EXPECT_EQ(again.currentFolder(), work + "/" + product + " Files");
  again.setStorageFolder(again.currentFolder());
  EXPECT_EQ(again.currentFolder(), work + "/" + product + " Files");
  EXPECT_EQ(again.currentFolder(true), work + "/" + product + " Files");
}

TEST_F(Settings, FlagsPersistAndForwardedSwitches) {
  {
    QLSettings s;
    auto* env = s.environmentConfig();
    int p2p = 0, line = 0;
    QObject::connect(&s, &QLSettings::p2pEnableChanged, [&] { ++p2p; });
    QObject::connect(&s, &QLSettings::lineStateChanged, [&] { ++line; });
    s.setP2pEnable(true);
    s.setP2pEnable(false);
    EXPECT_EQ(p2p, 1);
    s.setOperationGuideShow(false);
    s.setVideoInfoVisible(true);
    s.setShareScreenMute(false);
    EXPECT_FALSE(env->shareScreenMute());
    s.writeLastLoginInfo(5, "a@b.example", "");
    s.changeLineState(1);
    EXPECT_EQ(QLCache::appEnv, "dev");
    EXPECT_EQ(line, 1);
  }
  QLSettings again;
  again.environmentConfig();
  EXPECT_FALSE(again.p2pEnable());
  EXPECT_FALSE(again.operationGuideShow());
  EXPECT_TRUE(again.videoInfoVisible());
  EXPECT_FALSE(again.shareScreenMute());
  EXPECT_EQ(again.lastLoginType(), 5);
  EXPECT_EQ(again.lastLoginPhone(), "a@b.example");
  EXPECT_EQ(again.lineState(), 1);
}

}  // namespace
