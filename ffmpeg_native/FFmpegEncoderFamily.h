#pragma once
// Everything that depends on the encoder family: options written before an
// opening, what the opened encoder reports, live bitrate changes, forced key
// frames and the encoder record for a name. All calls run on the encoder's
// task thread, one codec context at a time.
#include "ffmpeg_native/HXVideoCodecTypes.h"
#include "zrmsdwan/utils/hx_export.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;

// Options before avcodec_open2. False: the family is not supported here or
// the method is unknown (nothing set).
HX_EXPORT bool pre_open_encoder_hw(AVCodecContext* ctx, EncoderType type, int method, int content);
bool pre_open_encoder_sw(AVCodecContext* ctx, int method, int content);
bool pre_open_encoder_amf(AVCodecContext* ctx, int method, int content);
bool pre_open_encoder_nvenc(AVCodecContext* ctx, int method, int content);
bool pre_open_encoder_qsv(AVCodecContext* ctx, int method, int content);

// Logs what the opened encoder really uses.
HX_EXPORT void post_open_encoder(AVCodecContext* ctx, EncoderType type, int method, int content);

// Brings the bit_rate / rc_max_rate / rc_buffer_size already written into the
// context into force without a reopen. False: the caller has to reopen.
HX_EXPORT bool change_encoder_config_hw(void* encoder, AVCodecContext* ctx, EncoderType type);

// Makes the frame about to be sent a key frame.
HX_EXPORT bool force_encode_iframe(AVCodecContext* ctx, AVFrame* frame, EncoderType type);

// FFmpeg's encoder record for a name; names of AMF encoders go through
// find_amf_hack_encoder.
HX_EXPORT const AVCodec* find_encoder_by_name(const char* name);
const AVCodec* find_amf_hack_encoder(const char* name);

// P-frames tolerated after a key-frame request before it counts as lost.
HX_EXPORT int force_iframe_max_wait_count(AVCodecContext* ctx, int unused);
