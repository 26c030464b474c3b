#include "qorclass/utils/DeviceManager.h"

#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QtQml>
#include <cmath>
#include <vector>

#include "HXKit.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLDeploy.h"
#include "qorclass/utils/QLDisPatch.h"
#include "qorclass/utils/QLPlatformUtils.h"
#include "qorclass/utils/QLSystemInfo.h"
#include "qorclass/utils/QLTestSeams.h"
#include "qorlen_deploy_config.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"

namespace {

// Read by the ticker's thread (existing()); made and deleted on the GUI thread.
std::atomic<DeviceManager*> gInstance{nullptr};

// The system code page of this platform is UTF-8.
std::string toCodePage(const QString& s) { return s.toUtf8().toStdString(); }
QString fromCodePage(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

int roundPercent(float usage) { return static_cast<int>(std::floor(static_cast<double>(usage) + 0.5)); }

bool hiddenDevice(const ZRMDeviceId& d) {
  return d.nameUtf8.rfind("HXADevice", 0) == 0 || d.nameUtf8.rfind("HXMDevice", 0) == 0;
}

// Each kind's picked device is kept as devices/<kind>Id and devices/<kind>Name.
const char* kindName(int kind) {
  static const char* const names[] = {"camera", "microphone", "speaker"};
  return names[kind];
}
QString kindKey(int kind, const char* field) {
  return QStringLiteral("devices/") + QString::fromLatin1(kindName(kind)) + QString::fromLatin1(field);
}

const char* const kTestSoundResource = ":/ResFiles/input_test_device_speaker.pcm";

}  // namespace

// --- companions ------------------------------------------------------------

int LocalTestDelegate::rotationOfFlags(uint16_t flags) {
  switch (flags & 0x18) {
    case 0x18:
      return 90;
    case 0x08:
      return 180;
    case 0x10:
      return 270;
    default:
      return 0;
  }
}

void LocalTestDelegate::onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> frame,
                                               std::shared_ptr<ZRMVideoFrameContext> context) {
  if (!frame || frame->isDMA()) return;
  const int rotation = rotationOfFlags(context ? context->flags : 0);
  const HXVideoSize size = frame->getImageSize();
  link_->with([&](DeviceManager& m) {
    int token = 0;
    GlobalFramePool::instance().putFrame(std::move(frame), 0, token);
    emit m.cameraFrameRefreshed(rotation, true, token, size.width, size.height);
  });
}

MicVolumnCallback::MicVolumnCallback(std::shared_ptr<DeviceManagerLink> link) : link_(std::move(link)) { init(10); }
void MicVolumnCallback::onVolume(int level) {
  link_->with([level](DeviceManager& m) { emit m.microphoneVolumeChanged(level * 2); });
}

SpeakerVolumnCallback::SpeakerVolumnCallback(std::shared_ptr<DeviceManagerLink> link) : link_(std::move(link)) {
  init(10);
}
void SpeakerVolumnCallback::onVolume(int level) {
  link_->with([level](DeviceManager& m) { emit m.speakerVolumeChanged(level * 2); });
}

void SpeakerStateCallback::onTestSpeakerFinished() {
  link_->with([](DeviceManager& m) { emit m.testAudioIsOver(); });
}

// --- the manager -------------------------------------------------------------

DeviceManager* DeviceManager::instance() {
  if (!gInstance.load()) gInstance = new DeviceManager(QLCallMgr::instance()->kit());
  return gInstance.load();
}

DeviceManager* DeviceManager::existing() { return gInstance.load(); }

void DeviceManager::destroyInstance() { delete gInstance.exchange(nullptr); }

QObject* DeviceManager::qmlProvider(QQmlEngine*, QJSEngine*) {
  DeviceManager* m = instance();
  // The manager outlives every engine; QML must not take it over.
  QQmlEngine::setObjectOwnership(m, QQmlEngine::CppOwnership);
  return m;
}

void DeviceManager::registerQmlType() {
  qmlRegisterSingletonType<DeviceManager>("Ql.DeviceManager", 1, 0, "DeviceManager", &DeviceManager::qmlProvider);
}

