#pragma once
// Deployment values of the build: product version, application-server base
// per environment, digests of the CA bundles the client ships, and the media
// library's application id and key per environment. They come from the build
// configuration; the test variants of the programs take replacements from a
// JSON file (QLTestSeams::deployFile), so they can reach loopback fixtures:
//   {"version": "1.2.3.4", "appServer": {"dev": "https://127.0.0.1:4443"},
//    "caDigests": ["<sha256 hex>"], "hxAppId": {"dev": "..."}, "hxAppKey": {"dev": "..."},
//    "deviceIdPrefix": "Windows-", "updaterServer": {"dev": "https://127.0.0.1:4443"},
//    "updaterCaDigests": ["<sha256 hex>"], "updaterAppType": "windows", "updaterReplyKey": "upgrade_windows",
//    "ipEchoServer": "https://127.0.0.1:4443"}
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
  // The updater's server base per environment, the CA bundle digests it
  // accepts, the client kind its upgrade request names and the reply key.
  QString updaterServerBase(const QString& env) const;
  QStringList updaterCaDigests() const { return updaterCaDigests_; }
  QString updaterAppType() const { return updaterAppType_; }
  QString updaterReplyKey() const { return updaterReplyKey_; }
  // The Ed25519 public key (base64 of 32 bytes) update packages are signed
  // with; key "updaterPackageKey".
  QString updaterPackageKey() const { return updaterPackageKey_; }
  // Base of the address-echo service (GET <base>/ip); empty: none.
  QString ipEchoServer() const { return ipEchoServer_; }
  // Test builds: the media library's API server per environment ("host:port";
  // empty keeps the library's own) and whether its relays may be loopback
  // addresses.
  QString hxApiServer(const QString& env) const;
  bool loopbackRelays() const { return loopbackRelays_; }
  // The sender uid the media library reports for the application server's
  // custom signals (class orders); key "classOrderServerUid".
  qint64 classOrderServerUid() const { return classOrderServerUid_; }

  // Built-in values, then the replacements of overrideFile when not empty
  // (the test variants' deployment file). Exposed for tests.
  static QLDeploy load(const QString& overrideFile);

 private:
  static QString pick(const QMap<QString, QString>& m, const QString& env);

  QString version_;
  QMap<QString, QString> appServer_;
  QStringList caDigests_;
  QMap<QString, QString> hxAppId_;
  QMap<QString, QString> hxAppKey_;
  QString deviceIdPrefix_;
  QMap<QString, QString> updaterServer_;
  QStringList updaterCaDigests_;
  QString updaterAppType_;
  QString updaterReplyKey_;
  QString ipEchoServer_;
  QString updaterPackageKey_;
  QMap<QString, QString> hxApiServer_;
  bool loopbackRelays_ = false;
  qint64 classOrderServerUid_ = -1;
};
