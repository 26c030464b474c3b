#include "qorboardkits/cmdprocess/asyncopscmdmergeunit.h"

#include <QRectF>

#include <set>
#include <utility>
#include <vector>

#include "platform/log4z/log4z.h"
#include "qorboardkits/cmdprocess/asyncopscmdsendunit.h"

using nlohmann::json;

AsyncOpsCmdMergeUnit::AsyncOpsCmdMergeUnit() = default;

AsyncOpsCmdMergeUnit::~AsyncOpsCmdMergeUnit() {
  stopThread();
  // The thread's last unlock orders everything it did before this point.
  std::unique_lock<std::mutex> g(mutex_);
  delete callback_;
  callback_ = nullptr;
  LOGFMTI("AsyncOpsCmdMergeUnit destructed.");
  queue_.clear();
}

int AsyncOpsCmdMergeUnit::setMergeCallback(MergeCallbackInterface* callback) {
  if (callback_) return 0;
  if (!callback) return -1;
  callback_ = callback;
  return 1;
}

void AsyncOpsCmdMergeUnit::enqueueCmd(WbCommandPtr command) {
  pushCmd(std::move(command));
}

void AsyncOpsCmdMergeUnit::run() {
  while (callback_) {
    WbCommandPtr command;
    {
      std::unique_lock<std::mutex> g(mutex_);
      while (queue_.empty()) {
        if (!running_) {
          LOGFMTI("AsyncOpsCmdMergeUnit thread finished.");
          return;
        }
        cond_.wait(g);
      }
      command = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!command) continue;
    WbCommandPtr pending = callback_->fetchPendingCmd();
    if (pending) {
      if (WbCommandPtr merged = callback_->mergeCmd(command, pending)) {
        command = std::move(merged);
        pending.reset();
      }
    }
    callback_->forwardCmd(std::move(command), std::move(pending));
  }
  LOGFMTI("AsyncOpsCmdMergeUnit thread finished.");
}

// ---------------------------------------------------------------------------
// Merge rules
// ---------------------------------------------------------------------------