DeviceManager::DeviceManager(HXKit* kit, QObject* parent)
    : QObject(parent),
      state_(std::make_unique<DeviceStateRecord>()),
      kit_(kit),
      infoProvider_(std::make_unique<ZRMDeviceInfo>()),
      link_(std::make_shared<DeviceManagerLink>(this)),
      localTestDelegate_(std::make_shared<LocalTestDelegate>(link_)),
      speakerVolumeCallback_(std::make_shared<SpeakerVolumnCallback>(link_)),
      micVolumeCallback_(std::make_shared<MicVolumnCallback>(link_)),
      speakerStateCallback_(std::make_shared<SpeakerStateCallback>(link_)) {}

DeviceManager::~DeviceManager() {
  // Meters and delegates the library still holds find no owner from here on.
  link_->release();
  {
    std::lock_guard<std::mutex> g(liveness_->lock);
    liveness_->alive = false;
  }
  resetDeviceState();
}

void DeviceManager::setCurrentAppCpuUsage(float usage) {
  const int v = roundPercent(usage);
  if (currentAppCpuUsage_.exchange(v) != v) emit currentAppCpuUsageChanged();
}

void DeviceManager::setTotalCpuUsage(float usage) {
  const int v = roundPercent(usage);
  if (totalCpuUsage_.exchange(v) != v) emit totalCpuUsageChanged();
}

void DeviceManager::checkCpuUsage() {
  setCurrentAppCpuUsage(infoProvider_->cached_cpu_usage());
  setTotalCpuUsage(infoProvider_->cached_total_cpu_usage());
}

void DeviceManager::updateDeviceInfo() {
  if (kit_) kit_->updateDeviceInfo();
}

void DeviceManager::saveState() {
  if (!kit_) return;
  state_->camera = kit_->getSelectedCamera();
  state_->microphone = kit_->getSelectedMicrophone();
  state_->speaker = kit_->getSelectedSpeaker();
  state_->cameraOn = kit_->getCameraOn();
  state_->microphoneOn = kit_->getMicrophoneOn();
  state_->speakerOn = kit_->getSpeakerOn();
  state_->saved = true;
}

void DeviceManager::allOff(bool withCamera) {
  if (withCamera) kit_->setCameraOff();
  kit_->setMicrophoneOff();
  kit_->testSpeakerFinish();
  kit_->setSpeakerOff();
}

void DeviceManager::updateInfoAndSaveState() {
  if (!state_->testDelegateAdded) {
    if (kit_) {
      if (auto cm = kit_->getCallManager()) cm->addDelegate(localTestDelegate_);
    }
    state_->testDelegateAdded = true;
  }
  if (!kit_) return;
  kit_->updateDeviceInfo();
  saveState();
  state_->inClass = classRunning_ && classRunning_();
  if (!state_->inClass) allOff(true);
}

void DeviceManager::resetDeviceState() {
  if (state_->testDelegateAdded) {
    if (kit_) {
      if (auto cm = kit_->getCallManager()) cm->removeDelegate(localTestDelegate_);
    }
    state_->testDelegateAdded = false;
  }
  if (!state_->saved || !kit_) return;
  if (state_->inClass) {
    // Only the camera may have been changed by a test.
    kit_->testSpeakerFinish();
    if (!state_->cameraOn) kit_->setCameraOff();
    else if (!kit_->getCameraOn()) kit_->setCameraOn();
    state_->saved = false;
    state_->inClass = false;
    return;
  }
  allOff(true);
  kit_->testSpeakerFinish();
  if (state_->cameraOn)
    kit_->setCameraOn();
  else
    kit_->setCameraOff();
  if (state_->microphoneOn)
    kit_->setMicrophoneOn(nullptr);
  else
    kit_->setMicrophoneOff();
  if (state_->speakerOn)
    kit_->setSpeakerOn();
  else
    kit_->setSpeakerOff();
  state_->saved = false;
}

QString DeviceManager::defaultLabel() const {
  return QLSettings::instance()->languageType() == 0 ? tr("系统默认") : QStringLiteral("Default");
}

