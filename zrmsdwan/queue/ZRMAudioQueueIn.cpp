#include "zrmsdwan/queue/ZRMAudioQueueIn.h"

#include <algorithm>
#include <utility>

#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/datagram_pool.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

struct Slot {
  shared_const_buffer context;
  size_t payloadOffset = 0;
  size_t length = 0;  // L from the header
};

// Reads a slot header; false when the slot cannot hold the payload length it
// claims (the slot may be shorter than 4 bytes when a peer is faulty).
bool parseSlot(const uint8_t* slot, size_t size, Slot& out) {
  if (size < 2) return false;
  const uint16_t header = static_cast<uint16_t>(slot[0] << 8 | slot[1]);
  out.length = header & 0x0fff;
  const uint8_t c0 = static_cast<uint8_t>(header >> 8 & 0xf0);
  if (c0 & 0x80) {
    if (size < 4) return false;
    uint8_t* ctx = nullptr;
    out.context = DatagramPool::take(3, ctx);
    ctx[0] = c0;
    ctx[1] = slot[2];
    ctx[2] = slot[3];
    out.payloadOffset = 4;
  } else {
    uint8_t* ctx = nullptr;
    out.context = DatagramPool::take(1, ctx);
    ctx[0] = c0;
    out.payloadOffset = 2;
  }
  return out.length <= size - out.payloadOffset;
}

}  // namespace

ZRMLogSampler ZRMAudioQueueIn::peerLog{50};

bool ZRMAudioGroup::fits(const ZRMRaptorPacket& p) {
  if (p.symbolSize == 0 || p.transferLength == 0) return false;
  const uint32_t kt = (p.transferLength - 1) / p.symbolSize + 1;
  return kt <= kMaxSymbols && p.blockCount == 1 && p.sbn == 0 && p.esi < kMaxSymbols;
}

namespace {
bool sameLayout(const ZRMRaptorPacket& a, const ZRMRaptorPacket& b) {
  return a.transferLength == b.transferLength && a.symbolSize == b.symbolSize;
}
uint32_t symbolsOf(const ZRMRaptorPacket& p) { return (p.transferLength - 1) / p.symbolSize + 1; }
}  // namespace

bool ZRMAudioGroup::addPacket(const std::shared_ptr<ZRMRaptorPacket>& packet) {
  if (state == 2 || !packet || !fits(*packet)) return false;
  const uint16_t bit = static_cast<uint16_t>(1u << packet->esi);
  if (packets.empty() || sameLayout(*packet, *packets.front())) {
    if (receivedMask_ & bit) return false;
    receivedMask_ |= bit;
    if (packets.empty()) packets.reserve(kMaxSymbols);  // a group holds at most this many
    packets.push_back(packet);
  } else if (rival_.empty() || sameLayout(*packet, *rival_.front())) {
    if (rivalMask_ & bit) return false;
    rivalMask_ |= bit;
    rival_.push_back(packet);
    if (rival_.size() > packets.size()) {
      packets.swap(rival_);
      std::swap(receivedMask_, rivalMask_);
    }
  } else {
    return false;
  }
  bytes += packet->data.size();
  state = packets.size() >= symbolsOf(*packets.front()) ? 1 : 0;
  return true;
}

bool ZRMAudioGroup::leads(const ZRMRaptorPacket& packet) const {
  return !packets.empty() && sameLayout(packet, *packets.front());
}

void ZRMAudioGroup::releasePackets() {
  packets.clear();
  packets.shrink_to_fit();
  rival_.clear();
  rival_.shrink_to_fit();
  bytes = 0;
}

ZRMAudioQueueIn::ZRMAudioQueueIn(std::shared_ptr<ZRMMetrix> metrics, int64_t uid,
                                 std::shared_ptr<ZRMAudioQueueInDelegate> delegate, boost::asio::io_context& io)
    : metrics_(std::move(metrics)), delegate_(delegate), uid_(uid), strand_(boost::asio::make_strand(io)) {}

// Groups are ordered by 16-bit wrap-around seqid. Over the group or byte
// limit, the group touched least recently goes (the oldest, in a sender's
// own stream). A packet of a group older than every held group is taken
// only while there is room, or when the least recent group has seen nothing
// for more than kMaxGroups packets: stray packets under far-off seqids then
// give way to the sender's stream instead of shutting it out.
std::shared_ptr<ZRMAudioGroup> ZRMAudioQueueIn::groupFor(const std::shared_ptr<ZRMRaptorPacket>& pkt) {
  ++events_;
  auto at = groups_.begin();
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    const int16_t d = static_cast<int16_t>(pkt->seqid - (*it)->seqid);
    if (d < 0) continue;
    if (d == 0) {
      ZRMAudioGroup& g = **it;
      const size_t before = g.bytes;
      if (!g.addPacket(pkt)) return nullptr;
      g.touched = events_;
      bytes_ += g.bytes - before;
      auto kept = *it;
      return trim(kept) ? kept : nullptr;
    }
    at = it.base();
    break;
  }
  if (at == groups_.begin() && groups_.size() >= kMaxGroups) {
    const auto lru = leastRecent();
    if (lru == groups_.end() || events_ - (*lru)->touched <= kMaxGroups) return nullptr;
  }
  auto g = DatagramPool::make<ZRMAudioGroup>();
  g->seqid = pkt->seqid;
  if (!g->addPacket(pkt)) return nullptr;
  g->touched = events_;
  groups_.insert(at, g);
  bytes_ += g->bytes;
  return trim(g) ? g : nullptr;
}

