// What the local user may send and how: bitrates, the FEC repair rate, relay
// priorities and the stream each participant should receive.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "zrmsdwan/metrix/MetrixGbkTexts.h"
#include "zrmsdwan/metrix/MetrixUtil.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

bool uidStartsWith(int64_t uid, const char* prefix) {
  const std::string text = std::to_string(uid);
  return text.rfind(prefix, 0) == 0;
}

constexpr int32_t kNone = 99999999;

}  // namespace

bool ZRMMetrix::isServiceUid(int64_t uid) { return uidStartsWith(uid, "804") || uidStartsWith(uid, "809"); }

int32_t ZRMMetrix::setCallType(int32_t callType) {
  Guard g(lock);
  if (callType == 2) {
    defaultBitrate = 80;
    totalBitrate = 40;
    repairRate = 0;
    downBandwidth = 80;
    upBandwidth = 80;
  } else if (callType == 3) {
    defaultBitrate = 200;
    totalBitrate = 100;
    downBandwidth = 200;
    upBandwidth = 200;
  }
  return callType;
}

// ---------------------------------------------------------------------------
// Repair rate

int32_t ZRMMetrix::suggestedRepairRate() {
  Guard g(lock);
  const int64_t now = ZRMClock::nowMs();
  if (lastRepairRateTime != 0 && now - lastRepairRateTime <= 500) return repairRate.load();
  lastRepairRateTime = now;
  auto own = members.count(ownUid) ? members[ownUid] : nullptr;

  int up = own ? own->lossUp() : -1;
  repairLossUp = up == -1 ? 10 : up;

  int down = 10;
  int maxLoss = -1;
  int64_t sum = 0;
  int n = 0;
  int64_t rttSum = 0;
  int rttN = 0;
  for (const auto& [uid, m] : members) {
    if (uid == ownUid) continue;
    if (!m) {
      HXLOGI("MetrixMember %lld is null", static_cast<long long>(uid));
      continue;
    }
    const int r = m->avgRTT();
    if (r != -1) {
      rttSum += r;
      ++rttN;
    }
    if (isServiceUid(uid)) continue;
    const int l = m->lossDown();
    if (l == -1) continue;
    maxLoss = std::max(maxLoss, l);
    sum += l;
    ++n;
  }
  if (n > 0) down = static_cast<int>((maxLoss + 2 * (sum / n)) / 3);
  repairLossDown = down;

  const int ownR = own ? own->avgRTT() : -1;
  ownRtt = ownR == -1 ? 50 : ownR;
  othersRtt = rttN > 0 ? static_cast<int32_t>(rttSum / rttN) : -1;

  int r = repairLossUp.load() + repairLossDown.load();
  if (r > 5) r += 8;
  const int32_t permit = permitBitrate_.load();
  if (permit > 500) {
    const int k = std::min((permit - 500) / 100, 20);
    r = r + std::min((othersRtt.load() + ownRtt.load()) / 20, k) * (100 - r) / 100;
    const int nacks = own ? own->nackReceivedCount() : 0;
    r = r + std::min(2 * nacks, k) * (100 - r) / 100;
  }
  const int32_t applied = repairRate.load();
  repairRateExcess_ = r - applied > 20 ? r - applied : 0;
  const float sendRatio = permit > 0 ? static_cast<float>(sentBytesLastSecond() / 128) / static_cast<float>(permit) : 0.0f;
  int32_t next = (r > applied && sendRatio < 1.0f) ? (4 * r + applied + 1) / 5 : (4 * applied + r + 1) / 5;
  next = std::clamp(next, 0, 90);
  repairRate = next;
  if (hxmetrix::oneIn(6)) {
    HXLOGI(" (1/6) repairRate:%d up:%d down:%d", next, repairLossUp.load(), repairLossDown.load());
  }
  return next;
}

// ---------------------------------------------------------------------------
// Relay priorities

