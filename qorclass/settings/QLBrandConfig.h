#pragma once
// The brand of this build: company and product, install folder, classroom
// name, splash time, the interface languages offered and the service,
// privacy, help and invitation entries. Read once from the XML resource over
// built-in defaults; constant properties for QML.
#include <QList>
#include <QObject>
#include <QString>

class QLBrandConfig : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isEnableSplashScreen READ isEnableSplashScreen CONSTANT)
  Q_PROPERTY(bool isCustomLanguages READ isCustomLanguages CONSTANT)
  Q_PROPERTY(bool isEnableService READ isEnableService CONSTANT)
  Q_PROPERTY(bool isEnablePrivacy READ isEnablePrivacy CONSTANT)
  Q_PROPERTY(bool isEnableHelp READ isEnableHelp CONSTANT)
  Q_PROPERTY(bool isEnableInviteUrl READ isEnableInviteUrl CONSTANT)
  Q_PROPERTY(int splashScreenDuration READ splashScreenDuration CONSTANT)
  Q_PROPERTY(int defaultLanguage READ defaultLanguage CONSTANT)
  Q_PROPERTY(QString brandCode READ brandCode CONSTANT)
  Q_PROPERTY(QString company READ company CONSTANT)
  Q_PROPERTY(QString product READ product CONSTANT)
  Q_PROPERTY(QString installDir READ installDir CONSTANT)
  Q_PROPERTY(QString classroomName READ classroomName CONSTANT)
  Q_PROPERTY(QString serviceUrl READ serviceUrl CONSTANT)
  Q_PROPERTY(QString privacyUrl READ privacyUrl CONSTANT)
  Q_PROPERTY(QString email READ email CONSTANT)
  Q_PROPERTY(QString QRCode READ QRCode CONSTANT)
  Q_PROPERTY(QString Tel READ Tel CONSTANT)
  Q_PROPERTY(QList<int> languageList READ languageList CONSTANT)

 public:
  static constexpr const char* kResourcePath = ":/Icons/configure/Application.xml";

  explicit QLBrandConfig(QObject* parent = nullptr);

  // parseXml; the built-in defaults again when it fails.
  bool loadConfig(const QString& path);
  // False when the file cannot be opened; true otherwise, also for text
  // that is not XML (the defaults then stay).
  bool parseXml(const QString& path);
  void resetDefaults();

  bool isEnableSplashScreen() const { return m_isEnableSplashScreen; }
  bool isCustomLanguages() const { return m_isCustomLanguages; }
  bool isEnableService() const { return m_isEnableService; }
  bool isEnablePrivacy() const { return m_isEnablePrivacy; }
  bool isEnableHelp() const { return m_isEnableHelp; }
  bool isEnableInviteUrl() const { return m_isEnableInviteUrl; }
  int splashScreenDuration() const { return m_splashScreenDuration; }
  int defaultLanguage() const { return m_defaultLanguage; }
  QString brandCode() const { return m_brandCode; }
  QString company() const { return m_company; }
  QString product() const { return m_product; }
  QString installDir() const { return m_installDir; }
  QString classroomName() const { return m_classroomName; }
  QString serviceUrl() const { return m_serviceUrl; }
  QString privacyUrl() const { return m_privacyUrl; }
  QString email() const { return m_email; }
  QString QRCode() const { return m_QRCode; }
  QString Tel() const { return m_Tel; }
  QList<int> languageList() const { return m_languageList; }

 private:
  bool m_isEnableSplashScreen = true;
  bool m_isCustomLanguages = false;
  bool m_isEnableService = true;
  bool m_isEnablePrivacy = true;
  bool m_isEnableHelp = true;
  bool m_isEnableInviteUrl = false;
  int m_splashScreenDuration = -1;
  int m_defaultLanguage = -1;
  QString m_brandCode, m_company, m_product, m_installDir, m_classroomName;
  QString m_serviceUrl, m_privacyUrl, m_email, m_QRCode, m_Tel;
  QList<int> m_languageList;
};
