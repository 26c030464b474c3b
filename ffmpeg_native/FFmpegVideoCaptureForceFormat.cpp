#include "ffmpeg_native/FFmpegVideoCaptureForceFormat.h"

#include <atomic>

namespace {

std::atomic<int> g_forceOutputPixelFormat{-1};

}  // namespace

void FFmpegVideoCaptureSetForceOutputPixelFormat(int format) { g_forceOutputPixelFormat = format; }

int FFmpegVideoCaptureGetForceOutputPixelFormat() { return g_forceOutputPixelFormat.load(); }
