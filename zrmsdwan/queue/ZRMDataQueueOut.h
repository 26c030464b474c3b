#pragma once
// Send side of the data channel: frames and FEC-codes each data frame, keeps
// it for repair in the broadcast or the unicast store, and answers NACKs.
// A unicast frame is answered only to the user it was sent to.
//
// Frame layout inside the coded buffer:
//   0  2  big-endian context length c (0 allowed)
//   2  c  data frame context
//   .. .  the payload
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/fec/ZRMRaptorPacket.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;

struct ZRMDataFrameOut {
  uint16_t seqid = 0;
  std::vector<std::shared_ptr<ZRMRaptorPacket>> packets;  // as the encoder made them
  uint8_t tries = 0;                                      // NACKs answered
  int64_t lastSendTime = 0;                               // first sending, then last answer
  int64_t toUid = 0;                                      // unicast: the addressee
};

class ZRMDataQueueOut {
 public:
  static constexpr size_t kMaxFrames = 6000;
  static constexpr int64_t kBroadcastKeepMs = 120000;
  static constexpr int64_t kUnicastKeepMs = 240000;
  static constexpr uint8_t kMaxAnswers = 9;
  // Frames of at most this many source symbols get the repair their size
  // needs at the measured loss, beyond the repair rate's.
  static constexpr size_t kSmallFrameSymbols = 8;

  void setMetrics(std::shared_ptr<ZRMMetrix> m);

  // Serialized packets of the frame (empty when the encoder made none).
  // toUid is the addressee of a unicast frame.
  std::vector<shared_const_buffer> raptorData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                              uint16_t seqid, bool unicast, int64_t toUid = 0);

  // Packets to send again for a NACK (umsg 61, or 63 when unicast) from
  // `from`. A unicast NACK from anyone but the frame's addressee gets nothing.
  std::vector<shared_const_buffer> processDataNack(const ZRMNackPacket& nack, int64_t from, bool unicast);

  uint16_t maxSymbolSize = 1024;

  // NACKs the queue cannot answer (expired, not the addressee, answered
  // enough, too early) come from any peer; their lines are sampled.
  static ZRMLogSampler refusedNackLog;

 private:
  struct Store {
    std::deque<uint16_t> list;  // oldest first
    std::unordered_map<uint16_t, std::shared_ptr<ZRMDataFrameOut>> map;
    void dropOldest();
  };
  std::shared_ptr<ZRMMetrix> metrics() const;

  mutable std::recursive_mutex lock_;
  // All guarded by lock_, including the tries and send times of the records.
  std::shared_ptr<ZRMMetrix> metrics_;
  Store broadcast_;
  Store unicast_;
};
