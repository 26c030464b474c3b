#include "qorclass/utils/QLDataPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "qorclass/settings/QLBrandConfig.h"

void QLDataPaths::applyBrand(const QLBrandConfig& brand) {
  QCoreApplication::setOrganizationName(brand.company());
  QCoreApplication::setApplicationName(brand.product());
  QSettings::setDefaultFormat(QSettings::IniFormat);
}

QString QLDataPaths::appDataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

bool QLDataPaths::liesIn(const QString& path, const QString& folder) {
  const QString dir = QDir::cleanPath(QDir(folder).absolutePath()) + QLatin1Char('/');
  const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  return abs.startsWith(dir) && abs.size() > dir.size();
}