QStringList DeviceManager::listOf(Kind kind) {
  QStringList out;
  if (!kit_) return out;
  std::vector<ZRMDeviceId> devices;
  switch (kind) {
    case Kind::Camera:
      devices = kit_->getCameraList();
      break;
    case Kind::Microphone:
      devices = kit_->getMicrophoneList();
      break;
    case Kind::Speaker:
      devices = kit_->getSpeakerList();
      break;
  }
  QString label = defaultLabel();
  if (kind != Kind::Camera) {
    for (const auto& d : devices)
      if (d.isDefault) label += QStringLiteral("(") + QString::fromStdString(d.nameUtf8) + QStringLiteral(")");
  }
  for (const auto& d : devices) {
    if (hiddenDevice(d)) continue;
    QString shown;
    if (d.id == "zrmkit-99")
      shown = kind == Kind::Camera
                  ? defaultLabel() + QStringLiteral("(") + QString::fromStdString(d.nameUtf8) + QStringLiteral(")")
                  : label;
    else
      shown = QString::fromStdString(d.nameUtf8);
    out << shown << fromCodePage(d.id);
  }
  return out;
}

QStringList DeviceManager::cameraList() { return listOf(Kind::Camera); }
QStringList DeviceManager::microphoneList() { return listOf(Kind::Microphone); }
QStringList DeviceManager::speakerList() { return listOf(Kind::Speaker); }

// While no device of a kind is open the library names none: the stored
// choice is what will open.
QString DeviceManager::curCameraID() {
  if (!kit_) return QString();
  const QString id = fromCodePage(kit_->getSelectedCamera().id);
  return id.isEmpty() ? storedListedId(Kind::Camera) : id;
}
QString DeviceManager::curMicrophoneID() {
  if (!kit_) return QString();
  const QString id = QString::fromStdString(kit_->getSelectedMicrophone().id);
  return id.isEmpty() ? storedListedId(Kind::Microphone) : id;
}
QString DeviceManager::curSpeakerID() {
  if (!kit_) return QString();
  const QString id = fromCodePage(kit_->getSelectedSpeaker().id);
  return id.isEmpty() ? storedListedId(Kind::Speaker) : id;
}

// --- the picked devices ------------------------------------------------------

QLEnvironmentSwitchConfiguration* DeviceManager::choiceStore() {
  return choiceStore_ ? choiceStore_ : QLSettings::instance()->environmentConfig();
}

DeviceChoices DeviceManager::storedChoices() {
  DeviceChoices out;
  QLEnvironmentSwitchConfiguration* store = choiceStore();
  if (!store) return out;
  auto read = [store](int kind) {
    return DeviceChoice{store->settingValue(kindKey(kind, "Id")).toString(),
                        store->settingValue(kindKey(kind, "Name")).toString()};
  };
  out.camera = read(static_cast<int>(Kind::Camera));
  out.microphone = read(static_cast<int>(Kind::Microphone));
  out.speaker = read(static_cast<int>(Kind::Speaker));
  return out;
}

void DeviceManager::storeChoice(Kind kind, const QString& name, const QString& id) {
  QLEnvironmentSwitchConfiguration* store = choiceStore();
  if (!store || id.isEmpty()) return;
  store->setSettingValue(kindKey(static_cast<int>(kind), "Id"), id);
  store->setSettingValue(kindKey(static_cast<int>(kind), "Name"), name);
}

namespace {
std::vector<ZRMDeviceId> kitList(HXKit* kit, int kind) {
  switch (kind) {
    case 0:
      return kit->getCameraList();
    case 1:
      return kit->getMicrophoneList();
    default:
      return kit->getSpeakerList();
  }
}
}  // namespace

QString DeviceManager::storedListedId(Kind kind) {
  const DeviceChoices c = storedChoices();
  const DeviceChoice& choice = kind == Kind::Camera ? c.camera : kind == Kind::Microphone ? c.microphone : c.speaker;
  if (choice.id.isEmpty() || !kit_) return QString();
  const std::string id = toCodePage(choice.id);
  const std::string name = toCodePage(choice.name);
  const std::vector<ZRMDeviceId> devices = kitList(kit_, static_cast<int>(kind));
  for (const auto& d : devices)
    if (d.id == id) return choice.id;
  for (const auto& d : devices)
    if (!name.empty() && d.nameUtf8 == name) return fromCodePage(d.id);
  return QString();
}

