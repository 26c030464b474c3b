// The class controller's in-class operations: the stage and the board, the
// members' microphones, cameras and speakers, hands and drawing rights,
// rewards, removal, the assistant and the own name in the class.
//
// Each operation changes the local items first and undoes the change when
// the server refuses. Uids without a member item (or that are not numbers)
// send nothing. Replies look their member up again by uid: the member may
// have left (and its item been deleted) while the request was out.
#include <QPointer>
#include <QVector>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/QLAppController.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/utils/report/QLEventReportController.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "qorclass/utils/QLIntCasts.h"

using nlohmann::json;

namespace {

constexpr qint64 kNextStageMinGapMs = 500;
// Video change flag of the back-to-seat message: every video back to its seat.
constexpr int kVideoAllBackSeat = 5;
const std::vector<int> kTeacherSide{QLUserDataItem::ROLE_ASSISTANT, QLUserDataItem::ROLE_TEACHER};
const std::vector<int> kAnyMember{QLUserDataItem::ROLE_ASSISTANT, QLUserDataItem::ROLE_TEACHER,
                                  QLUserDataItem::ROLE_STUDENT};

using qlint::ll;


// A member uid as the server takes it; false for anything but a decimal id.
bool uidNumber(const QString& uid, qint64& out) {
  bool ok = false;
  out = uid.toLongLong(&ok);
  return ok;
}

// A uid as a 64-bit number for the exchange request; "" (and anything that
// is not a number) gives 0.
qint64 uidOrZero(const QString& uid) {
  qint64 v = 0;
  return uidNumber(uid, v) ? v : 0;
}

// Compact JSON with keys in ascending order (nlohmann's object order).
std::string compact(const json& body) { return body.dump(); }

}  // namespace

bool QLClassManCtlController::teacherSideAllowed(bool needSession) const {
  if (needSession && sessionId() == -1) return false;
  return userRolesAllowed(kTeacherSide);
}

void QLClassManCtlController::setBlackboardAvailable(bool available) {
  if (blackboardAvailable_ == available) return;
  blackboardAvailable_ = available;
  emit blackboardAvailableChanged();
}

// ---- Stage, board and seats

void QLClassManCtlController::requestStuUpDown(const QString& uid, bool onStage) {
  if (!teacherSideAllowed(true)) return;
  qint64 id = 0;
  if (!findCourseMemberByUid(uid) || !uidNumber(uid, id)) return;
  if (!onStage) {
    LOGFMTW("should not set mem down, uid = %lld", ll(id));
    return;
  }
  QPointer<QLClassManCtlController> self(this);
  api()->requestPlatformTop(sessionId(), id, true, [self, uid](int status, const std::shared_ptr<json>&, int, int) {
    if (!self || status == 200) return;
    QLUserDataItem* item = self->findCourseMemberByUid(uid);
    if (item && item->userRole() != QLUserDataItem::ROLE_TEACHER) {
      item->setIsOnStage(false);
      item->setInBoard(false);
    }
    self->toast(tr("显示操作失败"));
  });
}

int QLClassManCtlController::requestNextStageMembers() {
  const qint64 now = static_cast<qint64>(QLClock::currentMSecsSinceEpoch());
  if (now - lastNextStageMs_ < kNextStageMinGapMs) return 1;
  lastNextStageMs_ = now;
  bool inBoard = (teacherDataItem_ && teacherDataItem_->inBoard()) ||
                 (assistantDataItem_ && assistantDataItem_->inBoard());
  for (QLUserDataItem* s : m_studentDataItemList) inBoard = inBoard || s->inBoard();
  const int limit = session()->maxBoardVideoNum();
  if (inBoard && limit < 1) {
    LOGFMTD("can not opera next page, because of limit, hasMemberInBoard = %d, maxBoardVideoNum = %d", 1, limit);
    return 2;
  }
  api()->requestRotation(sessionId(), [](int status, const std::shared_ptr<json>&, int, int) {
    if (status != 200) LOGFMTD("requestNextStageMembers failed, status = %d", status);
  });
  return 0;
}

