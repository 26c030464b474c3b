#pragma once
// The teacher's booked classes for QML: the list (20 per page, the first
// class of each day marked), booking, editing and deleting with their
// toasts, the settings the server proposes for a new class and the
// resolutions it allows, and a class link as a QR-code picture.
//
// Everything runs on the GUI thread; the server client hands its replies
// back there.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "qorclass/schedule/QLClassInfoItem.h"

class QLHttpApi;
class QmlObjectListModel;

class QLClassScheduleMgr : public QObject {
  Q_OBJECT
  Q_PROPERTY(QmlObjectListModel* listModelScheduleClass READ listModelScheduleClass CONSTANT)
  Q_PROPERTY(QLClassInfoItem* defaultClassSettings READ defaultClassSettings CONSTANT)
  Q_PROPERTY(QList<int> classAbility_Resolution READ classAbilityResolution CONSTANT)
  Q_PROPERTY(qlonglong serverTimeOffset READ serverTimeOffset CONSTANT)

 public:
  enum ClassOptimizedType { OptimizedNormal = 0, OptimizedMusic = 1 };
  Q_ENUM(ClassOptimizedType)
  enum ClassAudioType { AudioVoice = 0, AudioMusic = 1 };
  Q_ENUM(ClassAudioType)
  enum ClassScreenType { ScreenVertical = 0, ScreenHorizontal = 2 };
  Q_ENUM(ClassScreenType)
  enum ClassResolutionType { Resolution_480p = 0, Resolution_720p = 1, Resolution_1080p = 2 };
  Q_ENUM(ClassResolutionType)
  enum ConfigRequestReason { Reason_Create = 0, Reason_Booking = 1, Reason_Edit = 2 };
  Q_ENUM(ConfigRequestReason)

  static constexpr int kPageSize = 20;
  static constexpr int kQrSide = 240;

  QLClassScheduleMgr(std::shared_ptr<QLHttpApi> api, QObject* parent = nullptr);
  ~QLClassScheduleMgr() override;

  // QLClassInfoItem in "QLClassScheduleMgr" 1.0.
  static void registerQmlTypes();

  // Where the network toast of the settings request goes (the application's
  // toast); without one it is logged only.
  void setToastSink(std::function<void(const QString&)> sink) { toastSink_ = std::move(sink); }
  // The data folder under which QR pictures are kept ("<data>/temp");
  // default QLCache::appDataPath at the time of the call.
  void setDataPath(const QString& path) { dataPath_ = path; }

  QmlObjectListModel* listModelScheduleClass() const { return listModel_; }
  QLClassInfoItem* defaultClassSettings() { return &defaultClassSettings_; }
  QList<int> classAbilityResolution() const { return resolutionAbility_; }
  qlonglong serverTimeOffset() const { return serverTimeOffset_; }

  Q_INVOKABLE void refreshClassList(bool bAppend = true);
  Q_INVOKABLE void createScheduledClass(int nScene, int nMusic, int nScreen, int nResolutionType, const QString& strTitle,
                                        qint64 nStartTime, bool bNoLimit, qint64 nDuration, bool bFollow);
  Q_INVOKABLE void editScheduledClass(const QString& strClassID, int nScene, int nMusic, int nScreen,
                                      int nResolutionType, const QString& strTitle, qint64 nStartTime, bool bNoLimit,
                                      qint64 nDuration, bool bFollow);
  Q_INVOKABLE void deleteScheduledClass(const QString& strClassID);
  Q_INVOKABLE void deleteScheduledClassLocalOnly(const QString& strClassID);
  Q_INVOKABLE void setDefaultClassSettingsByClassID(const QString& strClassID);
  Q_INVOKABLE void requestScheduledClassConfig(int nReason, bool bScheduled = true);
  Q_INVOKABLE QString encodeAndReturnQRCodePath(const QString& strUrl);

  // Server values both ways.
  static int sceneFromText(const QString& t) { return t == QLatin1String("1") ? OptimizedMusic : OptimizedNormal; }
  static int musicFromText(const QString& t) { return t == QLatin1String("1") ? AudioMusic : AudioVoice; }
  static int screenFromText(const QString& t) { return t == QLatin1String("0") ? ScreenVertical : ScreenHorizontal; }
  static int resolutionFromText(const QString& t);
  static QString resolutionToText(int r);

 signals:
  void classSettingsAndAbilityResponded(int nReason);
  void classCreateResponded(bool bSuccess);
  void classDeleteResponded(bool bSuccess);
  void classEditResponded(bool bSuccess);
  void winToastToShow(QString strText);

 private:
  void showErrorToast(int status);
  void fillClassList(const nlohmann::json& data, bool append);
  void applyClassSettings(int reason, const nlohmann::json& response);

  std::shared_ptr<QLHttpApi> api_;
  QString lastListedDate_;
  QmlObjectListModel* listModel_ = nullptr;  // child
  qint64 serverTimeOffset_ = 0;
  QLClassInfoItem defaultClassSettings_;
  QList<int> resolutionAbility_;
  std::function<void(const QString&)> toastSink_;
  QString dataPath_;
};
