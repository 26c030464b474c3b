#pragma once
// Video test material made through FFmpeg at run time: a moving test
// pattern, key frames of the software encoders, helpers to take Annex B
// streams apart and to turn them into 4-byte length-prefixed form, and
// still pictures decoded for pixel checks.
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace hxtest {

// A raw frame of the test pattern (colour bars with a moving square and a
// frame counter band) in the given FFmpeg pixel format; index moves it.
// The caller frees it with av_frame_free.
AVFrame* makePatternFrame(int width, int height, int avPixFmt, int index);

// The pattern's bytes packed without padding (align 1), as camera frames
// arrive in memory.
std::vector<uint8_t> makePatternBytes(int width, int height, int avPixFmt, int index);

// Encodes frames of the pattern with the named FFmpeg encoder ("libx264",
// "libx265") and returns the first packet (a key frame with its parameter
// sets in Annex B form). Empty when the encoder is missing.
std::vector<uint8_t> encodeKeyFrame(const std::string& encoder, int width, int height);

struct NalUnit {
  size_t startCodeOffset;  // where its start code begins
  size_t offset;           // first byte of the header
  size_t size;             // header and payload
};
// Units of an Annex B stream (00 00 01 / 00 00 00 01 start codes).
std::vector<NalUnit> splitAnnexB(const std::vector<uint8_t>& stream);
// The same units, each behind a 4-byte big-endian length.
std::vector<uint8_t> annexBToLengthPrefixed(const std::vector<uint8_t>& stream);

// A still picture as packed RGB24.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  // The pixel at (x, y) as 0xRRGGBB.
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[static_cast<size_t>((y * width + x) * 3)];
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  }
};
// The file's picture decoded with FFmpeg's decoder for avCodecId (PNG,
// MJPEG for JPEG files); 0 x 0 when it does not decode.
RgbImage decodeImageFile(const std::string& path, int avCodecId);

}  // namespace hxtest
