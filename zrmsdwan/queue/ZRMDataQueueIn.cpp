#include "zrmsdwan/queue/ZRMDataQueueIn.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/queue/ZRMQueueUtil.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"
#include "zrmsdwan/utils/fn_log_args.h"

namespace {

using hxlog::ll;

// NACK back-off factor by the tries made so far.
int64_t backoff(uint8_t tries) { return tries <= 6 ? int64_t{1} << tries : 70; }
// Wait after a unicast NACK (a frame or a passed-over seqid) before the next.
int64_t unicastNackWaitMs(uint8_t tries) { return 200 * backoff(tries); }

constexpr uint8_t kMaxNackTries = 10;
// Placeholders made for one gap in front of a queued frame per check.
constexpr int kMaxGapWalk = 128;

unsigned long long mapOr(const std::vector<uint64_t>& maps, size_t i) {
  return i < maps.size() ? static_cast<unsigned long long>(maps[i]) : ~0ull;
}

}  // namespace

ZRMLogSampler ZRMDataQueueIn::peerLog{50};

std::shared_ptr<ZRMDataQueueIn> ZRMDataQueueIn::create(std::shared_ptr<ZRMMetrix> metrics, int64_t uid,
                                                       std::shared_ptr<ZRMDataQueueInDelegate> delegate,
                                                       boost::asio::io_context& io) {
  std::shared_ptr<ZRMDataQueueIn> q(new ZRMDataQueueIn(std::move(metrics), uid, std::move(delegate), io));
  std::weak_ptr<ZRMDataQueueIn> weak = q;
  boost::asio::post(q->strand_, [weak] {
    if (auto self = weak.lock()) self->startNackTimer();
  });
  return q;
}

ZRMDataQueueIn::ZRMDataQueueIn(std::shared_ptr<ZRMMetrix> metrics, int64_t uid,
                               std::shared_ptr<ZRMDataQueueInDelegate> delegate, boost::asio::io_context& io)
    : metrics_(std::move(metrics)),
      delegate_(delegate),
      uid_(uid),
      strand_(boost::asio::make_strand(io)),
      broadcast_(io),
      unicast_(io),
      nackTimer_(io) {}

ZRMDataQueueIn::~ZRMDataQueueIn() {
  // Pending handlers hold only weak references; cancelling just ends them
  // early.
  for (ZRMTimer* t : {&nackTimer_, &broadcast_.delayTimer, &unicast_.delayTimer}) {
    try {
      t->cancel();
    } catch (const std::exception& e) {
      HXLOGW("uid:%lld timer cancel failed: %s", ll(uid_), e.what());
    }
  }
}

size_t ZRMDataQueueIn::heldBytes() const {
  size_t n = 0;
  for (const Path* P : {&broadcast_, &unicast_})
    for (const auto& f : P->queue) n += f->heldBytes();
  for (const auto& f : lateFrames_) n += f->heldBytes();
  return n;
}

// Over the byte budget the largest other frame goes: claimed sizes are the
// sender's word, and a few huge frames must not crowd out the rest. A
// broadcast frame dropped this way is NACKed again as missing.
bool ZRMDataQueueIn::makeRoom(size_t bytes, const std::deque<std::shared_ptr<ZRMDataFrame>>& target,
                              uint16_t seqid) {
  for (size_t held = heldBytes(); held + bytes > kMaxHeldBytes;) {
    std::deque<std::shared_ptr<ZRMDataFrame>>* from = nullptr;
    size_t at = 0;
    size_t most = 0;
    for (auto* list : {&broadcast_.queue, &unicast_.queue, &lateFrames_}) {
      for (size_t i = 0; i < list->size(); ++i) {
        const auto& f = (*list)[i];
        if (list == &target && f->seqid == seqid) continue;
        if (f->heldBytes() > most) {
          most = f->heldBytes();
          from = list;
          at = i;
        }
      }
    }
    if (!from) return false;
    if (peerLog.take()) {
      HXLOGW("uid:%lld drop data frame seq:%d of %zu bytes: queued frames hold %zu bytes", ll(uid_),
             (*from)[at]->seqid, most, held);
    }
    held -= most;
    from->erase(from->begin() + static_cast<std::ptrdiff_t>(at));
  }
  return true;
}

