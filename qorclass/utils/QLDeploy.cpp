#include "qorclass/utils/QLDeploy.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/utils/QLTestSeams.h"
#include "qorlen_deploy_config.h"

namespace {

void mergeMap(QMap<QString, QString>& into, const QJsonValue& v) {
  const QJsonObject o = v.toObject();
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.value().isString()) into[it.key()] = it.value().toString();
}

}  // namespace

const QLDeploy& QLDeploy::instance() {
  static const QLDeploy d = load(QLTestSeams::instance().deployFileOrEmpty());
  return d;
}

QLDeploy QLDeploy::load(const QString& overrideFile) {
  QLDeploy d;
  d.version_ = QStringLiteral(QORLEN_VERSION_TEXT);
  d.appServer_["prod"] = QStringLiteral(QORLEN_APPSERVER_PROD);
  d.appServer_["dev"] = QStringLiteral(QORLEN_APPSERVER_DEV);
  d.caDigests_ = QString(QORLEN_CA_DIGESTS).split(',', Qt::SkipEmptyParts);
  d.hxAppId_["prod"] = QStringLiteral(QORLEN_HX_APPID_PROD);
  d.hxAppKey_["prod"] = QStringLiteral(QORLEN_HX_APPKEY_PROD);
  d.hxAppId_["dev"] = QStringLiteral(QORLEN_HX_APPID_DEV);
  d.hxAppKey_["dev"] = QStringLiteral(QORLEN_HX_APPKEY_DEV);
  d.deviceIdPrefix_ = QStringLiteral(QORLEN_DEVICE_ID_PREFIX);
  d.updaterServer_["prod"] = QStringLiteral(QORLEN_UPDATER_SERVER_PROD);
  d.updaterServer_["dev"] = QStringLiteral(QORLEN_UPDATER_SERVER_DEV);
  d.updaterCaDigests_ = QString(QORLEN_UPDATER_CA_DIGESTS).split(',', Qt::SkipEmptyParts);
  d.updaterAppType_ = QStringLiteral(QORLEN_UPDATER_APP_TYPE);
  d.updaterReplyKey_ = QStringLiteral(QORLEN_UPDATER_REPLY_KEY);
  d.ipEchoServer_ = QStringLiteral(QORLEN_IP_ECHO_SERVER);
  d.updaterPackageKey_ = QStringLiteral(QORLEN_UPDATER_PACKAGE_KEY);
  if (overrideFile.isEmpty()) return d;
  QFile f(overrideFile);
  if (!f.open(QIODevice::ReadOnly)) {
    LOGFMTW("[%s] deployment file cannot be read: %s", "QLDeploy::load", overrideFile.toUtf8().constData());
    return d;
  }
  const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
  if (o.value("version").isString()) d.version_ = o.value("version").toString();
  mergeMap(d.appServer_, o.value("appServer"));
  if (o.value("caDigests").isArray()) {
    d.caDigests_.clear();
    for (const auto& v : o.value("caDigests").toArray()) d.caDigests_ << v.toString();
  }
  mergeMap(d.hxAppId_, o.value("hxAppId"));
  mergeMap(d.hxAppKey_, o.value("hxAppKey"));
  if (o.value("deviceIdPrefix").isString()) d.deviceIdPrefix_ = o.value("deviceIdPrefix").toString();
  mergeMap(d.updaterServer_, o.value("updaterServer"));
  if (o.value("updaterCaDigests").isArray()) {
    d.updaterCaDigests_.clear();
    for (const auto& v : o.value("updaterCaDigests").toArray()) d.updaterCaDigests_ << v.toString();
  }
  if (o.value("updaterAppType").isString()) d.updaterAppType_ = o.value("updaterAppType").toString();
  if (o.value("updaterReplyKey").isString()) d.updaterReplyKey_ = o.value("updaterReplyKey").toString();
  if (o.value("ipEchoServer").isString()) d.ipEchoServer_ = o.value("ipEchoServer").toString();
  if (o.value("updaterPackageKey").isString()) d.updaterPackageKey_ = o.value("updaterPackageKey").toString();
  mergeMap(d.hxApiServer_, o.value("hxApiServer"));
  if (o.value("loopbackRelays").isBool()) d.loopbackRelays_ = o.value("loopbackRelays").toBool();
  if (o.value("classOrderServerUid").isDouble())
    qljson::toNumber(o.value("classOrderServerUid"), d.classOrderServerUid_, "QLDeploy::load", "classOrderServerUid");
  return d;
}

QString QLDeploy::pick(const QMap<QString, QString>& m, const QString& env) {
  return m.value(env == QLatin1String("prod") ? QStringLiteral("prod") : QStringLiteral("dev"));
}

QString QLDeploy::appServerBase(const QString& env) const { return pick(appServer_, env); }
QString QLDeploy::hxApiServer(const QString& env) const { return hxApiServer_.value(env); }
QString QLDeploy::updaterServerBase(const QString& env) const { return pick(updaterServer_, env); }
QString QLDeploy::hxAppId(const QString& env) const { return pick(hxAppId_, env); }
QString QLDeploy::hxAppKey(const QString& env) const { return pick(hxAppKey_, env); }
