#pragma once
// Deployment values of the build: product version, application-server base
// per environment, digests of the CA bundles the client ships, and the media
// library's application id and key per environment. They come from the build
// configuration; builds with test hooks take replacements from the JSON file
// named by QORLEN_DEPLOY_FILE, so the program can reach loopback fixtures:
//   {"version": "1.2.3.4", "appServer": {"dev": "https://127.0.0.1:4443"},
//    "caDigests": ["<sha256 hex>"], "hxAppId": {"dev": "..."}, "hxAppKey": {"dev": "..."},
//    "deviceIdPrefix": "Windows-"}
#include <QMap>
#include <QString>
#include <QStringList>

class QLDeploy {
 public:
  static const QLDeploy& instance();

  QString version() const { return version_; }
  // Environment "prod" or anything else (every other line is served by the
  // development servers).
  QString appServerBase(const QString& env) const;
  QStringList caDigests() const { return caDigests_; }
  // Never log these two.
  QString hxAppId(const QString& env) const;
  QString hxAppKey(const QString& env) const;
  // Start of the device id the servers know this client by.
  QString deviceIdPrefix() const { return deviceIdPrefix_; }

  // Built-in values, then the replacements of overrideFile when not empty
  // (test-hook builds only). Exposed for tests.
  static QLDeploy load(const QString& overrideFile);

 private:
  static QString pick(const QMap<QString, QString>& m, const QString& env);

  QString version_;
  QMap<QString, QString> appServer_;
  QStringList caDigests_;
  QMap<QString, QString> hxAppId_;
  QMap<QString, QString> hxAppKey_;
  QString deviceIdPrefix_;
};
