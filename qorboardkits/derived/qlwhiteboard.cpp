#include "qorboardkits/derived/qlwhiteboard.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <cstring>
#include <string>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/elementdatareq.h"

using nlohmann::json;

// ---------------------------------------------------------------------------
// QLDrawEvent
// ---------------------------------------------------------------------------

const QEvent::Type QLDrawEvent::type = static_cast<QEvent::Type>(QEvent::registerEventType(-1));

QLDrawEvent::QLDrawEvent(const WbLocalMsgPtr& message) : QEvent(QLDrawEvent::type), localMsg(message) {}
QLDrawEvent::QLDrawEvent(const QLDrawEvent& other) : QEvent(other), localMsg(other.localMsg) {}
QLDrawEvent& QLDrawEvent::operator=(const QLDrawEvent& other) {
  QEvent::operator=(other);
  localMsg = other.localMsg;
  return *this;
}
QLDrawEvent::QLDrawEvent(QLDrawEvent&& other) noexcept : QEvent(other), localMsg(std::move(other.localMsg)) {
  other.localMsg.reset();
}
QLDrawEvent& QLDrawEvent::operator=(QLDrawEvent&& other) noexcept {
  QEvent::operator=(other);
  localMsg = std::move(other.localMsg);
  other.localMsg.reset();
  return *this;
}
QLDrawEvent::~QLDrawEvent() { localMsg.reset(); }

// ---------------------------------------------------------------------------
// Set-up and sending
// ---------------------------------------------------------------------------

namespace {

int32_t wireUnits(float v) { return wbpoints::toWire(v); }

json idsOf(const ZRMWhiteboardElement& e) { return json{{"euid", e.uid}, {"eid", e.eid}}; }

bool pointType(int32_t t) {
  return t == ElementDoodle || t == ElementLine || (t >= ElementRect && t <= ElementShape23) ||
         (t >= ElementCircle && t <= ElementShape33);
}

}  // namespace

QLWhiteboard::QLWhiteboard(int wbid, int64_t selfUid, ElementImgBuffer* imgBuffer, SyncInfoInterface* syncInfo)
    : ZRMWhiteboard(wbid, selfUid, imgBuffer), syncInfo_(syncInfo) {
  if (!syncInfo_) qFatal("Invaid SyncInfo!");
}

QLWhiteboard::~QLWhiteboard() {
  delete syncInfo_;
  syncInfo_ = nullptr;
  creatingElement_.reset();
}

void QLWhiteboard::initState(HXKit* kit) {
  auto self = std::dynamic_pointer_cast<QLWhiteboard>(shared_from_this());
  if (!self) return;
  ZRMAbstractWhiteboard::registerWhiteboard(kit);
  AsyncCmdProcessor::globalInstance()->registerWhiteboard(wbid, self);
}

bool QLWhiteboard::sendCmdReimpl(ZRMWhiteboardCommandPtr command) {
  return AsyncCmdProcessor::globalInstance()->processSendingCmd(std::move(command));
}

bool QLWhiteboard::sendCmdReimpl(ZRMWhiteboardCommandPtr command, int64_t uid) {
  if (!command) return false;
  command->uid = uid;
  return sendCmdReimpl(std::move(command));
}

bool QLWhiteboard::checkSyncTarget() {
  if (syncInfo_->isSyncTargetValid(syncTarget())) return true;
  return changeSyncTarget();
}

bool QLWhiteboard::changeSyncTarget() {
  int64_t uid = 0;
  if (!syncInfo_->pickSyncTarget(uid)) return false;
  setSyncTarget(uid);
  return true;
}

int QLWhiteboard::sendReqCmd(ZRMWhiteboardCommandPtr command) {
  if (!command) return 0;
  if (!checkSyncTarget()) return -1;
  const int64_t target = syncTarget();
  noteSyncRequest(*command, target);
  return ZRMWhiteboard::sendReplyCmd(command, target) ? 1 : 0;
}

bool QLWhiteboard::sendReplyCmd(ZRMWhiteboardCommandPtr command, int64_t uid) {
  if (!command || !syncInfo_->isSyncTargetValid(uid)) return false;
  command->uid = uid;
  return ZRMWhiteboard::sendReplyCmd(command, uid);
}

