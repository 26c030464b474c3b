#include "qorboardkits/core/zrmwhiteboard.h"

#include <algorithm>

#include "platform/log4z/log4z.h"
#include "zrmsdwan/utils/ZRMClock.h"

using nlohmann::json;

ZRMWhiteboard::ZRMWhiteboard(int32_t id, int64_t selfUid, ElementImgBuffer* imgBuffer)
    : ownUid_(selfUid), elementImgBuffer_(imgBuffer) {
  wbid = id;
}

ZRMWhiteboard::~ZRMWhiteboard() {
  delete elementImgBuffer_;
  elementImgBuffer_ = nullptr;
}

void ZRMWhiteboard::setSenderCheck(SenderCheck check) {
  std::lock_guard<std::mutex> g(senderCheckMu_);
  senderCheck_ = std::move(check);
}

bool ZRMWhiteboard::senderAllowed(const ZRMWhiteboardCommand& command) {
  if (command.uid == ownUid_) return true;
  SenderCheck check;
  {
    std::lock_guard<std::mutex> g(senderCheckMu_);
    check = senderCheck_;
  }
  if (!check || check(command.uid, command)) return true;
  LOGFMTW("wb command refused from %lld, type %d, eid %d", static_cast<long long>(command.uid), command.c,
          command.eid);
  return false;
}

