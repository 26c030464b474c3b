#include "zrmsdwan/metrix/HXNetworkMetrix.h"

#include <algorithm>
#include <cstdio>

#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// MetrixTypeCounters

const char* MetrixTypeCounters::nameOf(int index) {
  // Built once per process, on first use.
  static const std::array<const char*, kSize> names = [] {
    std::array<const char*, kSize> n{};
    n[20] = "audio";
    n[30] = "pframe";
    n[31] = "iframe";
    n[50] = "thumb_pframe";
    n[51] = "thumb_iframe";
    n[60] = "nonuni_data";
    n[62] = "uni_data";
    return n;
  }();
  if (index < 0 || index >= kSize) return nullptr;
  return names[index];
}

void MetrixTypeCounters::zero() {
  for (int i = 0; i < kSize; ++i) {
    bytes[i].store(0);
    counts[i].store(0);
    lastBytes[i].store(0);
    lastCounts[i].store(0);
  }
}

bool MetrixTypeCounters::add(int type, int bytesCount) {
  const int index = std::clamp(type, 0, kSize - 1);
  bytes[index].fetch_add(bytesCount, std::memory_order_relaxed);
  counts[index].fetch_add(1, std::memory_order_relaxed);
  if (owner) owner->onValueAdd();
  return true;
}

void MetrixTypeCounters::tick() {
  for (int i = 0; i < kSize; ++i) {
    lastBytes[i].store(bytes[i].exchange(0, std::memory_order_acq_rel), std::memory_order_release);
    lastCounts[i].store(counts[i].exchange(0, std::memory_order_acq_rel), std::memory_order_release);
  }
}

std::string MetrixTypeCounters::text() const {
  std::string s = "[";
  char buf[96];
  for (int i = 0; i < kSize; ++i) {
    const int b = lastBytes[i].load(std::memory_order_acquire);
    if (b == 0) continue;
    const char* name = nameOf(i);
    if (name) std::snprintf(buf, sizeof buf, "%d(%s):%d , %d ; ", i, name, b, lastCounts[i].load());
    else std::snprintf(buf, sizeof buf, "%d:%d , %d ; ", i, b, lastCounts[i].load());
    s += buf;
  }
  s += "]";
  return s;
}

// ---------------------------------------------------------------------------
// HXNetworkMetrix

HXNetworkMetrix::HXNetworkMetrix(TimerSource source)
    : out(this), in(this), typeIn(this), typeOut(this), timerSource(std::move(source)) {
  HXLOGI("HXNetworkMetrix inited");
}

HXNetworkMetrix::~HXNetworkMetrix() { cancelTimer(true); }

void HXNetworkMetrix::cancelTimer(bool drop) {
  // Under the lock schedule() arms the timer with: one timer's operations
  // must not run on two threads at once (a stop from the owner's thread
  // meets the tick re-arming on the socket's thread).
  std::lock_guard<std::mutex> g(timerLock);
  if (!tickTimer) return;
  // Never throws: a failing cancel is logged and the timer is let go.
  boost::system::error_code ec;
  tickTimer->cancel(ec);
  if (ec) HXLOGE("cancel tick timer failed: %s", ec.message().c_str());
  if (drop) tickTimer.reset();
}

void HXNetworkMetrix::stop() {
  MetrixSameTickBase::stop();
  cancelTimer(true);
}

void HXNetworkMetrix::reset() {
  out.reset();
  in.reset();
  typeIn.zero();
  typeOut.zero();
  cancelTimer(false);
}

void HXNetworkMetrix::onTick(int64_t nowMs) {
  out.onTick(nowMs);
  in.onTick(nowMs);
  typeIn.tick();
  typeOut.tick();
}

void HXNetworkMetrix::schedule(int64_t periodMs, std::function<void()> task) {
  std::shared_ptr<ZRMTimer> timer = timerSource();  // an empty source throws bad_function_call
  if (!timer) {
    {
      std::lock_guard<std::mutex> g(timerLock);
      tickTimer.reset();
    }
    tickNotArmed();
    stop();
    return;
  }
  // Armed under the lock cancelTimer() takes (no handler runs inside these
  // calls, so holding it is safe).
  std::lock_guard<std::mutex> g(timerLock);
  tickTimer = timer;
  timer->expires_after(std::chrono::milliseconds(periodMs));
  // The handler keeps the timer alive; a cancelled wait still runs the task,
  // which then finds the object stopped.
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code&) { task(); });
}

// ---------------------------------------------------------------------------
// Relay counters

namespace {

std::vector<std::unique_ptr<BytesMetrix>> makeCounters(MetrixSameTickBase* owner, int n) {
  std::vector<std::unique_ptr<BytesMetrix>> v;
  for (int i = 0; i < n; ++i) v.push_back(std::make_unique<BytesMetrix>(owner));
  return v;
}

std::string kbText(int64_t bytesCount) {
  if (bytesCount == 0) return "0";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytesCount) / 1024.0);
  return buf;
}

// Counts bytes on one relay or slot and on the side's total; false, counting
// nothing, when index names none of them.
bool addToSlot(const std::vector<std::unique_ptr<BytesMetrix>>& v, int index, int bytesCount, BytesMetrix& total) {
  if (index < 0 || index >= static_cast<int>(v.size())) return false;
  v[static_cast<size_t>(index)]->add(bytesCount);
  total.add(bytesCount);
  return true;
}

