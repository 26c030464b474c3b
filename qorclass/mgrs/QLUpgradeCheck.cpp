#include "qorclass/mgrs/QLUpgradeCheck.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorbasekits/utils/QLDetachedProcess.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLDeploy.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLSafeUrl.h"
#include "qorlen_deploy_config.h"

using nlohmann::json;

namespace {

constexpr qint64 kCheckIntervalS = 3600;

#ifdef Q_OS_WIN
constexpr const char* kUpdater = "Updater.exe";
#else
constexpr const char* kUpdater = "Updater";
#endif

// A string member; empty when absent, a type error when it is not a string.
QString stringAt(const json& obj, const char* key, const QString& absent = QString()) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return absent;
  return QString::fromStdString(it->get<std::string>());
}

QLEnvironmentSwitchConfiguration* conf() { return QLSettings::instance()->environmentConfig(); }

}  // namespace

QLUpgradeCheck::QLUpgradeCheck(std::shared_ptr<QLHttpApi> api, int startupType, QObject* parent)
    : QObject(parent),
      api_(std::move(api)),
      startupType_(startupType),
      versionText_(QStringLiteral(QORLEN_VERSION_TEXT)),
      updaterDir_(QCoreApplication::applicationDirPath()),
      startProcess_([](const QString& program, const QStringList& args) {
        return QLDetachedProcess::start(program, args);  // no shell
      }),
      openUrl_([](const QString& url) { return QLSafeUrl::openExternal(url); }),
      quit_([] { QCoreApplication::quit(); }) {}

int QLUpgradeCheck::fixedVersion(const QString& versionText) {
  const QStringList parts = versionText.split(QLatin1Char('.'));
  if (parts.size() < 3) {
    LOGFMTW("[%s] get versionname failed:[%s]", "QLAppController::getFixedVersion", versionText.toUtf8().constData());
    return -1;
  }
  LOGFMTD("[%s] get versionname [%s]", "QLAppController::getFixedVersion",
          QStringLiteral("%1.%2.%3").arg(parts[0], parts[1], parts[2]).toUtf8().constData());
  return parts[2].toInt();
}

void QLUpgradeCheck::requestCheck(bool bShow, bool bManual) {
  const int fixed = fixedVersion(versionText_);
  const qint64 now = static_cast<qint64>(QLClock::currentMSecsSinceEpoch() / 1000);
  if (!bManual && now - lastCheck_ < kCheckIntervalS) {
    LOGFMTD("not check app upgrade because last cehck duration not reach 1 hour from now");
    return;
  }
  lastCheck_ = now;
  LOGFMTI("start check app upgrade, time is %lld", static_cast<long long>(now));
  if (!api_) return;
  const QString channel = QLSettings::instance()->brand() ? QLSettings::instance()->brand()->brandCode() : QString();
  QPointer<QLUpgradeCheck> self(this);
  api_->requestConfBeforeLogin(QLDeploy::instance().updaterAppType(), channel,
                               [self, fixed, bShow, bManual](int status, const std::shared_ptr<json>& data, int, int) {
                                 if (self) self->handleReply(status, data ? *data : json(), fixed, bShow, bManual);
                               });
}

