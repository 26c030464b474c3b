// The background ticker and the classroom configuration defaults.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTranslator>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/mgrs/QLBackendTimeTaskMgr.h"
#include "qorclass/res/QLResources.h"
#include "qorclass/utils/QLAppServices.h"
#include "qorclass/utils/QLClassroomConfigManager.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

// Records when the CPU figures are asked for.
class CpuServices : public QLAppServices {
 public:
  int loginResult() const override { return 0; }
  void refreshSdkToken() override {}
  void kickOut(const QString&, const QString&, const QString&, qint64) override {}
  void reportClientCrashEvent(const QString&, qint64) override {}
  void checkCpuUsage() override { calls.push_back(tick); }
  unsigned tick = 0;
  std::vector<unsigned> calls;
};

TEST(BackendTicker, CpuEveryThirdTickUploadAfter600) {
  auto services = std::make_shared<CpuServices>();
  QLAppServices::set(services);
  QLBackendTimeTaskMgr* mgr = QLBackendTimeTaskMgr::instance();
  std::vector<unsigned> uploads;
  QObject ctx;
  QObject::connect(mgr, &QLBackendTimeTaskMgr::uploadLogRequired, &ctx, [&](bool showTip) {
    EXPECT_FALSE(showTip);
    uploads.push_back(services->tick);
  });
  // The clock started at 10:00:00: tick n is 10:00:00 + n seconds.
  for (unsigned t = 1; t <= 1202; ++t) {
    services->tick = t;
    mgr->countTimeout();
  }
  EXPECT_EQ(uploads, (std::vector<unsigned>{601, 1202}));
  ASSERT_GE(services->calls.size(), 4u);
  EXPECT_EQ(std::vector<unsigned>(services->calls.begin(), services->calls.begin() + 4),
            (std::vector<unsigned>{3, 6, 9, 12}));
  // 600 is a multiple of 3; at 601 the count starts again at 0, which is one too.
  for (unsigned t : {600u, 601u, 604u, 1202u}) {
    EXPECT_NE(std::find(services->calls.begin(), services->calls.end(), t), services->calls.end()) << t;
  }
  for (unsigned t : {602u, 603u}) {
    EXPECT_EQ(std::find(services->calls.begin(), services->calls.end(), t), services->calls.end()) << t;
  }
  QLBackendTimeTaskMgr::destroyInstance();
  QLAppServices::set(nullptr);
}

TEST(BackendTicker, ItsThreadTicksAndStops) {
  auto services = std::make_shared<CpuServices>();
  QLAppServices::set(services);
  QLBackendTimeTaskMgr* mgr = QLBackendTimeTaskMgr::instance();
  mgr->startTask();
  // Ticks arrive on this thread; wait for the first (a second away).
  ASSERT_TRUE(qortest::waitFor([&] { return mgr->ticks() >= 1; }, 20000));
  QLBackendTimeTaskMgr::destroyInstance();
  // A new instance starts counting from zero.
  EXPECT_EQ(QLBackendTimeTaskMgr::instance()->ticks(), 0u);
  QLBackendTimeTaskMgr::destroyInstance();
  qortest::drainEvents();
  QLAppServices::set(nullptr);
}

class ClassroomConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = QLCache::appDataPath;
    dir_ = QString::fromStdString(hxtest::makeTempDir("classcfg"));
    QLCache::appDataPath = dir_;
  }
  void TearDown() override {
    QLCache::appDataPath = old_;
    std::filesystem::remove_all(dir_.toStdString());
  }
  QJsonObject request() {
    QLClassroomConfigManager mgr;
    QJsonObject got;
    QObject::connect(&mgr, &QLClassroomConfigManager::configReceived, [&](const QJsonObject& o) { got = o; });
    mgr.requestClassroomConfigItems();
    return got;
  }
  QString dir_, old_;
};

TEST_F(ClassroomConfig, NothingStoredGivesTheAbsentValues) {
  const QJsonObject def = request().value("defaultConfig").toObject();
  EXPECT_TRUE(def.value("flag").toBool());
  EXPECT_EQ(def.value("classMode").toInt(), -1);
  for (const char* mode : {"general", "music"}) {
    SCOPED_TRACE(mode);
    const QJsonObject m = def.value(mode).toObject();
    EXPECT_FALSE(m.value("hasRecord").toBool());
    EXPECT_EQ(m.value("resolutionType").toString(), "");
    EXPECT_EQ(m.value("platformCount").toInt(), -1);
    EXPECT_EQ(m.value("layoutMode").toInt(), -1);
  }
}

