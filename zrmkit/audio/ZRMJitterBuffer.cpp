#include "zrmkit/audio/ZRMJitterBuffer.h"

#include <bsd/stdlib.h>

#include <algorithm>
#include <cstdio>

#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr size_t kMaxQueued = 200;
constexpr size_t kOverflowDrop = 20;
constexpr int16_t kNoMinReady = 10000;

// Play log codes.
constexpr int8_t kNotPlayed = 0;
constexpr int8_t kPlayed = 1;
constexpr int8_t kFec = 10;
constexpr int8_t kConcealed = 20;
constexpr int8_t kRepeated = 30;
constexpr int8_t kDropped = 40;
constexpr int8_t kEmptyRepeated = 50;
constexpr int8_t kEmptyNothing = 60;
constexpr int8_t kLongWait = 99;
constexpr int8_t kWaitFirst = 100;
constexpr int8_t kWaitMax = 127;

int16_t diff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

}  // namespace

ZRMJitterBuffer::ZRMJitterBuffer(int64_t uid, std::shared_ptr<ZRMCallQuality> cq)
    : senderUid(uid), callQuality(std::move(cq)) {
  timerAction();
  lastTimerTime = ZRMClock::nowMs();
}

ZRMJitterBuffer::~ZRMJitterBuffer() {
  std::lock_guard<std::recursive_mutex> g(lock);
  const int start = logStart();
  const std::string text = renderLog();
  HXLOGI("AudioLog of %lld (%d-%hu):\n%s", static_cast<long long>(senderUid), start, lastPlayedSeqid, text.c_str());
  std::printf("%s\n", text.c_str());
  if (callQuality) callQuality->reportAudioLog(senderUid, text);
}

int ZRMJitterBuffer::getTargetLength() const {
  std::lock_guard<std::recursive_mutex> g(lock);
  return targetLength;
}

size_t ZRMJitterBuffer::queueSize() const {
  std::lock_guard<std::recursive_mutex> g(lock);
  return queue.size();
}

int ZRMJitterBuffer::logCodeOf(uint16_t seqid) const {
  std::lock_guard<std::recursive_mutex> g(lock);
  return playLog[seqid];
}

void ZRMJitterBuffer::addJitterStateLocked() {
  if (callQuality) callQuality->addJitterState(targetLength, senderUid);
}

void ZRMJitterBuffer::setMode(int mode) {
  std::lock_guard<std::recursive_mutex> g(lock);
  switch (mode) {
    case 1:
      maxLength = 30, emptyThreshold = 4, timerPeriodSec = 4, minLength = 2;
      break;
    case 2:
      maxLength = 20, emptyThreshold = 5, timerPeriodSec = 3, minLength = 2;
      break;
    case 3:
      maxLength = 45, emptyThreshold = 3, timerPeriodSec = 5, minLength = 4;
      break;
    default:
      break;
  }
}

void ZRMJitterBuffer::setExtraForVideoDelay(int extra) {
  if (extra < 0) {
    HXLOGW("incorrect jitter buffer extra:%d for video delay", extra);
    return;
  }
  if (extra > 20) {
    HXLOGW("too large jitter buffer extra:%d for video delay, max = 20", extra);
    extra = 20;
  }
  int cur = videoExtra.load();
  while (cur < extra && !videoExtra.compare_exchange_weak(cur, extra)) {
  }
}

void ZRMJitterBuffer::putFrame(std::shared_ptr<ZRMBufferFrame> f) {
  if (!f) return;
  std::lock_guard<std::recursive_mutex> g(lock);
  const uint16_t id = f->seqid;

  // Too late: the frame's place was already played (or filled).
  if (hasLastPlayed && diff(id, lastPlayedSeqid) <= 0) {
    if (id % 16 == 0) HXLOGD("receive seqid:%d < last:%d", id, lastPlayedSeqid);
    int8_t& code = playLog[id];
    if (code == kNotPlayed) {
      code = static_cast<int8_t>(std::max<int>(diff(id, lastPlayedSeqid) - 1, -127));
    } else if (code == kFec || code == kConcealed || code == kRepeated) {
      code = static_cast<int8_t>(code + 1);
    }
    return;
  }

  // Sorted insert from the back; duplicates are dropped.
  auto it = queue.end();
  while (it != queue.begin()) {
    auto prev = std::prev(it);
    const uint16_t pid = (*prev)->seqid;
    if (pid == id) return;
    if (isBefore(pid, id)) break;
    it = prev;
  }
  queue.insert(it, std::move(f));

  if (queue.size() > kMaxQueued) queue.erase(queue.begin(), queue.begin() + kOverflowDrop);

  if (state == Filling && static_cast<int>(queue.size()) >= targetLength / 2) {
    state = Playing;
    lastPlayedSeqid = static_cast<uint16_t>(queue.front()->seqid - 1);
    hasLastPlayed = true;
  }

  const int64_t now = ZRMClock::nowMs();
  if (now - lastTimerTime >= static_cast<int64_t>(timerPeriodSec) * 1000) {
    timerAction();
    lastTimerTime = now;
  }
}

