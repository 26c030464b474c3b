#include "ffmpeg_native/FFmpegVideoDecoderCaps.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "ffmpeg_native/FFmpegLogBridge.h"
#include "zrmsdwan/utils/fn_log.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace hxdec {
namespace {

constexpr int kMaxForced = 24;

// -1 ends the list; the 25th slot is always -1.
int32_t gForced[kMaxForced + 1] = {-1};

class FFmpegLookup : public HXDecoderLookup {
 public:
  const AVCodec* findDecoder(AVCodecID id) override { return avcodec_find_decoder(id); }
  const AVCodec* findDecoderByName(const char* name) override { return avcodec_find_decoder_by_name(name); }
  const AVCodecHWConfig* hwConfig(const AVCodec* codec, int index) override {
    return avcodec_get_hw_config(codec, index);
  }
  bool opens(const AVCodec* codec) override {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
      HXLOGE("Could not allocate video codec context\n");
      return false;
    }
    const bool ok = avcodec_open2(ctx, codec, nullptr) >= 0;
    avcodec_free_context(&ctx);
    return ok;
  }
  bool deviceOpens(AVHWDeviceType type) override {
    AVBufferRef* device = nullptr;
    // A machine without the device is normal: FFmpeg's error lines of the
    // attempt are not passed on, one info line says what was found.
    setFFmpegProbing(true);
    const int result = av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0);
    setFFmpegProbing(false);
    av_buffer_unref(&device);
    if (result < 0) {
      const char* name = av_hwdevice_get_type_name(type);
      HXLOGI("no %s hardware decoding device here (%d)", name ? name : "unknown", result);
    }
    return result >= 0;
  }
};

FFmpegLookup gFFmpegLookup;
std::atomic<HXDecoderLookup*> gLookup{&gFFmpegLookup};
HXDecoderLookup& lookup() { return *gLookup.load(std::memory_order_acquire); }

struct SupportCache {
  bool done = false;
  bool h264Found = false;
  bool h264Hardware = false;
  bool h265Hardware = false;
};
SupportCache gCache;  // gCacheLock
// Start-up probes of several facades may ask at once.
std::mutex gCacheLock;

const char* orEmpty(const char* s) { return s ? s : ""; }

// The info lines that describe a decoder after its first line.
void describe(const AVCodec* codec) {
  const AVCodecHWConfig* cfg = lookup().hwConfig(codec, 0);
  if (!cfg) {
    HXLOGI("no hardware config find\n");
  } else {
    HXLOGI("fmt is:%d, type is:%d\n", static_cast<int>(cfg->pix_fmt), static_cast<int>(cfg->device_type));
  }
  const int hardware = (codec->capabilities & AV_CODEC_CAP_HARDWARE) ? 1 : 0;
  const int hybrid = (codec->capabilities & AV_CODEC_CAP_HYBRID) ? 1 : 0;
  HXLOGI(" hardware based:%d, HYBRID based:%d, cap:%d\n", hardware, hybrid, codec->capabilities);
  if (!codec->pix_fmts || codec->pix_fmts[0] == AV_PIX_FMT_NONE) {
    HXLOGI("this codec pix fmt is empty\n");
    return;
  }
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) HXLOGI("supported fmt:%d\n", *f);
}

const AVCodec* firstByName(const std::initializer_list<const char*>& names) {
  for (const char* n : names) {
    if (const AVCodec* c = lookup().findDecoderByName(n)) {
      HXLOGI("find by name :%s\n", n);
      return c;
    }
  }
  return nullptr;
}

}  // namespace

void setForceOutputPixelFormat(const int32_t* formats, int32_t count) {
  const int n = formats && count > 0 ? std::min<int>(count, kMaxForced) : 0;
  for (int i = 0; i < n; ++i) gForced[i] = formats[i];
  for (int i = n; i <= kMaxForced; ++i) gForced[i] = -1;
}

std::vector<int32_t> forceOutputPixelFormats() {
  std::vector<int32_t> out;
  for (int i = 0; i < kMaxForced && gForced[i] != -1; ++i) out.push_back(gForced[i]);
  return out;
}

AVPixelFormat select_accept_decoder_fmt(AVCodecContext* ctx, const AVPixelFormat* offered) {
  if (gForced[0] == -1) {
    HXLOGI("no force output fmt set. using default decoder output fmt");
    return avcodec_default_get_format(ctx, offered);
  }
  int scanned = 0;
  for (int i = 0; i <= kMaxForced && gForced[i] != -1; ++i) {
    ++scanned;
    for (const AVPixelFormat* f = offered; f && *f != AV_PIX_FMT_NONE; ++f) {
      if (*f == gForced[i]) {
        HXLOGI("find matching decoder fmt as force ouput fmt idx %d: %d", i, static_cast<int>(*f));
        return *f;
      }
    }
  }
  HXLOGI("cannot find match force output fmt set in size %d. using default decoder output fmt. first decoder fmt "
         "given:%d",
         scanned, offered ? static_cast<int>(offered[0]) : -1);
  return avcodec_default_get_format(ctx, offered);
}