void QLClassManCtlController::requestExchangeMembers(const QString& uidX, const QString& uidY) {
  auto s = session();
  const QString speaker = s->speakerUid() == 0 ? QString() : QString::number(s->speakerUid());
  auto swapIn = [this](const QString& a, const QString& b) {
    for (QString& u : stageMemberUids_) {
      if (u == a)
        u = b;
      else if (u == b)
        u = a;
    }
  };
  auto setSpeaker = [&s](const QString& uid) { s->setSpeakerUid(uidOrZero(uid)); };
  const bool xOn = !uidX.isEmpty() && stageMemberUids_.contains(uidX);
  const bool yOn = !uidY.isEmpty() && stageMemberUids_.contains(uidY);
  if (uidX.isEmpty() || uidY.isEmpty()) {
    QString target;
    if (uidX.isEmpty() && yOn) target = uidY;
    if (uidY.isEmpty() && xOn) target = uidX;
    if (target.isEmpty()) {
      LOGFMTW("target speaker is not exist 1, uidX = %lld, uidY = %lld", ll(uidOrZero(uidX)), ll(uidOrZero(uidY)));
      return;
    }
    setSpeaker(target);
    if (speaker.isEmpty()) {
      stageMemberUids_.removeOne(target);
      stageMemberUids_.prepend(target);
    } else {
      swapIn(speaker, target);
    }
  } else if (xOn && yOn) {
    if (uidX == speaker)
      setSpeaker(uidY);
    else if (uidY == speaker)
      setSpeaker(uidX);
    swapIn(uidX, uidY);
  } else if (xOn || yOn) {
    if (uidX == speaker)
      setSpeaker(uidY);
    else if (uidY == speaker)
      setSpeaker(uidX);
    // The member off stage takes the place of the member on stage.
    const QString& on = yOn ? uidY : uidX;
    const QString& off = yOn ? uidX : uidY;
    stageMemberUids_.insert(stageMemberUids_.indexOf(on), off);
    stageMemberUids_.removeOne(on);
  } else {
    LOGFMTW("uidX: %lld, uidY: %lld, all not in stage, can not exchange", ll(uidOrZero(uidX)), ll(uidOrZero(uidY)));
    return;
  }
  emit stageMembersRefreshed(stageMemberUids_, QLEnum::StageRefreshExchange);
  refreshStageMemberListModel();
  QPointer<QLClassManCtlController> self(this);
  api()->requestExchangeStage(sessionId(), uidOrZero(uidX), uidOrZero(uidY), s->speakerUid(),
                              [self](int status, const std::shared_ptr<json>&, int, int, const QVariantMap&) {
                                if (self) emit self->exchangeMembersResped(status);
                              });
}

void QLClassManCtlController::refreshStageMemberListModel() {
  stageMemberListModel_.clear();
  for (const QString& uid : stageMemberUids_)
    if (QLUserDataItem* item = findCourseMemberByUid(uid)) stageMemberListModel_.append(item);
}

void QLClassManCtlController::requestAllBackSeatArea() {
  if (!teacherSideAllowed(false)) return;
  if (teacherDataItem_) teacherDataItem_->setInBoard(false);
  if (assistantDataItem_) assistantDataItem_->setInBoard(false);
  for (QLUserDataItem* s : m_studentDataItemList)
    if (s->inBoard()) s->setInBoard(false);
  std::string body;
  try {
    body = compact({{"c", "video"},
                    {"a", "rw"},
                    {"p",
                     {{"f", kVideoAllBackSeat},
                      {"tx", 0},
                      {"ty", 0},
                      {"tWidth", 0},
                      {"tHeight", 0},
                      {"uid", ""},
                      {"uids", json::array()}}}});
  } catch (const json::exception& e) {
    LOGFMTW("pack requestAllBackSeatArea signal json failed: %s", e.what());
    return;
  }
  QLWebNativeProtocol::sendProtocol(QString::fromStdString(body));
}

