#include "zrmsdwan/relay/ZRMUdpSocket.h"

#include <cstdio>
#include <sstream>

#include "zrmsdwan/metrix/HXNetworkMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/platform/ZRMReachability.h"
#include "zrmsdwan/relay/ZRMTurnRegister.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Process-wide sampling counters; they only steer logging and the restart of
// a closed socket.
std::atomic<int> gClosedDropCount{0};
std::atomic<int> gPairFailCount{0};
std::atomic<uint32_t> gNoRelayCount{0};

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ",";
    s += v[i];
  }
  return s;
}

std::atomic<int64_t> gPendingFlushMs{ZRMUdpSocket::kPendingFlushMs};

bool isPairType(uint8_t t) { return t == 20 || t == 30 || t == 31 || t == 50 || t == 51 || t == 60 || t == 62; }
bool isNackType(uint8_t t) { return t == 32 || t == 52 || t == 61 || t == 63; }
uint16_t wireSize(const ZRMUdpMessage& m) { return static_cast<uint16_t>(m.umsgSize() + 28); }
uint16_t serverTime16() { return static_cast<uint16_t>(static_cast<uint64_t>(ZRMClock::serverNowMs()) & 0xFFFF); }

}  // namespace

size_t ZRMUdpSocket::NackKeyHash::operator()(const NackKey& k) const {
  size_t h = 0;
  for (uint8_t c : k.payload) h = h * 33 + c;
  return h ^ std::hash<uint64_t>()(k.from);
}

void ZRMUdpSocket::setPendingFlushMsForTest(int64_t ms) { gPendingFlushMs = ms > 0 ? ms : kPendingFlushMs; }

// ===========================================================================
// Creation and the relay table
// ===========================================================================

ZRMUdpSocket::ZRMUdpSocket(std::shared_ptr<ZRMMetrix> metrix, std::shared_ptr<UdpRelayInfo> relayInfo, uint64_t uid,
                           uint64_t sessionId)
    : metrix_(std::move(metrix)),
      relayInfo_(std::move(relayInfo)),
      uid_(uid),
      sessionId_(sessionId),
      p2pRelay_(std::make_unique<ZRMUdpSocketP2PRelayImpl>(relayInfo_->p2pRatio)) {}

std::shared_ptr<ZRMUdpSocket> ZRMUdpSocket::initWithRelayList(std::shared_ptr<ZRMMetrix> metrix,
                                                              std::shared_ptr<UdpRelayInfo> relayInfo, uint64_t uid,
                                                              uint64_t sessionId,
                                                              std::shared_ptr<ZRMNetworkState> networkState) {
  HXLOGI("init udp socket with uid %lld session %lld...\n", static_cast<long long>(uid),
         static_cast<long long>(sessionId));
  std::shared_ptr<ZRMUdpSocket> s(new ZRMUdpSocket(std::move(metrix), std::move(relayInfo), uid, sessionId));
  s->buildRelayTable();

  s->networkState_ = std::move(networkState);
  if (s->networkState_) {
    std::weak_ptr<ZRMUdpSocket> weak = s;
    s->reachabilityConnection_ = s->networkState_->connectChanged([weak] {
      if (auto self = weak.lock()) self->reachabilityChanged();
    });
  }

  // The statistics exist before the first datagram can arrive.
  std::weak_ptr<ZRMUdpSocket> weak = s;
  auto source = [weak]() -> std::shared_ptr<ZRMTimer> {
    auto self = weak.lock();
    return self ? self->makeTickTimer() : nullptr;
  };
  const UdpRelayInfo& info = *s->relayInfo_;
  if (info.p2pRatio < 1) {
    s->networkMetrix_ = std::make_shared<HXNetworkWithSrvRelayMetrix>(source, info.srv_udp_relay_cnt);
  } else {
    auto p2p = std::make_shared<HXNetworkWithP2pRelayMetrix>(source, info.srv_udp_relay_cnt, 8);
    s->p2pRelay_->p2pMetrix = p2p;
    s->networkMetrix_ = p2p;
  }
  // The first choices already find the priorities in place.
  s->refreshPriorities();
  s->startUdpSocket();
  return s;
}

void ZRMUdpSocket::buildRelayTable() {
  UdpRelayInfo& info = *relayInfo_;
  info.relayDetails.clear();
  // Relay indices travel as one byte.
  if (info.srv_udp_relay_list.size() > 256) {
    HXLOGE("relay list of %d entries cut to 256", static_cast<int>(info.srv_udp_relay_list.size()));
    info.srv_udp_relay_list.resize(256);
  }
  for (size_t i = 0; i < info.srv_udp_relay_list.size(); ++i) {
    auto d = ZRMRelayDetail::fromAddress(info.srv_udp_relay_list[i], static_cast<uint8_t>(i));
    if (d->isP2p) {
      HXLOGE("should not happen: server relay is a p2p relay: %d %s", static_cast<int>(i), d->address->c_str());
    }
    info.relayDetails.push_back(d);
    HXLOGI("added relay %s to relay detail idx %d\n", d->address->c_str(), static_cast<int>(i));
  }
  const int real = static_cast<int>(info.srv_udp_relay_list.size());
  if (real != info.srv_udp_relay_cnt) {
    HXLOGW("Adjust relay info srv_udp_relay_cnt %d to real srv_udp_relay_list.size: %d", info.srv_udp_relay_cnt, real);
    info.srv_udp_relay_cnt = real;
  }
  if (info.p2pRatio > 0) {
    for (int i = 0; i < 8; ++i) {
      const int idx = info.srv_udp_relay_cnt + i;
      if (idx > 255) break;
      auto slot = ZRMRelayDetail::p2pSlot(i, static_cast<uint8_t>(idx));
      if (static_cast<size_t>(idx) < info.relayDetails.size()) {
        HXLOGW("replacing relayDetail %d %s to p2p:%d %s", idx, info.relayDetails[idx]->address->c_str(), i,
               slot->address->c_str());
        info.relayDetails[idx] = slot;
      } else {
        info.relayDetails.push_back(slot);
      }
    }
  }
}

