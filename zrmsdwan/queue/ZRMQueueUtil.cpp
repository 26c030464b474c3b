#include "zrmsdwan/queue/ZRMQueueUtil.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "zrmsdwan/metrix/ZRMMetrix.h"

namespace zrmqueue {

shared_const_buffer frameBytes(const shared_const_buffer& payload, const shared_const_buffer& context) {
  std::vector<uint8_t> b;
  b.reserve(2 + context.size() + payload.size());
  b.push_back(static_cast<uint8_t>(context.size() >> 8));
  b.push_back(static_cast<uint8_t>(context.size()));
  b.insert(b.end(), context.begin(), context.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return shared_const_buffer(std::move(b));
}

int repairLoss(const ZRMMetrix* metrics) {
  if (!metrics) return 0;
  const int up = std::clamp(metrics->lossRateUp(), 0, 100);
  const int down = std::clamp(metrics->lossRateDown(), 0, 100);
  return 100 - (100 - up) * (100 - down) / 100 + 3;
}

std::vector<std::shared_ptr<ZRMRaptorPacket>> framePackets(const shared_const_buffer& bytes, size_t symbols,
                                                           int repairRate, uint16_t seqid, uint32_t minRepairSymbols) {
  const size_t symbolSize = (bytes.size() - 1) / symbols + 1;
  auto packets = ZRMRaptor::encode(bytes, static_cast<uint16_t>(symbolSize), repairRate, minRepairSymbols);
  for (auto& p : packets) p->seqid = seqid;
  return packets;
}

int contextLength(const shared_const_buffer& decoded) {
  if (decoded.size() < 2) return -1;
  return decoded[0] << 8 | decoded[1];
}

std::string firstMapText(const ZRMNackPacket& nack) {
  if (nack.blockMaps.empty()) return "all";
  char text[24];
  std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(nack.blockMaps[0]));
  return text;
}

std::string hexText(const shared_const_buffer& b, size_t maxBytes) {
  static const char kDigits[] = "0123456789abcdef";
  const size_t n = b.size() < maxBytes ? b.size() : maxBytes;
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[b[i] >> 4]);
    out.push_back(kDigits[b[i] & 15]);
  }
  return out;
}

}  // namespace zrmqueue
