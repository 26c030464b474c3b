// Choice of the FFmpeg encoder: the process-wide probe for hardware H.264 and
// H.265 encoders, the classification of encoders and the trial open.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "ffmpeg_native/FFmpegEncoderFamily.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "ffmpeg_native/GPUCodecCaps.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

std::atomic<int> gHas264{-1};
std::atomic<int> gHas265{-1};
std::mutex gNameLock;  // guards the cached names
std::string gCached264;
std::string gCached265;

}  // namespace

int hardwareEncoderFlag(bool h265) { return h265 ? gHas265.load() : gHas264.load(); }

void resetHardwareEncoderProbeForTest() {
  gHas264 = -1;
  gHas265 = -1;
  std::lock_guard<std::mutex> g(gNameLock);
  gCached264.clear();
  gCached265.clear();
}

int getBufferSize(int pixelFormat, int width, int height) {
  return av_image_get_buffer_size(static_cast<AVPixelFormat>(pixelFormat), width, height, 1);
}

bool isHardwareEncoder(const AVCodec* codec) {
  if (codec == nullptr) return false;
  const char* wrapper = codec->wrapper_name != nullptr ? codec->wrapper_name : "(null)";
  if (const AVCodecHWConfig* cfg = avcodec_get_hw_config(codec, 0)) {
    HXLOGI("video encoder %s is hardware encoder, type:%d\n", codec->name, static_cast<int>(cfg->device_type));
    return true;
  }
  if ((codec->capabilities & AV_CODEC_CAP_HARDWARE) != 0) {
    HXLOGI("video encoder %s is hardware encoder by capabilities. wrapper name:%s\n", codec->name, wrapper);
    return true;
  }
  if ((codec->capabilities & AV_CODEC_CAP_HYBRID) != 0) {
    HXLOGI("video encoder %s is hardware encoder by capabilities hybird bit. wrapper name:%s\n", codec->name, wrapper);
    return true;
  }
  if (codec->wrapper_name == nullptr && std::strstr(codec->name, "videotoolbox") != nullptr) {
    HXLOGI("We always think video encoder %s is hardware encoder . wrapper name:%s\n", codec->name, wrapper);
    return true;
  }
  return false;
}

EncoderType getEncoderTypeByName(const char* name) {
  if (name == nullptr) name = "";
  if (std::strstr(name, "videotoolbox") != nullptr) return EncoderType_VideoToolbox;
  if (std::strstr(name, "libx264") != nullptr || std::strstr(name, "libx265") != nullptr) return EncoderType_Software;
  if (std::strstr(name, "qsv") != nullptr) return EncoderType_QSV;
  if (std::strstr(name, "amf") != nullptr) return EncoderType_AMF;
  if (std::strstr(name, "nvenc") != nullptr) return EncoderType_NVENC;
  if (std::strstr(name, "libvpx") != nullptr) return EncoderType_LibVPX;
  HXLOGW("unsupported encoder type:%s", name);
  return EncoderType_Unsupported;
}

EncoderType getEncoderType(const AVCodecContext* ctx) {
  return getEncoderTypeByName(ctx != nullptr && ctx->codec != nullptr ? ctx->codec->name : nullptr);
}

bool tryCreate(const AVCodec* codec) {
  if (codec == nullptr) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) {
    HXLOGE("Could not allocate video codec context\n");
    return false;
  }
  const EncoderType type = getEncoderType(ctx);
  if (!GPUCodecCaps::Instance().IsSupportCodec(type)) {
    avcodec_free_context(&ctx);
    return false;
  }
  ctx->bit_rate = 1000000;
  ctx->rc_max_rate = 1500000;
  ctx->width = 1280;
  ctx->height = 720;
  ctx->pix_fmt = static_cast<AVPixelFormat>(FFmpegVideoEncoderImpl::getFormatMostSuitable(0, -1, ctx));
  ctx->time_base = AVRational{1, 1000};
  ctx->framerate = AVRational{30, 1};
  if (codec->id == AV_CODEC_ID_H264) {
    ctx->profile = FF_PROFILE_H264_HIGH;
    ctx->level = 30;
  }
  pre_open_encoder_hw(ctx, type, 0, 0);
  const int ret = avcodec_open2(ctx, codec, nullptr);
  if (ret < 0) {
    HXLOGE("try create open codec %s failed, ret: %d\n", codec->name, ret);
  } else {
    HXLOGI("try create open codec %s success.\n", codec->name);
  }
  avcodec_free_context(&ctx);
  return ret >= 0;
}

