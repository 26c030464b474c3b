#include "zrmkit/data/ZRMDataFrameContext.h"

#include <vector>

#include "zrmsdwan/utils/fn_log.h"

std::shared_ptr<ZRMDataFrameContext> ZRMDataFrameContext::initWithData(const shared_const_buffer& data) {
  if (data.size() != kSize) {
    HXLOGW("data context data size %d is not correct.", static_cast<int>(data.size()));
    return nullptr;
  }
  auto ctx = std::make_shared<ZRMDataFrameContext>();
  ctx->type = data[0];
  ctx->seqId = static_cast<uint16_t>((data[1] << 8) | data[2]);
  return ctx;
}

shared_const_buffer ZRMDataFrameContext::toData() const {
  std::vector<uint8_t> out = {static_cast<uint8_t>(type & 0xff), static_cast<uint8_t>(seqId >> 8),
                              static_cast<uint8_t>(seqId & 0xff)};
  return shared_const_buffer(std::move(out));
}