ZRMUdpSocket::~ZRMUdpSocket() {
  if (std::atomic_load(&virtualSocket_)) {
    HXLOGE("You should call stopUdpSocket before it's desctructor. %lld\n", static_cast<long long>(uid_));
    stopUdpSocket();
  }
  reachabilityConnection_.disconnect();
  if (auto nm = networkMetrix_) {
    nm->stop();
    // total MB, then mean, min, max and median per second in KB; zeros for a
    // counter that never ticked.
    struct Figures {
      double v[5] = {0, 0, 0, 0, 0};
    };
    auto figures = [](const BytesMetrix& m) {
      Figures f;
      if (m.count() > 0) {
        f.v[0] = static_cast<double>(m.total()) / 1048576.0;
        f.v[1] = m.avg() / 1024;
        f.v[2] = m.min_double() / 1024;
        f.v[3] = m.max_double() / 1024;
        f.v[4] = m.median() / 1024;
      }
      return f;
    };
    const Figures in = figures(nm->in);
    const Figures out = figures(nm->out);
    HXLOGI(
        "udp socket %lld history (total,avg,min,max,median):\n IN: %.2f MB, %.1f KB, %.1f KB, %.1f KB, %.1fKB;\n OUT: "
        "%.2f MB, %.1f KB, %.1f KB, %.1f KB, %.1fKB; \n%s",
        static_cast<long long>(uid_), in.v[0], in.v[1], in.v[2], in.v[3], in.v[4], out.v[0], out.v[1], out.v[2],
        out.v[3], out.v[4], nm->historyRelayText().c_str());
    auto p2p = p2pRelay_->p2pMetrix;
    if (relayInfo_->p2pRatio > 0 && p2p &&
        (p2p->p2pIn.count() > 0 || p2p->p2pOut.count() > 0 || p2p->forwardIn.count() > 0 ||
         p2p->forwardOut.count() > 0)) {
      const Figures pin = figures(p2p->p2pIn);
      const Figures pout = figures(p2p->p2pOut);
      const Figures fin = figures(p2p->forwardIn);
      const Figures fout = figures(p2p->forwardOut);
      HXLOGI(
          "udp p2p relay history (total,avg,min,max,median):\n IN: %.2f MB, %.1f KB, %.1f KB, %.1f KB, %.1fKB;\n OUT: "
          "%.2f MB, %.1f KB, %.1f KB, %.1f KB, %.1fKB;\n FORWARD_IN: %.2f MB, %.1f KB, %.1f KB, %.1f KB, %.1fKB;\n "
          "FORWARD_OUT: %.2f MB, %.1f KB, %.1f KB, %.1f KB, %.1fKB;",
          pin.v[0], pin.v[1], pin.v[2], pin.v[3], pin.v[4], pout.v[0], pout.v[1], pout.v[2], pout.v[3], pout.v[4],
          fin.v[0], fin.v[1], fin.v[2], fin.v[3], fin.v[4], fout.v[0], fout.v[1], fout.v[2], fout.v[3], fout.v[4]);
    }
  }
}

// ===========================================================================
// Traffic
// ===========================================================================

namespace {

void historyFigures(const BytesMetrix& m, int64_t& avg, int64_t& max, int64_t& total) {
  if (m.count() < 1) return;
  avg = static_cast<int64_t>(m.avg());
  max = static_cast<int64_t>(m.max_double());
  total = m.total();
}

int64_t totalOrNone(const BytesMetrix& m) { return m.count() > 0 ? m.total() : -1; }

}  // namespace

void ZRMUdpSocket::getRelayInTraffic(int64_t& avg, int64_t& max, int64_t& total) {
  if (auto nm = networkMetrix_) historyFigures(nm->in, avg, max, total);
}

void ZRMUdpSocket::getRelayOutTraffic(int64_t& avg, int64_t& max, int64_t& total) {
  if (auto nm = networkMetrix_) historyFigures(nm->out, avg, max, total);
}

int64_t ZRMUdpSocket::p2pForwardOutBytes() {
  auto p2p = p2pRelay_->p2pMetrix;
  return p2p ? totalOrNone(p2p->forwardOut) : -1;
}

int64_t ZRMUdpSocket::p2pInBytes() {
  auto p2p = p2pRelay_->p2pMetrix;
  return p2p ? totalOrNone(p2p->p2pIn) : -1;
}

std::string ZRMUdpSocket::innerIp() const {
  std::lock_guard<std::mutex> g(innerIpMutex_);
  return innerIp_;
}

// ===========================================================================
// Start and stop
// ===========================================================================

void ZRMUdpSocket::cancelTimer(std::shared_ptr<ZRMTimer>& timer) {
  if (!timer) return;
  boost::system::error_code ec;
  timer->cancel(ec);
  if (ec) HXLOGW("cancel timer failed: %s", ec.message().c_str());
  timer.reset();
}