void ZRMMetrix::suggestedRelayPriority() {
  Guard g(lock);
  const int64_t now = ZRMClock::nowMs();
  if (lastRelayPriorityTime != 0 && now - lastRelayPriorityTime <= 1000) return;
  lastRelayPriorityTime = now;
  const int nRelays = relayTableSize();
  const int servers = std::min(serverRelayCount(), nRelays);
  if (nRelays == 0) return;

  // Losses: own uplink per relay, worst value standing in for the unknown.
  std::array<int, kRelays> L{};
  std::array<int64_t, kRelays> P{};
  auto fillUnknown = [nRelays](std::array<int, kRelays>& v) {
    int worst = -1;
    for (int i = 0; i < nRelays; ++i) worst = std::max(worst, v[i]);
    if (worst == -1) worst = 20;
    for (int i = 0; i < nRelays; ++i) {
      if (v[i] == -1) v[i] = worst;
    }
  };
  for (int i = 0; i < nRelays; ++i) L[i] = ownMember->relayLossUp(i);
  fillUnknown(L);

  int reporters = 0;
  int nonReporters = 0;
  const unsigned others = members.size() > 1 ? static_cast<unsigned>(members.size() - 1) : 1u;
  for (const auto& [uid, m] : members) {
    if (uid == ownUid) continue;
    if (!m) {
      HXLOGI("MetrixMember %lld is null", static_cast<long long>(uid));
      continue;
    }
    if (isServiceUid(uid)) continue;
    std::array<int, kRelays> down{};
    for (int i = 0; i < nRelays; ++i) down[i] = m->relayLossDown(i);
    fillUnknown(down);
    for (int i = 0; i < nRelays; ++i) L[i] = std::min(L[i] + static_cast<int>(static_cast<unsigned>(down[i]) / others), 100);
    const auto delays = m->relayDelays();
    if (!delays) {
      ++nonReporters;
      continue;
    }
    ++reporters;
    for (int i = 0; i < nRelays; ++i) {
      const int v = (*delays)[i];
      if (v > 2000) {
        P[i] += 2000;
      } else if (v < 0) {
        HXLOGW("ERROR relay performance value %d of relay:%d for member:%lld", v, i, static_cast<long long>(uid));
      } else {
        P[i] += v;
      }
    }
  }
  if (reporters == 0) {
    const auto own = ownMember->relayDelays();
    for (int i = 0; i < nRelays; ++i) P[i] = own ? (*own)[i] : 0;
    priorLevel_ = 0;
  } else {
    for (int i = 0; i < nRelays; ++i) P[i] /= reporters;
    if (reporters >= nonReporters) priorLevel_ = 2;
    else if (reporters > (reporters + nonReporters) / 10) priorLevel_ = 1;
    else priorLevel_ = 0;
  }

  const int minL = *std::min_element(L.begin(), L.begin() + nRelays);
  const int64_t minP = *std::min_element(P.begin(), P.begin() + nRelays);
  for (int i = 0; i < nRelays; ++i) {
    L[i] -= minL;
    P[i] -= minP;
  }
  // Peer relays get a bonus.
  for (int i = servers; i < nRelays; ++i) {
    if (P[i] < 200) P[i] = P[i] * 9 / 10;
  }
  for (int i = 0; i < nRelays; ++i) {
    const int64_t s = (50 - P[i] / 5 - L[i]) * 2;
    int64_t target;
    if (s < -10) target = 0;
    else if (s < 10) target = 1;
    else if (s < 15) target = 2;
    else target = s * s / 100;
    const int64_t prev = relayPriority[i];
    int64_t next;
    if (target < prev) next = (prev + 2 * target) / 3;
    else if (target > 5) next = (target + 2 * prev) / 3;
    else next = target;
    relayPriority[i] = static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
  }
  int64_t serverSum = 0;
  for (int i = 0; i < servers; ++i) serverSum += relayPriority[i];
  if (serverSum < 2) {
    for (int i = 0; i < 3; ++i) relayPriority[i] = 1;
  }
  // Concentrate on the best relays when enough of them are good.
  int m = std::clamp(activeParticipants ? static_cast<int>(activeParticipants->size()) : 0, 3, 4);
  m = std::min(m, servers);
  if (servers >= 1 && m >= 1) {
    std::vector<int32_t> sorted(relayPriority.begin(), relayPriority.begin() + servers);
    std::sort(sorted.rbegin(), sorted.rend());
    const int32_t mth = sorted[m - 1];
    if (mth > 70) {
      for (int i = 0; i < servers; ++i) {
        if (relayPriority[i] < mth) relayPriority[i] = relayPriority[i] * relayPriority[i] / 120;
      }
    }
  }
  std::string text = "Relay: ";
  char buf[64];
  for (int i = 0; i < nRelays; ++i) {
    if (i == servers && i > 0) text += "\n";
    std::snprintf(buf, sizeof buf, "%d(L:%d,P:%lld)   ", relayPriority[i], L[i], static_cast<long long>(P[i]));
    text += buf;
  }
  relayPriorityText = text;
}

