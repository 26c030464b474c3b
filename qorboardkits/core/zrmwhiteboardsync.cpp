// Board synchronisation: whole-board and picture requests (112), their
// replies (113) and group packs (6).
//
// Element pack, deflated as one raw stream:
//
//   +-------------+----------------------+-------------+-----
//   | N1 (u32 BE) | N1 bytes wire form   | N2 (u32 BE) | ...
//   +-------------+----------------------+-------------+-----
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "platform/log4z/log4z.h"
#include "qorboardkits/core/wbjson.h"
#include "qorboardkits/core/zrmwhiteboard.h"

using nlohmann::json;

namespace {

ZRMWhiteboardCommandPtr newCommand(int32_t c, int32_t wbid, int32_t eid, const char* op) {
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->c = c;
  cmd->wbid = wbid;
  cmd->eid = eid;
  cmd->body = json::object();
  cmd->body["op"] = op;
  return cmd;
}

// "op" when it is a string, else "".
std::string opOf(const json& body) {
  if (!body.is_object()) return {};
  const auto it = body.find("op");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A non-negative integer under key; false when absent or of another kind.
bool sizeMark(const json& body, const char* key, uint64_t& out) {
  const auto it = body.find(key);
  if (it == body.end()) return false;
  if (it->is_number_unsigned()) {
    out = it->get<uint64_t>();
    return true;
  }
  if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(it->get<int64_t>());
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Packs
// ---------------------------------------------------------------------------

std::vector<char> ZRMWhiteboard::packElements(const ZRMWhiteboardElementList& elements, bool withImage,
                                              size_t* rawBytes, int* count) {
  std::vector<char> raw;
  int n = 0;
  for (const auto& e : elements) {
    if (!e) continue;
    const auto wire = e->toData(withImage);
    if (wire.empty()) continue;
    const uint32_t len = static_cast<uint32_t>(wire.size());
    raw.push_back(static_cast<char>(len >> 24));
    raw.push_back(static_cast<char>(len >> 16));
    raw.push_back(static_cast<char>(len >> 8));
    raw.push_back(static_cast<char>(len));
    raw.insert(raw.end(), wire.begin(), wire.end());
    ++n;
  }
  if (rawBytes) *rawBytes = raw.size();
  if (count) *count = n;
  if (raw.empty()) return {};
  // Room for records that do not shrink: the library returns nothing when
  // the stream does not fit.
  std::vector<char> out(compressBound(static_cast<uLong>(raw.size())));
  ZRMAbstractWhiteboard::gzippedData(raw, out);
  return out;
}

bool ZRMWhiteboard::unpackRecords(const std::vector<char>& raw, std::vector<ZRMWhiteboardElement::Bytes>& out) {
  size_t at = 0;
  while (raw.size() - at >= 4) {
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + at;
    const size_t len = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]);
    at += 4;
    if (len > raw.size() - at) return false;
    out.emplace_back(p + 4, p + 4 + len);
    at += len;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

void ZRMWhiteboard::noteSyncRequest(const ZRMWhiteboardCommand& request, int64_t target) {
  const std::string op = opOf(request.body);
  std::lock_guard<std::mutex> g(pendingMu_);
  if (op == "syncAll") {
    pendingSyncAll_ = true;
    pendingSyncAllFrom_ = target;
  } else if (op == "syncData") {
    int64_t euid = 0;
    const auto it = request.body.find("euid");
    if (it != request.body.end() && it->is_number_integer()) euid = it->get<int64_t>();
    pendingSyncData_.emplace(target, request.eid, euid);
  }
}

int ZRMWhiteboard::syncElements() {
  auto cmd = newCommand(CmdSyncRequest, wbid, 0, "syncAll");
  LOGFMTI("wb sync data syncFromUid:%lld, wbid:%d, self:%lld, ts:%lld", static_cast<long long>(syncTarget()), wbid,
          static_cast<long long>(ownUid_), static_cast<long long>(cmd->ts));
  return sendReqCmd(cmd);
}

bool ZRMWhiteboard::waitingForWholeBoard() const {
  std::lock_guard<std::mutex> g(pendingMu_);
  return pendingSyncAll_;
}

int ZRMWhiteboard::syncDataOfEid(int32_t eid, int64_t uid, int times) {
  LOGFMTI("wb sync data send syncDataOfEid:%d withUid:%lld times:%d syncUid:%lld lastReceivedUid:%lld", eid,
          static_cast<long long>(uid), times, static_cast<long long>(syncTarget()), 0LL);
  auto cmd = newCommand(CmdSyncRequest, wbid, eid, "syncData");
  cmd->body["euid"] = uid;
  return sendReqCmd(cmd);
}

int ZRMWhiteboard::sendReqCmd(ZRMWhiteboardCommandPtr command) {
  if (!command) return 0;
  const int64_t target = syncTarget();
  noteSyncRequest(*command, target);
  return sendCmdReimpl(command, target) ? 1 : 0;
}

bool ZRMWhiteboard::sendReplyCmd(ZRMWhiteboardCommandPtr command, int64_t uid) {
  return sendCmdReimpl(std::move(command), uid);
}

std::vector<uint8_t> ZRMWhiteboard::commandToData(ZRMWhiteboardCommandPtr command) {
  if (!command) return {};
  const std::string text = command->toString();
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>((text.size() >> 8) & 0xff));
  out.push_back(static_cast<uint8_t>(text.size() & 0xff));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// ---------------------------------------------------------------------------
// Answering
// ---------------------------------------------------------------------------

WbLocalMsgPtr ZRMWhiteboard::processSyncRequest(ZRMWhiteboardCommandPtr command) {
  try {
    const std::string op = opOf(command->body);
    if (op.empty()) return nullptr;
    if (op == "syncAll") {
      sendReplyCmd(createReplySyncAllCmd(command), command->uid);
      return nullptr;
    }
    if (op == "syncData") {
      const auto it = command->body.find("euid");
      if (it == command->body.end() || !it->is_number()) throw wbjson::BadValue("\"euid\" is not a number");
      const int64_t euid = wbjson::toInt64(*it, "euid");
      ZRMWhiteboardElementPtr element;
      {
        std::shared_lock<std::shared_mutex> g(indexLock_);
        element = findElementPrivate(command->eid, euid);
      }
      if (auto reply = createReplySyncDataCmd(element)) {
        sendReplyCmd(reply, command->uid);
        return nullptr;
      }
      auto message = std::make_shared<WbLocalMsg>();
      message->command = command;
      message->primaryElements.push_back(element);
      return message;
    }
    LOGFMTW("wb sync data unknow sync op %s.", op.c_str());
  } catch (const std::exception& e) {
    LOGFMTE("wb sync data processSyncRequest: exception %s", e.what());
  }
  return nullptr;
}

ZRMWhiteboardCommandPtr ZRMWhiteboard::createReplySyncAllCmd(ZRMWhiteboardCommandPtr request) {
  LOGFMTI("wb sync data receive sync request %lld", static_cast<long long>(request ? request->uid : 0));
  ZRMWhiteboardElementList all;
  {
    std::shared_lock<std::shared_mutex> g(totalLock_);
    for (const auto& e : totalList_) {
      auto l = e->lock();
      if (e->status == StatusNormal || e->status == StatusDrawing) all.push_back(e);
    }
  }
  {
    std::shared_lock<std::shared_mutex> g(selfSelectedLock_);
    all.insert(all.end(), selfSelectedList_.begin(), selfSelectedList_.end());
  }
  {
    std::shared_lock<std::shared_mutex> g(peerSelectedLock_);
    all.insert(all.end(), peerSelectedList_.begin(), peerSelectedList_.end());
  }
  size_t raw = 0;
  int count = 0;
  std::vector<char> packed = packElements(all, false, &raw, &count);
  auto reply = newCommand(CmdSyncReply, wbid, 0, "syncAll");
  reply->payload.assign(packed.begin(), packed.end());
  LOGFMTI("wb sync data send sync data:%d gzip:%lld for %d elements", static_cast<int>(raw),
          static_cast<long long>(packed.size()), count);
  return reply;
}

ZRMWhiteboardCommandPtr ZRMWhiteboard::createReplySyncDataCmd(ZRMWhiteboardElementPtr element) {
  if (!element) return nullptr;
  auto l = element->lock();
  if (element->type != ElementImage) return nullptr;
  LOGFMTI("wb sync data receive data sync request euid %lld eid %ld", static_cast<long long>(element->uid),
          static_cast<long>(element->eid));
  if (element->data.empty()) return nullptr;
  LOGFMTI("wb sync data send sync data of image:%d for eid:%d euid:%lld", static_cast<int>(element->data.size()),
          element->eid, static_cast<long long>(element->uid));
  auto reply = newCommand(CmdSyncReply, wbid, element->eid, "syncData");
  reply->body["euid"] = element->uid;
  reply->payload = element->data;
  return reply;
}

ZRMWhiteboardCommandPtr ZRMWhiteboard::createReplySyncDataCmd(int64_t uid, int32_t eid) {
  return createReplySyncDataCmd(findElement(eid, uid));
}

// ---------------------------------------------------------------------------
// Applying replies
// ---------------------------------------------------------------------------

void ZRMWhiteboard::replaceBoard(const ZRMWhiteboardElementList& fresh) {
  ZRMWhiteboardElementList old;
  {
    std::unique_lock<std::shared_mutex> gi(indexLock_);
    std::unique_lock<std::shared_mutex> gt(totalLock_);
    old.swap(totalList_);
    for (const auto& e : old) {
      int32_t eid;
      int64_t uid;
      {
        auto l = e->lock();
        eid = e->eid;
        uid = e->uid;
      }
      auto u = elementIndex_.find(uid);
      if (u == elementIndex_.end()) continue;
      auto it = u->second.find(eid);
      if (it != u->second.end() && it->second == e) u->second.erase(it);
      if (u->second.empty()) elementIndex_.erase(u);
    }
    for (const auto& e : fresh) {
      auto l = e->lock();
      e->wbid = wbid;
      elementIndex_[e->uid][e->eid] = e;
      if (e->uid == ownUid_ && e->eid >= nextEid_.load() && e->eid < INT32_MAX) nextEid_.store(e->eid + 1);
      totalList_.push_back(e);
    }
  }
  // Selections of the replaced board go; the reply's selections come in.
  std::unordered_set<const ZRMWhiteboardElement*> replaced;
  for (const auto& e : old) replaced.insert(e.get());
  const auto refill = [&](std::shared_mutex& m, ZRMWhiteboardElementList& list, bool self) {
    std::unique_lock<std::shared_mutex> g(m);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const ZRMWhiteboardElementPtr& e) { return replaced.count(e.get()) != 0; }),
               list.end());
    for (const auto& e : fresh) {
      auto l = e->lock();
      if (e->selected && (e->selectedUid == ownUid_) == self) list.push_back(e);
    }
  };
  refill(selfSelectedLock_, selfSelectedList_, true);
  refill(peerSelectedLock_, peerSelectedList_, false);
}

