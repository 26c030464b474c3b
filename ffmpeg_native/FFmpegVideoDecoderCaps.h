#pragma once
// Which codecs this machine decodes, and whether with hardware; the output
// pixel formats every decoder tries to produce and their negotiation with
// FFmpeg. Process-wide; the forced list is set once at start-up.
#include <cstdint>
#include <vector>

#include "ffmpeg_native/HXVideoCodecTypes.h"
#include "zrmsdwan/utils/hx_export.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// The decoder's helpers live in their own namespace: the encoder has a
// tryCreate of its own for encoders.
namespace hxdec {

// The codec lookups behind the capability answers (FFmpeg's by default).
class HX_EXPORT HXDecoderLookup {
 public:
  virtual ~HXDecoderLookup() = default;
  virtual const AVCodec* findDecoder(AVCodecID id) = 0;
  virtual const AVCodec* findDecoderByName(const char* name) = 0;
  virtual const AVCodecHWConfig* hwConfig(const AVCodec* codec, int index) = 0;
  // Opens a context of the codec without options and frees it again.
  virtual bool opens(const AVCodec* codec) = 0;
  // Whether a hardware device of this type is present and opens.
  virtual bool deviceOpens(AVHWDeviceType type) = 0;
};

// Copies the first min(count, 24) formats (FFmpeg numbers); count <= 0
// empties the list.
HX_EXPORT void setForceOutputPixelFormat(const int32_t* formats, int32_t count);
// The forced list, in order (at most 24 formats).
HX_EXPORT std::vector<int32_t> forceOutputPixelFormats();

// FFmpeg get_format callback: the first forced format (in list order) that
// the decoder offers, else FFmpeg's default choice.
HX_EXPORT AVPixelFormat select_accept_decoder_fmt(AVCodecContext* ctx, const AVPixelFormat* offered);

// A decoder counts as hardware only when one of its hardware configurations
// names a device that really opens here (or, for a wrapper decoder marked
// hardware or hybrid, when it opens): a hardware-capable build alone is not
// enough.
HX_EXPORT bool isHardwareDecoder(const AVCodec* codec);
// Opens and frees a context of the codec; whether opening succeeded.
HX_EXPORT bool tryCreate(const AVCodec* codec);
// Describes the H.264 and H.265 decoders in the log; true when the H.265
// decoder is a hardware decoder.
HX_EXPORT bool listDecoders();
// Decoding support of a codec category (0 none, 1 software, 3 hardware).
// H.264 and H.265 are looked up once per process; VP8, VP9 and AV1 at every
// call.
HX_EXPORT VideoCodecSupport queryCodecSupport(VideoCodecCategory category);

// Test seams: another lookup (null restores FFmpeg's) and a fresh cache.
HX_EXPORT void setDecoderLookupForTest(HXDecoderLookup* lookup);
HX_EXPORT void resetCodecSupportCacheForTest();

}  // namespace hxdec
