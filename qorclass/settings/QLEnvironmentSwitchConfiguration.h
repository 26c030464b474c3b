#pragma once
// The client's persisted switches in the INI file "conf" of the data folder:
// the server line (which decides QLCache::appEnv at start), the real or
// simulated login, tip and mute flags, the language, and keys other client
// classes keep here (storage folder, last login, skipped upgrade versions).
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

class QLEnvironmentSwitchConfiguration : public QObject {
  Q_OBJECT
 public:
  // Other stored values are kept as they are (a fixed int type holds them).
  enum LineStateEnum : int { Online = 0, Offline = 1 };
  Q_ENUM(LineStateEnum)

 private:
  Q_PROPERTY(LineStateEnum lineState READ lineState WRITE setLineState NOTIFY lineStateChanged)
  Q_PROPERTY(bool loginState READ loginState WRITE changeLoginState NOTIFY loginStateChanged)
  Q_PROPERTY(bool desktopSharingTipEnable READ desktopSharingTipEnable WRITE setDesktopSharingTipEnable NOTIFY
                 desktopSharingTipEnableChanged)
  Q_PROPERTY(bool activeRecordTipEnable READ activeRecordTipEnable WRITE setActiveRecordTipEnable NOTIFY
                 activeRecordTipEnableChanged)
  Q_PROPERTY(bool shareScreenMute READ shareScreenMute WRITE setShareScreenMute NOTIFY shareScreenMuteChanged)
  Q_PROPERTY(bool voiceShareTipEnable READ voiceShareTipEnable WRITE setVoiceShareTipEnable NOTIFY
                 voiceShareTipEnableChanged)
  Q_PROPERTY(int languageType READ languageType WRITE setLanguageType NOTIFY languageTypeChanged)

 public:
  // Opens QLCache::appDataPath + "/conf" and decides the line.
  explicit QLEnvironmentSwitchConfiguration(QObject* parent = nullptr);

  LineStateEnum lineState() const { return lineState_; }
  bool loginState() const { return loginState_; }
  // The simulated-login switch counts only off the production line.
  bool useRealLogin() const { return lineState_ == Online || loginState_; }
  bool firstTimeOpen() const { return firstTimeOpen_; }
  bool desktopSharingTipEnable() const { return desktopSharingTipEnable_; }
  bool activeRecordTipEnable() const { return activeRecordTipEnable_; }
  bool shareScreenMute() const { return shareScreenMute_; }
  bool voiceShareTipEnable() const { return voiceShareTipEnable_; }
  int languageType() const { return languageType_; }
  QString storageFolder() const { return storageFolder_; }
  QString filePath() const { return settings_.fileName(); }

  void setLineState(LineStateEnum state);
  void setDesktopSharingTipEnable(bool v);
  void setActiveRecordTipEnable(bool v);
  void setShareScreenMute(bool v);
  void setVoiceShareTipEnable(bool v);
  void setLanguageType(int v);

  QVariant settingValue(const QString& key, const QVariant& defaultValue = QVariant()) const;
  void setSettingValue(const QString& key, const QVariant& value);
  void readLastLoginInfo(int& type, QString& phone, QString& email) const;
  void writeLastLoginInfo(int type, const QString& phone, const QString& email);
  void setStorageFolder(const QString& folder);
  int skipMinVersion() const;
  int skipTargetVersion() const;
  void setSkipMinVersion(int v);
  void setSkipTargetVersion(int v);

 public slots:
  void changeLineState(LineStateEnum state);
  void changeLoginState(bool state);

 signals:
  void lineStateChanged();
  void loginStateChanged();
  void desktopSharingTipEnableChanged();
  void activeRecordTipEnableChanged();
  void shareScreenMuteChanged();
  void voiceShareTipEnableChanged();
  void languageTypeChanged();

 private:
  // Writes one key at once; the file stays readable by the user only.
  void store(const QString& key, const QVariant& value);
  void setFlag(bool& field, bool v, const char* key, void (QLEnvironmentSwitchConfiguration::*signal)());

  QSettings settings_;
  LineStateEnum lineState_ = Online;
  bool loginState_ = true;
  bool firstTimeOpen_ = true;
  bool desktopSharingTipEnable_ = true;
  bool voiceShareTipEnable_ = true;
  bool activeRecordTipEnable_ = true;
  bool shareScreenMute_ = true;
  int languageType_ = -1;
  QString storageFolder_;
};
