#pragma once
// The output pixel format forced on every FFmpeg camera capture made from now
// on (-1: frames keep the camera's format). Captures that already exist keep
// theirs.
#include "zrmsdwan/utils/hx_export.h"

HX_EXPORT void FFmpegVideoCaptureSetForceOutputPixelFormat(int format);
HX_EXPORT int FFmpegVideoCaptureGetForceOutputPixelFormat();
