#include "zrmsdwan/queue/ZRMVideoQueueIn.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <string>

#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/queue/ZRMQueueUtil.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/datagram_pool.h"
#include "zrmsdwan/utils/fn_log.h"
#include "zrmsdwan/utils/fn_log_args.h"

namespace {
constexpr size_t kMaxHexBytes = 6144;
using hxlog::ll;
}  // namespace

ZRMLogSampler ZRMVideoQueueIn::peerLog{50};

ZRMVideoQueueIn::ZRMVideoQueueIn(std::shared_ptr<ZRMMetrix> metrics, int64_t uid,
                                 std::shared_ptr<ZRMVideoQueueInDelegate> delegate, boost::asio::io_context& io)
    : metrics_(std::move(metrics)),
      delegate_(delegate),
      uid_(uid),
      strand_(boost::asio::make_strand(io)),
      lastReceiveTime_(ZRMClock::nowMs()),
      quietTimer_(io) {}

ZRMVideoQueueIn::~ZRMVideoQueueIn() {
  // The handler holds only a weak reference; cancelling ends it early.
  try {
    quietTimer_.cancel();
  } catch (const std::exception& e) {
    HXLOGW("uid:%lld timer cancel failed: %s", ll(uid_), e.what());
  }
}

size_t ZRMVideoQueueIn::heldBytes() const {
  size_t n = 0;
  for (const auto& f : inQueue_) n += f->heldBytes();
  return n;
}

void ZRMVideoQueueIn::armQuietCheck() {
  if (quietTimerArmed_ || inQueue_.empty()) return;
  quietTimerArmed_ = true;
  std::weak_ptr<ZRMVideoQueueIn> weak = weak_from_this();
  quietTimer_.expires_after(std::chrono::milliseconds(kQuietCheckMs));
  quietTimer_.async_wait(boost::asio::bind_executor(strand_, [weak](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->quietCheck();
  }));
}

// The sender went quiet with frames still waiting: the packet path would
// not look at them again, so they are NACKed from here, paced like the
// rest, until they complete, run out of tries or are cleared.
void ZRMVideoQueueIn::quietCheck() {
  quietTimerArmed_ = false;
  if (inQueue_.empty() || waitingForIFrame_.load()) return;
  if (ZRMClock::nowMs() - lastReceiveTime_.load() < kQuietCheckMs) {
    armQuietCheck();
    return;
  }
  const bool isThumb = takesThumb();
  sendNacks(inQueue_.size(), isThumb, true);
  // Too much missing in front of the head: a key frame was asked for and the
  // next packet goes on from there.
  if (static_cast<int16_t>(inQueue_.front()->seqid - lastSeqid_) >= 4) return;
  bool pending = false;
  for (const auto& f : inQueue_) pending = pending || (f->frameState == 0 && f->nack_tries <= 4);
  for (const auto& g : gapNackTries_) pending = pending || g.second < kMaxGapNackTries;
  if (pending) armQuietCheck();
}

void ZRMVideoQueueIn::setRequestedStreamType(int32_t type) {
  const int32_t old = requestedStreamType_.exchange(type);
  if (old != type) {
    if (type == kStreamStop) return;
    waitingForIFrame_.store(true);
    if (auto d = delegate_.lock()) d->askForIFrameFrom(uid_, type == kStreamThumb);
    return;
  }
  if (type == kStreamStop) return;
  const int64_t last = lastReceiveTime_.load();
  if (last > 0 && ZRMClock::nowMs() - last > 5000) waitingForIFrame_.store(true);
}

bool ZRMVideoQueueIn::takesThumb() const {
  if (requestedStreamType_.load() != kStreamThumb) return false;
  const int64_t last = lastThumbTime_.load();
  return last > 0 && ZRMClock::nowMs() - last < kThumbSilenceMs;
}

void ZRMVideoQueueIn::noteThumbArrival() { lastThumbTime_.store(ZRMClock::nowMs()); }

