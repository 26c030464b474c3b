#pragma once
// Receive side of audio, one queue per remote sender: collects the packets
// of each group, delivers a frame as soon as its own source symbol arrives,
// decodes the group once enough packets are held to recover the lost frames,
// and hands the piggy-backed metric items to the metrics. Audio has no NACKs.
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "zrmsdwan/fec/ZRMRaptorPacket.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;

class ZRMAudioQueueInDelegate {
 public:
  virtual ~ZRMAudioQueueInDelegate() = default;
  // One frame with its audio frame context (1 or 3 bytes) and its seqid.
  // Frames of a sender may come out of order, each at most once.
  virtual void didReceiveAudioData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                   int16_t seqid, int64_t uid) = 0;
};

// The packets of one audio group.
class ZRMAudioGroup {
 public:
  // Frames per group are tracked in a 16-bit mask, so a group has at most 16
  // source symbols and only esi values below 16 are taken.
  static constexpr uint32_t kMaxSymbols = 16;

  // Whether a packet can belong to any audio group: one block of at most
  // kMaxSymbols source symbols, esi below kMaxSymbols.
  static bool fits(const ZRMRaptorPacket& p);

  // False when the group is decoded, the packet is a duplicate (same sbn and
  // esi) or describes a third buffer layout; otherwise keeps it and moves to
  // state 1 once Kt packets of the leading layout are held. One packet does
  // not fix the layout: a packet with another transfer length or symbol size
  // than the first (a forgery, or the first was one) is kept as a rival, and
  // whichever layout holds more packets leads and is decoded.
  bool addPacket(const std::shared_ptr<ZRMRaptorPacket>& packet);
  // Whether the packet belongs to the leading layout.
  bool leads(const ZRMRaptorPacket& packet) const;
  // After a decode: the packets are let go, the count stays.
  void releasePackets();

  uint16_t seqid = 0;
  std::vector<std::shared_ptr<ZRMRaptorPacket>> packets;  // the leading layout
  int state = 0;  // 0 collecting, 1 enough packets to decode, 2 decoded
  uint16_t deliveredMask = 0;
  size_t bytes = 0;      // symbol bytes held
  uint64_t touched = 0;  // when the group last took a packet (its queue's count)

 private:
  uint16_t receivedMask_ = 0;  // esi values held of the leading layout
  std::vector<std::shared_ptr<ZRMRaptorPacket>> rival_;
  uint16_t rivalMask_ = 0;
};

class ZRMAudioQueueIn : public std::enable_shared_from_this<ZRMAudioQueueIn> {
 public:
  static constexpr size_t kMaxGroups = 50;
  // Symbol bytes held over all groups; a sender's real groups take a few
  // kilobytes each.
  static constexpr size_t kMaxBytes = 256 * 1024;
  // Lines a sender's packets can trigger at will are sampled.
  static ZRMLogSampler peerLog;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  ZRMAudioQueueIn(std::shared_ptr<ZRMMetrix> metrics, int64_t uid, std::shared_ptr<ZRMAudioQueueInDelegate> delegate,
                  boost::asio::io_context& io);

  // One received type 20 payload. Call it on strand() only.
  void processAudioPayload(const shared_const_buffer& payload);

  const Strand& strand() const { return strand_; }
  int64_t uid() const { return uid_; }
  // Groups held (call on the strand).
  size_t groupCount() const { return groups_.size(); }
  const std::deque<std::shared_ptr<ZRMAudioGroup>>& groups() const { return groups_; }

 private:
  std::shared_ptr<ZRMAudioGroup> groupFor(const std::shared_ptr<ZRMRaptorPacket>& pkt);
  bool trim(const std::shared_ptr<ZRMAudioGroup>& touched);
  std::deque<std::shared_ptr<ZRMAudioGroup>>::iterator leastRecent();
  void decodeGroup(ZRMAudioGroup& g, const std::shared_ptr<ZRMAudioQueueInDelegate>& delegate,
                   const ZRMRaptorPacket& last);

  // Borrowed.
  const std::shared_ptr<ZRMMetrix> metrics_;
  // The session owns its queues; a weak reference avoids a cycle through it.
  const std::weak_ptr<ZRMAudioQueueInDelegate> delegate_;
  const int64_t uid_;
  Strand strand_;
  // Touched on strand_ only; oldest group first, at most kMaxGroups.
  std::deque<std::shared_ptr<ZRMAudioGroup>> groups_;
  size_t bytes_ = 0;     // symbol bytes held by groups_
  uint64_t events_ = 0;  // packets taken so far, the clock of `touched`
};
