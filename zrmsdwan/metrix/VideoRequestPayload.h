#pragma once
// Payload of the video request datagram (umsg type 40): a sequence of lists,
// big-endian, each
//
//   +-----------+------+------------------------------+
//   | length L  | kind | L / 8 user ids, 8 bytes each |
//   |  2 bytes  |  1   |                              |
//   +-----------+------+------------------------------+
//
// kind 1: users whose normal stream is requested, 2: thumbnail stream,
// 3: audio list (always empty here). A payload holds list 1, list 2 and the
// empty list 3, in this order.
#include <cstdint>
#include <vector>

namespace hxvideoreq {

enum ListKind : uint8_t { kMainList = 1, kThumbList = 2, kAudioList = 3 };

// Appends one list. More ids than fit the 16-bit length are cut at 8191.
void appendList(std::vector<uint8_t>& out, ListKind kind, const std::vector<uint64_t>& uids);

// Whether the audio engine is asked about its repeat factors, for k active
// participants and a downlink bandwidth in kbit/s. The threshold term
// (6k - 80) is taken as an unsigned 32-bit number divided by min(k, 5), so it
// holds for k = 1 above 46 kbit/s, for k >= 14 above 120 + (6k - 80) / 5, and
// never for k from 2 to 13.
bool audioRepeatAllowed(int32_t bandwidth, int32_t k);

}  // namespace hxvideoreq
