// The class controller's custom signals: class orders from the server, the
// teacher's client or the assistant's, dispatched by event code on the GUI
// thread, then re-emitted for the other controllers.
#include <QStringList>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "qorclass/utils/QLIntCasts.h"

using nlohmann::json;

namespace {

using qlint::ll;


// A key of an order's parameters that is missing where required or has
// another type than the order defines.
struct OrderFieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json& infoOf(const ZRMCustomSignal& s) {
  static const json kNull;
  return s.info ? *s.info : kNull;
}

// The value under key, or null when the key (or the object) is absent. A
// parameter block that is not an object is an error once a key is read.
const json* find(const json& obj, const char* key, bool required) {
  if (obj.is_object()) {
    const auto it = obj.find(key);
    if (it != obj.end()) return &*it;
  } else if (!obj.is_null()) {
    throw OrderFieldError("info is not an object");
  }
  if (required) throw OrderFieldError(std::string("key '") + key + "' missing");
  return nullptr;
}

[[noreturn]] void wrongType(const char* key, const char* want) {
  throw OrderFieldError(std::string("key '") + key + "' is not " + want);
}

bool boolAt(const json& obj, const char* key, bool def, bool required = false) {
  const json* v = find(obj, key, required);
  if (!v) return def;
  if (!v->is_boolean()) wrongType(key, "a boolean");
  return v->get<bool>();
}

int64_t intAt(const json& obj, const char* key, int64_t def, bool required = false) {
  const json* v = find(obj, key, required);
  if (!v) return def;
  if (!v->is_number_integer()) wrongType(key, "an integer");
  return qljson::requireNumber<int64_t>(*v, "QLClassManCtlController::customSignal", key);
}

QString textAt(const json& obj, const char* key) {
  const json* v = find(obj, key, false);
  if (!v) return QString();
  if (!v->is_string()) wrongType(key, "a text");
  return QString::fromStdString(v->get<std::string>());
}

// An array of integer uids; empty when absent and optional.
std::vector<int64_t> uidsAt(const json& obj, const char* key, bool required = false) {
  std::vector<int64_t> out;
  const json* v = find(obj, key, required);
  if (!v) return out;
  if (!v->is_array()) wrongType(key, "an array");
  out.reserve(v->size());
  for (const json& e : *v) {
    if (!e.is_number_integer()) wrongType(key, "an array of integers");
    out.push_back(qljson::requireNumber<int64_t>(e, "QLClassManCtlController::customSignal", key));
  }
  return out;
}

using qlint::clampInt;

// Event 0 when "event" is absent or not a number.
int eventOf(const ZRMCustomSignal& s) {
  if (!s.option || !s.option->is_object()) return 0;
  const auto it = s.option->find("event");
  if (it == s.option->end() || !it->is_number()) return 0;
  int event = 0;
  qljson::toNumber(*it, event, "QLClassManCtlController::eventOf", "event");
  return event;
}

constexpr const char* kParseError = "[%s] parse json error: %s";

}  // namespace

// ---- Dispatch

bool QLClassManCtlController::isInCall(int64_t uid) const {
  std::lock_guard<std::mutex> lk(callMembersMutex_);
  return std::find(m_courseMembersList.begin(), m_courseMembersList.end(), uid) != m_courseMembersList.end();
}