bool SyncInfoInterface::postToTarget(QEvent* event) {
  QObject* target = targetObj();
  if (!target) {
    delete event;
    return false;
  }
  QCoreApplication::postEvent(target, event, Qt::NormalEventPriority);
  return true;
}

bool QLWhiteboard::postEventToTargetObj(const WbLocalMsgPtr& message) {
  auto* event = new QLDrawEvent(message);
  QL_HANDOFF_RELEASE(event);
  return syncInfo_->postToTarget(event);
}

// ---------------------------------------------------------------------------
// After a received command
// ---------------------------------------------------------------------------

void QLWhiteboard::postProcess(WbLocalMsgPtr message) {
  if (!message || !message->command) return;
  const ZRMWhiteboardCommandPtr& command = message->command;
  ElementImgBuffer* store = imgBuffer();
  // Stores a picture's bytes; the element is marked drawable and its bytes
  // dropped only once the store took them.
  const auto storeBytes = [&](const ZRMWhiteboardElementPtr& e, const QByteArray& bytes) {
    return store && store->saveElementImg(e, bytes);
  };
  switch (command->c) {
    case CmdCreate: {
      if (command->et == ElementImage && !message->primaryElements.empty()) {
        const auto& e = message->primaryElements.front();
        if (e) {
          QByteArray bytes;
          {
            auto l = e->lock();
            bytes = QByteArray(reinterpret_cast<const char*>(e->data.data()), static_cast<int>(e->data.size()));
            if (!bytes.isEmpty()) e->status = StatusNormal;
          }
          if (!bytes.isEmpty() && storeBytes(e, bytes)) {
            auto l = e->lock();
            e->hasImgBuffer = true;
            e->data.clear();
          }
        }
      }
      postEventToTargetObj(message);
      return;
    }
    case CmdGroupPack: {
      for (const auto& e : message->primaryElements) {
        if (!e) continue;
        QByteArray bytes;
        {
          auto l = e->lock();
          if (e->type != ElementImage || e->data.empty()) continue;
          bytes = QByteArray(reinterpret_cast<const char*>(e->data.data()), static_cast<int>(e->data.size()));
        }
        if (storeBytes(e, bytes)) {
          auto l = e->lock();
          e->hasImgBuffer = true;
          e->data.clear();
        }
      }
      postEventToTargetObj(message);
      return;
    }
    case CmdSyncRequest: {
      const auto op = command->body.is_object() ? command->body.find("op") : command->body.end();
      if (!command->body.is_object() || op == command->body.end() || !op->is_string() ||
          op->get<std::string>() != "syncData" || message->primaryElements.empty()) {
        return;
      }
      const auto& e = message->primaryElements.front();
      if (!e || !store) return;
      {
        auto l = e->lock();
        if (e->type != ElementImage) return;
      }
      QFile file(store->elementImgPath(e, false));
      if (!file.open(QIODevice::ReadOnly)) return;
      const QByteArray bytes = file.readAll();
      {
        auto l = e->lock();
        e->data.assign(bytes.begin(), bytes.end());
      }
      if (auto reply = createReplySyncDataCmd(e)) {
        {
          auto l = e->lock();
          e->data.clear();
        }
        sendReplyCmd(reply, command->uid);
      }
      return;
    }
    case CmdSyncReply: {
      if (command->eoe != 1) return;
      const auto op = command->body.is_object() ? command->body.find("op") : command->body.end();
      if (!command->body.is_object() || op == command->body.end() || !op->is_string()) return;
      const std::string which = op->get<std::string>();
      if (which == "syncAll") {
        auto self = std::dynamic_pointer_cast<ZRMWhiteboard>(shared_from_this());
        for (const auto& e : message->tertiaryElements) {
          if (!e) continue;
          const bool onDisk = store && !store->elementImgPath(e, true).isEmpty();
          if (onDisk) {
            auto l = e->lock();
            e->hasImgBuffer = true;
          } else {
            ElementDataReq::globalInstance()->appendDataReq(e, self, 3);
          }
        }
        postEventToTargetObj(message);
      } else if (which == "syncData") {
        if (message->primaryElements.empty() || !message->primaryElements.front() || command->payload.empty()) return;
        const auto& e = message->primaryElements.front();
        const QByteArray bytes(reinterpret_cast<const char*>(command->payload.data()),
                               static_cast<int>(command->payload.size()));
        if (storeBytes(e, bytes)) {
          postEventToTargetObj(message);
        } else {
          // Bytes that could not be stored: the picture is asked for again.
          {
            auto l = e->lock();
            e->hasImgBuffer = false;
          }
          LOGFMTW("wb picture of eid %d not stored, asked again", command->eid);
          ElementDataReq::globalInstance()->appendDataReq(
              e, std::dynamic_pointer_cast<ZRMWhiteboard>(shared_from_this()), 3);
        }
      }
      return;
    }
    default:
      postEventToTargetObj(message);
      return;
  }
}

