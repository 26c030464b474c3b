#pragma once
// Metrics records that participants exchange inside media datagrams. Every
// record on the wire starts with its one-byte type; multi-byte fields are
// big-endian. Records are shared read-only once built.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zrmsdwan/metrix/HXVideoDecoderCapacity.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

enum ZRMMetrixDataType : int32_t {
  kMetrixDataDown = 1,
  kMetrixDataUp = 2,
  kMetrixDataRelayPerformance = 3,
  kMetrixDataRTT = 4,
  kMetrixDataUILayout = 5,
  kMetrixDataUILayoutExtra = 6,
  kMetrixDataNack = 901,
};

// The place of one user's video in a host UI.
struct ZRMMemberUIStruct {
  int64_t uid = 0;
  int16_t x = 0;
  int16_t y = 0;
  int16_t w = 0;
  int16_t h = 0;
};

struct ZRMMemberUIExStruct : ZRMMemberUIStruct {
  uint8_t forcedStreamType = 0;  // 0 none, 1 normal, 2 thumbnail, 3 stop
};

// How one participant's layout shows a given user.
struct HXMemberUIOfMeInfo {
  int64_t uid = 0;
  uint16_t uiWidth = 0;
  uint16_t uiHeight = 0;
  float largestOtherArea = 0;
  float areaSum = 0;
  uint8_t memberCount = 0;
  uint8_t forcedStreamType = 0;
  int16_t x = 0;
  int16_t y = 0;
  int16_t w = 0;
  int16_t h = 0;
  float meanShare = 0;
  bool ownerShown = false;
  HXVideoDecoderCapacity decoderCapacity;
};

class ZRMMetrixData {
 public:
  explicit ZRMMetrixData(int32_t type_);
  virtual ~ZRMMetrixData();
  virtual shared_const_buffer toData() const;

  int32_t type;
  int64_t timestamp;  // server-synchronised ms when the object was made
};

class ZRMMetrixDataDown : public ZRMMetrixData {
 public:
  ZRMMetrixDataDown() : ZRMMetrixData(kMetrixDataDown) {}
  static std::shared_ptr<ZRMMetrixDataDown> initWithData(const shared_const_buffer& buf);
  static std::shared_ptr<ZRMMetrixDataDown> initEmpty() { return initWithData(shared_const_buffer::EMPTY); }
  shared_const_buffer toData() const override;

  uint32_t recvBytes = 0;
  uint16_t timeSpan = 0;
  int32_t bandwidth = 0;
  uint8_t jitterGaps = 0;
  std::vector<uint16_t> expected;
  std::vector<uint16_t> received;
};

class ZRMMetrixDataUp : public ZRMMetrixData {
 public:
  static constexpr size_t kWireSize = 19;
  ZRMMetrixDataUp() : ZRMMetrixData(kMetrixDataUp) {}
  static std::shared_ptr<ZRMMetrixDataUp> initWithData(const shared_const_buffer& buf);
  static std::shared_ptr<ZRMMetrixDataUp> initEmpty() { return initWithData(shared_const_buffer::EMPTY); }
  shared_const_buffer toData() const override;
  // The record as one umsg extra item: kind 1, length 19, the record.
  shared_const_buffer toHitchhikeData() const;
  // Holding delay in ms of a hold code.
  static int holdMs(uint8_t code) { return code <= 200 ? code : 10 * code - 1800; }

  uint8_t tid = 0;
  uint32_t reserved32 = 0;
  uint16_t reserved16 = 0;
  uint32_t bandwidth = 0;
  uint16_t expected = 0;
  uint16_t received = 0;
  uint16_t echoTime = 0;
  uint8_t holdCode = 0;
  int16_t rtt = 0;
  bool viaPeerRelay = false;
};

class ZRMMetrixDataRelayPerformance : public ZRMMetrixData {
 public:
  ZRMMetrixDataRelayPerformance() : ZRMMetrixData(kMetrixDataRelayPerformance) {}
  static std::shared_ptr<ZRMMetrixDataRelayPerformance> initWithData(const shared_const_buffer& buf);
  static std::shared_ptr<ZRMMetrixDataRelayPerformance> initEmpty() { return initWithData(shared_const_buffer::EMPTY); }
  shared_const_buffer toData() const override;

  int64_t subjectUid = 0;
  std::vector<int16_t> relayDelays;
};

class ZRMMetrixDataRTT : public ZRMMetrixData {
 public:
  ZRMMetrixDataRTT() : ZRMMetrixData(kMetrixDataRTT) {}
  static std::shared_ptr<ZRMMetrixDataRTT> initWithData(const shared_const_buffer& buf);
  static std::shared_ptr<ZRMMetrixDataRTT> initEmpty() { return initWithData(shared_const_buffer::EMPTY); }
  shared_const_buffer toData() const override;

  std::vector<int16_t> relayRtts;
};

class ZRMMetrixDataUILayout : public ZRMMetrixData {
 public:
  static constexpr int kMaxMembers = 100;
  static constexpr size_t kMaxExtraItem = 1020;

  ZRMMetrixDataUILayout() : ZRMMetrixData(kMetrixDataUILayout) {}
  static std::shared_ptr<ZRMMetrixDataUILayout> initWithData(const shared_const_buffer& buf);
  static std::shared_ptr<ZRMMetrixDataUILayout> initEmpty() { return initWithData(shared_const_buffer::EMPTY); }
  shared_const_buffer toData() const override;

  void setFlag(uint16_t bits) { flags = static_cast<uint16_t>(flags | bits); }
  bool isCameraOn() const { return flags & 1; }
  bool isForeground() const { return flags & 2; }
  bool isInactive() const { return flags & 4; }
  bool isMuted() const { return flags & 8; }
  bool isHighLoad() const { return flags & 16; }
  int memberCount() const { return static_cast<int>(members.size()); }

  // Parses a complete extra block (type 6) into this record.
  void initExtra(const shared_const_buffer& buf);
  void viewInfoFor(HXMemberUIOfMeInfo& info, int64_t uid) const;
  float accumulateViewInfo(HXMemberUIOfMeInfo& info, int64_t keyUid) const;
  float shareOf(int64_t uid) const;
  float sizeRatioOf(int64_t uid) const;
  int areaOf(int64_t uid) const;

  // Appends one extra item (kind, word count, data, zero padding). Data
  // longer than 1020 bytes is not written; returns whether it was.
  static bool _write_extra(std::vector<uint8_t>& out, uint8_t kind, const char* name, const uint8_t* data,
                           size_t len);

  uint16_t flags = 0;
  uint16_t uiWidth = 0;
  uint16_t uiHeight = 0;
  std::vector<ZRMMemberUIExStruct> members;
  std::shared_ptr<HXVideoDecoderCapacity> decoderCapacity;

 private:
  void parseExtraItems(const uint8_t* p, size_t n);
  void _init_force_stream_type_extra(const uint8_t* p, size_t n);
  const ZRMMemberUIExStruct* find(int64_t uid) const;
};

// One NACK exchanged with a peer; kept in memory only.
class ZRMMetrixDataNack : public ZRMMetrixData {
 public:
  ZRMMetrixDataNack() : ZRMMetrixData(kMetrixDataNack) {}
  shared_const_buffer toData() const override { return shared_const_buffer::EMPTY; }

  uint8_t kind = 0;  // 1 sent by the local user, 2 received
  int64_t peerUid = 0;
  uint16_t frameSeq = 0;
  uint8_t tries = 0;
  int32_t resentBytes = 0;
};
