#include "ffmpeg_native/FFmpegEncoderFamily.h"

#include <atomic>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "zrmsdwan/utils/fn_log.h"

namespace {

void optStr(AVCodecContext* ctx, const char* name, const char* value) { av_opt_set(ctx->priv_data, name, value, 0); }
void optInt(AVCodecContext* ctx, const char* name, int64_t value, int flags = 0) {
  av_opt_set_int(ctx->priv_data, name, value, flags);
}

bool nameHas(const AVCodecContext* ctx, const char* part) {
  return ctx != nullptr && ctx->codec != nullptr && ctx->codec->name != nullptr &&
         std::strstr(ctx->codec->name, part) != nullptr;
}

const char* codecName(const AVCodecContext* ctx) {
  return ctx != nullptr && ctx->codec != nullptr && ctx->codec->name != nullptr ? ctx->codec->name : "(none)";
}

bool isH264OrHevc(const AVCodecContext* ctx) {
  return ctx != nullptr && (ctx->codec_id == AV_CODEC_ID_H264 || ctx->codec_id == AV_CODEC_ID_HEVC);
}

// Live changes and the detailed reports of the hardware families reach into
// the private state of FFmpeg's AMF, NVENC and QSV encoders. That state is
// not part of FFmpeg's public headers, and the FFmpeg build linked here does
// not publish its layout, so no private state is ever taken as compatible:
// every such operation refuses, and the encoder reopens instead.
bool privateStateCompatible(const AVCodecContext* ctx, const char* family) {
  if (!isH264OrHevc(ctx) || !nameHas(ctx, family) || ctx->priv_data == nullptr) return false;
  return false;
}

bool markFrame(AVCodecContext* ctx, AVFrame* frame) {
  if (ctx == nullptr || frame == nullptr) return false;
  frame->key_frame = 1;
  frame->pict_type = AV_PICTURE_TYPE_I;
  return true;
}

void logCommonOpened(AVCodecContext* ctx, int method, int content) {
  HXLOG_AS(2, "post_open_encoder",
           "codec context: %p, context: %p, rc method: %d, video content: %d, bitrate: %lld, max bitrate: %lld, time "
           "base: %d/%d, framerate: %d/%d, size: (%dx%d)",
           static_cast<void*>(ctx), ctx->priv_data, method, content, static_cast<long long>(ctx->bit_rate),
           static_cast<long long>(ctx->rc_max_rate), ctx->time_base.num, ctx->time_base.den, ctx->framerate.num,
           ctx->framerate.den, ctx->width, ctx->height);
}

}  // namespace

// ---------------------------------------------------------------------------
// Options before opening

bool pre_open_encoder_sw(AVCodecContext* ctx, int method, int content) {
  optStr(ctx, "preset", "superfast");
  if (ctx->codec_id != AV_CODEC_ID_H264) {
    // x265's preset looks 10 frames ahead (14 held with its frame threads).
    if (ctx->codec_id == AV_CODEC_ID_HEVC) optStr(ctx, "x265-params", "rc-lookahead=0:cutree=0");
    return true;
  }
  optStr(ctx, "avcintra-class", "-1");
  optStr(ctx, "tune", "psnr");
  optStr(ctx, "level", "5.1");
  optStr(ctx, "forced-idr", "1");
  optStr(ctx, "profile", "high");
  optInt(ctx, "me_method", 1);
  ctx->flags |= AV_CODEC_FLAG_PSNR;
  ctx->me_subpel_quality = 4;
  ctx->trellis = 1;
  ctx->max_b_frames = 0;
  // A live call cannot wait for frames to come: no look-ahead (x264 then
  // leaves the macroblock tree off) and no look-ahead synchronisation between
  // the frame threads. The encoder holds two frames (its second thread's and
  // the one whose duration it waits for) instead of seven; the stream's form
  // (profile, level, GOP, rate control) stays the same.
  optInt(ctx, "rc-lookahead", 0);
  optInt(ctx, "mbtree", 1);
  optStr(ctx, "x264-params", "sync-lookahead=0");
  if (method == RateControlMethod_CBR) {
    ctx->rc_min_rate = ctx->bit_rate;
    ctx->rc_max_rate = ctx->bit_rate;
    if (av_opt_set_int(ctx->priv_data, "nal-hrd", 2, 0) < 0) {
      HXLOG_AS(4, "pre_open_encoder_cbr", "av_opt_set - context: %p, nal-hrd: cbr", static_cast<void*>(ctx));
    }
  } else if (method == RateControlMethod_CQ) {
    ctx->bit_rate = 0;
    ctx->rc_max_rate = 0;
    optInt(ctx, "crf", content == VideoContentType_Detail ? 16 : 20);
  }
  return true;
}

