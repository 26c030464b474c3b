#include "zrmsdwan/relay/ZRMUdpMessage.h"

#include <cstring>
#include <string>
#include <vector>

#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMScramble.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/datagram_pool.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Rejects a datagram that does not hold the `need` bytes its header promises.
// The same line serves the plain short datagram (need 26).
std::shared_ptr<ZRMUdpMessage> rejectShort(const shared_const_buffer& data, size_t need) {
  if (!ZRMUdpMessage::rejectLog.take()) return nullptr;
  const std::string hex = logHexPrefix(data.data(), data.size());
  HXLOG_AS(3, "ZRMUdpMessage::umsgWithData", "umsg data len < %zu: %d. raw hex:%s. return empty.", need,
           static_cast<int>(data.size()), hex.c_str());
  return nullptr;
}

}  // namespace

ZRMLogSampler ZRMUdpMessage::rejectLog{50};

ZRMUdpMessage::ZRMUdpMessage(uint8_t type_, uint64_t from_, uint64_t session_, uint64_t dest_,
                             shared_const_buffer payload_, shared_const_buffer extra_)
    : type(type_), from(from_), session(session_), dest(dest_), payload(std::move(payload_)),
      extra(std::move(extra_)) {
  if (dest != 0) setFlags(kFlagDest);
  if (!extra.empty()) setFlags(kFlagExtra);
}

uint16_t ZRMUdpMessage::umsgSize() const {
  size_t n = payload.size() + 32;
  if (hasFlags(kFlagDest)) n += 8;
  if (hasFlags(kFlagExtra)) n += extra.size() + 2;
  return static_cast<uint16_t>(n);
}

size_t ZRMUdpMessage::wireSize() const {
  if (payload.size() > kMaxBlock || extra.size() > kMaxBlock) {
    HXLOG_AS(4, "ZRMUdpMessage::toData", "umsg block too large for its length field. type:%d, from:%lld, payload:%zu, extra:%zu",
             type, static_cast<long long>(from), payload.size(), extra.size());
    return 0;
  }
  return 26 + (dest != 0 ? 8 : 0) + payload.size() + (extra.empty() ? 0 : 2 + extra.size());
}

void ZRMUdpMessage::writeWire(uint8_t* p) const {
  const bool hasDest = dest != 0;
  const bool hasExtra = !extra.empty();
  if (hasFlags(kFlagDest) != hasDest) {
    HXLOG_AS(4, "ZRMUdpMessage::toData", "dest flag doesn't match dest value. type:%d, from:%lld, dest flag:%d, dest:%lld",
             type, static_cast<long long>(from), hasFlags(kFlagDest) ? 1 : 0, static_cast<long long>(dest));
  }
  // The two framing flags always describe the bytes that follow.
  uint16_t wireFlags = static_cast<uint16_t>(flags & 0xFFF & ~(kFlagDest | kFlagExtra));
  if (hasDest) wireFlags |= kFlagDest;
  if (hasExtra) wireFlags |= kFlagExtra;

  put16(p + 0, seq);
  p[2] = tid;
  put16(p + 3, time);
  put16(p + 5, static_cast<uint16_t>((version << 12) | wireFlags));
  p[7] = type;
  put64(p + 8, from);
  put64(p + 16, session);
  size_t off = 24;
  if (hasDest) {
    put64(p + off, dest);
    off += 8;
  }
  put16(p + off, static_cast<uint16_t>(payload.size()));
  off += 2;
  if (!payload.empty()) std::memcpy(p + off, payload.data(), payload.size());
  off += payload.size();
  if (hasExtra) {
    put16(p + off, static_cast<uint16_t>(extra.size()));
    off += 2;
    std::memcpy(p + off, extra.data(), extra.size());
  }
}

shared_const_buffer ZRMUdpMessage::toData() const {
  const size_t n = wireSize();
  if (n == 0) return shared_const_buffer::EMPTY;
  uint8_t* w = nullptr;
  shared_const_buffer out = DatagramPool::take(n, w);
  writeWire(w);
  return out;
}

shared_const_buffer ZRMUdpMessage::toObfuscatedData() const {
  // obfuscateData(toData()) in one buffer: the wire bytes are written behind
  // two bytes of room for the seed and scrambled in place.
  const size_t n = wireSize();
  if (n == 0) return shared_const_buffer::EMPTY;
  uint8_t* w = nullptr;
  shared_const_buffer out = DatagramPool::take(n + 2, w);
  writeWire(w + 2);
  const auto seed = static_cast<uint16_t>(n + nextRandom());
  w[0] = static_cast<uint8_t>(seed >> 8);
  w[1] = static_cast<uint8_t>(seed);
  zrmscramble::xorWithPad(seed, w + 2, n, w + 2);
  return out;
}

std::shared_ptr<ZRMUdpMessage> ZRMUdpMessage::umsgWithData(const shared_const_buffer& data) {
  const size_t n = data.size();
  if (n < kMinSize) return rejectShort(data, kMinSize);
  const uint8_t* p = data.data();

  const uint16_t verFlags = get16(p + 5);
  const uint16_t rxFlags = verFlags & 0xFFF;
  uint64_t dest = 0;
  size_t off = 24;
  if (rxFlags & kFlagDest) {
    if (n < off + 8 + 2) return rejectShort(data, off + 8 + 2);
    dest = get64(p + off);
    off += 8;
  }
  const size_t plen = get16(p + off);
  off += 2;
  if (n - off < plen) return rejectShort(data, off + plen);
  shared_const_buffer payload = plen ? data.slice(off, plen) : shared_const_buffer::EMPTY;
  off += plen;

  shared_const_buffer extra = shared_const_buffer::EMPTY;
  if (rxFlags & kFlagExtra) {
    if (n - off < 2) return rejectShort(data, off + 2);
    const size_t elen = get16(p + off);
    off += 2;
    if (n - off < elen) return rejectShort(data, off + elen);
    if (elen) extra = data.slice(off, elen);
  }

  auto msg = DatagramPool::make<ZRMUdpMessage>(p[7], get64(p + 8), get64(p + 16), dest, std::move(payload),
                                               std::move(extra));
  msg->version = static_cast<uint8_t>(verFlags >> 12);
  msg->flags = rxFlags;
  msg->time = get16(p + 3);
  msg->seq = get16(p + 0);
  msg->tid = p[2];
  return msg;
}

std::shared_ptr<ZRMUdpMessage> ZRMUdpMessage::umsgWithObfuscatedData(const shared_const_buffer& data) {
  return umsgWithData(deobfuscateData(data));
}

std::shared_ptr<ZRMUdpMessage> ZRMUdpMessage::copy() const {
  auto m = DatagramPool::make<ZRMUdpMessage>(type, from, session, dest, payload, extra);
  m->version = version;
  m->flags = flags;
  m->time = time;
  m->seq = seq;
  m->tid = tid;
  return m;
}