bool QLClassManCtlController::customSignalSenderAllowed(const ZRMCustomSignal& signal, int event) const {
  const int64_t from = signal.fromUid;
  if (from == serverSenderUid_) return true;
  // A member gives orders only while it is in the call: a teacher's uid
  // that is not among the call's members is no teacher here.
  if (!isInCall(from)) return false;
  auto s = session();
  if (from == s->teacherUid() || (s->assistUid() > 0 && from == s->assistUid())) return true;
  if (assistantDataItem_ && assistantDataItem_->uid() == QString::number(from)) return true;
  // A member renaming itself tells the class on its own.
  if (event == 10) {
    try {
      return intAt(infoOf(signal), "uid", 0) == from;
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

void QLClassManCtlController::handleCustomSignal(ZRMCustomSignal signal) {
  LOGFMTD("handleCustomSignal from = %lld, to = %lld", ll(signal.fromUid), ll(signal.toUid));
  const qint64 mine = sessionId();
  if (signal.sessionId != mine) {
    LOGFMTE("receive custom signal, but sessionId = %lld, my sessionId = %lld", ll(signal.sessionId), ll(mine));
    return;
  }
  const int event = eventOf(signal);
  if (!customSignalSenderAllowed(signal, event)) {
    LOGFMTW("[%s] event %d from %lld dropped: the sender is not the teacher, the assistant or the server in the call",
            "QLClassManCtlController::handleCustomSignal", event, ll(signal.fromUid));
    return;
  }
  switch (event) {
    case 1:
      handleMicStateChangedSignal(signal);
      break;
    case 2:
      handleCameraStateChangedSignal(signal);
      break;
    case 3:
      handleRemoveoutCourseSignal(signal);
      break;
    case 4:
      handleCourseEndSignal(signal);
      break;
    case 5:
      handleRewardSignal(signal);
      break;
    case 6:
      handleUpdownStageSignal(signal);
      break;
    case 7:
      handlePaintAuthSignal(signal);
      break;
    case 10:
      handleModifyNicknameSignal(signal);
      break;
    case 12:
      handleCarouselStateSignal(signal);
      break;
    case 14:
      handleSetAssistantSignal(signal);
      break;
    default:
      break;
  }
  emit customSignalReceived(signal);
}

// ---- Handlers

void QLClassManCtlController::handleMicStateChangedSignal(const ZRMCustomSignal& signal) {
  try {
    const json& info = infoOf(signal);
    const std::vector<int64_t> members = uidsAt(info, "changedMembers", true);
    const bool banned = boolAt(info, "banned", false);
    const bool opsAll = boolAt(info, "opsAll", false);
    const bool allowSelfOpen = boolAt(info, "allowSelfOpen", false);
    auto cm = QLCallMgr::currentCallManager();
    if (!opsAll) {
      for (int64_t uid : members) {
        QLUserDataItem* item = findCourseMemberByUid(QString::number(uid));
        if (!item) continue;
        item->setAllowSelfOperaMic(allowSelfOpen);
        item->setMicState(banned ? QLUserDataItem::MIC_OFF : QLUserDataItem::MIC_ON);
        if (item == currentUserDataItem_ && cm) cm->setMute(banned);
      }
      return;
    }
    setAllMuted(banned);
    for (QLUserDataItem* item : m_studentDataItemList) {
      item->setAllowSelfOperaMic(allowSelfOpen);
      if (!banned) continue;
      item->setMicState(QLUserDataItem::MIC_OFF);
      if (item == currentUserDataItem_ && cm) cm->setMute(true);
    }
  } catch (const std::exception& e) {
    LOGFMTW(kParseError, "QLClassManCtlController::handleMicStateChangedSignal", e.what());
  }
}

void QLClassManCtlController::handleCameraStateChangedSignal(const ZRMCustomSignal& signal) {
  try {
    const json& info = infoOf(signal);
    const std::vector<int64_t> members = uidsAt(info, "changedMembers", true);
    const bool banned = boolAt(info, "banned", false, true);
    const int state = banned ? QLUserDataItem::CAMERA_OFF : QLUserDataItem::CAMERA_ON;
    for (int64_t uid : members) {
      const QString text = QString::number(uid);
      if (currentUserDataItem_ && currentUserDataItem_->uid() == text) {
        if (auto cm = QLCallMgr::currentCallManager()) cm->setCameraOn(!banned);
        currentUserDataItem_->setCameraState(state);
      }
      if (QLUserDataItem* item = findCourseMemberByUid(text)) item->setCameraState(state);
    }
  } catch (const std::exception& e) {
    LOGFMTW(kParseError, "QLClassManCtlController::handleCameraStateChangedSignal", e.what());
  }
}

void QLClassManCtlController::handleRemoveoutCourseSignal(const ZRMCustomSignal& signal) {
  try {
    const json& info = infoOf(signal);
    const std::vector<int64_t> members = uidsAt(info, "members");
    const int64_t reason = intAt(info, "reason", 0);
    for (int64_t uid : members) {
      QLUserDataItem* item = findCourseMemberByUid(QString::number(uid));
      if (!item) continue;
      item->setIsOnStage(false);
      if (item != currentUserDataItem_) {
        // Its item stays until its call ends; the class sees it go now.
        emit studentRemovedOutClass(item);
        continue;
      }
      if (courseEndReason_ == QLEnum::CourseEndUnknow) {
        if (reason == 1)
          courseEndReason_ = QLEnum::CourseEndBeRemoved;
        else if (reason == 2)
          courseEndReason_ = QLEnum::CourseEndKick;
      }
      QLCallMgr::instance()->hangup();
      break;
    }
  } catch (const std::exception& e) {
    LOGFMTW(kParseError, "QLClassManCtlController::handleRemoveoutCourseSignal", e.what());
  }
}

void QLClassManCtlController::handleCourseEndSignal(const ZRMCustomSignal& signal) {
  try {
    const int64_t code = intAt(infoOf(signal), "reasonCode", 0);
    if (courseEndReason_ == QLEnum::CourseEndUnknow) {
      if (code == 1)
        courseEndReason_ = signal.fromUid == QLAccount::instance()->uid() ? QLEnum::CourseEndActiveBySelf
                                                                           : QLEnum::CourseEndActiveByOthers;
      else if (code == 2)
        courseEndReason_ = QLEnum::CourseEndAuto;
    }
  } catch (const std::exception& e) {
    LOGFMTW("[%s]parse json error: %s", "QLClassManCtlController::handleCourseEndSignal", e.what());
  }
  // The class ends through the call's end, which keeps the reason above.
  QLCallMgr::instance()->hangup();
}

void QLClassManCtlController::handleRewardSignal(const ZRMCustomSignal& signal) {
  try {
    const json& info = infoOf(signal);
    const std::vector<int64_t> members = uidsAt(info, "members", true);
    const json* counts = find(info, "count", true);
    if (!counts->is_array()) wrongType("count", "an array");
    if (counts->size() != members.size()) return;
    std::vector<int> values;
    for (const json& c : *counts) {
      if (!c.is_number_integer()) wrongType("count", "an array of integers");
      values.push_back(clampInt(qljson::requireNumber<int64_t>(c, "QLClassManCtlController::handleRewardSignal", "count")));
    }
    for (size_t i = 0; i < members.size(); ++i) {
      QLUserDataItem* item = findStudentInListByUid(members[i]);
      if (!item) break;
      item->setRewardCount(values[i]);
      emit studentRewarded(item);
    }
  } catch (const std::exception& e) {
    LOGFMTW(kParseError, "QLClassManCtlController::handleRewardSignal", e.what());
  }
}

void QLClassManCtlController::handleUpdownStageSignal(const ZRMCustomSignal& signal) {
  const json& info = infoOf(signal);
  int64_t eventTime = 0;
  bool timed = false;
  std::vector<int64_t> members;
  int strategy = QLEnum::StageRefreshPushFront;
  int64_t speaker = 0;
  try {
    if (const json* t = find(info, "eventTime", false)) {
      if (!t->is_number_integer()) wrongType("eventTime", "an integer");
      eventTime = qljson::requireNumber<int64_t>(*t, "QLClassManCtlController::handleUpdownStageSignal", "eventTime");
      timed = true;
    }
    if (const json* sp = find(info, "speaker", false); sp && sp->is_number_integer())
      speaker = qljson::requireNumber<int64_t>(*sp, "QLClassManCtlController::handleUpdownStageSignal", "speaker");
    members = uidsAt(info, "members");
    uidsAt(info, "downPlatformUids");
    strategy = clampInt(intAt(info, "stage", QLEnum::StageRefreshPushFront));
  } catch (const std::exception& e) {
    LOGFMTD("[%s] stage signal dropped: %s", "QLClassManCtlController::handleUpdownStageSignal", e.what());
    return;
  }
  if (timed) {
    if (eventTime < lastStageEventTime_) {
      LOGFMTW("receive updown stage signal time not in order: current : %lld, last : %lld", ll(eventTime),
              ll(lastStageEventTime_));
      return;
    }
    lastStageEventTime_ = eventTime;
  }
  session()->setSpeakerUid(speaker);
  LOGFMTD("UpdownStageSignal members size = %d", static_cast<int>(members.size()));
  QStringList uids;
  for (int64_t uid : members) {
    const QString text = QString::number(uid);
    uids.append(text);
    LOGFMTD("UpdownStageSignal member uid = %lld", ll(uid));
    if (QLUserDataItem* item = findCourseMemberByUid(text)) {
      item->setStageRefreshStrategy(strategy);
      item->setIsOnStage(true);
    }
  }
  const QString speakerText = QString::number(speaker);
  if (speaker != 0 && !uids.isEmpty() && uids.first() != speakerText) {
    LOGFMTW("app server not give correct stage members order");
    uids.removeOne(speakerText);
    uids.prepend(speakerText);
  }
  if (uids != stageMemberUids_) {
    stageRefreshStrategy_ = strategy;
    stageMemberUids_ = uids;
    emit stageMembersRefreshed(uids, static_cast<QLEnum::StageRefreshStrategy>(strategy));
    refreshStageMemberListModel();
  }
  if (teacherDataItem_ && !uids.contains(teacherDataItem_->uid())) teacherDataItem_->setIsOnStage(false);
  if (assistantDataItem_ && !uids.contains(assistantDataItem_->uid())) assistantDataItem_->setIsOnStage(false);
  for (QLUserDataItem* item : m_studentDataItemList)
    if (!uids.contains(item->uid())) item->setIsOnStage(false);
}

void QLClassManCtlController::handlePaintAuthSignal(const ZRMCustomSignal& signal) {
  try {
    const json& info = infoOf(signal);
    const bool given = boolAt(info, "given", false);
    for (int64_t uid : uidsAt(info, "members"))
      if (QLUserDataItem* item = findStudentInListByUid(uid)) item->setPaintAuth(given);
  } catch (const std::exception& e) {
    LOGFMTW(kParseError, "QLClassManCtlController::handlePaintAuthSignal", e.what());
  }
}

void QLClassManCtlController::handleModifyNicknameSignal(const ZRMCustomSignal& signal) {
  try {
    const json& info = infoOf(signal);
    const int64_t uid = intAt(info, "uid", 0);
    const QString nickname = textAt(info, "nickname");
    if (QLUserDataItem* item = findCourseMemberByUid(QString::number(uid))) {
      item->setName(nickname);
      emit memberNicknameModified(item->uid());
    }
  } catch (const std::exception& e) {
    LOGFMTW("parse modify nickname json failed, e: %s", e.what());
  }
}

void QLClassManCtlController::handleCarouselStateSignal(const ZRMCustomSignal& signal) {
  try {
    const json& info = infoOf(signal);
    const int64_t trigger = intAt(info, "trigger", 0);
    const int64_t acquired = intAt(info, "acquired", 0);
    uidsAt(info, "members");
    courseDataItem_->setCarouselSwitch(acquired == 1);
    courseDataItem_->setCarouselStartUid(acquired == 1 ? QString::number(trigger) : QString());
  } catch (const std::exception& e) {
    LOGFMTW("handleCarouselStateSignal failed, e: %s", e.what());
  }
}

void QLClassManCtlController::handleSetAssistantSignal(const ZRMCustomSignal& signal) {
  try {
    const json& info = infoOf(signal);
    const int64_t oldAssistant = intAt(info, "oldAssistant", 0);
    const int64_t newAssistant = intAt(info, "newAssistant", 0);
    const bool carousel = boolAt(info, "carouselStatus", false);
    const int64_t carouselMember = intAt(info, "carouselMember", -1);
    courseDataItem_->setCarouselSwitch(carousel);
    courseDataItem_->setCarouselStartUid(carousel ? QString::number(carouselMember) : QString());
    session()->setAssistUid(newAssistant);
    changeAssistant(QString::number(oldAssistant), QString::number(newAssistant));
  } catch (const std::exception& e) {
    LOGFMTW("parse set assistant json failed, e: %s", e.what());
  }
}
