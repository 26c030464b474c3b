#include "qorclass/settings/QLSettings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QTranslator>
#include <QUrl>

#include "qorclass/res/QLResources.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"

QLSettings* QLSettings::instance() {
  static QLSettings* s = new QLSettings;
  return s;
}

QLSettings::QLSettings(QObject* parent)
    : QObject(parent), brand_(new QLBrandConfig(this)), translator_(new QTranslator(this)) {
  qorlenInitResources();
  brand_->loadConfig(QLBrandConfig::kResourcePath);
}

QLSettings::~QLSettings() {
  if (translatorInstalled_) QCoreApplication::removeTranslator(translator_);
}

QLEnvironmentSwitchConfiguration* QLSettings::environmentConfig() {
  completeSetUp();
  return environment_;
}

void QLSettings::persist(const char* key, const QVariant& value) {
  if (environment_) environment_->setSettingValue(key, value);
}

void QLSettings::completeSetUp() {
  if (environment_) return;
  environment_ = new QLEnvironmentSwitchConfiguration(this);
  if (brand_->isCustomLanguages()) {
    const QList<int> list = brand_->languageList();
    if (list.contains(-1)) {
      setAutoLanguage(true);
    } else if (!list.contains(languageType_) && !list.isEmpty()) {
      if (autoLanguage_) {
        autoLanguage_ = false;
        persist("settings/autoLanguage", false);
        emit autoLanguageChanged();
      }
      setLanguageType(list.first());
    }
  } else if (environment_->settingValue("settings/autoLanguage", true).toBool()) {
    setAutoLanguage(true);
  } else {
    setAutoLanguage(false);
    const int stored = environment_->settingValue("settings/languageType", -1).toInt();
    if (stored == -1) setAutoLanguage(true);
    else setLanguageType(stored);
  }
  subFolderName_ = QString("/%1 Files").arg(brand_->product());
  // The stored folder is the effective one; the user chose it without the
  // product sub-folder.
  currentFolder_ = environment_->storageFolder();
  latestFolder_ = userFolder(currentFolder_);
  environment_->readLastLoginInfo(lastLoginType_, lastLoginPhone_, lastLoginEmail_);
  p2pEnable_ = environment_->settingValue("P2p/enable", true).toBool();
  operationGuideShow_ = environment_->settingValue("classroom/operationGuideShow", true).toBool();
  videoInfoVisible_ = environment_->settingValue("VideoInfo/visible", false).toBool();
}

QString QLSettings::userFolder(const QString& folder) const {
  if (!subFolderName_.isEmpty() && folder.endsWith(subFolderName_)) return folder.left(folder.size() - subFolderName_.size());
  return folder;
}

void QLSettings::setAutoLanguage(bool on) {
  if (on == autoLanguage_) return;
  if (on) {
    // The system language (the default locale unless the program set one).
    setLanguageType(QLocale().language() == QLocale::Chinese ? 0 : 1);
  }
  autoLanguage_ = on;
  persist("settings/autoLanguage", on);
  emit autoLanguageChanged();
}

void QLSettings::setLanguageType(int type) {
  if (autoLanguage_ || type == languageType_) return;
  languageType_ = type;
  translator_->load(type == 0 ? QStringLiteral(":/QLLanguage/Ql_CN.qm") : QStringLiteral(":/QLLanguage/Ql_US.qm"));
  if (!translatorInstalled_) translatorInstalled_ = QCoreApplication::installTranslator(translator_);
  if (environment_) environment_->setLanguageType(type);
  emit languageTypeChanged();
}

void QLSettings::ensureDefaultFolder() {
  if (!currentFolder_.isEmpty()) return;
  currentFolder_ = QDir::homePath() + "/Documents" + subFolderName_;
  if (environment_) environment_->setStorageFolder(currentFolder_);
}

QString QLSettings::storageFolder() {
  ensureDefaultFolder();
  return currentFolder_;
}

