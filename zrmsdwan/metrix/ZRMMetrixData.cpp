#include "zrmsdwan/metrix/ZRMMetrixData.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "zrmsdwan/metrix/MetrixGbkTexts.h"
#include "zrmsdwan/metrix/MetrixUtil.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

using hxmetrix::be16;
using hxmetrix::be32;
using hxmetrix::be64;
using hxmetrix::put16;
using hxmetrix::put32;
using hxmetrix::put64;
using hxmetrix::put8;

ZRMMetrixData::ZRMMetrixData(int32_t type_) : type(type_), timestamp(ZRMClock::serverNowMs()) {}

ZRMMetrixData::~ZRMMetrixData() = default;

shared_const_buffer ZRMMetrixData::toData() const {
  HXLOGE("SHOULD NOT CALL MetrixData Base class toData(). THIS MUST BE A BUG");
  return shared_const_buffer::EMPTY;
}

namespace {

// Checks shared by the kinds with a 16-bit length field: minimum size, type
// byte, declared length against the header and the buffer. Returns the
// number of entries, or -1 after logging the refusal.
int checkHeader(const shared_const_buffer& buf, uint8_t type, size_t header, size_t entrySize, const char* shortText) {
  const size_t size = buf.size();
  if (size < header) {
    HXLOG_AS(3, "ZRMMetrixData::initWithData", "%s, size %d", shortText, static_cast<int>(size));
    return -1;
  }
  const uint8_t* p = buf.data();
  if (p[0] != type) {
    HXLOG_AS(3, "ZRMMetrixData::initWithData", "error data type, size %d", static_cast<int>(size));
    return -1;
  }
  const size_t length = be16(p + 1);
  if (length < header) {
    HXLOG_AS(3, "ZRMMetrixData::initWithData", "error data length, %d", static_cast<int>(length));
    return -1;
  }
  const size_t n = (length - header) / entrySize;
  if (size < header + entrySize * n) {
    HXLOG_AS(3, "ZRMMetrixData::initWithData", "error data length, %d", static_cast<int>(length));
    return -1;
  }
  return static_cast<int>(n);
}

// Largest entry count whose length still fits the 16-bit length field.
size_t fitEntries(size_t n, size_t header, size_t entrySize) {
  return std::min(n, (size_t{65535} - header) / entrySize);
}

}  // namespace

// ---------------------------------------------------------------------------
// Down

std::shared_ptr<ZRMMetrixDataDown> ZRMMetrixDataDown::initWithData(const shared_const_buffer& buf) {
  auto r = std::make_shared<ZRMMetrixDataDown>();
  if (buf.empty()) return r;
  const int n = checkHeader(buf, kMetrixDataDown, 14, 4, "error ZRMMetrixDataDown data");
  if (n < 0) return nullptr;
  const uint8_t* p = buf.data();
  r->recvBytes = be32(p + 3);
  r->timeSpan = be16(p + 7);
  r->bandwidth = static_cast<int32_t>(be32(p + 9));
  r->jitterGaps = p[13];
  r->expected.resize(n);
  r->received.resize(n);
  for (int i = 0; i < n; ++i) {
    r->expected[i] = be16(p + 14 + 4 * i);
    r->received[i] = be16(p + 16 + 4 * i);
  }
  return r;
}

shared_const_buffer ZRMMetrixDataDown::toData() const {
  const size_t n = fitEntries(expected.size(), 14, 4);
  std::vector<uint8_t> v;
  v.reserve(14 + 4 * n);
  put8(v, kMetrixDataDown);
  put16(v, static_cast<uint32_t>(14 + 4 * n));
  put32(v, recvBytes);
  put16(v, timeSpan);
  put32(v, static_cast<uint32_t>(bandwidth));
  put8(v, jitterGaps);
  for (size_t i = 0; i < n; ++i) {
    put16(v, expected[i]);
    put16(v, i < received.size() ? received[i] : 0);
  }
  return shared_const_buffer(std::move(v));
}

