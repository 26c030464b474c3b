#include "zrmsdwan/relay/ZRMParticipantDetail.h"

#include <set>
#include <vector>

#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/relay/ZRMUdpMessage.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

ZRMParticipantDetail::ZRMParticipantDetail() : createTime(ZRMClock::nowMs()), lastUpReportTime(createTime) {}

void ZRMParticipantDetail::resetPathState() {
  p2pSuccess = false;
  probeReceivedCount = 0;
  isP2pRelay = false;
  portDetectStart = 0;
  portDetectRounds = 10;
}

int ZRMParticipantDetail::analyseOuterIpFromRelay() {
  const size_t n = outerIps.size();
  if (n < 2) {
    isSymmetric = 0;
    canPortDetect = 0;
    nextDetectPort = 0;
    return 0;
  }
  if (n > 8) {
    HXLOGW("p2p: perhaps incorrect _outerIpFromRelay:%d for participant:%lld, count cannot > num of relay, typically 8",
           static_cast<int>(n), static_cast<long long>(uid));
    return 0;
  }
  std::set<std::string> ips;
  std::set<std::string> texts;
  std::vector<int> ports;
  int lowest = 0;
  int highest = 0;
  bool first = true;
  for (const auto& [tid, text] : outerIps) {
    const auto parts = splitString(text, ':');
    if (parts.size() != 2) {
      HXLOGW("p2p: incorrect turnInfo outerIp:%s for participant:%lld", text.c_str(), static_cast<long long>(uid));
      continue;
    }
    ips.insert(parts[0]);
    texts.insert(text);
    int port = 0;
    if (safeStoi(parts[1], port) != 0) {
      port = 0;
      HXLOGW("skip bad outer ip port %s for ParticipantDetail:%lld", text.c_str(), static_cast<long long>(uid));
    }
    if (first) {
      lowest = highest = port;
      first = false;
    } else {
      lowest = std::min(lowest, port);
      highest = std::max(highest, port);
    }
    if (port > 0) ports.push_back(port);
  }
  (void)lowest;
  if (texts.size() != n) {
    isSymmetric = 0;
    canPortDetect = 0;
    return 0;
  }
  isSymmetric = 1;
  if (ips.size() != 1) {
    canPortDetect = 0;
    return 0;
  }
  canPortDetect = 0;
  for (size_t i = 0; i + 2 < ports.size(); ++i) {
    if (ports[i + 1] - ports[i] < 16 && ports[i + 2] - ports[i + 1] < 16) {
      canPortDetect = 1;
      if (nextDetectPort < highest + 1) nextDetectPort = static_cast<uint16_t>(highest + 1);
      break;
    }
  }
  return 0;
}

std::shared_ptr<ZRMMetrixDataUp> ZRMParticipantDetail::sampleUpRecord(const std::shared_ptr<ZRMUdpMessage>& msg) {
  const uint16_t s = msg->seq;
  const uint8_t t = msg->tid;
  if (upCount == 0) {
    upHighSeq = upLowSeq = s;
    upTid = t;
    upCount = 1;
    return nullptr;
  }
  ++upCount;
  const int16_t dHigh = static_cast<int16_t>(static_cast<uint16_t>(s - upHighSeq));
  const int16_t dLow = static_cast<int16_t>(static_cast<uint16_t>(s - upLowSeq));
  if (dHigh > 20 || dLow < -20) {
    upCount = 0;
    return nullptr;
  }
  if (dHigh > 0) upHighSeq = s;
  if (dLow < 0) upLowSeq = s;
  if (t != upTid) {
    upCount = 0;
    return nullptr;
  }
  const int64_t now = ZRMClock::nowMs();
  const int64_t since = now - lastUpReportTime;
  if (!((since > 250 && upCount > 10) || (since > 1000 && upCount >= 4))) return nullptr;
  lastUpReportTime = now;
  auto up = std::make_shared<ZRMMetrixDataUp>();
  up->tid = t;
  up->expected = static_cast<uint16_t>(2 * static_cast<uint16_t>(upHighSeq - upLowSeq));
  up->received = static_cast<uint16_t>(upCount);
  upCount = 0;
  return up;
}
