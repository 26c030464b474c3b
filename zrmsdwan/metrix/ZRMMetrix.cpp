#include "zrmsdwan/metrix/ZRMMetrix.h"

#include <algorithm>
#include <cstdio>

#include "zrmsdwan/metrix/MetrixGbkTexts.h"
#include "zrmsdwan/metrix/MetrixUtil.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/fn_log.h"

#include "zrmsdwan/relay/ZRMUdpMessage.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

std::atomic<ZRMDeviceInfo*> gDeviceInfo{nullptr};
ZRMDeviceInfo& deviceInfo() {
  ZRMDeviceInfo* d = gDeviceInfo.load();
  return d ? *d : ZRMDeviceInfo::sharedInst;
}

// Types whose datagrams the metrics look at.
bool isWatchedType(uint8_t t) {
  switch (t) {
    case 0: case 20: case 30: case 31: case 50: case 51: case 60: case 62: return true;
    default: return false;
  }
}

bool isCountedSentType(uint8_t t) { return t != 0 && isWatchedType(t); }

}  // namespace

void ZRMMetrix::setDeviceInfoSource(ZRMDeviceInfo* info) { gDeviceInfo.store(info); }

ZRMDeviceInfo& ZRMMetrix::currentDeviceInfo() { return deviceInfo(); }

// ---------------------------------------------------------------------------
// Creation and wiring

ZRMMetrix::ZRMMetrix(std::shared_ptr<UdpRelayInfo> info, int64_t uid) : relayInfo(std::move(info)), ownUid(uid) {
  relayPriority.fill(100);
  const int64_t now = ZRMClock::serverNowMs();
  lastReceiveTime_.store(now);
  lastComputeTime = now;
  ownMember = ZRMMetrixMember::create();
  ownMember->setUid(ownUid);
  members.reserve(8);
  members[ownUid] = ownMember;
  lastChangeTime = ZRMClock::nowMs();
}

std::shared_ptr<ZRMMetrix> ZRMMetrix::create(std::shared_ptr<UdpRelayInfo> relayInfo, int64_t ownUid) {
  std::shared_ptr<ZRMMetrix> m(new ZRMMetrix(std::move(relayInfo), ownUid));
  m->checkDeviceLoad();
  m->scheduleLoadCheck();
  return m;
}

ZRMMetrix::~ZRMMetrix() = default;

void ZRMMetrix::setDelegate(std::weak_ptr<ZRMMetrixDelegate> d) {
  Guard g(lock);
  delegate = std::move(d);
}

std::weak_ptr<ZRMMetrixDelegate> ZRMMetrix::getDelegate() {
  Guard g(lock);
  return delegate;
}

void ZRMMetrix::markReachabilityChanged() {
  Guard g(lock);
  lastChangeTime = ZRMClock::nowMs();
}

void ZRMMetrix::setActiveParticipants(ActiveParticipants participants) {
  Guard g(lock);
  activeParticipants = participants;
  if (!participants || participants->empty()) return;
  HXLOGI("metrix setActiveParticipants, size: %d", static_cast<int>(participants->size()));
  for (auto it = members.begin(); it != members.end();) {
    if (it->first != ownUid && participants->find(it->first) == participants->end()) it = members.erase(it);
    else ++it;
  }
  lastChangeTime = ZRMClock::nowMs();
  const int n = static_cast<int>(participants->size());
  const int32_t limit = n > 4 ? 10000 + std::min(800 * (n - 4), 10000) : 10000;
  bandwidthUpperLimit.store(limit);
  if (limit - cpuBandwidthReduction.load() < 3000) cpuBandwidthReduction.store(std::max(limit - 3000, 0));
}

int ZRMMetrix::activeCount() {
  Guard g(lock);
  return activeParticipants ? static_cast<int>(activeParticipants->size()) : 0;
}

int ZRMMetrix::serverRelayCount() {
  return relayInfo ? std::clamp<int>(relayInfo->srv_udp_relay_cnt, 0, kRelays) : 0;
}

int ZRMMetrix::relayTableSize() {
  int n = 0;
  if (relayInfo) {
    n = relayInfo->tableSize() > 0 ? static_cast<int>(relayInfo->tableSize()) : relayInfo->srv_udp_relay_cnt + 8;
  }
  // The per-relay arrays of the engine have 16 entries.
  return std::clamp(n, 0, static_cast<int>(kRelays));
}

size_t ZRMMetrix::memberCount() {
  Guard g(lock);
  return members.size();
}