std::string QLClassManCtlController::packSeatAreaInDesktopProtocol(bool visible, bool flag) {
  try {
    return compact({{"c", "ds"}, {"a", visible ? "sw" : "hw"}, {"p", nullptr}, {"wid", 80900}, {"b", flag ? 1 : 0}});
  } catch (const json::exception& e) {
    LOGFMTE("packSeatAreaInDesktopProtocol error: %s ", e.what());
    return std::string();
  }
}

void QLClassManCtlController::sendDesktopShareSeatAreaVisibleState(bool visible) {
  seatAreaInDesktopVisible_ = visible;
  const std::string body = packSeatAreaInDesktopProtocol(visible, true);
  if (!body.empty()) QLWebNativeProtocol::sendProtocol(QString::fromStdString(body));
}

void QLClassManCtlController::requestSetCarouselState(bool on) {
  if (sessionId() == -1 || !currentUserDataItem_ || !userRolesAllowed(kTeacherSide)) return;
  const bool previousSwitch = courseDataItem_->carouselSwitch();
  const QString previousStart = courseDataItem_->carouselStartUid();
  const QString me = currentUserDataItem_->uid();
  courseDataItem_->setCarouselSwitch(on);
  courseDataItem_->setCarouselStartUid(on ? me : QString());
  QPointer<QLClassManCtlController> self(this);
  api()->requestCarousel(sessionId(), on ? 1 : 0, uidOrZero(me),
                         [self, previousSwitch, previousStart](int status, const std::shared_ptr<json>& data, int, int) {
                           if (!self) return;
                           bool success = false;
                           if (status == 200 && data && data->is_object()) {
                             const auto it = data->find("success");
                             success = it != data->end() && it->is_boolean() && it->get<bool>();
                           }
                           if (success) return;
                           self->courseDataItem_->setCarouselSwitch(previousSwitch);
                           self->courseDataItem_->setCarouselStartUid(previousStart);
                           LOGFMTD("定时轮换操作失败");
                         });
}

void QLClassManCtlController::requestSetMemberInBoard(const QString& uid, bool inBoard) {
  QLUserDataItem* item = findCourseMemberByUid(uid);
  if (item && !item->inBoard()) emit memberInBoardRequested(uid, inBoard);
}

void QLClassManCtlController::setCourseMemberInBoard(const QString& uid, bool inBoard) {
  setCourseMemberInBoard(findCourseMemberByUid(uid), inBoard);
}

void QLClassManCtlController::setCourseMemberInBoard(QLUserDataItem* item, bool inBoard) {
  if (!item || item->inBoard() == inBoard) return;
  item->setInBoard(inBoard);
  if (item->userRole() > 98 || !userRolesAllowed(kTeacherSide)) return;
  qint64 id = 0;
  if (!uidNumber(item->uid(), id)) return;
  appController_->eventReportController()->reportBoardEvent(inBoard, {id}, QLServerClock::nowMs());
  if (item->userRole() == QLUserDataItem::ROLE_TEACHER) return;
  if (inBoard)
    LOGFMTD("request open mic and camera when goto board, uid = %lld", ll(id));
  else
    LOGFMTD("request close mic when leave board, uid = %lld", ll(id));
}

// ---- Microphones, cameras and speakers

void QLClassManCtlController::setStudentMicLocally(const QString& uid, int state) {
  QLUserDataItem* item = findStudentByUid(uid);
  if (!item) return;
  item->setMicState(state);
  if (item != currentUserDataItem_) return;
  if (auto cm = QLCallMgr::currentCallManager()) cm->setMute(state != QLUserDataItem::MIC_ON);
}

void QLClassManCtlController::setStudentCameraLocally(const QString& uid, int state) {
  QLUserDataItem* item = findStudentByUid(uid);
  if (!item) return;
  item->setCameraState(state);
  if (item != currentUserDataItem_) return;
  if (auto cm = QLCallMgr::currentCallManager()) cm->setCameraOn(state == QLUserDataItem::CAMERA_ON);
}

