#include "qorclass/utils/QLDataPaths.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

#include "qorclass/settings/QLBrandConfig.h"

void QLDataPaths::applyBrand(const QLBrandConfig& brand) {
  QCoreApplication::setOrganizationName(brand.company());
  QCoreApplication::setApplicationName(brand.product());
  QSettings::setDefaultFormat(QSettings::IniFormat);
}

QString QLDataPaths::appDataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
