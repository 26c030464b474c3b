#pragma once
// The client's application object and the root of its object tree.
//
// main constructs it, calls startup once the single-instance rule lets the
// process through and shutdown after the event loop. Start-up registers the
// media library, creates the central controller and the other process-wide
// objects, fills the QML root context, registers the QML types (the one
// place that does: registerQmlTypes) and loads the windows. QML reaches the
// object as "qlApp".
#include <QApplication>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include "qorclass/utils/QLEnum.h"

class QQmlApplicationEngine;
class QLAppController;
class QLNativeEventFilter;
class QLWindowHelper;
class QmlLogger;
struct QLUrlParamsData_t;

class QLApplication : public QApplication {
  Q_OBJECT
  Q_PROPERTY(QString versionName READ versionName CONSTANT)
  Q_PROPERTY(int currentOS READ currentOS CONSTANT)
  Q_PROPERTY(QLWindowHelper* windowHelper READ windowHelper CONSTANT)
  Q_PROPERTY(QString appName READ appName CONSTANT)
  Q_PROPERTY(int startupType READ startupType CONSTANT)
  Q_PROPERTY(bool isLaunched READ isLaunched WRITE setIsLaunched NOTIFY launchChanged)

 public:
  // Objects of other areas the start-up and the shutdown call when they are
  // part of the program; an empty member is skipped.
  struct Parts {
    std::function<QObject*()> viewModel;                 // "viewModel"
    std::function<QObject*()> webNativeProtocolViewModel;  // "webNativeProtocolViewModel"
    std::function<void()> createDeviceManager;
    std::function<void()> destroyWhiteboardProcessor;    // the whiteboard library's global command processor
    std::function<void()> stopCoursewareCache;
    std::function<void()> destroyWebNativeCallers;
    std::function<void()> destroyDeviceManager;
  };

  QLApplication(int& argc, char** argv);
  ~QLApplication() override;
  static QLApplication* instance();

  // Before startup.
  void setParts(Parts parts) { parts_ = std::move(parts); }

  void startup(int startupType, const QString& query);
  void shutdown();
  bool started() const { return started_; }

  QQmlApplicationEngine* qmlEngine() const;
  QLAppController* controller() const { return controller_; }
  QLNativeEventFilter* nativeFilter() const { return nativeFilter_; }
  std::shared_ptr<QLUrlParamsData_t> urlParamsData() const;
  QString url() const { return url_; }

  static QString versionName();
  int currentOS() const { return QLEnum::currentOS(); }
  QLWindowHelper* windowHelper() const { return windowHelper_; }
  QString appName() const;
  int startupType() const { return startupType_; }
  bool isLaunched() const { return isLaunched_; }
  void setIsLaunched(bool launched);

  // The QML types of the client, in their modules (version 1.0).
  static void registerQmlTypes();

  Q_INVOKABLE void setTextToClipboard(const QString& text, int type = 0);
  // Opens only what the strict address check accepts; others are refused
  // and logged.
  Q_INVOKABLE bool openDesktopServUrl(const QString& url);
  Q_INVOKABLE QString getServerUnixTimeStampInMSString() const;
  Q_INVOKABLE void requestQuit() { emit quitRequested(); }
  Q_INVOKABLE QString appBufferPath() const;

  void requestQuitWhenStartupCalled(int reason, const QString& reasonText);
  void showToast(const QVariant& text);

 public slots:
  void onUrlProtocolParamReceived(const QString& query);

 signals:
  void quitAppRequestedWhenStartupCalled(QString reasonText);
  void quitRequested();
  void launchChanged();

 private:
  void startThirdAccountLogin();
  // A window of the client was closed (by its title bar or the system):
  // the client ends, through the exit manager, only when no stage window
  // (login, home, class, sharing, splash, kick-out) is left on screen.
  void onWindowClosed();
  // The QML root ("applicationWindow"), null before the windows load.
  QObject* rootObject() const;
  void setRootContextProperty(const char* name, QObject* object);

  Parts parts_;
  bool started_ = false;
  bool shutDown_ = false;
  bool closeQuitStarted_ = false;
  int startupType_ = 0;
  bool isLaunched_ = false;
  QString url_;
  std::shared_ptr<QLUrlParamsData_t> urlParams_;
  QLAppController* controller_ = nullptr;     // child
  QLWindowHelper* windowHelper_ = nullptr;    // child
  QmlLogger* logger_ = nullptr;               // child
  QLNativeEventFilter* nativeFilter_ = nullptr;  // child; installed at start-up, removed at shutdown
};
