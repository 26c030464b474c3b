#include "zrmsdwan/queue/ZRMVideoQueueIn.h"

#include <algorithm>
#include <string>

#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/queue/ZRMQueueUtil.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"
#include "zrmsdwan/utils/fn_log_args.h"

namespace {
constexpr size_t kMaxHexBytes = 6144;
using hxlog::ll;
}  // namespace

ZRMVideoQueueIn::ZRMVideoQueueIn(std::shared_ptr<ZRMMetrix> metrics, int64_t uid,
                                 std::shared_ptr<ZRMVideoQueueInDelegate> delegate, boost::asio::io_context& io)
    : metrics_(std::move(metrics)),
      delegate_(delegate),
      uid_(uid),
      strand_(boost::asio::make_strand(io)),
      lastReceiveTime_(ZRMClock::nowMs()) {}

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
    if (early) HXLOGW("uid:%lld decode failed, seq=%d isThumb:%d", ll(uid_), f.seqid, isThumb);
    f.frameState = 0;
    return Decoded::kFailed;
  }
  if (b.size() != expectedLength) {
    if (early) {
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
    HXLOGW("video contextLen error:%d isThumb:%d", c, isThumb);
    return Decoded::kBadContext;
  }
  if (c == 0) {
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
  const bool thumbMode = requestedStreamType_.load() == kStreamThumb;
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
    HXLOGW("uid:%lld raptor packet==nil for wrong message payload of video, isThumb:%d", ll(uid_), isThumb);
    return;
  }
  const int64_t now = ZRMClock::nowMs();

  if (waitingForIFrame_.load()) {
    inQueue_.clear();
    if (!isIFrame) {
      if (nextRandom() % 50 == 0) {
        HXLOGI("receive not iframe when waiting for iframe from:%lld (1/50). seqid:%d", ll(uid_), pkt->seqid);
      }
      requestKeyFrame(requestedStreamType_.load() == kStreamThumb);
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
    auto f = std::make_shared<ZRMVideoFrame>();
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
    if (now - head->lastActivityTime > 2000) {
      HXLOGI("uid:%lld clear inQueue when frame in the head of the queue too old. isThumb:%d. curr frame:%d, "
             "isIframe:%d. first frame:%d, isIFrame:%d",
             ll(uid_), isThumb, pkt->seqid, isIFrame, head->seqid, head->isIFrame);
      clearToKeyFrame(isThumb);
    } else {
      const int16_t span = static_cast<int16_t>(inQueue_.back()->seqid - head->seqid);
      if (static_cast<uint32_t>(static_cast<int32_t>(span)) > inQueue_.size() + 10) {
        HXLOGI("uid:%lld clear inQueue when frame with gap %d too large than queue size:%d. isThumb:%d", ll(uid_),
               span, static_cast<int>(inQueue_.size()), isThumb);
        clearToKeyFrame(isThumb);
      }
    }
    if (inQueue_.size() > kMaxFrames) {
      HXLOGI("uid:%lld clear inQueue when reach max size. isThumb:%d", ll(uid_), isThumb);
      clearToKeyFrame(isThumb);
    }
  }
  if (inQueue_.size() == 30) requestKeyFrame(isThumb);
  if (p > 2 && inQueue_.size() > 2) sendNacks(p, isThumb);
}

void ZRMVideoQueueIn::sendNacks(size_t p, bool isThumb) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  const size_t m = std::min<size_t>(inQueue_.size() - 2, 10);
  const int16_t h = static_cast<int16_t>(inQueue_.front()->seqid - lastSeqid_);
  if (h >= 4) {
    requestKeyFrame(isThumb);
    return;
  }
  const int64_t now = ZRMClock::nowMs();
  if ((h == 2 || h == 3) && now - lastGapNackTime_ > 100) {
    ZRMNackPacket gapNack;
    gapNack.seqid = static_cast<uint16_t>(inQueue_.front()->seqid - 1);
    gapNack.tries = 2;
    delegate->sendVideoNack(gapNack, uid_, isThumb);
    lastGapNackTime_ = now;
  }
  for (size_t k = 0; k < m && k + 2 <= p && k < inQueue_.size(); ++k) {
    ZRMVideoFrame& f = *inQueue_[k];
    if (f.frameState != 0) continue;
    const int64_t t = ZRMClock::nowMs();
    if (t - f.lastActivityTime < nackWaitMs(f.nack_tries) || f.nack_tries > 4) continue;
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
