#include "zrmsdwan/metrix/ZRMMetrixMember.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "zrmsdwan/metrix/MetrixGbkTexts.h"
#include "zrmsdwan/metrix/MetrixUtil.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

template <typename D, typename R>
void pushBounded(D& history, const R& record, size_t limit) {
  history.push_back(record);
  while (history.size() > limit) history.pop_front();
}

// Stores a non-null record under the member's lock.
template <typename D, typename R>
void storeBounded(std::recursive_mutex& lock, D& history, const R& record, size_t limit) {
  if (!record) return;
  Guard g(lock);
  pushBounded(history, record, limit);
}

// Reads one field under the member's lock.
template <typename T>
T readLocked(std::recursive_mutex& lock, const T& field) {
  Guard g(lock);
  return field;
}

// Size of one history under the member's lock.
template <typename D>
size_t sizeLocked(std::recursive_mutex& lock, const D& history) {
  Guard g(lock);
  return history.size();
}

// NACK records of the given kind at most window ms old, and the bytes they
// resent.
template <typename D>
int countNacks(const D& nacks, uint8_t kind, int64_t window, int64_t& resent) {
  const int64_t now = ZRMClock::serverNowMs();
  int c = 0;
  for (const auto& n : nacks) {
    if (n->kind == kind && now - n->timestamp <= window) {
      ++c;
      resent += n->resentBytes;
    }
  }
  return c;
}

std::atomic<uint32_t> gOldRttDrops{0};

}  // namespace

std::shared_ptr<ZRMMetrixMember> ZRMMetrixMember::create() {
  return std::shared_ptr<ZRMMetrixMember>(new ZRMMetrixMember());
}

ZRMMetrixMember::~ZRMMetrixMember() = default;

void ZRMMetrixMember::setDelegate(std::weak_ptr<ZRMMetrixDelegate> d) {
  Guard g(lock);
  delegate = std::move(d);
}

// ---------------------------------------------------------------------------
// Storing

void ZRMMetrixMember::reportDataDown(const std::shared_ptr<ZRMMetrixDataDown>& d) {
  if (!d) return;
  Guard g(lock);
  if (!dataDowns.empty()) {
    const auto& last = dataDowns.back();
    if (last->recvBytes == d->recvBytes && last->timeSpan == d->timeSpan && last->bandwidth == d->bandwidth) return;
  }
  pushBounded(dataDowns, d, kMaxDowns);
}

void ZRMMetrixMember::reportDataUp(const std::shared_ptr<ZRMMetrixDataUp>& d) {
  storeBounded(lock, dataUps, d, kMaxUps);
}

void ZRMMetrixMember::reportDataRTT(const std::shared_ptr<ZRMMetrixDataRTT>& d) {
  storeBounded(lock, dataRTTs, d, kMaxRTTs);
}

void ZRMMetrixMember::reportDataRelayPerformance(const std::shared_ptr<ZRMMetrixDataRelayPerformance>& d) {
  storeBounded(lock, dataRelayPerformances, d, kMaxRelayPerformances);
}

void ZRMMetrixMember::reportDataNack(const std::shared_ptr<ZRMMetrixDataNack>& d) {
  storeBounded(lock, dataNacks, d, kMaxNacks);
}

void ZRMMetrixMember::reportDataUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& n) {
  if (!n) return;
  Guard g(lock);
  uiOfMeCache.reset();
  auto d = delegate.lock();
  if (d) {
    const int64_t u = uid.load();
    const auto& p = dataUILayout;
    if (p) {
      if (!p->isCameraOn() && n->isCameraOn()) d->onEvent(50, u);
      if (p->isCameraOn() && !n->isCameraOn()) d->onEvent(51, u);
      if (!p->isMuted() && n->isMuted()) d->onEvent(60, u);
      if (p->isMuted() && !n->isMuted()) d->onEvent(61, u);
    } else {
      d->onEvent(n->isCameraOn() ? 50 : 51, u);
      d->onEvent(n->isMuted() ? 60 : 61, u);
    }
  }
  dataUILayout = n;
}

