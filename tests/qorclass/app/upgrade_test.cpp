// The upgrade offer against the loopback application server: the hourly
// gate on the injected clock, the decision for each version and skip pair,
// what acceptance starts (a stub Updater recording its arguments, or the
// browser for the full package) and the addresses it refuses.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/mgrs/QLUpgradeCheck.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "support/test_paths.h"

using nlohmann::json;

namespace upgrade_test {

const std::string kConf = apitest::appPath("system/app/conf/getConfBeforeLogin");

json offer(const std::string& min, const std::string& target, const std::string& increMin = "",
           const std::string& url = "https://dl.example/full.exe") {
  return {{"appType", "windows"},
          {"confKey", "k"},
          {"upgrade_windows",
           {{"target_version", target},
            {"min_version", min},
            {"version_str", "1.0." + target},
            {"url", url},
            {"zh-Hans", "zh"},
            {"en", "en"},
            {"increReqMinVe", increMin},
            {"type", "1"}}}};
}

struct Outcome {
  bool need, force, show;
};

class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    conf()->setSkipTargetVersion(-1);
    conf()->setSkipMinVersion(0);
    QLSettings::instance()->setLanguageType(0);
  }
  void TearDown() override {
    QLClock::unfreeze();
    QLCallMgr::destroyInstance();
  }
  static QLEnvironmentSwitchConfiguration* conf() { return QLSettings::instance()->environmentConfig(); }
  std::unique_ptr<QLUpgradeCheck> checker(int startupType = QLEnum::StartupManual) {
    auto c = std::make_unique<QLUpgradeCheck>(std::make_shared<QLHttpApi>(), startupType);
    c->setProcessStarter([this](const QString& p, const QStringList& a) {
      started_.push_back({p, a});
      return true;
    });
    c->setUrlOpener([this](const QString& u) {
      opened_ << u;
      return true;
    });
    c->setQuit([this] { ++quits_; });
    return c;
  }
  // One reply through the decision; the queued signal's values.
  Outcome decide(QLUpgradeCheck& c, const json& data, int fixed, bool bShow, bool bManual) {
    QSignalSpy spy(&c, &QLUpgradeCheck::upgradeInfoResponsed);
    c.handleReply(200, data, fixed, bShow, bManual);
    EXPECT_EQ(spy.count(), 0);  // delivered queued
    EXPECT_TRUE(qortest::waitFor([&] { return spy.count() == 1; }));
    if (spy.count() != 1) return {};
    return {spy[0][0].toBool(), spy[0][1].toBool(), spy[0][2].toBool()};
  }

  std::vector<std::pair<QString, QStringList>> started_;
  QStringList opened_;
  int quits_ = 0;
};