// ---------------------------------------------------------------------------
// Editing commands
// ---------------------------------------------------------------------------

std::vector<uint8_t> QLWhiteboard::encodePoints(const std::vector<uint8_t>& floats) {
  std::vector<uint8_t> out;
  out.reserve(floats.size() / 4 * 4);
  for (size_t i = 0; i + 4 <= floats.size(); i += 4) {
    float v;
    std::memcpy(&v, floats.data() + i, 4);
    const uint32_t u = static_cast<uint32_t>(wireUnits(v));
    out.push_back(static_cast<uint8_t>(u >> 24));
    out.push_back(static_cast<uint8_t>(u >> 16));
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  }
  return out;
}

ZRMWhiteboardCommandPtr QLWhiteboard::newCommand(int32_t c) const {
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->c = c;
  cmd->wbid = wbid;
  cmd->body = json::object();
  return cmd;
}

void QLWhiteboard::sendCreatingCmd(ZRMWhiteboardCommandPtr command) {
  command->c = CmdCreate;
  command->uid = selfUid();
  LOGFMTI("Sending creating cmd, eid: %d, etype: %d, ctype: %d, eoe: %d", command->eid, command->et, command->c,
          command->eoe);
  sendCmdReimpl(command);
}

void QLWhiteboard::sendEditingCmd(ZRMWhiteboardCommandPtr command) {
  command->c = CmdEdit;
  command->uid = selfUid();
  LOGFMTI("Sending Editing cmd, eid: %d, etype: %d, ctype: %d", command->eid, command->et, command->c);
  sendCmdReimpl(command);
}

void QLWhiteboard::sendEraseCmd(ZRMWhiteboardCommandPtr command) {
  command->c = CmdErase;
  command->uid = selfUid();
  LOGFMTI("Sending Erasing cmd, eid: %d, etype: %d, ctype: %d", command->eid, command->et, command->c);
  sendCmdReimpl(command);
}

void QLWhiteboard::sendSplit(const std::function<ZRMWhiteboardCommandPtr()>& make, const char* key,
                             const std::vector<json>& items, void (QLWhiteboard::*send)(ZRMWhiteboardCommandPtr),
                             bool apply) {
  const auto flush = [&](ZRMWhiteboardCommandPtr cmd) {
    cmd->uid = selfUid();
    auto local = apply ? std::make_shared<ZRMWhiteboardCommand>(*cmd) : nullptr;
    (this->*send)(cmd);
    if (local) receiveCommand(local);
  };
  ZRMWhiteboardCommandPtr cmd = make();
  cmd->uid = selfUid();
  json array = json::array();
  cmd->body[key] = array;
  const size_t base = cmd->toString().size();
  size_t used = base;
  for (const auto& item : items) {
    const size_t n = item.dump().size() + 1;
    if (!array.empty() && used + n > ZRMWhiteboardCommand::kMaxJsonLength) {
      cmd->body[key] = std::move(array);
      flush(cmd);
      cmd = make();
      array = json::array();
      used = base;
    }
    array.push_back(item);
    used += n;
  }
  cmd->body[key] = std::move(array);
  flush(cmd);
}