// ---------------------------------------------------------------------------
// Up

std::shared_ptr<ZRMMetrixDataUp> ZRMMetrixDataUp::initWithData(const shared_const_buffer& buf) {
  auto r = std::make_shared<ZRMMetrixDataUp>();
  if (buf.empty()) return r;
  const size_t size = buf.size();
  if (size < kWireSize) {
    HXLOGW("error ZRMMetrixDataUp data, size %d", static_cast<int>(size));
    return nullptr;
  }
  const uint8_t* p = buf.data();
  if (p[0] != kMetrixDataUp) {
    HXLOGW("error data type, size %d", static_cast<int>(size));
    return nullptr;
  }
  r->tid = p[1];
  r->reserved32 = be32(p + 2);
  r->reserved16 = be16(p + 6);
  r->bandwidth = be32(p + 8);
  r->expected = be16(p + 12);
  r->received = be16(p + 14);
  r->echoTime = be16(p + 16);
  r->holdCode = p[18];

  // Round trip: the low 16 bits of now minus the echoed time minus the
  // reporter's holding delay, all modulo 2^16.
  const uint16_t now16 = static_cast<uint16_t>(r->timestamp & 0xFFFF);
  int rt = static_cast<int16_t>(static_cast<uint16_t>(now16 - r->echoTime - holdMs(r->holdCode)));
  if (rt <= 0 && r->holdCode > 200) {
    rt = static_cast<int16_t>(static_cast<uint16_t>(now16 - r->holdCode - r->echoTime));
  }
  if (rt <= 0) {
    r->rtt = 100;
    if (r->tid < 8) HXLOGW(kGbkUpRttBad, rt, r->tid);
  } else {
    r->rtt = static_cast<int16_t>(std::min(rt, 2000));
  }
  return r;
}

shared_const_buffer ZRMMetrixDataUp::toData() const {
  std::vector<uint8_t> v;
  v.reserve(kWireSize);
  put8(v, kMetrixDataUp);
  put8(v, tid);
  put32(v, reserved32);
  put16(v, reserved16);
  put32(v, bandwidth);
  put16(v, expected);
  put16(v, received);
  put16(v, echoTime);
  put8(v, holdCode);
  return shared_const_buffer(std::move(v));
}

shared_const_buffer ZRMMetrixDataUp::toHitchhikeData() const {
  const shared_const_buffer rec = toData();
  std::vector<uint8_t> v;
  v.reserve(3 + rec.size());
  put8(v, 1);
  put16(v, static_cast<uint32_t>(rec.size()));
  v.insert(v.end(), rec.begin(), rec.end());
  return shared_const_buffer(std::move(v));
}

// ---------------------------------------------------------------------------
// RelayPerformance

std::shared_ptr<ZRMMetrixDataRelayPerformance> ZRMMetrixDataRelayPerformance::initWithData(
    const shared_const_buffer& buf) {
  auto r = std::make_shared<ZRMMetrixDataRelayPerformance>();
  if (buf.empty()) return r;
  const int n = checkHeader(buf, kMetrixDataRelayPerformance, 11, 2, "error ZRMMetrixDataRelayPerformance data");
  if (n < 0) return nullptr;
  const uint8_t* p = buf.data();
  r->subjectUid = static_cast<int64_t>(be64(p + 3));
  r->relayDelays.resize(n);
  for (int i = 0; i < n; ++i) r->relayDelays[i] = static_cast<int16_t>(be16(p + 11 + 2 * i));
  return r;
}

shared_const_buffer ZRMMetrixDataRelayPerformance::toData() const {
  const size_t n = fitEntries(relayDelays.size(), 11, 2);
  std::vector<uint8_t> v;
  v.reserve(11 + 2 * n);
  put8(v, kMetrixDataRelayPerformance);
  put16(v, static_cast<uint32_t>(11 + 2 * n));
  put64(v, static_cast<uint64_t>(subjectUid));
  for (size_t i = 0; i < n; ++i) put16(v, static_cast<uint16_t>(relayDelays[i]));
  return shared_const_buffer(std::move(v));
}