std::shared_ptr<ZRMMetrixMember> ZRMMetrix::getMember(int64_t uid) {
  Guard g(lock);
  auto it = members.find(uid);
  return it == members.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Receiving

void ZRMMetrix::processReceivedUmsg(const std::shared_ptr<ZRMUdpMessage>& msg) {
  if (!msg) return;
  ReceivedUmsg m;
  m.type = msg->type;
  m.tid = msg->tid;
  m.seq = msg->seq;
  m.time = msg->time;
  m.from = static_cast<int64_t>(msg->from);
  m.size = static_cast<uint16_t>(msg->umsgSize() + 28);
  if (msg->hasFlags(ZRMUdpMessage::kFlagExtra)) m.extra = msg->extra;
  processReceived(m);
}

void ZRMMetrix::processReceived(const ReceivedUmsg& m) {
  if (!isWatchedType(m.type)) return;
  std::shared_ptr<ZRMMetrix> self = shared_from_this();  // throws bad_weak_ptr when not owned
  const int64_t t = ZRMClock::serverNowMs();
  ReceivedUmsg copy = m;
  copy.extra = shared_const_buffer::EMPTY;  // the task does not need the extra block
  ZRMDispatch::sharedInst.asyncOnQueue(ZRMDispatch::sharedInst.serialQ(),
                                       [self, t, copy]() { self->receiveTask(t, copy); });
  if (!m.extra.empty()) walkExtra(m);
}

void ZRMMetrix::walkExtra(const ReceivedUmsg& m) {
  const uint8_t* p = m.extra.data();
  const size_t n = m.extra.size();
  size_t off = 0;
  while (n - off > 2) {
    const uint8_t kind = p[off];
    const size_t len = hxmetrix::be16(p + off + 1);
    const size_t left = n - off - 3;
    if (len == 0 || len > left) {
      HXLOGW("error with extra item size %d,len:%d, extra:%s from:%lld tid:%d", static_cast<int>(len),
             static_cast<int>(n), hxmetrix::hexOf(p, n).c_str(), static_cast<long long>(m.from), m.tid);
      return;
    }
    const shared_const_buffer item = m.extra.slice(off + 3, len);
    if (kind == 1) {
      if (!ownMember) return;
      if (item[0] == kMetrixDataUp) {
        auto up = ZRMMetrixDataUp::initWithData(item);
        if (up) storeUp(up);
        else HXLOGW(kGbkExtraUpFailed);
      } else {
        HXLOGW("unknown extra metrix type %d, extra:%s from:%lld tid:%d", item[0], hxmetrix::hexOf(p, n).c_str(),
               static_cast<long long>(m.from), m.tid);
      }
    } else {
      HXLOGW("unknown extra type %d, extra:%s from:%lld tid:%d", kind, hxmetrix::hexOf(p, n).c_str(),
             static_cast<long long>(m.from), m.tid);
    }
    off += 3 + len;
  }
}

void ZRMMetrix::storeUp(const std::shared_ptr<ZRMMetrixDataUp>& up) {
  int64_t bw = up->bandwidth;
  if (bw > 300) bw = 300 + static_cast<int64_t>((bw - 300) * 0.9);
  const int64_t ceiling = 2 * static_cast<int64_t>(bandwidthUpperLimit.load() - cpuBandwidthReduction.load());
  if (bw > ceiling) bw = std::max<int64_t>(ceiling, 0);
  up->bandwidth = static_cast<uint32_t>(bw);
  if (up->tid >= serverRelayCount()) up->viaPeerRelay = true;
  ownMember->reportDataUp(up);
}

void ZRMMetrix::receiveTask(int64_t t, const ReceivedUmsg& m) {
  lastReceiveTime_.store(t);
  if (m.type != 0) {
    if (recordCount >= kWindow) return;  // cannot happen: a full window is evaluated at once
    ReceivedRecord& r = records[recordCount];
    r.paired = 0;
    r.tid = m.tid;
    r.tseq = m.seq;
    r.size = m.size;
    r.receiveTime = t;
    r.fromUid = m.from;
    r.sendTime = m.time;
    ++recordCount;
  }
  computeMetrix(t);
}

void ZRMMetrix::putHitchhikeData(const uint8_t* data, size_t length, int64_t sender) {
  if (data == nullptr || length == 0) return;
  std::shared_ptr<ZRMMetrixMember> member;
  std::weak_ptr<ZRMMetrixDelegate> del;
  {
    Guard g(lock);
    auto it = members.find(sender);
    if (it != members.end()) {
      member = it->second;
    } else {
      if (activeParticipants && !activeParticipants->empty() &&
          activeParticipants->find(sender) == activeParticipants->end()) {
        return;
      }
      member = ZRMMetrixMember::create();
      member->setUid(sender);
      members[sender] = member;
    }
    del = delegate;
  }
  const shared_const_buffer buf(data, length);
  size_t off = 0;
  while (length - off > 3) {
    const uint8_t type = data[off];
    const size_t len = hxmetrix::be16(data + off + 1);
    const size_t left = length - off;
    if (len > left || (len == 0 && type != 0)) {
      HXLOGW("error dataLen:%d len:%d type:%d", static_cast<int>(length), static_cast<int>(len), type);
      return;
    }
    if (type == 0) return;
    const shared_const_buffer rec = buf.slice(off, len);
    switch (type) {
      case kMetrixDataDown: {
        auto d = ZRMMetrixDataDown::initWithData(rec);
        if (d) member->reportDataDown(d);
        else HXLOGW("error dataDown, size %d", static_cast<int>(len));
        break;
      }
      case kMetrixDataRelayPerformance: {
        auto d = ZRMMetrixDataRelayPerformance::initWithData(rec);
        if (!d) HXLOGW("error dataRelayPerformance, size %d", static_cast<int>(len));
        else if (d->subjectUid == ownUid) member->reportDataRelayPerformance(d);
        break;
      }
      case kMetrixDataRTT: {
        auto d = ZRMMetrixDataRTT::initWithData(rec);
        if (d) member->reportDataRTT(d);
        else HXLOGW("error dataRTT, size%d", static_cast<int>(len));
        break;
      }
      case kMetrixDataUILayout: {
        auto d = ZRMMetrixDataUILayout::initWithData(rec);
        if (d) {
          member->setDelegate(del);
          member->reportDataUILayout(d);
        } else {
          HXLOGW("error dataUILayout, size %d", static_cast<int>(len));
        }
        break;
      }
      case kMetrixDataUILayoutExtra:
        member->reportDataUILayoutExtra(rec);
        break;
      default:
        HXLOGW(kGbkUnknownHitchhike, static_cast<int>(length));
    }
    off += len;
  }
}

// ---------------------------------------------------------------------------
// Sending

void ZRMMetrix::countSentUmsg(const std::shared_ptr<ZRMUdpMessage>& msg) {
  if (msg) countSent(msg->type, msg->time, static_cast<uint16_t>(msg->umsgSize() + 28));
}

void ZRMMetrix::countSent(uint8_t type, uint16_t time, uint16_t size) {
  if (!isCountedSentType(type)) return;
  Guard g(lock);
  const int slot = (time % 1000) / 100;
  if (slot == sendSlotIndex) {
    sendSlotBytes += size;
  } else {
    sendSlots[sendSlotIndex] = sendSlotBytes;
    sendSlotIndex = slot;
    sendSlotBytes = size;
  }
}

int32_t ZRMMetrix::sentBytesLastSecond() {
  Guard g(lock);
  int64_t s = 0;
  for (int32_t v : sendSlots) s += v;
  return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
}

float ZRMMetrix::realAndPermitRatio() {
  const int32_t permit = permitBitrate_.load();
  if (permit == 0) return 0;
  return static_cast<float>(sentBytesLastSecond() / 128) / static_cast<float>(permit);
}

shared_const_buffer ZRMMetrix::getHitchhikeDataOfLength(int32_t budget) {
  std::vector<uint8_t> out;
  {
    Guard g(lock);
    int64_t left = budget;
    bool downSent = false;
    auto q = [this] { return hitchhikeQueue.size(); };
    while ((q() >= 1 && left >= 0) || (q() >= 6 && left >= -512) || (q() >= 11 && left >= -1024)) {
      std::shared_ptr<ZRMMetrixData> rec = hitchhikeQueue.front();
      hitchhikeQueue.erase(hitchhikeQueue.begin());
      if (rec->type == kMetrixDataDown) {
        downSent = true;
        lastDownRecord = std::static_pointer_cast<ZRMMetrixDataDown>(rec);
      }
      const shared_const_buffer bytes = rec->toData();
      if (bytes.empty()) {
        HXLOGE("metrix type :%d data is empty. THIS SHOULD NOT HAPPEN.", rec->type);
        continue;
      }
      out.insert(out.end(), bytes.begin(), bytes.end());
      left -= static_cast<int64_t>(bytes.size());
    }
    if (!downSent && lastDownRecord) {
      const shared_const_buffer bytes = lastDownRecord->toData();
      if (left >= 0 && left >= static_cast<int64_t>(bytes.size())) out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  ownMember->addHitchhikeCount(static_cast<int>(out.size()), budget);
  if (out.empty()) return shared_const_buffer::EMPTY;
  return shared_const_buffer(std::move(out));
}

void ZRMMetrix::reportNackSent(uint16_t frameSeq, uint8_t tries, int64_t peer) {
  if (!ownMember) return;
  auto n = std::make_shared<ZRMMetrixDataNack>();
  n->kind = 1;
  n->peerUid = peer;
  n->frameSeq = frameSeq;
  n->tries = tries;
  ownMember->reportDataNack(n);
}

void ZRMMetrix::reportNackReceived(uint16_t frameSeq, uint8_t tries, int64_t peer, int32_t resentBytes) {
  if (!ownMember) return;
  auto n = std::make_shared<ZRMMetrixDataNack>();
  n->kind = 2;
  n->peerUid = peer;
  n->frameSeq = frameSeq;
  n->tries = tries;
  n->resentBytes = resentBytes;
  ownMember->reportDataNack(n);
}

void ZRMMetrix::queueFront(const std::shared_ptr<ZRMMetrixData>& rec) {
  // Under `lock`: the record goes first, older records of its type leave.
  const int32_t type = rec->type;
  hitchhikeQueue.erase(std::remove_if(hitchhikeQueue.begin(), hitchhikeQueue.end(),
                                      [type](const auto& r) { return r->type == type; }),
                       hitchhikeQueue.end());
  hitchhikeQueue.insert(hitchhikeQueue.begin(), rec);
}

void ZRMMetrix::reportUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& layout) {
  if (!ownMember || !layout) return;
  Guard g(lock);
  ownMember->setDelegate(delegate);
  ownMember->reportDataUILayout(layout);
  queueFront(layout);
}

size_t ZRMMetrix::hitchhikeQueueSize() {
  Guard g(lock);
  return hitchhikeQueue.size();
}

std::vector<int32_t> ZRMMetrix::hitchhikeQueueTypes() {
  Guard g(lock);
  std::vector<int32_t> v;
  for (const auto& r : hitchhikeQueue) v.push_back(r->type);
  return v;
}

ZRMMetrix::LossTable ZRMMetrix::upLossTableCopy() {
  Guard g(lock);
  return upLossTable;
}

// ---------------------------------------------------------------------------
// Questions

int32_t ZRMMetrix::avgRTT() {
  Guard g(lock);
  const int64_t now = ZRMClock::nowMs();
  if (lastRttTime == 0 || now - lastRttTime > 1000) {
    lastRttTime = now;
    if (!ownMember) return 200;
    int32_t own = ownMember->avgRTT();
    if (own == -1) own = 50;
    const int32_t g2 = own + othersRtt.load();
    smoothedRtt = smoothedRtt == 0 ? g2 : (g2 + 4 * smoothedRtt) / 5;
  }
  return smoothedRtt;
}

int32_t ZRMMetrix::bandwidthDown() { return ownMember ? ownMember->bandwidthDown() : 600; }
int32_t ZRMMetrix::bandwidthUp() { return ownMember ? ownMember->bandwidthUp() : 600; }
int32_t ZRMMetrix::jitterCount() { return ownMember ? ownMember->jitterCount() : 0; }
int32_t ZRMMetrix::recentLossDown() { return ownMember ? ownMember->lossDown() : -1; }
int32_t ZRMMetrix::recentLossUp() { return ownMember ? ownMember->lossUp() : -1; }

bool ZRMMetrix::isNetworkLost() {
  // A receive time after `now` is a datagram that came in since the clock was
  // read (or a server-time correction): fresh, not lost.
  const int64_t e = ZRMClock::serverNowMs() - lastReceiveTime_.load();
  if (e <= 3000) return false;
  Guard g(lock);
  if (ZRMClock::nowMs() - lastChangeTime > 5000 || e >= 8000) {
    return activeParticipants && activeParticipants->size() >= 2;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Device load

void ZRMMetrix::scheduleLoadCheck() {
  std::weak_ptr<ZRMMetrix> weak = weak_from_this();
  ZRMDispatch::sharedInst.scheduleOnQueue(
      ZRMDispatch::sharedInst.sharedQ(),
      [weak]() {
        if (auto self = weak.lock()) {
          self->checkDeviceLoad();
          self->scheduleLoadCheck();
        }
      },
      2000);
}

void ZRMMetrix::checkDeviceLoad() {
  Guard g(lock);
  ++loadChecks;
  const int usage = static_cast<int>(deviceInfo().cached_total_cpu_usage());
  cpuUsage.store(usage);
  const int c = deviceInfo().cpu_core_number();
  const bool over = (c <= 1 && usage > 50) || (c == 2 && usage > 60) || ((c == 3 || c == 4) && usage > 75) ||
                    (c > 4 && usage >= 80);
  if (over) {
    ++overloadCount;
  } else if (usage < 35 || (c > 1 && usage < 50) || (c > 2 && usage < 60) || (c > 4 && usage < 70)) {
    ++lowloadCount;
  }
  if (loadChecks % 5 != 0) {
    if (usage > 75) {
      HXLOGI("CPU: usage:%d, check cnt:%d. overload cnt:%d, lowload cnt:%d", usage, loadChecks, overloadCount,
             lowloadCount);
    }
    return;
  }
  if (lowloadCount > 2 && overloadCount == 0) {
    if (highLoad.load()) {
      highLoad.store(false);
      HXLOGI(kGbkCpuRecover, c, usage);
    } else if (cpuBandwidthReduction.load() > 200) {
      cpuBandwidthReduction.fetch_sub(200);
    }
  }
  if (overloadCount > 2) {
    const int32_t limit = bandwidthUpperLimit.load();
    int32_t room = limit - cpuBandwidthReduction.load();
    if (room > 3000) {
      cpuBandwidthReduction.fetch_add(std::min(room - 3000, 1000));
      room = limit - cpuBandwidthReduction.load();
      if (((overloadCount > 3 && usage > 85) || (overloadCount > 4 && usage > 75)) && room > 3000) {
        cpuBandwidthReduction.fetch_add(std::min(room - 3000, 1000));
        room = limit - cpuBandwidthReduction.load();
      }
      HXLOGW(kGbkCpuReduce, c, usage, room);
    } else if (highLoad.load()) {
      HXLOGI(kGbkCpuAlreadyHigh, c, usage);
    } else {
      highLoad.store(true);
      HXLOGW(kGbkCpuEnterHigh, c, usage);
    }
  } else if (usage > 60) {
    HXLOGI("CPU: usage:%d, check cnt:%d (need be 5). overload cnt:%d, lowload cnt:%d", usage, loadChecks,
           overloadCount, lowloadCount);
  }
  overloadCount = 0;
  lowloadCount = 0;
}

// ---------------------------------------------------------------------------
// Status line

void ZRMMetrix::printLog() {
  Guard g(lock);
  ++printCount;
  if (!ownMember) return;
  const int d = static_cast<int>(members.size()) / 10;
  const bool write = d < 2 || (d <= 10 && printCount % d == 0) || (d > 10 && printCount % 10 == 0);
  if (!write) return;
  const float mem = deviceInfo().mem_usage();
  memoryMB = mem > 0 ? static_cast<int32_t>(mem / 1024 / 1024) : 0;
  int resent = 0;
  const int resentCount = ownMember->recentNackResent(resent);
  const int realDown = ownMember->realBandwidthDown();
  char head[1024];
  std::snprintf(head, sizeof head, kGbkStatus, permitBitrate_.load(), totalBitrate.load(), mainBitrate.load(),
                thumbBitrate.load(), audioBitrate.load(), repairRate.load(), repairLossUp.load(), repairLossDown.load(),
                ownRtt.load(), othersRtt.load(), sentBytesLastSecond() / 1024 * 8, realDown / 8 * 8,
                ownMember->nackSentCount(), resentCount, resent / 128, static_cast<int>(cpuUsage.load()),
                static_cast<int>(deviceInfo().cached_cpu_usage()), memoryMB);
  std::string line = head;
  char buf[256];
  std::snprintf(buf, sizeof buf, "    me(%lld):   ", static_cast<long long>(ownUid));
  line += buf;
  line += ownMember->printMetrix(0);
  line += "\n";
  for (const auto& [uid, m] : members) {
    if (uid == ownUid || !m) continue;
    const int count = (permitBitrate_.load() < 200 && hxmetrix::oneIn(4)) ? 4 : 0;
    std::snprintf(buf, sizeof buf, "    user(%lld) : ", static_cast<long long>(uid));
    line += buf;
    line += m->printMetrix(count);
    line += "\n";
  }
  line += "    " + relayPriorityText + "\n";
  if (downCapacity.load() != 0 || upCapacity.load() != 0) {
    std::snprintf(buf, sizeof buf, kGbkPolicyLimit, downCapacity.load(), upCapacity.load());
    line += buf;
  }
  std::snprintf(buf, sizeof buf, "    (%d).", static_cast<int>(members.size()));
  line += buf;
  HXLOGI("%s", line.c_str());
}