void QLWhiteboard::createCommon(const ZRMWhiteboardElementPtr& element, const Rect* rect, bool done, bool whole,
                                bool apply) {
  auto cmd = newCommand(CmdCreate);
  {
    auto l = element->lock();
    cmd->et = element->type;
    cmd->eid = element->eid;
    cmd->wbid = element->wbid;
    cmd->ts = element->ts;
    cmd->eoe = done ? 1 : 0;
    cmd->body = {{"ox", element->ox}, {"oy", element->oy},
                 {"rx", rect ? rect->x : element->rx}, {"ry", rect ? rect->y : element->ry},
                 {"rw", rect ? rect->width : element->rw}, {"rh", rect ? rect->height : element->rh},
                 {"size", element->size}, {"color", static_cast<int32_t>(element->color)},
                 {"pattern", element->pattern}};
    if (whole) {
      cmd->payload = pointType(element->type) ? encodePoints(element->data) : element->data;
    } else {
      cmd->payload = encodePoints(element->increData);
    }
    element->status = done ? StatusNormal : StatusDrawing;
  }
  if (!whole) creatingElement_ = done ? nullptr : element;
  cmd->uid = selfUid();
  auto local = apply ? std::make_shared<ZRMWhiteboardCommand>(*cmd) : nullptr;
  sendCreatingCmd(cmd);
  if (local) receiveCommand(local);
}

void QLWhiteboard::createElementWhole(ZRMWhiteboardElementPtr element, bool done, bool apply) {
  if (!element) return;
  {
    const auto s = element->snapshot();
    LOGFMTI("Element create whole: eid: %d, etype: %d, size: %d, color: %d", s.eid, s.type, s.size,
            static_cast<int32_t>(s.color));
  }
  createCommon(element, nullptr, done, true, apply);
}

void QLWhiteboard::createElementIncre(ZRMWhiteboardElementPtr element, const Rect& rect, bool done, bool apply) {
  if (!element) return;
  {
    auto l = element->lock();
    LOGFMTI("Element create incre: eid: %d, etype: %d, size: %d, color: %d, done: %d", element->eid, element->type,
            element->size, static_cast<int32_t>(element->color), done ? 1 : 0);
  }
  createCommon(element, &rect, done, false, apply);
}

void QLWhiteboard::createElementCancel(ZRMWhiteboardElementPtr element, bool apply) {
  if (!element) return;
  auto cmd = newCommand(CmdCreate);
  {
    auto l = element->lock();
    LOGFMTI("Element create cancel: eid: %d, etype: %d, size: %d, color: %d", element->eid, element->type,
            element->size, static_cast<int32_t>(element->color));
    cmd->et = element->type;
    cmd->eid = element->eid;
    cmd->wbid = element->wbid;
    cmd->ts = element->ts;
    cmd->eoe = -1;
    cmd->body = {{"ox", element->ox}, {"oy", element->oy}, {"rx", element->rx},
                 {"ry", element->ry}, {"rw", element->rw}, {"rh", element->rh}};
    element->status = StatusRemoved;
  }
  creatingElement_.reset();
  cmd->uid = selfUid();
  auto local = apply ? std::make_shared<ZRMWhiteboardCommand>(*cmd) : nullptr;
  sendCreatingCmd(cmd);
  if (local) receiveCommand(local);
}

void QLWhiteboard::editElementText(ZRMWhiteboardElementPtr element, bool apply) {
  editElementsText(ElementList{std::move(element)}, apply);
}

void QLWhiteboard::editElementsText(const ElementList& list, bool apply) {
  if (list.empty() || !list.front()) return;
  const auto first = list.front()->snapshot();
  std::vector<json> items;
  for (const auto& e : list) {
    if (!e) continue;
    auto l = e->lock();
    json item = idsOf(*e);
    item["text"] = true;
    item["rx"] = e->rx / 100000.0;
    item["ry"] = e->ry / 100000.0;
    item["rw"] = e->rw / 100000.0;
    item["rh"] = e->rh / 100000.0;
    items.push_back(std::move(item));
  }
  const auto make = [&] {
    auto cmd = newCommand(CmdEdit);
    cmd->et = ElementText;
    cmd->payload = first.data;
    cmd->body = {{"touch", "move"},
                 {"Edit", 3},
                 {"size", first.size},
                 {"color", static_cast<int32_t>(first.color)},
                 {"pattern", first.pattern}};
    return cmd;
  };
  sendSplit(make, "moved", items, &QLWhiteboard::sendEditingCmd, apply);
}