std::shared_ptr<ZRMBufferFrame> ZRMJitterBuffer::getFrame() {
  std::lock_guard<std::recursive_mutex> g(lock);

  requestCount += 1;
  if (requestCount % 100 == 0) {
    int lost = 0;
    for (int k = 0; k < 100; ++k) {
      const int8_t code = playLog[static_cast<uint16_t>(lastPlayedSeqid - k)];
      if (code == kNotPlayed || code == kFec || code == kConcealed || code == kRepeated) ++lost;
    }
    lossRate.store((lost + 4 * lossRate.load()) / 5);
    if (callQuality) callQuality->addJitterBufferLossRate(lossRate.load(), senderUid);
  }

  if (state == Filling) {
    int8_t& code = playLog[lastPlayedSeqid];
    code = code < kWaitFirst ? kWaitFirst : static_cast<int8_t>(std::min<int>(code + 1, kWaitMax));
    waitCount += 1;
    if (waitCount > 100) {
      waitCount = 0;
      targetLength = 6;
      addJitterStateLocked();
    }
    return nullptr;
  }

  waitCount = 0;
  // Frames that are not after the last played id can never be played: drop
  // them instead of waiting behind them.
  while (hasLastPlayed && !queue.empty() && diff(queue.front()->seqid, lastPlayedSeqid) <= 0) queue.pop_front();

  if (state == Playing) {
    int16_t ready = 0;
    uint16_t expect = static_cast<uint16_t>(lastPlayedSeqid + 1);
    for (const auto& q : queue) {
      if (q->seqid != expect) break;
      ++ready;
      ++expect;
    }
    minReady = std::min(minReady, ready);
  }

  if (!queue.empty()) {
    const auto& s = queue.front();
    const int gap = diff(s->seqid, lastPlayedSeqid);
    if (!hasLastPlayed) return playFront();
    if (gap > 10 || state == FastPlay) {
      for (uint16_t id = static_cast<uint16_t>(lastPlayedSeqid + 1); id != s->seqid; ++id) playLog[id] = kNotPlayed;
      if (gap == 2) {
        s->useFec = 1;
        playLog[static_cast<uint16_t>(s->seqid - 1)] = kFec;
      }
      return playFront();
    }
    if (gap == 2) {
      s->useFec = 1;
      playLog[static_cast<uint16_t>(s->seqid - 1)] = kFec;
      return playFront();
    }
    if (gap == 1) return playFront();

    // 3..10 frames missing: repeat the previous frame twice, then leave one
    // to concealment so that the next request can use FEC.
    lastPlayedSeqid = static_cast<uint16_t>(lastPlayedSeqid + 1);
    if (lastFrame && ++lastFrame->repeatCount <= 2) {
      playLog[lastPlayedSeqid] = kRepeated;
      return repeatLast();
    }
    playLog[lastPlayedSeqid] = kConcealed;
    const uint16_t lastMissing = static_cast<uint16_t>(s->seqid - 2);
    for (uint16_t id = static_cast<uint16_t>(lastPlayedSeqid + 1); diff(id, lastMissing) <= 0; ++id) {
      playLog[id] = kNotPlayed;
    }
    lastPlayedSeqid = lastMissing;
    return nullptr;
  }

  // Queue empty while playing.
  emptyCount = static_cast<int16_t>(emptyCount + 1);
  if (emptyCount >= emptyThreshold) {
    targetLength = static_cast<int16_t>(std::min(targetLength + growCount + 1, maxLength + videoExtra.load()));
    if (arc4random_uniform(3) == 0) {
      HXLOGI("increase bufferlength of %lld for empty buffer-->: %d. extraVideo:%d (1/3)",
             static_cast<long long>(senderUid), targetLength, videoExtra.load());
    }
    growCount = static_cast<int16_t>(growCount + 1);
    state = Filling;
    minReady = 0;
    emptyCount = 0;
    addJitterStateLocked();
  }
  if (!lastFrame) return nullptr;
  if (++lastFrame->repeatCount <= 2) {
    playLog[lastPlayedSeqid] = kEmptyRepeated;
    return repeatLast();
  }
  playLog[lastPlayedSeqid] = kEmptyNothing;
  return nullptr;
}