void ZRMDataQueueIn::startNackTimer() {
  checkIfNeedNack();
  std::weak_ptr<ZRMDataQueueIn> weak = weak_from_this();
  nackTimer_.expires_after(std::chrono::milliseconds(kNackPeriodMs));
  nackTimer_.async_wait(boost::asio::bind_executor(strand_, [weak](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->startNackTimer();
  }));
}

void ZRMDataQueueIn::processDataPayload(const shared_const_buffer& payload, bool unicast) {
  const auto pkt = ZRMRaptorPacket::initWithData(payload);
  if (!pkt) {
    if (peerLog.take()) HXLOGW("uid:%lld raptor packet==nil for wrong message payload of data", ll(uid_));
    return;
  }
  Path& P = unicast ? unicast_ : broadcast_;
  const int64_t now = ZRMClock::nowMs();

  if (P.waiting) {
    if (!P.queue.empty()) {
      if (unicast) {
        HXLOGI("clean unicastInQueue size:%d when we in waiting mode", static_cast<int>(P.queue.size()));
      } else {
        HXLOGI("clean inqueue %d when waitingfor Data", static_cast<int>(P.queue.size()));
      }
    }
    P.queue.clear();
    P.lastSeqid = static_cast<int16_t>(pkt->seqid - 1);
    if (unicast) {
      HXLOGI("Unique leave waiting for data, set last seqid to %d for %lld", P.lastSeqid, ll(uid_));
    } else {
      HXLOGI("Non-unique leave waiting for data, set last seqid to %d for %lld. %p", P.lastSeqid, ll(uid_),
             static_cast<void*>(this));
    }
    P.hasCommitted = false;
    P.leaveWaitingTime = now;
    P.waiting = false;
    P.delayScheduled = false;
    P.firstSeqid = 0;
    if (!unicast) missingFrames_.clear();
    if (unicast) {
      skipped_.clear();
      lateFrames_.clear();
    }
  }

  const int16_t d = static_cast<int16_t>(pkt->seqid - P.lastSeqid);
  if (d <= 0) {
    if (!P.hasCommitted) {
      // A late packet of an earlier frame becomes the new start.
      P.lastSeqid = static_cast<int16_t>(pkt->seqid - 1);
    } else if (unicast && takeLatePacket(pkt)) {
      return;
    } else {
      const int16_t fromFirst = static_cast<int16_t>(pkt->seqid - P.firstSeqid);
      if (P.firstSeqid != 0 && P.lastSeqid - P.firstSeqid < 50 && fromFirst > -10 && fromFirst < 0 && peerLog.take()) {
        if (unicast) {
          HXLOGW("Possible missed unicast data seqid. Received :%d, first:%d, curr lastUnicastSeqid:%d", pkt->seqid,
                 P.firstSeqid, P.lastSeqid);
        } else {
          HXLOGW("Possible missed non-unicast data seqid. Received :%d, first:%d, curr lastSeqid:%d", pkt->seqid,
                 P.firstSeqid, P.lastSeqid);
        }
      }
      if (!unicast) {
        if (d <= -10 && nextRandom() % 50 == 0) {
          HXLOGI("drop outdated data packet:%d last:%d from:%lld (1/50)", pkt->seqid, P.lastSeqid, ll(uid_));
        }
      } else if (d <= -10 && nextRandom() % 20 == 0) {
        HXLOGI("drop outdated unicast data packet:%d last:%d from:%lld (1/20)", pkt->seqid, P.lastSeqid, ll(uid_));
      } else if (d > -10 && peerLog.take()) {
        HXLOGI("drop outdated unicast data packet:%d last:%d from:%lld", pkt->seqid, P.lastSeqid, ll(uid_));
      }
      if (P.lastReceiveTime > 0 && now - P.lastReceiveTime > 10000 && d <= -100) {
        P.waiting = true;
        if (unicast) {
          HXLOGW("drop outdated unicast data packet:%d last:%d from:%lld, and reset the queue", pkt->seqid,
                 P.lastSeqid, ll(uid_));
        } else {
          HXLOGW("drop outdated data packet:%d last:%d from:%lld, and reset the queue", pkt->seqid, P.lastSeqid,
                 ll(uid_));
        }
      }
      return;
    }
  }
  P.lastReceiveTime = now;
  if (!makeRoom(pkt->data.size(), P.queue, pkt->seqid)) {
    if (peerLog.take()) {
      HXLOGW("uid:%lld drop data packet seq:%d unicast:%d beyond the queue's bytes", ll(uid_), pkt->seqid,
             unicast ? 1 : 0);
    }
    return;
  }

  // The frame of the packet: walk from the newest, skipping newer frames.
  size_t p = 0;
  bool found = false;
  for (size_t i = P.queue.size(); i-- > 0;) {
    ZRMDataFrame& f = *P.queue[i];
    if (zrmqueue::seqAfter(f.seqid, pkt->seqid)) continue;
    if (f.seqid == pkt->seqid) {
      found = true;
      p = i;
      if (!f.addPacket(pkt) && P.hasCommitted && f.seqid == static_cast<uint16_t>(P.lastSeqid + 1) &&
          P.queue.size() >= 8 && peerLog.take()) {
        if (unicast) {
          HXLOGI("duplicate unicast data frame of seqid:%d from:%lld. sbn:%d, esi:%d", f.seqid, ll(uid_), pkt->sbn,
                 pkt->esi);
        } else {
          HXLOGI("duplicate data frame of seqid:%d from:%lld. sbn:%d, esi:%d", f.seqid, ll(uid_), pkt->sbn, pkt->esi);
        }
      }
    } else {
      p = i + 1;
    }
    break;
  }
  if (!found) {
    auto f = std::make_shared<ZRMDataFrame>();
    f->seqid = pkt->seqid;
    if (!f->addPacket(pkt)) {
      // Only a packet that cannot describe a frame gets here.
      if (nextRandom() % 50 == 0) {
        if (unicast) {
          HXLOGE("should not happen in unicast data frame insert");
        } else {
          HXLOGE("should not happen in non-unicast data frame insert");
        }
      }
      return;
    }
    if (unicast && peerLog.take()) {
      HXLOGI("inserting frame to unicast data. seqid:%d, qsize:%d. frame:%p, from:%lld", f->seqid,
             static_cast<int>(P.queue.size()), static_cast<void*>(f.get()), ll(uid_));
    }
    P.queue.insert(P.queue.begin() + static_cast<std::ptrdiff_t>(p), f);
    if (!unicast) missingFrames_.erase(f->seqid);
  }

  if (unicast) {
    checkUnicastInQueue();
  } else if (!P.queue.empty()) {
    checkInQueue(p);
  }
}

