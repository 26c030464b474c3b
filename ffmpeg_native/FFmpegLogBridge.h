#pragma once
// FFmpeg's log output routed into the library log: error-level messages only,
// without known noisy sources, and nothing while encoders are being probed.
#include <cstdarg>

#include "zrmsdwan/utils/hx_export.h"

// Installs ffmpeg_log_handle as FFmpeg's log callback.
HX_EXPORT void installFFmpegLogBridge();
HX_EXPORT void ffmpeg_log_handle(void* context, int level, const char* format, va_list args);
HX_EXPORT bool isLogContextAllowed(const char* name);

// Set while hardware encoders are trial-opened; the bridge drops every line
// meanwhile.
HX_EXPORT void setFFmpegProbing(bool probing);
HX_EXPORT bool isFFmpegProbing();
