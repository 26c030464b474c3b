#include "qorclass/schedule/QLClassScheduleMgr.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QtQml>
#include <nlohmann/json.hpp>
#include <qzxing/QZXing.h>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorboardkits/buffermgr.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/utils/QmlObjectListModel.h"

using nlohmann::json;

void QLClassInfoItem::copyFrom(const QLClassInfoItem& o) {
  setClassID(o.classID());
  setOptimizeType(o.optimizeType());
  setScreenType(o.screenType());
  setAudioType(o.audioType());
  setResolutionType(o.resolutionType());
  setClassName(o.className());
  setStartTime(o.startTime());
  setNoLimited(o.noLimited());
  setClassDuration(o.classDuration());
  setRealStartTime(o.realStartTime());
  setRealEndTime(o.realEndTime());
  setCreatorID(o.creatorID());
  setClassNumber(o.classNumber());
  setClassURL(o.classURL());
  setInherited(o.inherited());
}

namespace {

QString scheduleText(const json& obj, const char* key) { return QString::fromStdString(obj.at(key).get<std::string>()); }

bool hasStrings(const json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const auto it = obj.find(k);
    if (it == obj.end() || !it->is_string()) return false;
  }
  return true;
}

bool hasNumbers(const json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const auto it = obj.find(k);
    if (it == obj.end() || !it->is_number()) return false;
  }
  return true;
}