void ZRMVideoQueueIn::requestKeyFrame(bool thumb) {
  const int64_t now = ZRMClock::nowMs();
  const int64_t since = now - lastKeyFrameRequestTime_.load();
  if (since <= kKeyFrameRequestGapMs && since >= 0) return;
  lastKeyFrameRequestTime_.store(now);
  if (auto d = delegate_.lock()) d->askForIFrameFrom(uid_, thumb);
}

int ZRMVideoQueueIn::nackWaitMs(uint8_t tries) const {
  const int rtt = metrics_ ? metrics_->avgRTT() : 0;
  return std::min(std::max(rtt, 40), 100) + 50 * tries;
}

// Decodes a complete frame and hands it to the delegate. `early` selects the
// log texts of a key frame taken ahead of its turn.
ZRMVideoQueueIn::Decoded ZRMVideoQueueIn::decodeFrame(ZRMVideoFrame& f, uint32_t expectedLength, bool isThumb,
                                                      bool early, bool& taken) {
  const shared_const_buffer b = ZRMRaptor::decode(f.packets);
  if (b.empty()) {
    if (early && peerLog.take()) HXLOGW("uid:%lld decode failed, seq=%d isThumb:%d", ll(uid_), f.seqid, isThumb);
    f.frameState = 0;
    return Decoded::kFailed;
  }
  if (b.size() != expectedLength) {
    if (!peerLog.take()) {
    } else if (early) {
      HXLOGW("decode length:%d != total_size:%d, seq=%d isThumb:%d. user:%lld", static_cast<int>(b.size()),
             static_cast<int>(expectedLength), f.seqid, isThumb, ll(uid_));
    } else {
      HXLOGW("decode length:%d != total_size:%d, seq=%d isThumb:%d, user:%lld", static_cast<int>(b.size()),
             static_cast<int>(expectedLength), f.seqid, isThumb, ll(uid_));
    }
    return Decoded::kBadLength;
  }
  const int c = zrmqueue::contextLength(b);
  if (c < 0 || static_cast<size_t>(c) > b.size() - 2) {
    if (peerLog.take()) {
      HXLOGW("video contextLen error:%d isThumb:%d", c, isThumb);
    }
    return Decoded::kBadContext;
  }
  if (c == 0) {
    if (!peerLog.take()) return Decoded::kNoContext;
    const std::string hex = zrmqueue::hexText(b, kMaxHexBytes);
    HXLOGE("should not happen:video context ==0. user:%lld, seq=%d, size:%d. raw hex:%s ", ll(uid_), f.seqid,
           static_cast<int>(b.size()), hex.c_str());
    return Decoded::kNoContext;
  }
  auto d = delegate_.lock();
  taken = d && d->didReceiveVideoData(b.slice(2 + c), b.slice(2, c), f.seqid, uid_);
  return Decoded::kOk;
}

// Drops the head, then every following P-frame while more than one frame
// remains; the stream goes on from a key frame or waits for one.
void ZRMVideoQueueIn::clearToKeyFrame(bool isThumb) {
  if (!inQueue_.empty()) inQueue_.pop_front();
  while (!inQueue_.empty() && !inQueue_.front()->isIFrame && inQueue_.size() > 1) inQueue_.pop_front();
  if (!inQueue_.empty() && inQueue_.front()->isIFrame) {
    lastSeqid_ = static_cast<int16_t>(inQueue_.front()->seqid - 1);
    return;
  }
  requestKeyFrame(isThumb);
  waitingForIFrame_.store(true);
}

