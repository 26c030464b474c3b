#include "qorclass/mgrs/QLAppExitMgr.h"

#include <QCoreApplication>

#include "platform/log4z/log4z.h"
#include "qorclass/log/QLHttpLog.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLTimers.h"

QLAppExitMgr::QLAppExitMgr(QObject* parent) : QObject(parent) {}

void QLAppExitMgr::setHttpLog(QLHttpLog* log) {
  if (log_) disconnect(log_, nullptr, this, nullptr);
  log_ = log;
  if (log) connect(log, &QLHttpLog::customUploadResponse, this, &QLAppExitMgr::handleUploadResponse);
}

void QLAppExitMgr::setQuitFunction(std::function<void()> quit) { quit_ = std::move(quit); }

void QLAppExitMgr::quit() {
  if (quit_)
    quit_();
  else
    QCoreApplication::quit();
}

void QLAppExitMgr::customQuit() {
  LOGFMTD("[%s] custom quit is called.", "QLAppExitMgr::customQuit");
  pendingUploadType_ = QLEnum::UploadLog_Quit;
  quitRequested_ = true;
  if (log_) log_->uploadLog(QLEnum::UploadLog_Quit);
  QLTimers::singleShot(kWaitMs, this, [this] {
    LOGFMTD("[%s] after 3000ms custom quit is called.", "QLAppExitMgr::customQuit");
    quit();
  });
}

void QLAppExitMgr::customLogout() {
  LOGFMTD("[%s] custom logout is called.", "QLAppExitMgr::customLogout");
  pendingUploadType_ = QLEnum::UploadLog_Logout;
  if (log_) log_->uploadLog(QLEnum::UploadLog_Logout);
  // The upload's answer does not shorten this wait.
  QLTimers::singleShot(kWaitMs, this, [this] {
    if (logoutDone_) return;
    LOGFMTD("[%s] after 3000ms custom logout is called.", "QLAppExitMgr::customLogout");
    logoutDone_ = true;
    emit logoutDesktop();
  });
}

void QLAppExitMgr::handleUploadResponse(int status) {
  LOGFMTD("[%s] handle upload log ret status:%d", "QLAppExitMgr::handleUploadResponse", status);
  if ((status == 200 || status == 0) && pendingUploadType_ == QLEnum::UploadLog_Quit) quit();
}
