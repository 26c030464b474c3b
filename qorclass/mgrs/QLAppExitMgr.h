#pragma once
// Quitting and logging out wait for a final log upload, never longer than
// kWaitMs, so the log of the run that ends reaches the server.
#include <QObject>
#include <QPointer>
#include <functional>

class QLHttpLog;

class QLAppExitMgr : public QObject {
  Q_OBJECT
 public:
  static constexpr int kWaitMs = 3000;

  explicit QLAppExitMgr(QObject* parent = nullptr);

  // The uploader asked for the final uploads; its answers to them end a
  // quit early.
  void setHttpLog(QLHttpLog* log);
  // Test seam: what ends the program (nullptr: QCoreApplication::quit).
  void setQuitFunction(std::function<void()> quit);

  Q_INVOKABLE void customQuit();
  void customLogout();
  void resetLogoutFlag() { logoutDone_ = false; }

 public slots:
  void handleUploadResponse(int status);

 signals:
  void logoutDesktop();

 private:
  void quit();

  QPointer<QLHttpLog> log_;  // borrowed
  std::function<void()> quit_;
  int pendingUploadType_ = 0;
  bool logoutDone_ = false;
  bool quitRequested_ = false;
};