void ZRMUdpSocket::startUdpSocket() {
  std::lock_guard<std::recursive_mutex> g(socketLock_);
  seedRandom();
  const int seq = ++p2pRelay_->currentTurnSeq;
  HXLOGI("start udp socket...%lld %lld, %d\n", static_cast<long long>(uid_), static_cast<long long>(sessionId_), seq);

  auto old = std::atomic_load(&virtualSocket_);
  if (old && old->isOpen()) {
    if (networkMetrix_) networkMetrix_->stop();
    cancelTimer(turnRegisterTimer_);
    cancelTimer(pendingFlushTimer_);
    old->close();
  }

  std::shared_ptr<VirtualUdpSocket> vs = ClientVirtualUdpSocket::createForSession();
  std::atomic_store(&virtualSocket_, vs);
  pendingFlushTimer_ = vs->createTimer();
  pendingFlushArmed_ = false;

  UdpRelayInfo& info = *relayInfo_;
  if (auto first = info.entry(0)) {
    HXLOGI("relay [0] %s is p2p:%d", first->address->c_str(), first->isP2p ? 1 : 0);
  } else {
    HXLOGW("relay table is empty; datagrams will be dropped");
  }
  std::vector<std::shared_ptr<ZRMRelayDetail>> table;
  for (size_t i = 0; i < info.tableSize(); ++i) {
    auto e = info.entry(i);
    e->setChannel(nullptr);
    table.push_back(e);
  }
  vs->addRelays(table);
  vs->startForUdp(static_cast<int64_t>(sessionId_), shared_from_this());
  HXLOGI("socket started. %p\n", static_cast<void*>(vs.get()));

  for (auto& e : table) {
    e->registered = false;
    e->setCorrespondParticipant(nullptr);
  }
  HXLOGI("start turn reg...\n");
  startTurnRegisterTimer();

  p2pRelay_->resetP2pStates(false);
  p2pRelay_->onSocketStart(*this);
  if (networkMetrix_) networkMetrix_->clearStopped();
}

void ZRMUdpSocket::innerStopSocket() {
  auto vs = std::atomic_load(&virtualSocket_);
  HXLOGI("stop udp socket: %lld, %lld. %p", static_cast<long long>(uid_), static_cast<long long>(sessionId_),
         static_cast<void*>(vs.get()));
  if (networkMetrix_) networkMetrix_->stop();
  if (!vs) return;

  // The last datagram of a burst still goes out, before the unregisters.
  flushPending();
  cancelTimer(pendingFlushTimer_);

  const UdpRelayInfo& info = *relayInfo_;
  for (int i = 0; i < info.srv_udp_relay_cnt; ++i) {
    auto e = info.entry(static_cast<size_t>(i));
    if (e && !e->resolvedAddress().empty()) turnUnregister(e);
  }
  cancelTimer(turnRegisterTimer_);
  // Close a little later so that the unregister datagrams leave first.
  ZRMDispatch::sharedInst.scheduleOnQueue(
      ZRMDispatch::sharedInst.serialQ(),
      [vs] {
        HXLOGI("before sk close:%p", static_cast<void*>(vs.get()));
        HXLOGI("%s", "");
        vs->close();
      },
      5);
}

void ZRMUdpSocket::stopUdpSocket() {
  std::lock_guard<std::recursive_mutex> g(socketLock_);
  innerStopSocket();
  std::atomic_store(&virtualSocket_, std::shared_ptr<VirtualUdpSocket>());
}

void ZRMUdpSocket::reachabilityChanged() {
  HXLOGI("reachabilityChanged in ZRMUdpSocket\n");
  if (!isNetworkReachable()) {
    stopUdpSocket();
  } else {
    std::lock_guard<std::recursive_mutex> g(socketLock_);
    if (!std::atomic_load(&virtualSocket_)) startUdpSocket();
  }
  if (auto d = delegate()) d->reachabilityChanged();
  if (metrix_) metrix_->markReachabilityChanged();
}

void ZRMUdpSocket::changeRelay(const std::vector<std::string>& newList) {
  std::lock_guard<std::recursive_mutex> g(socketLock_);
  UdpRelayInfo& info = *relayInfo_;
  const int oldCount = info.srv_udp_relay_cnt;
  if (static_cast<int>(newList.size()) != oldCount) {
    HXLOGE("SHOULD NOT HAPPEN: changed relay:%d(%s), old:%d(%s)", static_cast<int>(newList.size()),
           joined(newList).c_str(), oldCount, joined(info.srv_udp_relay_list).c_str());
  }
  const size_t n = std::min(newList.size(), static_cast<size_t>(oldCount));
  std::vector<size_t> changed;
  for (size_t i = 0; i < n; ++i) {
    if (newList[i] != info.srv_udp_relay_list[i]) changed.push_back(i);
  }
  if (changed.empty()) {
    HXLOGI("received change relay. But relay list is same. JUST DO check register. new: %s, old: %s",
           joined(newList).c_str(), joined(info.srv_udp_relay_list).c_str());
    startTurnRegisterTimer();
    return;
  }
  std::string indices;
  for (size_t i : changed) indices += std::to_string(i) + ",";
  HXLOGI("Received change relay. new relay:%s. changed index:%s", joined(newList).c_str(), indices.c_str());
  std::vector<std::shared_ptr<ZRMRelayDetail>> added;
  for (size_t i : changed) {
    auto d = ZRMRelayDetail::fromAddress(newList[i], static_cast<uint8_t>(i));
    if (d->isP2p) {
      HXLOGE("should not happen: server relay is a p2p relay: %d %s", static_cast<int>(i), d->address->c_str());
    }
    const std::string old = info.srv_udp_relay_list[i];
    info.srv_udp_relay_list[i] = newList[i];
    info.setEntry(i, d);
    added.push_back(d);
    HXLOGI("replaced relay from %s to %s at relay detail idx %d\n", old.c_str(), newList[i].c_str(),
           static_cast<int>(i));
  }
  if (auto vs = std::atomic_load(&virtualSocket_)) vs->addRelays(added);
  startTurnRegisterTimer();
}

void ZRMUdpSocket::setActiveParticipants(const ActiveParticipants& active) {
  std::atomic_store(&activeParticipants_, active);
  p2pRelay_->setActiveParticipants(active, relayInfo_);
}

// ===========================================================================
// Once-a-second housekeeping (the traffic statistics' tick timer source)
// ===========================================================================