void QLUpgradeCheck::handleReply(int status, const json& data, int fixed, bool bShow, bool bManual) {
  if (status != 200) return;
  QLUpgradeRecord r;
  QString type = QStringLiteral("1");
  try {
    if (data.is_object()) {
      r.appType = stringAt(data, "appType");
      r.confKey = stringAt(data, "confKey");
      const auto it = data.find(QLDeploy::instance().updaterReplyKey().toStdString());
      if (it != data.end()) {
        const json& u = *it;
        r.targetVersion = stringAt(u, "target_version");
        r.minVersion = stringAt(u, "min_version");
        r.versionStr = stringAt(u, "version_str");
        r.url = stringAt(u, "url");
        r.urlPart = stringAt(u, "url_part");
        r.zipMd5 = stringAt(u, "zip_md5");
        r.zhText = stringAt(u, "zh-Hans");
        r.enText = stringAt(u, "en");
        r.deviceModel = stringAt(u, "device_model");
        r.deviceLevel = stringAt(u, "device_level");
        r.increReqMinVe = stringAt(u, "increReqMinVe");
        type = stringAt(u, "type", type);
      }
    }
  } catch (const std::exception& e) {
    LOGFMTW("parse upgrade json error: %s", e.what());
  }
  r.incremental = type.toInt() != 0;
  if (r.increReqMinVe.isEmpty() || fixed < r.increReqMinVe.toInt()) r.incremental = false;
  record_ = r;

  const QString text = promptText();
  const QString version = r.versionStr;
  const int target = r.targetVersion.toInt();
  const int min = r.minVersion.toInt();
  if (fixed < min) {
    LOGFMTI("less than minVerson, force update.");
    respond(true, true, true, text, version);
  } else if (fixed < target) {
    if (!bManual && conf()->skipTargetVersion() == target && conf()->skipMinVersion() == min) {
      LOGFMTI("[%s] with same minversion and target version, skip", "QLAppController::requestCheckAppUpgrade");
      respond(false, false, false, text, version);
    } else {
      LOGFMTI("less than targetVersion, update:%d", bShow ? 1 : 0);
      respond(true, false, bShow, text, version);
    }
  } else {
    LOGFMTI("[%s] with same minversion and target version ", "QLAppController::requestCheckAppUpgrade");
    respond(false, false, false, text, version);
  }
}

void QLUpgradeCheck::respond(bool need, bool force, bool show, const QString& text, const QString& version) {
  QMetaObject::invokeMethod(
      this, [this, need, force, show, text, version] { emit upgradeInfoResponsed(need, force, show, text, version); },
      Qt::QueuedConnection);
}

QString QLUpgradeCheck::promptText() const {
  return QLSettings::instance()->languageType() == 0 ? record_.zhText : record_.enText;
}

void QLUpgradeCheck::setSkipVersion(bool flag) {
  conf()->setSkipTargetVersion(flag ? record_.targetVersion.toInt() : -1);
  conf()->setSkipMinVersion(flag ? record_.minVersion.toInt() : -1);
}

QString QLUpgradeCheck::updaterProgram() const { return updaterDir_ + QLatin1Char('/') + QLatin1String(kUpdater); }

QStringList QLUpgradeCheck::updaterArguments() const {
  const QLBrandConfig* brand = QLSettings::instance()->brand();
  QStringList args{QStringLiteral("-appEnv=%1").arg(QLCache::appEnv),
                   QStringLiteral("-brandCode=%1").arg(brand ? brand->brandCode() : QString()),
                   QStringLiteral("-companyName=%1").arg(brand ? brand->company() : QString()),
                   QStringLiteral("-productName=%1").arg(brand ? brand->product() : QString()),
                   QStringLiteral("-langType=%1").arg(QLSettings::instance()->languageType())};
  if (startupType_ == QLEnum::StartupCalledThirdAccount)
    args << QStringLiteral("-suffixDirName=%1").arg(QStringLiteral("thirdAccount"));
  return args;
}

bool QLUpgradeCheck::requestUpdateNow() {
  if (record_.incremental) {
    LOGFMTI("start incremental upgradation.");
    const QStringList args = updaterArguments();
    qDebug() << "paramList:";
    for (const QString& a : args) qDebug("   %s", a.toUtf8().constData());
    if (!startProcess_(updaterProgram(), args)) {
      LOGFMTE("start process Updater failed.");
      return false;
    }
    LOGFMTI("start process Updater successfully, quit app now.");
    quit_();
    return true;
  }
  LOGFMTI("start fully upgradation.");
  conf()->setSkipTargetVersion(-1);
  conf()->setSkipMinVersion(-1);
  // Only an https address with a host is opened; the client stays otherwise.
  if (!QLSafeUrl::isOpenable(record_.url) || !openUrl_(record_.url)) {
    LOGFMTE("[%s] full upgrade address refused: %s", "QLAppController::requestUpdateNow",
            record_.url.toUtf8().constData());
    return false;
  }
  quit_();
  return true;
}