void ZRMVideoQueueIn::processVideoPayload(const shared_const_buffer& payload, bool isIFrame, bool isThumb) {
  if (isThumb) noteThumbArrival();
  const bool thumbMode = takesThumb();
  if (isThumb != thumbMode) {
    if (nextRandom() % 10 == 0) {
      if (isThumb) {
        HXLOGI("receive thumb while non-thumbMode from:%lld (1/10)", ll(uid_));
      } else {
        HXLOGI("receive non-thumb while thumbMode from:%lld (1/10)", ll(uid_));
      }
    }
    return;
  }
  const auto pkt = ZRMRaptorPacket::initWithData(payload);
  if (!pkt) {
    if (peerLog.take()) {
      HXLOGW("uid:%lld raptor packet==nil for wrong message payload of video, isThumb:%d", ll(uid_), isThumb);
    }
    return;
  }
  const int64_t now = ZRMClock::nowMs();
  // The two streams number their frames apart: a change of the stream taken
  // starts again from a key frame.
  if (takenThumb_ != (isThumb ? 1 : 0)) {
    if (takenThumb_ >= 0) waitingForIFrame_.store(true);
    takenThumb_ = isThumb ? 1 : 0;
  }

  if (waitingForIFrame_.load()) {
    inQueue_.clear();
    if (!isIFrame) {
      if (nextRandom() % 50 == 0) {
        HXLOGI("receive not iframe when waiting for iframe from:%lld (1/50). seqid:%d", ll(uid_), pkt->seqid);
      }
      requestKeyFrame(thumbMode);
      return;
    }
    waitingForIFrame_.store(false);
    lastSeqid_ = static_cast<int16_t>(pkt->seqid - 1);
  }

  const int16_t d = static_cast<int16_t>(pkt->seqid - lastSeqid_);
  if (d <= 0) {
    if (d >= -9) return;
    if (nextRandom() % 50 == 0) {
      HXLOGI("drop outdated video packet:%d last:%d from:%lld (1/50)", pkt->seqid, lastSeqid_, ll(uid_));
      const int64_t last = lastReceiveTime_.load();
      if (last > 0 && now - last > 5000 && d <= -100) {
        waitingForIFrame_.store(true);
        HXLOGI("drop outdated video packet:%d last:%d from:%lld, and reset the queue", pkt->seqid, lastSeqid_,
               ll(uid_));
      }
    }
    return;
  }
  lastReceiveTime_.store(now);

  // Over the byte budget the largest other frame goes: claimed sizes are the
  // sender's word, and a few huge frames must not crowd out the stream.
  for (size_t held = heldBytes(); held + pkt->data.size() > kMaxHeldBytes;) {
    auto victim = inQueue_.end();
    for (auto it = inQueue_.begin(); it != inQueue_.end(); ++it) {
      if ((*it)->seqid == pkt->seqid) continue;
      if (victim == inQueue_.end() || (*it)->heldBytes() > (*victim)->heldBytes()) victim = it;
    }
    if (victim == inQueue_.end()) {
      if (peerLog.take()) HXLOGW("uid:%lld drop video packet seq:%d beyond the queue's bytes", ll(uid_), pkt->seqid);
      return;
    }
    if (peerLog.take()) {
      HXLOGW("uid:%lld drop video frame seq:%d of %zu bytes: queued frames hold %zu bytes", ll(uid_), (*victim)->seqid,
             (*victim)->heldBytes(), held);
    }
    held -= (*victim)->heldBytes();
    inQueue_.erase(victim);
  }

  // The frame of the packet: walk from the newest, skipping newer frames.
  size_t p = 0;
  bool found = false;
  for (size_t i = inQueue_.size(); i-- > 0;) {
    ZRMVideoFrame& f = *inQueue_[i];
    if (zrmqueue::seqAfter(f.seqid, pkt->seqid)) continue;
    if (f.seqid == pkt->seqid) {
      if (!f.addPacket(pkt)) return;
      found = true;
      p = i;
    } else {
      p = i + 1;
    }
    break;
  }
  if (!found) {
    auto f = DatagramPool::make<ZRMVideoFrame>();
    f->isIFrame = isIFrame ? 1 : 0;
    f->seqid = pkt->seqid;
    if (!f->addPacket(pkt)) return;
    inQueue_.insert(inQueue_.begin() + static_cast<std::ptrdiff_t>(p), f);
  }

  // A complete key frame far enough ahead is taken at once; what is before
  // it is given up.
  const auto frame = inQueue_[p];
  if (frame->isIFrame && frame->frameState == 1 && p > 0) {
    int count = 0;
    for (size_t i = 0; i < p; ++i) count += inQueue_[i]->frameState == 0 ? 1 : 0;
    const int gap = d;
    if (gap > static_cast<int>(p) + 4 || count > 5 || inQueue_.size() > p + 10) {
      HXLOGI("uid:%lld \xcc\xe1\xc7\xb0\xd6\xb1\xbd\xd3\xbd\xe2I\xd6\xa1\xa3\xac" "gap=%d pos=%zu nr=%d count=%d isThumb:%d",
             ll(uid_), gap, p, count, static_cast<int>(inQueue_.size()), isThumb);
      bool taken = false;
      const Decoded r = decodeFrame(*frame, pkt->transferLength, isThumb, true, taken);
      if (r == Decoded::kNoContext) return;
      if (r == Decoded::kOk) {
        lastSeqid_ = static_cast<int16_t>(frame->seqid);
        inQueue_.erase(inQueue_.begin(), inQueue_.begin() + static_cast<std::ptrdiff_t>(p) + 1);
        if (!taken) {
          inQueue_.clear();
          requestKeyFrame(isThumb);
          waitingForIFrame_.store(true);
        }
      }
    }
  }

  // Frames in order.
  if (inQueue_.empty()) return;
  while (!inQueue_.empty()) {
    const auto head = inQueue_.front();
    if (head->frameState != 1 || head->seqid != static_cast<uint16_t>(lastSeqid_ + 1)) break;
    bool taken = false;
    if (decodeFrame(*head, head->packets.front()->transferLength, isThumb, false, taken) != Decoded::kOk) break;
    lastSeqid_ = static_cast<int16_t>(head->seqid);
    inQueue_.pop_front();
    if (!taken) {
      inQueue_.clear();
      requestKeyFrame(isThumb);
      waitingForIFrame_.store(true);
      HXLOGI("video QIn delegate return false for user %lld. delegate:%p", ll(uid_),
             static_cast<void*>(delegate_.lock().get()));
    }
  }

  // Queue hygiene.
  if (!inQueue_.empty()) {
    const auto head = inQueue_.front();
    const bool waiting = head->frameState == 0 || head->seqid != static_cast<uint16_t>(lastSeqid_ + 1);
    const bool spent = head->frameState == 0 && head->nack_tries >= kMaxNackTries &&
                       now - head->lastActivityTime > nackWaitMs(head->nack_tries);
    if (spent || (waiting && head->firstActivityTime > 0 && now - head->firstActivityTime > kPlayoutLimitMs)) {
      if (peerLog.take()) {
        HXLOGI("uid:%lld give up frame %d after %lld ms, later than play-out. isThumb:%d", ll(uid_), head->seqid,
               ll(now - head->firstActivityTime), isThumb);
      }
      clearToKeyFrame(isThumb);
    } else if (now - head->lastActivityTime > 2000) {
      if (peerLog.take()) {
        HXLOGI("uid:%lld clear inQueue when frame in the head of the queue too old. isThumb:%d. curr frame:%d, "
               "isIframe:%d. first frame:%d, isIFrame:%d",
               ll(uid_), isThumb, pkt->seqid, isIFrame, head->seqid, head->isIFrame);
      }
      clearToKeyFrame(isThumb);
    } else {
      const int16_t span = static_cast<int16_t>(inQueue_.back()->seqid - head->seqid);
      if (static_cast<uint32_t>(static_cast<int32_t>(span)) > inQueue_.size() + 10) {
        if (peerLog.take()) {
          HXLOGI("uid:%lld clear inQueue when frame with gap %d too large than queue size:%d. isThumb:%d", ll(uid_),
                 span, static_cast<int>(inQueue_.size()), isThumb);
        }
        clearToKeyFrame(isThumb);
      }
    }
    if (inQueue_.size() > kMaxFrames) {
      if (peerLog.take()) {
        HXLOGI("uid:%lld clear inQueue when reach max size. isThumb:%d", ll(uid_), isThumb);
      }
      clearToKeyFrame(isThumb);
    }
  }
  if (inQueue_.size() == 30) requestKeyFrame(isThumb);
  if (p > 2 && inQueue_.size() > 2) sendNacks(p, isThumb, false);
  armQuietCheck();
}

