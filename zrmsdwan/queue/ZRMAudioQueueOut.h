#pragma once
// Send side of audio: collects groupSize consecutive encoded frames, lays
// them out as equal slots whose spare room carries piggy-backed metric
// items, and FEC-codes the group.
//
// Slot layout (S bytes each, slot i holds frame group seqid + i):
//   0  2  big-endian: bits 0-11 payload length L, bits 12-15 the high nibble
//         of context byte 0
//   2  2  context bytes 1 and 2
//   4  L  the encoded frame
//   .. .  filler: the next bytes of the metric stream, then zeros
#include <cstdint>
#include <memory>
#include <vector>

#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;

class ZRMAudioQueueOut {
 public:
  // The slot header has 12 bits for the payload length.
  static constexpr size_t kMaxPayload = 4095;

  // The session's metrics; set once after construction, before sending.
  void setMetrics(std::shared_ptr<ZRMMetrix> m) { metrics_ = std::move(m); }

  // Adds one frame; returns the serialized packets once a group is complete,
  // otherwise (and on any refusal) an empty vector. A gap in seqid or a frame
  // longer than kMaxPayload discards the pending frames and this frame.
  // Not thread-safe: one sending thread at a time.
  std::vector<shared_const_buffer> groupAndRaptorAudioData(const shared_const_buffer& payload,
                                                           const shared_const_buffer& context, uint16_t seqid);

  int groupSize = 4;

  // Packets of one group a receiver takes at most.
  static constexpr uint32_t kMaxGroupPackets = 16;

 private:
  int repairRate() const;

  std::shared_ptr<ZRMMetrix> metrics_;
  std::vector<shared_const_buffer> payloads_;  // frames of the group being filled, seqid order
  std::vector<shared_const_buffer> contexts_;
  uint16_t firstSeqid_ = 0;
};