bool pre_open_encoder_amf(AVCodecContext* ctx, int method, int content) {
  if (method < 0 || method > 2) return false;
  optInt(ctx, "log_to_dbg", 0);
  optInt(ctx, "level", 51);
  optInt(ctx, "usage", 3);
  optInt(ctx, "rc", method == 0 ? 2 : (method == 1 ? 1 : 0));
  optInt(ctx, "frame_skipping", 1);
  if (method != 2) optInt(ctx, "vbaq", 1);
  optInt(ctx, "aud", 0);
  ctx->qmin = 20;
  if (method == 1) {
    ctx->rc_max_rate = 0;
    ctx->refs = 4;
  }
  if (content == VideoContentType_Normal) {
    optInt(ctx, "quality", 0);
  } else if (content == VideoContentType_Detail) {
    optInt(ctx, "quality", method == 0 ? 0 : 2);
    optInt(ctx, "me_half_pel", 1);
    optInt(ctx, "me_quarter_pel", 1);
    ctx->qmin = 12;
    ctx->qmax = method == 0 ? 36 : 32;
  }
  if (method == 2) {
    const int q = content == VideoContentType_Detail ? 22 : 28;
    optInt(ctx, "qp_i", q);
    optInt(ctx, "qp_p", q + 4);
    optInt(ctx, "qp_b", q + 4);
  }
  return true;
}

bool pre_open_encoder_nvenc(AVCodecContext* ctx, int method, int content) {
  if (method == 2) {
    ctx->bit_rate = 0;
    ctx->rc_max_rate = 0;
  }
  if (method == 0) optInt(ctx, "preset", 1);
  if (method == 1) {
    optInt(ctx, "cbr", 1);
    optInt(ctx, "rc", 16, AV_OPT_SEARCH_CHILDREN);
  }
  if (method == 2) optInt(ctx, "rc", 0);
  optInt(ctx, "profile", 2);
  optInt(ctx, "forced-idr", 1);
  optInt(ctx, "no-scenecut", 1);
  if (method != 2) optInt(ctx, "strict_gop", 1);
  optInt(ctx, "spatial-aq", 1);
  optInt(ctx, "temporal-aq", 1);
  optInt(ctx, "aq-strength", 15);
  optInt(ctx, "a53_cc", 0);
  if (method == 1 || method == 2) optInt(ctx, "rc-lookahead", 4);
  if (method == 2) optInt(ctx, "qp", content == VideoContentType_Detail ? 18 : 24);
  if (method != 2) {
    if (content == VideoContentType_Normal) {
      ctx->qmin = 16;
      ctx->qmax = 28;
    } else if (content == VideoContentType_Detail) {
      ctx->qmin = 12;
      ctx->qmax = 28;
    }
  }
  if (method == 0) ctx->rc_buffer_size = static_cast<int>(2 * static_cast<uint32_t>(ctx->rc_max_rate));
  return true;
}

bool pre_open_encoder_qsv(AVCodecContext* ctx, int method, int content) {
  if (ctx == nullptr) return false;
  if (method == 2) {
    ctx->bit_rate = 0;
    ctx->rc_max_rate = 0;
  }
  if (ctx->codec_id == AV_CODEC_ID_H264) {
    optInt(ctx, "forced_idr", 1);
    optInt(ctx, "async_depth", 1);
    if (method != 2) {
      optInt(ctx, "avbr_accuracy", 2);
      optInt(ctx, "avbr_convergence", 30);
      optInt(ctx, "max_dec_frame_buffering", 1);
    }
    const int64_t oldMax = ctx->rc_max_rate;
    if (method == 0) ctx->rc_max_rate = 0;
    if (content == VideoContentType_Detail) {
      ctx->level = 51;
      optStr(ctx, "preset", "veryslow");
      optInt(ctx, "rdo", 1);
      optInt(ctx, "mbbrc", 1);
      optInt(ctx, "trellis", 1);
      if (method == 0 && oldMax - ctx->bit_rate > 0) {
        ctx->bit_rate += static_cast<int64_t>(0.8 * static_cast<double>(oldMax - ctx->bit_rate));
      }
    }
    if (method == 1) ctx->rc_max_rate = ctx->bit_rate;
    if (method == 2) ctx->global_quality = content == VideoContentType_Detail ? 16 : 22;
  }
  optInt(ctx, "pic_timing_sei", 0);
  return true;
}

bool pre_open_encoder_hw(AVCodecContext* ctx, EncoderType type, int method, int content) {
  switch (type) {
    case EncoderType_Software:
      return pre_open_encoder_sw(ctx, method, content);
    case EncoderType_QSV:
      return pre_open_encoder_qsv(ctx, method, content);
    case EncoderType_NVENC:
      return pre_open_encoder_nvenc(ctx, method, content);
    case EncoderType_AMF:
      return pre_open_encoder_amf(ctx, method, content);
    default:
      HXLOGW("unsupported pre-open : %s", codecName(ctx));
      return false;
  }
}

// ---------------------------------------------------------------------------
// After opening