bool isHardwareDecoder(const AVCodec* codec) {
  if (!codec) return false;
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* cfg = lookup().hwConfig(codec, i);
    if (!cfg) break;
    if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && lookup().deviceOpens(cfg->device_type)) {
      HXLOGI("video decoder %s can be a hardware decoder, type:%d\n", orEmpty(codec->name),
             static_cast<int>(cfg->device_type));
      return true;
    }
  }
  // Wrapper decoders of a vendor's engine: hardware when they open.
  if ((codec->capabilities & AV_CODEC_CAP_HARDWARE) && lookup().opens(codec)) {
    HXLOGI("video decoder %s can be a hardware decoder by capabilities. wrapper name:%s\n", orEmpty(codec->name),
           orEmpty(codec->wrapper_name));
    return true;
  }
  if ((codec->capabilities & AV_CODEC_CAP_HYBRID) && lookup().opens(codec)) {
    HXLOGI("video decoder %s can be a hardware decoder by capabilities hybird bit. wrapper name:%s\n",
           orEmpty(codec->name), orEmpty(codec->wrapper_name));
    return true;
  }
  return false;
}

bool tryCreate(const AVCodec* codec) {
  if (!codec) return false;
  const bool ok = lookup().opens(codec);
  if (ok) {
    HXLOGI("try create open decoder %s success.\n", orEmpty(codec->name));
  } else {
    HXLOGI("try create open decoder %s failed.\n", orEmpty(codec->name));
  }
  return ok;
}

bool listDecoders() {
  const AVCodec* h264 =
      firstByName({"h264_videotoolbox", "h264_d3d11va", "h264_d3d11va2", "h264_dxva2", "h264_nvenc", "h264_amf"});
  if (!h264) h264 = lookup().findDecoder(AV_CODEC_ID_H264);
  if (!h264) {
    HXLOGW("cannot find h264 decoder\n");
    return false;
  }
  HXLOGI("find 264 decoder %s: %s. wrapper name:%s\n", orEmpty(h264->name), orEmpty(h264->long_name),
         orEmpty(h264->wrapper_name));
  describe(h264);

  const AVCodec* h265 = firstByName({"hevc_amf", "hevc_videotoolbox", "hevc_dxva2", "hevc_d3d11va", "hevc_d3d11va2"});
  if (!h265) h265 = lookup().findDecoder(AV_CODEC_ID_HEVC);
  if (!h265) {
    HXLOGW("cannot find h265 decoder\n");
    return false;
  }
  HXLOGI("find 265 decoder %s: %s.wrapper name:%s\n", orEmpty(h265->name), orEmpty(h265->long_name),
         orEmpty(h265->wrapper_name));
  describe(h265);
  return isHardwareDecoder(h265);
}

VideoCodecSupport queryCodecSupport(VideoCodecCategory category) {
  SupportCache cache;
  {
    std::lock_guard<std::mutex> g(gCacheLock);
    if (!gCache.done) {
      const AVCodec* h264 = lookup().findDecoder(AV_CODEC_ID_H264);
      gCache.h264Found = h264 != nullptr;
      gCache.h264Hardware = isHardwareDecoder(h264);
      gCache.h265Hardware = listDecoders();
      gCache.done = true;
    }
    cache = gCache;
  }
  auto checkedEveryCall = [](AVCodecID id) {
    const AVCodec* c = lookup().findDecoder(id);
    if (!c || !hxdec::tryCreate(c)) return VideoCodecSupport_None;
    return isHardwareDecoder(c) ? VideoCodecSupport_Both : VideoCodecSupport_Software;
  };
  switch (category) {
    case VideoCodecCategory_Auto:
    case VideoCodecCategory_H264:
      if (!cache.h264Found) return VideoCodecSupport_None;
      return cache.h264Hardware ? VideoCodecSupport_Both : VideoCodecSupport_Software;
    case VideoCodecCategory_H265:
      if (cache.h265Hardware) return VideoCodecSupport_Both;
      return cache.h264Found ? VideoCodecSupport_None : VideoCodecSupport_Software;
    case VideoCodecCategory_VP8:
      return checkedEveryCall(AV_CODEC_ID_VP8);
    case VideoCodecCategory_VP9:
      return checkedEveryCall(AV_CODEC_ID_VP9);
    case VideoCodecCategory_AV1:
      return checkedEveryCall(AV_CODEC_ID_AV1);
    default:
      return VideoCodecSupport_None;
  }
}

void setDecoderLookupForTest(HXDecoderLookup* l) { gLookup.store(l ? l : &gFFmpegLookup, std::memory_order_release); }

void resetCodecSupportCacheForTest() {
  std::lock_guard<std::mutex> g(gCacheLock);
  gCache = SupportCache();
}

}  // namespace hxdec
