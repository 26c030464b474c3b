#pragma once
// Helpers of the queue tests: byte buffers, recording delegates and a seeded
// lossy link.
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "zrmsdwan/queue/ZRMAudioQueueIn.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

namespace qtest {

using Bytes = std::vector<uint8_t>;

inline shared_const_buffer buf(Bytes b) { return shared_const_buffer(std::move(b)); }
inline Bytes bytes(const shared_const_buffer& b) { return Bytes(b.begin(), b.end()); }

// n bytes whose values depend on the tag, so frames can be told apart.
inline shared_const_buffer frame(size_t n, uint32_t tag) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(tag * 31 + i);
  return buf(std::move(b));
}

struct Delivery {
  Bytes payload;
  Bytes context;
  int16_t seqid;
  int64_t uid;
};

class AudioSink : public ZRMAudioQueueInDelegate {
 public:
  void didReceiveAudioData(const shared_const_buffer& payload, const shared_const_buffer& context, int16_t seqid,
                           int64_t uid) override {
    std::lock_guard<std::mutex> g(m);
    got.push_back({bytes(payload), bytes(context), seqid, uid});
  }
  std::vector<Delivery> take() {
    std::lock_guard<std::mutex> g(m);
    return std::move(got);
  }
  std::mutex m;
  std::vector<Delivery> got;
};

// Drops each datagram with the given probability, from a fixed seed.
class LossyLink {
 public:
  LossyLink(double loss, uint32_t seed) : loss_(loss), rng_(seed) {}
  bool passes() { return std::uniform_real_distribution<double>(0, 1)(rng_) >= loss_; }

 private:
  double loss_;
  std::mt19937 rng_;
};

}  // namespace qtest

#include <boost/asio/io_context.hpp>
#include <functional>

#include "zrmsdwan/queue/ZRMVideoQueueIn.h"
#include "zrmsdwan/utils/ZRMScramble.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace qtest {

struct Nack {
  uint16_t seqid;
  uint8_t tries;
  std::vector<uint64_t> maps;
  bool flag;  // thumb (video) or unicast (data)
};

class VideoSink : public ZRMVideoQueueInDelegate {
 public:
  bool didReceiveVideoData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid,
                           int64_t uid) override {
    got.push_back({bytes(payload), bytes(context), static_cast<int16_t>(seqid), uid});
    return accept;
  }
  void sendVideoNack(const ZRMNackPacket& n, int64_t, bool thumb) override {
    nacks.push_back({n.seqid, n.tries, n.blockMaps, thumb});
  }
  void askForIFrameFrom(int64_t, bool thumb) override { keyRequests.push_back(thumb); }

  std::vector<uint16_t> seqids() const {
    std::vector<uint16_t> s;
    for (const auto& d : got) s.push_back(static_cast<uint16_t>(d.seqid));
    return s;
  }

  bool accept = true;
  std::vector<Delivery> got;
  std::vector<Nack> nacks;
  std::vector<bool> keyRequests;
};

// Makes the next sampled log decision (nextRandom() % n == 0) come out as
// wanted.
inline void forceNextSample(uint32_t n, bool sampled) {
  for (uint32_t s = 1;; ++s) {
    if ((zrmscramble::xorshiftStep(s) % n == 0) == sampled) {
      ZRMUtils::setRandomStateForTest(s);
      return;
    }
  }
}

}  // namespace qtest

#include "zrmsdwan/queue/ZRMDataQueueIn.h"

namespace qtest {

class DataSink : public ZRMDataQueueInDelegate {
 public:
  void didReceiveData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid,
                      int64_t uid) override {
    std::lock_guard<std::mutex> g(m);
    got.push_back({bytes(payload), bytes(context), static_cast<int16_t>(seqid), uid});
  }
  void sendDataNack(const ZRMNackPacket& n, int64_t, bool unicast) override {
    std::lock_guard<std::mutex> g(m);
    nacks.push_back({n.seqid, n.tries, n.blockMaps, unicast});
  }
  std::vector<uint16_t> seqids() {
    std::lock_guard<std::mutex> g(m);
    std::vector<uint16_t> s;
    for (const auto& d : got) s.push_back(static_cast<uint16_t>(d.seqid));
    return s;
  }
  // NACK tries sent for one frame, in order.
  std::vector<int> triesOf(uint16_t seq) {
    std::lock_guard<std::mutex> g(m);
    std::vector<int> t;
    for (const auto& n : nacks)
      if (n.seqid == seq) t.push_back(n.tries);
    return t;
  }

  std::mutex m;
  std::vector<Delivery> got;
  std::vector<Nack> nacks;
};

}  // namespace qtest
