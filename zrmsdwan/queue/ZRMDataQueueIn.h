#pragma once
// Receive side of the data channel, one queue per remote sender, with two
// independent paths: broadcast frames are delivered strictly in sequence
// without gaps; unicast frames in sequence order as soon as the oldest queued
// one is complete, gaps allowed. A check every 500 ms (and after packets
// that land deep in the broadcast queue) NACKs what is missing.
//
// Unicast sequence numbers are shared by all of a sender's addressees, so a
// gap may be a frame for someone else. The seqids passed over remain
// acceptable for a while and are asked for with NACKs without maps (the
// sender answers only the frame's addressee); when a packet of one arrives
// late (an answer, or a late copy from the sender), that frame is collected,
// NACKed and delivered on its own, so a unicast frame lost whole is not lost
// for good.
//
// Each path is waiting (initial), started but uncommitted (a 200 ms start
// delay applies and older packets move the start back) or committed.
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/queue/ZRMFecFrame.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/ZRMTimer.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;

class ZRMDataQueueInDelegate {
 public:
  virtual void didReceiveData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid,
                              int64_t uid) = 0;
  virtual void sendDataNack(const ZRMNackPacket& nack, int64_t uid, bool unicast) = 0;
  virtual ~ZRMDataQueueInDelegate() = default;
};

class ZRMDataQueueIn : public std::enable_shared_from_this<ZRMDataQueueIn> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  static constexpr size_t kMaxFrames = 240;
  static constexpr int64_t kStartDelayMs = 200;
  static constexpr int64_t kNackPeriodMs = 500;
  // Placeholders of broadcast frames never seen but NACKed.
  static constexpr size_t kMaxMissingFrames = 1024;
  // Packet bytes the frames of both paths may hold together; packets beyond
  // are dropped.
  static constexpr size_t kMaxHeldBytes = 8u << 20;
  // Unicast seqids passed over by a delivery, and how long they stay
  // acceptable after their last NACK (they are NACKed with the back-off of
  // the queue's own frames); frames of them collected at once.
  static constexpr size_t kMaxSkipped = 64;
  static constexpr int64_t kSkippedKeepMs = 10000;
  static constexpr size_t kMaxLateFrames = 16;
  static constexpr uint8_t kMaxSkippedNackTries = 10;
  // A frame missing right in front of the last queued broadcast frame is
  // NACKed once that frame has waited this long (reordering is over).
  static constexpr int64_t kLastGapWaitMs = 100;

  // Makes the queue and starts its NACK timer.
  static std::shared_ptr<ZRMDataQueueIn> create(std::shared_ptr<ZRMMetrix> metrics, int64_t uid,
                                                std::shared_ptr<ZRMDataQueueInDelegate> delegate,
                                                boost::asio::io_context& io);
  ~ZRMDataQueueIn();

  // One received payload of umsg 60 (broadcast) or 62 (unicast). Call every
  // method below on strand() only.
  void processDataPayload(const shared_const_buffer& payload, bool unicast);
  void checkInQueue(size_t p);
  void checkUnicastInQueue();
  void checkIfNeedNack();
  void startNackTimer();

  const Strand& strand() const { return strand_; }
  int64_t uid() const { return uid_; }

  // State, for the session's logs and for tests.
  const std::deque<std::shared_ptr<ZRMDataFrame>>& frames(bool unicast) const { return path(unicast).queue; }
  int16_t lastSeqid(bool unicast) const { return path(unicast).lastSeqid; }
  bool isWaiting(bool unicast) const { return path(unicast).waiting; }
  size_t missingFrameCount() const { return missingFrames_.size(); }
  size_t skippedUnicastCount() const { return skipped_.size(); }
  size_t heldBytes() const;

  // Lines a sender's packets can trigger at will (bad packets, outdated or
  // duplicate packets, new unicast frames, NACKs and skipped NACKs) are
  // sampled.
  static ZRMLogSampler peerLog;

 private:
  struct Path {
    explicit Path(boost::asio::io_context& io) : delayTimer(io) {}
    std::deque<std::shared_ptr<ZRMDataFrame>> queue;  // seqid order
    int16_t lastSeqid = 0;
    bool waiting = true;
    int64_t lastReceiveTime = 0;
    bool hasCommitted = false;
    int64_t leaveWaitingTime = 0;
    int16_t firstSeqid = 0;  // 0: none; a committed 0 is kept as 1
    bool delayScheduled = false;
    ZRMTimer delayTimer;
  };

  ZRMDataQueueIn(std::shared_ptr<ZRMMetrix> metrics, int64_t uid, std::shared_ptr<ZRMDataQueueInDelegate> delegate,
                 boost::asio::io_context& io);
  const Path& path(bool unicast) const { return unicast ? unicast_ : broadcast_; }
  // Start delay of a path that has not committed yet; true while it holds.
  bool holdForStartDelay(Path& path, bool unicast, uint16_t headSeqid);
  // Decodes and delivers the head of a path's queue; false when it cannot.
  bool deliverHead(Path& path);
  // Decodes a complete frame and hands it to the delegate; false when it
  // cannot.
  bool deliverFrame(ZRMDataFrame& f);
  // Remembers the unicast seqids from `from` up to `to` (excluded).
  void noteSkipped(uint16_t from, uint16_t to);
  void forgetOldSkipped(int64_t now);
  std::deque<std::shared_ptr<ZRMDataFrame>>::iterator lateFrameOf(uint16_t seqid);
  // A packet of a passed-over unicast frame; false when its seqid is not one.
  bool takeLatePacket(const std::shared_ptr<ZRMRaptorPacket>& pkt);
  void commit(Path& path, uint16_t seqid);
  // Drops the largest frames (other than frame seqid of list) until bytes
  // more fit the budget; false when they cannot.
  bool makeRoom(size_t bytes, const std::deque<std::shared_ptr<ZRMDataFrame>>& list, uint16_t seqid);
  void nackFrame(ZRMDataFrame& f, bool unicast);

  // Borrowed.
  const std::shared_ptr<ZRMMetrix> metrics_;
  // The session owns its queues; a weak reference avoids a cycle through it.
  const std::weak_ptr<ZRMDataQueueInDelegate> delegate_;
  const int64_t uid_;
  Strand strand_;

  // Owned by strand_.
  Path broadcast_;
  Path unicast_;
  std::unordered_map<uint16_t, std::shared_ptr<ZRMDataFrame>> missingFrames_;
  struct Skipped {
    uint16_t seqid;
    uint8_t tries = 0;  // NACKs without maps sent
    int64_t lastNack = 0;  // the last NACK's time, or the pass-over's before the first
  };
  std::deque<Skipped> skipped_;                          // unicast, oldest first
  std::deque<std::shared_ptr<ZRMDataFrame>> lateFrames_;  // unicast, of skipped seqids
  ZRMTimer nackTimer_;
};
