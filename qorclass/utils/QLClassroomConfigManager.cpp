#include "qorclass/utils/QLClassroomConfigManager.h"

#include <QJsonArray>
#include <QSettings>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/utils/QLEnum.h"

namespace {

QString confPath() { return QLCache::appDataPath + QStringLiteral("/conf"); }

QString modeKey(int mode, const char* suffix) {
  return QStringLiteral("config/") + QString::number(mode) + QLatin1String(suffix);
}

QJsonObject readMode(const QSettings& s, int mode) {
  QJsonObject o;
  o.insert(QStringLiteral("hasRecord"), s.value(modeKey(mode, "/hasRecord"), false).toBool());
  o.insert(QStringLiteral("resolutionType"), s.value(modeKey(mode, "/resolutionType"), QString()).toString());
  o.insert(QStringLiteral("platformCount"), s.value(modeKey(mode, "/platformCount"), -1).toInt());
  o.insert(QStringLiteral("layoutMode"), s.value(modeKey(mode, "/layoutMode"), -1).toInt());
  return o;
}

void writeMode(QSettings& s, int mode, const QString& resolution, int platformCount, int layoutMode) {
  s.setValue(modeKey(mode, "/resolutionType"), resolution);
  s.setValue(modeKey(mode, "/platformCount"), platformCount);
  s.setValue(modeKey(mode, "/layoutMode"), layoutMode);
  s.setValue(modeKey(mode, "/hasRecord"), true);
}

QJsonObject keyValue(const QString& key, const QJsonValue& value) {
  QJsonObject o;
  o.insert(QStringLiteral("key"), key);
  o.insert(QStringLiteral("value"), value);
  return o;
}

}  // namespace

void QLClassroomConfigManager::requestClassroomConfigItems() {
  QJsonObject config;
  config.insert(QStringLiteral("platformCount"),
                QJsonArray{keyValue(QStringLiteral("1V1"), QLEnum::OneOnOne),
                           keyValue(QStringLiteral("1V6"), QLEnum::OneOnSix)});
  config.insert(QStringLiteral("resolutionType"),
                QJsonArray{keyValue(tr("标清"), QStringLiteral("RESOLUTION_480P")),
                           keyValue(tr("高清"), QStringLiteral("RESOLUTION_720P")),
                           keyValue(tr("全高清"), QStringLiteral("RESOLUTION_1080P"))});
  QJsonObject layout;
  layout.insert(tr("横屏"), 2);
  config.insert(QStringLiteral("layoutMode"), layout);
  QJsonObject modes;
  modes.insert(tr("清晰人声"), QLEnum::GeneralMode);
  modes.insert(tr("高保真乐声"), QLEnum::MusicMode);
  config.insert(QStringLiteral("classroomMode"), modes);
  config.insert(QStringLiteral("defaultConfig"), readDefaultConfig());
  emit configReceived(config);
}

void QLClassroomConfigManager::recordASDefaultConfig(const QString& music, bool recordFlag,
                                                     const QString& generalResolutionType, int generalPlatformCount,
                                                     int generalLayoutMode, const QString& musicResolutionType,
                                                     int musicPlatformCount, int musicLayoutMode) {
  QSettings s(confPath(), QSettings::IniFormat);
  s.setValue(QStringLiteral("config/defaultFlag"), recordFlag);
  if (recordFlag) {
    s.setValue(QStringLiteral("config/classMode"), music);
    writeMode(s, QLEnum::GeneralMode, generalResolutionType, generalPlatformCount, generalLayoutMode);
    writeMode(s, QLEnum::MusicMode, musicResolutionType, musicPlatformCount, musicLayoutMode);
  }
}

QJsonObject QLClassroomConfigManager::readDefaultConfig() const {
  const QSettings s(confPath(), QSettings::IniFormat);
  QJsonObject o;
  o.insert(QStringLiteral("flag"), s.value(QStringLiteral("config/defaultFlag"), true).toBool());
  o.insert(QStringLiteral("classMode"), s.value(QStringLiteral("config/classMode"), -1).toInt());
  o.insert(QStringLiteral("music"), readMode(s, QLEnum::MusicMode));
  o.insert(QStringLiteral("general"), readMode(s, QLEnum::GeneralMode));
  return o;
}
