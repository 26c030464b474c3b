#pragma once
// Send side of one video stream (main or thumbnail): frames each encoded
// frame, FEC-codes it, keeps the last 120 frames for repair and answers NACKs
// with the packets the receiver misses.
//
// Frame layout inside the coded buffer:
//   0  2  big-endian context length c (> 0)
//   2  c  video frame context
//   .. .  the encoded frame
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/fec/ZRMRaptorPacket.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;

struct ZRMVideoFrameOut {
  int32_t isIFrame = 0;
  uint16_t seqid = 0;
  std::vector<std::shared_ptr<ZRMRaptorPacket>> packets;  // as the encoder made them
  uint8_t tries = 0;                                      // NACKs answered
  int64_t lastSendTime = 0;                               // first sending, then last answer
};

class ZRMVideoQueueOut {
 public:
  static constexpr size_t kMaxFrames = 120;

  void setMetrics(std::shared_ptr<ZRMMetrix> m);

  // Serialized packets of the frame; empty when the encoder made none.
  // Throws the text "bad video frame: context size == 0" for an empty
  // context.
  std::vector<shared_const_buffer> raptorVideoData(const shared_const_buffer& payload,
                                                   const shared_const_buffer& context, uint16_t seqid, bool isIFrame);

  // Packets to send again for a NACK from `from` (possibly none); isIFrame
  // tells the caller which umsg type the frame went out with.
  std::vector<shared_const_buffer> processNack(const ZRMNackPacket& nack, bool& isIFrame, int64_t from);

  uint16_t maxSymbolSize = 1024;

 private:
  std::shared_ptr<ZRMMetrix> metrics() const;

  mutable std::recursive_mutex lock_;
  // All guarded by lock_, including the tries and send times of the records.
  std::shared_ptr<ZRMMetrix> metrics_;
  std::deque<uint16_t> sentList_;  // oldest first
  std::unordered_map<uint16_t, std::shared_ptr<ZRMVideoFrameOut>> sentMap_;
};
