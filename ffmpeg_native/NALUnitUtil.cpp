#include "ffmpeg_native/NALUnitUtil.h"

#include <algorithm>
#include <cstring>

#include "zrmsdwan/utils/fn_log.h"

namespace {

inline int h264Type(uint8_t header) { return header & 0x1f; }
inline int h265Type(uint8_t header) { return (header >> 1) & 0x3f; }

inline uint32_t readBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Length of the start code at p (3 or 4), 0 when there is none.
size_t startCodeAt(const uint8_t* p, size_t avail) {
  if (avail >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  if (avail >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  return 0;
}

bool allSetsFound(const NALUnitSplitInfo& r) {
  if (r.isH264) return !r.sps.empty() && !r.pps.empty();
  return !r.vps.empty() && !r.sps.empty() && !r.pps.empty();
}

enum class UnitKind {
  kOther,       // not a parameter set, SEI or AUD
  kKept,        // parameter set stored, or an SEI/AUD passed over
  kLeadingAud,  // AUD at the head of the frame
};

// H.264 gives an SEI nal_ref_idc 0; 26 01 is an H.265 IDR picture.
inline bool isH264Sei(uint8_t header) { return header == 0x06; }

// An H.265 access unit delimiter of the base layer: type 35 in the two-byte
// header (46 01 with temporal id 0). Read as H.264 its first byte would be
// an SEI of nal_ref_idc 2, which H.264 does not allow.
bool isH265Aud(const shared_const_buffer& unit) {
  if (unit.size() < 2) return false;
  const uint8_t* p = unit.data();
  return h265Type(p[0]) == 35 && (p[0] & 0x81) == 0 && (p[1] & 0x07) != 0;
}

// Files one unit of a parameter-set walk into r. Until the stream is known to
// be H.264 it is read as H.265; a unit at the head whose type only fits
// H.264 switches it over.
UnitKind fileUnit(NALUnitSplitInfo& r, const shared_const_buffer& unit, uint8_t header, bool atHead) {
  if (!r.isH264) {
    const int t = h265Type(header);
    const int t264 = h264Type(header);
    if (t == 32) {
      r.vps = unit;
    } else if (t == 33) {
      r.sps = unit;
    } else if (t == 34) {
      r.pps = unit;
    } else if (isH265Aud(unit)) {
      return atHead ? UnitKind::kLeadingAud : UnitKind::kKept;
    } else if (atHead && (t == 51 || t264 == 7)) {
      r.isH264 = true;
      r.sps = unit;
    } else if (atHead && t264 == 8) {
      r.isH264 = true;
      r.pps = unit;
    } else if (atHead && isH264Sei(header)) {
      r.isH264 = true;
    } else if (atHead && t264 == 9) {
      return UnitKind::kLeadingAud;
    } else {
      return UnitKind::kOther;
    }
    return UnitKind::kKept;
  }
  const int t = h264Type(header);
  if (t == 7) {
    r.sps = unit;
  } else if (t == 8) {
    r.pps = unit;
  } else if (t != 6 && t != 9) {
    return UnitKind::kOther;
  }
  return UnitKind::kKept;
}

bool startsWithStartCode4(const uint8_t* p, size_t size) {
  return size >= 4 && ((p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) ||
                       (p[0] == 1 && p[1] == 0 && p[2] == 0 && p[3] == 0));
}

}  // namespace

std::vector<size_t> NALUnitUtil::lengthPrefixChain(const uint8_t* data, size_t size) {
  std::vector<size_t> out;
  if (data == nullptr || size < 5 || startsWithStartCode4(data, size)) return out;
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < 4) return {};
    const uint32_t len = readBE32(data + pos);
    if (len < 1 || len > size - pos - 4) return {};
    out.push_back(pos);
    pos += 4 + len;
  }
  return out;
}