std::vector<int32_t> ZRMMetrix::relayPriorities() {
  Guard g(lock);
  const int servers = std::min(serverRelayCount(), static_cast<int>(kRelays));
  return std::vector<int32_t>(relayPriority.begin(), relayPriority.begin() + servers);
}

size_t ZRMMetrix::copyRelayPriorities(int32_t* out, size_t n) {
  Guard g(lock);
  const size_t count = std::min({n, static_cast<size_t>(std::max(relayTableSize(), 0)), relayPriority.size()});
  std::copy_n(relayPriority.begin(), count, out);
  return count;
}

std::string ZRMMetrix::getRelayPriorityText() {
  Guard g(lock);
  return relayPriorityText;
}

// ---------------------------------------------------------------------------
// Stream choice

int ZRMMetrix::selectStreamByBandwidthAndVideoSize(const std::shared_ptr<ZRMMetrixDataUILayout>& layout,
                                                   int64_t uid, int32_t& bandwidth,
                                                   const std::shared_ptr<HXMemberUIOfMeInfo>& given, int64_t me,
                                                   int active) {
  if (given) {
    const int forced = given->forcedStreamType;
    if (forced == 1) return 0;
    if (forced == 2) return 1;
    if (forced == 3) return 2;
    if (forced != 0) {
      HXLOGE("unexpected streamType:%d in HXMemberUIOfMeInfo of %lld", forced, static_cast<long long>(uid));
    }
  }
  if (!layout) return 2;
  // Work on a copy: a given info is shared (it is the member's cache). For
  // another participant's view its area sum is counted here afresh, once;
  // for the local user's own layout the caller has already summed it.
  HXMemberUIOfMeInfo info = given ? *given : HXMemberUIOfMeInfo();
  if (uid != me) info.areaSum = 0;
  if (info.uid == 0 && info.memberCount == 0) layout->viewInfoFor(info, uid);

  float a;
  if (uid == me) a = std::max(static_cast<float>(info.w) * static_cast<float>(info.h), info.largestOtherArea / 10);
  else a = layout->accumulateViewInfo(info, me);

  const int64_t x = static_cast<int64_t>(bandwidth) - 6 * std::max(active, 1) - 80;
  float share = 20;
  if (info.areaSum > 0) share = std::max(std::trunc(static_cast<float>(x) * a / info.areaSum), 20.0f);
  bandwidth = static_cast<int32_t>(std::min(share, 2.0e9f));
  if (share < 100 && info.memberCount == 2 + (info.ownerShown ? 1 : 0) && x > 400) bandwidth = 100;

  int level = 1;
  if (auto mine = getMember(me)) {
    level = mine->getBigViewFactor();
    const float uiArea = static_cast<float>(layout->uiWidth) * static_cast<float>(layout->uiHeight);
    const float ratio = uiArea > 0 ? a / uiArea : 1.0f;
    if (mine->getBigViewCount() == 1 && ratio > 0.8f && level > 1) level = 1;
  }
  const int32_t b = bandwidth;
  const bool high = layout->isHighLoad();
  if ((b >= 280 * level && !high) || active == 2) return 0;
  if (b < 80) return 2;
  if (b <= 100) return 4;
  return 1;
}

// ---------------------------------------------------------------------------
// View figures

