#include "zrmsdwan/relay/ZRMUdpSocketP2PRelayImpl.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <nlohmann/json.hpp>

#include "zrmsdwan/metrix/HXNetworkMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/relay/ZRMUdpMessage.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/HXGZip.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMJson.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

using json = nlohmann::json;

namespace {

// Turn info inflates to at most this much.
constexpr size_t kMaxTurnInfo = 256 * 1024;
// Positions of ordered_participants that take part in probing and bursts.
constexpr int kProbeOrderLimit = 8;

std::mutex gHookMutex;
ZRMUdpSocketP2PRelayImpl::SendToAddressHook gSendHook;  // gHookMutex


const char* reasonText(int reason) {
  switch (reason) {
    case 0: return "All p2p ready";
    case 1: return "Someone leave";
    case 2: return "Someone leave without unreg";
    case 3: return "Bandwidth change";
    default: return "unknown";
  }
}

// "Id": a JSON integer or a decimal string.
uint64_t readId(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return static_cast<uint64_t>(v.get<int64_t>());
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.empty() || s.size() > 20 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw std::invalid_argument("Id is not a number: " + s);
    }
    return std::stoull(s);
  }
  throw std::invalid_argument("Id is neither a number nor a string");
}

TurnInfoItem readTurnInfoItem(const json& j) {
  TurnInfoItem item;
  item.id = readId(j.at("Id"));
  if (j.contains("Seq")) item.seq = hxjson::requireInteger<int32_t>(j.at("Seq"), "Seq");
  item.udp = j.at("Udp").get<std::string>();
  if (j.contains("InnerIp")) item.innerIp = j.at("InnerIp").get<std::string>();
  return item;
}

struct TurnAddressItem {
  uint64_t id = 0;
  std::string ip;
  int32_t port = 0;
};

TurnAddressItem readTurnAddressItem(const json& j) {
  TurnAddressItem item;
  item.id = readId(j.at("Id"));
  item.ip = j.at("Ip").get<std::string>();
  item.port = hxjson::requireInteger<int32_t>(j.at("Port"), "Port");
  return item;
}

// {"me":M,"peer":P}; both keys required, a value that is not an integer
// counts as 0, an integer out of the 32-bit range is a bad field.
struct SeqPair {
  int32_t me = 0;
  int32_t peer = 0;
};

SeqPair readSeqPair(const json& j) {
  const json& me = j.at("me");
  const json& peer = j.at("peer");
  SeqPair p;
  p.me = me.is_number_integer() ? hxjson::requireInteger<int32_t>(me, "me") : 0;
  p.peer = peer.is_number_integer() ? hxjson::requireInteger<int32_t>(peer, "peer") : 0;
  return p;
}

