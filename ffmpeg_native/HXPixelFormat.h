#pragma once
// Pixel formats of video frames. HXPixelFormat is FFmpeg's pixel-format
// number; HXPixelFormatEx pairs the library's own numbering with FFmpeg's and
// carries the plane layout from FFmpeg's pixel-format descriptor.
#include <cstdint>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

struct AVPixFmtDescriptor;

// FFmpeg's pixel-format number (-1 = none). The named values are FFmpeg's
// first formats; frames may carry any other FFmpeg number.
enum HXPixelFormat : int32_t {
  HXPixelFormat_NONE = -1,
  HXPixelFormat_YUV420P = 0,
  HXPixelFormat_YUYV422 = 1,
  HXPixelFormat_RGB24 = 2,
  HXPixelFormat_BGR24 = 3,
  HXPixelFormat_YUV422P = 4,
  HXPixelFormat_YUV444P = 5,
  HXPixelFormat_YUV410P = 6,
  HXPixelFormat_YUV411P = 7,
  HXPixelFormat_GRAY8 = 8,
  HXPixelFormat_MONOWHITE = 9,
  HXPixelFormat_MONOBLACK = 10,
  HXPixelFormat_PAL8 = 11,
  HXPixelFormat_YUVJ420P = 12,
  HXPixelFormat_YUVJ422P = 13,
  HXPixelFormat_YUVJ444P = 14,
  HXPixelFormat_UYVY422 = 15,
  HXPixelFormat_UYYVYY411 = 16,
  HXPixelFormat_BGR8 = 17,
  HXPixelFormat_BGR4 = 18,
  HXPixelFormat_BGR4_BYTE = 19,
  HXPixelFormat_RGB8 = 20,
  HXPixelFormat_RGB4 = 21,
  HXPixelFormat_RGB4_BYTE = 22,
  HXPixelFormat_NV12 = 23,
  HXPixelFormat_NV21 = 24,
  HXPixelFormat_ARGB = 25,
  HXPixelFormat_RGBA = 26,
  HXPixelFormat_ABGR = 27,
  HXPixelFormat_BGRA = 28,
};

class HX_EXPORT HXPixelFormatEx {
 public:
  // The library's own pixel-format numbering. Only the values other code
  // names are listed; every value of the mapping table is valid.
  enum PixelFormat : int32_t {
    Format_Invalid = -1,
    Format_ARGB32 = 0,
    Format_BGRA32 = 1,
    Format_BGRA32_Shared = 4,  // Direct3D 9 surfaces shared as RGB textures
    Format_YUV420P = 15,       // YV12 and IMC3 decoder surfaces too
    Format_NV12 = 23,
    Format_YUV420P10LE = 35,   // P010 surfaces
    Format_P016 = 44,          // no FFmpeg counterpart
    Format_BGRA32_NotRGB = 74,
  };

  HXPixelFormatEx();
  HXPixelFormatEx(int ffmpegFormat);         // NOLINT: implicit by design
  HXPixelFormatEx(PixelFormat ownFormat);    // NOLINT
  HXPixelFormatEx(const HXPixelFormatEx& other);
  ~HXPixelFormatEx();
  HXPixelFormatEx& operator=(int ffmpegFormat);
  HXPixelFormatEx& operator=(PixelFormat ownFormat);
  HXPixelFormatEx& operator=(const HXPixelFormatEx& other);

  bool operator==(const HXPixelFormatEx& o) const { return own_ == o.own_; }
  bool operator!=(const HXPixelFormatEx& o) const { return own_ != o.own_; }
  bool operator==(int ffmpegFormat) const { return ffmpeg_ == ffmpegFormat; }
  bool operator!=(int ffmpegFormat) const { return ffmpeg_ != ffmpegFormat; }
  bool operator==(PixelFormat f) const { return own_ == f; }
  bool operator!=(PixelFormat f) const { return own_ != f; }

  PixelFormat pixelFormat() const { return own_; }
  int pixelFormatFFmpeg() const { return ffmpeg_; }
  int planeCount() const { return planes_; }
  bool isValid() const { return own_ != Format_Invalid; }
  bool isRGB() const;
  int channels() const;
  int flags() const;

  int chromaWidth(int w) const;
  int chromaHeight(int h) const;
  int width(int w, int plane) const { return plane > 0 ? chromaWidth(w) : w; }
  int height(int h, int plane) const { return plane > 0 ? chromaHeight(h) : h; }
  int bytesPerLine(int width, int plane) const;

  static PixelFormat pixelFormatFromFFmpeg(int ffmpegFormat);
  static int pixelFormatToFFmpeg(PixelFormat ownFormat);
  // Every FFmpeg format that is not a hardware-acceleration format, in
  // FFmpeg's descriptor order. Built once per process.
  static std::vector<int> pixelFormatsFFmpeg();

 private:
  void deriveLayout();

  PixelFormat own_ = Format_Invalid;
  int32_t ffmpeg_ = -1;
  int32_t planes_ = 0;
  const AVPixFmtDescriptor* desc_ = nullptr;  // FFmpeg's table, not owned
};
