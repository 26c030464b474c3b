#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLocale>

#include "qorbasekits/cache/QLCache.h"

QLEnvironmentSwitchConfiguration::QLEnvironmentSwitchConfiguration(QObject* parent)
    : QObject(parent), settings_(QLCache::appDataPath + "/conf", QSettings::IniFormat) {
  const int line = settings_.value("envSwitch/line", -1).toInt();
  if (line == -1) {
    store("envSwitch/login", true);
    store("envSwitch/line", 0);
    loginState_ = true;
    lineState_ = Online;
    QLCache::appEnv = "prod";
  } else {
    loginState_ = settings_.value("envSwitch/login", false).toBool();
    lineState_ = static_cast<LineStateEnum>(line == 0 ? 1 : 0);  // differs, so setLineState writes
    setLineState(static_cast<LineStateEnum>(line));
    QLCache::appEnv = line == 1 ? "dev" : "prod";
  }
  firstTimeOpen_ = settings_.value("startup/firstTimeOpen", true).toBool();
  store("startup/firstTimeOpen", false);
  desktopSharingTipEnable_ = settings_.value("desktopSharing/tipEnable", true).toBool();
  voiceShareTipEnable_ = settings_.value("desktopSharing/voiceShareTipEnable", true).toBool();
  activeRecordTipEnable_ = settings_.value("activeRecord/tipEnable", true).toBool();
  shareScreenMute_ = settings_.value("desktopSharing/mute", true).toBool();
  int lang = settings_.value("settings/languageType", -1).toInt();
  if (lang >= 2) lang = -1;
  if (lang == -1) lang = QLocale().language() == QLocale::Chinese ? 0 : 1;
  languageType_ = lang;
  storageFolder_ = settings_.value("settings/storageFolder", "").toString();
}

void QLEnvironmentSwitchConfiguration::store(const QString& key, const QVariant& value) {
  settings_.setValue(key, value);
  settings_.sync();
  ::chmod(QFile::encodeName(settings_.fileName()).constData(), 0600);
}

void QLEnvironmentSwitchConfiguration::setFlag(bool& field, bool v, const char* key,
                                               void (QLEnvironmentSwitchConfiguration::*signal)()) {
  if (field == v) return;
  field = v;
  store(key, v);
  emit(this->*signal)();
}

void QLEnvironmentSwitchConfiguration::setLineState(LineStateEnum state) {
  if (lineState_ == state) return;
  lineState_ = state;
  store("envSwitch/line", static_cast<int>(state));
  emit lineStateChanged();
}

void QLEnvironmentSwitchConfiguration::changeLineState(LineStateEnum state) {
  QLCache::appEnv = state != Online ? "dev" : "prod";
  setLineState(state);
}

void QLEnvironmentSwitchConfiguration::changeLoginState(bool state) {
  setFlag(loginState_, state, "envSwitch/login", &QLEnvironmentSwitchConfiguration::loginStateChanged);
}

void QLEnvironmentSwitchConfiguration::setDesktopSharingTipEnable(bool v) {
  setFlag(desktopSharingTipEnable_, v, "desktopSharing/tipEnable",
          &QLEnvironmentSwitchConfiguration::desktopSharingTipEnableChanged);
}

void QLEnvironmentSwitchConfiguration::setActiveRecordTipEnable(bool v) {
  setFlag(activeRecordTipEnable_, v, "activeRecord/tipEnable",
          &QLEnvironmentSwitchConfiguration::activeRecordTipEnableChanged);
}

void QLEnvironmentSwitchConfiguration::setShareScreenMute(bool v) {
  setFlag(shareScreenMute_, v, "desktopSharing/mute", &QLEnvironmentSwitchConfiguration::shareScreenMuteChanged);
}

void QLEnvironmentSwitchConfiguration::setVoiceShareTipEnable(bool v) {
  setFlag(voiceShareTipEnable_, v, "desktopSharing/voiceShareTipEnable",
          &QLEnvironmentSwitchConfiguration::voiceShareTipEnableChanged);
}

void QLEnvironmentSwitchConfiguration::setLanguageType(int v) {
  languageType_ = v;
  store("settings/languageType", v);
  emit languageTypeChanged();
}

QVariant QLEnvironmentSwitchConfiguration::settingValue(const QString& key, const QVariant& defaultValue) const {
  return settings_.value(key, defaultValue);
}

void QLEnvironmentSwitchConfiguration::setSettingValue(const QString& key, const QVariant& value) { store(key, value); }

void QLEnvironmentSwitchConfiguration::readLastLoginInfo(int& type, QString& phone, QString& email) const {
  type = settings_.value("lastLogin/type", type).toInt();
  phone = settings_.value("lastLogin/phone", phone).toString();
  email = settings_.value("lastLogin/email", email).toString();
}

void QLEnvironmentSwitchConfiguration::writeLastLoginInfo(int type, const QString& phone, const QString& email) {
  settings_.setValue("lastLogin/type", type);
  settings_.setValue("lastLogin/phone", phone);
  store("lastLogin/email", email);
}

void QLEnvironmentSwitchConfiguration::setStorageFolder(const QString& folder) {
  if (folder == storageFolder_) return;
  storageFolder_ = folder;
  store("settings/storageFolder", folder);
}

int QLEnvironmentSwitchConfiguration::skipMinVersion() const { return settings_.value("upgrade/skipMinVer", 0).toInt(); }

int QLEnvironmentSwitchConfiguration::skipTargetVersion() const {
  return settings_.value("upgrade/skipTargetVer", -1).toInt();
}

void QLEnvironmentSwitchConfiguration::setSkipMinVersion(int v) { store("upgrade/skipMinVer", v); }

void QLEnvironmentSwitchConfiguration::setSkipTargetVersion(int v) { store("upgrade/skipTargetVer", v); }