QString QLSettings::currentFolder(bool isOpen) {
  ensureDefaultFolder();
  if (isOpen) {
    QDir().mkpath(currentFolder_);
    // Opening needs the desktop services of a GUI application.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      QDesktopServices::openUrl(QUrl("file:///" + currentFolder_));
  }
  return currentFolder_;
}

void QLSettings::setStorageFolder(const QString& folder) {
  latestFolder_ = userFolder(folder);
  const QString effective = latestFolder_ + subFolderName_;
  QDir().mkpath(effective);
  if (effective == currentFolder_) return;
  currentFolder_ = effective;
  emit storageFolderChanged();
  if (environment_) environment_->setStorageFolder(effective);
}

QString QLSettings::latestStorageFolder() {
  if (latestFolder_.isEmpty()) latestFolder_ = QDir::homePath() + "/Documents";
  return latestFolder_;
}

void QLSettings::writeLastLoginInfo(int type, const QString& phone, const QString& email) {
  lastLoginType_ = type;
  lastLoginPhone_ = phone;
  lastLoginEmail_ = email;
  if (environment_) environment_->writeLastLoginInfo(type, phone, email);
}

void QLSettings::setP2pEnable(bool v) {
  if (v == p2pEnable_) return;
  p2pEnable_ = v;
  persist("P2p/enable", v);
  emit p2pEnableChanged();
}

void QLSettings::setOperationGuideShow(bool v) {
  if (v == operationGuideShow_) return;
  operationGuideShow_ = v;
  persist("classroom/operationGuideShow", v);
  emit operationGuideShowChanged();
}

void QLSettings::setVideoInfoVisible(bool v) {
  if (v == videoInfoVisible_) return;
  videoInfoVisible_ = v;
  persist("VideoInfo/visible", v);
  emit videoInfoVisibleChanged();
}

bool QLSettings::desktopSharingTipEnable() const { return environment_ ? environment_->desktopSharingTipEnable() : true; }
bool QLSettings::activeRecordTipEnable() const { return environment_ ? environment_->activeRecordTipEnable() : true; }
bool QLSettings::voiceShareTipEnable() const { return environment_ ? environment_->voiceShareTipEnable() : true; }
bool QLSettings::shareScreenMute() const { return environment_ ? environment_->shareScreenMute() : true; }
int QLSettings::lineState() const { return environment_ ? environment_->lineState() : 0; }
bool QLSettings::loginState() const { return environment_ ? environment_->loginState() : true; }

void QLSettings::setDesktopSharingTipEnable(bool v) {
  if (!environment_ || v == environment_->desktopSharingTipEnable()) return;
  environment_->setDesktopSharingTipEnable(v);
  emit desktopSharingTipEnableChanged();
}

void QLSettings::setActiveRecordTipEnable(bool v) {
  if (!environment_ || v == environment_->activeRecordTipEnable()) return;
  environment_->setActiveRecordTipEnable(v);
  emit activeRecordTipEnableChanged();
}

void QLSettings::setVoiceShareTipEnable(bool v) {
  if (!environment_ || v == environment_->voiceShareTipEnable()) return;
  environment_->setVoiceShareTipEnable(v);
  emit voiceShareTipEnableChanged();
}

void QLSettings::setShareScreenMute(bool v) {
  if (!environment_ || v == environment_->shareScreenMute()) return;
  environment_->setShareScreenMute(v);
  emit shareScreenMuteChanged();
}

void QLSettings::setLineState(int state) {
  if (!environment_ || state == environment_->lineState()) return;
  environment_->setLineState(static_cast<QLEnvironmentSwitchConfiguration::LineStateEnum>(state));
  emit lineStateChanged();
}

void QLSettings::changeLineState(int state) {
  if (!environment_) return;
  environment_->changeLineState(static_cast<QLEnvironmentSwitchConfiguration::LineStateEnum>(state));
  emit lineStateChanged();
}

void QLSettings::setLoginState(bool state) {
  if (!environment_ || state == environment_->loginState()) return;
  environment_->changeLoginState(state);
  emit loginStateChanged();
}

void QLSettings::changeLoginState(bool state) {
  if (environment_) environment_->changeLoginState(state);
}