// Reads a probe payload's pair; on failure leaves the reason in error.
bool parseSeqPair(const std::string& text, SeqPair& out, std::string& error) {
  try {
    out = readSeqPair(hxjson::parseLimited(text));
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

// The "n" (or another text key) of a probe payload, empty when it has none.
std::string readNonce(const std::string& text, const char* key = "n") {
  try {
    const json j = hxjson::parseLimited(text);
    if (!j.is_object()) return std::string();
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  } catch (const std::exception&) {
  }
  return std::string();
}

bool isChangedMarker(const json& e) {
  if (!e.is_object()) return false;
  auto it = e.find("C");
  if (it == e.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return it->get<std::string>() == "true";
  if (it->is_number()) return it->get<double>() == 1.0;
  return false;
}

// "ip:port" with a decimal port in 1..65535.
bool splitAddress(const std::string& text, std::string& ip, int& port) {
  const auto parts = splitString(text, ':');
  if (parts.size() != 2 || parts[0].empty()) return false;
  int p = 0;
  if (safeStoi(parts[1], p) != 0 || p < 1 || p > 65535) return false;
  ip = parts[0];
  port = p;
  return true;
}

std::string ipOf(const std::string& address) {
  const auto parts = splitString(address, ':');
  return parts.empty() ? std::string() : parts[0];
}

std::shared_ptr<ZRMUdpMessage> probeMessage(uint8_t type, uint64_t from, const std::string& payload) {
  return std::make_shared<ZRMUdpMessage>(type, from, 0, 0, shared_const_buffer(payload));
}

std::string nameOf(const std::shared_ptr<VirtualUdpSocket>& vs, const std::shared_ptr<VirtualChannel>& channel) {
  if (!vs || !channel) return std::string();
  auto name = vs->channelName(channel);
  return name ? *name : std::string();
}

bool sameChannel(const std::shared_ptr<VirtualChannel>& a, const std::shared_ptr<VirtualChannel>& b) {
  return a && b && (a == b || a->sameEndpoint(*b));
}

}  // namespace

// ===========================================================================
// Test seam and small accessors
// ===========================================================================

ZRMLogSampler ZRMUdpSocketP2PRelayImpl::foreignEnableLog{50};
ZRMLogSampler ZRMUdpSocketP2PRelayImpl::foreignRelayLog{50};
ZRMLogSampler ZRMUdpSocketP2PRelayImpl::notRelayLog{20};
ZRMLogSampler ZRMUdpSocketP2PRelayImpl::foreignHeartbeatLog{50};
ZRMLogSampler ZRMUdpSocketP2PRelayImpl::foreignAckLog{50};
ZRMLogSampler ZRMUdpSocketP2PRelayImpl::strangerProbeLog{50};

namespace {
std::string randomNonce() {
  std::random_device rd;
  const uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}
}  // namespace

ZRMUdpSocketP2PRelayImpl::ZRMUdpSocketP2PRelayImpl(int32_t ratio) : p2pRatio(ratio), probeNonce_(randomNonce()) {}

std::string ZRMUdpSocketP2PRelayImpl::probePair(int32_t me, int32_t peer) const {
  return json{{"me", me}, {"peer", peer}, {"n", probeNonce_}}.dump();
}

const std::string& ZRMUdpSocketP2PRelayImpl::probe2TokenLocked(const std::string& address) {
  auto it = probe2Tokens_.find(address);
  if (it != probe2Tokens_.end()) return it->second;
  if (probe2Tokens_.size() >= kMaxProbe2Tokens) probe2Tokens_.erase(probe2Tokens_.begin());
  return probe2Tokens_.emplace(address, randomNonce()).first->second;
}

bool ZRMUdpSocketP2PRelayImpl::answersOurProbeLocked(const ZRMParticipantDetail& p,
                                                     const std::shared_ptr<VirtualChannel>& channel,
                                                     const std::string& address, const std::string& proof) const {
  if (proof.empty()) return !p.sentNonce && fromParticipantAddressLocked(p, channel, address);
  if (proof == probeNonce_) return true;
  auto it = probe2Tokens_.find(address);
  return it != probe2Tokens_.end() && it->second == proof;
}

void ZRMUdpSocketP2PRelayImpl::heardOn(const std::shared_ptr<VirtualChannel>& channel) {
  if (!channel) return;
  std::lock_guard<std::mutex> g(p2pLock);
  for (const auto& [uid, d] : turnParticipants) {
    if (d && d->p2pSuccess && sameChannel(d->channel(), channel)) d->noteHeard();
  }
}

bool ZRMUdpSocketP2PRelayImpl::onConfirmedPath(const std::shared_ptr<VirtualChannel>& channel) {
  if (!channel) return false;
  std::lock_guard<std::mutex> g(p2pLock);
  for (const auto& [uid, d] : turnParticipants) {
    if (d && d->p2pSuccess && sameChannel(d->channel(), channel)) return true;
  }
  return false;
}

void ZRMUdpSocketP2PRelayImpl::setSendToAddressHookForTest(SendToAddressHook hook) {
  std::lock_guard<std::mutex> g(gHookMutex);
  gSendHook = std::move(hook);
}

bool ZRMUdpSocketP2PRelayImpl::sendToAddressHook(const ZRMUdpMessage& msg, const std::string& ip, int port) {
  SendToAddressHook hook;
  {
    std::lock_guard<std::mutex> g(gHookMutex);
    hook = gSendHook;
  }
  return hook ? hook(msg, ip, port) : false;
}

std::shared_ptr<ZRMParticipantDetail> ZRMUdpSocketP2PRelayImpl::detailLocked(uint64_t uid) const {
  auto it = turnParticipants.find(uid);
  return it == turnParticipants.end() ? nullptr : it->second;
}

std::shared_ptr<ZRMParticipantDetail> ZRMUdpSocketP2PRelayImpl::participant(uint64_t uid) {
  std::lock_guard<std::mutex> g(p2pLock);
  return detailLocked(uid);
}

std::shared_ptr<ZRMParticipantDetail> ZRMUdpSocketP2PRelayImpl::me() {
  std::lock_guard<std::mutex> g(p2pLock);
  return myDetail;
}

int ZRMUdpSocketP2PRelayImpl::orderOf(const OrderedParticipants& list, uint64_t uid) {
  if (!list) return -1;
  auto it = std::find(list->begin(), list->end(), uid);
  return it == list->end() ? -1 : static_cast<int>(it - list->begin());
}

namespace {
bool inFirstOrder(const ZRMUdpSocketP2PRelayImpl::OrderedParticipants& list, uint64_t uid) {
  const int k = ZRMUdpSocketP2PRelayImpl::orderOf(list, uid);
  return k >= 0 && k <= kProbeOrderLimit;
}
}  // namespace

// ===========================================================================
// Sending probes
// ===========================================================================

void send_to_address(ZRMUdpSocketP2PRelayImpl&, const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket&,
                     const std::string& ip, int port, const std::shared_ptr<VirtualUdpSocket>& vsocket) {
  if (ZRMUdpSocketP2PRelayImpl::sendToAddressHook(*msg, ip, port)) return;
  if (auto client = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(vsocket)) {
    client->writeAndFlush(msg, ip, port);
  } else {
    HXLOGE("Virtual udp socket is NOT ClientVirtualUdpSocket. Cannot send tmp udp pkt %d to %s:%d", msg->type,
           ip.c_str(), port);
  }
}

void send_probe(const std::string& seqPair, ZRMParticipantDetail& peer, const TurnInfoItem& peerItem,
                const TurnInfoItem& selfItem, ZRMUdpSocketP2PRelayImpl& impl, ZRMUdpSocket& socket,
                const std::shared_ptr<VirtualUdpSocket>& vsocket) {
  std::string ip;
  int port = 0;
  if (!splitAddress(peerItem.udp, ip, port)) {
    HXLOGW("p2p: incorrect turnInfo addr:%s for %lld", peerItem.udp.c_str(), static_cast<long long>(peer.uid));
    return;
  }
  auto probe = probeMessage(6, socket.uid(), seqPair);
  const long long uid = static_cast<long long>(peer.uid);
  if (peer.isSymmetric) {
    const auto& my = impl.myDetail;
    const auto ordered = impl.orderedParticipants();
    if (my && my->isSymmetric) {
      HXLOGI("p2p: no probe for uid:%lld with ip:%s and seqPair:%s because both symmetricNat, waiting for probe after "
             "sync from relay",
             uid, ip.c_str(), seqPair.c_str());
    } else if (peer.probeReceivedCount >= 2) {
      HXLOGI("p2p: no probe for uid:%lld with ip:%s and seqPair:%s because probe has received:%d", uid, ip.c_str(),
             seqPair.c_str(), peer.probeReceivedCount);
    } else if (!ordered || ordered->empty() ||
               (!inFirstOrder(ordered, socket.uid()) && !inFirstOrder(ordered, peer.uid))) {
      HXLOGI("p2p: no probe for uid:%lld with ip:%s and seqPair:%s because ordered_participant doesn't contain him "
             "and me",
             uid, ip.c_str(), seqPair.c_str());
    } else if (peer.canPortDetect) {
      for (int i = 0; i < 40 && port + i <= 65535; ++i) send_to_address(impl, probe, socket, ip, port + i, vsocket);
      HXLOGI("p2p: >>>>> send port detect probe to uid:%lld with ip:%s and seqPair:%s port:%d+[0..19]] for peer "
             "symmetric NAT and perhaps self port restricted cone",
             uid, ip.c_str(), seqPair.c_str(), port);
    } else {
      HXLOGI("p2p: no probe for uid:%lld with ip:%s and seqPair:%s because it is a random port symmetric NAT or "
             "outerIps < 3",
             uid, ip.c_str(), seqPair.c_str());
    }
  } else {
    send_to_address(impl, probe, socket, ip, port, vsocket);
    HXLOGI("p2p: >>> send probe to uid:%lld with ip:%s and seqPair:%s", uid, ip.c_str(), seqPair.c_str());
  }

  std::string selfIp;
  int selfPort = 0;
  if (!splitAddress(selfItem.udp, selfIp, selfPort)) {
    HXLOGW("p2p: incorrect turnInfo addr:%s for self:%lld", selfItem.udp.c_str(), static_cast<long long>(selfItem.id));
    return;
  }
  const bool sameNetwork =
      ip == selfIp || (ip.size() >= 6 && selfIp.size() >= 6 && ip.compare(0, 6, selfIp, 0, 6) == 0);
  if (sameNetwork && !peerItem.innerIp.empty() && !selfItem.innerIp.empty()) {
    std::string innerIp;
    int innerPort = 0;
    if (splitAddress(peerItem.innerIp, innerIp, innerPort)) {
      send_to_address(impl, probe, socket, innerIp, innerPort, vsocket);
      HXLOGI("p2p: >>> send inner probe to uid:%lld with innerIp:%s and seqPair:%s", uid, peerItem.innerIp.c_str(),
             seqPair.c_str());
    } else {
      HXLOGW("p2p: incorrect inner address %s for %lld", peerItem.innerIp.c_str(), uid);
    }
  }
}

// ===========================================================================
// Negotiation datagrams
// ===========================================================================

void ZRMUdpSocketP2PRelayImpl::receiveP2pRelayNegotiateMsg(const std::shared_ptr<VirtualChannel>& channel,
                                                           const std::shared_ptr<ZRMUdpMessage>& msg,
                                                           ZRMUdpSocket& socket,
                                                           const std::shared_ptr<VirtualUdpSocket>& vsocket) {
  if (!msg) return;
  const uint8_t type = msg->type;
  // Peer datagrams (6 to 9) reach the socket from any endpoint: those not
  // from a known participant's host log one in fifty.
  bool loud = true;
  if (type >= 6 && type <= 9) {
    const std::string address = nameOf(vsocket, channel);
    bool known = false;
    {
      std::lock_guard<std::mutex> g(p2pLock);
      auto p = detailLocked(msg->from);
      known = p && fromParticipantHostLocked(*p, channel, address);
    }
    loud = known || strangerProbeLog.take();
  }
  if (p2pRatio == 0 && type != 12) {
    switch (type) {
      case 5: HXLOGW("p2p: ignore received turn info while p2pEnabled is NO"); break;
      case 6:
      case 8:
        if (loud) HXLOGW("p2p: ignore received turn probe while p2pEnabled is NO");
        break;
      case 7:
        if (loud) HXLOGW("p2p: ignore received turn probe ACK while p2pEnabled is NO");
        break;
      case 9:
        if (loud) HXLOGW("p2p: ignore received turn p2p relay enable while p2pEnabled is NO");
        break;
      case 11: HXLOGW("p2p: ignore received turn info addition while p2pEnabled is NO"); break;
      default: break;
    }
    return;
  }
  switch (type) {
    case 5: onTurnInfo(msg, socket, vsocket); break;
    case 6:
      onProbe(channel, msg, socket, vsocket, loud);
      break;
    case 7:
      onProbeAck(channel, msg, socket, vsocket, loud);
      break;
    case 8:
      onProbe2(channel, msg, socket, vsocket, loud);
      break;
    case 9:
      onRelayEnable(channel, msg, socket, vsocket, loud);
      break;
    case 11: onTurnInfoAddition(msg, socket, vsocket); break;
    case 12: onTurnSync(msg, socket, vsocket); break;
    default: break;
  }
}

void ZRMUdpSocketP2PRelayImpl::onTurnInfo(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                          const std::shared_ptr<VirtualUdpSocket>& vs) {
  if (msg->payload.empty()) {
    HXLOGW("p2p: receive incorrect turn info without payload");
    return;
  }
  std::string text;
  if (msg->hasFlags(ZRMUdpMessage::kFlagCompressed)) {
    auto block = HXGZip::unzip(msg->payload.data(), msg->payload.size(), kMaxTurnInfo);
    if (!block.first) {
      HXLOGW("failed to parse turn info:%s %s", "<compressed>", "cannot inflate");
      return;
    }
    text.assign(reinterpret_cast<const char*>(block.first.get()), block.second);
  } else {
    text = msg->payload.toString();
  }
  json arr;
  try {
    arr = hxjson::parseLimited(text);
  } catch (const std::exception& e) {
    HXLOGW("failed to parse turn info:%s %s", text.c_str(), e.what());
    return;
  }
  if (!arr.is_array()) {
    HXLOGW("p2p: received error turn info after json unmarshal, %s", text.c_str());
    return;
  }
  const int tid = msg->tid;
  HXLOGI("p2p: turn info received from relay of tid:%d\n %s dataSize:%d, %d", tid, text.c_str(),
         static_cast<int>(msg->payload.size()), static_cast<int>(text.size()));
  if (arr.size() < 1) {
    HXLOGW("p2p: incorrect turnInfo %s with count < 1", text.c_str());
    return;
  }
  size_t idx = arr.size();
  for (size_t i = 0; i < arr.size(); ++i) {
    if (isChangedMarker(arr[i])) {
      idx = i;
      break;
    }
  }
  if (idx == arr.size()) {
    HXLOGW("Cannot find Change item in turn info:%s. ignore", text.c_str());
    return;
  }
  TurnInfoItem changed;
  try {
    changed = readTurnInfoItem(arr[idx]);
  } catch (const std::exception& e) {
    HXLOGW("failed to parse first entry of turn info:%s . %s", arr[idx].dump().c_str(), e.what());
    return;
  }
  // Every other entry, parsed once; a failed entry is left out.
  std::vector<std::pair<size_t, TurnInfoItem>> others;
  for (size_t i = 0; i < arr.size(); ++i) {
    if (i == idx) continue;
    try {
      others.emplace_back(i, readTurnInfoItem(arr[i]));
    } catch (const std::exception& e) {
      HXLOGW("failed to parse %d entry of turn info:%s . %s. continue.", static_cast<int>(i), arr[i].dump().c_str(),
             e.what());
    }
  }

  const uint64_t self = socket.uid();
  auto setAddresses = [tid](ZRMParticipantDetail& d, const TurnInfoItem& item) {
    d.outerIps[static_cast<uint32_t>(tid)] = item.udp;
    d.innerIp = item.innerIp;
    d.outerAddress = item.udp;
  };
  auto makeDetail = [&](const TurnInfoItem& item) {
    auto d = std::make_shared<ZRMParticipantDetail>();
    d->uid = item.id;
    d->turnSeq = item.seq;
    setAddresses(*d, item);
    return d;
  };

  std::lock_guard<std::mutex> g(p2pLock);
  if (changed.id == self) {
    HXLOGI("p2p: turn info changed for self:%lld, so perhaps need to probe every one.%s .idx:%d ",
           static_cast<long long>(self), text.c_str(), static_cast<int>(idx));
    if (currentTurnSeq.load() < changed.seq) {
      HXLOGI("p2p: %lld currentTurnSeq:%d < seq:%d from turn info, set currentTurnSeq = seq, it's caused by NAT out "
             "address change",
             static_cast<long long>(self), currentTurnSeq.load(), changed.seq);
      currentTurnSeq = changed.seq;
    }
    if (myDetail) {
      if (changed.seq < myDetail->turnSeq) {
        HXLOGI("p2p: turn info ignored for outdated, turnSeq:%d of self uid:%lld < local turnSeq:%d", changed.seq,
               static_cast<long long>(self), myDetail->turnSeq);
        return;
      }
      if (myDetail->turnSeq < changed.seq) {
        myDetail->turnSeq = changed.seq;
        myDetail->outerIps.clear();
        for (auto& [uid, d] : turnParticipants) {
          if (d) d->resetPathState();
        }
      }
      setAddresses(*myDetail, changed);
    } else {
      myDetail = makeDetail(changed);
      myDetail->relayRatio = p2pRatio;
      turnParticipants[self] = myDetail;
    }
    myDetail->analyseOuterIpFromRelay();
    for (auto& [i, item] : others) {
      auto d = detailLocked(item.id);
      if (d && item.seq < d->turnSeq) {
        HXLOGI("p2p: turn info item of uid:%lld, turnSeq:%d < local turnSeq:%d, but still need probe",
               static_cast<long long>(item.id), item.seq, d->turnSeq);
      }
      if (d && d->turnSeq < item.seq) {
        HXLOGW("p2p: turn info changed for self:%lld, but at the same time other participant:%lld also has changed "
               "seq %d->%d, it is almost impossible case!!!",
               static_cast<long long>(self), static_cast<long long>(item.id), d->turnSeq, item.seq);
        d->turnSeq = item.seq;
        d->outerIps.clear();
        d->resetPathState();
      }
      if (d) {
        setAddresses(*d, item);
      } else {
        d = makeDetail(item);
        turnParticipants[item.id] = d;
      }
      d->analyseOuterIpFromRelay();
      if (!d->p2pSuccess) send_probe(probePair(currentTurnSeq.load(), d->turnSeq), *d, item, changed, *this, socket, vs);
    }
    return;
  }

  HXLOGI("p2p: turn info changed for user:%lld, so need to probe this user, and also probe users who changed since "
         "last turn info. %s",
         static_cast<long long>(changed.id), text.c_str());
  const TurnInfoItem* own = nullptr;
  for (auto& [i, item] : others) {
    if (item.id == self) own = &item;
  }
  if (!own) {
    HXLOGW("p2p: ignore turn info for item not exist for self %lld", static_cast<long long>(self));
    return;
  }
  const int32_t mSeq = own->seq;
  if (currentTurnSeq.load() < mSeq) {
    HXLOGI("p2p: currentTurnSeq:%d < mSeq:%d from turn info, set currentTurnSeq = mSeq, it's caused by NAT out address "
           "change",
           currentTurnSeq.load(), mSeq);
    currentTurnSeq = mSeq;
  }
  if (myDetail) {
    if (mSeq < myDetail->turnSeq) {
      HXLOGI("p2p: turn info item of self:%lld, turnSeq:%d < local turnSeq:%d, but still need probe",
             static_cast<long long>(self), mSeq, myDetail->turnSeq);
    }
    if (myDetail->turnSeq < mSeq) {
      myDetail->turnSeq = mSeq;
      myDetail->outerIps.clear();
    }
    setAddresses(*myDetail, *own);
  } else {
    myDetail = makeDetail(*own);
    myDetail->relayRatio = p2pRatio;
    turnParticipants[self] = myDetail;
  }
  myDetail->analyseOuterIpFromRelay();

  std::vector<std::pair<size_t, TurnInfoItem>> entries = others;
  entries.emplace_back(idx, changed);
  for (auto& [i, item] : entries) {
    if (item.id == self) continue;
    bool isChanged = i == idx;
    auto d = detailLocked(item.id);
    if (d && item.seq < d->turnSeq) {
      HXLOGI("p2p: turn info item of uid:%lld, turnSeq:%d < local turnSeq:%d, ignored", static_cast<long long>(item.id),
             item.seq, d->turnSeq);
      continue;
    }
    if (d && d->turnSeq < item.seq) {
      if (!isChanged) {
        HXLOGI("p2p: turn info changed for participant:%lld, but at the same time other participant:%lld also has "
               "changed seq %d->%d, it is almost impossible case!!!",
               static_cast<long long>(changed.id), static_cast<long long>(item.id), d->turnSeq, item.seq);
      }
      d->turnSeq = item.seq;
      d->outerIps.clear();
      d->p2pSuccess = false;
      d->probeReceivedCount = 0;
      d->portDetectStart = 0;
      d->portDetectRounds = 10;
      for (auto& [uid, other] : turnParticipants) {
        if (other) other->isP2pRelay = false;
      }
      isChanged = true;
    }
    if (d) {
      setAddresses(*d, item);
    } else {
      d = makeDetail(item);
      turnParticipants[item.id] = d;
      for (auto& [uid, other] : turnParticipants) {
        if (other) other->isP2pRelay = false;
      }
      isChanged = true;
    }
    d->analyseOuterIpFromRelay();
    if (isChanged && !d->p2pSuccess) {
      send_probe(probePair(currentTurnSeq.load(), d->turnSeq), *d, item, *own, *this, socket, vs);
    }
  }
}

void ZRMUdpSocketP2PRelayImpl::onProbe(const std::shared_ptr<VirtualChannel>& channel,
                                       const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                       const std::shared_ptr<VirtualUdpSocket>& vs, bool loud) {
  const std::string text = msg->payload.toString();
  SeqPair sp;
  std::string error;
  if (!parseSeqPair(text, sp, error)) {
    if (loud) HXLOGW("failed to parse turn probe:%s %s", text.c_str(), error.c_str());
    return;
  }
  const std::string address = nameOf(vs, channel);
  if (loud)
    HXLOGI("p2p: <<< received turn probe from %llu address:%s seqPair:%s", static_cast<unsigned long long>(msg->from),
           address.c_str(), text.c_str());
  std::lock_guard<std::mutex> g(p2pLock);
  auto p = detailLocked(msg->from);
  if (p && myDetail && (sp.me < p->turnSeq || sp.peer < myDetail->turnSeq)) {
    if (loud)
      HXLOGI("p2p: ignore turn probe from %llu with outdated seqPair:%s < local value me:%d, peer:%d ",
             static_cast<unsigned long long>(msg->from), text.c_str(), myDetail->turnSeq, p->turnSeq);
    return;
  }
  if (p) ++p->probeReceivedCount;
  const std::string theirNonce = readNonce(text);
  if (p && !theirNonce.empty() && fromParticipantHostLocked(*p, channel, address)) p->sentNonce = true;
  if (channel) {
    channel->write(probeMessage(7, socket.uid(), text));
    if (loud)
      HXLOGI("p2p: >>> send probeAck to uid:%lld with ip:%s and seqPair:%s", static_cast<long long>(msg->from),
             address.c_str(), text.c_str());
  }
  if (!p || !myDetail) {
    if (loud)
      HXLOGW("p2p: not existed participant: me:%lld peer:%lld when received turn probe", static_cast<long long>(sp.me),
             static_cast<long long>(sp.peer));
    return;
  }
  p->analyseOuterIpFromRelay();
  // Only an address on the participant's host gets a probe2, and with a
  // token of its own instead of the nonce; the probe's nonce goes back as
  // "r", so the participant knows the probe2 answers its probe.
  if (p->isSymmetric && address != p->innerIp && channel && fromParticipantHostLocked(*p, channel, address)) {
    json j{{"me", currentTurnSeq.load()}, {"peer", p->turnSeq}, {"n", probe2TokenLocked(address)}};
    if (!theirNonce.empty()) j["r"] = theirNonce;
    const std::string pair = j.dump();
    channel->write(probeMessage(8, socket.uid(), pair));
    if (loud)
      HXLOGI("p2p: >>> send probe2 to uid:%lld with ip:%s and seqPair:%s", static_cast<long long>(msg->from),
             address.c_str(), pair.c_str());
  }
}

void ZRMUdpSocketP2PRelayImpl::confirmPathLocked(ZRMParticipantDetail& p, const std::shared_ptr<VirtualChannel>& channel,
                                                 const std::string& address) {
  if (myDetail && p.isSymmetric && myDetail->isSymmetric && address != p.innerIp) {
    HXLOGI("p2p: !!!!! great success for both symmetricNat !!!!!");
  }
  p.setChannel(channel);
  p.lastReceiveTime = ZRMClock::nowMs();
  p.noteHeard();
  p.p2pSuccess = true;
}

void ZRMUdpSocketP2PRelayImpl::onProbe2(const std::shared_ptr<VirtualChannel>& channel,
                                        const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                        const std::shared_ptr<VirtualUdpSocket>& vs, bool loud) {
  if (msg->payload.empty()) return;
  const std::string text = msg->payload.toString();
  SeqPair sp;
  std::string error;
  if (!parseSeqPair(text, sp, error)) {
    if (loud) HXLOGW("failed to parse turn probe2:%s %s", text.c_str(), error.c_str());
    return;
  }
  const std::string address = nameOf(vs, channel);
  if (loud)
    HXLOGI("p2p: <<< received turn probe from %llu address:%s seqPair:%s", static_cast<unsigned long long>(msg->from),
           address.c_str(), text.c_str());
  bool confirmed = false;
  {
    std::lock_guard<std::mutex> g(p2pLock);
    auto p = detailLocked(msg->from);
    if (!p || !myDetail) {
      if (loud)
        HXLOGW("p2p: ignore turn probe2 as not existed participant: me:%lld peer:%lld when received turn probe2",
               static_cast<long long>(sp.me), static_cast<long long>(sp.peer));
      return;
    }
    if (sp.me < p->turnSeq || sp.peer < myDetail->turnSeq) {
      if (loud)
        HXLOGI("p2p: ignore turn probe from %llu with outdated seqPair:%s < local value me:%d, peer:%d ",
               static_cast<unsigned long long>(msg->from), text.c_str(), myDetail->turnSeq, p->turnSeq);
      return;
    }
    if (channel) {
      channel->write(probeMessage(7, socket.uid(), text));
      if (loud)
        HXLOGI("p2p: >>> send probeAck to uid:%lld with ip:%s and seqPair:%s", static_cast<long long>(msg->from),
               address.c_str(), text.c_str());
    }
    if (!readNonce(text).empty() && fromParticipantHostLocked(*p, channel, address)) p->sentNonce = true;
    // A probe2 answers a probe of ours: "r" echoes the nonce we sent.
    if (sp.me == p->turnSeq && sp.peer == myDetail->turnSeq && !p->p2pSuccess && channel &&
        (!fromParticipantHostLocked(*p, channel, address) ||
         !answersOurProbeLocked(*p, channel, address, readNonce(text, "r")))) {
      if (foreignAckLog.take()) {
        HXLOGW("p2p: probe2 claiming uid:%llu from address:%s confirms nothing: not its reported address or not "
               "answering our probe",
               static_cast<unsigned long long>(msg->from), address.c_str());
      }
    } else if (sp.me == p->turnSeq && sp.peer == myDetail->turnSeq && !p->p2pSuccess && channel) {
      if (loud)
        HXLOGI("p2p: p2p tunnel success ***** first time for uid:%lld for seqPair %s, confirmed while receive probe2",
               static_cast<long long>(p->uid), text.c_str());
      confirmPathLocked(*p, channel, address);
      confirmed = true;
    }
  }
  if (confirmed) checkIfCanBeP2pRelay(0, socket);
}

void ZRMUdpSocketP2PRelayImpl::onProbeAck(const std::shared_ptr<VirtualChannel>& channel,
                                          const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                          const std::shared_ptr<VirtualUdpSocket>& vs, bool loud) {
  if (msg->payload.empty()) return;
  const std::string text = msg->payload.toString();
  SeqPair sp;
  std::string error;
  if (!parseSeqPair(text, sp, error)) {
    if (loud) HXLOGW("failed to parse turn probeack:%s %s", text.c_str(), error.c_str());
    return;
  }
  const std::string nonce = readNonce(text);
  const std::string address = nameOf(vs, channel);
  if (loud)
    HXLOGI("p2p: <<< received turn probe ACK from %llu address:%s seqPair:%s",
           static_cast<unsigned long long>(msg->from), address.c_str(), text.c_str());
  bool confirmed = false;
  {
    std::lock_guard<std::mutex> g(p2pLock);
    auto p = detailLocked(msg->from);
    if (!p || !myDetail) {
      if (loud)
        HXLOGW("p2p: ignore turn probe ACK as not existed participant: me:%lld peer:%lld when received turn probe ACK",
               static_cast<long long>(sp.me), static_cast<long long>(sp.peer));
      return;
    }
    if (sp.me == myDetail->turnSeq && sp.peer == p->turnSeq) {
      // Only the participant itself, from an address the relays reported,
      // answering a probe of ours, confirms the path.
      if (!fromParticipantHostLocked(*p, channel, address) || !answersOurProbeLocked(*p, channel, address, nonce)) {
        if (foreignAckLog.take()) {
          HXLOGW("p2p: ignore turn probe ACK claiming uid:%llu from address:%s: not its reported address or not our "
                 "probe",
                 static_cast<unsigned long long>(msg->from), address.c_str());
        }
        return;
      }
      if (!p->p2pSuccess && channel) {
        if (loud)
          HXLOGI("p2p: p2p tunnel success ***** first time for uid:%lld for seqPair %s", static_cast<long long>(p->uid),
                 text.c_str());
        confirmPathLocked(*p, channel, address);
        confirmed = true;
      } else {
        if (loud)
          HXLOGI("p2p: p2p tunnel success ***** for uid:%lld for seqPair %s", static_cast<long long>(p->uid),
                 text.c_str());
      }
    } else {
      if (loud)
        HXLOGI("p2p: turn probe ACK outdated for seqPair<%d, %d> not equal to local<%d, %d>", sp.me, sp.peer,
               myDetail->turnSeq, p->turnSeq);
    }
  }
  if (confirmed) checkIfCanBeP2pRelay(0, socket);
}

bool ZRMUdpSocketP2PRelayImpl::fromParticipantAddressLocked(const ZRMParticipantDetail& p,
                                                            const std::shared_ptr<VirtualChannel>& channel,
                                                            const std::string& address) const {
  if (p.p2pSuccess && sameChannel(p.channel(), channel)) return true;
  if (address.empty()) return false;
  if (address == p.outerAddress || address == p.innerIp) return true;
  for (const auto& [tid, outer] : p.outerIps) {
    if (address == outer) return true;
  }
  return false;
}

// A direct path to a participant behind a port-predictable symmetric NAT
// leaves from a port the relays never saw: for such a participant the host
// of a reported address is enough.
bool ZRMUdpSocketP2PRelayImpl::fromParticipantHostLocked(const ZRMParticipantDetail& p,
                                                         const std::shared_ptr<VirtualChannel>& channel,
                                                         const std::string& address) const {
  if (fromParticipantAddressLocked(p, channel, address)) return true;
  if (!p.isSymmetric || address.empty()) return false;
  const std::string host = ipOf(address);
  for (const auto& [tid, outer] : p.outerIps) {
    if (host == ipOf(outer)) return true;
  }
  return false;
}

void ZRMUdpSocketP2PRelayImpl::onRelayEnable(const std::shared_ptr<VirtualChannel>& channel,
                                             const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                             const std::shared_ptr<VirtualUdpSocket>& vs, bool loud) {
  if (msg->payload.empty()) return;
  const std::string text = msg->payload.toString();
  const std::string address = nameOf(vs, channel);
  int32_t ratio = 0;
  try {
    const json j = hxjson::parseLimited(text);
    const json& r = j.at("ratio");
    if (!r.is_number()) {
      if (loud)
        HXLOGW("p2p: <<< Ignore received turn p2pRelay enable from %llu address:%s WITH BAD params %s.",
               static_cast<unsigned long long>(msg->from), address.c_str(), text.c_str());
      return;
    }
    ratio = hxjson::requireInteger<int32_t>(r, "ratio");
  } catch (const std::exception& e) {
    if (loud) HXLOGW("failed to parse turn relay enable:%s %s", text.c_str(), e.what());
    return;
  }
  if (loud)
    HXLOGI("p2p: <<< received turn p2pRelay enable from %llu address:%s params %s",
           static_cast<unsigned long long>(msg->from), address.c_str(), text.c_str());
  bool confirmed = false;
  {
    std::lock_guard<std::mutex> g(p2pLock);
    auto p = detailLocked(msg->from);
    if (!p) {
      if (loud)
        HXLOGW("p2p: participant %lld not existed when receive p2pRelayEnable, it's abnormal and should not happen",
               static_cast<long long>(msg->from));
      return;
    }
    // The datagram names its sender itself: only the participant's confirmed
    // path, or an address the relays reported for it, may speak for it.
    if (!fromParticipantAddressLocked(*p, channel, address)) {
      if (foreignEnableLog.take()) {
        HXLOGW("p2p: ignore p2pRelay enable claiming uid:%llu from address:%s: not its path or reported address",
               static_cast<unsigned long long>(msg->from), address.c_str());
      }
      return;
    }
    p->relayRatio = ratio;
    p->isP2pRelay = ratio != 0;
    if (!p->p2pSuccess && channel) {
      if (loud)
        HXLOGI(
            "p2p: p2p tunnel success ***** first time for uid:%lld, confirmed while receive relayEnable, perhaps "
            "probeAck has lost",
            static_cast<long long>(p->uid));
      confirmPathLocked(*p, channel, address);
      if (vs) vs->addChannel(channel);
      confirmed = true;
    }
  }
  if (confirmed) checkIfCanBeP2pRelay(0, socket);
}

void ZRMUdpSocketP2PRelayImpl::onTurnInfoAddition(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                                  const std::shared_ptr<VirtualUdpSocket>& vs) {
  const int tid = msg->tid;
  if (msg->payload.empty()) {
    HXLOGW("p2p: incorrect turn info addition from tid:%d without payload", tid);
    return;
  }
  const auto ordered = orderedParticipants();
  if (!ordered || !me()) return;
  const std::string text = msg->payload.toString();
  json arr;
  try {
    arr = hxjson::parseLimited(text);
    if (!arr.is_array()) throw std::invalid_argument("not an array");
  } catch (const std::exception& e) {
    HXLOGW("failed to parse turn info addition:%s %s", text.c_str(), e.what());
    return;
  }
  std::vector<TurnAddressItem> items;
  for (const auto& e : arr) {
    try {
      items.push_back(readTurnAddressItem(e));
    } catch (const std::exception& ex) {
      HXLOGW("failed to parse entry of turn info add:%s . %s", e.dump().c_str(), ex.what());
      return;
    }
  }
  HXLOGI("p2p: receive turn info addtions from tid:%d with: %s", tid, text.c_str());
  if (items.size() != 1 && items.size() != 2) {
    HXLOGW("p2p: error turn info additions for count = %d", static_cast<int>(items.size()));
    return;
  }
  const uint64_t self = socket.uid();

  // A burst goes only to an outer IP the relays reported for that participant.
  auto reportedIp = [](const ZRMParticipantDetail& p, const std::string& ip) {
    if (ipOf(p.outerAddress) == ip) return true;
    for (const auto& [t, outer] : p.outerIps) {
      if (ipOf(outer) == ip) return true;
    }
    return false;
  };

  std::lock_guard<std::mutex> g(p2pLock);
  if (!myDetail) return;
  auto& my = *myDetail;
  if (items.size() == 1) {
    const TurnAddressItem& item = items[0];
    const uint16_t start = static_cast<uint16_t>((static_cast<uint32_t>(item.port) + 1) & 0xFFFF);
    if (item.id == self) {
      if (!(my.isSymmetric && my.canPortDetect)) {
        HXLOGW("p2p: me %lld isSymmetric:%d canPortDetect:%d, perhaps incorrect in turn info addtions",
               static_cast<long long>(self), my.isSymmetric, my.canPortDetect);
      }
      return;
    }
    auto p = detailLocked(item.id);
    if (!p) {
      HXLOGI("p2p: no participant for uid:%lld", static_cast<long long>(item.id));
      return;
    }
    if (p->p2pSuccess || my.isSymmetric) return;
    if (!(p->isSymmetric && p->canPortDetect)) {
      HXLOGW("p2p: participant %lld isSymmetric:%d canPortDetect:%d, perhaps incorrect in turn info additions",
             static_cast<long long>(item.id), p->isSymmetric, p->canPortDetect);
      return;
    }
    if (!inFirstOrder(ordered, self) && !inFirstOrder(ordered, p->uid)) return;
    if (!reportedIp(*p, item.ip)) {
      HXLOGW("p2p: ignore turn info addition for uid:%lld to ip:%s: not an address reported for it",
             static_cast<long long>(item.id), item.ip.c_str());
      return;
    }
    const std::string pair = probePair(currentTurnSeq.load(), p->turnSeq);
    auto probe = probeMessage(6, self, pair);
    if (p->portDetectStart == 0) p->portDetectStart = start;
    if (p->portDetectRounds == 0) return;
    const uint16_t base = static_cast<uint16_t>((p->portDetectRounds * 50 - 550 + p->portDetectStart) & 0xFFFF);
    for (int i = 0; i < 50; ++i) {
      const int port = (base + i) & 0xFFFF;
      if (port != 0) send_to_address(*this, probe, socket, item.ip, port, vs);
    }
    HXLOGI("p2p: >>>>> send port detect probe to uid:%lld with ip:%s and seqPair:%s port:%d+[0..50]] for peer "
           "symmetric NAT and perhaps self port restricted cone",
           static_cast<long long>(p->uid), item.ip.c_str(), pair.c_str(), base);
    --p->portDetectRounds;
    if (base <= p->nextDetectPort) p->portDetectRounds = 0;
    return;
  }

  const TurnAddressItem& item = items[0].id == self ? items[1] : items[0];
  const uint16_t start = static_cast<uint16_t>((static_cast<uint32_t>(item.port) + 1) & 0xFFFF);
  auto p = detailLocked(item.id);
  if (!p) {
    HXLOGI("p2p: no participant for uid:%lld", static_cast<long long>(item.id));
    return;
  }
  if (!(my.isSymmetric && my.canPortDetect)) {
    HXLOGW("p2p: me %lld isSymmetric:%d canPortDetect:%d, perhaps incorrect in turn info addtions",
           static_cast<long long>(self), my.isSymmetric, my.canPortDetect);
  } else if (!(p->isSymmetric && p->canPortDetect)) {
    HXLOGW("p2p: participant %lld isSymmetric:%d canPortDetect:%d, perhaps incorrect in turn info addtions",
           static_cast<long long>(p->uid), p->isSymmetric, p->canPortDetect);
  } else if (p->p2pSuccess) {
    HXLOGI("p2p: no probe for uid:%lld because p2pSuccess", static_cast<long long>(p->uid));
  } else if (p->probeReceivedCount > 2) {
    HXLOGI("p2p: no probe for uid:%lld because probe has received:%d", static_cast<long long>(p->uid),
           p->probeReceivedCount);
  } else if (!reportedIp(*p, item.ip)) {
    HXLOGW("p2p: ignore turn info addition for uid:%lld to ip:%s: not an address reported for it",
           static_cast<long long>(item.id), item.ip.c_str());
  } else {
    const std::string pair = probePair(currentTurnSeq.load(), p->turnSeq);
    auto probe = probeMessage(6, self, pair);
    const bool peerSmaller = p->uid < self;
    const bool tableA = (tid % 2 == 0) ? peerSmaller : !peerSmaller;
    const int step = tableA ? 2 : 1;
    int first[4] = {0, 0, 0, 0};
    for (int k = 0; k <= 40; ++k) {
      const int port = (start + k * step) & 0xFFFF;
      if (k < 4) first[k] = port;
      if (port != 0) send_to_address(*this, probe, socket, item.ip, port, vs);
    }
    HXLOGI("p2p: >>>>> send port detect probe to uid:%lld with ip:%s and seqPair:%s port:[%d, %d, %d, %d...] for both "
           "symmetric NAT",
           static_cast<long long>(p->uid), item.ip.c_str(), pair.c_str(), first[0], first[1], first[2], first[3]);
  }
}

void ZRMUdpSocketP2PRelayImpl::onTurnSync(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                          const std::shared_ptr<VirtualUdpSocket>& vs) {
  const int tid = msg->tid;
  HXLOGI("p2p: receive turn sync from tid:%d", tid);
  const uint64_t self = socket.uid();
  std::string report;
  {
    std::lock_guard<std::mutex> g(p2pLock);
    if (!myDetail || myDetail->isP2pRelay) return;
    auto itemOf = [](const ZRMParticipantDetail& d) {
      TurnInfoItem item;
      item.id = d.uid;
      item.seq = d.turnSeq;
      item.udp = d.outerAddress;
      item.innerIp = d.innerIp;
      return item;
    };
    const TurnInfoItem selfItem = itemOf(*myDetail);
    for (auto& [uid, p] : turnParticipants) {
      if (!p || uid == self || p->p2pSuccess) continue;
      send_probe(probePair(currentTurnSeq.load(), p->turnSeq), *p, itemOf(*p), selfItem, *this, socket, vs);
    }
    if (!myDetail->isSymmetric) {
      HXLOGI("p2p: no report for me is not symmetric");
      return;
    }
    if (!myDetail->canPortDetect) {
      HXLOGI("p2p: no report for me is symmetric but can not port detect");
      return;
    }
    const auto ordered = orderedParticipants();
    if (!ordered) return;
    json cone = json::array();
    json sym = json::array();
    auto consider = [&](const std::shared_ptr<ZRMParticipantDetail>& p) {
      if (!p || p->uid == self || p->p2pSuccess) return;
      if (!p->isSymmetric) {
        cone.push_back(p->uid);
      } else if (p->canPortDetect) {
        sym.push_back(p->uid);
      }
    };
    if (inFirstOrder(ordered, self)) {
      for (auto& [uid, p] : turnParticipants) consider(p);
    } else {
      for (size_t k = 0; k < ordered->size() && k < 8; ++k) consider(detailLocked((*ordered)[k]));
    }
    report = json{{"Cone", cone}, {"Sym", sym}}.dump();
  }
  auto entry = socket.relayInfo()->entry(static_cast<size_t>(tid));
  auto channel = entry ? entry->channel() : nullptr;
  if (!channel) {
    HXLOGW("p2p: no relay for tid:%d when report to turn sync", tid);
    return;
  }
  auto reply = std::make_shared<ZRMUdpMessage>(13, self, socket.sessionId(), 0, shared_const_buffer(report));
  reply->tid = static_cast<uint8_t>(tid);
  HXLOGI("p2p: report to relay:%d for turn sync with wantPeers:%s, expect relay to know my newest out ip/port and "
         "match peers to port detect",
         tid, report.c_str());
  channel->writeByTempSocket(reply);
}

// ===========================================================================
// Participants and slots
// ===========================================================================

void ZRMUdpSocketP2PRelayImpl::setActiveParticipants(const ActiveParticipants& active,
                                                     const std::shared_ptr<UdpRelayInfo>& info) {
  if (p2pRatio < 1) return;
  if (!active) {
    std::atomic_store(&ordered_participants, OrderedParticipants());
    std::lock_guard<std::mutex> g(p2pLock);
    turnParticipants.clear();
    myDetail.reset();
    return;
  }
  p2pRelaySlotCount = static_cast<int32_t>(std::min<size_t>(active->size(), 8));
  std::vector<std::pair<int32_t, uint64_t>> byOrder;
  byOrder.reserve(active->size());
  for (const auto& [uid, order] : *active) byOrder.emplace_back(order, static_cast<uint64_t>(uid));
  std::sort(byOrder.begin(), byOrder.end());
  auto list = std::make_shared<std::vector<uint64_t>>();
  for (const auto& [order, uid] : byOrder) list->push_back(uid);

  const auto old = orderedParticipants();
  bool changed = !old || old->size() < 8 || list->size() < 8;
  if (!changed) changed = !std::equal(list->begin(), list->begin() + 8, old->begin());
  std::atomic_store(&ordered_participants, OrderedParticipants(list));
  if (!changed || !info) return;

  std::string ids = "ordered_participants changed to : ";
  for (size_t k = 0; k < list->size() && k < 8; ++k) ids += std::to_string((*list)[k]) + ", ";
  HXLOGI("p2p: First %d %s", static_cast<int>(std::min<size_t>(list->size(), 8)), ids.c_str());
  const int srv = info->srv_udp_relay_cnt;
  for (int k = 0; k < 8; ++k) {
    const size_t index = static_cast<size_t>(srv + k);
    if (index >= info->tableSize()) break;
    auto entry = info->entry(index);
    if (!entry) {
      HXLOGE("the %dth p2p relay detail is nullptr. relay detail size:%d", k, static_cast<int>(info->tableSize()));
      continue;
    }
    auto current = entry->correspondParticipant();
    if (static_cast<size_t>(k) < list->size()) {
      const uint64_t uid = (*list)[static_cast<size_t>(k)];
      if (current && current->uid == uid) continue;
      auto d = participant(uid);
      if (!d) continue;
      entry->setCorrespondParticipant(d);
      if (current) {
        HXLOGI("p2p: set %d (tid:%d) p2p relay correspondParticipant from %lld to %lld when participants change", k,
               static_cast<int>(index), static_cast<long long>(current->uid), static_cast<long long>(uid));
      } else {
        HXLOGI("p2p: set %d (tid:%d) p2p relay correspondParticipant from empty to %lld when participants change.", k,
               static_cast<int>(index), static_cast<long long>(uid));
      }
    } else if (current) {
      entry->setCorrespondParticipant(nullptr);
      HXLOGI("p2p: clear %d (tid:%d) p2p relay correspondParticipant when participants change. %lld", k,
             static_cast<int>(index), static_cast<long long>(current->uid));
    }
  }
}

std::shared_ptr<ZRMParticipantDetail> ZRMUdpSocketP2PRelayImpl::correspondParticipantOfTid(int tid,
                                                                                         const UdpRelayInfo& info) {
  if (tid < 0 || static_cast<size_t>(tid) >= info.tableSize()) {
    HXLOGW("p2p: incorrect tid:%d", tid);
    return nullptr;
  }
  const auto ordered = orderedParticipants();
  if (!ordered || ordered->empty()) {
    HXLOGW("setActiveParticipants havn't called before. Cannot get correspondParticipant");
    return nullptr;
  }
  const int prtid = tid - info.srv_udp_relay_cnt;
  if (prtid < 0 || static_cast<size_t>(prtid) >= ordered->size()) {
    HXLOGW("p2p: no participant at tid:%d prtid:%d", tid, prtid);
    return nullptr;
  }
  const uint64_t uid = (*ordered)[static_cast<size_t>(prtid)];
  if (auto entry = info.entry(static_cast<size_t>(tid))) {
    auto current = entry->correspondParticipant();
    if (current && current->uid == uid) return current;
  }
  return participant(uid);
}

void ZRMUdpSocketP2PRelayImpl::resetP2pStates(bool clearProbeCounts) {
  std::lock_guard<std::mutex> g(p2pLock);
  for (auto& [uid, d] : turnParticipants) {
    if (!d) continue;
    d->p2pSuccess = false;
    d->isP2pRelay = false;
    d->portDetectStart = 0;
    d->portDetectRounds = 10;
    if (clearProbeCounts) d->probeReceivedCount = 0;
  }
}

// ===========================================================================
// Relay offer
// ===========================================================================

void ZRMUdpSocketP2PRelayImpl::checkIfCanBeP2pRelay(int reason, ZRMUdpSocket& socket) {
  const uint64_t self = socket.uid();
  std::shared_ptr<ZRMParticipantDetail> my;
  {
    std::lock_guard<std::mutex> g(p2pLock);
    my = myDetail;
    if (!my || turnParticipants.empty()) return;
    for (auto& [uid, d] : turnParticipants) {
      if (uid == self) continue;
      if (!d) {
        HXLOGE("shout not happen: turn participant value is nullptr:%lld", static_cast<long long>(uid));
        continue;
      }
      if (!d->p2pSuccess) return;
    }
  }
  if (auto active = socket.activeParticipants(); active && active->size() >= 8) {
    auto mine = active->find(static_cast<int64_t>(self));
    if (mine == active->end()) {
      HXLOGE("cannot find myself %lld in active participants.", static_cast<long long>(self));
      return;
    }
    std::vector<int32_t> orders;
    for (const auto& [uid, order] : *active) orders.push_back(order);
    std::nth_element(orders.begin(), orders.begin() + 7, orders.end());
    const int32_t limit = orders[7];
    if (mine->second > limit) {
      if (reason != 3) {
        HXLOGI("p2p relay: can not be p2pRelay because index:%d of me >= 8th:%d at activeParticipants", mine->second,
               limit);
      }
      return;
    }
  }
  if (ZRMMetrix::currentDeviceInfo().cpu_core_number() <= 2) {
    if (reason != 3) HXLOGI("p2p relay: can not be p2pRelay because low end device");
    return;
  }
  const int type = ZRMNetworkState::networkType();
  const int weight = type == 100 ? 100 : type == 5 ? 50 : type == 4 ? 25 : 0;
  const int32_t cap = std::min(weight, 100) * p2pRatio / 100;

  int32_t r = my->relayRatio.load();
  bool announce = true;
  const int32_t margin = bandwidthMarginRatio.load();
  if (reason == 3) {
    if (margin < 35) {
      if (r > 1) {
        r = std::max(1, static_cast<int32_t>(r * 0.8 - 5));
      } else {
        announce = repeatCount.load() > 0;
      }
    } else if (margin <= 65) {
      announce = repeatCount.load() > 0;
    } else if (r < cap) {
      r = std::min(r + 5, cap);
    } else {
      announce = repeatCount.load() > 0;
    }
  } else {
    r = cap;
  }
  my->relayRatio = r;
  if (!announce) return;
  const char* text = reasonText(reason);
  if (r < 1) {
    if (!my->isP2pRelay) return;
    my->isP2pRelay = false;
    HXLOGI("p2p: >>> I'm not ready for p2pRelay with ratio:%d, send message to all others, reason: %s", r, text);
  } else {
    my->isP2pRelay = true;
    HXLOGI("p2p: >>> I'm ready for p2pRelay with ratio:%d, send relay enable message to all others, reason: %s "
           "repeat:%d. bandwidthMarginRatio:%d",
           r, text, repeatCount.load(), margin);
  }
  const std::string payload = json{{"ratio", r}, {"reason", text}}.dump();
  {
    std::lock_guard<std::mutex> g(p2pLock);
    for (auto& [uid, d] : turnParticipants) {
      if (!d || uid == self) continue;
      auto ch = d->channel();
      if (d->p2pSuccess && ch) {
        ch->write(probeMessage(9, self, payload));
      } else {
        HXLOGW("p2p: participant %lld not p2pSuccess when send p2pRelayEnable while all p2p ready, it's abnormal and "
               "should not happen",
               static_cast<long long>(uid));
      }
    }
  }
  if (reason == 3) {
    if (repeatCount.load() > 0) --repeatCount;
  } else {
    repeatCount = 3;
  }
}

// ===========================================================================
// Bandwidth margin
// ===========================================================================

void ZRMUdpSocketP2PRelayImpl::updateBandwidthMarginRatio(ZRMUdpSocket& socket) {
  auto metrix = socket.metrix();
  auto p2p = p2pMetrix;
  if (!metrix || !p2p) return;
  const int64_t up = metrix->bandwidthUp();
  if (up <= 0) return;
  const int64_t fwd = p2p->forwardOut.lastValue() * 8 / 1024;
  const int64_t out = p2p->out.lastValue() * 8 / 1024;
  const auto next = smoothedBandwidthMargin(up, out, fwd, bandwidthMarginRatio.load());
  if (!next) {
    HXLOGI("p2p relay: seems abnormal bandwidth margin, bandwidthUp:%d trafficOut:%d p2pForward:%d (kbps)",
           static_cast<int>(up), static_cast<int>(out), static_cast<int>(fwd));
    bandwidthMarginRatio = 0;
    return;
  }
  bandwidthMarginRatio = *next;
}

std::optional<int32_t> ZRMUdpSocketP2PRelayImpl::smoothedBandwidthMargin(int64_t up, int64_t out, int64_t fwd,
                                                                         int32_t previous) {
  if (up <= 0) return previous;
  const int64_t f = (up * 100 - (fwd + out) * 100) / up;
  if (f < -49 || f > 99) return std::nullopt;
  return static_cast<int32_t>((f + 4 * static_cast<int64_t>(previous)) / 5);
}

// ===========================================================================
// Sending through a P2P relay and forwarding as one
// ===========================================================================

void ZRMUdpSocketP2PRelayImpl::sendThroughChannel(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                                  const std::shared_ptr<VirtualChannel>& channel, bool forwarded) {
  const int size = msg->umsgSize() + 28;
  if (auto p2p = p2pMetrix) {
    if (forwarded) {
      p2p->forwardOut.add(size);
    } else {
      p2p->addP2pOut(size, msg->tid - socket.relayInfo()->srv_udp_relay_cnt);
    }
  }
  channel->write(msg);
}

bool ZRMUdpSocketP2PRelayImpl::send(const std::shared_ptr<ZRMRelayDetail>& relay,
                                    const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket) {
  msg->setFlags(ZRMUdpMessage::kFlagP2pRelay);
  msg->tid = relay->index;
  auto p = relay->correspondParticipant();
  if (!p || !p->isP2pRelay) {
    HXLOGW("p2p relay: when send %d packet, invalid p2p relay for tid:%d, participant:%lld  p2pEnabled:%d", msg->type,
           relay->index, static_cast<long long>(p ? p->uid : 0), 0);
    return false;
  }
  const int size = msg->umsgSize() + 28;
  if (auto metrix = socket.metrix()) metrix->countSentUmsg(msg);
  auto p2p = p2pMetrix;
  if (p2p) {
    p2p->out.add(size);
    p2p->typeOut.add(msg->type, size);
  }
  if (p->uid == socket.uid()) {
    if (p2p) p2p->addP2pOut(size, relay->index - socket.relayInfo()->srv_udp_relay_cnt);
    if (p2pRelayHandleMessage(msg, socket, nullptr)) {
      HXLOGW("p2p relay: error return value for p2pRelayHandleMessage type %d from %lld to %lld", msg->type,
             static_cast<long long>(msg->from), static_cast<long long>(msg->dest));
      return false;
    }
    return true;
  }
  if (auto ch = p->channel()) {
    sendThroughChannel(msg, socket, ch, false);
    p->noteSent(ZRMClock::nowMs());
    return true;
  }
  HXLOGE("p2p : should not happen. participant address is null. %lld", static_cast<long long>(p->uid));
  return false;
}

bool readMediaControlMessage(const shared_const_buffer& payload, ZRMParticipantDetail& s, uint64_t sender) {
  const size_t n = payload.size();
  const uint8_t* p = payload.data();
  auto hex = [&] { return logHexPrefix(p, n); };
  if (n <= 2) {
    HXLOGW("p2p relay: incorrect media control message %s from %lld", hex().c_str(), static_cast<long long>(sender));
    return false;
  }
  auto be64 = [](const uint8_t* b) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
  };
  size_t pos = 0;
  while (pos + 3 <= n) {
    const size_t len = (static_cast<size_t>(p[pos]) << 8) | p[pos + 1];
    const uint8_t key = p[pos + 2];
    pos += 3;
    if (pos + len > n) {
      HXLOGW("p2p relay: incorrect media control message %s from %lld", hex().c_str(), static_cast<long long>(sender));
      return false;
    }
    const uint8_t* v = p + pos;
    if (key == 1 || key == 2) {
      if (len % 8 != 0) {
        HXLOGW("p2p relay: error value size:%d for key:%d in media control message:%s", static_cast<int>(len), key,
               hex().c_str());
      }
      auto& set = key == 1 ? s.mainVideoSenders : s.thumbVideoSenders;
      set.clear();
      for (size_t i = 0; i + 8 <= len; i += 8) set.insert(be64(v + i));
    } else if (key == 3) {
      if (len % 9 != 0) {
        HXLOGW("p2p relay: error value size:%d for key:%d in media control message:%s", static_cast<int>(len), key,
               hex().c_str());
      }
      s.layoutFlags.clear();
      for (size_t i = 0; i + 9 <= len; i += 9) s.layoutFlags[be64(v + i)] = v[i + 8];
    } else {
      HXLOGW("p2p relay: ignore unknown key:%d at:%d in media control message %s from %lld", key,
             static_cast<int>(pos), hex().c_str(), static_cast<long long>(sender));
    }
    pos += len;
  }
  return true;
}

bool ZRMUdpSocketP2PRelayImpl::p2pRelayHandleMessage(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                                     const std::shared_ptr<VirtualChannel>& channel) {
  msg->clearFlags(ZRMUdpMessage::kFlagP2pRelay);
  const uint64_t self = socket.uid();
  auto my = me();
  if (!my || !my->isP2pRelay) {
    if (notRelayLog.take()) {
      HXLOGW("p2p relay: (1/20) receive message while self is not enabled for p2p relay from:%lld",
             static_cast<long long>(msg->from));
    }
    return false;
  }
  const UdpRelayInfo& info = *socket.relayInfo();
  const int srv = info.srv_udp_relay_cnt;
  const int tid = msg->tid;
  if (tid < srv) {
    HXLOGW("p2p relay: receive message of type:%d from %lld with tid:%d which is not tid of p2pRelay", msg->type,
           static_cast<long long>(msg->from), tid);
    return false;
  }
  if (static_cast<size_t>(tid) >= info.tableSize()) {
    HXLOGW("p2p relay: receive message of type:%d from %lld with tid:%d too large: relaydetails size:%d", msg->type,
           static_cast<long long>(msg->from), tid, static_cast<int>(info.tableSize()));
    return false;
  }
  auto server = info.entry(static_cast<size_t>(tid))->correspondParticipant();
  if (!server) server = correspondParticipantOfTid(tid, info);
  if (!server) {
    HXLOGW("p2p relay: receive message of type:%d from %lld with tid:%d but we cannot find its participant.",
           msg->type, static_cast<long long>(msg->from), tid);
  }
  if (!server || server->uid != self) {
    const int i = orderOf(orderedParticipants(), self);
    if (i < 0) {
      HXLOGE("p2p relay: SHOULD NOT HAPPEN: cannot find myself %lld in participants", static_cast<long long>(self));
      return false;
    }
    HXLOGW("p2p relay: receive message of type:%d from %lld with tid:%d not equal to self tid:%d, srv cnt:%d, it might "
           "happen for a short time when member join/quit",
           msg->type, static_cast<long long>(msg->from), tid, srv + i, srv);
    msg->tid = static_cast<uint8_t>(srv + i);
  }
  std::shared_ptr<ZRMParticipantDetail> s;
  {
    std::lock_guard<std::mutex> g(p2pLock);
    s = detailLocked(msg->from);
    if (!s) {
      HXLOGW("p2p relay: participant not existed when handle message from:%lld type:%d, it's abnormal and should not "
             "happen!",
             static_cast<long long>(msg->from), msg->type);
      return false;
    }
    // The datagram names its sender itself: from the network it is taken
    // only on that sender's confirmed direct path. Own datagrams come
    // without a channel.
    const bool own = !channel && s->uid == self;
    if (!own && !(s->p2pSuccess && sameChannel(s->channel(), channel))) {
      if (foreignRelayLog.take()) {
        HXLOGW("p2p relay: drop type %d claiming from:%lld not on its direct path", msg->type,
               static_cast<long long>(msg->from));
      }
      return false;
    }
    s->lastReceiveTime = ZRMClock::nowMs();
    if (msg->type >= 20) s->lastMediaTime = s->lastReceiveTime.load();
    if (!s->channel() && s->uid != self) {
      HXLOGE("p2p relay: participant address is null when handle message from:%lld type:%d, it's abnormal and should "
             "not happen!",
             static_cast<long long>(msg->from), msg->type);
    }
    if (msg->type == 40) {
      readMediaControlMessage(msg->payload, *s, msg->from);
      return false;
    }
  }
  const uint16_t seq0 = my->forwardSeq.load();
  if (!p2pRelayForwardMessage(msg->copy(), s, socket)) return false;
  switch (msg->type) {
    case 20: case 30: case 31: case 50: case 51: case 60: case 62: {
      std::lock_guard<std::mutex> g(p2pLock);
      if (my->pendingUpRecord) {
        msg->extra = my->pendingUpRecord->toHitchhikeData();
        msg->setFlags(ZRMUdpMessage::kFlagExtra);
        my->pendingUpRecord.reset();
      }
      msg->seq = seq0;
      break;
    }
    default:
      break;
  }
  return true;
}

bool ZRMUdpSocketP2PRelayImpl::p2pRelayForwardMessage(const std::shared_ptr<ZRMUdpMessage>& m,
                                                      const std::shared_ptr<ZRMParticipantDetail>& s,
                                                      ZRMUdpSocket& socket) {
  const uint64_t self = socket.uid();
  const int size = m->umsgSize() + 28;
  auto p2p = p2pMetrix;
  if (p2p) p2p->forwardIn.add(size);
  switch (m->type) {
    case 20: case 30: case 31: case 50: case 51: case 60:
      break;
    case 62:
      if (m->dest == 0) {
        HXLOGW("p2p relay: incorrect unicast data without dest from:%lld", static_cast<long long>(m->from));
        return false;
      }
      break;
    default:
      HXLOGW("p2p: incorrect message type:%d send to p2pRelay", m->type);
      return true;
  }
  std::lock_guard<std::mutex> g(p2pLock);
  if (auto up = s->sampleUpRecord(m)) {
    if (s->pendingUpRecord && s->uid != self) {
      if (auto ch = s->channel()) {
        auto carrier = std::make_shared<ZRMUdpMessage>(0, m->from, m->session, 0, shared_const_buffer::EMPTY,
                                                       s->pendingUpRecord->toHitchhikeData());
        carrier->setFlags(ZRMUdpMessage::kFlagExtra);
        ch->write(carrier);
      }
    }
    s->pendingUpRecord = up;
  }
  const int64_t now = ZRMClock::nowMs();
  bool forMe = false;
  for (auto& [uid, t] : turnParticipants) {
    if (!t || uid == s->uid) continue;
    if (m->dest != 0 && m->dest != uid) continue;
    if ((m->type == 30 || m->type == 31) && !t->mainVideoSenders.count(s->uid)) continue;
    if ((m->type == 50 || m->type == 51) && !t->thumbVideoSenders.count(s->uid)) continue;
    if (uid == self) {
      forMe = true;
      if (!t->heldMessage) {
        t->heldMessage = m;
      } else {
        if (p2p) p2p->forwardOut.add(t->heldMessage->umsgSize() + 28 + size);
        ++t->forwardSeq;
        t->heldMessage.reset();
      }
      continue;
    }
    if (!t->p2pSuccess) {
      HXLOGW("p2p relay: participant %lld p2p not ready for transmit message from:%lld", static_cast<long long>(uid),
             static_cast<long long>(s->uid));
      continue;
    }
    auto ch = t->channel();
    if (!ch) {
      HXLOGW("p2p relay: participant %lld p2p is ready but without address for transmit message from:%lld",
             static_cast<long long>(uid), static_cast<long long>(s->uid));
      continue;
    }
    if (!t->heldMessage || now - t->heldTime > 10000) {
      t->heldMessage = m;
      t->heldTime = now;
      t->heldMessageTime = m->time;
      continue;
    }
    auto held = t->heldMessage;
    const uint16_t q = t->forwardSeq.fetch_add(1);
    held->seq = q;
    m->seq = q;
    held->tid = m->tid;
    held->time = static_cast<uint16_t>((t->heldMessageTime + now - t->heldTime) & 0xFFFF);
    auto toT = m;
    if (t->pendingUpRecord && m->extra.empty()) {
      toT = m->copy();
      toT->extra = t->pendingUpRecord->toHitchhikeData();
      toT->setFlags(ZRMUdpMessage::kFlagExtra);
      t->pendingUpRecord.reset();
    }
    sendThroughChannel(held, socket, ch, true);
    sendThroughChannel(toT, socket, ch, true);
    t->heldMessage.reset();
  }
  return s->uid != self && forMe;
}

// ===========================================================================
// Upkeep
// ===========================================================================

void ZRMUdpSocketP2PRelayImpl::onSocketStart(ZRMUdpSocket& socket) {
  HXLOGI("p2p relayimpl start with p2p radio:%d", p2pRatio);
  std::weak_ptr<ZRMUdpSocket> weak = socket.weak_from_this();
  const int32_t seq = currentTurnSeq.load();
  ZRMDispatch::sharedInst.scheduleOnQueue(
      ZRMDispatch::sharedInst.sharedQ(),
      [weak, seq] {
        auto s = weak.lock();
        if (!s) return;
        auto& impl = s->p2pRelay();
        if (impl.currentTurnSeq.load() != seq) return;
        auto my = impl.me();
        if (my && my->isSymmetric) {
          HXLOGI("p2p: try upnp as me is symmetric NAT. %lld", static_cast<long long>(s->uid()));
        }
      },
      5000);
}

bool ZRMUdpSocketP2PRelayImpl::keepNATAlive(ZRMUdpSocket& socket, const std::shared_ptr<VirtualUdpSocket>&,
                                            const std::shared_ptr<UdpRelayInfo>&) {
  const uint64_t self = socket.uid();
  const int64_t now = ZRMClock::nowMs();
  std::lock_guard<std::mutex> g(p2pLock);
  if (!myDetail) return false;
  const bool iAmRelay = myDetail->isP2pRelay;
  std::map<uint64_t, std::shared_ptr<ZRMParticipantDetail>> ordered(turnParticipants.begin(), turnParticipants.end());
  for (auto& [uid, t] : ordered) {
    if (!t || uid == self) continue;
    const int64_t idle = now - t->lastReceiveTime.load();
    if (iAmRelay && idle > 30000) {
      HXLOGI("p2p: p2p with %lld idle for %lld ms, should reconnect as me is p2pRelay", static_cast<long long>(uid),
             static_cast<long long>(idle));
      return true;
    }
    if (!iAmRelay && t->isP2pRelay && idle > 30000) {
      HXLOGI("p2p: p2p with %lld idle for %lld ms, should reconnect as peer is p2pRelay", static_cast<long long>(uid),
             static_cast<long long>(idle));
      return true;
    }
  }
  if (iAmRelay) return false;
  const auto list = orderedParticipants();
  if (!list || list->empty()) return false;
  const int mine = orderOf(list, self);
  const bool meNear = mine >= 0 && mine <= 11;
  for (auto& [uid, t] : ordered) {
    if (!t || uid == self || !t->p2pSuccess || t->isP2pRelay) continue;
    if (!meNear) {
      const int theirs = orderOf(list, uid);
      if (theirs < 0 || theirs > 11) continue;
    }
    if (auto ch = t->channel()) ch->write(std::make_shared<ZRMUdpMessage>(14, self, 0, 0));
  }
  return false;
}

void ZRMUdpSocketP2PRelayImpl::checkTurnParticipants(ZRMUdpSocket& socket,
                                                     const std::shared_ptr<VirtualUdpSocket>& vsocket,
                                                     const std::shared_ptr<UdpRelayInfo>& info) {
  bool removed = false;
  auto active = socket.activeParticipants();
  const int64_t now = ZRMClock::nowMs();
  {
    std::lock_guard<std::mutex> g(p2pLock);
    if (active) {
      for (auto it = turnParticipants.begin(); it != turnParticipants.end();) {
        auto d = it->second;
        if (active->count(static_cast<int64_t>(it->first))) {
          ++it;
          continue;
        }
        if (!d) {
          it = turnParticipants.erase(it);
          continue;
        }
        if (now - d->createTime <= 5000) {
          ++it;
          continue;
        }
        HXLOGI("p2p relay: remove uid:%lld from turnParticipants because participant created 5s before not existed in "
               "activeParticipants",
               static_cast<long long>(it->first));
        it = turnParticipants.erase(it);
        removed = true;
        if (d == myDetail) myDetail.reset();
        if (auto ch = d->channel(); ch && vsocket) vsocket->removeChannel(ch);
        if (info && d->upTid != 0 && d->upTid < info->tableSize()) {
          auto entry = info->entry(d->upTid);
          auto served = entry ? entry->correspondParticipant() : nullptr;
          if (served == d) {
            HXLOGI("p2p relay: find dismissed participant relay in relay detail. %lld, tid:%d",
                   static_cast<long long>(d->uid), d->upTid);
            entry->setCorrespondParticipant(nullptr);
          } else if (served && served->uid == d->uid) {
            HXLOGE("should not happen uid %lld correspondParticipant differs in turnParticipant %p and relay detail:%p",
                   static_cast<long long>(d->uid), static_cast<void*>(d.get()), static_cast<void*>(served.get()));
          }
        }
      }
    }
  }
  if (removed) {
    HXLOGI("p2p relay: check if self can be p2p relay after remove participant which not existed in "
           "activeParticipants after 5s");
    checkIfCanBeP2pRelay(2, socket);
  } else {
    checkIfCanBeP2pRelay(3, socket);
  }
}

void ZRMUdpSocketP2PRelayImpl::printlog(ZRMUdpSocket& socket) {
  const int slots = p2pRelaySlotCount.load();
  const auto list = orderedParticipants();
  if (slots <= 1 || !list || list->empty()) return;
  const uint64_t self = socket.uid();
  auto p2p = p2pMetrix;
  std::string slotText;
  std::string sendText;
  std::string recvText;
  {
    std::lock_guard<std::mutex> g(p2pLock);
    for (int k = 0; k < slots; ++k) {
      std::string t;
      const uint64_t uid = static_cast<size_t>(k) < list->size() ? (*list)[static_cast<size_t>(k)] : 0;
      auto d = detailLocked(uid);
      if (!d) {
        t = "M";
      } else if (d->isP2pRelay) {
        t = "Y" + std::to_string(d->relayRatio.load());
      } else {
        t = "N";
      }
      if (d && uid == self) {
        if (d->isP2pRelay) {
          t += "*";
        } else {
          int ok = 0;
          int others = 0;
          for (auto& [u, o] : turnParticipants) {
            if (!o || u == self) continue;
            ++others;
            ok += o->p2pSuccess ? 1 : 0;
          }
          t += "(" + std::to_string(ok) + "/" + std::to_string(others) + ")*";
        }
      }
      if (k) {
        slotText += " ";
        sendText += ", ";
        recvText += ", ";
      }
      slotText += t;
      const bool have = p2p && static_cast<size_t>(k) < p2p->p2pOutPerSlot.size();
      sendText += std::to_string(have ? p2p->p2pOutPerSlot[static_cast<size_t>(k)]->lastValue() / 1024 : 0);
      recvText += std::to_string(have ? p2p->p2pInPerSlot[static_cast<size_t>(k)]->lastValue() / 1024 : 0);
    }
  }
  HXLOGI("Last second p2pRelay: [%s] SEND:(%s)KB RECV:(%s)KB  Relay Forward(OUT:%d IN:%d)KB  "
         "\xB8\xBB\xD3\xE0\xC9\xCF\xD0\xD0\xB4\xF8\xBF\xED\xB1\xC8\xC0\xFD\xA3\xBA%d",
         slotText.c_str(), sendText.c_str(), recvText.c_str(),
         static_cast<int>(p2p ? p2p->forwardOut.lastValue() / 1024 : 0),
         static_cast<int>(p2p ? p2p->forwardIn.lastValue() / 1024 : 0), bandwidthMarginRatio.load());
}