// A JSON number as a 64-bit integer (fractions dropped, out-of-range values
// clamped).
qint64 scheduleInt(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                          : static_cast<qint64>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  const double d = v.get<double>();
  if (!(d == d)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<qint64>::max();
  if (d <= -9.2e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(d);
}

int scheduleInt32(const json& v) {
  const qint64 x = scheduleInt(v);
  return static_cast<int>(std::max<qint64>(std::numeric_limits<int>::min(), std::min<qint64>(std::numeric_limits<int>::max(), x)));
}

QString localDate(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd")); }

}  // namespace

QLClassScheduleMgr::QLClassScheduleMgr(std::shared_ptr<QLHttpApi> api, QObject* parent)
    : QObject(parent), api_(std::move(api)), listModel_(new QmlObjectListModel(this)) {}

QLClassScheduleMgr::~QLClassScheduleMgr() = default;

void QLClassScheduleMgr::registerQmlTypes() {
  qmlRegisterUncreatableType<QLClassInfoItem>("QLClassScheduleMgr", 1, 0, "QLClassInfoItem", QString());
}

int QLClassScheduleMgr::resolutionFromText(const QString& t) {
  if (t == QLatin1String("RESOLUTION_480P")) return Resolution_480p;
  if (t == QLatin1String("RESOLUTION_720P")) return Resolution_720p;
  return Resolution_1080p;
}

QString QLClassScheduleMgr::resolutionToText(int r) {
  if (r == Resolution_480p) return QStringLiteral("RESOLUTION_480P");
  if (r == Resolution_720p) return QStringLiteral("RESOLUTION_720P");
  return QStringLiteral("RESOLUTION_1080P");
}

// ---- Toasts

void QLClassScheduleMgr::showErrorToast(int status) {
  QString text;
  switch (status) {
    case 0: text = tr("网络异常,请稍后重试"); break;
    case 911: text = tr("无操作权限"); break;
    case 968: text = tr("开课时间应晚于当前时间"); break;
    case 969: text = tr("预约教室数量已达上限，您最多可预约100个教室"); break;
    case 970: text = tr("您只可预约开课时间在一年内的教室"); break;
    case 971: text = tr("当前教室已开放，预约信息不可编辑"); break;
    case 972: text = tr("当前教室已开放，预约信息不可删除"); break;
    case 973: text = tr("该教室已被删除"); break;
    default: text = tr("未知错误，错误码: %1").arg(status); break;
  }
  emit winToastToShow(text);
}

// ---- List

void QLClassScheduleMgr::refreshClassList(bool bAppend) {
  QString lastId;
  if (bAppend && listModel_->count() > 0) {
    auto* last = qobject_cast<QLClassInfoItem*>(listModel_->get(listModel_->count() - 1));
    if (last) {
      lastId = last->classID();
      lastListedDate_ = localDate(last->startTime());
    }
  }
  QPointer<QLClassScheduleMgr> self(this);
  api_->requestPrearrangeList(kPageSize, lastId, [self, bAppend](int status, const std::shared_ptr<json>& data, int, int) {
    if (!self) return;
    if (status != 200) {
      self->showErrorToast(status);
      return;
    }
    if (!data || !data->is_object()) return;
    const auto it = data->find("data");
    if (it != data->end() && it->is_array()) self->fillClassList(*it, bAppend);
  });
}

void QLClassScheduleMgr::fillClassList(const json& data, bool append) {
  if (!append) {
    const QList<QObject*> old = listModel_->resetObjectList({});
    for (QObject* o : old) o->deleteLater();
    lastListedDate_.clear();
  }
  int skipped = 0;
  for (const json& el : data) {
    if (!el.is_object() ||
        !hasStrings(el, {"id", "music", "screen", "resolutionType", "title", "classroomNum", "joinUrl", "scene"}) ||
        !hasNumbers(el, {"startTime", "duration", "realStartTime", "realEndTime", "currentTime", "creator", "noLimit"})) {
      ++skipped;
      continue;
    }
    auto* item = new QLClassInfoItem(this);
    item->setClassID(scheduleText(el, "id"));
    item->setClassName(scheduleText(el, "title"));
    item->setClassNumber(scheduleText(el, "classroomNum"));
    item->setClassURL(scheduleText(el, "joinUrl"));
    item->setOptimizeType(sceneFromText(scheduleText(el, "scene")));
    item->setAudioType(musicFromText(scheduleText(el, "music")));
    item->setScreenType(screenFromText(scheduleText(el, "screen")));
    item->setResolutionType(resolutionFromText(scheduleText(el, "resolutionType")));
    item->setNoLimited(scheduleInt(el.at("noLimit")) != 0);
    item->setStartTime(scheduleInt(el.at("startTime")));
    item->setClassDuration(scheduleInt32(el.at("duration")));
    item->setRealStartTime(scheduleInt(el.at("realStartTime")));
    item->setRealEndTime(scheduleInt(el.at("realEndTime")));
    item->setCreatorID(QString::number(scheduleInt(el.at("creator"))));
    serverTimeOffset_ = static_cast<qint64>(QLClock::currentMSecsSinceEpoch()) - scheduleInt(el.at("currentTime"));
    const QString date = localDate(item->startTime());
    item->setIsFirstClassOneDay(date != lastListedDate_);
    lastListedDate_ = date;
    listModel_->append(item);
  }
  if (skipped) LOGFMTW("[%s] %d malformed classes skipped", "QLClassScheduleMgr::fillClassList", skipped);
}

void QLClassScheduleMgr::deleteScheduledClassLocalOnly(const QString& strClassID) {
  for (int i = 0; i < listModel_->count(); ++i) {
    auto* item = qobject_cast<QLClassInfoItem*>(listModel_->get(i));
    if (!item || item->classID() != strClassID) continue;
    if (item->isFirstClassOneDay() && i + 1 < listModel_->count()) {
      if (auto* next = qobject_cast<QLClassInfoItem*>(listModel_->get(i + 1))) next->setIsFirstClassOneDay(true);
    }
    QObject* removed = listModel_->remove(i);
    if (removed) removed->deleteLater();
    return;
  }
}

void QLClassScheduleMgr::setDefaultClassSettingsByClassID(const QString& strClassID) {
  for (int i = 0; i < listModel_->count(); ++i) {
    auto* item = qobject_cast<QLClassInfoItem*>(listModel_->get(i));
    if (item && item->classID() == strClassID) {
      defaultClassSettings_.copyFrom(*item);
      return;
    }
  }
}

// ---- Create, edit, delete

namespace {
QLHttpApi::Prearrange prearrange(int scene, int music, int screen, int resolution, const QString& title, qint64 start,
                                 bool noLimit, qint64 duration, bool follow) {
  QLHttpApi::Prearrange p;
  p.scene = QString::number(scene);
  p.music = QString::number(music);
  p.screen = QString::number(screen);
  p.resolutionType = QLClassScheduleMgr::resolutionToText(resolution);
  p.title = title;
  p.startTime = start;
  p.noLimit = noLimit ? 1 : 0;
  p.duration = duration;
  p.follow = follow ? 1 : 0;
  return p;
}
}  // namespace

void QLClassScheduleMgr::createScheduledClass(int nScene, int nMusic, int nScreen, int nResolutionType,
                                              const QString& strTitle, qint64 nStartTime, bool bNoLimit,
                                              qint64 nDuration, bool bFollow) {
  QPointer<QLClassScheduleMgr> self(this);
  api_->requestCreatePrearrange(
      prearrange(nScene, nMusic, nScreen, nResolutionType, strTitle, nStartTime, bNoLimit, nDuration, bFollow),
      [self](int status, const std::shared_ptr<json>& data, int, int) {
        if (!self) return;
        LOGFMTD("[%s] %s", "QLClassScheduleMgr::createScheduledClass", data ? data->dump().c_str() : "null");
        if (status == 200) {
          emit self->classCreateResponded(true);
          return;
        }
        self->showErrorToast(status);
        emit self->classCreateResponded(false);
      });
}

void QLClassScheduleMgr::editScheduledClass(const QString& strClassID, int nScene, int nMusic, int nScreen,
                                            int nResolutionType, const QString& strTitle, qint64 nStartTime,
                                            bool bNoLimit, qint64 nDuration, bool bFollow) {
  QPointer<QLClassScheduleMgr> self(this);
  api_->requestUpdatePrearrange(
      strClassID,
      prearrange(nScene, nMusic, nScreen, nResolutionType, strTitle, nStartTime, bNoLimit, nDuration, bFollow),
      [self](int status, const std::shared_ptr<json>&, int, int) {
        if (!self) return;
        if (status == 200) {
          emit self->classEditResponded(true);
          return;
        }
        self->showErrorToast(status);
        emit self->classEditResponded(false);
      });
}

void QLClassScheduleMgr::deleteScheduledClass(const QString& strClassID) {
  QPointer<QLClassScheduleMgr> self(this);
  api_->requestDeletePrearrange(strClassID, [self](int status, const std::shared_ptr<json>& data, int, int) {
    if (!self) return;
    LOGFMTD("[%s] %s", "QLClassScheduleMgr::deleteScheduledClass", data ? data->dump().c_str() : "null");
    if (status == 200) {
      emit self->classDeleteResponded(true);
      return;
    }
    emit self->classDeleteResponded(false);
    self->showErrorToast(status);
  });
}

// ---- Proposed settings

void QLClassScheduleMgr::requestScheduledClassConfig(int nReason, bool bScheduled) {
  QPointer<QLClassScheduleMgr> self(this);
  api_->requestFindUserSetting(bScheduled ? 1003 : 1000, [self, nReason](int status, const std::shared_ptr<json>& data,
                                                                         int, int) {
    if (!self) return;
    LOGFMTD("[%s] %s", "QLClassScheduleMgr::requestScheduledClassConfig", data ? data->dump().c_str() : "null");
    if (status == 200) {
      if (data) self->applyClassSettings(nReason, *data);
      return;
    }
    if (status == 0) {
      const QString text = tr("网络异常,请稍后重试");
      if (self->toastSink_) self->toastSink_(text);
      else LOGFMTW("[%s] no toast: %s", "QLClassScheduleMgr::requestScheduledClassConfig", text.toUtf8().constData());
    }
  });
}

void QLClassScheduleMgr::applyClassSettings(int reason, const json& response) {
  if (!response.is_object()) return;
  const auto s = response.find("setting");
  const auto p = response.find("permission");
  if (s == response.end() || p == response.end() || !s->is_object() || !p->is_object()) return;
  const json& setting = *s;
  const json& permission = *p;
  if (!hasStrings(setting, {"scene", "music", "screen", "resolutionType"}) ||
      !hasNumbers(setting, {"follow", "noLimit", "duration"})) {
    LOGFMTW("[%s] incomplete setting, ignored", "QLClassScheduleMgr::applyClassSettings");
    return;
  }
  const auto resolutions = permission.find("resolutionType");
  if (resolutions == permission.end() || !resolutions->is_array()) {
    LOGFMTW("[%s] no permitted resolutions, ignored", "QLClassScheduleMgr::applyClassSettings");
    return;
  }
  if (reason == Reason_Create || reason == Reason_Booking) {
    QLClassInfoItem& t = defaultClassSettings_;
    t.setOptimizeType(sceneFromText(scheduleText(setting, "scene")));
    t.setAudioType(musicFromText(scheduleText(setting, "music")));
    t.setScreenType(screenFromText(scheduleText(setting, "screen")));
    t.setResolutionType(resolutionFromText(scheduleText(setting, "resolutionType")));
    t.setInherited(scheduleInt(setting.at("follow")) != 0);
    t.setNoLimited(scheduleInt(setting.at("noLimit")) != 0);
    t.setClassDuration(scheduleInt32(setting.at("duration")));
    const auto title = setting.find("title");
    if (title != setting.end() && title->is_string()) {
      t.setContainsClassName(true);
      t.setClassName(QString::fromStdString(title->get<std::string>()));
    } else {
      t.setContainsClassName(false);
    }
    t.setStartTime(0);
  }
  resolutionAbility_.clear();
  for (const json& r : *resolutions)
    if (r.is_string()) resolutionAbility_.append(resolutionFromText(QString::fromStdString(r.get<std::string>())));
  emit classSettingsAndAbilityResponded(reason);
}

// ---- QR code

QString QLClassScheduleMgr::encodeAndReturnQRCodePath(const QString& strUrl) {
  const QImage image = QZXing::encodeData(strUrl, QZXing::EncoderFormat_QR_CODE, QSize(kQrSide, kQrSide),
                                          QZXing::EncodeErrorCorrectionLevel_L, false, false);
  if (image.isNull()) {
    LOGFMTE("[%s] the link could not be encoded", "QLClassScheduleMgr::encodeAndReturnQRCodePath");
    return QString();
  }
  const QString base = dataPath_.isEmpty() ? QLCache::appDataPath : dataPath_;
  const QString dir = BufferMgr::bufferDir(base);
  const QString path = dir + QLatin1Char('/') +
                       QString::fromLatin1(QCryptographicHash::hash(strUrl.toLocal8Bit(), QCryptographicHash::Md5).toHex()) +
                       QStringLiteral(".png");
  BufferMgr::saveImgAsBuffer(image, path);
  return QUrl::fromLocalFile(path).toString();
}