bool ZRMDataQueueIn::holdForStartDelay(Path& P, bool unicast, uint16_t headSeqid) {
  if (P.hasCommitted || ZRMClock::nowMs() - P.leaveWaitingTime >= kStartDelayMs) return false;
  if (!P.delayScheduled) {
    P.delayScheduled = true;
    if (unicast) {
      HXLOGI("enter delay process for unicast data q in from user:%lld. frame seqid:%d", ll(uid_), headSeqid);
    } else {
      HXLOGI("enter delay process for data q in from user:%lld. frame seqid:%d", ll(uid_), headSeqid);
    }
    std::weak_ptr<ZRMDataQueueIn> weak = weak_from_this();
    P.delayTimer.expires_after(std::chrono::milliseconds(kStartDelayMs));
    P.delayTimer.async_wait(boost::asio::bind_executor(strand_, [weak, unicast](const boost::system::error_code& ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self) return;
      if (unicast) {
        HXLOGI("Delay process for unicast data q in from user:%lld", ll(self->uid_));
        self->checkUnicastInQueue();
      } else {
        HXLOGI("Delay process for data q in from user:%lld", ll(self->uid_));
        self->checkInQueue(0);
      }
    }));
  }
  return true;
}

bool ZRMDataQueueIn::deliverHead(Path& P) {
  ZRMDataFrame& head = *P.queue.front();
  if (!deliverFrame(head)) return false;
  commit(P, head.seqid);
  P.queue.pop_front();
  return true;
}

bool ZRMDataQueueIn::deliverFrame(ZRMDataFrame& head) {
  const shared_const_buffer b = ZRMRaptor::decode(head.packets);
  if (b.empty()) {
    head.frameState = 0;
    return false;
  }
  const uint32_t expected = head.packets.front()->transferLength;
  if (b.size() != expected) {
    if (peerLog.take())
      HXLOGW("decode length:%d != total_size:%d, seq=%d from:%lld", static_cast<int>(b.size()),
             static_cast<int>(expected), head.seqid, ll(uid_));
    return false;
  }
  const int c = zrmqueue::contextLength(b);
  if (c < 0 || static_cast<size_t>(c) > b.size() - 2) {
    if (peerLog.take()) HXLOGW("data contextLen error:%d from:%lld", c, ll(uid_));
    return false;
  }
  if (auto d = delegate_.lock()) d->didReceiveData(b.slice(2 + c), b.slice(2, c), head.seqid, uid_);
  return true;
}