// ---------------------------------------------------------------------------
// RTT

std::shared_ptr<ZRMMetrixDataRTT> ZRMMetrixDataRTT::initWithData(const shared_const_buffer& buf) {
  auto r = std::make_shared<ZRMMetrixDataRTT>();
  if (buf.empty()) return r;
  const int n = checkHeader(buf, kMetrixDataRTT, 3, 2, "error ZRMMetrixDataRTT data");
  if (n < 0) return nullptr;
  const uint8_t* p = buf.data();
  r->relayRtts.resize(n);
  for (int i = 0; i < n; ++i) r->relayRtts[i] = static_cast<int16_t>(be16(p + 3 + 2 * i));
  return r;
}

shared_const_buffer ZRMMetrixDataRTT::toData() const {
  const size_t n = fitEntries(relayRtts.size(), 3, 2);
  std::vector<uint8_t> v;
  v.reserve(3 + 2 * n);
  put8(v, kMetrixDataRTT);
  put16(v, static_cast<uint32_t>(3 + 2 * n));
  for (size_t i = 0; i < n; ++i) put16(v, static_cast<uint16_t>(relayRtts[i]));
  return shared_const_buffer(std::move(v));
}

// ---------------------------------------------------------------------------
// UILayout

std::shared_ptr<ZRMMetrixDataUILayout> ZRMMetrixDataUILayout::initWithData(const shared_const_buffer& buf) {
  auto r = std::make_shared<ZRMMetrixDataUILayout>();
  if (buf.empty()) return r;
  const int n = checkHeader(buf, kMetrixDataUILayout, 9, 16, "error ZRMMetrixDataUILayout data");
  if (n < 0) return nullptr;
  const uint8_t* p = buf.data();
  r->flags = be16(p + 3);
  r->uiWidth = be16(p + 5);
  r->uiHeight = be16(p + 7);
  int keep = n;
  if (keep > kMaxMembers) {
    HXLOGI("member count exceed MAX value of 100");
    keep = kMaxMembers;
  }
  r->members.resize(keep);
  for (int i = 0; i < keep; ++i) {
    const uint8_t* m = p + 9 + 16 * i;
    auto& mem = r->members[i];
    mem.uid = static_cast<int64_t>(be64(m));
    mem.x = static_cast<int16_t>(be16(m + 8));
    mem.y = static_cast<int16_t>(be16(m + 10));
    mem.w = static_cast<int16_t>(be16(m + 12));
    mem.h = static_cast<int16_t>(be16(m + 14));
  }
  const size_t used = 9 + 16 * static_cast<size_t>(n);
  const size_t rest = buf.size() - used;
  if (rest == 0) return r;
  if (rest < 3) {
    HXLOGE("wrong input UILayout data with extra. %s", hxmetrix::hexOf(p + used, rest).c_str());
    return r;
  }
  // The block header (type and length) is passed over; the items run to the
  // end of the buffer.
  r->parseExtraItems(p + used + 3, rest - 3);
  return r;
}

void ZRMMetrixDataUILayout::initExtra(const shared_const_buffer& buf) {
  const size_t size = buf.size();
  const uint8_t* p = buf.data();
  if (size <= 2) {
    HXLOGW("error uilayout extra: size too small:%d. hex:%s", static_cast<int>(size),
           hxmetrix::hexOf(p, size).c_str());
    return;
  }
  if (p[0] != kMetrixDataUILayoutExtra) {
    HXLOGW("error data type, size %d", static_cast<int>(size));
    return;
  }
  size_t length = be16(p + 1);
  if (length <= 2) {
    HXLOGW("error UIlayout len in data: %d. hex:%s", static_cast<int>(length), hxmetrix::hexOf(p, size).c_str());
    length = size;
  }
  const size_t n = std::min(length, size) - 3;
  parseExtraItems(p + 3, n);
}

