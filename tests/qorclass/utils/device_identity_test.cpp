#include "qorclass/utils/QLDeviceIdentity.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <mutex>
#include <thread>
#include <vector>

#include "qorclass/utils/QLEnum.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

// The native settings of this user live under XDG_CONFIG_HOME; each run
// gets its own, and a second process is pointed at the same one.
class DeviceId : public ::testing::Test {
 protected:
  void SetUp() override {
    oldConfig_ = qgetenv("XDG_CONFIG_HOME");
    // The second process keeps the folder its parent gave it.
    config_ = qEnvironmentVariableIsEmpty("QORLEN_PRINT_DEVICE_ID")
                  ? QString::fromStdString(hxtest::makeTempDir("devid"))
                  : qEnvironmentVariable("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config_.toUtf8());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_);
    oldOrg_ = QCoreApplication::organizationName();
    oldApp_ = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName("QorTestOrg");
    QCoreApplication::setApplicationName("QorTestApp");
  }
  void TearDown() override {
    QCoreApplication::setOrganizationName(oldOrg_);
    QCoreApplication::setApplicationName(oldApp_);
    qputenv("XDG_CONFIG_HOME", oldConfig_);
  }
  QString config_, oldOrg_, oldApp_;
  QByteArray oldConfig_;
};

TEST_F(DeviceId, OneIdForConcurrentFirstCallsAndForTheNextProcess) {
  std::vector<QString> ids(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) threads.emplace_back([&ids, i] { ids[i] = QLDeviceIdentity::deviceUniqueId(); });
  for (auto& t : threads) t.join();
  for (const QString& id : ids) EXPECT_EQ(id, ids[0]);
  // The deployment's default prefix and a braced UUID.
  EXPECT_TRUE(QRegularExpression("^Windows-\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$")
                  .match(ids[0])
                  .hasMatch())
      << ids[0].toStdString();
  EXPECT_EQ(QLDeviceIdentity::deviceUniqueId(), ids[0]);

  // A second process with the same user settings reads the same id.
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", config_);
  env.insert("QORLEN_PRINT_DEVICE_ID", "1");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DeviceId.PrintsItsIdWhenAsked"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  EXPECT_TRUE(out.contains("device id: " + ids[0] + "\n")) << out.toStdString();
}

// Run by the test above in a second process.
TEST_F(DeviceId, PrintsItsIdWhenAsked) {
  if (qEnvironmentVariableIsEmpty("QORLEN_PRINT_DEVICE_ID")) GTEST_SKIP() << "runs as the second process only";
  std::printf("device id: %s\n", QLDeviceIdentity::deviceUniqueId().toUtf8().constData());
}

TEST(DeviceReport, TypeByStartAndRunOffTheCallingThread) {
  struct Case {
    int startupType;
    const char* type;
  };
  const Case cases[] = {{QLEnum::StartupCalledThirdAccount, "PRESAVE_LESSON"},
                        {QLEnum::StartupManual, "EXPERIENCE_CLASSROOM"},
                        {QLEnum::StartupCalledQorclass, "EXPERIENCE_CLASSROOM"}};
  for (const Case& c : cases) {
    std::mutex m;
    QString type, json;
    std::thread::id ranOn;
    bool done = false;
    QLDeviceIdentity::requestReportDeviceInfo(
        c.startupType, [] { return QStringLiteral("{\"system\":\"x\"}"); },
        [&](const QString& t, const QString& j) {
          std::lock_guard<std::mutex> lk(m);
          type = t;
          json = j;
          ranOn = std::this_thread::get_id();
          done = true;
        });
    ASSERT_TRUE(qortest::waitFor([&] {
      std::lock_guard<std::mutex> lk(m);
      return done;
    }));
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(json, "{\"system\":\"x\"}");
    EXPECT_NE(ranOn, std::this_thread::get_id());
  }
  EXPECT_FALSE(QLDeviceIdentity::osName().isEmpty());
}

}  // namespace