int64_t ZRMWhiteboard::itemUid(const ZRMWhiteboardCommand& command, int64_t euid) const {
  return euid == 0 && command.uid == ownUid_ ? ownUid_ : euid;
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

bool ZRMWhiteboard::sendCmdReimpl(ZRMWhiteboardCommandPtr command, int64_t uid) {
  sendCommand(std::move(command), uid);
  return true;
}

bool ZRMWhiteboard::sendCmdReimpl(ZRMWhiteboardCommandPtr command) {
  sendCommand(std::move(command));
  return true;
}

void ZRMWhiteboard::postProcess(WbLocalMsgPtr /*message*/) {}

WbLocalMsgPtr ZRMWhiteboard::unhandledCommand(ZRMWhiteboardCommandPtr /*command*/) { return nullptr; }

// ---------------------------------------------------------------------------
// Adding
// ---------------------------------------------------------------------------

ZRMWhiteboardElementPtr ZRMWhiteboard::addElement() {
  ZRMWhiteboardElementPtr e(new ZRMWhiteboardElement());
  e->uid = ownUid_;
  e->eid = nextEid_.load();
  e->ts = ZRMClock::serverNowMs();
  addElementPrivate(e);
  return e;
}

ZRMWhiteboardElementPtr ZRMWhiteboard::addElement(int64_t uid, int32_t eid) {
  {
    std::shared_lock<std::shared_mutex> g(indexLock_);
    if (findElementPrivate(eid, uid == 0 ? ownUid_ : uid)) return nullptr;
  }
  ZRMWhiteboardElementPtr e(new ZRMWhiteboardElement());
  e->uid = uid;
  e->eid = eid;
  e->ts = ZRMClock::serverNowMs();
  addElementPrivate(e);
  return e;
}

ZRMWhiteboardElementPtr ZRMWhiteboard::addElement(const ZRMWhiteboardElement::Bytes& bytes, bool overRemoved) {
  ZRMWhiteboardElementPtr e(new ZRMWhiteboardElement());
  e->initWithData(bytes);
  int32_t eid;
  int64_t uid;
  bool selected;
  int64_t selectedUid;
  {
    auto l = e->lock();
    if (e->status == StatusRemoved) return nullptr;
    eid = e->eid;
    uid = e->uid;
    selected = e->selected;
    selectedUid = e->selectedUid;
  }
  {
    std::shared_lock<std::shared_mutex> g(indexLock_);
    if (const auto known = findElementPrivate(eid, uid == 0 ? ownUid_ : uid)) {
      if (!overRemoved) return nullptr;
      auto l = known->lock();
      if (known->status != StatusRemoved) return nullptr;
    }
  }
  addElementPrivate(e);
  if (selected) {
    const bool self = selectedUid == ownUid_;
    std::unique_lock<std::shared_mutex> g(self ? selfSelectedLock_ : peerSelectedLock_);
    {
      auto l = e->lock();
      e->status = StatusSelected;
    }
    (self ? selfSelectedList_ : peerSelectedList_).push_back(e);
  } else {
    auto l = e->lock();
    if (e->status != StatusDrawing) e->status = StatusNormal;
  }
  return e;
}

void ZRMWhiteboard::addElementPrivate(const ZRMWhiteboardElementPtr& element) {
  int32_t eid;
  int64_t uid;
  {
    auto l = element->lock();
    eid = element->eid;
    uid = element->uid;
  }
  {
    std::unique_lock<std::shared_mutex> g(indexLock_);
    elementIndex_[uid][eid] = element;
  }
  {
    auto l = element->lock();
    element->wbid = wbid;
  }
  std::unique_lock<std::shared_mutex> g(totalLock_);
  if (uid == ownUid_ && eid >= nextEid_.load() && eid < INT32_MAX) nextEid_.store(eid + 1);
  totalList_.push_back(element);
}

// ---------------------------------------------------------------------------
// Order and lookup
// ---------------------------------------------------------------------------

namespace {

bool sameId(const ZRMWhiteboardElementPtr& e, int32_t eid, int64_t uid) {
  auto l = e->lock();
  return e->eid == eid && e->uid == uid;
}

void idOf(const ZRMWhiteboardElementPtr& e, int32_t& eid, int64_t& uid) {
  auto l = e->lock();
  eid = e->eid;
  uid = e->uid;
}

}  // namespace

void ZRMWhiteboard::bringElementToFront(const ZRMWhiteboardElementPtr& element) {
  if (!element) return;
  int32_t eid;
  int64_t uid;
  idOf(element, eid, uid);
  std::unique_lock<std::shared_mutex> g(totalLock_);
  auto it = std::find_if(totalList_.begin(), totalList_.end(),
                         [&](const ZRMWhiteboardElementPtr& e) { return sameId(e, eid, uid); });
  if (it == totalList_.end()) return;
  ZRMWhiteboardElementPtr keep = *it;
  totalList_.erase(it);
  totalList_.push_back(std::move(keep));
}

ZRMWhiteboardElementPtr ZRMWhiteboard::findElementPrivate(int32_t eid, int64_t uid) {
  const auto u = elementIndex_.find(uid);
  if (u == elementIndex_.end()) return nullptr;
  const auto e = u->second.find(eid);
  return e == u->second.end() ? nullptr : e->second;
}

ZRMWhiteboardElementPtr ZRMWhiteboard::findElement(int32_t eid, int64_t uid) {
  std::shared_lock<std::shared_mutex> g(indexLock_);
  return findElementPrivate(eid, uid == 0 ? ownUid_ : uid);
}

ZRMWhiteboardElementList ZRMWhiteboard::findElements(const std::vector<std::pair<int64_t, int32_t>>& pairs) {
  ZRMWhiteboardElementList out;
  std::shared_lock<std::shared_mutex> g(indexLock_);
  for (const auto& [uid, eid] : pairs) {
    if (auto e = findElementPrivate(eid, uid)) out.push_back(std::move(e));
  }
  return out;
}

namespace {

ZRMWhiteboardElementPtr at(std::shared_mutex& m, const ZRMWhiteboardElementList& l, size_t i) {
  std::shared_lock<std::shared_mutex> g(m);
  return i < l.size() ? l[i] : nullptr;
}

ZRMWhiteboardElementList copyOf(std::shared_mutex& m, const ZRMWhiteboardElementList& l) {
  std::shared_lock<std::shared_mutex> g(m);
  return l;
}

size_t sizeOf(std::shared_mutex& m, const ZRMWhiteboardElementList& l) {
  std::shared_lock<std::shared_mutex> g(m);
  return l.size();
}

}  // namespace

ZRMWhiteboardElementPtr ZRMWhiteboard::elementAt(size_t i) { return at(totalLock_, totalList_, i); }
ZRMWhiteboardElementPtr ZRMWhiteboard::elementAtSelfSelected(size_t i) {
  return at(selfSelectedLock_, selfSelectedList_, i);
}
ZRMWhiteboardElementPtr ZRMWhiteboard::elementAtPeerSelected(size_t i) {
  return at(peerSelectedLock_, peerSelectedList_, i);
}
ZRMWhiteboardElementList ZRMWhiteboard::totalElements() { return copyOf(totalLock_, totalList_); }
ZRMWhiteboardElementList ZRMWhiteboard::selfSelectedElements() { return copyOf(selfSelectedLock_, selfSelectedList_); }
ZRMWhiteboardElementList ZRMWhiteboard::peerSelectedElements() { return copyOf(peerSelectedLock_, peerSelectedList_); }
size_t ZRMWhiteboard::totalElementsCount() { return sizeOf(totalLock_, totalList_); }
size_t ZRMWhiteboard::selfSelectedElementsCount() { return sizeOf(selfSelectedLock_, selfSelectedList_); }
size_t ZRMWhiteboard::peerSelectedElementsCount() { return sizeOf(peerSelectedLock_, peerSelectedList_); }

ZRMWhiteboardElementList& ZRMWhiteboard::mapTotalElements() {
  totalLock_.lock();
  return totalList_;
}
void ZRMWhiteboard::unmapTotalElements() { totalLock_.unlock(); }
ZRMWhiteboardElementList& ZRMWhiteboard::mapSelfSelectedElements() {
  selfSelectedLock_.lock();
  return selfSelectedList_;
}
void ZRMWhiteboard::unmapSelfSelectedElements() { selfSelectedLock_.unlock(); }
ZRMWhiteboardElementList& ZRMWhiteboard::mapPeerSelectedElements() {
  peerSelectedLock_.lock();
  return peerSelectedList_;
}
void ZRMWhiteboard::unmapPeerSelectedElements() { peerSelectedLock_.unlock(); }

// ---------------------------------------------------------------------------
// Removing
// ---------------------------------------------------------------------------

void ZRMWhiteboard::delElement(int32_t eid, int64_t uid) {
  ZRMWhiteboardElementPtr taken;
  {
    std::unique_lock<std::shared_mutex> g(indexLock_);
    auto u = elementIndex_.find(uid);
    if (u != elementIndex_.end()) {
      auto e = u->second.find(eid);
      if (e != u->second.end()) {
        taken = std::move(e->second);
        u->second.erase(e);
        if (u->second.empty()) elementIndex_.erase(u);
      }
    }
  }
  if (!taken) return;
  releaseSelectedElement(taken);
  {
    auto l = taken->lock();
    taken->status = StatusRemoved;
  }
  std::unique_lock<std::shared_mutex> g(totalLock_);
  auto it = std::find(totalList_.begin(), totalList_.end(), taken);
  if (it != totalList_.end()) totalList_.erase(it);
}

void ZRMWhiteboard::delElement(const ZRMWhiteboardElementPtr& element) {
  if (!element) return;
  int32_t eid;
  int64_t uid;
  idOf(element, eid, uid);
  delElement(eid, uid);
}

void ZRMWhiteboard::delElements(const ZRMWhiteboardElementList& list) {
  ZRMWhiteboardElementList selfNoted, peerNoted;
  {
    std::unique_lock<std::shared_mutex> gi(indexLock_);
    std::unique_lock<std::shared_mutex> gt(totalLock_);
    for (const auto& element : list) {
      if (!element) continue;
      int32_t eid;
      int64_t uid;
      idOf(element, eid, uid);
      auto u = elementIndex_.find(uid);
      if (u == elementIndex_.end()) continue;
      auto e = u->second.find(eid);
      if (e == u->second.end()) continue;
      u->second.erase(e);
      if (u->second.empty()) elementIndex_.erase(u);
      {
        auto l = element->lock();
        if (element->selected) (element->selectedUid == ownUid_ ? selfNoted : peerNoted).push_back(element);
      }
      auto it = std::find(totalList_.begin(), totalList_.end(), element);
      if (it != totalList_.end()) totalList_.erase(it);
    }
  }
  // The release puts status 1 back; the removed ones keep what they had.
  const auto keepStatus = [](const ZRMWhiteboardElementList& l) {
    std::vector<int32_t> s;
    for (const auto& e : l) {
      auto g = e->lock();
      s.push_back(e->status);
    }
    return s;
  };
  const auto selfStatus = keepStatus(selfNoted);
  const auto peerStatus = keepStatus(peerNoted);
  releaseSelfSelectedElements(selfNoted);
  releasePeerSelectedElements(peerNoted);
  for (size_t i = 0; i < selfNoted.size(); ++i) {
    auto g = selfNoted[i]->lock();
    selfNoted[i]->status = selfStatus[i];
  }
  for (size_t i = 0; i < peerNoted.size(); ++i) {
    auto g = peerNoted[i]->lock();
    peerNoted[i]->status = peerStatus[i];
  }
}

void ZRMWhiteboard::sendEraseCommand(const json& eids) {
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->c = CmdErase;
  cmd->body = json::object();
  cmd->body["eids"] = eids;
  sendCmdReimpl(cmd);
}

void ZRMWhiteboard::clearElementsWithUid(int64_t uid, bool localProcess) {
  if (totalElementsCount() == 0) return;
  const auto dropOwned = [uid](ZRMWhiteboardElementList& list) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [uid](const ZRMWhiteboardElementPtr& e) {
                                auto l = e->lock();
                                if (e->uid != uid) return false;
                                e->selected = false;
                                e->selectedUid = 0;
                                return true;
                              }),
               list.end());
  };
  {
    std::unique_lock<std::shared_mutex> g(selfSelectedLock_);
    dropOwned(selfSelectedList_);
  }
  {
    std::unique_lock<std::shared_mutex> g(peerSelectedLock_);
    dropOwned(peerSelectedList_);
  }
  json eids = json::array();
  {
    std::unique_lock<std::shared_mutex> g(totalLock_);
    totalList_.erase(std::remove_if(totalList_.begin(), totalList_.end(),
                                    [&](const ZRMWhiteboardElementPtr& e) {
                                      auto l = e->lock();
                                      if (e->uid != uid) return false;
                                      e->status = StatusRemoved;
                                      if (!localProcess) eids.push_back({{"eid", e->eid}, {"euid", e->uid}});
                                      return true;
                                    }),
                     totalList_.end());
  }
  if (!localProcess && !eids.empty()) sendEraseCommand(eids);
}

