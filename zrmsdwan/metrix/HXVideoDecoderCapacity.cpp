#include "zrmsdwan/metrix/HXVideoDecoderCapacity.h"

#include <cstdio>
#include <vector>

#include "zrmsdwan/metrix/MetrixUtil.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/fn_log.h"

ZRMLogSampler HXVideoDecoderCapacity::peerLog{50};

shared_const_buffer HXVideoDecoderCapacity::toData() const {
  int n = kEntries;
  for (int i = 0; i < kEntries; ++i) {
    if (entries[i].codec == -1) {
      n = i + 1;
      break;
    }
  }
  std::vector<uint8_t> out;
  out.reserve(2 + n);
  hxmetrix::put16(out, flags);
  for (int i = 0; i < n; ++i) {
    out.push_back(static_cast<uint8_t>((static_cast<uint32_t>(entries[i].codec) << 3) |
                                       (static_cast<uint32_t>(entries[i].capability) & 7u)));
  }
  return shared_const_buffer(std::move(out));
}

std::shared_ptr<HXVideoDecoderCapacity> HXVideoDecoderCapacity::initWithData(const uint8_t* bytes, size_t len) {
  if (bytes == nullptr || len < 2) return nullptr;
  auto cap = std::make_shared<HXVideoDecoderCapacity>();
  cap->flags = hxmetrix::be16(bytes);
  bool capWarned = false;
  for (size_t i = 0; i < static_cast<size_t>(kEntries) && i < len - 2; ++i) {
    const uint8_t b = bytes[i + 2];
    int codec = b >> 3;
    if (codec == 31) codec = -1;
    // Any member can send these: the lines are sampled and show a short
    // prefix of the bytes.
    if (codec != -1 && codec > 5) {
      if (peerLog.take()) {
        HXLOGW("(1/50) DecoderCapacity: invalid codec value:%d in index:%d. binary:%s", codec, static_cast<int>(i),
               logHexPrefix(bytes, len).c_str());
      }
      break;
    }
    const int capability = b & 7;
    // One line per capacity at most: the first bad entry.
    if (capability > 3 && !capWarned) {
      capWarned = true;
      if (peerLog.take()) {
        HXLOGW("(1/50) DecoderCapacity: invalid codec cap value:%d in index:%d. binary:%s", capability,
               static_cast<int>(i), logHexPrefix(bytes, len).c_str());
      }
    }
    cap->entries[i].codec = codec;
    cap->entries[i].capability = capability;
    // An empty entry ends the list; it keeps the capability bits it came
    // with, so writing it back gives the same byte.
    if (codec == -1) break;
  }
  return cap;
}

std::string HXVideoDecoderCapacity::toString() const {
  // "1:2 2:1 -1; -1; ... f:1": every entry, empty ones as "-1; ".
  std::string s;
  for (const auto& e : entries) {
    if (e.codec == -1) {
      s += "-1; ";
      continue;
    }
    s += static_cast<char>('0' + e.codec);
    s += ':';
    s += static_cast<char>('0' + e.capability);
    s += ' ';
  }
  s += "f:";
  s += std::to_string(static_cast<int16_t>(flags));
  return s;
}

bool HXVideoDecoderCapacity::operator==(const HXVideoDecoderCapacity& o) const {
  if (flags != o.flags) return false;
  for (int i = 0; i < kEntries; ++i) {
    if (entries[i].codec != o.entries[i].codec || entries[i].capability != o.entries[i].capability) return false;
  }
  return true;
}