void ZRMMetrix::refreshUiAsBigViewFactor() {
  Guard g(lock);
  const int n = static_cast<int>(members.size());
  for (const auto& [xUid, x] : members) {
    if (!x) {
      HXLOGE("should not happen: metrix member map member is empty for uid:%lld\n", static_cast<long long>(xUid));
      continue;
    }
    int count = 0;
    float maxRatio = 0;
    int maxArea = 0;
    float shareSum = 0;
    int shareN = 0;
    for (const auto& [yUid, y] : members) {
      if (yUid == xUid || !y) continue;
      const auto lay = y->uiLayout();
      if (!lay || !lay->isForeground() || lay->isInactive()) continue;
      const float ratio = lay->sizeRatioOf(xUid);
      if (ratio > 0.8f) ++count;
      maxRatio = std::max(maxRatio, ratio);
      maxArea = std::max(maxArea, lay->areaOf(xUid));
      if (xUid == ownUid) {
        const float s = lay->shareOf(xUid);
        if (s >= 0) {
          shareSum += s;
          ++shareN;
        }
      }
    }
    const int factor = count > n / 4 ? 3 : count > n / 10 ? 2 : 1;
    x->setViewFigures(factor, count, maxRatio, maxArea);
    if (xUid == ownUid) x->setMeanShare(shareN > 0 ? shareSum / static_cast<float>(shareN) : 0.0f);
  }
}

// ---------------------------------------------------------------------------
// Bitrate

namespace {

int32_t bySizeOf(int area, int32_t main) {
  if (area <= 0) return main;
  if (area <= 19200) return 200;
  if (area <= 26880) return 220;
  if (area <= 76800) return 380;
  if (area <= 103680) return 420;
  if (area <= 196608) return 720;
  if (area <= 230400) return 800;
  if (area <= 307200) return 1050;
  if (area <= 414720) return 1500;
  if (area < 921600) return 3000;
  if (area < 2073600) return 5800;
  return main;
}

}  // namespace