bool hasHardwareEncoder(int codecId) {
  static const char* const k264[] = {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf"};
  static const char* const k265[] = {"hevc_nvenc", "hevc_qsv", "hevc_amf", "hevc_mf"};
  const char* const* names = nullptr;
  if (codecId == AV_CODEC_ID_H264) names = k264;
  else if (codecId == AV_CODEC_ID_HEVC) names = k265;
  else return false;
  const AVCodec* chosen = nullptr;
  for (int i = 0; i < 4 && chosen == nullptr; ++i) {
    const AVCodec* c = find_encoder_by_name(names[i]);
    if (c == nullptr) continue;
    HXLOGI("find by name :%s\n", names[i]);
    if (tryCreate(c)) chosen = c;
  }
  if (chosen == nullptr) {
    HXLOGW("cannot find encoder for : %d\n", codecId);
    return false;
  }
  HXLOGI("find encoder %d %s: %s. wrapper name:%s\n", codecId, chosen->name,
         chosen->long_name != nullptr ? chosen->long_name : "", chosen->wrapper_name ? chosen->wrapper_name : "(null)");
  if (const AVCodecHWConfig* cfg = avcodec_get_hw_config(chosen, 0)) {
    HXLOGI("fmt is:%d, type is:%d\n", static_cast<int>(cfg->pix_fmt), static_cast<int>(cfg->device_type));
  } else {
    HXLOGI("no hardware config find\n");
  }
  HXLOGI(" hardware based:%d, HYBRID based:%d, cap:%d\n", chosen->capabilities & AV_CODEC_CAP_HARDWARE,
         chosen->capabilities & AV_CODEC_CAP_HYBRID, chosen->capabilities);
  if (chosen->pix_fmts == nullptr) {
    HXLOGI("this codec pix fmt is empty\n");
  } else {
    for (const AVPixelFormat* p = chosen->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) HXLOGI("supported fmt:%d\n", *p);
  }
  return true;
}

bool HX_listEncoders() {
  bool probed = false;
  const int64_t start = ZRMClock::steadyMs();
  if (gHas265.load() == -1) {
    gHas265 = hasHardwareEncoder(AV_CODEC_ID_HEVC) ? 1 : 0;
    probed = true;
  }
  if (gHas264.load() == -1) {
    gHas264 = hasHardwareEncoder(AV_CODEC_ID_H264) ? 1 : 0;
    probed = true;
  }
  if (probed) HXLOGI("list encoder duration: %dms\n", static_cast<int>(ZRMClock::steadyMs() - start));
  return gHas264.load() == 1 && gHas265.load() == 1;
}

std::string find_specified_encoder(bool is264, bool useCache, const char* skipName) {
  HXLOGI("finding %s encoder\n", is264 ? "264" : "265");
  std::string& cached = is264 ? gCached264 : gCached265;
  if (useCache) {
    std::lock_guard<std::mutex> g(gNameLock);
    if (!cached.empty()) return cached;
  }
  const AVCodec* def = avcodec_find_encoder(is264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  if (def == nullptr) {
    HXLOGW("cannot find default codec for %s\n", is264 ? "264" : "265");
    return std::string();
  }
  if (isHardwareEncoder(def) && tryCreate(def)) {
    HXLOGI("found as %s\n", def->name);
    if (useCache) {
      std::lock_guard<std::mutex> g(gNameLock);
      cached = def->name;
    }
    return def->name;
  }
  for (const char* suffix : {"videotoolbox", "nvenc", "qsv", "amf", "mf"}) {
    const std::string name = std::string(is264 ? "h264_" : "hevc_") + suffix;
    if (skipName != nullptr && name == skipName) {
      HXLOGI("force skip %s as skip set.\n", name.c_str());
      continue;
    }
    HXLOGI("checking %s\n", name.c_str());
    const AVCodec* c = find_encoder_by_name(name.c_str());
    if (c != nullptr && isHardwareEncoder(c) && tryCreate(c)) {
      if (useCache) {
        std::lock_guard<std::mutex> g(gNameLock);
        cached = name;
      }
      HXLOGI("found2 as %s\n", name.c_str());
      return name;
    }
  }
  return std::string();
}

int FFmpegVideoEncoderImpl::getFormatMostSuitable(int key, int wanted, const AVCodecContext* ctx) {
  if (wanted == -1) wanted = key;
  if (ctx == nullptr || ctx->codec == nullptr) return wanted;
  const AVPixelFormat* fmts = ctx->codec->pix_fmts;
  if (fmts == nullptr) {
    HXLOGW("video codec %s supported pixel format is empty. \n", ctx->codec->name);
    return 0;
  }
  if (fmts[0] == AV_PIX_FMT_NONE) {
    HXLOGW("video codec %s supported pixel format is NONE. \n", ctx->codec->name);
    return 0;
  }
  int count = 0;
  for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; ++p, ++count) {
    if (*p == key || *p == wanted) return *p;
  }
  // Hardware-surface formats cannot take memory frames: fall back past them.
  auto isHw = [](AVPixelFormat f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0;
  };
  int fallback = fmts[0];
  if (isHw(fmts[0])) fallback = count > 1 ? fmts[1] : 0;
  if (nextRandom() % 20 == 0) {
    HXLOGI("cannot find matched fmt in codec %s for %d. supported cnt:%d. return first:%d. (1/20)\n",
           ctx->codec->name, key, count, fallback);
  }
  return fallback;
}
