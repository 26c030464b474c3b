#include "ffmpeg_native/hardware_surface_decoder/VideoDecoderD3D.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "ffmpeg_native/hardware_surface_decoder/HXSurfaceInterop.h"
#include "zrmsdwan/utils/fn_log.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace hxd3d {
namespace {

const int kMpeg2Simple[] = {FF_PROFILE_MPEG2_SIMPLE, 0};
const int kMpeg2SimpleMain[] = {FF_PROFILE_MPEG2_SIMPLE, FF_PROFILE_MPEG2_MAIN, 0};
const int kH264[] = {FF_PROFILE_H264_CONSTRAINED_BASELINE, FF_PROFILE_H264_MAIN, FF_PROFILE_H264_HIGH, 0};
const int kHevcMain[] = {FF_PROFILE_HEVC_MAIN, 0};
const int kHevcMain10[] = {FF_PROFILE_HEVC_MAIN, FF_PROFILE_HEVC_MAIN_10, 0};

constexpr GUID kNoGuid{};
constexpr GUID kMpeg2Vld{0xEE27417F, 0x5E28, 0x4E65, {0xBE, 0xEA, 0x1D, 0x26, 0xB5, 0x08, 0xAD, 0xC9}};
constexpr GUID kMpeg2And1Vld{0x86695F12, 0x340E, 0x4F04, {0x9F, 0xD3, 0x92, 0x53, 0xDD, 0x32, 0x74, 0x60}};
constexpr GUID kH264VldFgt{0x1B81BE69, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
constexpr GUID kH264VldNoFgtIntel{0x604F8E68, 0x4951, 0x4C54, {0x88, 0xFE, 0xAB, 0xD2, 0x5C, 0x15, 0xB3, 0xD6}};
constexpr GUID kH264VldNoFgt{0x1B81BE68, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
constexpr GUID kH264VldFmoAso{0xD5F04FF9, 0x3418, 0x45D8, {0x95, 0x61, 0x32, 0xA7, 0x6A, 0xAE, 0x2D, 0xDD}};
constexpr GUID kH264VldFlash{0x4245F676, 0x2BBC, 0x4166, {0xA0, 0xBB, 0x54, 0xE7, 0xB8, 0x49, 0xC3, 0x80}};
constexpr GUID kVc1D{0x1B81BEA3, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
constexpr GUID kVc1D2010{0x1B81BEA4, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
constexpr GUID kHevcMainVld{0x5B11D51B, 0x2F4C, 0x4452, {0xBC, 0xC3, 0x09, 0xF2, 0xA1, 0x16, 0x0C, 0xC0}};
constexpr GUID kHevcMain10Vld{0x107AF0E0, 0xEF1A, 0x4D19, {0xAB, 0xA8, 0x67, 0xA1, 0x63, 0x07, 0x3D, 0x13}};

}  // namespace

// Only the rows that carry a codec can be chosen; the others are kept for
// their place in the order and their names.
const std::vector<DecoderMode>& decoderModes() {
  static const std::vector<DecoderMode> modes = {
      {"MPEG-1 decoder, restricted profile A", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-2 decoder, restricted profile A", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-2 decoder, restricted profile B", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-2 decoder, restricted profile C", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-2 decoder, restricted profile D", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-2 variable-length decoder", kMpeg2Vld, AV_CODEC_ID_MPEG2VIDEO, kMpeg2Simple},
      {"MPEG-2 & MPEG-1 variable-length decoder", kMpeg2And1Vld, AV_CODEC_ID_MPEG2VIDEO, kMpeg2SimpleMain},
      {"MPEG-2 & MPEG-1 variable-length decoder", kMpeg2And1Vld, AV_CODEC_ID_MPEG1VIDEO, nullptr},
      {"MPEG-2 motion compensation", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-2 inverse discrete cosine transform", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-1 variable-length decoder, no D pictures", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 variable-length decoder, film grain technology", kH264VldFgt, AV_CODEC_ID_H264, kH264},
      {"H.264 variable-length decoder, no film grain technology (Intel ClearVideo)", kH264VldNoFgtIntel,
       AV_CODEC_ID_H264, kH264},
      {"H.264 variable-length decoder, no film grain technology", kH264VldNoFgt, AV_CODEC_ID_H264, kH264},
      {"H.264 variable-length decoder, no film grain technology, FMO/ASO", kH264VldFmoAso, AV_CODEC_ID_H264, kH264},
      {"H.264 variable-length decoder, no film grain technology, Flash", kH264VldFlash, AV_CODEC_ID_H264, kH264},
      {"H.264 inverse discrete cosine transform, film grain technology", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 inverse discrete cosine transform, no film grain technology", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 inverse discrete cosine transform, no film grain technology (Intel)", kNoGuid, AV_CODEC_ID_NONE,
       nullptr},
      {"H.264 motion compensation, film grain technology", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 motion compensation, no film grain technology", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 motion compensation, no film grain technology (Intel)", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 stereo high profile, mbs flag set", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 stereo high profile", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 multiview high profile", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 scalable video coding, Scalable Baseline Profile", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 scalable video coding, Scalable Constrained Baseline Profile", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 scalable video coding, Scalable High Profile", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.264 scalable video coding, Scalable Constrained High Profile", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"Windows Media Video 8 motion compensation", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"Windows Media Video 8 post processing", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"Windows Media Video 9 IDCT", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"Windows Media Video 9 motion compensation", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"Windows Media Video 9 post processing", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"VC-1 variable-length decoder", kVc1D, AV_CODEC_ID_VC1, nullptr},
      {"VC-1 variable-length decoder", kVc1D, AV_CODEC_ID_WMV3, nullptr},
      {"VC-1 variable-length decoder", kVc1D2010, AV_CODEC_ID_VC1, nullptr},
      {"VC-1 variable-length decoder", kVc1D2010, AV_CODEC_ID_WMV3, nullptr},
      {"VC-1 variable-length decoder 2 (Intel)", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"VC-1 variable-length decoder (Intel)", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"VC-1 inverse discrete cosine transform", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"VC-1 motion compensation", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"VC-1 post processing", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-4 Part 2 nVidia bitstream decoder", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-4 Part 2 variable-length decoder, Simple Profile", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-4 Part 2 variable-length decoder, Simple&Advanced Profile, no GMC", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-4 Part 2 variable-length decoder, Simple&Advanced Profile, GMC", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"MPEG-4 Part 2 variable-length decoder, Simple&Advanced Profile, Avivo", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"HEVC Main profile", kHevcMainVld, AV_CODEC_ID_HEVC, kHevcMain},
      {"HEVC Main 10 profile", kHevcMain10Vld, AV_CODEC_ID_HEVC, kHevcMain10},
      {"H.261 decoder, restricted profile A", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.261 decoder, restricted profile B", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.263 decoder, restricted profile A", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.263 decoder, restricted profile B", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.263 decoder, restricted profile C", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.263 decoder, restricted profile D", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.263 decoder, restricted profile E", kNoGuid, AV_CODEC_ID_NONE, nullptr},
      {"H.263 decoder, restricted profile F", kNoGuid, AV_CODEC_ID_NONE, nullptr},
  };
  return modes;
}

const std::vector<OutputFormat>& outputFormats() {
  static const std::vector<OutputFormat> formats = {
      {"NV12", makeFourcc('N', 'V', '1', '2'), HXPixelFormatEx::Format_NV12},
      {"YV12", makeFourcc('Y', 'V', '1', '2'), HXPixelFormatEx::Format_YUV420P},
      {"IMC3", makeFourcc('I', 'M', 'C', '3'), HXPixelFormatEx::Format_YUV420P},
      {"P010", makeFourcc('P', '0', '1', '0'), HXPixelFormatEx::Format_YUV420P10LE},
      {"P016", makeFourcc('P', '0', '1', '6'), HXPixelFormatEx::Format_P016},
  };
  return formats;
}

HXPixelFormatEx hostCopyFormat(const OutputFormat& f) {
  if (f.fourcc == makeFourcc('P', '0', '1', '0')) return HXPixelFormatEx(static_cast<int>(AV_PIX_FMT_P010LE));
  if (f.fourcc == makeFourcc('P', '0', '1', '6')) return HXPixelFormatEx(static_cast<int>(AV_PIX_FMT_P016LE));
  return HXPixelFormatEx(f.own);
}

int surfaceAlignment(AVCodecID codec) {
  if (codec == AV_CODEC_ID_MPEG2VIDEO) return 32;
  if (codec == AV_CODEC_ID_HEVC) return 128;
  return 16;
}

int surfaceCount(const AVCodecContext* ctx) {
  int n = (ctx->codec_id == AV_CODEC_ID_H264 || ctx->codec_id == AV_CODEC_ID_HEVC) ? 20 : 6;
  if (ctx->active_thread_type & FF_THREAD_FRAME) n += ctx->thread_count;
  return n;
}

}  // namespace hxd3d

namespace {

int alignUp(int v, int a) { return (v + a - 1) / a * a; }
int codedWidth(const AVCodecContext* c) { return c->coded_width > 0 ? c->coded_width : c->width; }
int codedHeight(const AVCodecContext* c) { return c->coded_height > 0 ? c->coded_height : c->height; }

std::string guidText(const GUID& g) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X-%04x-%04x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

VideoDecoderD3D::VideoDecoderD3D(AVCodecContext* ctx) : ctx_(ctx) {}

VideoDecoderD3D::~VideoDecoderD3D() { freePool(); }

void VideoDecoderD3D::freePool() {
  for (va_surface_t* s : pool_) delete s;
  pool_.clear();
  nativeSurfaces_.clear();
}

bool VideoDecoderD3D::open() {
  savedPixFmt_ = ctx_->pix_fmt;
  savedGetFormat_ = ctx_->get_format;
  savedGetBuffer2_ = ctx_->get_buffer2;
  // FFmpeg 5 calls these from its frame threads; they must be (and are)
  // thread safe, there is no switch for it any more.
  ctx_->opaque = this;
  ctx_->get_format = ffmpeg_hw_surface_decoder::getFormat;
  ctx_->get_buffer2 = ffmpeg_hw_surface_decoder::ffmpeg_get_va_buffer2;
  if (!createDevice()) return false;
  fourcc_ = 0;
  const std::vector<GUID> modes = getSupportedCodecs();
  GUID chosen{};
  const hxd3d::OutputFormat* fmt = chooseModeAndFormat(modes, &chosen);
  if (!fmt) {
    HXLOGI("no fmt can be found in device codecs. size:%d\n", static_cast<int>(modes.size()));
    return false;
  }
  fourcc_ = fmt->fourcc;
  modeGuid_ = chosen;
  return setupSurfaceInterop();
}

void VideoDecoderD3D::close() {
  notifyClosing();
  std::this_thread::yield();
  freePool();
  ctx_->pix_fmt = static_cast<AVPixelFormat>(savedPixFmt_);
  ctx_->get_format = savedGetFormat_ ? savedGetFormat_ : avcodec_default_get_format;
  ctx_->get_buffer2 = savedGetBuffer2_ ? savedGetBuffer2_ : avcodec_default_get_buffer2;
  ctx_->opaque = nullptr;
  destroyDecoder();
  destroyDevice();
}

const hxd3d::OutputFormat* VideoDecoderD3D::chooseModeAndFormat(const std::vector<GUID>& deviceModes, GUID* mode) {
  const auto& table = hxd3d::decoderModes();
  for (const GUID& g : deviceModes) {
    auto it = std::find_if(table.begin(), table.end(), [&](const hxd3d::DecoderMode& m) { return m.guid == g; });
    if (it != table.end()) {
      HXLOGD("- '%s' is supported by hardware", it->name);
    } else {
      HXLOGD("- Unknown GUID = %s", guidText(g).c_str());
    }
  }
  for (const hxd3d::DecoderMode& row : table) {
    if (row.codec != ctx_->codec_id) {
      HXLOGD("codec does not match to %s: %s", avcodec_get_name(ctx_->codec_id), row.name);
      continue;
    }
    HXLOGD("D3D found codec: %s. Check runtime support for the codec.", row.name);
    if (std::find(deviceModes.begin(), deviceModes.end(), row.guid) == deviceModes.end()) continue;
    const char* profileName = ctx_->codec ? av_get_profile_name(ctx_->codec, ctx_->profile) : nullptr;
    HXLOGD("Check profile support: %s", profileName ? profileName : "Unknow");
    if (row.profiles && ctx_->profile > 0) {
      bool listed = false;
      for (const int* p = row.profiles; *p != 0; ++p) listed = listed || *p == ctx_->profile;
      if (!listed) continue;
    }
    const uint32_t fourcc = fourccFor(row.guid);
    if (fourcc == 0) continue;
    for (const auto& f : hxd3d::outputFormats()) {
      if (f.fourcc == fourcc) {
        if (mode) *mode = row.guid;
        return &f;
      }
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Surface pool

void* VideoDecoderD3D::setup(AVCodecContext* ctx) {
  const int w = codedWidth(ctx);
  const int h = codedHeight(ctx);
  destroyDecoder();
  int count = hxd3d::surfaceCount(ctx);
  HXLOGD(">>>>>>>>>>>>>>>>>>>>>surfaces: %d, active_thread_type: %d, threads: %d, refs: %d", count,
         ctx->active_thread_type, ctx->thread_count, ctx->refs);
  if (count <= 0) {
    HXLOGW("internal error: wrong surface count.  %u auto=%d", static_cast<unsigned>(count), 1);
    count = 20;
  }
  surfaceCount_ = count;
  freePool();
  pool_.assign(static_cast<size_t>(count), nullptr);
  if (!createDecoder(ctx->codec_id, w, h, pool_)) {
    HXLOGI("failed to create decoder for hardware card. Seleting card (if not the first card) may not support "
           "decode.\n");
    return nullptr;
  }
  for (va_surface_t* s : pool_) nativeSurfaces_.push_back(s ? s->getSurface() : nullptr);
  surfaceAge_ = 0;
  const int a = hxd3d::surfaceAlignment(ctx->codec_id);
  alignedWidth_ = alignUp(w, a);
  alignedHeight_ = alignUp(h, a);
  return setupAVVAContext();
}

bool VideoDecoderD3D::getBuffer(void** opaque, uint8_t** data) {
  if (!checkDevice() || pool_.empty()) return false;
  va_surface_t* pick = nullptr;
  for (va_surface_t* s : pool_) {
    if (s && s->refcount == 0) {
      pick = s;
      break;
    }
  }
  if (!pick) {
    // All in use: the oldest is taken over.
    for (va_surface_t* s : pool_) {
      if (s && (!pick || s->age < pick->age)) pick = s;
    }
  }
  if (!pick) return false;
  pick->refcount = 1;
  pick->age = surfaceAge_++;
  *data = static_cast<uint8_t*>(pick->getSurface());
  *opaque = pick;
  return true;
}

void VideoDecoderD3D::releaseBuffer(void* opaque, uint8_t* /*data*/) {
  if (pool_.empty() || !opaque) return;
  auto* s = static_cast<va_surface_t*>(opaque);
  --s->refcount;
  if (s->refcount < 0 || s->refcount > 10) HXLOGE("should not happen: surface ref wrong:%d", s->refcount);
}

// ---------------------------------------------------------------------------
// Host copy

std::shared_ptr<std::vector<uint8_t>> VideoDecoderD3D::ensureHostBuffers(size_t size) {
  // A frame handed out earlier may still be held by the engine or the
  // renderer: its bytes do not change under it.
  return hostBuffers_->Take(size);
}

std::shared_ptr<HXVideoImageBuffer> VideoDecoderD3D::copyToFrame(AVFrame* frame, const HXVideoSize& size,
                                                                 const HXPixelFormatEx& format, int surfaceHeight,
                                                                 uint8_t* planes[3], int pitches[3], bool swapChroma) {
  const int n = std::min(format.planeCount(), 3);
  // The luma pitch in pixels: 16-bit formats (P010, P016) take two bytes a
  // sample, and their chroma pitch must stay within the mapped surface.
  const int bytesPerSample = std::max(1, format.bytesPerLine(64, 0) / 64);
  for (int p = 1; p < n; ++p) {
    if (pitches[p] <= 0) pitches[p] = format.planeCount() > 1 ? format.bytesPerLine(pitches[0] / bytesPerSample, 1) : 0;
    if (!planes[p]) {
      const int prevHeight = p == 1 ? surfaceHeight : format.chromaHeight(surfaceHeight);
      planes[p] = planes[p - 1] + static_cast<ptrdiff_t>(pitches[p - 1]) * prevHeight;
    }
  }
  if (swapChroma && n > 2) {
    std::swap(planes[1], planes[2]);
    std::swap(pitches[1], pitches[2]);
  }

  auto out = HXHardwareVideoImageBufferCopiedToHost::create(size, format);
  out->setBytesPerLine(std::vector<int>(pitches, pitches + n));
  size_t total = 0;
  for (int p = 0; p < n; ++p) total += static_cast<size_t>(out->planeHeight(p)) * static_cast<size_t>(pitches[p]);
  std::shared_ptr<std::vector<uint8_t>> store = ensureHostBuffers(total);

  uint8_t* dst = store->data();
  for (int p = 0; p < n; ++p) {
    const size_t bytes = static_cast<size_t>(pitches[p]) * static_cast<size_t>(out->planeHeight(p));
    out->setBits(dst, p);
    std::memcpy(dst, planes[p], bytes);
    dst += bytes;
    if (p == 0) {
      // A hardware decoder's first frames after a reset can come out black:
      // two in a row are dropped, the third passes.
      const int quarter = static_cast<int>(static_cast<int64_t>(pitches[0]) * out->planeHeight(0) / 4);
      if (isBlackFrame(planes[0], quarter)) {
        if (++blackFrames_ < 3) {
          HXLOGE("black frame %p, drop it - width: %d, height: %d", static_cast<void*>(frame), size.width,
                 size.height);
          return nullptr;
        }
      }
      blackFrames_ = 0;
    }
  }
  out->setHostCopy(shared_const_buffer(std::shared_ptr<const std::vector<uint8_t>>(store)));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  out->set_timestamp(static_cast<double>(now) / 1000.0);
  float sar = 1.0f;
  if (frame && frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0)
    sar = static_cast<float>(av_q2d(frame->sample_aspect_ratio));
  if (size.height > 0) out->setDisplayAspectRatio(sar * static_cast<float>(size.width) / static_cast<float>(size.height));
  return out;
}

void VideoDecoderD3D::switchToGenericCopy() {
  if (copyMode_ == kCopyModeGeneric) return;
  HXLOGI("decoder %p, %p changed copy mode from %d to genericCopy.", static_cast<void*>(this),
         static_cast<void*>(ctx_), copyMode_);
  copyMode_ = kCopyModeGeneric;
}

// ---------------------------------------------------------------------------
// FFmpeg callbacks

struct VideoDecoderD3DCallbacks {
  static AVPixelFormat getFormat(AVCodecContext* ctx, const AVPixelFormat* offered) {
    auto* va = static_cast<VideoDecoderD3D*>(ctx->opaque);
    bool hardware = false;
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
      const bool hw = d && (d->flags & AV_PIX_FMT_FLAG_HWACCEL);
      hardware = hardware || hw;
      HXLOGD("available %sware decoder output format %d (%s)", hw ? "hard" : "soft", static_cast<int>(*f),
             d ? d->name : "");
    }
    if (hardware && va) {
      bool chosen = false;
      for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f != va->hwPixelFormat()) continue;
        const int w = codedWidth(ctx);
        const int h = codedHeight(ctx);
        if (w == va->setupWidth_ && h == va->setupHeight_ && ctx->profile == va->setupProfile_ &&
            ctx->hwaccel_context) {
          return *f;
        }
        void* hw = va->setup(ctx);
        ctx->hwaccel_context = hw;
        if (!hw) {
          HXLOGW("acceleration setup failure");
          break;
        }
        va->setupWidth_ = w;
        va->setupHeight_ = h;
        va->setupProfile_ = ctx->profile;
        HXLOGD("Using %s for hardware decoding. %d\n", va->description().c_str(), static_cast<int>(*f));
        chosen = true;
        return *f;
      }
      if (!chosen) va->close();
    }
    HXLOGW("hardware acceleration is not available for %s", ctx->codec ? ctx->codec->name : "");
    ctx->get_buffer2 = avcodec_default_get_buffer2;
    return avcodec_default_get_format(ctx, offered);
  }
};

AVPixelFormat ffmpeg_hw_surface_decoder::getFormat(AVCodecContext* ctx, const AVPixelFormat* offered) {
  return VideoDecoderD3DCallbacks::getFormat(ctx, offered);
}

namespace {

struct ReleaseCtx {
  VideoDecoderD3D* va;
  void* entry;
};

void releaseSurface(void* opaque, uint8_t* data) {
  auto* r = static_cast<ReleaseCtx*>(opaque);
  r->va->releaseBuffer(r->entry, data);
  delete r;
}

}  // namespace

int ffmpeg_hw_surface_decoder::ffmpeg_get_va_buffer2(AVCodecContext* ctx, AVFrame* frame, int /*flags*/) {
  auto* va = static_cast<VideoDecoderD3D*>(ctx->opaque);
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
    frame->buf[i] = nullptr;
  }
  if (!va || !va->getBuffer(&frame->opaque, &frame->data[0])) {
    HXLOGW("va->getBuffer failed");
    return -1;
  }
  frame->data[3] = frame->data[0];
  auto* rel = new ReleaseCtx{va, frame->opaque};
  frame->buf[0] = av_buffer_create(frame->data[0], 0, releaseSurface, rel, 0);
  if (!frame->buf[0]) {
    va->releaseBuffer(rel->entry, frame->data[0]);
    delete rel;
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Creation

namespace {

template <class Builder>
bool hasBuilder(int type) {
  return dynamic_cast<Builder*>(HXSurfaceInterop::get_creator(type)) != nullptr;
}

}  // namespace

VideoDecoderD3D* ffmpeg_hw_surface_decoder::create_hw_decoder_d3d11(AVCodecContext* /*ctx*/) {
  if (!hasBuilder<HXSurfaceInterop::D3D11SurfaceInterOpBuilder>(HXSurfaceInterop::INTEROP_D3D11)) {
    HXLOGE("No d3d11 interop creator registered. Cannot create d3d11 hw surface decoder.\n");
    return nullptr;
  }
  HXLOGW("d3d11 hw surface decoder is not available on this platform");
  return nullptr;
}

VideoDecoderD3D* ffmpeg_hw_surface_decoder::create_hw_decoder_dxva2(AVCodecContext* /*ctx*/) {
  if (!hasBuilder<HXSurfaceInterop::D3D9SurfaceInterOpBuilder>(HXSurfaceInterop::INTEROP_D3D9)) {
    HXLOGE("No d3d9 interop creator registered. Cannot create d3d9 hw surface decoder.\n");
    return nullptr;
  }
  HXLOGW("d3d9 hw surface decoder is not available on this platform");
  return nullptr;
}