void ZRMWhiteboard::clearTotalElements(bool localProcess) {
  if (totalElementsCount() == 0) return;
  clearSelfSelectedElements();
  clearPeerSelectedElements(-1);
  json eids = json::array();
  {
    std::unique_lock<std::shared_mutex> g(totalLock_);
    for (const auto& e : totalList_) {
      auto l = e->lock();
      e->status = StatusRemoved;
      if (!localProcess) eids.push_back({{"eid", e->eid}, {"euid", e->uid}});
    }
    totalList_.clear();
  }
  if (!localProcess && !eids.empty()) sendEraseCommand(eids);
}

// ---------------------------------------------------------------------------
// Selections
// ---------------------------------------------------------------------------

bool ZRMWhiteboard::appendSelectedPrivate(const ZRMWhiteboardElementPtr& element, int64_t uid,
                                          ZRMWhiteboardElementList& list) {
  if (!element) return false;
  {
    auto l = element->lock();
    if (element->selected) return false;
    element->selectedUid = uid;
    element->selected = true;
    element->status = StatusSelected;
  }
  list.push_back(element);
  return true;
}

bool ZRMWhiteboard::appendSelfSelectedElement(const ZRMWhiteboardElementPtr& element) {
  std::unique_lock<std::shared_mutex> g(selfSelectedLock_);
  return appendSelectedPrivate(element, ownUid_, selfSelectedList_);
}

