#include "qorclass/utils/QLDataPaths.h"

#include <gtest/gtest.h>

#include <QSettings>

#include "qorclass/settings/QLBrandConfig.h"
#include "support/test_paths.h"

TEST(DataPaths, BrandNamesPlaceDataAndNativeSettings) {
  const QString root = QString::fromStdString(hxtest::makeTempDir("xdg"));
  qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
  QLBrandConfig brand;  // built-in names
  QLDataPaths::applyBrand(brand);
  EXPECT_EQ(QLDataPaths::appDataFolder(), root + "/data/Marquel/QorClass");
  QSettings native;
  EXPECT_EQ(native.format(), QSettings::IniFormat);
  EXPECT_EQ(native.fileName(), root + "/config/Marquel/QorClass.ini");
}
