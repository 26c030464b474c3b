#pragma once
// One Opus encoder and one Opus decoder for 16-bit mono PCM at 16000 or
// 48000 Hz with 5, 10, 20 or 40 ms frames. Both codec states are created on
// first use (a decode-only wrapper never makes an encoder) and a failed
// creation is tried again on the next call.
//
//   auto opus = ZRMOpus::initWithSampleRate(48000, 20);
//   int bytes = opus->encode(pcm, payload, 960);            // max payload 960
//   int samples = opus->decode(payload, out, bytes);        // 960
//   samples = opus->decode(nullptr, out, 0);                // concealment
//
// A wrapper is used by one thread at a time.
#include <atomic>
#include <cstdint>
#include <memory>

#include "zrmsdwan/utils/hx_export.h"

struct OpusEncoder;
struct OpusDecoder;

class HX_EXPORT ZRMOpus {
 public:
  // None when neither the rate (16000, 48000) nor the frame length (5, 10,
  // 20, 40 ms) is usable. One bad value alone still gives a wrapper: a bad
  // rate fails at the first encode, a bad length leaves the frame sizes 0.
  static std::shared_ptr<ZRMOpus> initWithSampleRate(int sampleRate, int frameMs);
  ~ZRMOpus();
  ZRMOpus(const ZRMOpus&) = delete;
  ZRMOpus& operator=(const ZRMOpus&) = delete;

  // 1 for 5, 10, 20 or 40 ms; 0 (and a warning) otherwise. Codec states are kept.
  int setFrameMs(int ms);
  int getFrameMs() const { return frameMs; }
  // 0..10 (clamped); the bitrate follows at the next encode.
  void setAudioQuality(int q);
  int getAudioQuality() const { return quality; }
  // 1: voice application, 0: general audio (music). Takes effect when the
  // encoder is created, so owners set it on a fresh wrapper.
  void setVoiceMode(int mode) { voiceMode = mode; }
  int getVoiceMode() const { return voiceMode; }
  int getEncodeFrameSamples() const { return encodeFrameSamples; }
  int getDecodeFrameSamples() const { return decodeFrameSamples; }
  int getSampleRate() const { return sampleRate; }

  // Payload bytes (at most the frame's sample count), 0 when no encoder can
  // be made, a negative Opus error otherwise.
  int encode(const int16_t* pcm, uint8_t* out, int frameSamples);
  // Samples decoded into pcm (room for one frame); an absent payload or size
  // 0 conceals one frame. Negative: Opus error.
  int decode(const uint8_t* payload, int16_t* pcm, int size);
  // Samples of the frame before this payload, rebuilt from its in-band FEC.
  int decodeWithFEC(const uint8_t* payload, int16_t* pcm, int size);

  // Bits per second applied for a quality at a rate.
  static int bitrateFor(int quality, int sampleRate);
  // What the encoder currently runs with (-1 before it exists).
  int encoderBitrate() const;
  int encoderPacketLossPercent() const;

 private:
  ZRMOpus(int sampleRate, int frameMs);
  bool ensureDecoder();
  int decodeWith(const uint8_t* payload, int16_t* pcm, int size, int fec);

  int voiceMode = 1;
  int decodeFrameSamples = 0;
  int encodeFrameSamples = 0;
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;
  int quality = 3;
  int channels = 1;
  int sampleRate = 0;
  std::atomic<int> frameMs{0};  // set on the playback thread, read by the video play-out
  int bitrateDirty = 1;
  int lossPercent = 10;
};