void QLWhiteboard::eraseElememt(ZRMWhiteboardElementPtr element, bool apply) {
  eraseElements(ElementList{std::move(element)}, apply);
}

void QLWhiteboard::eraseElements(const ElementList& list, bool apply) {
  if (list.empty()) return;
  std::vector<json> items;
  for (const auto& e : list) {
    if (!e) continue;
    auto l = e->lock();
    e->status = StatusRemoved;
    items.push_back(json{{"eid", e->eid}, {"euid", e->uid}});
  }
  if (items.empty()) return;
  sendSplit([&] { return newCommand(CmdErase); }, "eids", items, &QLWhiteboard::sendEraseCmd, apply);
  if (!apply) delElements(list);
}

void QLWhiteboard::moveElement(ZRMWhiteboardElementPtr element, int dx, int dy, bool apply) {
  moveElements(ElementList{std::move(element)}, dx, dy, apply);
}

void QLWhiteboard::moveElements(const ElementList& list, int dx, int dy, bool apply) {
  if (list.empty()) return;
  std::vector<json> items;
  for (const auto& e : list) {
    if (!e) continue;
    auto l = e->lock();
    e->ox += dx;
    e->oy += dy;
    json item = idsOf(*e);
    item["ox"] = e->ox / 100000.0;
    item["oy"] = e->oy / 100000.0;
    items.push_back(std::move(item));
  }
  if (items.empty()) return;
  const auto make = [&] {
    auto cmd = newCommand(CmdEdit);
    cmd->body = {{"touch", "move"}, {"Edit", 1}};
    return cmd;
  };
  sendSplit(make, "moved", items, &QLWhiteboard::sendEditingCmd, apply);
}

void QLWhiteboard::scaleElement(std::pair<ZRMWhiteboardElementPtr, Rect> pair, bool apply) {
  std::vector<std::pair<ZRMWhiteboardElementPtr, Rect>> pairs{std::move(pair)};
  scaleElements(pairs, apply);
}

void QLWhiteboard::scaleElement(ZRMWhiteboardElementPtr element, const Rect& rect, bool apply) {
  scaleElement(std::make_pair(std::move(element), rect), apply);
}

void QLWhiteboard::scaleElements(std::vector<std::pair<ZRMWhiteboardElementPtr, Rect>>& pairs, bool apply) {
  if (pairs.empty()) return;
  std::vector<json> items;
  for (const auto& [e, r] : pairs) {
    if (!e) continue;
    auto l = e->lock();
    e->rx = r.x;
    e->ry = r.y;
    e->rw = r.width;
    e->rh = r.height;
    json item = idsOf(*e);
    item["rx"] = r.x / 100000.0;
    item["ry"] = r.y / 100000.0;
    item["rw"] = r.width / 100000.0;
    item["rh"] = r.height / 100000.0;
    items.push_back(std::move(item));
  }
  if (items.empty()) return;
  const auto make = [&] {
    auto cmd = newCommand(CmdEdit);
    cmd->body = {{"touch", "move"}, {"Edit", 2}};
    return cmd;
  };
  sendSplit(make, "moved", items, &QLWhiteboard::sendEditingCmd, apply);
}