bool DeviceManager::applyChoice(HXKit* kit, Kind kind, const DeviceChoice& choice) {
  if (!kit || choice.id.isEmpty()) return false;
  const char* what = kindName(static_cast<int>(kind));
  const std::string id = toCodePage(choice.id);
  const std::string name = toCodePage(choice.name);
  const std::vector<ZRMDeviceId> devices = kitList(kit, static_cast<int>(kind));
  // The id tells apart devices of one name; the name finds a device whose id
  // changed (plugged into another port).
  const ZRMDeviceId* found = nullptr;
  for (const auto& d : devices)
    if (!found && d.id == id) found = &d;
  for (const auto& d : devices)
    if (!found && !name.empty() && d.nameUtf8 == name) found = &d;
  if (!found) {
    LOGFMTI("[%s] the %s picked before (%s, %s) is not connected: the system default is used",
            "DeviceManager::applyChoices", what, name.c_str(), id.c_str());
    return false;
  }
  ZRMDeviceId selected;
  switch (kind) {
    case Kind::Camera:
      selected = kit->getSelectedCamera();
      break;
    case Kind::Microphone:
      selected = kit->getSelectedMicrophone();
      break;
    case Kind::Speaker:
      selected = kit->getSelectedSpeaker();
      break;
  }
  if (selected.id == found->id) return true;
  ZRMDeviceId device = *found;
  if (device.name.empty()) device.name = device.nameUtf8;
  LOGFMTI("[%s] the %s picked before is used: %s (%s)", "DeviceManager::applyChoices", what,
          device.nameUtf8.c_str(), device.id.c_str());
  switch (kind) {
    case Kind::Camera:
      return kit->selectCamera(device);
    case Kind::Microphone:
      return kit->selectMicrophone(device);
    case Kind::Speaker:
      return kit->selectSpeaker(device);
  }
  return false;
}

void DeviceManager::applyChoices(HXKit* kit, const DeviceChoices& choices) {
  applyChoice(kit, Kind::Camera, choices.camera);
  applyChoice(kit, Kind::Microphone, choices.microphone);
  applyChoice(kit, Kind::Speaker, choices.speaker);
}

void DeviceManager::applyStoredChoice(Kind kind) {
  const DeviceChoices c = storedChoices();
  applyChoice(kit_, kind, kind == Kind::Camera ? c.camera : kind == Kind::Microphone ? c.microphone : c.speaker);
}

bool DeviceManager::turnOn(Kind kind) {
  switch (kind) {
    case Kind::Camera:
      return kit_->setCameraOn();
    case Kind::Microphone:
      return kit_->setMicrophoneOn(micVolumeCallback_);
    case Kind::Speaker:
      return kit_->setSpeakerOn();
  }
  return false;
}

int DeviceManager::switchDevice(Kind kind, const QString& deviceName, const QString& deviceID, bool ensureOn) {
  ZRMDeviceId device;
  device.name = toCodePage(deviceName);
  device.id = toCodePage(deviceID);
  bool selected = false;
  if (kit_) {
    switch (kind) {
      case Kind::Camera:
        selected = kit_->selectCamera(device);
        break;
      case Kind::Microphone:
        selected = kit_->selectMicrophone(device);
        break;
      case Kind::Speaker:
        selected = kit_->selectSpeaker(device);
        break;
    }
  }
  auto report = [&](bool ok) {
    switch (kind) {
      case Kind::Camera:
        emit cameraSwitched(deviceName, deviceID, ok);
        break;
      case Kind::Microphone:
        emit microphoneSwitched(deviceName, deviceID, ok);
        break;
      case Kind::Speaker:
        emit speakerSwitched(deviceName, deviceID, ok);
        break;
    }
  };
  if (!selected) {
    report(false);
    return -1;
  }
  storeChoice(kind, deviceName, deviceID);
  report(true);
  if (!ensureOn) return 1;
  bool on = false;
  switch (kind) {
    case Kind::Camera:
      on = kit_->getCameraOn();
      break;
    case Kind::Microphone:
      on = kit_->getMicrophoneOn();
      break;
    case Kind::Speaker:
      on = kit_->getSpeakerOn();
      break;
  }
  if (on) return 1;
  return turnOn(kind) ? 1 : 0;
}