void QLClassManCtlController::requestCtrlStuMicState(const QString& uid, int state) {
  if (sessionId() == -1 || !userRolesAllowed(kAnyMember)) return;
  QLUserDataItem* item = findCourseMemberByUid(uid);
  qint64 id = 0;
  if (!item || !uidNumber(uid, id)) return;
  const bool selfOps = currentUserDataItem_ && currentUserDataItem_->uid() == uid;
  const int previous = item->micState();
  setStudentMicLocally(uid, state);
  QPointer<QLClassManCtlController> self(this);
  api()->requestControlDevice(sessionId(), state == QLUserDataItem::MIC_ON, 0, false, selfOps, {id},
                              [self, uid, previous](int status, const std::shared_ptr<json>&, int, int) {
                                if (!self || status == 200) return;
                                self->setStudentMicLocally(uid, previous);
                                self->toast(tr("麦克风操作失败:%1").arg(status));
                              });
}

void QLClassManCtlController::requestCtrlStuCameraState(const QString& uid, int state) {
  if (sessionId() == -1 || !userRolesAllowed(kAnyMember)) return;
  QLUserDataItem* item = findCourseMemberByUid(uid);
  qint64 id = 0;
  if (!item || !uidNumber(uid, id)) return;
  const bool selfOps = currentUserDataItem_ && currentUserDataItem_->uid() == uid;
  const int previous = item->cameraState();
  setStudentCameraLocally(uid, state);
  QPointer<QLClassManCtlController> self(this);
  api()->requestControlDevice(sessionId(), state == QLUserDataItem::CAMERA_ON, 1, false, selfOps, {id},
                              [self, uid, previous](int status, const std::shared_ptr<json>&, int, int) {
                                if (!self || status == 200) return;
                                self->setStudentCameraLocally(uid, previous);
                                self->toast(tr("摄像头操作失败:%1").arg(status));
                              });
}

void QLClassManCtlController::requestCtrlAllMicState(int state) {
  if (!teacherSideAllowed(true)) return;
  micStateBackup_.clear();
  QVector<qint64> members;
  if (state == 0) {
    for (QLUserDataItem* s : m_studentDataItemList) {
      qint64 id = 0;
      if (uidNumber(s->uid(), id)) members.append(id);
      micStateBackup_.insert(s->uid(), s->micState());
      s->setMicState(QLUserDataItem::MIC_OFF);
    }
  }
  const bool previous = allMuted_;
  setAllMuted(state == 0);
  QPointer<QLClassManCtlController> self(this);
  api()->requestControlDevice(sessionId(), state == 1, 0, true, false, members,
                              [self, previous](int status, const std::shared_ptr<json>&, int, int) {
                                if (!self || status == 200) return;
                                self->setAllMuted(previous);
                                for (auto it = self->micStateBackup_.cbegin(); it != self->micStateBackup_.cend();
                                     ++it)
                                  if (QLUserDataItem* s = self->findStudentByUid(it.key())) s->setMicState(it.value());
                                self->micStateBackup_.clear();
                                self->toast(tr("全体麦克风操作失败: %1").arg(status));
                              });
}

void QLClassManCtlController::requestCtrlMemSpeaker(const QString& uid, int state) {
  QLUserDataItem* item = findCourseMemberByUid(uid);
  if (!item) return;
  item->setSpeakerState(state);
  if (item != currentUserDataItem_) return;
  if (!speakerPrepared_.load()) {
    item->setSpeakerState(QLUserDataItem::SPEAKER_OFF);
    return;
  }
  LOGFMTD("set mem speaker mute: %d, uid = %lld", item->speakerState() != QLUserDataItem::SPEAKER_ON ? 1 : 0,
          ll(uidOrZero(uid)));
  if (auto cm = QLCallMgr::currentCallManager()) cm->setSpeakerMute(item->speakerState() != QLUserDataItem::SPEAKER_ON);
}

// ---- Hands and drawing rights