// One side of lastSecondRelayText: the entries, then what the total holds
// beyond them (bytes that did not come through a server relay).
std::string lastSecondSide(const std::vector<std::unique_ptr<BytesMetrix>>& v, const BytesMetrix& total) {
  std::string s;
  int64_t sum = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const int64_t l = v[i]->lastValue();
    sum += l;
    s += kbText(l);
    s += (i + 1 == v.size()) ? "; " : ", ";
  }
  const int64_t t = total.lastValue();
  if (t > sum) s += kbText(t - sum);
  return s;
}

std::string totalText(int64_t t, int64_t whole) {
  char buf[64];
  const double pct = whole > 0 ? static_cast<double>(t) * 100.0 / static_cast<double>(whole) : 0.0;
  std::snprintf(buf, sizeof buf, "%lld(%.0f%%)", static_cast<long long>(t / 1048576), pct);
  return buf;
}

std::string historySide(const std::vector<std::unique_ptr<BytesMetrix>>& v, const BytesMetrix& total) {
  std::string s;
  const int64_t whole = total.total();
  int64_t sum = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i]->count() > 0) {
      const int64_t t = v[i]->total();
      sum += t;
      s += totalText(t, whole);
    } else {
      s += "0(0%)";
    }
    s += (i + 1 == v.size()) ? "; " : ", ";
  }
  if (whole - sum > whole / 1000) s += totalText(whole - sum, whole);
  return s;
}

}  // namespace

HXNetworkWithSrvRelayMetrix::HXNetworkWithSrvRelayMetrix(TimerSource source, int relayCount)
    : HXNetworkMetrix(std::move(source)),
      relayOut(makeCounters(this, std::max(relayCount, 0))),
      relayIn(makeCounters(this, std::max(relayCount, 0))) {}

HXNetworkWithSrvRelayMetrix::~HXNetworkWithSrvRelayMetrix() { cancelTimer(true); }

void HXNetworkWithSrvRelayMetrix::reset() {
  HXNetworkMetrix::reset();
  for (auto& c : relayOut) c->reset();
  for (auto& c : relayIn) c->reset();
}

void HXNetworkWithSrvRelayMetrix::onTick(int64_t nowMs) {
  HXNetworkMetrix::onTick(nowMs);
  for (auto& c : relayOut) c->onTick(nowMs);
  for (auto& c : relayIn) c->onTick(nowMs);
}

void HXNetworkWithSrvRelayMetrix::addRelayOut(int bytesCount, int relayIndex) {
  if (!addToSlot(relayOut, relayIndex, bytesCount, out)) {
    HXLOGE("relay out tid invalid: %d, should less than :%d", relayIndex, static_cast<int>(relayOut.size()));
  }
}

void HXNetworkWithSrvRelayMetrix::addRelayIn(int bytesCount, int relayIndex) {
  if (!addToSlot(relayIn, relayIndex, bytesCount, in)) {
    HXLOGE("relay in tid invalid: %d, should less than :%d", relayIndex, static_cast<int>(relayIn.size()));
  }
}

std::string HXNetworkWithSrvRelayMetrix::lastSecondRelayText() {
  if (out.lastValue() == 0 && in.lastValue() == 0) return {};
  return "In:[" + lastSecondSide(relayIn, in) + "]KB; Out:[" + lastSecondSide(relayOut, out) + "]KB";
}

std::string HXNetworkWithSrvRelayMetrix::historyRelayText() {
  if (in.count() == 0 && out.count() == 0) return {};
  return "In:[" + historySide(relayIn, in) + "]MB; Out:[" + historySide(relayOut, out) + "]MB";
}

// ---------------------------------------------------------------------------
// P2P counters

HXNetworkWithP2pRelayMetrix::HXNetworkWithP2pRelayMetrix(TimerSource source, int relayCount, int slotCount)
    : HXNetworkWithSrvRelayMetrix(std::move(source), relayCount),
      forwardOut(this),
      forwardIn(this),
      p2pOut(this),
      p2pIn(this),
      p2pOutPerSlot(makeCounters(this, std::max(slotCount, 0))),
      p2pInPerSlot(makeCounters(this, std::max(slotCount, 0))) {}

HXNetworkWithP2pRelayMetrix::~HXNetworkWithP2pRelayMetrix() { cancelTimer(true); }

void HXNetworkWithP2pRelayMetrix::reset() {
  HXNetworkWithSrvRelayMetrix::reset();
  forwardOut.reset();
  forwardIn.reset();
  p2pOut.reset();
  p2pIn.reset();
  for (auto& c : p2pOutPerSlot) c->reset();
  for (auto& c : p2pInPerSlot) c->reset();
}

void HXNetworkWithP2pRelayMetrix::onTick(int64_t nowMs) {
  HXNetworkWithSrvRelayMetrix::onTick(nowMs);
  forwardOut.onTick(nowMs);
  forwardIn.onTick(nowMs);
  p2pOut.onTick(nowMs);
  p2pIn.onTick(nowMs);
  for (auto& c : p2pOutPerSlot) c->onTick(nowMs);
  for (auto& c : p2pInPerSlot) c->onTick(nowMs);
}

void HXNetworkWithP2pRelayMetrix::addP2pOut(int bytesCount, int slot) {
  if (!addToSlot(p2pOutPerSlot, slot, bytesCount, p2pOut)) {
    HXLOGE("p2p out tid invalid: %d, should less than :%d", slot, static_cast<int>(p2pOutPerSlot.size()));
  }
}

void HXNetworkWithP2pRelayMetrix::addP2pIn(int bytesCount, int slot) {
  if (!addToSlot(p2pInPerSlot, slot, bytesCount, p2pIn)) {
    HXLOGE("p2p in tid invalid: %d, should less than :%d", slot, static_cast<int>(p2pInPerSlot.size()));
  }
}
