#pragma once
// Format of a coded video stream, handed to onVideoFormatChange.
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMVideoFormat {
 public:
  enum CodecKind { H264 = 1, H265 = 2 };

  ZRMVideoFormat() = default;
  ZRMVideoFormat(int codec_, int width_, int height_, const void* source_)
      : codec(codec_), width(width_), height(height_), source(source_) {}
  ZRMVideoFormat(const ZRMVideoFormat&) = default;
  ZRMVideoFormat& operator=(const ZRMVideoFormat&) = default;

  int codec = 0;
  int width = 0;
  int height = 0;
  const void* source = nullptr;  // the codec object that produced the format
};