// Length-prefixed walk:
//
//   +----------------+--------+--------------+----------------+--------+--
//   | L (32 bit, BE) | header | L-1 bytes    | L (32 bit, BE) | header | ...
//   +----------------+--------+--------------+----------------+--------+--
//
// The walk stops at the first unit that is not a parameter set (or SEI/AUD),
// once all sets are found, or at a prefix that does not fit the frame. The
// walked prefixes become 00 00 00 01 only when the whole frame is a sound
// chain of lengths: a frame that merely looks length-prefixed (a start-code
// frame, a damaged one) must reach the decoder byte for byte as it came.
NALUnitSplitInfo NALUnitUtil::splitInfoFromIFrame(const shared_const_buffer& frame) {
  NALUnitSplitInfo r;
  const size_t size = frame.size();
  if (size == 0) return r;
  const uint8_t* in = frame.data();
  if (startsWithStartCode4(in, size)) return getFromAndroidCSD0(frame);
  const std::vector<size_t> chain = lengthPrefixChain(in, size);
  // 00 00 01 67 would read as a length of 0x167: a frame that opens with a
  // 3-byte start code is taken as length-prefixed only when its lengths
  // check out to the end.
  if (chain.empty() && startCodeAt(in, size) == 3) return getFromAndroidCSD0(frame);
  if (chain.empty()) {
    HXLOGW("nalu length chain does not end at frame size %d; frame left unchanged", static_cast<int>(size));
  }

  r.isIOS = true;
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  shared_const_buffer::bytes csd0;
  std::vector<size_t> walked;
  bool first = true;
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < 4) {
      HXLOGW("truncated nalu length at offset %d, frame size %d; walk stopped", static_cast<int>(pos),
             static_cast<int>(size));
      break;
    }
    const uint32_t len = readBE32(in + pos);
    if (len < 1 || len > size - pos - 4) {
      HXLOGW("nalu length %u at offset %d does not fit frame size %d; walk stopped", len, static_cast<int>(pos),
             static_cast<int>(size));
      break;
    }
    walked.push_back(pos);
    const uint8_t header = in[pos + 4];
    HXLOGI("copy nalu type %d ,length:%d. buf total size:%d....\n", r.isH264 ? h264Type(header) : h265Type(header),
           static_cast<int>(len), static_cast<int>(size));
    shared_const_buffer unit(in + pos + 4, len);

    const UnitKind kind = fileUnit(r, unit, header, first);
    if (kind == UnitKind::kOther) break;  // pos stays on this unit's start
    csd0.insert(csd0.end(), kStartCode, kStartCode + 4);
    csd0.insert(csd0.end(), in + pos + 4, in + pos + 4 + len);
    pos += 4 + len;
    if (kind != UnitKind::kLeadingAud) first = false;
    if (allSetsFound(r)) break;
  }

  if (!chain.empty()) {
    uint8_t* buf = const_cast<uint8_t*>(in);
    for (size_t at : walked) {
      buf[at] = 0, buf[at + 1] = 0, buf[at + 2] = 0, buf[at + 3] = 1;
    }
  }
  if (!csd0.empty()) r.csd0 = shared_const_buffer(std::move(csd0));
  if (r.sps.empty()) HXLOGW("sps missing in csd0");
  if (r.pps.empty()) HXLOGW("pps missing in csd0");
  if (!r.isH264 && r.vps.empty()) HXLOGW("vps missing in csd0");
  return r;
}

NALUnitSplitInfo NALUnitUtil::getFromAndroidCSD0(const shared_const_buffer& blob) {
  NALUnitSplitInfo r;
  const size_t size = blob.size();
  const uint8_t* in = blob.data();
  size_t prefixStart = 0;
  size_t pos = 0;
  size_t lastEnd = 0;
  while (pos < size) {
    const size_t sc = startCodeAt(in + pos, size - pos);
    if (sc == 0) {
      HXLOGE("buffer isn't a nalu bytes\n");
      return NALUnitSplitInfo();
    }
    const size_t hdrPos = pos + sc;
    if (hdrPos >= size) {
      HXLOGW("start code without a unit at offset %d, size %d; walk stopped", static_cast<int>(pos),
             static_cast<int>(size));
      break;
    }
    const uint8_t header = in[hdrPos];

    // The unit runs to the next start code; a trailing 00 00 01 is not part
    // of the last unit.
    size_t end = size;
    bool found = false;
    for (size_t i = hdrPos + 1; i + 3 < size; ++i) {
      if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
        end = (in[i - 1] == 0 && i - 1 > hdrPos) ? i - 1 : i;
        found = true;
        break;
      }
    }
    if (!found && size >= 3 && in[size - 3] == 0 && in[size - 2] == 0 && in[size - 1] == 1) end = size - 3;
    end = std::max(end, hdrPos);
    shared_const_buffer unit(in + hdrPos, end - hdrPos);

    const bool firstUnit = hdrPos - prefixStart <= 4;
    if (fileUnit(r, unit, header, firstUnit) == UnitKind::kLeadingAud) prefixStart = end;
    lastEnd = end;
    if (allSetsFound(r)) break;
    pos = end;
  }
  if (lastEnd > prefixStart) r.csd0 = shared_const_buffer(in + prefixStart, lastEnd - prefixStart);
  return r;
}

namespace {

// A unit without the zero bytes that may trail it before the next start
// code (trailing_zero_8bits): a unit's own last byte is never zero.
bool samePayload(const shared_const_buffer& a, const shared_const_buffer& b) {
  size_t na = a.size();
  size_t nb = b.size();
  while (na > 0 && a.data()[na - 1] == 0) --na;
  while (nb > 0 && b.data()[nb - 1] == 0) --nb;
  return na == nb && (na == 0 || std::memcmp(a.data(), b.data(), na) == 0);
}

}  // namespace

bool NALUnitUtil::sameParameterSets(const NALUnitSplitInfo& a, const NALUnitSplitInfo& b) {
  return a.isH264 == b.isH264 && samePayload(a.vps, b.vps) && samePayload(a.sps, b.sps) && samePayload(a.pps, b.pps);
}