bool ZRMWhiteboard::appendSelfSelectedElement(int64_t uid, int32_t eid) {
  auto e = findElement(eid, uid);
  return e ? appendSelfSelectedElement(e) : false;
}

void ZRMWhiteboard::appendSelfSelectedElements(const ZRMWhiteboardElementList& list) {
  std::unique_lock<std::shared_mutex> g(selfSelectedLock_);
  for (const auto& e : list) appendSelectedPrivate(e, ownUid_, selfSelectedList_);
}

bool ZRMWhiteboard::appendPeerSelectedElement(const ZRMWhiteboardElementPtr& element, int64_t peerUid) {
  std::unique_lock<std::shared_mutex> g(peerSelectedLock_);
  return appendSelectedPrivate(element, peerUid, peerSelectedList_);
}

bool ZRMWhiteboard::appendPeerSelectedElement(int64_t uid, int32_t eid, int64_t peerUid) {
  auto e = findElement(eid, uid);
  return e ? appendPeerSelectedElement(e, peerUid) : false;
}

void ZRMWhiteboard::appendPeerSelectedElements(const ZRMWhiteboardElementList& list, int64_t peerUid) {
  std::unique_lock<std::shared_mutex> g(peerSelectedLock_);
  for (const auto& e : list) appendSelectedPrivate(e, peerUid, peerSelectedList_);
}

bool ZRMWhiteboard::releaseSelectedPrivate(const ZRMWhiteboardElementPtr& element, ZRMWhiteboardElementList& list) {
  if (!element) return false;
  auto it = std::find(list.begin(), list.end(), element);
  {
    auto l = element->lock();
    if (!element->selected || it == list.end()) return false;
    element->selected = false;
    element->selectedUid = 0;
    element->status = StatusNormal;
  }
  bringElementToFront(element);
  list.erase(it);
  return true;
}

bool ZRMWhiteboard::releaseSelfSelectedElement(const ZRMWhiteboardElementPtr& element) {
  std::unique_lock<std::shared_mutex> g(selfSelectedLock_);
  return releaseSelectedPrivate(element, selfSelectedList_);
}

bool ZRMWhiteboard::releaseSelfSelectedElement(int64_t uid, int32_t eid) {
  auto e = findElement(eid, uid);
  return e ? releaseSelfSelectedElement(e) : false;
}