void ZRMVideoQueueIn::sendNacks(size_t p, bool isThumb, bool quiet) {
  auto delegate = delegate_.lock();
  if (!delegate || inQueue_.empty()) return;
  const size_t m = std::min<size_t>(quiet ? inQueue_.size() : inQueue_.size() - 2, 10);
  const uint16_t head = inQueue_.front()->seqid;
  const int16_t h = static_cast<int16_t>(head - lastSeqid_);
  if (h >= 4) {
    requestKeyFrame(isThumb);
    return;
  }
  const int64_t now = ZRMClock::nowMs();
  // Frames in front of the head of which nothing arrived: NACKs without
  // maps. Each attempt carries its own tries, so a repeat is never taken for
  // a copy of the one before.
  const uint16_t first = static_cast<uint16_t>(lastSeqid_ + 1);
  gapNackTries_.erase(std::remove_if(gapNackTries_.begin(), gapNackTries_.end(),
                                     [&](const std::pair<uint16_t, uint8_t>& g) {
                                       return zrmqueue::seqAfter(first, g.first) || !zrmqueue::seqAfter(head, g.first);
                                     }),
                      gapNackTries_.end());
  if ((h == 2 || h == 3) && now - lastGapNackTime_ > 100) {
    for (uint16_t s = first; s != head; ++s) {
      auto it = std::find_if(gapNackTries_.begin(), gapNackTries_.end(),
                             [s](const std::pair<uint16_t, uint8_t>& g) { return g.first == s; });
      if (it == gapNackTries_.end()) it = gapNackTries_.insert(gapNackTries_.end(), {s, 1});
      if (it->second >= kMaxGapNackTries) continue;
      it->second += 1;
      ZRMNackPacket gapNack;
      gapNack.seqid = s;
      gapNack.tries = it->second;
      delegate->sendVideoNack(gapNack, uid_, isThumb);
      lastGapNackTime_ = now;
    }
  }
  for (size_t k = 0; k < m && (quiet || k + 2 <= p) && k < inQueue_.size(); ++k) {
    ZRMVideoFrame& f = *inQueue_[k];
    if (f.frameState != 0) continue;
    const int64_t t = ZRMClock::nowMs();
    if (t - f.lastActivityTime < nackWaitMs(f.nack_tries) || f.nack_tries >= kMaxNackTries) continue;
    f.nack_tries += 1;
    f.lastActivityTime = t;
    ZRMNackPacket nack;
    nack.seqid = f.seqid;
    nack.tries = f.nack_tries;
    nack.blockCount = f.blockCount;
    nack.blockMaps = f.blockMaps;
    delegate->sendVideoNack(nack, uid_, isThumb);
    if (f.nack_tries > 2) {
      HXLOGI("uid:%lld nack for seq:%d tries:%d blks:%d map:%llx    sym:%d recv:%d isThumb:%d", ll(uid_), f.seqid,
             f.nack_tries, f.blockCount, static_cast<unsigned long long>(f.blockMaps.empty() ? 0 : f.blockMaps[0]),
             static_cast<int>(f.sourceSymbols()), static_cast<int>(f.packets.size()), isThumb);
    }
  }
}
