#include "ffmpeg_native/HXPixelFormat.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "zrmsdwan/utils/fn_log.h"

namespace {

struct FormatRow {
  HXPixelFormatEx::PixelFormat own;
  AVPixelFormat ffmpeg;
};

#define ROW(own, name) {static_cast<HXPixelFormatEx::PixelFormat>(own), AV_PIX_FMT_##name}

// Own numbering <-> FFmpeg, bound by FFmpeg's names. Lookups scan in this
// order and the first matching row wins, in both directions; several own
// values share one FFmpeg format.
const FormatRow kFormatTable[] = {
    ROW(15, YUV420P),     ROW(18, YUV420P),     ROW(21, YUYV422),     ROW(6, RGB24),
    ROW(7, BGR24),        ROW(14, YUV422P),     ROW(13, YUV444P),     ROW(17, YUV410P),
    ROW(16, YUV411P),     ROW(29, GRAY8),       ROW(15, YUVJ420P),    ROW(19, UYVY422),
    ROW(23, NV12),        ROW(24, NV21),        ROW(0, ARGB),         ROW(3, RGBA),
    ROW(2, ABGR),         ROW(1, BGRA),         ROW(30, GRAY16LE),    ROW(64, RGB48BE),
    ROW(63, RGB48LE),     ROW(8, RGB565LE),     ROW(10, RGB555LE),    ROW(9, BGR565LE),
    ROW(11, BGR555LE),    ROW(67, BGR48BE),     ROW(66, BGR48LE),     ROW(47, YUV420P9BE),
    ROW(32, YUV420P9LE),  ROW(50, YUV420P10BE), ROW(35, YUV420P10LE), ROW(51, YUV422P10BE),
    ROW(36, YUV422P10LE), ROW(49, YUV444P9BE),  ROW(34, YUV444P9LE),  ROW(52, YUV444P10BE),
    ROW(37, YUV444P10LE), ROW(48, YUV422P9BE),  ROW(33, YUV422P9LE),  ROW(22, YVYU422),
    ROW(70, RGBA64BE),    ROW(69, RGBA64LE),    ROW(73, BGRA64BE),    ROW(72, BGRA64LE),
    ROW(4, BGRA),         ROW(5, RGBA),         ROW(62, RGB48LE),     ROW(65, BGR48LE),
    ROW(68, RGBA64LE),    ROW(71, BGRA64LE),    ROW(20, UYVY422),     ROW(74, BGRA),
    ROW(75, XYZ12LE),     ROW(76, XYZ12LE),     ROW(77, XYZ12BE),
};
#undef ROW

}  // namespace

HXPixelFormatEx::PixelFormat HXPixelFormatEx::pixelFormatFromFFmpeg(int ffmpegFormat) {
  for (const auto& r : kFormatTable) {
    if (r.ffmpeg == ffmpegFormat) return r.own;
  }
  return Format_Invalid;
}

int HXPixelFormatEx::pixelFormatToFFmpeg(PixelFormat ownFormat) {
  for (const auto& r : kFormatTable) {
    if (r.own == ownFormat) return r.ffmpeg;
  }
  return -1;
}

HXPixelFormatEx::HXPixelFormatEx() : own_(Format_Invalid), ffmpeg_(pixelFormatToFFmpeg(Format_Invalid)) {
  deriveLayout();
}

HXPixelFormatEx::HXPixelFormatEx(int ffmpegFormat) : own_(pixelFormatFromFFmpeg(ffmpegFormat)), ffmpeg_(ffmpegFormat) {
  deriveLayout();
}

HXPixelFormatEx::HXPixelFormatEx(PixelFormat ownFormat) : own_(ownFormat), ffmpeg_(pixelFormatToFFmpeg(ownFormat)) {
  deriveLayout();
}

HXPixelFormatEx::HXPixelFormatEx(const HXPixelFormatEx& other) : own_(other.own_), ffmpeg_(other.ffmpeg_) {
  deriveLayout();
}

HXPixelFormatEx::~HXPixelFormatEx() = default;

HXPixelFormatEx& HXPixelFormatEx::operator=(int ffmpegFormat) {
  own_ = pixelFormatFromFFmpeg(ffmpegFormat);
  ffmpeg_ = ffmpegFormat;
  deriveLayout();
  return *this;
}

HXPixelFormatEx& HXPixelFormatEx::operator=(PixelFormat ownFormat) {
  own_ = ownFormat;
  ffmpeg_ = pixelFormatToFFmpeg(ownFormat);
  deriveLayout();
  return *this;
}

HXPixelFormatEx& HXPixelFormatEx::operator=(const HXPixelFormatEx& other) {
  if (this != &other) {
    own_ = other.own_;
    ffmpeg_ = other.ffmpeg_;
    deriveLayout();
  }
  return *this;
}

void HXPixelFormatEx::deriveLayout() {
  planes_ = 0;
  desc_ = nullptr;
  if (ffmpeg_ == -1) {
    HXLOGW("Invalid pixel format\n");
    return;
  }
  const auto fmt = static_cast<AVPixelFormat>(ffmpeg_);
  // Numbers outside FFmpeg's table have no descriptor; av_pix_fmt_count_planes
  // reports an error for them, which counts as no planes.
  desc_ = av_pix_fmt_desc_get(fmt);
  if (desc_ == nullptr) return;
  const int n = av_pix_fmt_count_planes(fmt);
  planes_ = n < 0 ? 0 : n;
}

bool HXPixelFormatEx::isRGB() const {
  return desc_ != nullptr && (desc_->flags & AV_PIX_FMT_FLAG_RGB) != 0 && own_ != Format_BGRA32_NotRGB;
}

int HXPixelFormatEx::channels() const { return desc_ != nullptr ? desc_->nb_components : 0; }

int HXPixelFormatEx::flags() const { return desc_ != nullptr ? static_cast<int>(desc_->flags & 0xffffffffu) : 0; }

// Division by 2^shift rounded up: -((-size) >> shift).
int HXPixelFormatEx::chromaWidth(int w) const {
  const int shift = desc_ != nullptr ? desc_->log2_chroma_w : 0;
  return -((-w) >> shift);
}

int HXPixelFormatEx::chromaHeight(int h) const {
  const int shift = desc_ != nullptr ? desc_->log2_chroma_h : 0;
  return -((-h) >> shift);
}

int HXPixelFormatEx::bytesPerLine(int width, int plane) const {
  return av_image_get_linesize(static_cast<AVPixelFormat>(ffmpeg_), width, plane);
}

std::vector<int> HXPixelFormatEx::pixelFormatsFFmpeg() {
  static const std::vector<int> formats = [] {
    std::vector<int> v;
    for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d != nullptr; d = av_pix_fmt_desc_next(d)) {
      if ((d->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) v.push_back(static_cast<int>(av_pix_fmt_desc_get_id(d)));
    }
    return v;
  }();
  return formats;
}