void ZRMDataQueueIn::noteSkipped(uint16_t from, uint16_t to) {
  const int64_t now = ZRMClock::nowMs();
  size_t walked = 0;
  for (uint16_t s = from; s != to && walked < kMaxSkipped; ++s, ++walked) skipped_.push_back({s, 0, now});
  while (skipped_.size() > kMaxSkipped) skipped_.pop_front();
}

// A passed-over seqid, and a frame of one being collected, stay while they
// are still asked for and for the keep time after their last NACK (or the
// frame's last packet): the answers are taken however long after the
// pass-over they come.
void ZRMDataQueueIn::forgetOldSkipped(int64_t now) {
  skipped_.erase(std::remove_if(skipped_.begin(), skipped_.end(),
                                [&](const Skipped& s) {
                                  const int64_t nextNack = s.tries < kMaxSkippedNackTries ? unicastNackWaitMs(s.tries) : 0;
                                  return now - s.lastNack > kSkippedKeepMs + nextNack;
                                }),
                 skipped_.end());
  lateFrames_.erase(std::remove_if(lateFrames_.begin(), lateFrames_.end(),
                                   [&](const std::shared_ptr<ZRMDataFrame>& f) {
                                     return f->nack_tries >= kMaxNackTries &&
                                            now - f->lastActivityTime > kSkippedKeepMs;
                                   }),
                    lateFrames_.end());
}

std::deque<std::shared_ptr<ZRMDataFrame>>::iterator ZRMDataQueueIn::lateFrameOf(uint16_t seqid) {
  return std::find_if(lateFrames_.begin(), lateFrames_.end(),
                      [&](const std::shared_ptr<ZRMDataFrame>& f) { return f->seqid == seqid; });
}

bool ZRMDataQueueIn::takeLatePacket(const std::shared_ptr<ZRMRaptorPacket>& pkt) {
  const int64_t now = ZRMClock::nowMs();
  forgetOldSkipped(now);
  auto sk = std::find_if(skipped_.begin(), skipped_.end(), [&](const Skipped& s) { return s.seqid == pkt->seqid; });
  if (sk == skipped_.end() && lateFrameOf(pkt->seqid) == lateFrames_.end()) return false;
  if (!makeRoom(pkt->data.size(), lateFrames_, pkt->seqid)) return true;
  // makeRoom may have dropped other late frames: look again.
  auto it = lateFrameOf(pkt->seqid);
  if (it == lateFrames_.end()) {
    if (lateFrames_.size() >= kMaxLateFrames) lateFrames_.pop_front();
    auto f = std::make_shared<ZRMDataFrame>();
    f->seqid = pkt->seqid;
    lateFrames_.push_back(f);
    it = lateFrames_.end() - 1;
  }
  ZRMDataFrame& f = **it;
  if (!f.addPacket(pkt) || f.frameState != 1) return true;
  if (!deliverFrame(f)) return true;
  HXLOGI("did receive late unicast data %d from:%lld", f.seqid, ll(uid_));
  lateFrames_.erase(it);
  if (sk != skipped_.end()) skipped_.erase(sk);
  return true;
}

void ZRMDataQueueIn::commit(Path& P, uint16_t seqid) {
  P.lastSeqid = static_cast<int16_t>(seqid);
  P.hasCommitted = true;
  if (P.firstSeqid == 0) P.firstSeqid = static_cast<int16_t>(seqid == 0 ? 1 : seqid);
}