std::shared_ptr<ZRMTimer> ZRMUdpSocket::makeTickTimer() {
  auto vs = std::atomic_load(&virtualSocket_);
  if (!vs || !vs->isOpen()) return nullptr;
  auto nm = networkMetrix_;
  if (nm && !nm->isStopped()) {
    const std::string relayText = (nextRandom() & 1u) ? nm->lastSecondRelayText() : std::string();
    HXLOGI("Last second send %.1fKB receive %.1fKB.\n Send per type: %s\n Recv per type: %s\n%s %lld",
           static_cast<double>(nm->out.lastValue()) / 1024.0, static_cast<double>(nm->in.lastValue()) / 1024.0,
           nm->typeOut.text().c_str(), nm->typeIn.text().c_str(), relayText.c_str(), static_cast<long long>(uid_));
  }
  if (relayInfo_->p2pRatio > 0) {
    p2pRelay_->printlog(*this);
    p2pRelay_->updateBandwidthMarginRatio(*this);
    if (nextRandom() % 3 == 0) p2pRelay_->checkTurnParticipants(*this, vs, relayInfo_);
    if (++p2pRelay_->tickCount % 10 == 0 && p2pRelay_->keepNATAlive(*this, vs, relayInfo_)) {
      ++p2pRelay_->currentTurnSeq;
      for (int i = 0; i < serverCount(); ++i) {
        if (auto e = relayInfo_->entry(static_cast<size_t>(i))) turnRegister(e);
      }
    }
  }
  return vs->createTimer();
}

// ===========================================================================
// Turn registration
// ===========================================================================

void ZRMUdpSocket::startTurnRegisterTimer() {
  std::lock_guard<std::recursive_mutex> g(socketLock_);
  auto vs = std::atomic_load(&virtualSocket_);
  if (!vs) return;
  turnRegisterRound_ = 0;
  // The rounds restart from scratch: the wait of an earlier timer must not
  // keep a second chain of rounds alive.
  cancelTimer(turnRegisterTimer_);
  auto timer = vs->createTimer();
  turnRegisterTimer_ = timer;
  std::weak_ptr<ZRMUdpSocket> weak = weak_from_this();
  timer->expires_after(std::chrono::milliseconds(hxrelay::turnRegisterCheckDelayMs(1)));
  timer->async_wait([weak, timer](const boost::system::error_code& ec) {
    if (auto self = weak.lock()) self->timerCheckTurnRegister(ec, timer);
  });
}

