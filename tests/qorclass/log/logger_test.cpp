#include "qorclass/log/QLLogger.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include "platform/log4z/log4z.h"
#include "support/test_paths.h"

namespace {

class ClientLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = QString::fromStdString(hxtest::makeTempDir("clientlog"));
    path_ = QLLog::initLogger(dir_, "Qorlen", QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    previous_ = qInstallMessageHandler(QLLog::msgOutput);
  }
  void TearDown() override {
    qInstallMessageHandler(previous_);
    QLLog::stopLogger();
  }
  std::string content() {
    ILog4zManager::getInstance()->flush();
    return hxtest::readFile(path_.toStdString());
  }
  QString dir_, path_;
  QtMessageHandler previous_ = nullptr;
};

TEST_F(ClientLog, FileNameAndQtMessagesByLevel) {
  EXPECT_EQ(path_, dir_ + "/QorlenApp_20260304_050607.log");
  qDebug("debug dropped");
  qInfo("info dropped");
  qWarning("warning kept");
  qCritical("critical kept");
  qWarning("QML QLImage: Failed to get image from provider: image://x");
  const std::string c = content();
  EXPECT_EQ(c.find("dropped"), std::string::npos);
  EXPECT_NE(c.find("WARN "), std::string::npos);
  EXPECT_NE(c.find("Qt Msg Output, Warning: warning kept ("), std::string::npos);
  EXPECT_NE(c.find("ALARM"), std::string::npos);
  EXPECT_NE(c.find("Qt Msg Output, Critical: critical kept"), std::string::npos);
  EXPECT_EQ(c.find("Failed to get image"), std::string::npos);
}

TEST_F(ClientLog, QmlLoggerWritesConsoleLogDoesNot) {
  QQmlEngine engine;
  QmlLogger logger;
  engine.rootContext()->setContextProperty("logger", &logger);
  QQmlComponent comp(&engine);
  comp.setData(R"(import QtQml 2.12
QtObject { Component.onCompleted: {
  console.log("console text");
  logger.log("log text"); logger.info("info text"); logger.warn("warn text"); logger.error("error text")
} })",
               QUrl("qrc:/snippet.qml"));
  std::unique_ptr<QObject> obj(comp.create());
  ASSERT_TRUE(obj) << comp.errorString().toStdString();
  const std::string c = content();
  EXPECT_EQ(c.find("console text"), std::string::npos);
  EXPECT_NE(c.find("DEBUG"), std::string::npos);
  for (const char* s : {"qml log text", "qml info text", "qml warn text", "qml error text"})
    EXPECT_NE(c.find(s), std::string::npos) << s;
  EXPECT_LT(c.find("qml log text"), c.find("qml error text"));
}

TEST_F(ClientLog, LongMessageIsCut) {
  const QString big(9000, QChar('z'));
  qWarning("%s", qPrintable(big));
  const std::string c = content();
  size_t n = 0;
  for (char ch : c) n += ch == 'z';
  EXPECT_GT(n, 8000u);
  EXPECT_LT(n, 8192u);
}

TEST_F(ClientLog, FatalLineIsWrittenBeforeTheProcessEnds) {
  // The child re-runs this test from the start (threadsafe style), so the
  // folder is handed down in the environment: the parent's value stays.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  setenv("QORLEN_TEST_FATAL_DIR", dir_.toLocal8Bit().constData(), 0);
  const QString dir = qEnvironmentVariable("QORLEN_TEST_FATAL_DIR");
  EXPECT_DEATH(
      {
        QLLog::initLogger(dir, "Child", QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0)));
        qInstallMessageHandler(QLLog::msgOutput);
        qFatal("child gives up");
      },
      "");
  const std::string c = hxtest::readFile((dir + "/ChildApp_20260101_000000.log").toStdString());
  EXPECT_NE(c.find("Qt Msg Output, Fatal: child gives up"), std::string::npos);
}

}  // namespace
