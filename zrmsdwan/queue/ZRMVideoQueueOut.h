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
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;

struct ZRMVideoFrameOut {
  // Answers given to one receiver: every receiver that lost the frame gets
  // its own budget and pacing.
  struct Asker {
    int64_t uid = 0;
    uint8_t tries = 0;
    int64_t lastSendTime = 0;  // last answer
  };

  int32_t isIFrame = 0;
  uint16_t seqid = 0;
  std::vector<std::shared_ptr<ZRMRaptorPacket>> packets;  // as the encoder made them
  uint8_t tries = 0;                                      // NACKs answered, all receivers
  int64_t lastSendTime = 0;                               // first sending, then last answer
  int64_t sentTime = 0;                                   // first sending
  std::vector<Asker> askers;                              // at most kMaxAskers
};

class ZRMVideoQueueOut {
 public:
  static constexpr size_t kMaxFrames = 120;
  // Receivers answered per frame; further ones get nothing for that frame.
  static constexpr size_t kMaxAskers = 16;
  // Answers per receiver and frame. A receiver losing 40 % of its datagrams
  // loses a third or more of each repair too, so a frame lost whole needs
  // several rounds before every block is through.
  static constexpr uint8_t kAnswersPFrame = 6;
  static constexpr uint8_t kAnswersKeyFrame = 8;

  void setMetrics(std::shared_ptr<ZRMMetrix> m);

  // Serialized packets of the frame; empty when the encoder made none.
  // Throws the text "bad video frame: context size == 0" for an empty
  // context.
  std::vector<shared_const_buffer> raptorVideoData(const shared_const_buffer& payload,
                                                   const shared_const_buffer& context, uint16_t seqid, bool isIFrame);

  // Packets to send again for a NACK from `from` (possibly none); isIFrame
  // tells the caller which umsg type the frame went out with. Each receiver
  // is answered up to kAnswersPFrame times for a P-frame and kAnswersKeyFrame
  // for a key frame, paced and within 2.5 s of its last answer (or of the
  // sending).
  std::vector<shared_const_buffer> processNack(const ZRMNackPacket& nack, bool& isIFrame, int64_t from);

  uint16_t maxSymbolSize = 1024;

  // NACKs the queue cannot answer (expired, answered enough, too late) come
  // from any peer; their lines are sampled.
  static ZRMLogSampler refusedNackLog;

 private:
  std::shared_ptr<ZRMMetrix> metrics() const;

  mutable std::recursive_mutex lock_;
  // All guarded by lock_, including the tries and send times of the records.
  std::shared_ptr<ZRMMetrix> metrics_;
  std::deque<uint16_t> sentList_;  // oldest first
  std::unordered_map<uint16_t, std::shared_ptr<ZRMVideoFrameOut>> sentMap_;
};
