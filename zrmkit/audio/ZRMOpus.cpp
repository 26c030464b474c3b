#include "zrmkit/audio/ZRMOpus.h"

#include <opus/opus.h>

#include <algorithm>

#include "zrmsdwan/utils/fn_log.h"

namespace {
bool validRate(int rate) { return rate == 16000 || rate == 48000; }
bool validFrameMs(int ms) { return ms == 5 || ms == 10 || ms == 20 || ms == 40; }
}  // namespace

std::shared_ptr<ZRMOpus> ZRMOpus::initWithSampleRate(int sampleRate, int frameMs) {
  if (!validRate(sampleRate) && !validFrameMs(frameMs)) {
    HXLOGW("error parameter: sampleRate:%d frameMs:%d", sampleRate, frameMs);
    return nullptr;
  }
  return std::shared_ptr<ZRMOpus>(new ZRMOpus(sampleRate, frameMs));
}

ZRMOpus::ZRMOpus(int rate, int ms) : sampleRate(rate), frameMs(ms) {
  if (validFrameMs(ms)) {
    decodeFrameSamples = rate * ms / 1000;
    encodeFrameSamples = rate * ms / 1000;
  } else {
    HXLOGW("error frameMs:%d", ms);
  }
}

ZRMOpus::~ZRMOpus() {
  if (encoder) opus_encoder_destroy(encoder);
  if (decoder) opus_decoder_destroy(decoder);
}

int ZRMOpus::setFrameMs(int ms) {
  if (!validFrameMs(ms)) {
    HXLOGW("error frameMs:%d", ms);
    return 0;
  }
  frameMs = ms;
  decodeFrameSamples = sampleRate / (1000 / ms);
  encodeFrameSamples = sampleRate / (1000 / ms);
  return 1;
}

void ZRMOpus::setAudioQuality(int q) {
  if (q == quality) return;
  quality = std::clamp(q, 0, 10);
  bitrateDirty = 1;
}

int ZRMOpus::bitrateFor(int q, int rate) { return (q * 2400 + 6000) * (rate / 8000); }

int ZRMOpus::encoderBitrate() const {
  opus_int32 v = -1;
  if (encoder) opus_encoder_ctl(encoder, OPUS_GET_BITRATE(&v));
  return encoder ? v : -1;
}

int ZRMOpus::encoderPacketLossPercent() const {
  opus_int32 v = -1;
  if (encoder) opus_encoder_ctl(encoder, OPUS_GET_PACKET_LOSS_PERC(&v));
  return encoder ? v : -1;
}

int ZRMOpus::encode(const int16_t* pcm, uint8_t* out, int frameSamples) {
  if (!encoder) {
    int err = OPUS_OK;
    encoder = opus_encoder_create(sampleRate, channels,
                                  voiceMode == 1 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO, &err);
    if (err != OPUS_OK || !encoder) {
      HXLOGE("failed to create an opus encoder: %s\n", opus_strerror(err));
      if (encoder) opus_encoder_destroy(encoder);
      encoder = nullptr;
      return 0;
    }
    opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
    opus_encoder_ctl(encoder, OPUS_SET_DTX(1));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(1));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_AUTO));
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(5));
  }
  if (bitrateDirty == 1) {
    bitrateDirty = 0;
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrateFor(quality, sampleRate)));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(lossPercent));
  }
  if (!pcm || !out) return OPUS_BAD_ARG;
  return opus_encode(encoder, pcm, frameSamples, out, encodeFrameSamples);
}

bool ZRMOpus::ensureDecoder() {
  if (decoder) return true;
  int err = OPUS_OK;
  decoder = opus_decoder_create(sampleRate, channels, &err);
  if (err != OPUS_OK || !decoder) {
    HXLOGE("failed to create an opus decoder: %s\n", opus_strerror(err));
    if (decoder) opus_decoder_destroy(decoder);
    decoder = nullptr;
    return false;
  }
  return true;
}

int ZRMOpus::decodeWith(const uint8_t* payload, int16_t* pcm, int size, int fec) {
  if (!ensureDecoder()) return 0;
  if (!pcm) return OPUS_BAD_ARG;
  const bool conceal = payload == nullptr || size <= 0;
  return opus_decode(decoder, conceal ? nullptr : payload, conceal ? 0 : size, pcm, decodeFrameSamples, fec);
}

int ZRMOpus::decode(const uint8_t* payload, int16_t* pcm, int size) {
  const int n = decodeWith(payload, pcm, size, 0);
  if (n == OPUS_BUFFER_TOO_SMALL) HXLOGE("decode data size:%d, dec_frame_size:%d\n", size, decodeFrameSamples);
  return n;
}

int ZRMOpus::decodeWithFEC(const uint8_t* payload, int16_t* pcm, int size) {
  return decodeWith(payload, pcm, size, 1);
}