int DeviceManager::switchCamera(QString n, QString id) { return switchDevice(Kind::Camera, n, id, true); }
int DeviceManager::switchMicrophone(QString n, QString id) { return switchDevice(Kind::Microphone, n, id, true); }
int DeviceManager::switchSpeaker(QString n, QString id) { return switchDevice(Kind::Speaker, n, id, true); }
int DeviceManager::switchCameraOnly(QString n, QString id) { return switchDevice(Kind::Camera, n, id, false); }
int DeviceManager::switchMicrophoneOnly(QString n, QString id) {
  return switchDevice(Kind::Microphone, n, id, false);
}
int DeviceManager::switchSpeakerOnly(QString n, QString id) { return switchDevice(Kind::Speaker, n, id, false); }

bool DeviceManager::ctrlCurCamera(bool on) {
  if (!kit_) return false;
  if (on && kit_->setCameraOn()) return true;
  kit_->setCameraOff();
  return !on;
}

bool DeviceManager::ctrlCurMicrophone(bool on) {
  if (!kit_) return false;
  if (on && kit_->setMicrophoneOn(micVolumeCallback_)) return true;
  kit_->setMicrophoneOff();
  return !on;
}

bool DeviceManager::ctrlCurSpeaker(bool on) {
  if (!kit_) return false;
  if (on && kit_->setSpeakerOn()) return true;
  kit_->setSpeakerOff();
  return !on;
}

QString DeviceManager::testSoundPath() {
  return QLCache::appDataPath + QStringLiteral("/input_test_device_speaker.pcm");
}

int DeviceManager::ctrlCurSpeakerTest(bool start) {
  if (!kit_) return 0;
  if (!start) {
    kit_->testSpeakerFinish();
    return 1;
  }
  const QString path = testSoundPath();
  if (!QFileInfo::exists(path)) {
    if (!QFile::exists(QString::fromLatin1(kTestSoundResource))) {
      LOGFMTW("[%s] the test sound resource is missing", "DeviceManager::ctrlCurSpeakerTest");
      return -1;
    }
    if (!QFile::copy(QString::fromLatin1(kTestSoundResource), path)) {
      LOGFMTW("[%s] the test sound cannot be copied to %s", "DeviceManager::ctrlCurSpeakerTest",
              path.toUtf8().constData());
      return -2;
    }
  }
  return kit_->testSpeakerStart(toCodePage(path), speakerVolumeCallback_, speakerStateCallback_) ? 1 : 0;
}

void DeviceManager::stopDeviceTest() {
  if (!kit_) return;
  if (!inClass()) {
    allOff(true);
    return;
  }
  kit_->testSpeakerFinish();
  if (state_->saved && !state_->cameraOn) kit_->setCameraOff();
}

bool DeviceManager::prepareToTestCamera() {
  if (!kit_) return false;
  // In a class the preview shows the camera the class sends.
  bool on = false;
  if (inClass()) {
    on = kit_->getCameraOn() || kit_->setCameraOn();
  } else {
    allOff(false);
    on = kit_->setCameraOn();
  }
  if (on) applyStoredChoice(Kind::Camera);
  return on;
}

bool DeviceManager::prepareToTestMicrophone() {
  if (!kit_) return false;
  if (inClass()) {
    kit_->testSpeakerFinish();
  } else {
    kit_->setCameraOff();
    kit_->testSpeakerFinish();
    kit_->setSpeakerOff();
  }
  const bool on = kit_->setMicrophoneOn(micVolumeCallback_);
  if (on) applyStoredChoice(Kind::Microphone);
  return on;
}

bool DeviceManager::prepareToTestSpeaker() {
  if (!kit_) return false;
  bool on = false;
  if (inClass()) {
    kit_->testSpeakerFinish();
    on = kit_->getSpeakerOn() || kit_->setSpeakerOn();
  } else {
    kit_->setCameraOff();
    kit_->setMicrophoneOff();
    kit_->testSpeakerFinish();
    on = kit_->setSpeakerOn();
  }
  if (on) applyStoredChoice(Kind::Speaker);
  return on;
}

void DeviceManager::setTextToClipboard(QString contents) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) app->clipboard()->setText(contents);
}

// --- machine facts -------------------------------------------------------