void QLClassManCtlController::requestStuPaintAuth(const QString& uid, bool auth) {
  if (!teacherSideAllowed(true)) return;
  qint64 id = 0;
  if (!findCourseMemberByUid(uid) || !uidNumber(uid, id)) return;
  if (QLUserDataItem* s = findStudentByUid(uid)) s->setPaintAuth(auth);
  QPointer<QLClassManCtlController> self(this);
  api()->requestBrush(sessionId(), id, auth, [self, uid, auth](int status, const std::shared_ptr<json>&, int, int) {
    if (!self) return;
    if (status == 200) {
      self->notifyPaintAuthorState(auth);
      return;
    }
    if (QLUserDataItem* s = self->findStudentByUid(uid)) s->setPaintAuth(!auth);
    self->toast(tr("画笔授权操作失败"));
  });
}

void QLClassManCtlController::notifyPaintAuthorState(bool status) {
  if (!currentUserDataItem_ || sessionId() == -1) return;
  std::string body;
  try {
    body = compact({{"c", "im"}, {"a", "power"}, {"p", {{"status", status}}}, {"wid", "123"}, {"b", 0}});
  } catch (const json::exception& e) {
    LOGFMTW("[%s] parse json error: %s", "QLClassManCtlController::notifyPaintAuthorState", e.what());
    return;
  }
  QLWebNativeProtocol::sendProtocol(QString::fromStdString(body));
}

void QLClassManCtlController::requestCancelAllPaintAuth() {
  if (!teacherSideAllowed(true)) return;
  paintAuthBackup_.clear();
  QVector<qint64> members;
  for (QLUserDataItem* s : m_studentDataItemList) {
    if (s->paintAuth()) paintAuthBackup_.insert(s->uid(), true);
    s->setPaintAuth(false);
    qint64 id = 0;
    if (uidNumber(s->uid(), id)) members.append(id);
  }
  QPointer<QLClassManCtlController> self(this);
  api()->requestBrushForMembers(sessionId(), members, false,
                                [self](int status, const std::shared_ptr<json>&, int, int) {
                                  if (!self || status == 200) return;
                                  for (auto it = self->paintAuthBackup_.cbegin(); it != self->paintAuthBackup_.cend();
                                       ++it)
                                    if (QLUserDataItem* s = self->findStudentByUid(it.key())) s->setPaintAuth(true);
                                  self->paintAuthBackup_.clear();
                                  self->toast(tr("一键取消授权失败: %1").arg(status));
                                });
}

void QLClassManCtlController::notifyHungupState(bool state) {
  if (!currentUserDataItem_ || sessionId() == -1) return;
  std::string body;
  try {
    body = compact({{"c", "rh"}, {"a", "rh"}, {"p", {{"handUp", state ? 1 : 0}}}, {"wid", "123"}, {"b", 1}});
  } catch (const json::exception& e) {
    LOGFMTW("[%s] parse json error: %s", "QLClassManCtlController::notifyHungupState", e.what());
    return;
  }
  QLWebNativeProtocol::sendProtocol(QString::fromStdString(body));
  currentUserDataItem_->setHandup(state);
  appController_->eventReportController()->reportHandupEvent(QLServerClock::nowMs());
}

void QLClassManCtlController::lowerStudentHand(const QString& uid) {
  if (!teacherSideAllowed(false)) return;
  QLUserDataItem* s = findStudentByUid(uid);
  if (s) s->setHandup(false);
}

// ---- Rewards, removal, assistant and nickname

void QLClassManCtlController::requestRewardStu(const QString& uid) {
  if (!teacherSideAllowed(true)) return;
  QLUserDataItem* s = findStudentByUid(uid);
  qint64 id = 0;
  if (!s || !uidNumber(uid, id)) return;
  s->setRewardCount(s->rewardCount() + 1);
  QPointer<QLClassManCtlController> self(this);
  api()->requestRewardCup(sessionId(), id, [self, uid](int status, const std::shared_ptr<json>&, int, int) {
    if (!self || status == 200) return;
    self->toast(tr("奖励操作失败: %1").arg(status));
    // The server's record holds the real count.
    if (self->findStudentByUid(uid)) self->loadCourseMemberInfo(uid);
  });
}

