#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QLocale>
#include <QSettings>

#include "qorbasekits/cache/QLCache.h"
#include "support/test_paths.h"

namespace {

using Conf = QLEnvironmentSwitchConfiguration;

class Switches : public ::testing::Test {
 protected:
  void SetUp() override {
    QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir("switches"));
    QLCache::appEnv.clear();
    QLocale::setDefault(QLocale(QLocale::English));
  }
  void TearDown() override {
    QLCache::appDataPath.clear();
    QLCache::appEnv.clear();
    QLocale::setDefault(QLocale::system());
  }
  QString confPath() const { return QLCache::appDataPath + "/conf"; }
  void seed(std::initializer_list<std::pair<const char*, QVariant>> keys) {
    QSettings s(confPath(), QSettings::IniFormat);
    for (const auto& kv : keys) s.setValue(kv.first, kv.second);
  }
  QVariant onDisk(const char* key) const { return QSettings(confPath(), QSettings::IniFormat).value(key); }
};

TEST_F(Switches, LineDecidedAtStart) {
  struct Case {
    const char* name;
    QVariant line;  // invalid: no conf file
    QVariant login;
    Conf::LineStateEnum lineState;
    bool loginState;
    const char* env;
  } cases[] = {
      {"first start", QVariant(), QVariant(), Conf::Online, true, "prod"},
      {"development line without login key", 1, QVariant(), Conf::Offline, false, "dev"},
      {"development line, real login", 1, true, Conf::Offline, true, "dev"},
      {"unknown line", 7, QVariant(), static_cast<Conf::LineStateEnum>(7), false, "prod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(confPath());
    if (c.line.isValid()) seed({{"envSwitch/line", c.line}});
    if (c.login.isValid()) seed({{"envSwitch/login", c.login}});
    Conf conf;
    EXPECT_EQ(conf.lineState(), c.lineState);
    EXPECT_EQ(conf.loginState(), c.loginState);
    EXPECT_EQ(QLCache::appEnv, c.env);
    EXPECT_EQ(conf.useRealLogin(), c.lineState == Conf::Online || c.loginState);
    EXPECT_EQ(onDisk("startup/firstTimeOpen").toBool(), false);
    EXPECT_EQ(onDisk("envSwitch/line").toInt(), c.line.isValid() ? c.line.toInt() : 0);
    struct stat st {};
    ::stat(QFile::encodeName(confPath()).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The first start flag is read before it is cleared.
  QFile::remove(confPath());
  EXPECT_TRUE(Conf().firstTimeOpen());
  EXPECT_FALSE(Conf().firstTimeOpen());
}

TEST_F(Switches, LanguageFollowsTheLocaleWhenAutomaticOrOutOfRange) {
  struct Case {
    int stored;
    QLocale::Language locale;
    int expect;
  } cases[] = {{5, QLocale::Chinese, 0}, {5, QLocale::English, 1}, {-1, QLocale::German, 1}, {0, QLocale::English, 0},
               {1, QLocale::Chinese, 1}};
  for (const auto& c : cases) {
    QLocale::setDefault(QLocale(c.locale));
    seed({{"settings/languageType", c.stored}});
    EXPECT_EQ(Conf().languageType(), c.expect) << c.stored;
    EXPECT_EQ(onDisk("settings/languageType").toInt(), c.stored);
  }
}

TEST_F(Switches, WritersStoreAndSignalOnlyOnChangeExceptLanguage) {
  Conf conf;
  int tipSignals = 0, langSignals = 0, lineSignals = 0;
  QObject::connect(&conf, &Conf::desktopSharingTipEnableChanged, [&] { ++tipSignals; });
  QObject::connect(&conf, &Conf::languageTypeChanged, [&] { ++langSignals; });
  QObject::connect(&conf, &Conf::lineStateChanged, [&] { ++lineSignals; });
  conf.setDesktopSharingTipEnable(true);  // unchanged
  EXPECT_EQ(tipSignals, 0);
  EXPECT_FALSE(onDisk("desktopSharing/tipEnable").isValid());
  conf.setDesktopSharingTipEnable(false);
  EXPECT_EQ(tipSignals, 1);
  EXPECT_EQ(onDisk("desktopSharing/tipEnable").toBool(), false);
  conf.setLanguageType(conf.languageType());
  conf.setLanguageType(conf.languageType());
  EXPECT_EQ(langSignals, 2);

  // The property writer leaves the environment; changeLineState moves both.
  conf.setLineState(Conf::Offline);
  EXPECT_EQ(QLCache::appEnv, "prod");
  EXPECT_EQ(onDisk("envSwitch/line").toInt(), 1);
  conf.changeLineState(Conf::Online);
  EXPECT_EQ(QLCache::appEnv, "prod");
  conf.changeLineState(Conf::Offline);
  EXPECT_EQ(QLCache::appEnv, "dev");
  EXPECT_EQ(lineSignals, 3);
}

TEST_F(Switches, KeysKeptForOtherClasses) {
  Conf conf;
  EXPECT_EQ(conf.skipMinVersion(), 0);
  EXPECT_EQ(conf.skipTargetVersion(), -1);
  conf.setSkipMinVersion(105);
  conf.setSkipTargetVersion(-1);
  EXPECT_EQ(Conf().skipMinVersion(), 105);

  int type = -1;
  QString phone = "", email = "";
  conf.readLastLoginInfo(type, phone, email);
  EXPECT_EQ(type, -1);
  conf.writeLastLoginInfo(4, "13800000000", "");
  Conf().readLastLoginInfo(type, phone, email);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(phone, "13800000000");

  conf.setStorageFolder("/home/u/Documents/QorClass");
  EXPECT_EQ(Conf().storageFolder(), "/home/u/Documents/QorClass");
  conf.setSettingValue("P2p/enable", false);
  EXPECT_EQ(conf.settingValue("P2p/enable", true).toBool(), false);
}

}  // namespace
