#include "zrmkit/video/ZRMVideoFrameContext.h"

#include <algorithm>
#include <vector>

#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/fn_log.h"

void ZRMVideoFrameContext::setFlag(uint16_t value) {
  switch (value) {
    case 0:
    case 8:
    case 16:
    case 24:
      flags &= 0x00e7;  // bits 3-4 and 8-15
      break;
    case 32:
    case 64:
    case 96:
      flags &= 0x009f;  // bits 5-6 and 8-15
      break;
    default:
      break;
  }
  flags |= value;
}

shared_const_buffer ZRMVideoFrameContext::toData() const {
  std::vector<uint8_t> b(kWireSize);
  b[0] = static_cast<uint8_t>(flags >> 8);
  b[1] = static_cast<uint8_t>(flags);
  b[2] = static_cast<uint8_t>(audioSeqStamp >> 8);
  b[3] = static_cast<uint8_t>(audioSeqStamp);
  b[4] = static_cast<uint8_t>(msStamp >> 8);
  b[5] = static_cast<uint8_t>(msStamp);
  return shared_const_buffer(std::move(b));
}

std::shared_ptr<ZRMVideoFrameContext> ZRMVideoFrameContext::initWithData(const shared_const_buffer& data) {
  if (data.size() != kWireSize) {
    const size_t dump = std::min<size_t>(data.size(), 6144);
    HXLOGW("video context data size %d is not correct. first 6k:%s", static_cast<int>(data.size()),
           binToHex(data.data(), dump).c_str());
    return nullptr;
  }
  auto ctx = std::make_shared<ZRMVideoFrameContext>();
  const uint8_t* p = data.data();
  ctx->flags = static_cast<uint16_t>((p[0] << 8) | p[1]);
  ctx->audioSeqStamp = static_cast<uint16_t>((p[2] << 8) | p[3]);
  ctx->msStamp = static_cast<uint16_t>((p[4] << 8) | p[5]);
  return ctx;
}
