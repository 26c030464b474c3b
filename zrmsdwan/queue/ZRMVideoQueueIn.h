#pragma once
// Receive side of video, one queue per remote sender: keeps the stream the
// local user asked for (main or thumbnail), assembles frames, delivers them
// in sequence order from a key frame on, asks for key frames when the stream
// cannot go on and NACKs frames that miss packets. The checks run when a
// packet of the sender arrives and, while frames wait and the sender is
// quiet, on a short timer, so the last frames before a pause are repaired
// too.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <deque>
#include <memory>

#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/queue/ZRMFecFrame.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/ZRMTimer.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;

class ZRMVideoQueueInDelegate {
 public:
  // One reassembled frame; false when it could not be taken (the queue then
  // waits for a key frame).
  virtual bool didReceiveVideoData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                   uint16_t seqid, int64_t uid) = 0;
  virtual void sendVideoNack(const ZRMNackPacket& nack, int64_t uid, bool thumb) = 0;
  virtual void askForIFrameFrom(int64_t uid, bool thumb) = 0;
  virtual ~ZRMVideoQueueInDelegate() = default;
};

class ZRMVideoQueueIn : public std::enable_shared_from_this<ZRMVideoQueueIn> {
 public:
  enum StreamType { kStreamStop = 0, kStreamThumb = 1, kStreamNormal = 10 };
  static constexpr size_t kMaxFrames = 60;
  static constexpr int64_t kKeyFrameRequestGapMs = 500;
  static constexpr int64_t kThumbSilenceMs = 2000;
  // Quiet time after which waiting frames are NACKed without a new packet.
  static constexpr int64_t kQuietCheckMs = 100;
  // A head frame is given up, and a key frame asked for unless one is
  // queued, as soon as it is later than play-out can use: its NACKs are spent
  // and the last went unanswered, or it is still waited for this long after
  // its first packet (incomplete, or complete behind a missing frame).
  static constexpr int64_t kPlayoutLimitMs = 2000;
  // NACKs without maps for one frame of which nothing arrived (tries 2 up to
  // this value).
  static constexpr uint8_t kMaxGapNackTries = 10;
  // NACKs with maps for one partly received frame.
  static constexpr uint8_t kMaxNackTries = 6;
  // Packet bytes the queued frames may hold together; packets beyond are
  // dropped.
  static constexpr size_t kMaxHeldBytes = 16u << 20;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  ZRMVideoQueueIn(std::shared_ptr<ZRMMetrix> metrics, int64_t uid, std::shared_ptr<ZRMVideoQueueInDelegate> delegate,
                  boost::asio::io_context& io);
  ~ZRMVideoQueueIn();

  // One received payload of umsg 30/31 (main) or 50/51 (thumb). Call it on
  // strand() only.
  void processVideoPayload(const shared_const_buffer& payload, bool isIFrame, bool isThumb);

  // Any thread. A new non-zero type restarts the stream from a key frame.
  void setRequestedStreamType(int32_t type);
  int32_t requestedStreamType() const { return requestedStreamType_.load(); }
  // Whether the thumbnail stream is the one taken: it is asked for and the
  // sender sent some of it in the last kThumbSilenceMs. A sender without a
  // thumbnail stream keeps its main stream, which is then taken rather than
  // nothing at all.
  bool takesThumb() const;
  // Any thread: a packet of the sender's thumbnail stream arrived.
  void noteThumbArrival();
  bool isWaitingForIFrame() const { return waitingForIFrame_.load(); }
  int64_t lastReceiveTime() const { return lastReceiveTime_.load(); }

  // Asks the sender for a key frame, at most once per 500 ms.
  void requestKeyFrame(bool thumb);

  const Strand& strand() const { return strand_; }
  int64_t uid() const { return uid_; }
  // Strand-only state, for the session's logs and for tests.
  const std::deque<std::shared_ptr<ZRMVideoFrame>>& frames() const { return inQueue_; }
  int16_t lastSeqid() const { return lastSeqid_; }
  size_t heldBytes() const;

  // Lines a sender's packets can trigger at will (bad packets, frames that
  // do not decode, queue clearing) are sampled.
  static ZRMLogSampler peerLog;

 private:
  enum class Decoded { kOk, kFailed, kBadLength, kBadContext, kNoContext };
  Decoded decodeFrame(ZRMVideoFrame& f, uint32_t expectedLength, bool isThumb, bool early, bool& taken);
  void clearToKeyFrame(bool isThumb);
  // NACKs the incomplete frames at least two places behind position p (every
  // queued frame when quiet) and the frames missing in front of the head.
  void sendNacks(size_t p, bool isThumb, bool quiet);
  void armQuietCheck();
  void quietCheck();
  int nackWaitMs(uint8_t tries) const;

  // Borrowed.
  const std::shared_ptr<ZRMMetrix> metrics_;
  // The session owns its queues; a weak reference avoids a cycle through it.
  const std::weak_ptr<ZRMVideoQueueInDelegate> delegate_;
  const int64_t uid_;
  Strand strand_;

  // Shared with the threads that set the stream type.
  std::atomic<int32_t> requestedStreamType_{kStreamNormal};
  std::atomic<bool> waitingForIFrame_{true};
  std::atomic<int64_t> lastReceiveTime_;  // local wall-clock ms
  std::atomic<int64_t> lastKeyFrameRequestTime_{0};
  std::atomic<int64_t> lastThumbTime_{0};  // local wall-clock ms, 0: none yet
  int takenThumb_ = -1;                    // strand: stream of the last packet taken (1 thumbnail), -1 none

  // Owned by strand_.
  std::deque<std::shared_ptr<ZRMVideoFrame>> inQueue_;  // seqid order
  int16_t lastSeqid_ = 0;
  int64_t lastGapNackTime_ = 0;
  // Tries of the NACKs without maps, by the missing frame's seqid.
  std::vector<std::pair<uint16_t, uint8_t>> gapNackTries_;
  ZRMTimer quietTimer_;
  bool quietTimerArmed_ = false;
};