void ZRMMetrixMember::reportDataUILayoutExtra(const shared_const_buffer& block) {
  Guard g(lock);
  if (!dataUILayout) {
    HXLOGE("should not happen: uilayout extra should be followed by UIlayout. %lld.", static_cast<long long>(uid.load()));
    return;
  }
  // The stored record is shared with readers on other threads, so the block
  // goes into a copy that then replaces it.
  auto copy = std::make_shared<ZRMMetrixDataUILayout>(*dataUILayout);
  copy->initExtra(block);
  dataUILayout = std::move(copy);
}

void ZRMMetrixMember::addHitchhikeCount(int used, int offered) {
  hitchhikeUsed.fetch_add(used, std::memory_order_relaxed);
  hitchhikeOffered.fetch_add(offered, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Round trips

ZRMMetrixMember::RelayRtts ZRMMetrixMember::RTT() {
  RelayRtts r;
  r.fill(-1);
  Guard g(lock);
  if (dataRTTs.empty()) return r;
  const auto& rec = dataRTTs.back();
  const int64_t now = ZRMClock::serverNowMs();
  if (now - rec->timestamp >= 5000) {
    if (gOldRttDrops.fetch_add(1) % 40 == 0) {
      HXLOGI("(1/40) drop user %lld rtt because too old. time:%lld, now:%lld\n", static_cast<long long>(uid.load()),
             static_cast<long long>(rec->timestamp), static_cast<long long>(now));
    }
    return r;
  }
  const size_t n = std::min<size_t>(rec->relayRtts.size(), kRelays);
  for (size_t i = 0; i < n; ++i) r[i] = rec->relayRtts[i];
  return r;
}

int ZRMMetrixMember::avgRTT() {
  const RelayRtts all = RTT();
  std::vector<int> v;
  for (int16_t x : all) {
    if (x != -1) v.push_back(x);
  }
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t k = std::min<size_t>(3, v.size());
  int sum = 0;
  for (size_t i = 0; i < k; ++i) sum += v[i];
  return sum / static_cast<int>(k);
}

ZRMMetrixMember::RelayRtts ZRMMetrixMember::relayRttsFromUps() {
  RelayRtts r;
  r.fill(-1);
  Guard g(lock);
  const int64_t now = ZRMClock::serverNowMs();
  for (auto it = dataUps.rbegin(); it != dataUps.rend(); ++it) {
    const auto& u = *it;
    if (now - u->timestamp > 5000) break;
    if (u->viaPeerRelay || u->tid >= kRelays || r[u->tid] != -1) continue;
    if (u->rtt != -1) r[u->tid] = u->rtt;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Bandwidths

int ZRMMetrixMember::damp(int bw) {
  if (bw <= 400) return bw;
  const int j = std::min(jitterCount(), 8);
  return static_cast<int>(400 + (bw - 400) * std::pow(0.85, j));
}

int ZRMMetrixMember::bandwidthDown() {
  Guard g(lock);
  const int64_t now = ZRMClock::serverNowMs();
  if (dataDowns.empty() || now - dataDowns.back()->timestamp >= 10000) {
    if (hxmetrix::oneIn(25)) {
      if (dataDowns.empty()) {
        HXLOGW("bandwidthDown, dataDowns is nullptr. user:%lld (1/25)", static_cast<long long>(uid.load()));
      } else {
        HXLOGW("bandwidthDown, dataDowns is null: %s, dataDown->timestamp: %lld, timestamp_now: %lld. user:%lld (1/25)",
               "NO", static_cast<long long>(dataDowns.back()->timestamp), static_cast<long long>(now),
               static_cast<long long>(uid.load()));
      }
    }
    return -1;
  }
  return damp(dataDowns.back()->bandwidth);
}

int ZRMMetrixMember::jitterCount() {
  Guard g(lock);
  const int64_t now = ZRMClock::serverNowMs();
  int64_t bucket[4] = {0, 0, 0, 0};
  for (auto it = dataDowns.rbegin(); it != dataDowns.rend(); ++it) {
    const auto& d = *it;
    if (!d) {
      HXLOGE("should not happen: null dataDown in dataDowns. memberMetrix of %lld", static_cast<long long>(uid.load()));
      continue;
    }
    const int64_t age = now - d->timestamp;
    if (age >= 40000) break;
    const int b = age < 10000 ? 0 : static_cast<int>(age / 10000);
    bucket[b] += d->jitterGaps;
  }
  return static_cast<int>((8 * bucket[0] + 4 * bucket[1] + 2 * bucket[2] + bucket[3]) / 24);
}

int ZRMMetrixMember::bandwidthUp() {
  Guard g(lock);
  const int j = jitterCount();
  const int64_t now = ZRMClock::serverNowMs();
  struct Sample {
    int64_t value;
    int64_t weight;
  };
  std::vector<Sample> s;
  for (auto it = dataUps.rbegin(); it != dataUps.rend() && s.size() < 21; ++it) {
    const auto& u = *it;
    const int64_t age = now - u->timestamp;
    if (age > 4000) break;
    if (u->viaPeerRelay || u->bandwidth == 0 || u->received < 30) continue;
    s.push_back({std::min<int64_t>(u->bandwidth, 20000), (u->received - 20) * ((5000 - age) / 1000)});
  }
  if (s.empty()) return -1;
  // The n / 4 largest values are left out.
  const size_t drop = s.size() / 4;
  for (size_t i = 0; i < drop; ++i) {
    auto m = std::max_element(s.begin() + static_cast<long>(i), s.end(),
                              [](const Sample& a, const Sample& b) { return a.value < b.value; });
    std::iter_swap(s.begin() + static_cast<long>(i), m);
  }
  int64_t sw = 0;
  int64_t swv = 0;
  for (size_t i = drop; i < s.size(); ++i) {
    sw += s[i].weight;
    swv += s[i].weight * s[i].value;
  }
  if (sw <= 0) return -1;
  const int r = static_cast<int>(swv / sw);
  if (r <= 400) return r;
  return static_cast<int>(400 + (r - 400) * std::pow(0.85, std::min(j, 8)));
}

int ZRMMetrixMember::realBandwidthDown() {
  Guard g(lock);
  if (dataDowns.empty()) return -1;
  const auto& d = dataDowns.back();
  if (ZRMClock::serverNowMs() - d->timestamp >= 8000) return -1;
  const int64_t span = d->timeSpan == 0 ? 1 : d->timeSpan;
  return static_cast<int>(static_cast<int64_t>(d->recvBytes) * 8 / span);
}

// ---------------------------------------------------------------------------
// Losses

int ZRMMetrixMember::lossDown() {
  Guard g(lock);
  const int64_t now = ZRMClock::serverNowMs();
  int64_t e = 0;
  int64_t r = 0;
  for (auto it = dataDowns.rbegin(); it != dataDowns.rend(); ++it) {
    const auto& d = *it;
    const int64_t age = now - d->timestamp;
    if (age > 10000) break;
    if (age >= 1500 && e > 0) break;
    for (size_t k = 0; k < d->expected.size(); ++k) {
      e += d->expected[k];
      r += k < d->received.size() ? d->received[k] : 0;
    }
  }
  if (e <= 0) return -1;
  const int l = static_cast<int>(std::max<int64_t>(0, (e - r) * 100 / e));
  const int b = dataDowns.back()->bandwidth;
  if (b < 300) return std::min(l, b / 10);
  return std::min(l, (b - 300) / 25 + 30);
}

int ZRMMetrixMember::relayLossDown(int relay) {
  if (relay < 0) return -1;
  Guard g(lock);
  const int64_t now = ZRMClock::serverNowMs();
  int64_t e = 0;
  int64_t r = 0;
  for (auto it = dataDowns.rbegin(); it != dataDowns.rend(); ++it) {
    const auto& d = *it;
    if (now - d->timestamp >= 5000) break;
    const size_t k = static_cast<size_t>(relay);
    if (k >= d->expected.size()) break;
    e += d->expected[k];
    r += k < d->received.size() ? d->received[k] : 0;
  }
  if (e < 1) return -1;
  int64_t l = std::max<int64_t>(0, (e - r) * 100 / e);
  if (e < 6) l /= (6 - e);
  return static_cast<int>(l);
}

int ZRMMetrixMember::lossUpWithin(int64_t maxAge, int64_t stopAge, int relay) {
  Guard g(lock);
  const int64_t now = ZRMClock::serverNowMs();
  int64_t e = 0;
  int64_t r = 0;
  for (auto it = dataUps.rbegin(); it != dataUps.rend(); ++it) {
    const auto& u = *it;
    const int64_t age = now - u->timestamp;
    if (age > maxAge) break;
    if (age >= stopAge && e > 0) break;
    if (relay >= 0 && u->tid != relay) continue;
    e += u->expected;
    r += u->received;
  }
  if (e < 1) return -1;
  int64_t l = std::max<int64_t>(0, (e - r) * 100 / e + 1);
  if (relay >= 0 && e < 6) l /= (6 - e);
  return static_cast<int>(l);
}

int ZRMMetrixMember::lossUp() { return lossUpWithin(8000, 1500, -1); }
int ZRMMetrixMember::shortLossUp() { return lossUpWithin(1000, 500, -1); }
int ZRMMetrixMember::relayLossUp(int relay) {
  if (relay < 0) return -1;
  return lossUpWithin(10000, 1500, relay);
}

// ---------------------------------------------------------------------------
// Relay delays and NACKs

std::optional<ZRMMetrixMember::RelayDelays> ZRMMetrixMember::relayDelays() {
  Guard g(lock);
  const int64_t now = ZRMClock::serverNowMs();
  RelayDelays t;
  bool any = false;
  for (auto it = dataRelayPerformances.rbegin(); it != dataRelayPerformances.rend(); ++it) {
    const auto& p = *it;
    const int64_t age = now - p->timestamp;
    if (age > 8000) break;
    const size_t n = std::min<size_t>(p->relayDelays.size(), kRelays);
    if (!any) {
      t.fill(kNoDelay);
      for (size_t i = 0; i < n; ++i) t[i] = p->relayDelays[i];
      any = true;
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      if (t[i] == kNoDelay && p->relayDelays[i] != kNoDelay) {
        t[i] = p->relayDelays[i] + 20 * static_cast<int>(std::max<int64_t>(age, 0) / 1000);
      }
    }
  }
  if (!any) return std::nullopt;
  return t;
}

int ZRMMetrixMember::nackSentCount() {
  Guard g(lock);
  int64_t resent = 0;
  return countNacks(dataNacks, 1, 1000, resent);
}

int ZRMMetrixMember::nackReceivedCount() {
  Guard g(lock);
  int64_t resent = 0;
  return countNacks(dataNacks, 2, 5000, resent);
}

int ZRMMetrixMember::recentNackResent(int& resentBytes) {
  Guard g(lock);
  int64_t bytes = 0;
  const int c = countNacks(dataNacks, 2, 1000, bytes);
  resentBytes = static_cast<int>(std::min<int64_t>(bytes, INT32_MAX));
  return c;
}

// ---------------------------------------------------------------------------
// Layout

std::shared_ptr<ZRMMetrixDataUILayout> ZRMMetrixMember::uiLayout() {
  Guard g(lock);
  return dataUILayout;
}

namespace {
uint64_t digestOf(const HXMemberUIOfMeInfo& i) {
  uint64_t h = 5381;
  auto mix = [&h](int64_t v) { h = h * 33 + static_cast<uint64_t>(v); };
  mix(static_cast<int64_t>(i.uiWidth) * i.uiHeight);
  mix(i.memberCount);
  mix(i.forcedStreamType);
  mix(i.ownerShown ? 1 : 0);
  mix(i.x);
  mix(i.y);
  mix(i.w);
  mix(i.h);
  for (const auto& e : i.decoderCapacity.entries) {
    mix(e.codec);
    mix(e.capability);
  }
  mix(i.decoderCapacity.flags);
  return h == 0 ? 1 : h;
}
}  // namespace

std::shared_ptr<HXMemberUIOfMeInfo> ZRMMetrixMember::uiOfMeInfo(int64_t localUid) {
  std::shared_ptr<ZRMMetrixDelegate> notify;
  std::shared_ptr<HXMemberUIOfMeInfo> info;
  const int64_t u = uid.load();
  {
    Guard g(lock);
    if (uiOfMeCache) return uiOfMeCache;
    if (!dataUILayout) return nullptr;
    info = std::make_shared<HXMemberUIOfMeInfo>();
    dataUILayout->viewInfoFor(*info, u);
    dataUILayout->accumulateViewInfo(*info, localUid);
    info->meanShare = meanShare;
    if (dataUILayout->decoderCapacity) info->decoderCapacity = *dataUILayout->decoderCapacity;
    uiOfMeCache = info;
    const uint64_t h = digestOf(*info);
    if (h != uiOfMeHash) {
      uiOfMeHash = h;
      notify = delegate.lock();
      if (!notify) uiOfMeHash = 0;
    }
  }
  // The delegate takes the metrics lock; the engine holds that lock while it
  // takes member locks, so the event leaves after this member's lock.
  if (notify) notify->onEvent(201, u);
  return info;
}

// ---------------------------------------------------------------------------
// View figures

void ZRMMetrixMember::setViewFigures(int factor, int count, float ratio, int area) {
  Guard g(lock);
  bigViewFactor = factor;
  bigViewCount = count;
  maxSizeRatio = ratio;
  maxArea = area;
}
void ZRMMetrixMember::setMeanShare(float s) {
  Guard g(lock);
  meanShare = s;
}
int ZRMMetrixMember::getBigViewFactor() { return readLocked(lock, bigViewFactor); }
int ZRMMetrixMember::getBigViewCount() { return readLocked(lock, bigViewCount); }
float ZRMMetrixMember::getMaxSizeRatio() { return readLocked(lock, maxSizeRatio); }
int ZRMMetrixMember::getMaxArea() { return readLocked(lock, maxArea); }
float ZRMMetrixMember::getMeanShare() { return readLocked(lock, meanShare); }

size_t ZRMMetrixMember::downCount() { return sizeLocked(lock, dataDowns); }
size_t ZRMMetrixMember::upCount() { return sizeLocked(lock, dataUps); }
size_t ZRMMetrixMember::rttCount() { return sizeLocked(lock, dataRTTs); }
size_t ZRMMetrixMember::relayPerformanceCount() { return sizeLocked(lock, dataRelayPerformances); }
size_t ZRMMetrixMember::nackCount() { return sizeLocked(lock, dataNacks); }

// ---------------------------------------------------------------------------
// Texts

std::string ZRMMetrixMember::printMetrix(int count) {
  Guard g(lock);
  char p1[512] = "";
  char p2[256] = "";
  char p3[256] = "";
  char p4[128] = "";
  std::string p5;
  const int bd = bandwidthDown();
  if (bd != -1) {
    const auto delays = relayDelays();
    if (delays) {
      const auto& d = *delays;
      std::snprintf(p1, sizeof p1, kGbkDownRelay, bd, lossDown(), jitterCount(), d[0], d[1], d[2], d[3], d[4], d[5],
                    d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13]);
    } else {
      std::snprintf(p1, sizeof p1, kGbkDown, bd, lossDown(), jitterCount());
    }
  }
  const RelayRtts r = RTT();
  std::snprintf(p2, sizeof p2, "    RTT(%d):%d %d %d %d %d %d %d %d", avgRTT(), r[0], r[1], r[2], r[3], r[4], r[5], r[6],
                r[7]);
  const int bu = bandwidthUp();
  const int lu = lossUp();
  if (bu != -1 || lu != -1) std::snprintf(p3, sizeof p3, kGbkUpDown, bu, lu);
  const int used = hitchhikeUsed.exchange(0);
  const int offered = hitchhikeOffered.exchange(0);
  if (used != 0 || offered != 0) std::snprintf(p4, sizeof p4, "    Hitchhike:%d/%d", used, offered);
  static const int configured = hxmetrix::debugConfigInt("metrix_print_layout_info");
  const int layoutCount = std::max(count, configured);
  if (layoutCount > 0) p5 = printLayout(layoutCount);
  return std::string(p1) + p2 + p3 + p4 + p5;
}

std::string ZRMMetrixMember::printLayout(int count) {
  Guard g(lock);
  if (count <= 0 || !dataUILayout) return {};
  std::string s = "\t        ";
  char buf[96];
  std::snprintf(buf, sizeof buf, "f:%d %d*%d ", dataUILayout->flags, dataUILayout->uiWidth, dataUILayout->uiHeight);
  s += buf;
  int i = 0;
  for (const auto& m : dataUILayout->members) {
    if (i++ >= count) break;
    std::snprintf(buf, sizeof buf, "%lld(%d,%d %d*%d) ", static_cast<long long>(m.uid % 10000), m.x, m.y, m.w, m.h);
    s += buf;
  }
  return s;
}