void ZRMUdpSocket::timerCheckTurnRegister(const boost::system::error_code& ec,
                                          const std::shared_ptr<ZRMTimer>& timer) {
  if (ec) {
    HXLOGI("timer return by message: %s\n", ec.message().c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> g(socketLock_);
  if (timer != turnRegisterTimer_) return;  // replaced by a newer round
  const int before = turnRegisterRound_.load();
  HXLOGI("timer triggered at times %d \n", before);
  const int after = before + 1;
  turnRegisterRound_ = after;
  if (before >= 21) {
    turnRegisterRound_ = -1;
    cancelTimer(turnRegisterTimer_);
    return;
  }
  if (checkTurnRegister()) return;
  if (turnRegisterTimer_) {
    std::weak_ptr<ZRMUdpSocket> weak = weak_from_this();
    auto t = turnRegisterTimer_;
    t->expires_after(std::chrono::milliseconds(hxrelay::turnRegisterCheckDelayMs(after + 1)));
    t->async_wait([weak, t](const boost::system::error_code& e) {
      if (auto self = weak.lock()) self->timerCheckTurnRegister(e, t);
    });
  } else {
    auto vs = std::atomic_load(&virtualSocket_);
    if (vs && vs->isOpen()) startTurnRegisterTimer();
  }
}

bool ZRMUdpSocket::checkTurnRegister() {
  std::lock_guard<std::recursive_mutex> g(socketLock_);
  std::string text = "check turn reg: ";
  bool all = true;
  char piece[32];
  for (int i = 0; i < serverCount(); ++i) {
    auto e = relayInfo_->entry(static_cast<size_t>(i));
    if (!e) continue;
    if (e->isRegistered()) {
      std::snprintf(piece, sizeof piece, e->isP2p ? "%d:Y(p2p)  " : "%d:Y  ", i);
    } else if (e->isP2p) {
      std::snprintf(piece, sizeof piece, "%d:N(p2p)  ", i);
    } else {
      all = false;
      turnRegister(e);
      std::snprintf(piece, sizeof piece, e->resolvedAddress().empty() ? "%d:N  " : "%d:N(dns)  ", i);
    }
    text += piece;
  }
  if (turnRegisterRound_.load() < 10) {
    HXLOGI("timer (%lld,%lld): %s\n", static_cast<long long>(uid_), static_cast<long long>(sessionId_), text.c_str());
  }
  if (all) {
    HXLOGI("all registered. cancel timer.\n");
    cancelTimer(turnRegisterTimer_);
    turnRegisterRound_ = -1;
  }
  return all;
}

void ZRMUdpSocket::turnRegister(const std::shared_ptr<ZRMRelayDetail>& relay) {
  if (relay->isP2p) {
    HXLOGW("p2p: p2p relay need not turnRegister. %d: %s", relay->index, relay->address->c_str());
    return;
  }
  auto vs = std::atomic_load(&virtualSocket_);
  if (!vs) return;

  std::string ip = getLocalIp(vs->localAddress());
  if (ip.compare(0, 4, "127.") == 0) ip = "0.0.0.0";
  {
    std::lock_guard<std::mutex> g(innerIpMutex_);
    innerIp_ = ip;
  }
  auto channel = vs->getRelayChannel(relay->address);
  uint16_t port = 0;
  if (!channel) {
    HXLOGE("turn register cannot find channel for relay :%d %s", relay->index, relay->address->c_str());
  } else {
    port = channel->localPort();
  }
  const std::string payload = turnRegisterPayload(ip, port, p2pRelay_->currentTurnSeq.load());
  auto msg = std::make_shared<ZRMUdpMessage>(1, uid_, sessionId_, 0, shared_const_buffer(payload));
  msg->seq = 0;
  msg->tid = relay->index;
  innerSend(relay->channel(), msg);
}

void ZRMUdpSocket::turnUnregister(const std::shared_ptr<ZRMRelayDetail>& relay) {
  if (relay->isP2p) return;
  auto msg = std::make_shared<ZRMUdpMessage>(3, uid_, sessionId_, 0);
  msg->seq = 0;
  msg->tid = relay->index;
  auto channel = relay->channel();
  for (int i = 0; i < 4; ++i) innerSend(channel, msg);
}

// ===========================================================================
// Relay choice
// ===========================================================================

hxrelay::RelayChoiceView ZRMUdpSocket::choiceView(bool includeP2p, PriorityTable& prio) {
  hxrelay::RelayChoiceView v;
  v.info = relayInfo_.get();
  v.candidates = serverCount() + (includeP2p ? p2pRelay_->p2pRelaySlotCount.load() : 0);
  refreshPriorities();
  for (size_t i = 0; i < prio.size(); ++i) prio[i] = priorityCache_[i].load(std::memory_order_relaxed);
  v.priorities = prio.data();
  v.priorityCount = prio.size();
  v.uid = uid_;
  if (auto p2p = p2pRelay_->p2pMetrix) {
    v.hasP2pTraffic = true;
    v.lastOutBytes = p2p->out.lastValue();
    v.lastP2pOutBytes = p2p->p2pOut.lastValue();
  }
  v.random = [] { return nextRandom(); };
  return v;
}

void ZRMUdpSocket::refreshPriorities() {
  if (!metrix_) return;
  const int64_t now = ZRMClock::nowMs();
  int64_t last = priorityRefreshMs_.load(std::memory_order_relaxed);
  if (priorityCacheFilled_.load(std::memory_order_acquire) && now >= last && now - last < 1000) return;
  // One thread refreshes; the others go on with the copy they find.
  if (!priorityRefreshMs_.compare_exchange_strong(last, now)) return;
  metrix_->suggestedRelayPriority();
  PriorityTable fresh{};
  const size_t n = metrix_->copyRelayPriorities(fresh.data(), fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) {
    priorityCache_[i].store(i < n ? fresh[i] : 0, std::memory_order_relaxed);
  }
  priorityCacheFilled_.store(true, std::memory_order_release);
}

std::shared_ptr<ZRMRelayDetail> ZRMUdpSocket::selectPriorRelay(bool includeP2p) {
  PriorityTable prio;
  return hxrelay::selectPriorRelay(choiceView(includeP2p, prio));
}

std::vector<std::shared_ptr<ZRMRelayDetail>> ZRMUdpSocket::bestPriorRelays(bool includeP2p) {
  PriorityTable prio;
  return hxrelay::bestPriorRelays(choiceView(includeP2p, prio));
}

std::shared_ptr<ZRMRelayDetail> ZRMUdpSocket::selectBestPriorRelay(bool includeP2p) {
  PriorityTable prio;
  return hxrelay::selectBestPriorRelay(choiceView(includeP2p, prio));
}

// ===========================================================================
// Sending
// ===========================================================================

void ZRMUdpSocket::innerSend(const std::shared_ptr<VirtualChannel>& channel, const std::shared_ptr<ZRMUdpMessage>& msg) {
  if (!channel || !channel->isOpen()) {
    HXLOGI("drop to-send udp msg type %d, from %ld, to %ld, payload size:%d\n", msg->type,
           static_cast<long>(msg->from), static_cast<long>(msg->dest), static_cast<int>(msg->payload.size()));
    return;
  }
  const uint16_t size = wireSize(*msg);
  channel->write(msg);
  if (metrix_) metrix_->countSentUmsg(msg);
  if (auto nm = networkMetrix_) {
    nm->addRelayOut(size, msg->tid);
    nm->typeOut.add(msg->type, size);
  }
}

bool ZRMUdpSocket::restartIfClosedOrSilent() {
  auto vs = std::atomic_load(&virtualSocket_);
  if (vs && !vs->isOpen()) {
    if (reachabilityConnection_.connected() && ++gClosedDropCount > 500) {
      gClosedDropCount = 0;
      HXLOGE("socket is closed");
      std::printf("socket is closed\n");
      if (networkState_ && isNetworkReachable()) {
        std::lock_guard<std::recursive_mutex> g(socketLock_);
        if (std::atomic_load(&virtualSocket_)) {
          std::printf("closed udp socket restarting...\n");
          innerStopSocket();
          startUdpSocket();
          std::printf("closed udp socket restarted\n");
        }
      }
    }
    return true;
  }

  if (metrix_ && metrix_->isReceiveStalled() && ZRMClock::serverNowMs() - metrix_->lastReceiveTime() >= 5000 &&
      networkState_ && isNetworkReachable()) {
    HXLOGE("\xB3\xAC\xB9\xFD" "5\xC3\xEB\xC3\xBB\xD3\xD0\xCA\xD5\xB5\xBD\xCA\xFD\xBE\xDD\xA3\xAC"
           "restart udpSocket, lastReceive:%lld",
           static_cast<long long>(metrix_->lastReceiveTime()));
    std::lock_guard<std::recursive_mutex> g(socketLock_);
    if (std::atomic_load(&virtualSocket_)) {
      const int64_t now = ZRMClock::serverNowMs();
      int64_t last = metrix_->lastReceiveTime();
      if (now - last >= 5000) last += 4000;
      while (now - last > 1000) last += 1000;
      metrix_->setLastReceiveTime(last);
      std::printf("udp socket restarting...\n");
      innerStopSocket();
      startUdpSocket();
      std::printf("udp socket restarted\n");
    }
    return true;
  }
  return false;
}

void ZRMUdpSocket::sendUmsg(const std::shared_ptr<ZRMUdpMessage>& msg) {
  if (!msg) return;
  if (restartIfClosedOrSilent()) return;
  const UdpRelayInfo& info = *relayInfo_;
  if (info.tableSize() == 0) {
    if (gNoRelayCount.fetch_add(1) % 201 == 0) {
      HXLOGE("no relay in relay table, drop msg type %d", msg->type);
    }
    return;
  }
  const int srv = serverCount();
  const uint8_t type = msg->type;

  if (type == 33 || type == 53) {
    for (auto& e : bestPriorRelays(false)) {
      msg->seq = 0;
      msg->tid = e->index;
      if (!e->isP2p && e->index < srv && e->isRegistered()) innerSend(e->channel(), msg);
    }
    return;
  }
  if (isNackType(type) || type == 35) {
    const size_t n = isNackType(type) ? info.tableSize() : static_cast<size_t>(srv);
    for (size_t i = 0; i < n; ++i) {
      auto e = info.entry(i);
      if (!e) continue;
      msg->seq = 0;
      msg->tid = e->index;
      if (!e->isP2p && e->index < srv && e->isRegistered()) innerSend(e->channel(), msg);
    }
    return;
  }
  if (type == 40) {
    const size_t n = std::min(info.tableSize(), static_cast<size_t>(srv + p2pRelay_->p2pRelaySlotCount.load()));
    for (size_t i = 0; i < n; ++i) {
      auto e = info.entry(i);
      if (!e) continue;
      msg->seq = 0;
      msg->tid = e->index;
      if (!e->isRegistered()) continue;
      if (e->isP2p) {
        p2pRelay_->send(e, msg, *this);
      } else {
        innerSend(e->channel(), msg);
      }
    }
    return;
  }
  if (isPairType(type)) {
    std::shared_ptr<ZRMUdpMessage> held;
    {
      std::lock_guard<std::recursive_mutex> g(socketLock_);
      if (!pendingStreamMsg_) {
        pendingStreamMsg_ = msg->copy();
        pendingSinceMs_ = ZRMClock::steadyMs();
        armPendingFlush();
        return;
      }
      held.swap(pendingStreamMsg_);
    }
    sendPair(std::move(held), msg);
    return;
  }

  auto relay = selectPriorRelay(false);
  if (!relay) {
    HXLOGE("cannot find relay to send msg:%lld, type %d, size:%d", static_cast<long long>(msg->from), type,
           static_cast<int>(wireSize(*msg)));
    return;
  }
  if (relay->isP2p) {
    p2pRelay_->send(relay, msg, *this);
  } else {
    msg->seq = 0;
    msg->tid = relay->index;
    innerSend(relay->channel(), msg);
  }
}

void ZRMUdpSocket::armPendingFlush() {
  // Called under socketLock_.
  if (pendingFlushArmed_ || !pendingFlushTimer_) return;
  pendingFlushArmed_ = true;
  const int64_t waited = ZRMClock::steadyMs() - pendingSinceMs_;
  const int64_t left = std::max<int64_t>(1, gPendingFlushMs.load() - waited);
  std::weak_ptr<ZRMUdpSocket> weak = weak_from_this();
  auto t = pendingFlushTimer_;
  t->expires_after(std::chrono::milliseconds(left));
  t->async_wait([weak, t](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!self) return;
    std::unique_lock<std::recursive_mutex> g(self->socketLock_);
    if (t != self->pendingFlushTimer_) return;
    self->pendingFlushArmed_ = false;
    if (ec || !self->pendingStreamMsg_) return;
    if (ZRMClock::steadyMs() - self->pendingSinceMs_ < gPendingFlushMs.load()) {
      self->armPendingFlush();
      return;
    }
    g.unlock();
    self->flushPending();
  });
}

void ZRMUdpSocket::flushPending() {
  std::shared_ptr<ZRMUdpMessage> held;
  {
    std::lock_guard<std::recursive_mutex> g(socketLock_);
    held.swap(pendingStreamMsg_);
  }
  // Alone, the datagram still travels as a pair: twice under one seq, as
  // receivers count two datagrams per seq when they estimate loss.
  if (held) {
    auto twin = held->copy();
    sendPair(std::move(held), twin);
  }
}

void ZRMUdpSocket::sendPair(std::shared_ptr<ZRMUdpMessage> held, const std::shared_ptr<ZRMUdpMessage>& cur) {
  bool includeP2p = held->dest == 0 && (!cur || cur->dest == 0);
  const bool best = held->type == 20 || held->dest != 0 || (cur && (cur->type == 20 || cur->dest != 0));
  auto choose = [&](bool p2p) { return best ? selectBestPriorRelay(p2p) : selectPriorRelay(p2p); };

  auto relay = choose(includeP2p);
  if (!relay) {
    if (++gPairFailCount > 200) {
      HXLOGE("failed to send umsg, relay = nil. includeP2p:%d", includeP2p ? 1 : 0);
      gPairFailCount = 0;
    }
    includeP2p = !includeP2p;
    relay = choose(includeP2p);
    if (!relay) {
      if (gPairFailCount.load() == 0) {
        HXLOGE("failed to send umsg after !includeP2p:%d. best selected:%d", includeP2p ? 1 : 0, best ? 1 : 0);
      }
      if (best) relay = selectPriorRelay(includeP2p);
      if (!relay) relay = relayInfo_->entry(0);
    }
  }
  if (!relay) return;  // empty table: nothing to send through

  const uint16_t t = serverTime16();
  held->time = t;
  held->tid = relay->index;
  if (cur) {
    cur->time = t;
    cur->tid = relay->index;
  }
  sendPairThrough(relay, held, cur, t, true);
  if (cur) sendSecondPath(held, cur, t);
}

void ZRMUdpSocket::sendPairToServerRelay(const std::shared_ptr<ZRMRelayDetail>& relay,
                                         const std::shared_ptr<ZRMUdpMessage>& held,
                                         const std::shared_ptr<ZRMUdpMessage>& cur, uint16_t t) {
  held->clearFlags(ZRMUdpMessage::kFlagP2pRelay);
  if (cur) cur->clearFlags(ZRMUdpMessage::kFlagP2pRelay);
  const uint16_t s = static_cast<uint16_t>(relay->sendSeq.fetch_add(1) + 1);
  held->seq = s;
  held->tid = relay->index;
  if (cur) {
    cur->seq = s;
    cur->tid = relay->index;
  }
  relay->lastSendTime = static_cast<int16_t>(t);
  auto channel = relay->channel();
  innerSend(channel, held);
  if (cur) innerSend(channel, cur);
}

bool ZRMUdpSocket::sendPairThrough(const std::shared_ptr<ZRMRelayDetail>& relay,
                                   const std::shared_ptr<ZRMUdpMessage>& held,
                                   const std::shared_ptr<ZRMUdpMessage>& cur, uint16_t t, bool allowFallback) {
  auto participant = relay->isP2p ? relay->correspondParticipant() : nullptr;
  if (!participant) {
    sendPairToServerRelay(relay, held, cur, t);
    return true;
  }
  const uint16_t s = static_cast<uint16_t>(participant->relaySendSeq.fetch_add(1) + 1);
  held->seq = s;
  if (cur) cur->seq = s;
  bool fallback = false;
  if (!p2pRelay_->send(relay, held, *this)) {
    fallback = true;
  } else {
    relay->lastSendTime = static_cast<int16_t>(t);
    if (cur && !p2pRelay_->send(relay, cur, *this)) {
      std::string name = allowFallback ? "nulladdr" : "null addr";
      auto vs = std::atomic_load(&virtualSocket_);
      if (auto ch = participant->channel(); ch && vs) {
        if (auto n = vs->channelName(ch)) name = *n;
      }
      HXLOGE("last stream msg send to p2p relay success but current failed. relay:%d :%lld: %s.", relay->index,
             static_cast<long long>(participant->uid), name.c_str());
      fallback = true;
    }
  }
  if (!fallback || !allowFallback) return !fallback;
  auto server = selectPriorRelay(false);
  // No server relay to fall back to: the pair is dropped rather than sent
  // through a missing entry.
  if (!server) return false;
  sendPairToServerRelay(server, held, cur, t);
  return true;
}

void ZRMUdpSocket::sendSecondPath(const std::shared_ptr<ZRMUdpMessage>& held, const std::shared_ptr<ZRMUdpMessage>& cur,
                                  uint16_t t) {
  const int32_t p = metrix_ ? metrix_->permitBitrate() : 0;
  const int limit = p > 300 ? 200 : 150;
  const int idle = p > 300 ? 1000 : 2000;
  if (wireSize(*held) >= limit || wireSize(*cur) >= limit) return;

  const UdpRelayInfo& info = *relayInfo_;
  int n = serverCount();
  if (info.p2pRatio >= 1) n += p2pRelay_->p2pRelaySlotCount.load();
  for (int i = 0; i < n; ++i) {
    auto e = info.entry(static_cast<size_t>(i));
    if (!e) continue;
    if (e->isP2p && !e->correspondParticipant()) {
      auto d = p2pRelay_->correspondParticipantOfTid(i, info);
      if (!d) continue;
      e->setCorrespondParticipant(d);
    }
    if (!e->isRegistered()) continue;
    const int16_t since = static_cast<int16_t>(static_cast<uint16_t>(t - static_cast<uint16_t>(e->lastSendTime.load())));
    if (since <= idle) continue;
    held->tid = e->index;
    cur->tid = e->index;
    sendPairThrough(e, held, cur, t, false);
    return;
  }
}

// ===========================================================================
// Receiving
// ===========================================================================

ZRMLogSampler ZRMUdpSocket::foreignControlLog{50};

bool ZRMUdpSocket::fromRelayChannel(const std::shared_ptr<ZRMRelayDetail>& entry,
                                    const std::shared_ptr<VirtualChannel>& channel,
                                    const std::shared_ptr<ZRMUdpMessage>& msg) {
  // Two entries may name one relay (one host under two names): they then
  // share the endpoint, and the UDP layer hands us the channel of either.
  if (entry && !entry->isP2p && channel) {
    auto own = entry->channel();
    if (own && (own == channel || own->sameEndpoint(*channel))) return true;
  }
  if (foreignControlLog.take()) {
    HXLOGW("drop relay control type %d with tid %d: not from that relay's address", msg->type, msg->tid);
  }
  return false;
}

bool ZRMUdpSocket::isRepeatedNack(const std::shared_ptr<ZRMUdpMessage>& msg) {
  const int64_t now = ZRMClock::steadyMs();
  std::lock_guard<std::mutex> g(nackMutex_);
  while (!recentNacks_.empty() &&
         (recentNacks_.size() >= kRecentNackLimit || now - recentNacks_.front().atMs > kRecentNackWindowMs)) {
    recentNackSet_.erase(recentNacks_.front().key);
    recentNacks_.pop_front();
  }
  NackKey key{msg->from, msg->payload};
  if (recentNackSet_.count(key)) return true;
  recentNackSet_.insert(key);
  recentNacks_.push_back({std::move(key), now});
  return false;
}

ZRMLogSampler ZRMUdpSocket::foreignMediaLog{50};
ZRMLogSampler ZRMUdpSocket::wrongTidLog{50};

bool ZRMUdpSocket::fromServerRelay(const std::shared_ptr<VirtualChannel>& channel) {
  if (!channel) return false;
  UdpRelayInfo& info = *relayInfo_;
  for (int i = 0; i < info.srv_udp_relay_cnt && static_cast<size_t>(i) < info.tableSize(); ++i) {
    auto e = info.entry(static_cast<size_t>(i));
    if (!e || e->isP2p) continue;
    auto own = e->channel();
    if (own && (own == channel || own->sameEndpoint(*channel))) return true;
  }
  return false;
}

bool ZRMUdpSocket::fromMediaPath(const std::shared_ptr<VirtualChannel>& channel) {
  if (!channel) return false;
  return fromServerRelay(channel) || p2pRelay_->onConfirmedPath(channel);
}

void ZRMUdpSocket::passOn(std::shared_ptr<ZRMUdpMessage>& msg) {
  if (auto d = delegate()) d->receivedUmsg(msg);
}

void ZRMUdpSocket::receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> msg) {
  if (!msg) return;
  auto vs = std::atomic_load(&virtualSocket_);
  if (!vs) return;

  UdpRelayInfo& info = *relayInfo_;
  const int srv = info.srv_udp_relay_cnt;
  const int slots = p2pRelay_->p2pRelaySlotCount.load();
  const int n = srv + slots;
  const uint8_t type = msg->type;
  const int tid = msg->tid;
  if (tid >= n && type != 6 && type != 7 && type != 8) {
    if (wrongTidLog.take()) {
      HXLOGW(
          "umsg with wrong tid %d in user %lld. type:%d. from:%lld. session:%lld. payload size:%ld.isRelay:%d. My max "
          "p2p relay num:%d, tid num:%d\n",
          tid, static_cast<long long>(uid_), type, static_cast<long long>(msg->from),
          static_cast<long long>(msg->session), static_cast<long>(msg->payload.size()),
          msg->hasFlags(ZRMUdpMessage::kFlagP2pRelay) ? 1 : 0, slots, n);
    }
    return;
  }
  // Whatever comes back on a direct path, reports and heartbeats included,
  // shows that the path still carries datagrams.
  if (channel && !fromServerRelay(channel)) p2pRelay_->heardOn(channel);
  if (msg->hasFlags(ZRMUdpMessage::kFlagP2pRelay) && !p2pRelay_->p2pRelayHandleMessage(msg, *this, channel)) return;
  // Any UDP endpoint can reach the socket: what speaks for a member must come
  // through a relay or that member's (or a P2P relay's) confirmed path.
  if (type >= 20 && !fromMediaPath(channel)) {
    if (foreignMediaLog.take()) {
      HXLOGW("drop type %d claiming from:%lld tid %d: not from a relay or a confirmed direct path", type,
             static_cast<long long>(msg->from), tid);
    }
    return;
  }

  const uint16_t size = wireSize(*msg);
  if (tid >= srv) {
    if (static_cast<size_t>(tid) >= info.tableSize()) {
      if (wrongTidLog.take()) {
        HXLOGW("udp msg tid %d larger than relay detail size:%d", tid, static_cast<int>(info.tableSize()));
      }
    } else if (auto e = info.entry(static_cast<size_t>(tid))) {
      auto d = e->correspondParticipant();
      if (!d) {
        d = p2pRelay_->correspondParticipantOfTid(tid, info);
        if (d) e->setCorrespondParticipant(d);
      }
      if (d) {
        if (auto p2p = p2pRelay_->p2pMetrix) p2p->addP2pIn(size, tid - srv);
        if (type != 0) d->lastReceiveTime = ZRMClock::nowMs();
        if (type >= 20) d->lastMediaTime = d->lastReceiveTime.load();
      }
    }
  }

  if (metrix_) metrix_->processReceivedUmsg(msg);
  if (auto nm = networkMetrix_) {
    if (tid < srv) {
      nm->addRelayIn(size, tid);
    } else {
      nm->in.add(size);
    }
    nm->typeIn.add(type, size);
  }

  auto entry = static_cast<size_t>(tid) < info.tableSize() ? info.entry(static_cast<size_t>(tid)) : nullptr;
  switch (type) {
    case 2:
      if (fromRelayChannel(entry, channel, msg)) entry->registered = true;
      return;
    case 4:
      if (!fromRelayChannel(entry, channel, msg)) return;
      if (entry->registered && turnRegisterRound_.load() == -1) {
        entry->registered = false;
        startTurnRegisterTimer();
      } else {
        HXLOGI("received RegNoExist from %s, but relay reg status:%d and timer repart time:%d",
               entry->address->c_str(), entry->registered ? 1 : 0, turnRegisterRound_.load());
      }
      return;
    case 5:
    case 11:
    case 12:
      if (!fromRelayChannel(entry, channel, msg)) return;
      p2pRelay_->receiveP2pRelayNegotiateMsg(channel, msg, *this, vs);
      return;
    case 6:
    case 7:
    case 8:
    case 9:
      p2pRelay_->receiveP2pRelayNegotiateMsg(channel, msg, *this, vs);
      return;
    case 10:
      if (!fromRelayChannel(entry, channel, msg)) return;
      HXLOGI("p2p: receive turnRegChange from tid:%d, retry turnRegister and expect a new turn info. %lld", tid,
             static_cast<long long>(uid_));
      if (entry->isRegistered() && turnRegisterRound_.load() == -1) turnRegister(entry);
      return;
    case 14: {
      HXLOGI("p2p: receive p2p heartbeat from:%lld", static_cast<long long>(msg->from));
      std::lock_guard<std::mutex> g(p2pRelay_->p2pLock);
      auto it = p2pRelay_->turnParticipants.find(msg->from);
      if (it == p2pRelay_->turnParticipants.end() || !it->second) return;
      // Only the participant's confirmed direct path keeps it alive.
      auto& d = *it->second;
      auto ch = d.channel();
      if (d.p2pSuccess && ch && channel && (ch == channel || ch->sameEndpoint(*channel))) {
        d.lastReceiveTime = ZRMClock::nowMs();
      } else if (ZRMUdpSocketP2PRelayImpl::foreignHeartbeatLog.take()) {
        HXLOGW("p2p: ignore p2p heartbeat claiming from:%lld not on its direct path", static_cast<long long>(msg->from));
      }
      return;
    }
    case 32:
    case 52:
    case 61:
    case 63:
      if (isRepeatedNack(msg)) return;
      passOn(msg);
      return;
    default:
      passOn(msg);
      return;
  }
}
