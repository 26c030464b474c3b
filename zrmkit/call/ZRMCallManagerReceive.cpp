// The receiving half of the call signalling: duplicate and lifetime checks,
// custom signal delivery, and one handler per call signal code that checks
// session, sender and staleness before firing its receive event.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMJson.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/ZRMServerClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

using Json = nlohmann::json;

namespace {

constexpr size_t kRememberedIds = 200;
std::atomic<bool> gLoopbackRelaysAllowed{false};

// An integer member, or fallback when absent or not a number; a number out
// of the 64-bit range throws hxjson::BadField.
int64_t intOf(const Json& obj, const char* key, int64_t fallback = 0) {
  return hxjson::integerOr<int64_t>(obj, key, fallback);
}

// The numbers of a call signal's option and info that the handlers and the
// state machine read, with the type they are read into. A signal carrying one
// of them as a number that does not fit is dropped as a whole.
struct NumberField {
  const char* key;
  bool int32;
};
const NumberField kSignalNumbers[] = {
    {"media", true}, {"code", true},     {"net", false},   {"lastChangeTime", false},
    {"lastRelayChangeTime", false}, {"idx", false}, {"opsrc", false},
};

void checkSignalNumbers(const Json* obj) {
  if (!obj || !obj->is_object()) return;
  for (const auto& f : kSignalNumbers) {
    if (f.int32) {
      hxjson::integerOr<int32_t>(*obj, f.key, 0);
    } else {
      hxjson::integerOr<int64_t>(*obj, f.key, 0);
    }
  }
}

// The numbers of a member state snapshot ("states": uid -> {"state", "i"}):
// one that is not an int32 integer makes the whole snapshot a bad field
// (read as "not in the call", it would hang the member up).
void checkMemberStates(const Json* obj) {
  if (!obj || !obj->is_object()) return;
  const auto states = obj->find("states");
  if (states == obj->end() || !states->is_object()) return;
  for (const auto& member : *states) {
    if (!member.is_object()) continue;
    for (const char* key : {"state", "i"}) {
      const auto v = member.find(key);
      if (v == member.end()) continue;
      int32_t out = 0;
      const hxjson::NumberError e = v->is_number_float() ? hxjson::NumberError::kOutOfRange
                                                          : hxjson::toInteger<int32_t>(*v, out);
      if (e == hxjson::NumberError::kOutOfRange) throw hxjson::BadField(key, e, &*v);
    }
  }
}

bool has(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// "a.b.c.d:port", each part decimal without sign or leading junk.
bool parseRelay(const std::string& s, uint32_t& addr, uint32_t& port) {
  const size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= s.size()) return false;
  const std::string host = s.substr(0, colon);
  const std::string p = s.substr(colon + 1);
  if (p.size() > 5) return false;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
  }
  port = static_cast<uint32_t>(std::strtoul(p.c_str(), nullptr, 10));
  if (port < 1 || port > 65535) return false;
  int parts = 0;
  size_t start = 0;
  addr = 0;
  while (start <= host.size()) {
    const size_t dot = host.find('.', start);
    const std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    const unsigned long v = std::strtoul(part.c_str(), nullptr, 10);
    if (v > 255) return false;
    addr = (addr << 8) | static_cast<uint32_t>(v);
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool addressAllowed(uint32_t a) {
  const uint32_t first = a >> 24;
  if (a == 0 || first == 0) return false;                        // unspecified / "this network"
  if (a == 0xFFFFFFFFu) return false;                            // broadcast
  if (first >= 224) return false;                                // multicast and reserved
  if ((a & 0xFFFF0000u) == 0xA9FE0000u) return false;            // link-local 169.254/16
  if (first == 127) return gLoopbackRelaysAllowed.load();        // loopback: tests only
  return true;
}

}  // namespace

void ZRMCallManager::setLoopbackRelaysAllowed(bool allowed) { gLoopbackRelaysAllowed.store(allowed); }

bool ZRMCallManager::relayListAcceptable(const Json& relays, std::vector<std::string>& out) {
  out.clear();
  if (!relays.is_array() || relays.empty() || relays.size() > kMaxNamedRelays) return false;
  for (const auto& r : relays) {
    if (!r.is_string()) return false;
    uint32_t addr = 0, port = 0;
    const std::string s = r.get<std::string>();
    if (!parseRelay(s, addr, port) || !addressAllowed(addr)) return false;
    out.push_back(s);
  }
  return true;
}

// ===========================================================================
// Entry
// ===========================================================================

bool ZRMCallManager::DropSampler::next(int& ratio) {
  const uint32_t n = ++count;
  ratio = n <= 10 ? 1 : n <= 10000 ? 100 : 1000;
  return n <= 10 || n % static_cast<uint32_t>(ratio) == 0;
}

bool ZRMCallManager::rememberSignalId(const std::string& id) {
  std::lock_guard<std::mutex> lock(receivedLock_);
  if (receivedSignalSet_.count(id)) return false;
  receivedSignalSet_.insert(id);
  receivedSignalQueue_.push_back(id);
  while (receivedSignalSet_.size() > kRememberedIds) {
    receivedSignalSet_.erase(receivedSignalQueue_.front());
    receivedSignalQueue_.pop_front();
  }
  return true;
}

void ZRMCallManager::deliverCustomSignal(const ZRMSignalPacket& packet) {
  auto custom = ZRMCustomSignal::signalFromPacket(packet);
  if (!custom) return;
  const int64_t now = ZRMClock::serverNowMs();
  if (ZRMCallSignal::lifetimeExpired(now, custom->timestamp, static_cast<uint32_t>(custom->lifeTime))) {
    int ratio = 1;
    if (sampleDrop(kDropExpired, ratio)) {
      HXLOGI("(1/%d) signal ttl timeout, timestamp:%lld  ttl:%u  now:%lld. localtime:%lld", ratio,
             static_cast<long long>(custom->timestamp), static_cast<unsigned>(custom->lifeTime),
             static_cast<long long>(now), static_cast<long long>(ZRMClock::nowMs()));
    }
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(delegateLock_);
  for (auto it = delegates_.begin(); it != delegates_.end();) {
    auto d = it->lock();
    if (!d) {
      it = delegates_.erase(it);
      continue;
    }
    d->onReceiveCustomSignal(*custom);
    ++it;
  }
}

void ZRMCallManager::onReceivedSignalPacket(const ZRMSignalPacket& packet) {
  if (!getSdwan()) return;
  lastSignalTime_.store(ZRMClock::serverNowMs());
  if (packet.category == ZRMCustomSignal::kCategory) {
    deliverCustomSignal(packet);
    return;
  }
  int ratio = 1;
  if (packet.category != ZRMCallSignal::kCategory) {
    if (sampleDrop(kDropCategory, ratio)) HXLOGW("(1/%d) unknow signal category %d", ratio, packet.category);
    return;
  }
  auto s = ZRMCallSignal::signalFromPacket(packet);
  if (!s) return;
  if (!rememberSignalId(s->signalId)) {
    if (sampleDrop(kDropDuplicate, ratio)) HXLOGI("(1/%d) duplicated signal:%s", ratio, s->signalId.c_str());
    return;
  }
  const int64_t now = ZRMClock::serverNowMs();
  if (ZRMCallSignal::lifetimeExpired(now, s->timestamp, static_cast<uint32_t>(s->lifeTime))) {
    if (sampleDrop(kDropExpired, ratio)) {
      HXLOGI("(1/%d) signal ttl timeout, timestamp:%lld  ttl:%u  now:%lld. localtime:%lld. local-server timediff:%lld",
             ratio, static_cast<long long>(s->timestamp), static_cast<unsigned>(s->lifeTime),
             static_cast<long long>(now), static_cast<long long>(ZRMClock::nowMs()),
             static_cast<long long>(hxServerDelta()));
    }
    return;
  }
  const char* mismatch = nullptr;  // the handler's line; none for invite and sid_created
  switch (s->type) {
    case ZRMCallSignal::kInvite:
    case ZRMCallSignal::kSidCreated: break;
    case ZRMCallSignal::kRing: mismatch = "receive call ring with err session_id:%lld current:%lld"; break;
    case ZRMCallSignal::kServerRing: mismatch = "receive server ring with err session_id:%lld current:%lld"; break;
    case ZRMCallSignal::kAccept: mismatch = "receive call accept with err session_id:%llu current:%llu"; break;
    case ZRMCallSignal::kReject: mismatch = "receive call reject with err session_id:%lld current:%lld"; break;
    case ZRMCallSignal::kCancel: mismatch = "receive call cancel with err session_id:%lld current:%lld"; break;
    case ZRMCallSignal::kEnd: mismatch = "receive call end with err session_id:%lld current:%lld"; break;
    case ZRMCallSignal::kBusy: mismatch = "receive call busy with err session_id:%lld current:%lld"; break;
    case ZRMCallSignal::kMemberState:
      mismatch = "receive call member state with err session_id:%lld current:%lld";
      break;
    case ZRMCallSignal::kStateInfo: mismatch = "receive call state info with err session_id:%lld current:%lld"; break;
    case ZRMCallSignal::kNewRelays: mismatch = "receive new relays with err session_id:%llu current:%llu"; break;
    default:
      if (sampleDrop(kDropCode, ratio)) {
        HXLOGW("(1/%d) signal %d unprocessed from %lld, uuid=%s", ratio, s->type, static_cast<long long>(s->fromUid),
               s->signalId.c_str());
      }
      return;
  }
  // Signals of another session are dropped before they are logged in full.
  if (mismatch && !sessionMatches(*s, mismatch)) return;
  // The payloads only at debug level: they can be large, and the state infos
  // come every few seconds.
  // Signals of anyone but the call's parties (openings come from anyone) are
  // refused by their handlers; their lines are sampled, with a short prefix
  // of the id.
  int32_t callType = 0;
  int64_t peer = 0;
  const bool opening = s->type == ZRMCallSignal::kInvite || s->type == ZRMCallSignal::kSidCreated;
  if (!opening && !isCallParty(*s, true, callType, peer)) {
    if (strangerLog_.take()) {
      HXLOGI("(1/50) receive signal: %s from:%lld (not a party of the call), session_id:%lld, uuid:%s",
             s->signalString().c_str(), static_cast<long long>(s->fromUid), static_cast<long long>(s->sessionId),
             logHexPrefix(reinterpret_cast<const uint8_t*>(s->signalId.data()), s->signalId.size()).c_str());
    }
  } else if (s->type != ZRMCallSignal::kStateInfo || nextRandom() % 10 == 0) {
    HXLOGI("receive signal%s: %s from:%lld, to:%lld with session_id:%lld timestamp:%lld source:%d, uuid:%s",
           s->type == ZRMCallSignal::kStateInfo ? "(1/10)" : "", s->signalString().c_str(),
           static_cast<long long>(s->fromUid), static_cast<long long>(s->toUid), static_cast<long long>(s->sessionId),
           static_cast<long long>(s->timestamp), s->sourceMark, s->signalId.c_str());
  }
  HXLOGD("signal %s option:%s, info:%s", s->signalId.c_str(), text(s->option ? *s->option : Json()).c_str(),
         text(s->info ? *s->info : Json()).c_str());
  try {
    checkSignalNumbers(s->option.get());
    checkSignalNumbers(s->info.get());
    checkMemberStates(s->info.get());
  } catch (const hxjson::BadField& e) {
    if (sampleDrop(kDropBadField, ratio)) {
      HXLOGW("(1/%d) drop signal %s from %lld: %s", ratio, s->signalId.c_str(), static_cast<long long>(s->fromUid),
             e.what());
    }
    return;
  }
  switch (s->type) {
    case ZRMCallSignal::kInvite: receiveCallInvite(s); break;
    case ZRMCallSignal::kSidCreated: receiveCallSidCreated(s); break;
    case ZRMCallSignal::kRing: receiveCallRing(s); break;
    case ZRMCallSignal::kServerRing: receiveCallServerRing(s); break;
    case ZRMCallSignal::kAccept: receiveCallAccept(s); break;
    case ZRMCallSignal::kReject: receiveCallReject(s); break;
    case ZRMCallSignal::kCancel: receiveCallCancel(s); break;
    case ZRMCallSignal::kEnd: receiveCallEnd(s); break;
    case ZRMCallSignal::kBusy: receiveCallBusy(s); break;
    case ZRMCallSignal::kMemberState: receiveCallMemberState(s); break;
    case ZRMCallSignal::kStateInfo: receiveCallStateInfo(s); break;
    case ZRMCallSignal::kNewRelays: receiveCallNewRelays(s); break;
    default: break;
  }
}

// ===========================================================================
// Handler helpers
// ===========================================================================

bool ZRMCallManager::fireReceived(const char* event, Json userInfo, const char* refusalFormat) {
  return fire(event, std::make_shared<Json>(std::move(userInfo)), refusalFormat);
}

bool ZRMCallManager::sessionMatches(const ZRMCallSignal& s, const char* mismatchFormat) {
  int64_t current;
  {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    current = callInfo_->sessionId;
  }
  if (s.sessionId == current) return true;
  int ratio = 1;
  if (sampleDrop(kDropSession, ratio)) {
    HXLOG_AS(3, "ZRMCallManager::receive", mismatchFormat, static_cast<long long>(s.sessionId),
             static_cast<long long>(current));
    if (ratio > 1) HXLOG_AS(3, "ZRMCallManager::receive", "(1/%d) of the signals of other sessions logged", ratio);
  }
  return false;
}

bool ZRMCallManager::fromCallParty(const ZRMCallSignal& s, const char* what, bool inviteesToo) {
  int32_t callType;
  int64_t peer;
  if (isCallParty(s, inviteesToo, callType, peer)) return true;
  logSenderDrop(s, what, callType, peer, "not a member of the call");
  return false;
}

void ZRMCallManager::logSenderDrop(const ZRMCallSignal& s, const char* what, int32_t callType, int64_t peer,
                                   const char* multipartyReason) {
  int ratio = 1;
  if (!sampleDrop(kDropSender, ratio)) return;
  if (callType == 1) {
    HXLOGW("drop %s from %lld: the call's peer is %lld", what, static_cast<long long>(s.fromUid),
           static_cast<long long>(peer));
  } else {
    HXLOGW("drop %s from %lld: %s", what, static_cast<long long>(s.fromUid), multipartyReason);
  }
}

bool ZRMCallManager::mayEndCall(const ZRMCallSignal& s, const char* what) {
  if (s.fromUid == -1) return true;  // the signalling server
  int32_t callType;
  int64_t peer;
  {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    callType = callInfo_->callType;
    peer = callInfo_->peerUid;
  }
  if (callType == 1 && s.fromUid == peer) return true;
  // A member leaving tells the server; only the server ends or removes
  // another member.
  logSenderDrop(s, what, callType, peer, "only the server ends a multiparty call");
  return false;
}

bool ZRMCallManager::isCallParty(const ZRMCallSignal& s, bool inviteesToo, int32_t& callType, int64_t& peer) {
  std::lock_guard<std::recursive_mutex> g(callLock_);
  const ZRMCallInfo& info = *callInfo_;
  callType = info.callType;
  peer = info.peerUid;
  if (s.fromUid == -1) return true;  // the signalling server
  if (callType == 1) return s.fromUid == peer;
  // A listed member that has not left, or (for the answers to an
  // invitation) one of the users we invited.
  const auto& snapshot = info.participantInfo;
  if (snapshot && snapshot->is_object()) {
    auto states = snapshot->find("states");
    if (states != snapshot->end() && states->is_object()) {
      auto member = states->find(std::to_string(s.fromUid));
      int64_t state = 0;
      if (member != states->end() && hxjson::readInteger(*member, "state", state) == hxjson::NumberError::kNone &&
          state != 0)
        return true;
    }
  }
  return inviteesToo &&
         std::find(info.inviteeUids.begin(), info.inviteeUids.end(), s.fromUid) != info.inviteeUids.end();
}

// ===========================================================================
// Handlers
// ===========================================================================

void ZRMCallManager::receiveCallInvite(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received invite signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (s->sessionId == 0) {
    HXLOGW("receive invite signal with session_id == 0");
    return;
  }
  if (s->sessionId == loggedSessionId_.load()) {
    HXLOGI("repeated invite signal");
    return;
  }
  const Json& info = s->info ? *s->info : Json();
  if (!has(info, "relays")) {
    HXLOGW("receive invite signal without relays");
    return;
  }
  auto self = shared_from_this();
  auto busy = [&] {
    auto reply = ZRMCallSignal::init();
    reply->type = ZRMCallSignal::kBusy;
    reply->toUid = s->fromUid;
    reply->sessionId = s->sessionId;
    sendSignal(self, reply->packetOfSignal());
  };
  std::vector<std::string> relays;
  if (!relayListAcceptable(info["relays"], relays)) {
    HXLOGW("refuse invite %s from %lld: its relays are not acceptable endpoints", s->signalId.c_str(),
           static_cast<long long>(s->fromUid));
    busy();
    return;
  }
  Json ui = {{"from", s->fromUid}, {"sid", s->sessionId}, {"relays", relays}, {"source", s->sourceMark},
             {"option", s->option ? *s->option : Json()}};
  if (has(info, "members") && info["members"].is_array()) ui["callees"] = info["members"];
  if (has(info, "opsrc") && info["opsrc"].is_number_integer()) ui["opsrc"] = info["opsrc"];
  if (has(info, "lastRelayChangeTime")) ui["lastRelayChangeTime"] = info["lastRelayChangeTime"];
  if (!fireReceived("recv_invite", ui, "fire event recv invite err:%d, msg: %s, reason: %s")) busy();
}

void ZRMCallManager::receiveCallSidCreated(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received sid_created signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (s->fromUid != -1 || s->sessionId == 0) {
    HXLOGW("receive incorrect sid created signal from:%lld sid:%lld", static_cast<long long>(s->fromUid),
           static_cast<long long>(s->sessionId));
    return;
  }
  fireReceived("recv_sid_created", {{"from", s->fromUid}, {"sid", s->sessionId}},
               "fire event recv sid err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::receiveCallRing(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received ring signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (!sessionMatches(*s, "receive call ring with err session_id:%lld current:%lld")) return;
  if (!fromCallParty(*s, "ring", true)) return;
  Json ui = {{"from", s->fromUid}};
  const Json& option = s->option ? *s->option : Json();
  if (!option.is_null() && !option.empty()) ui["option"] = option;
  fireReceived("recv_ring", ui, "fire event recv call ring err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::receiveCallServerRing(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received server_ring signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (!sessionMatches(*s, "receive server ring with err session_id:%lld current:%lld")) return;
  fireReceived("recv_server_ring", {{"from", s->fromUid}}, "fire event recv server ring err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::receiveCallAccept(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received accept signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (!sessionMatches(*s, "receive call accept with err session_id:%llu current:%llu")) return;
  if (!fromCallParty(*s, "accept", true)) return;
  const Json& info = s->info ? *s->info : Json();
  const Json& option = s->option ? *s->option : Json();
  Json ui = {{"from", s->fromUid}};
  if (has(info, "relays")) {
    std::vector<std::string> relays;
    if (!relayListAcceptable(info["relays"], relays)) {
      HXLOGW("drop accept %s from %lld: its relays are not acceptable endpoints", s->signalId.c_str(),
             static_cast<long long>(s->fromUid));
      return;
    }
    ui["relays"] = relays;
  }
  if (has(info, "lastRelayChangeTime")) ui["lastRelayChangeTime"] = info["lastRelayChangeTime"];
  // The value travels in the option; its presence is announced in the info.
  if (has(info, "media")) ui["media"] = intOf(option, "media", intOf(info, "media", 0));
  fireReceived("recv_accept", ui, "fire event callaccept err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::receiveCallReject(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received reject signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (!sessionMatches(*s, "receive call reject with err session_id:%lld current:%lld")) return;
  if (!fromCallParty(*s, "reject", true)) return;
  fireReceived("recv_reject", {{"from", s->fromUid}, {"info", s->info ? *s->info : Json()}},
               "fire event recv call reject err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::receiveCallCancel(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received cancel signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (!sessionMatches(*s, "receive call cancel with err session_id:%lld current:%lld")) return;
  if (!mayEndCall(*s, "cancel")) return;
  fireReceived("recv_cancel", {{"from", s->fromUid}}, "fire event recv call cancel err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::receiveCallBusy(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received busy signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (!sessionMatches(*s, "receive call busy with err session_id:%lld current:%lld")) return;
  if (!fromCallParty(*s, "busy", true)) return;
  fireReceived("recv_busy", Json::object(), "fire event recv call busy err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::receiveCallEnd(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received end signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (!sessionMatches(*s, "receive call end with err session_id:%lld current:%lld")) return;
  if (!mayEndCall(*s, "end")) return;
  const Json info = s->info ? *s->info : Json();
  int32_t callType;
  int64_t lastChange;
  int32_t myIndex;
  {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    callType = callInfo_->callType;
    lastChange = callInfo_->lastChangeTime;
    myIndex = callInfo_->myIndex;
  }
  if (callType == 2) {
    if (s->timestamp < lastChange - 60) {
      HXLOGW("received a call:end in which timestamp %lld is older than we got last change: %lld, %s. Ignore it and "
             "try sync state",
             static_cast<long long>(s->timestamp), static_cast<long long>(lastChange), text(info).c_str());
      sendStateSync(shared_from_this(), transportSession(), callInfo_);
      return;
    }
    const int64_t idx = intOf(info, "idx", -1);
    if (has(info, "idx") && idx >= 0 && myIndex >= 0 && idx != myIndex) {
      HXLOGW("received a call:end in which kick idx %d != we got %d, %s. Ignore it and try sync state",
             static_cast<int>(idx), myIndex, text(info).c_str());
      sendStateSync(shared_from_this(), transportSession(), callInfo_);
      return;
    }
  }
  fireReceived("recv_end", {{"info", info}}, "fire event recv call end err:%d, msg: %s, reason: %s");
}

void ZRMCallManager::receiveCallMemberState(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received member_state signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (!sessionMatches(*s, "receive call member state with err session_id:%lld current:%lld")) return;
  if (s->fromUid != -1) {
    HXLOGW("receive incorrect member state signal from:%lld sid:%lld", static_cast<long long>(s->fromUid),
           static_cast<long long>(s->sessionId));
    return;
  }
  auto machine = stateMachine();
  if (!machine) return;
  if (machine->isInState("Calling") || machine->isInState("Called")) {
    HXLOGI("received early member state (before accept). delay processing. %s", s->signalId.c_str());
    auto q = callQueue();
    if (!q) return;
    auto self = shared_from_this();
    ZRMDispatch::sharedInst.scheduleOnQueue(*q, [self, s] { self->receiveCallMemberState(s); }, 200);
    return;
  }
  const Json info = s->info ? *s->info : Json();
  const int64_t t = intOf(info, "lastChangeTime", 0);
  {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    if (t != 0 && t < callInfo_->lastChangeTime) {
      HXLOGI("Ignore old memberstate %s :%lld. Last change time we got:%lld", text(info).c_str(),
             static_cast<long long>(t), static_cast<long long>(callInfo_->lastChangeTime));
      return;
    }
  }
  if (fireReceived("recv_member_state", {{"info", info}}, "fire event recv member state err:%d, msg: %s, reason: %s") &&
      t != 0) {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    callInfo_->lastChangeTime = t;
    publishCallInfo();
  }
}

void ZRMCallManager::receiveCallStateInfo(std::shared_ptr<ZRMCallSignal> s) {
  HXLOGD("received state_info signal me:%lld", static_cast<long long>(loggedMyUid_.load()));
  if (!sessionMatches(*s, "receive call state info with err session_id:%lld current:%lld")) return;
  if (s->fromUid != -1) {
    HXLOGW("receive incorrect state info signal from:%lld sid:%lld", static_cast<long long>(s->fromUid),
           static_cast<long long>(s->sessionId));
    return;
  }
  auto machine = stateMachine();
  if (!machine) return;
  if (machine->isInState("Calling") || machine->isInState("Called")) {
    HXLOGI("received early state info (before accept). skip processing. %s", s->signalId.c_str());
    return;
  }
  const Json info = s->info ? *s->info : Json();
  const int64_t t = intOf(info, "lastChangeTime", 0);
  int64_t stored;
  {
    std::lock_guard<std::recursive_mutex> g(callLock_);
    stored = callInfo_->lastChangeTime;
  }
  if (t == 0 || t == stored) return;
  if (has(info, "states")) {
    // "newer state info received, used as member state to drive the machine" (GBK).
    HXLOGI("\xca\xd5\xb5\xbd\xb8\xfc\xd0\xc2\xb5\xc4 state info\xa3\xac\xd3\xc3\xd7\xf7memberState\xb4\xa5\xb7\xa2\xd7\xb4\xcc\xac\xbb\xfa");
    if (fireReceived("recv_member_state", {{"info", info}},
                     "fire event recv member state err:%d, msg: %s, reason: %s")) {
      std::lock_guard<std::recursive_mutex> g(callLock_);
      callInfo_->lastChangeTime = t;
      publishCallInfo();
    }
    return;
  }
  HXLOGI("received state info without states but with diff lastChangeTime. we: %lld. server:%lld. send state info "
         "request again.",
         static_cast<long long>(stored), static_cast<long long>(t));
  sendStateSync(shared_from_this(), transportSession(), callInfo_);
}

void ZRMCallManager::receiveCallNewRelays(std::shared_ptr<ZRMCallSignal> s) {
  if (!sessionMatches(*s, "receive new relays with err session_id:%llu current:%llu")) return;
  if (s->fromUid != -1) {
    HXLOGW("receive incorrect new relays signal from:%llu sid:%llu", static_cast<unsigned long long>(s->fromUid),
           static_cast<unsigned long long>(s->sessionId));
    return;
  }
  const Json info = s->info ? *s->info : Json();
  if (!has(info, "lastRelayChangeTime")) return;
  const int64_t t = intOf(info, "lastRelayChangeTime", 0);
  std::lock_guard<std::recursive_mutex> g(callLock_);
  if (t == callInfo_->lastRelayChangeTime) return;
  if (callInfo_->lastRelayChangeTime > t) {
    HXLOGI("drop old-dated relay change signal. %s", text(info).c_str());
    return;
  }
  std::vector<std::string> relays;
  if (!relayListAcceptable(has(info, "newRelay") ? info["newRelay"] : Json(), relays)) {
    HXLOGW("drop relay change %s: its relays are not acceptable endpoints", s->signalId.c_str());
    return;
  }
  callInfo_->lastRelayChangeTime = t;
  publishCallInfo();
  auto session = transportSession();
  if (!session) {
    HXLOGE("transport is null when we received new_relay signal");
    return;
  }
  session->changeRelay(relays);
}

void ZRMCallManager::sendStateSync(const std::shared_ptr<ZRMCallManager>& self,
                                   const std::shared_ptr<ZRMTransportSession>& session,
                                   const std::shared_ptr<ZRMCallInfo>& info) {
  if (!self || !info) return;
  auto signal = ZRMCallSignal::init();
  signal->type = ZRMCallSignal::kStateSync;
  signal->toUid = -1;
  Json body;
  {
    std::lock_guard<std::recursive_mutex> g(self->callLock_);
    signal->sessionId = info->sessionId;
    body["lastChangeTime"] = info->lastChangeTime;
    body["lastRelayChangeTime"] = info->lastRelayChangeTime;
  }
  // Without a session there are no relay figures to report: nothing is sent.
  if (!session) return;
  body["relayPrior"] = session->relayPriorities();
  body["priorLevel"] = session->priorLevel();
  signal->info = std::make_shared<Json>(std::move(body));
  sendSignal(self, signal->packetOfSignal());
}