WbLocalMsgPtr ZRMWhiteboard::processSyncReply(ZRMWhiteboardCommandPtr command) {
  try {
    LOGFMTI("wb sync data processSyncReply:%s", command->toString().c_str());
    const std::string op = opOf(command->body);
    if (op.empty()) return nullptr;
    if (op == "syncAll") {
      LOGFMTI("wb sync data process reply sync all");
      {
        std::lock_guard<std::mutex> g(pendingMu_);
        if (!pendingSyncAll_ || pendingSyncAllFrom_ != command->uid) {
          LOGFMTW("wb sync data syncAll reply from %lld not asked for, ignored", static_cast<long long>(command->uid));
          return nullptr;
        }
        pendingSyncAll_ = false;
      }
      std::vector<char> raw;
      if (!command->payload.empty()) {
        const std::vector<char> zipped(command->payload.begin(), command->payload.end());
        if (ZRMAbstractWhiteboard::gunzippedData(zipped, raw) <= 0) {
          LOGFMTW("wb sync data syncAll reply of %d bytes does not inflate, board kept",
                  static_cast<int>(command->payload.size()));
          return nullptr;
        }
      }
      if (raw.empty()) {
        replaceBoard({});
        LOGFMTI("wb sync data syncAll op data cannot unzip with zero.");
        return nullptr;
      }
      LOGFMTI("wb sync data receive sync data:%d gzip:%d received", static_cast<int>(raw.size()),
              static_cast<int>(command->payload.size()));
      std::vector<ZRMWhiteboardElement::Bytes> records;
      if (!unpackRecords(raw, records)) {
        LOGFMTW("wb sync data incorrect len sync reply");
        return nullptr;
      }
      // Parsed in full before the board changes; a record repeated in the
      // pack counts once.
      ZRMWhiteboardElementList fresh;
      std::set<std::pair<int64_t, int32_t>> seen;
      for (const auto& r : records) {
        ZRMWhiteboardElementPtr e(new ZRMWhiteboardElement());
        e->initWithData(r);
        auto l = e->lock();
        if (e->status == StatusRemoved || !seen.emplace(e->uid, e->eid).second) continue;
        if (e->selected) {
          e->status = StatusSelected;
        } else if (e->status != StatusDrawing) {
          e->status = StatusNormal;
        }
        fresh.push_back(e);
      }
      replaceBoard(fresh);
      auto message = std::make_shared<WbLocalMsg>();
      message->command = command;
      for (const auto& e : fresh) {
        auto l = e->lock();
        if (e->status == StatusNormal) message->primaryElements.push_back(e);
        if (e->status == StatusDrawing) message->secondaryElements.push_back(e);
        if (e->type == ElementImage) message->tertiaryElements.push_back(e);
      }
      command->eoe = 1;
      return message;
    }
    if (op == "syncData") {
      LOGFMTI("wb sync data sunc reply data");
      const auto it = command->body.find("euid");
      if (it == command->body.end() || !it->is_number()) throw wbjson::BadValue("\"euid\" is not a number");
      const int64_t euid = wbjson::toInt64(*it, "euid");
      LOGFMTI("wb sync data receive sync data of image:%d for eid:%d euid:%lld",
              static_cast<int>(command->payload.size()), command->eid, static_cast<long long>(euid));
      {
        std::lock_guard<std::mutex> g(pendingMu_);
        if (pendingSyncData_.erase({command->uid, command->eid, euid}) == 0) {
          LOGFMTW("wb sync data syncData reply from %lld for eid %d euid %lld not asked for, ignored",
                  static_cast<long long>(command->uid), command->eid, static_cast<long long>(euid));
          return nullptr;
        }
      }
      if (command->payload.empty()) return nullptr;
      ZRMWhiteboardElementPtr element;
      {
        std::shared_lock<std::shared_mutex> g(indexLock_);
        element = findElementPrivate(command->eid, euid);
      }
      if (!element) return nullptr;
      {
        auto l = element->lock();
        if (element->type != ElementImage || element->hasImgBuffer) return nullptr;
        element->hasImgBuffer = true;
      }
      command->eoe = 1;
      auto message = std::make_shared<WbLocalMsg>();
      message->command = command;
      message->primaryElements.push_back(element);
      return message;
    }
    LOGFMTW("wb sync data unknow sync reply op %s", op.c_str());
  } catch (const std::exception& e) {
    LOGFMTE("wb sync data processSyncReply: exception %s", e.what());
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Group packs
// ---------------------------------------------------------------------------

WbLocalMsgPtr ZRMWhiteboard::syncGroupElements(ZRMWhiteboardCommandPtr command) {
  LOGFMTI("wb ge handled, eoe %d, ts %lld, uid %lld", command->eoe, static_cast<long long>(command->ts),
          static_cast<long long>(command->uid));
  const json& body = command->body;
  const auto ge = body.is_object() ? body.find("ge") : body.end();
  if (!body.is_object() || ge == body.end() || !ge->is_boolean()) {
    LOGFMTE("wb ge not find tag 'ge'");
    return nullptr;
  }
  auto message = std::make_shared<WbLocalMsg>();
  message->command = command;
  bool cleared = false;
  if (command->eoe == -2) {
    clearTotalElements(true);
    cleared = true;
  } else if (command->eoe == -3) {
    clearElementsWithUid(command->uid, true);
    cleared = true;
  }
  bool refused = false;
  uint64_t zs = 0, os = 0;
  if (sizeMark(body, "zs", zs)) {
    if (zs != command->payload.size()) {
      LOGFMTE("wb ge zipped pack error, wrong size: %d, should be %lld", static_cast<int>(command->payload.size()),
              static_cast<long long>(zs));
      refused = true;
    }
  } else {
    LOGFMTW("wb ge no zipped size check info.");
  }
  const bool hasOs = sizeMark(body, "os", os);
  if (!refused && hasOs && os > ZRMAbstractWhiteboard::maxInflatedBytes()) {
    LOGFMTE("wb ge pack of %lld bytes inflated is above the limit, refused", static_cast<long long>(os));
    refused = true;
  }
  std::vector<char> raw;
  if (!refused) {
    const std::vector<char> zipped(command->payload.begin(), command->payload.end());
    if (ZRMAbstractWhiteboard::gunzippedData(zipped, raw) <= 0) {
      LOGFMTE("wb ge cannot unzip");
      refused = true;
    } else if (hasOs && os != raw.size()) {
      LOGFMTE("wb group elements pack release error, unzipped wrong size. practical size is %d, should be %lld",
              static_cast<int>(raw.size()), static_cast<long long>(os));
      refused = true;
    } else if (!hasOs) {
      LOGFMTW("wb group elments no origin size check info.");
    }
  }
  if (!refused) {
    LOGFMTI("wb group elements receive zipped data size: %d bytes, unzipped size:%d bytes, state:%d.",
            static_cast<int>(command->payload.size()), static_cast<int>(raw.size()), command->eoe);
    std::vector<ZRMWhiteboardElement::Bytes> records;
    if (!unpackRecords(raw, records)) LOGFMTE("wb ge unzip error, doesnt have enough length");
    // A pack brings back elements a clear took off under the same ids (a
    // sender's own elements after its eoe -3, say): those replace what the
    // index still remembers of them.
    for (const auto& r : records) {
      if (auto e = addElement(r, true)) message->primaryElements.push_back(e);
    }
  }
  return cleared || !refused ? message : nullptr;
}
