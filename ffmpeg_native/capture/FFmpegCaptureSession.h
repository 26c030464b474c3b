#pragma once
// The record of one camera opened through FFmpeg: what was asked for, what
// the decoder reports, and the FFmpeg objects that read, decode and convert
// its frames into the capture's pooled output buffers.
#include <atomic>
#include <cstdint>
#include <string>

#include "zrmsdwan/utils/hx_export.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVStream;
struct SwsContext;

class HX_EXPORT FFmpegCaptureSession {
 public:
  FFmpegCaptureSession() = default;
  ~FFmpegCaptureSession();
  FFmpegCaptureSession(const FFmpegCaptureSession&) = delete;
  FFmpegCaptureSession& operator=(const FFmpegCaptureSession&) = delete;

  // No FFmpeg object and no output buffer held.
  bool empty() const;
  // Frames need the scaler: another output format or another output size.
  bool needScaleFrame() const;
  // Back to the initial values; closes and frees every FFmpeg object.
  void release();

  std::string cameraName;  // UTF-8
  std::string cameraId;    // what the input opens (a device path for V4L2)
  int cameraPosition = 0;
  int width = 0;  // camera size: the selected format's, then the decoder's
  int height = 0;
  int frameRate = 0;
  int sourcePixelFormat = -1;
  int outputWidth = 0;
  int outputHeight = 0;
  // -1 = as the source. May be rewritten while frames are read.
  std::atomic<int> outputPixelFormat{-1};
  AVFormatContext* formatContext = nullptr;
  AVCodecContext* codecContext = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* outputFrame = nullptr;
  AVFrame* decodedFrame = nullptr;
  uint8_t* outputBuffer = nullptr;  // pooled block of the next picture; null = nobody takes frames
  int outputBufferSize = 0;
  bool dumpFormat = true;
  int videoStreamIndex = -1;
  std::atomic<int> packetSize{0};  // last packet size seen since start
  std::atomic<bool> needReset{false};
  uint64_t convertedFrames = 0;
  AVStream* videoStream = nullptr;
  // Set once the whole opening succeeded; a record left by a failed opening
  // is never read.
  std::atomic<bool> opened{false};
};

// UTF-8 form of a wide string; empty when it holds no valid code points.
HX_EXPORT std::string wstring_to_utf8(const std::wstring& text);
