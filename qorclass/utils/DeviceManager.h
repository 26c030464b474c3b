#pragma once
// Cameras, microphones and speakers outside the call: the device lists and
// switches of the pickers, the device tests of the settings page (camera
// preview, level meters, test sound), and the machine facts shown to the
// user and sent to the server.
//
// One per process (instance()), without QObject parent; QML reaches it as
// the singleton "DeviceManager" of "Ql.DeviceManager" 1.0.
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ffmpeg_native/ZRMDeviceId.h"
#include "qorbasekits/utils/QLOwnerLink.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/ZRMLocalPcmAudioGraphDelegate.h"
#include "zrmkit/call/ZRMBaseDelegate.h"

class HXKit;
class QLEnvironmentSwitchConfiguration;
class ZRMDeviceInfo;
class QQmlEngine;
class QJSEngine;
class DeviceManager;

// What the settings page's tests change, to be put back when they end.
struct DeviceStateRecord {
  ZRMDeviceId camera;
  ZRMDeviceId microphone;
  ZRMDeviceId speaker;
  bool cameraOn = false;
  bool microphoneOn = false;
  bool speakerOn = false;
  bool saved = false;
  bool testDelegateAdded = false;
  // The tests were entered while a class ran: its devices stay as they are.
  bool inClass = false;
};

// The devices the user picked, kept in the client's settings across
// restarts: the library's id, and the name for a device whose id changed.
struct DeviceChoice {
  QString id;
  QString name;
};
struct DeviceChoices {
  DeviceChoice camera;
  DeviceChoice microphone;
  DeviceChoice speaker;
};

// The companions' way back to their manager. The library keeps a meter or a
// delegate as long as it likes (a microphone meter stays in the audio engine
// after the settings page closed), so a companion may be called after the
// manager is gone.
using DeviceManagerLink = QLOwnerLink<DeviceManager>;

// A call-manager delegate that acts on nothing.
class ProtoDelegate : public ZRMBaseDelegate {};

// Hands the local camera's frames to the preview (library threads).
class LocalTestDelegate : public ProtoDelegate {
 public:
  explicit LocalTestDelegate(std::shared_ptr<DeviceManagerLink> link) : link_(std::move(link)) {}
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> frame,
                              std::shared_ptr<ZRMVideoFrameContext> context) override;
  // Rotation in degrees from the 16-bit flags that begin a frame context.
  static int rotationOfFlags(uint16_t flags);

 private:
  std::shared_ptr<DeviceManagerLink> link_;
};

class MicVolumnCallback : public ZRMAudioDeviceVolumeDelegate {
 public:
  explicit MicVolumnCallback(std::shared_ptr<DeviceManagerLink> link);
  void onVolume(int level) override;

 private:
  std::shared_ptr<DeviceManagerLink> link_;
};

class SpeakerVolumnCallback : public ZRMAudioDeviceVolumeDelegate {
 public:
  explicit SpeakerVolumnCallback(std::shared_ptr<DeviceManagerLink> link);
  void onVolume(int level) override;

 private:
  std::shared_ptr<DeviceManagerLink> link_;
};

class SpeakerStateCallback : public ZRMTestSpeakerDelegate {
 public:
  explicit SpeakerStateCallback(std::shared_ptr<DeviceManagerLink> link) : link_(std::move(link)) {}
  void onTestSpeakerFinished() override;

 private:
  std::shared_ptr<DeviceManagerLink> link_;
};

class DeviceManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(float currentAppCpuUsage READ currentAppCpuUsage WRITE setCurrentAppCpuUsage NOTIFY
                 currentAppCpuUsageChanged)
  Q_PROPERTY(float totalCpuUsage READ totalCpuUsage WRITE setTotalCpuUsage NOTIFY totalCpuUsageChanged)

 public:
  // The process-wide manager over the kit of QLCallMgr; made on the first
  // call (GUI thread, start-up).
  static DeviceManager* instance();
  // The manager when one was made, else null (never makes one).
  static DeviceManager* existing();
  // Shutdown: deletes the manager (which restores the saved device state).
  static void destroyInstance();
  // QML singleton provider.
  static QObject* qmlProvider(QQmlEngine*, QJSEngine*);
  // Registers the singleton "DeviceManager" of "Ql.DeviceManager" 1.0.
  static void registerQmlType();

  explicit DeviceManager(HXKit* kit, QObject* parent = nullptr);
  ~DeviceManager() override;

  float currentAppCpuUsage() const { return static_cast<float>(currentAppCpuUsage_.load()); }
  float totalCpuUsage() const { return static_cast<float>(totalCpuUsage_.load()); }
  // Any thread: stores the value rounded to a whole percent (halves up) and
  // notifies when the stored figure changes.
  void setCurrentAppCpuUsage(float usage);
  void setTotalCpuUsage(float usage);

  // Whether a class is running (GUI thread). While one runs, the device
  // tests leave the class's devices alone: nothing is switched off on entry
  // or by a test, the camera test shows the class's own camera, and leaving
  // turns the camera back only where a test changed it.
  void setClassRunningProbe(std::function<bool()> probe) { classRunning_ = std::move(probe); }

  // Where the picked devices are kept (GUI thread): the client's settings
  // file unless a test gives another; the store outlives the manager.
  void setChoiceStore(QLEnvironmentSwitchConfiguration* store) { choiceStore_ = store; }
  // The picked devices as stored (GUI thread); empty ids where none was picked.
  DeviceChoices storedChoices();
  // Selects the stored devices on the kit's devices open now (any thread: the
  // join prepares its devices on a worker). A stored device that is not
  // connected leaves the system default in use, with a log line.
  static void applyChoices(HXKit* kit, const DeviceChoices& choices);

  Q_INVOKABLE void updateDeviceInfo();
  Q_INVOKABLE void saveState();
  Q_INVOKABLE void updateInfoAndSaveState();
  Q_INVOKABLE void resetDeviceState();
  Q_INVOKABLE QStringList deviceInfo();
  Q_INVOKABLE QStringList cameraList();
  Q_INVOKABLE QStringList microphoneList();
  Q_INVOKABLE QStringList speakerList();
  Q_INVOKABLE QString curCameraID();
  Q_INVOKABLE QString curMicrophoneID();
  Q_INVOKABLE QString curSpeakerID();
  Q_INVOKABLE int switchCamera(QString deviceName, QString deviceID);
  Q_INVOKABLE int switchMicrophone(QString deviceName, QString deviceID);
  Q_INVOKABLE int switchSpeaker(QString deviceName, QString deviceID);
  Q_INVOKABLE int switchCameraOnly(QString deviceName, QString deviceID);
  Q_INVOKABLE int switchMicrophoneOnly(QString deviceName, QString deviceID);
  Q_INVOKABLE int switchSpeakerOnly(QString deviceName, QString deviceID);
  Q_INVOKABLE bool ctrlCurCamera(bool on);
  Q_INVOKABLE bool ctrlCurMicrophone(bool on);
  Q_INVOKABLE bool ctrlCurSpeaker(bool on);
  Q_INVOKABLE int ctrlCurSpeakerTest(bool start);
  Q_INVOKABLE void stopDeviceTest();
  Q_INVOKABLE bool prepareToTestCamera();
  Q_INVOKABLE bool prepareToTestMicrophone();
  Q_INVOKABLE bool prepareToTestSpeaker();
  Q_INVOKABLE void setTextToClipboard(QString contents);

  // Background timer thread: the library's cached CPU figures.
  void checkCpuUsage();
  // The device description of the device report (compact JSON).
  QString makeDeviceInfoJson();

  QString cpuInfoText();
  QString gpuInfoText();
  QString memoryInfoText();
  QString delayInfoText();
  QString lossRateInfoText();
  // Dispatcher thread: asks the address-echo service and emits
  // getipInfoFinish.
  void queryPublicIp();
  // GET <base>/ip on this thread (at most a few seconds): the reply body as
  // simplified Latin-1 text; empty on any failure or without a base.
  static QString fetchPublicAddress(const QString& base);

  // Where the test sound lives in the data folder.
  static QString testSoundPath();

 signals:
  void cameraFrameRefreshed(int rotation, bool mirrored, int frametoken, int width, int height);
  void microphoneVolumeChanged(int volume);
  void speakerVolumeChanged(int volume);
  void testAudioIsOver();
  void getipInfoFinish(QString);
  void cameraSwitched(QString deviceName, QString deviceID, bool success);
  void microphoneSwitched(QString deviceName, QString deviceID, bool success);
  void speakerSwitched(QString deviceName, QString deviceID, bool success);
  void currentAppCpuUsageChanged();
  void totalCpuUsageChanged();

 private:
  enum class Kind { Camera, Microphone, Speaker };
  QStringList listOf(Kind kind);
  int switchDevice(Kind kind, const QString& deviceName, const QString& deviceID, bool turnOn);
  static bool applyChoice(HXKit* kit, Kind kind, const DeviceChoice& choice);
  void applyStoredChoice(Kind kind);
  void storeChoice(Kind kind, const QString& name, const QString& id);
  QLEnvironmentSwitchConfiguration* choiceStore();
  // The stored id of the kind when the library lists that device (the
  // choice shown while no device of the kind is open), else empty.
  QString storedListedId(Kind kind);
  bool turnOn(Kind kind);
  void allOff(bool withCamera);
  bool inClass() const { return state_->inClass || (classRunning_ && classRunning_()); }
  QString defaultLabel() const;

  std::unique_ptr<DeviceStateRecord> state_;
  HXKit* kit_;
  std::unique_ptr<ZRMDeviceInfo> infoProvider_;
  std::shared_ptr<DeviceManagerLink> link_;
  std::shared_ptr<LocalTestDelegate> localTestDelegate_;
  std::shared_ptr<SpeakerVolumnCallback> speakerVolumeCallback_;
  std::shared_ptr<MicVolumnCallback> micVolumeCallback_;
  std::shared_ptr<SpeakerStateCallback> speakerStateCallback_;
  std::function<bool()> classRunning_;
  QLEnvironmentSwitchConfiguration* choiceStore_ = nullptr;
  // Lets a public-address query still queued on the dispatcher outlive the
  // manager: it runs under the lock only while alive, and the destructor
  // waits for a running one (bounded by the query's time-outs).
  struct Liveness {
    std::mutex lock;
    bool alive = true;
  };
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
  // Written by the timer thread, read by QML on the GUI thread.
  std::atomic<int> currentAppCpuUsage_{0};
  std::atomic<int> totalCpuUsage_{0};
};