TEST_F(Upgrade, DecisionFollowsVersionsAndTheSkippedOffer) {
  struct Row {
    const char* name;
    int fixed;
    std::string min, target;
    int skipTarget, skipMin;
    bool bShow, bManual;
    Outcome out;
  };
  const Row rows[] = {
      {"optional", 120, "100", "130", -1, 0, false, false, {true, false, false}},
      {"optional, shown", 120, "100", "130", -1, 0, true, false, {true, false, true}},
      {"skipped", 120, "100", "130", 130, 100, true, false, {false, false, false}},
      {"skipped, asked by hand", 120, "100", "130", 130, 100, true, true, {true, false, true}},
      {"skip pair of another offer", 120, "100", "130", 130, 90, false, false, {true, false, false}},
      {"below min", 90, "100", "130", 130, 100, false, false, {true, true, true}},
      {"up to date", 130, "100", "130", -1, 0, true, true, {false, false, false}},
      {"short version text", -1, "0", "0", -1, 0, false, false, {true, true, true}},
  };
  auto c = checker();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    conf()->setSkipTargetVersion(r.skipTarget);
    conf()->setSkipMinVersion(r.skipMin);
    const Outcome o = decide(*c, offer(r.min, r.target), r.fixed, r.bShow, r.bManual);
    EXPECT_EQ(o.need, r.out.need);
    EXPECT_EQ(o.force, r.out.force);
    EXPECT_EQ(o.show, r.out.show);
  }
  EXPECT_EQ(QLUpgradeCheck::fixedVersion("1.0.120.7"), 120);
  EXPECT_EQ(QLUpgradeCheck::fixedVersion("1.0"), -1);

  // Skipping stores this offer's pair; forgetting clears both.
  c->setSkipVersion(true);
  EXPECT_EQ(conf()->skipTargetVersion(), 0);
  decide(*c, offer("100", "130"), 120, true, false);
  c->setSkipVersion(true);
  EXPECT_EQ(conf()->skipTargetVersion(), 130);
  EXPECT_EQ(conf()->skipMinVersion(), 100);
  c->setSkipVersion(false);
  EXPECT_EQ(conf()->skipTargetVersion(), -1);
  EXPECT_EQ(conf()->skipMinVersion(), -1);

  // The text follows the language.
  QLSettings::instance()->setLanguageType(1);
  EXPECT_EQ(c->promptText(), "en");
  QLSettings::instance()->setLanguageType(0);
  EXPECT_EQ(c->promptText(), "zh");

  // A refused reply changes nothing and says nothing.
  QSignalSpy spy(c.get(), &QLUpgradeCheck::upgradeInfoResponsed);
  c->handleReply(500, offer("1", "2"), 120, true, true);
  qortest::drainEvents();
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(c->record().targetVersion, "130");
}

// Wrong types keep what was read before them.
TEST_F(Upgrade, WrongTypesKeepTheValuesReadSoFar) {
  auto c = checker();
  json data = offer("100", "130");
  data["upgrade_windows"]["version_str"] = 7;
  const Outcome o = decide(*c, data, 120, true, false);
  EXPECT_EQ(c->record().targetVersion, "130");
  EXPECT_EQ(c->record().minVersion, "100");
  EXPECT_EQ(c->record().versionStr, "");
  EXPECT_EQ(c->record().url, "");  // read after the error
  EXPECT_TRUE(o.need);
}

// Two automatic checks ten minutes apart ask once; one by hand asks again.
TEST_F(Upgrade, AutomaticChecksAskAtMostOnceAnHour) {
  apitest::server().script("GET", kConf, apitest::ok(offer("100", "100").dump()));
  QLClock::freeze(1765000000000ull);
  auto c = checker();
  QSignalSpy spy(c.get(), &QLUpgradeCheck::upgradeInfoResponsed);
  c->requestCheck(true, false);
  ASSERT_TRUE(qortest::waitFor([&] { return spy.count() == 1; }));
  QLClock::advance(10 * 60 * 1000);
  c->requestCheck(true, false);
  qortest::drainEvents();
  EXPECT_EQ(apitest::server().countFor(kConf), 1u);
  c->requestCheck(true, true);
  ASSERT_TRUE(qortest::waitFor([&] { return spy.count() == 2; }));
  QLClock::advance(60 * 60 * 1000);
  c->requestCheck(true, false);
  ASSERT_TRUE(qortest::waitFor([&] { return spy.count() == 3; }));
  const auto reqs = apitest::server().requestsFor(kConf);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query.rfind("appType=windows&channel=", 0), 0u) << reqs[0].query;
}

