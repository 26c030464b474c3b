#include "qorclass/utils/QLDeviceIdentity.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSysInfo>
#include <QUuid>
#include <mutex>

#include "qorclass/utils/QLDeploy.h"
#include "qorclass/utils/QLDisPatch.h"
#include "qorclass/utils/QLEnum.h"

namespace QLDeviceIdentity {

namespace {
constexpr const char* kKey = "devUniqueId";
// Serialises the read-create-write of the id, so two threads never both
// find it missing and store different ids.
std::mutex g_idLock;
}  // namespace

QString deviceUniqueId() {
  std::lock_guard<std::mutex> lk(g_idLock);
  QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
  QString id = settings.value(QLatin1String(kKey)).toString();
  if (id.isEmpty()) {
    id = QLDeploy::instance().deviceIdPrefix() + QUuid::createUuid().toString();
    settings.setValue(QLatin1String(kKey), id);
    settings.sync();
  }
  return id;
}

QString osName() { return QSysInfo::prettyProductName(); }

QString reportClassType(int startupType) {
  return startupType == QLEnum::StartupCalledThirdAccount ? QStringLiteral("PRESAVE_LESSON")
                                                           : QStringLiteral("EXPERIENCE_CLASSROOM");
}

void requestReportDeviceInfo(int startupType, std::function<QString()> describe, DeviceReportSender send) {
  const QString type = reportClassType(startupType);
  QLDisPatch::instance();
  QLDisPatch::runInPool([type, describe = std::move(describe), send = std::move(send)] {
    if (send) send(type, describe ? describe() : QString());
  });
}

}  // namespace QLDeviceIdentity
