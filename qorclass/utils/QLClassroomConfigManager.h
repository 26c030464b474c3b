#pragma once
// The choices offered for a classroom's configuration (participants,
// resolution, layout, classroom mode) and one stored default per classroom
// mode in the client's "conf" file.
#include <QJsonObject>
#include <QObject>
#include <QString>

class QLClassroomConfigManager : public QObject {
  Q_OBJECT
 public:
  explicit QLClassroomConfigManager(QObject* parent = nullptr) : QObject(parent) {}

  // Emits configReceived with the choices and the stored default.
  Q_INVOKABLE void requestClassroomConfigItems();
  // music: the classroom mode as text. With recordFlag false only the flag
  // is stored.
  Q_INVOKABLE void recordASDefaultConfig(const QString& music, bool recordFlag, const QString& generalResolutionType,
                                         int generalPlatformCount, int generalLayoutMode,
                                         const QString& musicResolutionType, int musicPlatformCount,
                                         int musicLayoutMode);
  QJsonObject readDefaultConfig() const;

 signals:
  void configReceived(const QJsonObject& configMap);
};