void ZRMMetrixDataUILayout::parseExtraItems(const uint8_t* p, size_t n) {
  size_t off = 0;
  while (n - off >= 3) {
    const uint8_t kind = p[off];
    const size_t words = p[off + 1];
    const size_t need = 2 + 4 * words;
    const size_t left = n - off;
    if (left < need) {
      HXLOGW("invalid extra: type:%d, type_size:%d, left len:%d.origin extra hex:%s", kind, static_cast<int>(words),
             static_cast<int>(left), hxmetrix::hexOf(p, n).c_str());
      return;
    }
    if (words == 0) HXLOGE("type_size should not be 0");
    const uint8_t* data = p + off + 2;
    const size_t len = 4 * words;
    if (kind == 1) {
      _init_force_stream_type_extra(data, len);
    } else if (kind == 2) {
      decoderCapacity = HXVideoDecoderCapacity::initWithData(data, len);
    } else {
      HXLOGW("unknown extra type:%d, len:%d. origin extra hex:%s", kind, static_cast<int>(len),
             hxmetrix::hexOf(p, n).c_str());
    }
    off += need;
  }
}

void ZRMMetrixDataUILayout::_init_force_stream_type_extra(const uint8_t* p, size_t n) {
  const size_t count = members.size();
  for (size_t j = 0; j < n && 4 * j < count; ++j) {
    for (size_t k = 0; k < 4 && 4 * j + k < count; ++k) {
      members[4 * j + k].forcedStreamType = static_cast<uint8_t>((p[j] >> (6 - 2 * k)) & 3);
    }
  }
  if (hxmetrix::oneIn(10)) {
    std::string list;
    char buf[64];
    for (const auto& m : members) {
      std::snprintf(buf, sizeof buf, "%lld:%d; ", static_cast<long long>(m.uid), m.forcedStreamType);
      list += buf;
    }
    HXLOGI("member streamtype %s from hex:%s,len:%d", list.c_str(), hxmetrix::hexOf(p, n).c_str(),
           static_cast<int>(n));
  }
}

bool ZRMMetrixDataUILayout::_write_extra(std::vector<uint8_t>& out, uint8_t kind, const char* name,
                                         const uint8_t* data, size_t len) {
  if (len > kMaxExtraItem) {
    HXLOGE("%s size len > 1020:%d, cannot write.", name, static_cast<int>(len));
    return false;
  }
  const size_t words = (len + 3) / 4;
  if (words == 0) HXLOGE("len should not be 0.");
  put8(out, kind);
  put8(out, static_cast<uint32_t>(words));
  out.insert(out.end(), data, data + len);
  out.insert(out.end(), words * 4 - len, 0);
  return true;
}

shared_const_buffer ZRMMetrixDataUILayout::toData() const {
  const size_t n = fitEntries(members.size(), 9, 16);
  std::vector<uint8_t> v;
  v.reserve(9 + 16 * n + 16);
  put8(v, kMetrixDataUILayout);
  put16(v, static_cast<uint32_t>(9 + 16 * n));
  put16(v, flags);
  put16(v, uiWidth);
  put16(v, uiHeight);
  bool anyForced = false;
  for (size_t i = 0; i < n; ++i) {
    const auto& m = members[i];
    put64(v, static_cast<uint64_t>(m.uid));
    put16(v, static_cast<uint16_t>(m.x));
    put16(v, static_cast<uint16_t>(m.y));
    put16(v, static_cast<uint16_t>(m.w));
    put16(v, static_cast<uint16_t>(m.h));
    if (m.forcedStreamType != 0) anyForced = true;
  }

  std::vector<uint8_t> items;
  if (anyForced) {
    std::vector<uint8_t> pairs((n + 3) / 4, 0);
    for (size_t i = 0; i < n; ++i) {
      pairs[i / 4] = static_cast<uint8_t>(pairs[i / 4] | ((members[i].forcedStreamType & 3) << (6 - 2 * (i % 4))));
    }
    _write_extra(items, 1, "force_stream_type", pairs.data(), pairs.size());
  }
  if (decoderCapacity) {
    const shared_const_buffer cap = decoderCapacity->toData();
    if (!cap.empty()) _write_extra(items, 2, "decoder_cap", cap.data(), cap.size());
  }
  if (!items.empty()) {
    put8(v, kMetrixDataUILayoutExtra);
    put16(v, static_cast<uint32_t>(3 + items.size()));
    v.insert(v.end(), items.begin(), items.end());
  }
  return shared_const_buffer(std::move(v));
}

