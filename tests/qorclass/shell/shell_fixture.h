#pragma once
// A fresh application object per case on the private X server: a recording
// media-library facade, the loopback application server for the event
// reports, timers on the seam, and the client log in a temporary folder.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QWindow>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "HXKit.h"
#include "qorclass/QLApplication.h"
#include "qorclass/QLRouteMgr.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/log/QLLogger.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/utils/QLTimers.h"
#include "platform/log4z/log4z.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace shelltest {

// What happened, in order, across the parts a case watches.
using Journal = std::vector<std::string>;

// A facade without the library's engines: it records its registration, the
// resume after sleep and its deletion.
class RecordingKit : public HXKit {
 public:
  RecordingKit(Journal* journal, const QString* archive)
      : HXKit(CallManagerFactory{}), journal_(journal), archive_(archive) {
    journal_->push_back("kit created");
  }
  ~RecordingKit() override { journal_->push_back("kit deleted"); }
  // Notes whether the file the case watches (the library's stored account)
  // still exists at registration.
  void registerWithOption(std::string, std::string, std::string env, std::string) override {
    std::string entry = "kit registered " + env;
    if (!archive_->isEmpty()) entry += QFile::exists(*archive_) ? ", archive kept" : ", archive gone";
    journal_->push_back(entry);
  }
  void onResumeApplication() override { journal_->push_back("kit resumed"); }
  std::shared_ptr<ZRMCallManagerProtocol> getCallManager() const override { return nullptr; }

 private:
  Journal* journal_;
  const QString* archive_;
};

// A third-account link's query text (all required keys present).
inline QString thirdAccountQuery(int classroomNum) {
  return QStringLiteral("qlcTypeCode=1001&userId=u77&name=Ann&role=1&sign=s1&classroomNum=%1").arg(classroomNum);
}
inline QString calledClassQuery(int classroomNum) {
  return QStringLiteral("qlcTypeCode=1003&classroomNum=%1").arg(classroomNum);
}

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    // The line setting decides the data folder (QLCache::appEnv): settle it
    // first, as the entry does, on the development line the cases expect, so
    // records they write are where the application later reads them.
    QLSettings::instance()->environmentConfig()->changeLineState(QLEnvironmentSwitchConfiguration::Offline);
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    QLAccount::deleteLoginRecord();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([this]() -> std::unique_ptr<HXKit> {
      if (!withKit_) return nullptr;
      return std::unique_ptr<HXKit>(new RecordingKit(&journal_, &archivePath_));
    });
    QLTimers::setScheduler([this](int ms, QObject*, QLTimers::Task task) { timers_.push_back({ms, std::move(task)}); });
    logDir_ = QString::fromStdString(hxtest::makeTempDir("shell-log"));
    logPath_ = QLLog::initLogger(logDir_, "ShellTest", QDateTime::currentDateTime());
    app_ = std::make_unique<QLApplication>(argc_, argv_);
  }
  void TearDown() override {
    if (app_->started()) app_->shutdown();
    // Cases that never started still may have made the route manager.
    QLRouteMgr::destroyInstance();
    app_.reset();
    // The class window's CPU figure makes the device manager on this case's
    // facade; it goes with the case.
    DeviceManager::destroyInstance();
    QLTimers::setScheduler(nullptr);
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    QLLog::stopLogger();
  }

  std::string logText() {
    ILog4zManager::getInstance()->flush();
    return hxtest::readFile(logPath_.toStdString());
  }
  // Runs (and drops) the first pending timer task of that length.
  bool fireTimer(int ms) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->first != ms) continue;
      auto task = std::move(it->second);
      timers_.erase(it);
      task();
      return true;
    }
    return false;
  }
  bool hasTimer(int ms) const {
    for (const auto& t : timers_) if (t.first == ms) return true;
    return false;
  }

  QLRouteMgr* route() const { return QLRouteMgr::instance(); }
  QObject* root() const {
    for (QObject* o : route()->engine()->rootObjects())
      if (o->objectName() == QLatin1String("applicationWindow")) return o;
    return nullptr;
  }
  // A window the root holds in one of its properties (null when none).
  QWindow* rootWindow(const char* property) const {
    QObject* r = root();
    return r ? qvariant_cast<QWindow*>(r->property(property)) : nullptr;
  }

  int argc_ = 1;
  char arg0_[32] = "t_qorclass_shell";
  char* argv_[2] = {arg0_, nullptr};
  bool withKit_ = true;
  Journal journal_;
  QString archivePath_;
  std::deque<std::pair<int, QLTimers::Task>> timers_;
  QString logDir_, logPath_;
  std::unique_ptr<QLApplication> app_;
};

}  // namespace shelltest
