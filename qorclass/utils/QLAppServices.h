#pragma once
// What the shell's background helpers (log upload, background ticker) need
// of the account and class controllers: the login result, the token
// refresh and kick-out of the login manager, the crash event report and the
// device manager's CPU figures. The central controller installs the real
// ones; tests install a recording one.
#include <QString>
#include <memory>

class QLAppServices {
 public:
  // The login manager's result codes.
  enum LoginResult { LoginUnknow = 0, AutoLoginFailed = 1, ManualLoginFailed = 2, AutoLoginSuccess = 3, ManualLoginSuccess = 4 };

  virtual ~QLAppServices() = default;
  virtual int loginResult() const = 0;
  virtual void refreshSdkToken() = 0;
  virtual void kickOut(const QString& param, const QString& ip, const QString& deviceName, qint64 kickTimeMs) = 0;
  virtual void reportClientCrashEvent(const QString& message, qint64 timeMs) = 0;
  virtual void checkCpuUsage() = 0;

  // Any thread.
  static std::shared_ptr<QLAppServices> get();
  static void set(std::shared_ptr<QLAppServices> services);
};