QString DeviceManager::cpuInfoText() { return QString::fromStdString(infoProvider_->get_cpu_info()); }

QString DeviceManager::gpuInfoText() {
  std::vector<std::string> gpus;
  infoProvider_->get_gpu_info(gpus);
  return gpus.empty() ? tr("未知") : fromCodePage(gpus.front());
}

QString DeviceManager::memoryInfoText() {
  uint64_t available = 0;
  uint64_t total = 0;
  getPhysicalMemory(available, total);
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  return tr("总容量为%1GB(剩余%2GB可用)")
      .arg(static_cast<double>(total) / kGiB, 0, 'f', 2)
      .arg(static_cast<double>(available) / kGiB, 0, 'f', 2);
}

QString DeviceManager::delayInfoText() {
  if (!kit_) return QString();
  const int rtt = kit_->avgRTT();
  return rtt == -1 ? tr("未统计") : QStringLiteral("%1ms").arg(rtt);
}

QString DeviceManager::lossRateInfoText() {
  if (!kit_) return QString();
  const int loss = kit_->averageLossRateDown();
  return loss == -1 ? tr("未统计") : QStringLiteral("%1%").arg(loss);
}

QStringList DeviceManager::deviceInfo() {
  QStringList out;
  out << QSysInfo::prettyProductName() << QStringLiteral(QORLEN_VERSION_TEXT) << cpuInfoText() << gpuInfoText()
      << memoryInfoText() << delayInfoText() << lossRateInfoText() << tr("未知");
  QLDisPatch::instance()->addTask([this, live = liveness_] {
    std::lock_guard<std::mutex> g(live->lock);
    if (live->alive) queryPublicIp();
  });
  return out;
}

QString DeviceManager::fetchPublicAddress(const QString& base) {
  if (base.isEmpty()) return QString();
  QNetworkAccessManager nam;
  QNetworkRequest req(QUrl(base + QStringLiteral("/ip")));
  req.setTransferTimeout(2000);
  // The test variants: each test process brings its own CA.
  const QString testBundle = QLTestSeams::instance().caBundleOrEmpty();
  if (!testBundle.isEmpty()) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(testBundle));
    req.setSslConfiguration(ssl);
  }
  QNetworkReply* reply = nam.get(req);
  QEventLoop loop;
  QObject::connect(&nam, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
  // The transfer time-out ends a silent service; this bounds a slow one.
  QTimer::singleShot(4000, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  if (!reply->isFinished()) reply->abort();
  QString address;
  if (reply->error() == QNetworkReply::NoError) address = QString::fromLatin1(reply->readAll()).simplified();
  delete reply;
  return address;
}

void DeviceManager::queryPublicIp() {
  QString address = fetchPublicAddress(QLDeploy::instance().ipEchoServer());
  if (address.isEmpty()) address = tr("未知");
  const QString delay = delayInfoText();
  const QString loss = lossRateInfoText();
  LOGFMTD(
      "[%s] osVersion:[%s] softwareVersion:[%s] cpuInfo:[%s] gpuInfo:[%s] ramInfo:[%s] delayInfo:[%s] "
      "oacketLossRate:[%s] ipInfo:[%s]",
      "DeviceManager::queryPublicIp", QSysInfo::prettyProductName().toUtf8().constData(), QORLEN_VERSION_TEXT,
      cpuInfoText().toUtf8().constData(), gpuInfoText().toUtf8().constData(), memoryInfoText().toUtf8().constData(),
      delay.toUtf8().constData(), loss.toUtf8().constData(), address.toUtf8().constData());
  emit getipInfoFinish(address);
}

QString DeviceManager::makeDeviceInfoJson() {
  uint64_t available = 0;
  uint64_t total = 0;
  getPhysicalMemory(available, total);
  QJsonObject o;
  o.insert(QStringLiteral("system"), QSysInfo::prettyProductName());
  o.insert(QStringLiteral("deviceModel"), getDeviceModel());
  o.insert(QStringLiteral("appVersion"), QStringLiteral(QORLEN_VERSION_TEXT));
  o.insert(QStringLiteral("cpu"), cpuInfoText());
  o.insert(QStringLiteral("gpu"), gpuInfoText());
  o.insert(QStringLiteral("memory"), QString::number(total));
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