int32_t ZRMMetrix::suggestedBitrate() {
  Guard g(lock);
  const int64_t nowLocal = ZRMClock::nowMs();
  if (lastBitrateTime != 0 && nowLocal - lastBitrateTime <= 500) return mainBitrate.load();
  lastBitrateTime = nowLocal;
  refreshUiAsBigViewFactor();
  const bool sixth = hxmetrix::randomDraw() % 6 == 0;

  // Uplink.
  int64_t up = ownMember->bandwidthUp();
  if (up > 2000) {
    upCapacity = estimateCapacity(upLossTable);
    if (upCapacity.load() != 0 && upCapacity.load() < up) up = upCapacity.load();
  }
  if (up == -1) {
    up = ownMember->bandwidthDown();
    if (up == -1) up = defaultBitrate.load();
  }
  const int64_t v = std::min<int64_t>(up, bandwidthUpperLimit.load() - cpuBandwidthReduction.load());
  const int64_t prevUp = upBandwidth.load();
  upBandwidth = static_cast<int32_t>(v > prevUp ? (v + 4 * prevUp) / 5 : (v + prevUp) / 2);
  const int64_t bup = upBandwidth.load();

  // Participants.
  int realUsers = 1;
  int active = 1;
  std::vector<int64_t> uids;
  if (activeParticipants) {
    active = static_cast<int>(activeParticipants->size());
    realUsers = 0;
    for (const auto& [uid, order] : *activeParticipants) {
      (void)order;
      if (uid == ownUid) continue;
      uids.push_back(uid);
      if (!uidStartsWith(uid, "804")) ++realUsers;
    }
    std::sort(uids.begin(), uids.end());
  }

  bool wantMain = false;
  bool wantThumb = false;
  int64_t minMain = kNone, minThumb = kNone, minAll = kNone;
  int64_t minMainUid = 0, minThumbUid = 0;
  int micOpen = 0;
  int64_t firstMicOpenUser = 0;
  int inactiveCount = 0, noBdownCount = 0, notForegroundCount = 0, hasMe = 0;
  for (int64_t uid : uids) {
    if (isServiceUid(uid)) continue;
    auto mIt = members.find(uid);
    std::shared_ptr<ZRMMetrixMember> m = mIt == members.end() ? nullptr : mIt->second;
    const auto lay = m ? m->uiLayout() : nullptr;
    if (!lay) {
      int bd = m ? m->bandwidthDown() : -1;
      const int ori = bd;
      if (bd == -1) bd = defaultBitrate.load();
      const int64_t share = std::max<int64_t>(20, (bd - 6 * active - 80) / std::max(std::min(realUsers, 6), 1));
      if (active < 20) {
        HXLOGI("user %lld no layout. ori-bdown:%d, bdown:%d, realUser:%d", static_cast<long long>(uid), ori,
               static_cast<int>(share), realUsers);
      } else if (hxmetrix::oneIn(static_cast<uint32_t>(active / 10))) {
        HXLOGI("(%d/1) user %lld no layout. ori-bdown:%d, bdown:%d, realUser:%d", active / 10,
               static_cast<long long>(uid), ori, static_cast<int>(share), realUsers);
      }
      if (share >= 280 || active == 2) {
        wantMain = true;
        if (share < minMain) {
          minMain = share;
          minMainUid = uid;
        }
      }
      if (share >= 80 && share <= 320) {
        wantThumb = true;
        if (share < minThumb) {
          minThumb = share;
          minThumbUid = uid;
        }
      }
      continue;
    }
    if (lay->isInactive()) {
      ++inactiveCount;
      continue;
    }
    if (!lay->isMuted()) {
      if (micOpen == 0) firstMicOpenUser = uid;
      ++micOpen;
    }
    const int bdRaw = m->bandwidthDown();
    if (bdRaw < 0) {
      if (bdRaw != -1) HXLOGW("bdown of user %lld < 0 but not -1. Ignore it", static_cast<long long>(uid));
      ++noBdownCount;
      continue;
    }
    minAll = std::min<int64_t>(minAll, bdRaw);
    if (!lay->isForeground()) {
      ++notForegroundCount;
      continue;
    }
    bool showsMe = false;
    for (const auto& t : lay->members) showsMe = showsMe || t.uid == ownUid;
    if (!showsMe) continue;
    ++hasMe;
    int32_t bd = bdRaw;
    const int r = selectStreamByBandwidthAndVideoSize(lay, uid, bd, m->uiOfMeInfo(ownUid), ownUid, active);
    if (r == 0) {
      wantMain = true;
      if (bd < minMain) {
        minMain = bd;
        minMainUid = uid;
      }
    } else if (r == 1 || r == 4) {
      wantThumb = true;
      if (bd < minThumb) {
        minThumb = bd;
        minThumbUid = uid;
      }
    } else if (sixth) {
      HXLOGI("user novideo for me:%lld, orig-bdown:%d, bdown for me:%d. layout:%s", static_cast<long long>(uid), bdRaw,
             bd, m->printLayout(lay->memberCount()).c_str());
    }
  }
  if (sixth) {
    HXLOGI("(1/6) calc bitrate here. numMicOpen:%d, firstMicOpenUser:%lld, numRealUser:%d, minMain:%d, "
           "minThumb:%d,minAll:%d. actsize:%d. interruptedcnt:%d,nobdowncnt:%d,isnotForegroundcnt:%d,hasMeCnt:%d. "
           "minMainUid:%lld,minThumbUid:%lld",
           micOpen, static_cast<long long>(firstMicOpenUser), realUsers, static_cast<int>(minMain),
           static_cast<int>(minThumb), static_cast<int>(minAll), active, inactiveCount, noBdownCount,
           notForegroundCount, hasMe, static_cast<long long>(minMainUid), static_cast<long long>(minThumbUid));
  }

  const int speakers = std::min(micOpen, 6);
  const int64_t all0 = (minAll - 6 * active - 80) / std::max(speakers, 1);
  const int64_t all = std::max<int64_t>(all0, 64);
  int64_t mainCand = minMain;
  if (mainCand == kNone || (mainCand >= 280 && mainCand <= 319)) mainCand = 320;
  const int64_t main = wantMain ? mainCand : (minThumb != kNone ? minThumb : all0);
  const int64_t thumb = minThumb != kNone ? std::min<int64_t>(minThumb, 1000) : 64;

  const bool bupLimited = !(bup > main + 360 && bup > main + thumb);
  const int64_t x = std::min(main, bup);
  int64_t permit;
  if (x <= 100) permit = x;
  else if (x < 1000) permit = 100 + (x - 100) * 9 / 10;
  else permit = 910 + (x - 1000) * 17 / 20;
  permitBitrate_ = static_cast<int32_t>(permit);

  const int64_t rr = suggestedRepairRate();
  const int64_t rr2 = rr + (90 - rr) / 4;
  const int64_t f = 100 - rr2;
  int64_t br = f * permit / 100;
  const int64_t allShare = f * all / 120;
  const int64_t thumbShare = f * thumb / 120;
  if (rr2 > 40) br = std::min(br, 50 * f);

  // Receive stall: nobody speaks and nothing is shown, yet nothing arrives.
  bool stalled = false;
  if (br > 400 || receiveStalled.load()) {
    const auto ownLayout = ownMember->uiLayout();
    if (micOpen == 0 && (!ownLayout || ownLayout->memberCount() == 0)) {
      const int64_t e = ZRMClock::serverNowMs() - lastReceiveTime_.load();
      if (e > 400) {
        stalled = true;
        const int64_t k = std::min<int64_t>(e / 400, 6);
        const int64_t pct = static_cast<int64_t>(100 * std::pow(0.8, static_cast<double>(k)));
        br = std::max<int64_t>(400, pct * br / 100);
        HXLOGI(kGbkStall, static_cast<int>(e), static_cast<int>(pct), static_cast<int>(br), micOpen,
               ownLayout ? ownLayout->memberCount() : 0);
      }
    }
  }
  receiveStalled = stalled;

  // Total bitrate smoothing.
  int64_t tb = totalBitrate.load();
  int64_t n = bupLimited ? 5 : 4;
  if (nowLocal - lastChangeTime > 5000 && tb > 800) n = tb > 3000 ? 20 : tb > 2000 ? 10 : tb > 1500 ? 7 : 5;
  if (br > tb) {
    br = std::min(br, tb + 2000);
    tb = ((n - 1) * tb + br) / n;
  } else {
    const int64_t reduced = (br + 2 * tb) / 3;
    if (static_cast<double>(reduced) > static_cast<double>(permit) * 1.35) {
      const int64_t half = (tb + br) / 2;
      HXLOGI("reduced br is much larger than maxPermit. Using half reduced br. bup:%d, maxPermit:%d, br:%d,last "
             "bitrate:%d. reduced:%d,half reduced:%d",
             static_cast<int>(bup), static_cast<int>(permit), static_cast<int>(br), static_cast<int>(tb),
             static_cast<int>(reduced), static_cast<int>(half));
      tb = half;
    } else {
      tb = reduced;
    }
  }
  totalBitrate = static_cast<int32_t>(tb);
  if (sixth) {
    HXLOGI("br is: %d, bitrate: %d. minAll:%d. bup:%d, policyLimitUp:%d,maxPermit:%d. bupLimited:%d. minThumb:%d",
           static_cast<int>(br), static_cast<int>(tb), static_cast<int>(allShare), static_cast<int>(bup),
           upCapacity.load(), static_cast<int>(permit), bupLimited ? 1 : 0, static_cast<int>(thumbShare));
  }

  // Audio.
  int64_t a = static_cast<int64_t>(static_cast<double>(tb) * 0.2);
  a = std::min(a, allShare);
  if (wantThumb) a = std::min(a, thumbShare / 2);
  if (a > 320) a = std::min<int64_t>(a, wantThumb ? 320 : 400);
  audioBitrate = static_cast<int32_t>(a);

  // Thumbnail and main.
  int64_t t = std::clamp<int64_t>(thumbShare - std::max<int64_t>(a, 24), 12, 600);
  int64_t mainBr;
  if (wantMain) {
    t = std::min<int64_t>(t, 400);
    if (bupLimited) {
      t = std::min(t, static_cast<int64_t>(static_cast<double>(tb) * 0.3));
      mainBr = std::max<int64_t>(static_cast<int64_t>(static_cast<double>(tb) * 0.8 - static_cast<double>(t)), 24);
    } else {
      mainBr = static_cast<int64_t>(static_cast<double>(tb) * 0.8);
    }
  } else if (bupLimited) {
    t = std::min(t, static_cast<int64_t>(static_cast<double>(tb) * 0.8));
    mainBr = std::max<int64_t>(static_cast<int64_t>(static_cast<double>(tb) * 0.9 - static_cast<double>(t)), 24);
  } else {
    mainBr = std::max<int64_t>(tb - t, 24);
  }
  thumbBitrate = static_cast<int32_t>(t);
  mainBitrate = static_cast<int32_t>(mainBr);

  // Video size adjustment.
  const float ratio = ownMember->getMaxSizeRatio();
  const int area = ownMember->getMaxArea();
  const float s = ownMember->getMeanShare();
  const int32_t vmab = videoMaxAverageBitrate.load();
  if (((ratio > 0.005f && ratio < 0.2f) || area > 0) && mainBr > 280) {
    const float areaRatio = static_cast<float>(area) / (1920.0f * 1080.0f);
    const float r = (area > 0 && areaRatio > ratio && ratio < 0.4f) ? areaRatio : std::max(ratio, 0.005f);
    const int64_t base = (vmab > 0 && vmab > mainBr) ? vmab : mainBr;
    int64_t byRatio;
    if (r <= 0.2f) byRatio = static_cast<int64_t>((base - 200) * 2 * r + 200);
    else if (r < 0.4f) byRatio = static_cast<int64_t>((base - 200) * 1.5 * r + 200);
    else byRatio = static_cast<int64_t>(1.2 * r * base);
    byRatio = std::min(byRatio, mainBr);
    const int64_t bySize = bySizeOf(area, static_cast<int32_t>(mainBr));
    const double softFactor = vmab > 0 ? std::log(static_cast<double>(vmab) / 750.0) * 0.5097 + 0.5183 : 1.0;
    int64_t bySoft = static_cast<int64_t>(static_cast<double>(bySize) * softFactor);
    if (sixth) {
      HXLOGI("suggested bitrate:%d, mainbitrate before video size/radio adjust:%d,adjust_byratio:%d,"
             "adjust_bysizelimit:%d,max_bysoftLimit:%d. radio:%f, size:%d, softBitrate radio:%f (%d). "
             "meisBiggestRadio:%f",
             static_cast<int>(tb), static_cast<int>(mainBr), static_cast<int>(byRatio), static_cast<int>(bySize),
             static_cast<int>(bySoft), static_cast<double>(ratio), area, softFactor, vmab, static_cast<double>(s));
    }
    int64_t adj = byRatio;
    if (adj < 200 && bySoft > adj) {
      adj = std::min({bySoft, mainBr, int64_t{400}});
    } else if (adj < 720 && adj < std::min(bySize, bySoft) / 2 && adj < mainBr / 3) {
      adj = std::min({bySize / 2, bySoft / 2, mainBr / 3, int64_t{720}});
    }
    bool multiplied = true;
    if (s >= 0.8f) bySoft *= 4;
    else if (s >= 0.473f) bySoft *= 3;
    else if (s >= 0.428f) bySoft *= 2;
    else multiplied = false;
    float gain = 0;
    bool boost = false;
    if (r > 0.2f && (s > 0.4f || hasMe <= 3)) {
      boost = true;
      if (s >= 0.8f || hasMe == 1) gain = 4 * r;
      else if (s >= 0.473f || hasMe == 2) gain = 3 * r;
      else if (s >= 0.428f) gain = 2 * r;
      else gain = 1.6f * r;
    } else if (vmab > 2000 && (s > 0.45f || hasMe <= 2)) {
      boost = true;
      if (s >= 0.8f || hasMe == 1) gain = 4 * r;
      else if (s >= 0.473f || hasMe == 2) gain = 3 * r;
      else gain = 2 * r;
    }
    if (boost) {
      const double boosted = static_cast<double>(mainBr) * std::min(gain, 1.0f);
      if (boosted > static_cast<double>(adj)) adj = static_cast<int64_t>(boosted);
    }
    if ((boost || multiplied) && sixth) {
      HXLOGI("After last adjusted,adjust_byratio:%d,max_bysoftLimit:%d. radio:%f.", static_cast<int>(adj),
             static_cast<int>(bySoft), static_cast<double>(boost ? std::min(gain, 1.0f) : r));
    }
    // A small maximum average bitrate makes the soft factor negative: the
    // main bitrate keeps its floor of 24.
    const int64_t adjusted = std::max<int64_t>(std::min(adj, bySoft), 24);
    mainBitrate = static_cast<int32_t>(adjusted);
    thumbBitrate = static_cast<int32_t>(std::min<int64_t>(t, adjusted));
  } else if (sixth) {
    HXLOGI("suggested bitrate:%d", mainBitrate.load());
  }

  printLog();
  return mainBitrate.load();
}
