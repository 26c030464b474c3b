#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"

#include <QtQml>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/utils/QLWebNativeProtocol.h"

using nlohmann::json;

namespace {

constexpr const char* kChannel = "privateChat";

QString textOf(const json& j) { return QString::fromStdString(j.dump()); }

// The decimal text of one member id as a peer sent it: any JSON number,
// fractions cut off; one out of the id range is a bad field. Anything else is
// a type error.
QString uidText(const json& v) {
  if (v.is_number_unsigned()) return QString::number(v.get<uint64_t>());
  if (v.is_number_integer()) return QString::number(v.get<int64_t>());
  if (v.is_number_float())
    return QString::number(qljson::requireNumber<qint64>(v, "QLSubClassroomMgr::handleAppProtocolReceived", "uids"));
  throw std::runtime_error("uids holds a " + std::string(v.type_name()));
}

// "remote"."uid" of a received command: the sender, which the app-command
// registry has matched against the member the call delivered it from.
QString senderOf(const json& j) {
  const auto remote = j.find("remote");
  if (remote == j.end() || !remote->is_object()) return QString();
  const auto uid = remote->find("uid");
  if (uid == remote->end()) return QString();
  if (uid->is_string()) return QString::fromStdString(uid->get<std::string>());
  if (uid->is_number_integer()) return QString::number(uid->get<int64_t>());
  return QString();
}

}  // namespace

void QLClassroomData::setUids(const QStringList& uids) {
  if (uids == uids_) return;
  uids_ = uids;
  emit uidsChanged();
}

QLSubClassroomMgr::QLSubClassroomMgr(QLClassManCtlController* classCtl, QObject* parent)
    : QObject(parent), classCtl_(classCtl) {
  connect(this, &QLSubClassroomMgr::hasSubClassroomChanged, this, &QLSubClassroomMgr::handleHasSubClassroomChanged);
  if (!classCtl_) return;
  connect(classCtl_, &QLClassManCtlController::appProtocolReceived, this,
          &QLSubClassroomMgr::handleAppProtocolReceived);
  connect(classCtl_, &QLClassManCtlController::stageMembersRefreshed, this,
          [this] { handleHasSubClassroomChanged(); });
  connect(classCtl_, &QLClassManCtlController::hasShareScreenChanged, this,
          &QLSubClassroomMgr::handleShareScreenChanged);
}

QLSubClassroomMgr::~QLSubClassroomMgr() = default;

void QLSubClassroomMgr::registerQmlTypes() {
  qmlRegisterUncreatableType<QLClassroomData>("QLSubClassroomMgr", 1, 0, "QLClassroomData", QString());
  qRegisterMetaType<QLSubClassroomMgr*>("QLSubClassroomMgr*");
}

QString QLSubClassroomMgr::beginMessage(const QStringList& uids) {
  json list = json::array();
  for (const QString& u : uids) list.push_back(static_cast<int64_t>(u.toLongLong()));  // not a number: 0
  return textOf(json{{"a", "bg"}, {"c", kChannel}, {"p", json{{"uids", std::move(list)}}}});
}

QString QLSubClassroomMgr::endMessage() {
  return textOf(json{{"a", "end"}, {"c", kChannel}, {"p", json{{"type", 1}}}});
}

// QML may still hold the object it read from classroomData: the replaced
// one goes once the current events are done.
void QLSubClassroomMgr::setClassroomData(QLClassroomData* data) {
  if (data == classroomData_) return;
  if (classroomData_) classroomData_->deleteLater();
  classroomData_ = data;
  const QLUserDataItem* me = classCtl_ ? classCtl_->currentUserDataItem() : nullptr;
  const bool inside = data && me && data->uids().contains(me->uid());
  if (inside != currentUserInside_) {
    currentUserInside_ = inside;
    emit isCurrentUserInSubClassroomChanged();
  }
  emit classroomDataChanged();
  emit hasSubClassroomChanged();
}

void QLSubClassroomMgr::requestCreateSubRoom(const QStringList& arrUids, bool localOnly) {
  auto* data = new QLClassroomData(this);
  data->setUids(arrUids);
  setClassroomData(data);
  if (!localOnly) QLWebNativeProtocol::sendProtocol(beginMessage(arrUids));
}

void QLSubClassroomMgr::requestSyncSubRoom(const QStringList& arrUids, const QString& syncUid) {
  QLWebNativeProtocol::sendProtocolByUid(beginMessage(arrUids), syncUid.toLongLong());
}

void QLSubClassroomMgr::requestDestroySubRoom(bool localOnly) {
  if (classroomData_) setClassroomData(nullptr);
  if (!localOnly) QLWebNativeProtocol::sendProtocol(endMessage());
}

// The signals go out too: a view still showing the old class's room (and
// the class controller's audio limit) follow the empty state.
void QLSubClassroomMgr::reset() {
  if (classroomData_) setClassroomData(nullptr);
}

bool QLSubClassroomMgr::senderMayLead(const QString& uid) const {
  if (!classCtl_ || uid.isEmpty()) return false;
  const QLUserDataItem* teacher = classCtl_->teacherDataItem();
  const QLUserDataItem* assistant = classCtl_->assistantDataItem();
  return (teacher && teacher->uid() == uid) || (assistant && assistant->uid() == uid);
}

void QLSubClassroomMgr::handleAppProtocolReceived(const QString& p) {
  try {
    const json j = json::parse(p.toStdString());
    const std::string c = j.contains("c") ? j.at("c").get<std::string>() : std::string();
    const std::string a = j.contains("a") ? j.at("a").get<std::string>() : std::string();
    if (c != kChannel) return;
    // Only the teacher or the assistant opens and closes rooms.
    const QString sender = senderOf(j);
    if (!senderMayLead(sender)) {
      LOGFMTW("[%s] drop privateChat \"%s\" from %s: not the teacher or assistant",
              "QLSubClassroomMgr::handleAppProtocolReceived", a.c_str(),
              sender.isEmpty() ? "an unnamed sender" : sender.toUtf8().constData());
      return;
    }
    if (a != "bg") {
      requestDestroySubRoom(true);
      return;
    }
    const json payload = j.contains("p") ? j.at("p") : json::object();
    if (!payload.is_object()) throw std::runtime_error("p is not an object");
    QStringList uids;
    const auto list = payload.find("uids");
    if (list != payload.end() && !list->is_null()) {
      if (!list->is_array()) throw std::runtime_error("uids is not a list");
      for (const json& v : *list) uids << uidText(v);
    }
    requestCreateSubRoom(uids, true);
  } catch (const qljson::BadNumber&) {
    // Logged (sampled) where the field was read.
  } catch (const std::exception& e) {
    LOGFMTD("QLSubClassroomMgr parse json exception: %s", e.what());
  }
}

void QLSubClassroomMgr::handleHasSubClassroomChanged() {
  if (classCtl_) classCtl_->updateMembersInSubClassroom(classroomData_ ? classroomData_->uids() : QStringList());
}

// A screen share ends the room here; every client seeing the share does the
// same, so nothing is sent.
void QLSubClassroomMgr::handleShareScreenChanged() {
  if (classCtl_ && classCtl_->hasShareScreen() && classroomData_) requestDestroySubRoom(true);
}
