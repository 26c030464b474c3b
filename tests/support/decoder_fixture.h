#pragma once
// Shared pieces of the decoder tests: encoded test streams, a recording
// delegate and a decoder facade on a test pool.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg_native/FFmpegVideoDecoderImpl.h"
#include "ffmpeg_native/decode_thread_pool.h"
#include "zrmkit/video/ZRMVideoDecoder.h"

namespace dectest {

struct Packet {
  std::vector<uint8_t> bytes;
  bool key;
};

struct StreamSpec {
  std::string encoder = "libx264";
  int width = 320;
  int height = 240;
  int frames = 10;
  int gop = 30;
  int slices = 1;      // H.264 slices per picture
  int firstIndex = 0;  // pattern index of the first frame
};

// Annex B packets of the test pattern; empty when the encoder is missing.
std::vector<Packet> encodeStream(const StreamSpec& spec);
std::vector<uint8_t> toLengthPrefixed(const std::vector<uint8_t>& annexB);

// An Annex B stream file of tests/data cut into frames by FFmpeg's own parser
// (as FFmpeg's tools cut it: an H.265 frame may begin with 00 00 01 and end
// with the zero byte of the next frame's start code). Empty when unreadable.
std::vector<Packet> parseStreamFile(const std::string& name, bool h265);
// The same for the bytes of a stream file.
std::vector<Packet> parseStreamBytes(const std::string& data, bool h265);

// The forms in which senders deliver one frame. Every unit of an Annex B
// frame (trailing zero bytes dropped) is written again behind a start code of
// 3 or 4 bytes, or behind its 4-byte big-endian length; kOverrunByOne is the
// length-prefixed form whose last length claims one byte more than is there.
enum class FrameForm { kStartCode4, kStartCode3, kLengthPrefixed, kOverrunByOne };
std::vector<uint8_t> reform(const std::vector<uint8_t>& annexB, FrameForm form);

// PSNR of two 8-bit planes of equal size (99 when identical).
double psnr(const uint8_t* a, const uint8_t* b, size_t n);

struct Picture {
  std::vector<uint8_t> bytes;
  int format;
  int width, height;
  bool startCodesRewritten;
  // The packet a picture came from: its frame context's capture time as
  // fed by feedStamped, the packet's index in referenceDecode.
  int64_t stamp = -1;
  // A picture handed out in the decoder's own memory: its planes read in
  // place, row by row without their padding (empty for a packed buffer).
  std::vector<uint8_t> inPlace;
};

// The planes of a buffer that offers them, gathered row by row (the visible
// width of each plane, by the pixel format); empty when it offers none.
std::vector<uint8_t> gatherPlanes(const HXVideoImageBuffer& image);

// FFmpeg's own decode of the packets, as its tools do it: every picture
// received after each packet, then the decoder drained at the end. Pictures
// in the decoder's format (YUV 4:2:0 planes here), in output order.
std::vector<Picture> referenceDecode(const std::vector<Packet>& packets, bool h265);

class RecordingDelegate : public ZRMVideoDecoderDelegate {
 public:
  void decodeOutput(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext> ctx) override;
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) override;
  void decodeFailedNeedIFrame() override;

  // While set, decodeOutput waits until it is cleared.
  void setBlock(bool block);
  bool waitBlocked(int timeoutMs);

  size_t pictureCount() const;
  std::vector<Picture> pictures() const;
  std::vector<ZRMVideoFormat> formats() const;
  int needIFrameCount() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable cv_;
  bool block_ = false;
  bool blocked_ = false;
  std::vector<Picture> pictures_;
  std::vector<ZRMVideoFormat> formats_;
  int needIFrame_ = 0;
};

// A facade whose decoder runs on `pool`.
std::shared_ptr<ZRMVideoDecoder> makeDecoder(decode_thread_pool* pool, std::shared_ptr<ZRMVideoDecoderDelegate> d,
                                             int64_t uid = 7);

std::shared_ptr<ZRMVideoFrameContext> frameContext(bool key);
// Feeds the packets (copies: the decoder may rewrite them in place).
void feed(ZRMVideoDecoder& decoder, const std::vector<Packet>& packets, bool lengthPrefixed = false);
// The same, each frame context carrying the packet's index as its capture
// time; packets [from, to) only when given.
void feedStamped(ZRMVideoDecoder& decoder, const std::vector<Packet>& packets, size_t from = 0,
                 size_t to = static_cast<size_t>(-1));
// Waits until the decoder has no task left.
bool waitIdle(ZRMVideoDecoder& decoder, int timeoutMs = 20000);

// Sets the forced output list for the scope of a test.
class ScopedForcedFormats {
 public:
  explicit ScopedForcedFormats(std::vector<int32_t> formats);
  ~ScopedForcedFormats();

 private:
  std::vector<int32_t> saved_;
};

}  // namespace dectest