void ZRMDataQueueIn::checkInQueue(size_t p) {
  Path& P = broadcast_;
  while (!P.queue.empty()) {
    const auto& head = P.queue.front();
    if (head->frameState != 1 || head->seqid != static_cast<uint16_t>(P.lastSeqid + 1)) break;
    if (holdForStartDelay(P, false, head->seqid)) break;
    if (!deliverHead(P)) break;
  }
  if (!P.queue.empty()) {
    const auto head = P.queue.front();
    if (ZRMClock::nowMs() - head->lastActivityTime > 60000 || P.queue.size() > kMaxFrames) {
      P.queue.pop_front();
      HXLOGW("non-unicast frame %d discard when last time:%lld inQueue.count:%d", head->seqid,
             ll(head->lastActivityTime), static_cast<int>(P.queue.size()));
      if (P.queue.empty()) return;
      P.lastSeqid = static_cast<int16_t>(P.queue.front()->seqid - 1);
      if (!P.hasCommitted) {
        P.hasCommitted = true;
        if (P.firstSeqid == 0) P.firstSeqid = P.lastSeqid == 0 ? 1 : P.lastSeqid;
        HXLOGW("The non-unicast frame %d discarded when no frame had been committed after left waiting state. "
               "from user:%lld",
               P.queue.front()->seqid, ll(uid_));
      }
    }
  }
  if (p >= 2 && P.queue.size() > 2) checkIfNeedNack();
}

void ZRMDataQueueIn::checkUnicastInQueue() {
  Path& P = unicast_;
  while (!P.queue.empty()) {
    const auto& head = P.queue.front();
    if (head->frameState != 1) break;
    if (holdForStartDelay(P, true, head->seqid)) break;
    const uint16_t seq = head->seqid;
    const uint16_t expected = static_cast<uint16_t>(P.lastSeqid + 1);
    const bool committed = P.hasCommitted;
    if (!deliverHead(P)) break;
    if (committed && seq != expected && zrmqueue::seqAfter(seq, expected)) noteSkipped(expected, seq);
    HXLOGI("did receive one unicast data %d from:%lld. left queue size:%d", seq, ll(uid_),
           static_cast<int>(P.queue.size()));
  }
  if (!P.queue.empty()) {
    const auto head = P.queue.front();
    if (ZRMClock::nowMs() - head->lastActivityTime > 600000 || P.queue.size() > kMaxFrames) {
      P.queue.pop_front();
      HXLOGI("unicast frame %d discard when last time:%lld unicastInQueue.count:%d", head->seqid,
             ll(head->lastActivityTime), static_cast<int>(P.queue.size()));
    }
  }
}

void ZRMDataQueueIn::nackFrame(ZRMDataFrame& f, bool unicast) {
  f.nack_tries += 1;
  f.lastActivityTime = ZRMClock::nowMs();
  ZRMNackPacket nack;
  nack.seqid = f.seqid;
  nack.tries = f.nack_tries;
  nack.blockCount = f.blockCount;
  nack.blockMaps = f.blockMaps;
  auto d = delegate_.lock();
  if (d) d->sendDataNack(nack, uid_, unicast);
  const auto& bm = f.blockMaps;
  if (!peerLog.take()) return;
  if (unicast) {
    HXLOGI("uid:%lld unicast data nack for seq:%d tries:%d blks:%d map:%llx    sym:%d recv:%d", ll(uid_), f.seqid,
           f.nack_tries, f.blockCount, mapOr(bm, 0), static_cast<int>(f.sourceSymbols()),
           static_cast<int>(f.packets.size()));
    HXLOGI("first 7 blks map:%llx, %llx, %llx, %llx, %llx, %llx, %llx. nack delegate:%p. frame this:%p",
           mapOr(bm, 0), mapOr(bm, 1), mapOr(bm, 2), mapOr(bm, 3), mapOr(bm, 4), mapOr(bm, 5), mapOr(bm, 6),
           static_cast<void*>(d.get()), static_cast<void*>(&f));
  } else {
    HXLOGI("uid:%lld data nack for seq:%d tries:%d blks:%d map:%llx    sym:%d recv:%d", ll(uid_), f.seqid,
           f.nack_tries, f.blockCount, mapOr(bm, 0), static_cast<int>(f.sourceSymbols()),
           static_cast<int>(f.packets.size()));
    HXLOGI("first 7 blks map:%llx, %llx, %llx, %llx, %llx, %llx, %llx", mapOr(bm, 0), mapOr(bm, 1), mapOr(bm, 2),
           mapOr(bm, 3), mapOr(bm, 4), mapOr(bm, 5), mapOr(bm, 6));
  }
}