void QLWhiteboard::updateSelectedElements(const ElementList& selectList, const ElementList& unselectList, int mode,
                                          bool apply) {
  if (selectList.empty() && unselectList.empty()) return;
  if (mode != 0 && mode != 1) return;
  const char* touch = mode == 0 ? "began" : "end";
  const auto make = [&] {
    auto cmd = newCommand(CmdEdit);
    cmd->body = {{"touch", touch}, {"selectMode", 1}};
    return cmd;
  };
  const auto itemsOf = [](const ElementList& list) {
    std::vector<json> items;
    for (const auto& e : list) {
      if (!e) continue;
      auto l = e->lock();
      items.push_back(idsOf(*e));
    }
    return items;
  };
  const std::vector<json> unselected = itemsOf(unselectList);
  const std::vector<json> selected = itemsOf(selectList);
  if (!unselectList.empty()) releaseSelfSelectedElements(unselectList);
  if (!selectList.empty()) appendSelfSelectedElements(selectList);
  // One command when both lists fit; otherwise the releases go first.
  auto probe = make();
  probe->body["unselected"] = unselected;
  probe->body["selected"] = selected;
  if (probe->toString().size() <= ZRMWhiteboardCommand::kMaxJsonLength) {
    if (unselected.empty()) probe->body.erase("unselected");
    if (selected.empty()) probe->body.erase("selected");
    probe->uid = selfUid();
    auto local = apply ? std::make_shared<ZRMWhiteboardCommand>(*probe) : nullptr;
    sendEditingCmd(probe);
    if (local) receiveCommand(local);
    return;
  }
  if (!unselected.empty()) sendSplit(make, "unselected", unselected, &QLWhiteboard::sendEditingCmd, apply);
  if (!selected.empty()) sendSplit(make, "selected", selected, &QLWhiteboard::sendEditingCmd, apply);
}

void QLWhiteboard::beginEditingElements(const ElementList& a, const ElementList& b, bool apply) {
  updateSelectedElements(a, b, 0, apply);
}

void QLWhiteboard::endEidtingElements(const ElementList& a, const ElementList& b, bool apply) {
  updateSelectedElements(b, a, 1, apply);
}

void QLWhiteboard::updateBoardVerOffset(float offset) {
  auto cmd = newCommand(CmdScroll);
  cmd->body = {{"op", "scrollTo"}, {"animation", true}, {"ox", 0}, {"oy", static_cast<double>(offset)}};
  sendCmdReimpl(cmd);
}

void QLWhiteboard::updateLaserInfo(float x, float y, int student) {
  laserOn_ = true;
  auto cmd = newCommand(CmdCreate);
  cmd->et = ElementLaser;
  std::vector<uint8_t> floats;
  wbpoints::append(floats, x, y);
  cmd->payload = encodePoints(floats);
  cmd->body = {{"img", student != 0 ? "ic_k12_laser_student" : "ic_wb_Laser"}};
  sendCreatingCmd(cmd);
}

void QLWhiteboard::releaseLaser() {
  if (!laserOn_) return;
  laserOn_ = false;
  auto cmd = newCommand(CmdCreate);
  cmd->et = ElementLaser;
  cmd->eoe = 1;
  sendCreatingCmd(cmd);
}

void QLWhiteboard::prepareToExit() {
  LOGFMTI("Whitebboard prepare to exit with wid: %d", wbid);
  releaseLaser();
  updateSelectedElements({}, selfSelectedElements(), 1, false);
  if (creatingElement_) {
    auto element = creatingElement_;
    Rect rect;
    {
      auto l = element->lock();
      rect = Rect{element->rx, element->ry, element->rw, element->rh};
    }
    createElementIncre(element, rect, true, false);
  }
  sendCmdReimpl(newCommand(CmdExit));
}

void QLWhiteboard::replyDataRequest(const std::vector<char>& bytes, int eid, int64_t euid, int64_t receiverUid) {
  if (bytes.empty()) {
    LOGFMTI("%s", ("send sync data of image: eid " + std::to_string(eid) + ", euid " + std::to_string(euid) +
                   ", but no data.")
                      .c_str());
    return;
  }
  LOGFMTI("%s", ("send sync data of image: eid " + std::to_string(eid) + ", euid " + std::to_string(euid) + ", size" +
                 std::to_string(bytes.size()))
                    .c_str());
  auto cmd = newCommand(CmdSyncReply);
  cmd->eid = eid;
  cmd->body = {{"euid", euid}, {"op", "syncData"}};
  cmd->payload.assign(bytes.begin(), bytes.end());
  sendReplyCmd(cmd, receiverUid);
}
