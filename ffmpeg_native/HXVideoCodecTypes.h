#pragma once
// Enumerations shared by the video engine and the FFmpeg codecs.
#include <cstdint>

// Codec of a video stream. The encoder opens only automatic, H.264, H.265.
enum VideoCodecCategory : int32_t {
  VideoCodecCategory_Auto = 0,
  VideoCodecCategory_H264 = 1,
  VideoCodecCategory_H265 = 2,
  VideoCodecCategory_VP8 = 3,
  VideoCodecCategory_VP9 = 4,
  VideoCodecCategory_AV1 = 5,
};

// Bit 0: a software codec is usable; bit 1: a hardware codec is usable.
enum VideoCodecSupport : int32_t {
  VideoCodecSupport_None = 0,
  VideoCodecSupport_Software = 1,
  VideoCodecSupport_Hardware = 2,
  VideoCodecSupport_Both = 3,
};

// Family of an FFmpeg encoder, from its name.
enum EncoderType : int32_t {
  EncoderType_Unsupported = 0,
  EncoderType_Software = 1,  // libx264, libx265
  EncoderType_VideoToolbox = 2,
  EncoderType_QSV = 3,
  EncoderType_NVENC = 4,
  EncoderType_AMF = 5,
  EncoderType_LibVPX = 6,
};

// 0 default variable bitrate, 1 constant bitrate, 2 constant quality.
enum RateControlMethod : int32_t {
  RateControlMethod_VBR = 0,
  RateControlMethod_CBR = 1,
  RateControlMethod_CQ = 2,
};

// 1 selects the finer settings for detailed content (screen, documents).
enum VideoContentType : int32_t {
  VideoContentType_Normal = 0,
  VideoContentType_Detail = 1,
};