void ZRMDataQueueIn::checkIfNeedNack() {
  const int64_t now = ZRMClock::nowMs();
  if (!unicast_.waiting) {
    forgetOldSkipped(now);
    auto delegate = delegate_.lock();
    for (auto& s : skipped_) {
      if (s.tries >= kMaxSkippedNackTries || now - s.lastNack <= unicastNackWaitMs(s.tries)) continue;
      if (lateFrameOf(s.seqid) != lateFrames_.end()) continue;  // NACKed with its map below
      s.tries += 1;
      s.lastNack = now;
      ZRMNackPacket nack;
      nack.seqid = s.seqid;
      nack.tries = s.tries;
      if (delegate) delegate->sendDataNack(nack, uid_, true);
    }
    for (const auto& f : lateFrames_) {
      if (f->frameState == 0 && now - f->lastActivityTime > unicastNackWaitMs(f->nack_tries) &&
          f->nack_tries < kMaxNackTries) {
        nackFrame(*f, true);
      }
    }
    for (const auto& f : unicast_.queue) {
      if (f->frameState == 0 && now - f->lastActivityTime > unicastNackWaitMs(f->nack_tries) &&
          f->nack_tries < kMaxNackTries) {
        nackFrame(*f, true);
      } else if (peerLog.take()) {
        HXLOGI("nack unicast data skipped. q size:%d, frame state:%d, nack-now:%lld,nack_tries:%d",
               static_cast<int>(unicast_.queue.size()), f->frameState, ll(f->lastActivityTime - now), f->nack_tries);
      }
    }
  }

  Path& P = broadcast_;
  if (P.waiting || P.queue.empty()) return;
  const int16_t ahead = static_cast<int16_t>(P.queue.front()->seqid - P.lastSeqid);
  if (static_cast<uint32_t>(static_cast<int32_t>(ahead)) > P.queue.size() + 120) {
    HXLOGW("data seqid abnormal, lastSeqid:%d lastQueueSeqid:%d inQueueSize:%d", P.lastSeqid, P.queue.front()->seqid,
           static_cast<int>(P.queue.size()));
    P.waiting = true;
    return;
  }
  auto delegate = delegate_.lock();
  uint16_t e = static_cast<uint16_t>(P.lastSeqid + 1);
  for (size_t i = 0; i < P.queue.size() && i < 8; ++i) {
    ZRMDataFrame& f = *P.queue[i];
    const bool lastWaited = i + 1 != P.queue.size() || now - f.firstActivityTime >= kLastGapWaitMs;
    if (i < 3 && lastWaited && f.seqid != e) {
      // Frames of which nothing arrived: NACKs without maps.
      int walked = 0;
      for (uint16_t s = e; s != f.seqid && walked < kMaxGapWalk; ++s, ++walked) {
        auto it = missingFrames_.find(s);
        if (it == missingFrames_.end()) {
          if (missingFrames_.size() >= kMaxMissingFrames) break;
          auto ph = std::make_shared<ZRMDataFrame>();
          ph->seqid = s;
          it = missingFrames_.emplace(s, ph).first;
        }
        ZRMDataFrame& ph = *it->second;
        if (now - ph.lastActivityTime > 100 * backoff(ph.nack_tries) && ph.nack_tries < kMaxNackTries) {
          ph.nack_tries += 1;
          ph.lastActivityTime = now;
          ZRMNackPacket nack;
          nack.seqid = s;
          nack.tries = static_cast<uint8_t>(ph.nack_tries + 1);
          if (delegate) delegate->sendDataNack(nack, uid_, false);
          if (peerLog.take())
            HXLOGI("uid:%lld data nack for non existed seq:%d tries:%d blks:%d ", ll(uid_), s, nack.tries, 0);
        } else if (peerLog.take()) {
          HXLOGI("nack non existed data skipped. q size:%d, nack-now:%lld,nack_tries:%d",
                 static_cast<int>(P.queue.size()), ll(ph.lastActivityTime - now), ph.nack_tries);
        }
      }
      e = f.seqid;
    }
    if (f.frameState == 0 && now - f.lastActivityTime > 100 * backoff(f.nack_tries) && f.nack_tries < kMaxNackTries) {
      nackFrame(f, false);
    } else if (peerLog.take()) {
      HXLOGI("nack data skipped. q size:%d, frame state:%d,seq:%d nack-now:%lld, need to be:%d,nack_tries:%d",
             static_cast<int>(P.queue.size()), f.frameState, f.seqid, ll(f.lastActivityTime - now),
             static_cast<int>(-100 * backoff(f.nack_tries)), f.nack_tries);
    }
    e = static_cast<uint16_t>(e + 1);
  }
}