void post_open_encoder(AVCodecContext* ctx, EncoderType type, int method, int content) {
  if (ctx == nullptr) return;
  switch (type) {
    case EncoderType_Software:
      HXLOG_AS(2, "post_open_encoder_sw",
               "codec context: %p, rc method: %d, video content: %d, bitrate: %lld, min bitrate: %lld, max bitrate: "
               "%lld, rc buffer size: %d, time base: %d/%d, framerate: %d/%d, size: (%dx%d)",
               static_cast<void*>(ctx), method, content, static_cast<long long>(ctx->bit_rate),
               static_cast<long long>(ctx->rc_min_rate), static_cast<long long>(ctx->rc_max_rate), ctx->rc_buffer_size,
               ctx->time_base.num, ctx->time_base.den, ctx->framerate.num, ctx->framerate.den, ctx->width,
               ctx->height);
      break;
    case EncoderType_AMF:
      if (!privateStateCompatible(ctx, "amf")) {
        HXLOG_AS(4, "post_open_encoder_amf", "invalid - context: %p, compatible version: %d\n", ctx->priv_data, 0);
        return;
      }
      logCommonOpened(ctx, method, content);
      break;
    case EncoderType_NVENC:
      if (!privateStateCompatible(ctx, "nvenc")) {
        HXLOG_AS(4, "post_open_encoder_nvenc", "codec context: %p, context: %p, compatible: %d",
                 static_cast<void*>(ctx), ctx->priv_data, 0);
        return;
      }
      logCommonOpened(ctx, method, content);
      break;
    case EncoderType_QSV:
      if (!privateStateCompatible(ctx, "qsv")) {
        HXLOG_AS(4, "post_open_encoder_qsv", "incompatible version!\n");
        return;
      }
      logCommonOpened(ctx, method, content);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Live bitrate change

bool change_encoder_config_hw(void* /*encoder*/, AVCodecContext* ctx, EncoderType type) {
  switch (type) {
    case EncoderType_Software:
      // libx264/libx265 pick the new values up at the next frame, except
      // that x264 keeps its rate buffer while it writes NAL HRD (constant
      // bitrate): that change only takes effect through a reopen.
      if (nameHas(ctx, "libx264")) {
        int64_t hrd = -1;
        av_opt_get_int(ctx->priv_data, "nal-hrd", 0, &hrd);
        if (hrd > 0) {
          HXLOG_AS(2, "change_encoder_config_hw", "libx264 with NAL HRD cannot change its rate live - context: %p",
                   static_cast<void*>(ctx));
          return false;
        }
      }
      return true;
    case EncoderType_AMF:
      if (!privateStateCompatible(ctx, "amf")) {
        HXLOG_AS(4, "change_encoder_config_amf", "invalid - context: %p, compatible version: %d\n",
                 ctx != nullptr ? ctx->priv_data : nullptr, 0);
      }
      return false;
    case EncoderType_NVENC:
      if (!privateStateCompatible(ctx, "nvenc")) {
        HXLOG_AS(4, "change_encoder_config_nvenc", "context: %p, compatible: %d",
                 ctx != nullptr ? ctx->priv_data : nullptr, 0);
      }
      return false;
    case EncoderType_QSV:
      if (!privateStateCompatible(ctx, "qsv")) HXLOG_AS(4, "change_encoder_config_qsv", "incompatible version!\n");
      return false;
    default:
      HXLOGW("unsupported encoder to change config:%s", codecName(ctx));
      return false;
  }
}

// ---------------------------------------------------------------------------
// Forced key frames

bool force_encode_iframe(AVCodecContext* ctx, AVFrame* frame, EncoderType type) {
  if (type != EncoderType_QSV) return markFrame(ctx, frame);
  // QSV: the request goes to the session, never on the frame.
  if (ctx == nullptr || frame == nullptr) return false;
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  frame->key_frame = 0;
  if (ctx->codec_id == AV_CODEC_ID_HEVC) return false;
  if (!privateStateCompatible(ctx, "qsv")) {
    HXLOG_AS(4, "force_encode_iframe_qsv", "incompatible version!\n");
    return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Encoder records

const AVCodec* find_amf_hack_encoder(const char* name) {
  if (name == nullptr) return nullptr;
  const bool h264 = std::strcmp(name, "h264_amf") == 0;
  const bool hevc = std::strcmp(name, "hevc_amf") == 0;
  if (!h264 && !hevc) return nullptr;
  // AMF encoders are only handed out with a submission step that carries the
  // per-frame picture type (forced key frames). This FFmpeg build offers no
  // way to install one, so AMF names are answered with none, and the
  // selection moves on to the next family.
  static std::atomic<bool> logged{false};
  if (avcodec_find_encoder_by_name(name) != nullptr && !logged.exchange(true)) {
    HXLOGW("AMF encoder %s is not used: no key-frame submission step for this FFmpeg build", name);
  }
  return nullptr;
}

const AVCodec* find_encoder_by_name(const char* name) {
  if (name == nullptr) return nullptr;
  if (std::strstr(name, "amf") != nullptr) return find_amf_hack_encoder(name);
  return avcodec_find_encoder_by_name(name);
}

int force_iframe_max_wait_count(AVCodecContext* /*ctx*/, int /*unused*/) { return 7; }
