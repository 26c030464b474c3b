#pragma once
// The client's preferences for the QML interface: interface language within
// the languages the brand allows (and its translation), the storage folder
// for screenshots and recordings, the last login form, interface switches,
// and the persisted switches forwarded from the conf file.
#include <QObject>
#include <QString>

class QTranslator;
class QLBrandConfig;
class QLEnvironmentSwitchConfiguration;

class QLSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(int lastLoginType READ lastLoginType CONSTANT)
  Q_PROPERTY(QString lastLoginPhone READ lastLoginPhone CONSTANT)
  Q_PROPERTY(QString lastLoginEmail READ lastLoginEmail CONSTANT)
  Q_PROPERTY(QString fontName READ fontName CONSTANT)
  Q_PROPERTY(bool p2pEnable READ p2pEnable WRITE setP2pEnable NOTIFY p2pEnableChanged)
  Q_PROPERTY(int languageType READ languageType WRITE setLanguageType NOTIFY languageTypeChanged)
  Q_PROPERTY(bool autoLanguage READ autoLanguage WRITE setAutoLanguage NOTIFY autoLanguageChanged)
  Q_PROPERTY(bool operationGuideShow READ operationGuideShow WRITE setOperationGuideShow NOTIFY
                 operationGuideShowChanged)
  Q_PROPERTY(bool videoInfoVisible READ videoInfoVisible WRITE setVideoInfoVisible NOTIFY videoInfoVisibleChanged)
  Q_PROPERTY(bool desktopSharingTipEnable READ desktopSharingTipEnable WRITE setDesktopSharingTipEnable NOTIFY
                 desktopSharingTipEnableChanged)
  Q_PROPERTY(bool activeRecordTipEnable READ activeRecordTipEnable WRITE setActiveRecordTipEnable NOTIFY
                 activeRecordTipEnableChanged)
  Q_PROPERTY(bool voiceShareTipEnable READ voiceShareTipEnable WRITE setVoiceShareTipEnable NOTIFY
                 voiceShareTipEnableChanged)
  Q_PROPERTY(bool shareScreenMute READ shareScreenMute WRITE setShareScreenMute NOTIFY shareScreenMuteChanged)
  Q_PROPERTY(int lineState READ lineState WRITE setLineState NOTIFY lineStateChanged)
  Q_PROPERTY(bool loginState READ loginState WRITE setLoginState NOTIFY loginStateChanged)

 public:
  static QLSettings* instance();
  // instance() is the one the program uses; tests make their own.
  explicit QLSettings(QObject* parent = nullptr);
  ~QLSettings() override;

  QLBrandConfig* brand() const { return brand_; }
  // Completes the set-up on the current data folder (once) and returns the
  // persisted switches.
  QLEnvironmentSwitchConfiguration* environmentConfig();

  Q_INVOKABLE bool isChineseLang() const { return languageType_ == 0; }
  Q_INVOKABLE void setStorageFolder(const QString& folder);
  Q_INVOKABLE QString currentFolder(bool isOpen = false);
  Q_INVOKABLE QString latestStorageFolder();
  Q_INVOKABLE void writeLastLoginInfo(int type, const QString& phone, const QString& email);
  QString storageFolder();
  QString subFolderName() const { return subFolderName_; }
  bool translatorInstalled() const { return translatorInstalled_; }

  int lastLoginType() const { return lastLoginType_; }
  QString lastLoginPhone() const { return lastLoginPhone_; }
  QString lastLoginEmail() const { return lastLoginEmail_; }
  QString fontName() const { return fontName_; }
  void setFontName(const QString& name) { fontName_ = name; }
  bool p2pEnable() const { return p2pEnable_; }
  int languageType() const { return languageType_; }
  bool autoLanguage() const { return autoLanguage_; }
  bool operationGuideShow() const { return operationGuideShow_; }
  bool videoInfoVisible() const { return videoInfoVisible_; }
  bool desktopSharingTipEnable() const;
  bool activeRecordTipEnable() const;
  bool voiceShareTipEnable() const;
  bool shareScreenMute() const;
  int lineState() const;
  bool loginState() const;

  void setP2pEnable(bool v);
  void setLanguageType(int type);
  void setAutoLanguage(bool on);
  void setOperationGuideShow(bool v);
  void setVideoInfoVisible(bool v);
  void setDesktopSharingTipEnable(bool v);
  void setActiveRecordTipEnable(bool v);
  void setVoiceShareTipEnable(bool v);
  void setShareScreenMute(bool v);
  void setLineState(int state);
  void setLoginState(bool state);

 public slots:
  void changeLineState(int state);
  void changeLoginState(bool state);

 signals:
  void p2pEnableChanged();
  void languageTypeChanged();
  void autoLanguageChanged();
  void operationGuideShowChanged();
  void videoInfoVisibleChanged();
  void desktopSharingTipEnableChanged();
  void activeRecordTipEnableChanged();
  void voiceShareTipEnableChanged();
  void shareScreenMuteChanged();
  void lineStateChanged();
  void loginStateChanged();
  void storageFolderChanged();

 private:
  void completeSetUp();
  void ensureDefaultFolder();
  // The folder the user chose: a trailing product sub-folder is taken off.
  QString userFolder(const QString& folder) const;
  void persist(const char* key, const QVariant& value);

  QString currentFolder_;
  QString latestFolder_;
  QString subFolderName_;
  QLEnvironmentSwitchConfiguration* environment_ = nullptr;  // child
  QLBrandConfig* brand_ = nullptr;                            // child
  int lastLoginType_ = -1;
  QString lastLoginPhone_, lastLoginEmail_;
  QString fontName_;
  bool p2pEnable_ = true;
  bool autoLanguage_ = false;
  int languageType_ = -1;
  bool translatorInstalled_ = false;
  QTranslator* translator_ = nullptr;  // child
  bool operationGuideShow_ = true;
  bool videoInfoVisible_ = false;
};