void ZRMWhiteboard::releaseSelfSelectedElements(const ZRMWhiteboardElementList& list) {
  std::unique_lock<std::shared_mutex> g(selfSelectedLock_);
  for (const auto& e : list) releaseSelectedPrivate(e, selfSelectedList_);
}

bool ZRMWhiteboard::releasePeerSelectedElement(const ZRMWhiteboardElementPtr& element) {
  std::unique_lock<std::shared_mutex> g(peerSelectedLock_);
  return releaseSelectedPrivate(element, peerSelectedList_);
}

bool ZRMWhiteboard::releasePeerSelectedElement(int64_t uid, int32_t eid) {
  auto e = findElement(eid, uid);
  return e ? releasePeerSelectedElement(e) : false;
}

void ZRMWhiteboard::releasePeerSelectedElements(const ZRMWhiteboardElementList& list) {
  std::unique_lock<std::shared_mutex> g(peerSelectedLock_);
  for (const auto& e : list) releaseSelectedPrivate(e, peerSelectedList_);
}

bool ZRMWhiteboard::releaseSelectedElement(const ZRMWhiteboardElementPtr& element) {
  if (!element) return false;
  bool selected;
  int64_t by;
  {
    auto l = element->lock();
    selected = element->selected;
    by = element->selectedUid;
  }
  if (!selected) return false;
  return by == ownUid_ ? releaseSelfSelectedElement(element) : releasePeerSelectedElement(element);
}

void ZRMWhiteboard::releaseSelectedElements(const ZRMWhiteboardElementList& list) {
  for (const auto& e : list) releaseSelectedElement(e);
}

ZRMWhiteboardElementList ZRMWhiteboard::releaseSelectedElementsWithUser(int64_t uid) {
  ZRMWhiteboardElementList taken;
  if (uid == ownUid_) {
    taken = selfSelectedElements();
    clearSelfSelectedElements();
  } else {
    std::unique_lock<std::shared_mutex> g(peerSelectedLock_);
    ZRMWhiteboardElementList rest;
    for (auto& e : peerSelectedList_) {
      bool mine;
      {
        auto l = e->lock();
        mine = e->selectedUid == uid;
      }
      (mine ? taken : rest).push_back(std::move(e));
    }
    peerSelectedList_.swap(rest);
  }
  for (const auto& e : taken) {
    auto l = e->lock();
    e->selected = false;
    e->selectedUid = 0;
    e->status = StatusNormal;
  }
  return taken;
}

void ZRMWhiteboard::clearSelfSelectedElements() {
  std::unique_lock<std::shared_mutex> g(selfSelectedLock_);
  for (const auto& e : selfSelectedList_) {
    auto l = e->lock();
    e->selected = false;
    e->selectedUid = 0;
  }
  selfSelectedList_.clear();
}

void ZRMWhiteboard::clearPeerSelectedElements(int64_t peerUid) {
  std::unique_lock<std::shared_mutex> g(peerSelectedLock_);
  peerSelectedList_.erase(std::remove_if(peerSelectedList_.begin(), peerSelectedList_.end(),
                                         [peerUid](const ZRMWhiteboardElementPtr& e) {
                                           auto l = e->lock();
                                           if (peerUid != -1 && e->selectedUid != peerUid) return false;
                                           e->selected = false;
                                           e->selectedUid = 0;
                                           return true;
                                         }),
                          peerSelectedList_.end());
}

bool ZRMWhiteboard::isSelectedBySelf(const ZRMWhiteboardElementPtr& element) {
  if (!element) return false;
  std::shared_lock<std::shared_mutex> g(selfSelectedLock_);
  return std::find(selfSelectedList_.begin(), selfSelectedList_.end(), element) != selfSelectedList_.end();
}

bool ZRMWhiteboard::isSelectedBySelf(int64_t uid, int32_t eid) { return isSelectedBySelf(findElement(eid, uid)); }

bool ZRMWhiteboard::isSelectedByPeer(const ZRMWhiteboardElementPtr& element, int64_t peerUid) {
  if (!element) return false;
  std::shared_lock<std::shared_mutex> g(peerSelectedLock_);
  if (std::find(peerSelectedList_.begin(), peerSelectedList_.end(), element) == peerSelectedList_.end()) return false;
  if (peerUid == 0) return true;
  auto l = element->lock();
  return element->selectedUid == peerUid;
}

bool ZRMWhiteboard::isSelectedByPeer(int64_t uid, int32_t eid, int64_t peerUid) {
  return isSelectedByPeer(findElement(eid, uid), peerUid);
}