// The previous frame once more. Its FEC half (the frame before it) was decoded
// when it was first played; only its own audio is repeated.
std::shared_ptr<ZRMBufferFrame> ZRMJitterBuffer::repeatLast() {
  lastFrame->useFec = 0;
  return lastFrame;
}

std::shared_ptr<ZRMBufferFrame> ZRMJitterBuffer::playFront() {
  std::shared_ptr<ZRMBufferFrame> s = queue.front();
  lastPlayedSeqid = s->seqid;
  hasLastPlayed = true;
  lastFrame = s;
  playLog[s->seqid] = kPlayed;
  const int n = static_cast<int>(queue.size());
  const int t = targetLength;
  if (n > 2 * t && n > 12 && state == Playing) {
    state = FastPlay;
    minReady = 0;
  } else if (n < t) {
    state = Playing;
  } else if (n < 5) {
    state = Playing;
  }
  if (state == FastPlay) {
    const int q = std::min(static_cast<int>(static_cast<unsigned>(n) / static_cast<unsigned>(std::max(20, 2 * t))), 6);
    bool drop = false;
    if (s->payload.size() <= 3) {
      // A silent (DTX) frame: drop more of them the fuller the queue is.
      const uint16_t id = s->seqid;
      drop = q > 2 || (q == 2 && id % 2 == 0) || (q == 1 && id % 5 == 0) || (q == 0 && id % 15 == 0);
    }
    if (drop) {
      s->drop = 1;
      playLog[s->seqid] = kDropped;
    } else {
      s->fastPlayLevel = q;
      playLog[s->seqid] = static_cast<int8_t>(q + 2);
    }
  }
  queue.pop_front();
  return s;
}

void ZRMJitterBuffer::timerAction() {
  std::lock_guard<std::recursive_mutex> g(lock);
  const int extra = videoExtra.load();
  if (minReady >= 2 && minReady != kNoMinReady && targetLength > minLength + extra) {
    const int step = targetLength < 10 ? 1 : std::min((minReady - 2) / 2 + 1, 3);
    targetLength = static_cast<int16_t>(targetLength - step);
    state = FastPlay;
    if (arc4random_uniform(3) == 0) {
      HXLOGI("decrease bufferlength of %lld -->: %d. extraVideo:%d (1/3)", static_cast<long long>(senderUid),
             targetLength, extra);
    }
    addJitterStateLocked();
  }
  minReady = kNoMinReady;
  emptyCount = 0;
  growCount = 0;
  int cur = videoExtra.load();
  while (cur > 0 && !videoExtra.compare_exchange_weak(cur, cur - 1)) {
  }
}

// The rendered log runs from the first logged id upward (no wrap past 65535).
int ZRMJitterBuffer::logStart() const {
  for (int id = 1; id < lastPlayedSeqid; ++id) {
    if (playLog[id] != kNotPlayed) return id;
  }
  return lastPlayedSeqid;
}

std::string ZRMJitterBuffer::renderLog() {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (!hasLastPlayed) return std::string();
  const int start = logStart();
  const int last = lastPlayedSeqid;
  // Pairs of long waits close together collapse into one "u" stretch.
  for (int a = start; a < last; ++a) {
    if (playLog[a] < 120 && playLog[a] != kLongWait) continue;
    for (int b = a + 1; b < std::min(a + 20, last); ++b) {
      if (playLog[b] >= 120) {
        playLog[a] = kLongWait;
        playLog[b] = kLongWait;
        a = b - 1;
        break;
      }
    }
  }
  std::string out;
  for (int id = start; id < last; ++id) {
    const int code = playLog[id];
    if (code < 0) {
      out += 'O';
    } else if (code == 0 || code == 1) {
      out += static_cast<char>('0' + code);
    } else if (code >= 2 && code <= 8) {
      out += static_cast<char>('0' + code);
    } else if (code >= 100) {
      out += "1w";
      out.append(static_cast<size_t>((code - 100) / 5), '_');
    } else {
      switch (code) {
        case 10: out += 'f'; break;
        case 11: out += 'F'; break;
        case 20: out += 'n'; break;
        case 21: out += 'N'; break;
        case 30: out += 'r'; break;
        case 31: out += 'R'; break;
        case 40: out += 'd'; break;
        case 50: out += "1-"; break;
        case 60: out += "1--"; break;
        case 99: out += 'u'; break;
        default: break;
      }
    }
  }
  return out;
}