const ZRMMemberUIExStruct* ZRMMetrixDataUILayout::find(int64_t uid) const {
  for (const auto& m : members) {
    if (m.uid == uid) return &m;
  }
  return nullptr;
}

namespace {
int64_t areaOfTile(const ZRMMemberUIStruct& m) { return static_cast<int64_t>(m.w) * m.h; }
}  // namespace

void ZRMMetrixDataUILayout::viewInfoFor(HXMemberUIOfMeInfo& info, int64_t uid) const {
  info.uid = uid;
  info.uiWidth = uiWidth;
  info.uiHeight = uiHeight;
  info.memberCount = static_cast<uint8_t>(memberCount());
  float largest = 0;
  for (const auto& m : members) {
    if (m.uid != uid) largest = std::max(largest, static_cast<float>(areaOfTile(m)));
  }
  info.largestOtherArea = largest;
}

float ZRMMetrixDataUILayout::accumulateViewInfo(HXMemberUIOfMeInfo& info, int64_t keyUid) const {
  float result = 0;
  for (const auto& m : members) {
    if (m.uid == info.uid) {
      info.ownerShown = true;
      continue;
    }
    const float eff = std::max(static_cast<float>(areaOfTile(m)), info.largestOtherArea / 10);
    info.areaSum += eff;
    if (m.uid == keyUid) {
      info.x = m.x;
      info.y = m.y;
      info.w = m.w;
      info.h = m.h;
      info.forcedStreamType = m.forcedStreamType;
      result = eff;
    }
  }
  return result;
}

float ZRMMetrixDataUILayout::shareOf(int64_t uid) const {
  const ZRMMemberUIExStruct* me = find(uid);
  if (!me) return -1;
  const int64_t a = areaOfTile(*me);
  int64_t b = 0;
  for (const auto& m : members) b = std::max(b, areaOfTile(m));
  const int64_t d = b * 5 / 100;
  if (a + d < b) {
    int64_t c1 = 0;
    for (const auto& m : members) c1 += areaOfTile(m) >= a - d ? 1 : 0;
    const int64_t denom = a + b * (c1 - 1);
    return denom > 0 ? static_cast<float>(a) / static_cast<float>(denom) : 0.0f;
  }
  int64_t c2 = 0;
  for (const auto& m : members) c2 += areaOfTile(m) >= b - d ? 1 : 0;
  return c2 > 0 ? 1.0f / static_cast<float>(c2) : 0.0f;
}

float ZRMMetrixDataUILayout::sizeRatioOf(int64_t uid) const {
  const ZRMMemberUIExStruct* m = find(uid);
  if (!m) return 0;
  if (uiWidth == 0 || uiHeight == 0) return 1;
  return static_cast<float>(areaOfTile(*m)) / (static_cast<float>(uiWidth) * static_cast<float>(uiHeight));
}

int ZRMMetrixDataUILayout::areaOf(int64_t uid) const {
  const ZRMMemberUIExStruct* m = find(uid);
  return m ? static_cast<int>(areaOfTile(*m)) : 0;
}