TEST_F(ClassroomConfig, StoredDefaultsAndTheFlagOnlyForm) {
  QLClassroomConfigManager mgr;
  mgr.recordASDefaultConfig("1", true, "RESOLUTION_720P", 2, 2, "RESOLUTION_1080P", 7, 2);
  QJsonObject def = request().value("defaultConfig").toObject();
  EXPECT_TRUE(def.value("flag").toBool());
  EXPECT_EQ(def.value("classMode").toInt(), 1);
  EXPECT_EQ(def.value("general").toObject().value("resolutionType").toString(), "RESOLUTION_720P");
  EXPECT_EQ(def.value("general").toObject().value("platformCount").toInt(), 2);
  EXPECT_TRUE(def.value("general").toObject().value("hasRecord").toBool());
  EXPECT_EQ(def.value("music").toObject().value("resolutionType").toString(), "RESOLUTION_1080P");
  EXPECT_EQ(def.value("music").toObject().value("platformCount").toInt(), 7);
  EXPECT_EQ(def.value("music").toObject().value("layoutMode").toInt(), 2);
  // The keys are where other versions of the client read them.
  {
    QSettings conf(dir_ + "/conf", QSettings::IniFormat);
    EXPECT_EQ(conf.value("config/0/resolutionType").toString(), "RESOLUTION_720P");
    EXPECT_EQ(conf.value("config/1/platformCount").toInt(), 7);
  }
  // recordFlag false: only the flag changes.
  mgr.recordASDefaultConfig("0", false, "RESOLUTION_480P", 7, 2, "RESOLUTION_480P", 2, 2);
  def = request().value("defaultConfig").toObject();
  EXPECT_FALSE(def.value("flag").toBool());
  EXPECT_EQ(def.value("classMode").toInt(), 1);
  EXPECT_EQ(def.value("general").toObject().value("resolutionType").toString(), "RESOLUTION_720P");
  EXPECT_EQ(def.value("music").toObject().value("platformCount").toInt(), 7);
  // A mode that is no number reads as 0.
  mgr.recordASDefaultConfig("music", true, "", 2, 2, "", 2, 2);
  EXPECT_EQ(request().value("defaultConfig").toObject().value("classMode").toInt(), 0);
  // A data folder without a "conf" file answers with the absent values.
  QLCache::appDataPath = dir_ + "/missing";
  EXPECT_EQ(request().value("defaultConfig").toObject().value("classMode").toInt(), -1);
}

TEST_F(ClassroomConfig, ChoicesAndTheirEnglishLabels) {
  QJsonObject cfg = request();
  const QJsonArray counts = cfg.value("platformCount").toArray();
  ASSERT_EQ(counts.size(), 2);
  EXPECT_EQ(counts[0].toObject().value("key").toString(), "1V1");
  EXPECT_EQ(counts[0].toObject().value("value").toInt(), 2);
  EXPECT_EQ(counts[1].toObject().value("key").toString(), "1V6");
  EXPECT_EQ(counts[1].toObject().value("value").toInt(), 7);
  EXPECT_EQ(cfg.value("resolutionType").toArray()[0].toObject().value("key").toString(), QString::fromUtf8("标清"));

  qorlenInitResources();
  QTranslator en;
  ASSERT_TRUE(en.load(":/QLLanguage/Ql_US.qm"));
  QCoreApplication::installTranslator(&en);
  cfg = request();
  QCoreApplication::removeTranslator(&en);
  const QJsonArray res = cfg.value("resolutionType").toArray();
  ASSERT_EQ(res.size(), 3);
  const char* labels[] = {"480P", "720P", "1080P"};
  const char* values[] = {"RESOLUTION_480P", "RESOLUTION_720P", "RESOLUTION_1080P"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(res[i].toObject().value("key").toString(), labels[i]);
    EXPECT_EQ(res[i].toObject().value("value").toString(), values[i]);
  }
  EXPECT_EQ(cfg.value("layoutMode").toObject().value("Horizontal").toInt(), 2);
  EXPECT_EQ(cfg.value("classroomMode").toObject().value("Clear Vocal").toInt(), 0);
  EXPECT_EQ(cfg.value("classroomMode").toObject().value("Vocal Music").toInt(), 1);
}

}  // namespace
