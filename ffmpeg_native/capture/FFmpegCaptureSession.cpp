#include "ffmpeg_native/capture/FFmpegCaptureSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

FFmpegCaptureSession::~FFmpegCaptureSession() { release(); }

bool FFmpegCaptureSession::empty() const {
  return outputBuffer == nullptr && codecContext == nullptr && outputFrame == nullptr && formatContext == nullptr;
}

bool FFmpegCaptureSession::needScaleFrame() const {
  const int out = outputPixelFormat.load();
  const bool sameFormat = out == -1 || out == sourcePixelFormat;
  const bool sameSize = outputWidth == width && outputHeight == height;
  return !(sameFormat && sameSize);
}

void FFmpegCaptureSession::release() {
  cameraName.clear();
  cameraId.clear();
  cameraPosition = 0;
  width = 0;
  height = 0;
  frameRate = 0;
  sourcePixelFormat = -1;
  outputPixelFormat = -1;
  outputWidth = 0;
  outputHeight = 0;
  outputBufferSize = 0;
  outputBuffer = nullptr;
  dumpFormat = true;
  videoStreamIndex = -1;
  convertedFrames = 0;
  packetSize = 0;
  needReset = false;
  videoStream = nullptr;
  opened = false;
  if (codecContext != nullptr) {
    avcodec_close(codecContext);
    avcodec_free_context(&codecContext);
  }
  av_frame_free(&outputFrame);
  av_frame_free(&decodedFrame);
  if (scaler != nullptr) {
    sws_freeContext(scaler);
    scaler = nullptr;
  }
  avformat_close_input(&formatContext);
}

std::string wstring_to_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    const uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::string();
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