void QLClassManCtlController::requestRmoveStu(const QString& uid) {
  if (!teacherSideAllowed(true)) return;
  qint64 id = 0;
  if (!findCourseMemberByUid(uid) || !uidNumber(uid, id)) return;
  QPointer<QLClassManCtlController> self(this);
  api()->requestKickMember(sessionId(), id, [self](int status, const std::shared_ptr<json>&, int, int) {
    if (self && status != 200) self->toast(tr("移出学生操作失败: %1").arg(status));
  });
}

void QLClassManCtlController::requestSetAssistant(const QString& uid) {
  qint64 id = 0;
  if (!findCourseMemberByUid(uid) || !uidNumber(uid, id)) return;
  emit aboutToSettingAssistant();
  QPointer<QLClassManCtlController> self(this);
  api()->requestAssistantSetting(
      sessionId(), id, [self, uid](int status, const std::shared_ptr<json>&, int, int, const QVariantMap&) {
        if (!self) return;
        if (status == 200)
          self->changeAssistant(self->assistantDataItem_ ? self->assistantDataItem_->uid() : QString(), uid);
        emit self->assistantSettingResp(status);
      });
}

void QLClassManCtlController::changeAssistant(const QString& preUid, const QString& uid) {
  LOGFMTD("pre assistant uid = %lld, next assistant uid = %lld", ll(uidOrZero(preUid)), ll(uidOrZero(uid)));
  if (assistantDataItem_ && assistantDataItem_->uid() != preUid)
    LOGFMTW("pre uid is not equal to current assistant uid, preUid = %lld, current assistant uid = %lld",
            ll(uidOrZero(preUid)), ll(uidOrZero(assistantDataItem_->uid())));
  if (assistantDataItem_ && assistantDataItem_->uid() == uid) {
    LOGFMTD("current assistant already is : %lld", ll(uidOrZero(uid)));
    return;
  }
  QLUserDataItem* pre = assistantDataItem_;
  QLUserDataItem* cur = findCourseMemberByUid(uid);
  if (!cur) {
    LOGFMTW("target assistant is null, target assistant uid = %lld", ll(uidOrZero(uid)));
    return;
  }
  if (pre) {
    pre->setUserRole(QLUserDataItem::ROLE_STUDENT);
    pre->setPaintAuth(false);
    if (allMuted_) pre->setAllowSelfOperaMic(false);
  }
  cur->setUserRole(QLUserDataItem::ROLE_ASSISTANT);
  cur->setPaintAuth(true);
  cur->setAllowSelfOperaMic(true);
  setAssistantDataItem(cur);
  // Students belong to the controller; the assistant item is deleted by
  // the class-data reset (or the controller's destructor).
  cur->setParent(nullptr);
  if (pre) pre->setParent(this);
  const int row = studentsListModel_.indexOf(cur);
  if (row >= 0) studentsListModel_.remove(row);
  if (m_studentDataItemList.removeAll(cur) > 0) emit studentInClassCountChanged();
  if (pre) {
    if (studentsListModel_.indexOf(pre) < 0) studentsListModel_.append(pre);
    if (!m_studentDataItemList.contains(pre)) {
      m_studentDataItemList.append(pre);
      emit studentInClassCountChanged();
    }
  }
  emit assistantSetted(pre, cur);
}

void QLClassManCtlController::modifyNickname(const QString& nickname) {
  const QString old = currentUserDataItem_ ? currentUserDataItem_->name() : QString();
  QPointer<QLClassManCtlController> self(this);
  api()->requestModifyClassNickname(
      sessionId(), nickname,
      [self, nickname, old](int status, const std::shared_ptr<json>&, int, int, const QVariantMap&) {
        if (!self || !self->currentUserDataItem_) return;
        if (status == 200) {
          self->currentUserDataItem_->setName(nickname);
          emit self->selfNicknameModified();
        } else {
          self->currentUserDataItem_->setName(old);
        }
      });
}