// Acceptance: incremental from increReqMinVe up, full below it; the
// Updater's arguments; a full address that is not https is refused and the
// client keeps running.
TEST_F(Upgrade, AcceptanceStartsTheUpdaterOrTheBrowser) {
  struct Row {
    const char* name;
    int startupType;
    std::string increMin, url;
    bool updater, opened, quit;
    int args;
  };
  const Row rows[] = {
      {"incremental", QLEnum::StartupManual, "110", "https://dl.example/f.exe", true, false, true, 5},
      {"incremental, third account", QLEnum::StartupCalledThirdAccount, "110", "https://dl.example/f.exe", true,
       false, true, 6},
      {"full: fixed below increReqMinVe", QLEnum::StartupManual, "125", "https://dl.example/f.exe", false, true, true,
       0},
      {"full: no increReqMinVe", QLEnum::StartupManual, "", "https://dl.example/f.exe", false, true, true, 0},
      {"full over http", QLEnum::StartupManual, "", "http://dl.example/f.exe", false, false, false, 0},
      {"full from a file", QLEnum::StartupManual, "", "file:///tmp/x.exe", false, false, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    started_.clear();
    opened_.clear();
    quits_ = 0;
    auto c = checker(r.startupType);
    c->setUpdaterDir("/opt/q");
    decide(*c, offer("100", "130", r.increMin, r.url), 120, true, true);
    EXPECT_EQ(c->requestUpdateNow(), r.quit);
    EXPECT_EQ(started_.size(), r.updater ? 1u : 0u);
    EXPECT_EQ(opened_.size(), r.opened ? 1 : 0);
    EXPECT_EQ(quits_, r.quit ? 1 : 0);
    if (r.updater && !started_.empty()) {
      EXPECT_EQ(started_[0].first, "/opt/q/Updater");
      EXPECT_EQ(started_[0].second.size(), r.args);
      EXPECT_EQ(started_[0].second.value(0), "-appEnv=" + QLCache::appEnv);
      EXPECT_EQ(started_[0].second.value(4), "-langType=0");
      if (r.args == 6) {
        EXPECT_EQ(started_[0].second.value(5), "-suffixDirName=thirdAccount");
      }
    }
    if (r.opened) {
      EXPECT_EQ(conf()->skipTargetVersion(), -1);  // the full package forgets a skipped offer
    }
  }
}

// The real start: a stub Updater in the application folder records its
// arguments, one per line.
TEST_F(Upgrade, StubUpdaterGetsItsArgumentList) {
  const QString dir = QString::fromStdString(hxtest::makeTempDir("updater"));
  const QString out = dir + "/argv.txt";
  QFile stub(dir + "/Updater");
  ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
  stub.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n").arg(out).toUtf8());
  stub.close();
  stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  auto c = std::make_unique<QLUpgradeCheck>(std::make_shared<QLHttpApi>(), QLEnum::StartupManual);
  int quits = 0;
  c->setQuit([&] { ++quits; });
  c->setUpdaterDir(dir);
  decide(*c, offer("100", "130", "110"), 120, true, true);
  ASSERT_TRUE(c->requestUpdateNow());
  EXPECT_EQ(quits, 1);
  ASSERT_TRUE(qortest::waitFor([&] {
    QFile f(out);
    return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') == 5;
  }));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(lines, c->updaterArguments());

  // No Updater there: the client keeps running.
  c->setUpdaterDir(dir + "/none");
  EXPECT_FALSE(c->requestUpdateNow());
  EXPECT_EQ(quits, 1);
}

}  // namespace upgrade_test

namespace upgrade_test {

// The central controller asks through its checker and passes the answer on.
TEST_F(Upgrade, CentralControllerForwardsTheCheck) {
  apitest::server().script("POST", apitest::kClientReport, apitest::ok());
  apitest::server().script("GET", kConf, apitest::ok(offer("0", "99999").dump()));
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QSignalSpy spy(app.get(), &QLAppController::upgradeInfoResponsed);
  app->requestCheckAppUpgrade(true, true);
  ASSERT_TRUE(qortest::waitFor([&] { return spy.count() == 1; }));
  EXPECT_TRUE(spy[0][0].toBool());
  EXPECT_EQ(spy[0][4].toString(), "1.0.99999");
  EXPECT_EQ(app->promtText(), "zh");
  EXPECT_EQ(app->upgradeCheck()->record().url, "https://dl.example/full.exe");
  EXPECT_GE(QLAppController::getFixedVersion(), 0);
}

}  // namespace upgrade_test
