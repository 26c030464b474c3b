#pragma once
// Taking H.264/H.265 key frames and parameter-set blobs apart: VPS/SPS/PPS,
// the "csd0" extradata (all parameter sets in start-code form), and turning
// 4-byte big-endian length prefixes into 00 00 00 01 start codes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

struct NALUnitSplitInfo {
  shared_const_buffer frame;  // left empty by both readers
  shared_const_buffer vps;    // H.265 only; units are stored without start code
  shared_const_buffer sps;
  shared_const_buffer pps;
  shared_const_buffer csd0;   // start-code form, as a decoder's extradata
  bool isH264 = false;        // false: H.265
  bool isIOS = false;         // the input had length prefixes
};

class HX_EXPORT NALUnitUtil {
 public:
  // Walks a key frame up to its first picture unit. A length-prefixed frame
  // has the prefixes of the walked units rewritten to start codes in the
  // caller's buffer (the bytes are shared, not copied), but only when its
  // whole chain of lengths ends exactly at the frame's end; otherwise the
  // bytes are left as they came. A frame already in start-code form (first
  // start code 00 00 00 01 or 00 00 01) is read by getFromAndroidCSD0.
  static NALUnitSplitInfo splitInfoFromIFrame(const shared_const_buffer& frame);
  // Reads a buffer of units separated by 00 00 01 / 00 00 00 01 start codes.
  // The input is not modified.
  static NALUnitSplitInfo getFromAndroidCSD0(const shared_const_buffer& blob);
  // Offsets of the 4-byte big-endian length fields when the buffer is one
  // whole chain of length-prefixed units (no zero length, the last unit
  // ending exactly at the end); empty otherwise, and for a buffer that
  // starts with a 4-byte start code.
  static std::vector<size_t> lengthPrefixChain(const uint8_t* data, size_t size);
  // Whether two splits carry the same stream: the same codec and equal
  // VPS/SPS/PPS units. How the frames were framed (start-code length,
  // length prefixes, delimiters, trailing zero bytes) does not count.
  static bool sameParameterSets(const NALUnitSplitInfo& a, const NALUnitSplitInfo& b);
};
