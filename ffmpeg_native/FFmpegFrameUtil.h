#pragma once
// Allocation and binding of FFmpeg frames for code that feeds encoders with
// raw audio and video. Frames returned belong to the caller (av_frame_free).
#include <cstdint>

#include "ffmpeg_native/HXVideoImageBuffer.h"

struct AVFrame;
struct AVCodecContext;

// A new audio frame with its buffers: sample format, channel layout (a
// channel mask, e.g. AV_CH_LAYOUT_STEREO), rate and sample count. Null on
// failure.
AVFrame* alloc_audio_frame(int sampleFormat, uint64_t channelLayout, int sampleRate, int nbSamples);

// A new writable video frame of the context's size, with key_frame 0 and no
// picture type (the frame asks the encoder for nothing). Null without a
// context or on failure.
AVFrame* alloc_video_frame(const AVCodecContext* ctx, int pixelFormat, int align);

// Points the frame's planes into a caller buffer holding a tightly packed
// picture of the frame's format and size. The frame does not own the buffer.
// False (frame untouched) when the buffer is missing or too small.
bool fill_video_frame_from_buffer(AVFrame* frame, uint8_t* buffer, int size);

// The colour description of a decoded picture (the frame's colorspace and
// color_range, FFmpeg numbers) once it is handed on in outputPixelFormat:
// the JPEG formats (yuvj*) are full range by their name, and swscale turns a
// JPEG format into a non-JPEG one by converting the levels to limited range.
// An unknown matrix or range stays unspecified.
void colorSpaceOfDecodedPicture(int avColorSpace, int avColorRange, int sourcePixelFormat, int outputPixelFormat,
                                HXColorMatrix& matrix, HXColorRange& range);

// Camera permission kind for the capture monitor: 1-3 mean granted. This
// platform has no camera permission prompt: always 3.
int get_camera_permission_type();