namespace {

const json* member(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

bool signedInteger(const json* v, int64_t& out) {
  if (!v || !v->is_number_integer() || v->is_number_unsigned()) return false;
  out = v->get<int64_t>();
  return true;
}

// The body's rect; false when a key is missing or not a number.
bool rectOf(const json& body, QRectF& out) {
  double v[4];
  const char* keys[] = {"rx", "ry", "rw", "rh"};
  for (int i = 0; i < 4; ++i) {
    const json* m = member(body, keys[i]);
    if (!m || !m->is_number()) return false;
    v[i] = m->get<double>();
  }
  out = QRectF(v[0], v[1], v[2], v[3]);
  return true;
}

// (euid, eid) of list entries; false when an entry is not an object with
// integer "eid" and "euid".
bool entryIds(const json& list, std::vector<std::pair<int64_t, int32_t>>& out) {
  for (const auto& item : list) {
    const json* e = member(item, "eid");
    const json* u = member(item, "euid");
    if (!e || !u || !e->is_number_integer() || !u->is_number_integer()) return false;
    out.emplace_back(u->get<int64_t>(), static_cast<int32_t>(e->get<int64_t>()));
  }
  return true;
}

void joinPayload(ZRMWhiteboardCommand& newer, ZRMWhiteboardCommand& pending) {
  pending.payload.insert(pending.payload.end(), newer.payload.begin(), newer.payload.end());
  newer.payload = pending.payload;
}

// A two-point shape's increment carries only the points added since the last
// one, so the waiting command may hold the shape's first point: the merged
// command keeps the first point of both and the last one (whole 8-byte wire
// points), which is all a receiver keeps of a two-point shape.
void joinEnds(ZRMWhiteboardCommand& newer, const ZRMWhiteboardCommand& pending) {
  constexpr size_t kPoint = 8;
  const size_t p = pending.payload.size() / kPoint, n = newer.payload.size() / kPoint;
  if (p == 0) return;
  std::vector<uint8_t> ends(pending.payload.begin(), pending.payload.begin() + kPoint);
  const auto& tail = n > 0 ? newer.payload : pending.payload;
  const size_t lastAt = (n > 0 ? n : p) * kPoint - kPoint;
  if (n > 0 || p > 1) ends.insert(ends.end(), tail.begin() + lastAt, tail.begin() + lastAt + kPoint);
  newer.payload = std::move(ends);
}

WbCommandPtr mergeCreate(const WbCommandPtr& n, const WbCommandPtr& p) {
  if (n->et != p->et || p->eoe != 0 || n->eid != p->eid || n->uid != p->uid) return nullptr;
  switch (n->et) {
    case 1: {
      QRectF pr, nr;
      if (!rectOf(p->body, pr) || !rectOf(n->body, nr)) return nullptr;
      const QRectF u = pr.united(nr);
      n->body["rx"] = u.x();
      n->body["ry"] = u.y();
      n->body["rw"] = u.width();
      n->body["rh"] = u.height();
      joinPayload(*n, *p);
      return n;
    }
    case 11:
    case 12:
      joinPayload(*n, *p);
      return n;
    case 10:
    case 20:
    case 21:
    case 22:
    case 23:
    case 30:
    case 31:
    case 32:
    case 33:
      joinEnds(*n, *p);
      return n;
    case 2:
    case 110:
      return n;
    default:
      return nullptr;
  }
}

WbCommandPtr mergeEdit(const WbCommandPtr& n, const WbCommandPtr& p) {
  int64_t ne, pe;
  if (!signedInteger(member(n->body, "Edit"), ne) || !signedInteger(member(p->body, "Edit"), pe) || ne != pe) {
    return nullptr;
  }
  // Only an edit of the very same elements replaces the waiting one.
  const json* nm = member(n->body, "moved");
  const json* pm = member(p->body, "moved");
  if (!nm || !pm || !nm->is_array() || !pm->is_array()) return nullptr;
  std::vector<std::pair<int64_t, int32_t>> nIds, pIds;
  if (!entryIds(*nm, nIds) || !entryIds(*pm, pIds)) return nullptr;
  if (std::set<std::pair<int64_t, int32_t>>(nIds.begin(), nIds.end()) !=
      std::set<std::pair<int64_t, int32_t>>(pIds.begin(), pIds.end())) {
    return nullptr;
  }
  return n;
}

WbCommandPtr mergeErase(const WbCommandPtr& n, const WbCommandPtr& p) {
  const json* ne = member(n->body, "eids");
  const json* pe = member(p->body, "eids");
  if (!ne || !pe || !ne->is_array() || !pe->is_array()) return nullptr;
  std::vector<std::pair<int64_t, int32_t>> nIds, pIds;
  if (!entryIds(*ne, nIds) || !entryIds(*pe, pIds)) return nullptr;
  const std::set<std::pair<int64_t, int32_t>> known(pIds.begin(), pIds.end());
  json joined = *pe;
  for (size_t i = 0; i < nIds.size(); ++i) {
    if (!known.count(nIds[i])) joined.push_back((*ne)[i]);
  }
  // The joined command must still fit a frame; otherwise both go.
  ZRMWhiteboardCommand probe(*p);
  probe.body["eids"] = joined;
  if (probe.toString().size() > ZRMWhiteboardCommand::kMaxJsonLength) return nullptr;
  p->body["eids"] = std::move(joined);
  return p;
}

WbCommandPtr mergeScroll(const WbCommandPtr& n, const WbCommandPtr& p) {
  const json* no = member(n->body, "op");
  const json* po = member(p->body, "op");
  if (!no || !po || !no->is_string() || !po->is_string()) return nullptr;
  if (no->get<std::string>() != "scrollTo" || po->get<std::string>() != "scrollTo") return nullptr;
  return n;
}

}  // namespace

BasicMergeCallback::BasicMergeCallback(AsyncOpsCmdSendUnit* sendUnit) : sendUnit_(sendUnit) {
  if (!sendUnit_) qFatal("Invalid SendUnit, when construct MergeCallback!");
}

WbCommandPtr BasicMergeCallback::fetchPendingCmd() { return sendUnit_->takeLastCmd(); }

WbCommandPtr BasicMergeCallback::mergeCmd(WbCommandPtr newer, WbCommandPtr pending) {
  if (!newer || !pending || newer->c != pending->c || newer->wbid != pending->wbid) return nullptr;
  try {
    switch (newer->c) {
      case 1:
        return mergeCreate(newer, pending);
      case 2:
        return mergeEdit(newer, pending);
      case 3:
        return mergeErase(newer, pending);
      case 10:
        return mergeScroll(newer, pending);
      default:
        return nullptr;
    }
  } catch (const std::exception& e) {
    LOGFMTW("wb merge skipped, type %d: %s", newer->c, e.what());
    return nullptr;
  }
}

void BasicMergeCallback::forwardCmd(WbCommandPtr command, WbCommandPtr pending) {
  if (pending) sendUnit_->enqueueCmd(std::move(pending));
  sendUnit_->enqueueCmd(std::move(command));
}