std::deque<std::shared_ptr<ZRMAudioGroup>>::iterator ZRMAudioQueueIn::leastRecent() {
  auto lru = groups_.begin();
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    if ((*it)->touched < (*lru)->touched) lru = it;
  }
  return lru;
}

// False when the group just touched had to go itself.
bool ZRMAudioQueueIn::trim(const std::shared_ptr<ZRMAudioGroup>& touched) {
  bool kept = true;
  while (groups_.size() > kMaxGroups || (bytes_ > kMaxBytes && groups_.size() > 1)) {
    auto victim = leastRecent();
    if (*victim == touched) {
      // Everything else is newer: the touched group goes only to keep the
      // byte budget, never to make room for itself.
      kept = false;
    }
    bytes_ -= (*victim)->bytes;
    groups_.erase(victim);
  }
  return kept;
}

void ZRMAudioQueueIn::processAudioPayload(const shared_const_buffer& payload) {
  const auto pkt = ZRMRaptorPacket::initWithData(payload);
  if (!pkt) {
    if (peerLog.take())
      HXLOGW("uid:%lld raptor packet==nil for wrong message payload of audio", static_cast<long long>(uid_));
    return;
  }
  if (!ZRMAudioGroup::fits(*pkt)) {
    if (nextRandom() % 50 == 0) {
      HXLOGW("uid:%lld drop audio packet beyond group limits. len:%d sym:%d blks:%d esi:%d (1/50)",
             static_cast<long long>(uid_), static_cast<int>(pkt->transferLength), pkt->symbolSize, pkt->blockCount,
             pkt->esi);
    }
    return;
  }
  const auto group = groupFor(pkt);
  if (!group) return;
  const auto delegate = delegate_.lock();
  if (!delegate) return;

  // A packet of a layout that does not lead is held, not read: it may be a
  // forgery.
  if (pkt->isSourceSymbol() && group->leads(*pkt) && !(group->deliveredMask & (1u << pkt->esi))) {
    Slot slot;
    if (!parseSlot(pkt->data.data(), pkt->data.size(), slot)) {
      if (peerLog.take())
        HXLOGW("uid:%lld source audio packet with wrong len:%d %d", static_cast<long long>(uid_),
               static_cast<int>(slot.length), pkt->symbolSize);
      return;
    }
    group->deliveredMask |= static_cast<uint16_t>(1u << pkt->esi);
    delegate->didReceiveAudioData(pkt->data.slice(slot.payloadOffset, slot.length), slot.context,
                                  static_cast<int16_t>(group->seqid + pkt->esi), uid_);
  }
  if (group->state == 1) {
    const auto lead = group->packets.front();  // decodeGroup lets the packets go
    decodeGroup(*group, delegate, *lead);
  }
}

void ZRMAudioQueueIn::decodeGroup(ZRMAudioGroup& g, const std::shared_ptr<ZRMAudioQueueInDelegate>& delegate,
                                  const ZRMRaptorPacket& last) {
  const shared_const_buffer buf = ZRMRaptor::decode(g.packets);
  if (buf.empty()) {
    if (peerLog.take()) HXLOGW("uid:%lld audio decode failed, seq=%d", static_cast<long long>(uid_), g.seqid);
    return;
  }
  if (buf.size() != last.transferLength) {
    if (peerLog.take())
      HXLOGW("decode length:%d != total_size:%d, seq=%d", static_cast<int>(buf.size()),
             static_cast<int>(last.transferLength), g.seqid);
    return;
  }
  const size_t s = last.symbolSize;
  const size_t slots = (last.transferLength - 1) / s + 1;
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < slots; ++i) {
    const size_t off = i * s;
    const size_t size = std::min(s, buf.size() - off);
    Slot slot;
    if (!parseSlot(buf.data() + off, size, slot)) {
      if (peerLog.take())
        HXLOGW("uid:%lld incorrect audio payload len:%d sym_size:%d", static_cast<long long>(uid_),
               static_cast<int>(slot.length), static_cast<int>(s));
      return;
    }
    const uint16_t bit = static_cast<uint16_t>(1u << i);
    if (!(g.deliveredMask & bit)) {
      g.deliveredMask |= bit;
      delegate->didReceiveAudioData(buf.slice(off + slot.payloadOffset, slot.length), slot.context,
                                    static_cast<int16_t>(g.seqid + i), uid_);
    }
    const size_t fillerFrom = off + slot.payloadOffset + slot.length;
    stream.insert(stream.end(), buf.begin() + fillerFrom, buf.begin() + off + size);
  }
  if (metrics_ && !stream.empty()) metrics_->putHitchhikeData(stream.data(), stream.size(), uid_);
  g.state = 2;
  bytes_ -= g.bytes;
  g.releasePackets();
}
