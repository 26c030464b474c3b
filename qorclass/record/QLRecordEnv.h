#pragma once
// What recording, screen share and the capture-target switch need of the
// windows, the picture monitor and the media library's front objects. The
// application installs the window and monitor parts at start-up; every part
// left empty falls back to the library's own (front objects, screen list)
// or to "nothing known" (window handles -1, empty titles, no monitor).
// Tests replace the front objects with recording ones. Set and read on the
// GUI thread.
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class RecorderManagerProtocol;
class ScreenRecorderProtocol;
class ZRMCallManagerProtocol;
class ZRMExternalAudioFilter;

struct QLRecordEnv {
  // Native handles of the class window and the share-screen window; -1 when
  // not known.
  std::function<int()> mainClassWinId;
  std::function<int()> shareScreenWinId;
  // The screen (of the library's list) that shows the class window; -1 when
  // no name matches.
  std::function<int(const std::vector<int>& ids, const std::vector<std::string>& names)> mainClassWinScreenId;
  std::function<QString()> mainClassWindowTitle;
  std::function<QString()> shareScreenWindowTitle;

  // Picture monitor: running flag, start (data folder, window title,
  // interval), target, stop.
  std::function<bool()> monitorRunning;
  std::function<void(const QString& dir, const QString& title, int interval)> startMonitor;
  std::function<void(int windowId)> monitorSelectWindow;
  std::function<void(int screenId)> monitorSelectScreen;
  std::function<void()> stopMonitor;

  // Library front objects and services.
  std::function<bool(std::vector<int>& ids, std::vector<std::string>& names)> getScreens;
  std::function<std::shared_ptr<ScreenRecorderProtocol>()> makeScreenRecorder;
  std::function<std::shared_ptr<RecorderManagerProtocol>(std::shared_ptr<ZRMCallManagerProtocol>)> makeRecorder;
  // The share participant's call manager (the library's is a concrete
  // type): empty before ready.
  std::function<std::shared_ptr<ZRMCallManagerProtocol>(ScreenRecorderProtocol& participant)> participantCallManager;
  // The main call's external audio filter and share flag (the facade's).
  std::function<void(std::weak_ptr<ZRMExternalAudioFilter> filter)> setExternalAudioFilter;
  std::function<void(bool opened, uint64_t uid)> setScreenShareOpened;

  static const QLRecordEnv& get();
  static void set(QLRecordEnv env);

  // The helpers the controllers call, with the fallbacks above.
  static int classWinId();
  static int shareWinId();
  static int classWinScreenId(const std::vector<int>& ids, const std::vector<std::string>& names);
  static QString classWindowTitle();
  static QString shareWindowTitle();
  static bool screens(std::vector<int>& ids, std::vector<std::string>& names);
  static std::shared_ptr<ScreenRecorderProtocol> newScreenRecorder();
  static std::shared_ptr<RecorderManagerProtocol> newRecorder(std::shared_ptr<ZRMCallManagerProtocol> cm);
  static std::shared_ptr<ZRMCallManagerProtocol> callManagerOf(ScreenRecorderProtocol& participant);
  static void mainExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter> filter);
  static void mainScreenShareOpened(bool opened, uint64_t uid);
  // The picture monitor (the process's QLMonitorMgr unless replaced).
  static bool monitorIsRunning();
  static void monitorStart(const QString& dir, const QString& title, int interval);
  static void monitorWindow(int windowId);
  static void monitorScreen(int screenId);
  static void monitorStop();
  // Local time (QLClock: tests freeze it).
  static QDateTime localNow();
};
