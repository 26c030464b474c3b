#pragma once
// One booked class for QML (or the template of a class being created,
// booked or edited). Every property has a setter that emits only on change.
#include <QObject>
#include <QString>

class QLClassInfoItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString classID READ classID WRITE setClassID NOTIFY classIDChanged)
  Q_PROPERTY(int optimizeType READ optimizeType WRITE setOptimizeType NOTIFY optimizeTypeChanged)
  Q_PROPERTY(int screenType READ screenType WRITE setScreenType NOTIFY screenTypeChanged)
  Q_PROPERTY(int audioType READ audioType WRITE setAudioType NOTIFY audioTypeChanged)
  Q_PROPERTY(int resolutionType READ resolutionType WRITE setResolutionType NOTIFY resolutionTypeChanged)
  Q_PROPERTY(QString className READ className WRITE setClassName NOTIFY classNameChanged)
  Q_PROPERTY(qlonglong startTime READ startTime WRITE setStartTime NOTIFY startTimeChanged)
  Q_PROPERTY(bool noLimited READ noLimited WRITE setNoLimited NOTIFY noLimitedChanged)
  Q_PROPERTY(int classDuration READ classDuration WRITE setClassDuration NOTIFY classDurationChanged)
  Q_PROPERTY(qlonglong realStartTime READ realStartTime WRITE setRealStartTime NOTIFY realStartTimeChanged)
  Q_PROPERTY(qlonglong realEndTime READ realEndTime WRITE setRealEndTime NOTIFY realEndTimeChanged)
  Q_PROPERTY(QString creatorID READ creatorID WRITE setCreatorID NOTIFY creatorIDChagned)
  Q_PROPERTY(QString classNumber READ classNumber WRITE setClassNumber NOTIFY classNumberChanged)
  Q_PROPERTY(QString classURL READ classURL WRITE setClassURL NOTIFY classURLChanged)
  Q_PROPERTY(bool inherited READ inherited WRITE setInherited NOTIFY inheritedChanged)
  Q_PROPERTY(bool containsClassName READ containsClassName WRITE setContainsClassName NOTIFY containsClassNameChanged)
  Q_PROPERTY(bool isFirstClassOneDay READ isFirstClassOneDay WRITE setIsFirstClassOneDay NOTIFY
                 isFirstClassOneDayChanged)

 public:
  explicit QLClassInfoItem(QObject* parent = nullptr) : QObject(parent) {}

  QString classID() const { return classID_; }
  int optimizeType() const { return optimizeType_; }
  int screenType() const { return screenType_; }
  int audioType() const { return audioType_; }
  int resolutionType() const { return resolutionType_; }
  QString className() const { return className_; }
  qlonglong startTime() const { return startTime_; }
  bool noLimited() const { return noLimited_; }
  int classDuration() const { return classDuration_; }
  qlonglong realStartTime() const { return realStartTime_; }
  qlonglong realEndTime() const { return realEndTime_; }
  QString creatorID() const { return creatorID_; }
  QString classNumber() const { return classNumber_; }
  QString classURL() const { return classURL_; }
  bool inherited() const { return inherited_; }
  bool containsClassName() const { return containsClassName_; }
  bool isFirstClassOneDay() const { return isFirstClassOneDay_; }

  void setClassID(const QString& v) { set(classID_, v, &QLClassInfoItem::classIDChanged); }
  void setOptimizeType(int v) { set(optimizeType_, v, &QLClassInfoItem::optimizeTypeChanged); }
  void setScreenType(int v) { set(screenType_, v, &QLClassInfoItem::screenTypeChanged); }
  void setAudioType(int v) { set(audioType_, v, &QLClassInfoItem::audioTypeChanged); }
  void setResolutionType(int v) { set(resolutionType_, v, &QLClassInfoItem::resolutionTypeChanged); }
  void setClassName(const QString& v) { set(className_, v, &QLClassInfoItem::classNameChanged); }
  void setStartTime(qlonglong v) { set(startTime_, v, &QLClassInfoItem::startTimeChanged); }
  void setNoLimited(bool v) { set(noLimited_, v, &QLClassInfoItem::noLimitedChanged); }
  void setClassDuration(int v) { set(classDuration_, v, &QLClassInfoItem::classDurationChanged); }
  void setRealStartTime(qlonglong v) { set(realStartTime_, v, &QLClassInfoItem::realStartTimeChanged); }
  void setRealEndTime(qlonglong v) { set(realEndTime_, v, &QLClassInfoItem::realEndTimeChanged); }
  void setCreatorID(const QString& v) { set(creatorID_, v, &QLClassInfoItem::creatorIDChagned); }
  void setClassNumber(const QString& v) { set(classNumber_, v, &QLClassInfoItem::classNumberChanged); }
  void setClassURL(const QString& v) { set(classURL_, v, &QLClassInfoItem::classURLChanged); }
  void setInherited(bool v) { set(inherited_, v, &QLClassInfoItem::inheritedChanged); }
  void setContainsClassName(bool v) { set(containsClassName_, v, &QLClassInfoItem::containsClassNameChanged); }
  void setIsFirstClassOneDay(bool v) { set(isFirstClassOneDay_, v, &QLClassInfoItem::isFirstClassOneDayChanged); }

  // Every property but containsClassName and isFirstClassOneDay, through
  // the setters.
  void copyFrom(const QLClassInfoItem& other);

 signals:
  void classIDChanged();
  void optimizeTypeChanged();
  void screenTypeChanged();
  void audioTypeChanged();
  void resolutionTypeChanged();
  void classNameChanged();
  void startTimeChanged();
  void noLimitedChanged();
  void classDurationChanged();
  void realStartTimeChanged();
  void realEndTimeChanged();
  void creatorIDChagned();
  void classNumberChanged();
  void classURLChanged();
  void inheritedChanged();
  void containsClassNameChanged();
  void isFirstClassOneDayChanged();

 private:
  template <typename T>
  void set(T& field, const T& value, void (QLClassInfoItem::*signal)()) {
    if (field == value) return;
    field = value;
    emit(this->*signal)();
  }

  QString classID_;
  int optimizeType_ = 0;
  int screenType_ = 0;
  int audioType_ = 0;
  int resolutionType_ = 0;
  QString className_;
  qlonglong startTime_ = 0;
  bool noLimited_ = false;
  int classDuration_ = 0;
  qlonglong realStartTime_ = 0;
  qlonglong realEndTime_ = 0;
  QString creatorID_;
  QString classNumber_;
  QString classURL_;
  bool inherited_ = false;
  bool containsClassName_ = false;
  bool isFirstClassOneDay_ = false;
};
