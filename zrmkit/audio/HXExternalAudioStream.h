#pragma once
// External audio streams: PCM the host pushes into the library (media it
// plays) to be mixed into the speaker output and the echo reference. Each
// stream resamples the host's rate and channel count to mono 16-bit PCM at
// the engine rate and keeps up to 10 s of it in a ring buffer; the playback
// path takes one buffer at a time.
//
//   HXExternalAudioStream s(48000, 44100, 2, FFMpegExternalAudioStreamImplFactory);
//   s.append(pcm, bytes);        // host thread; false when it does not fit
//   s.getData(out, 960);         // playback thread
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zrmkit/audio/ZRMRingBuffer.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT HXExternalAudioStreamProtocol {
 public:
  virtual bool append(const uint8_t* data, unsigned len) = 0;
  virtual bool setVolume(float volume) = 0;
  virtual void clean() = 0;
  virtual void close() = 0;
  virtual bool isValid() = 0;
  virtual int getStreamIndex() = 0;
  virtual ~HXExternalAudioStreamProtocol() = default;
};

// The resampling behind a stream. The base does nothing.
class HX_EXPORT HXExternalAudioStreamImpl {
 public:
  virtual ~HXExternalAudioStreamImpl() = default;
  virtual void make_sure_buffer_size(unsigned size) { (void)size; }
  virtual void init_resample(int outRate, int outChannels, int inRate, int inChannels) {
    (void)outRate, (void)outChannels, (void)inRate, (void)inChannels;
  }
  // Converts len bytes of interleaved S16 input; returns the bytes now at
  // getBufferPtr().
  virtual unsigned resample(unsigned room, const uint8_t* data, unsigned len) {
    (void)room, (void)data, (void)len;
    return 0;
  }
  virtual bool resample_inited() { return false; }
  virtual void applyVolume() {}
  virtual bool setVolume(float volume) {
    (void)volume;
    return false;
  }
  virtual const char* getBufferPtr() { return nullptr; }
  virtual bool isValid() { return false; }
  virtual void clean() {}
  virtual void close() {}
};

class HXExternalAudioStream;
using HXExternalAudioStreamImplFactory = HXExternalAudioStreamImpl* (*)(HXExternalAudioStream* stream);

class HX_EXPORT HXExternalAudioStream : public HXExternalAudioStreamProtocol {
 public:
  static constexpr int FMT_SIZE = 2;  // bytes per sample

  HXExternalAudioStream(int outRate, int inRate, int inChannels, HXExternalAudioStreamImplFactory factory);
  ~HXExternalAudioStream() override;
  HXExternalAudioStream(const HXExternalAudioStream&) = delete;
  HXExternalAudioStream& operator=(const HXExternalAudioStream&) = delete;

  // False, storing nothing, when the stream is closed, when the input is
  // longer than the free room (less 5 ms), or when the ring refused the
  // resampled block.
  bool append(const uint8_t* data, unsigned len) override;
  bool setVolume(float volume) override;
  void clean() override;
  void close() override;
  bool isValid() override;
  int getStreamIndex() override { return streamIndex_; }
  // Exactly len bytes, or false with nothing taken.
  virtual bool getData(char* out, unsigned len);

  static unsigned byteSizeBySymCnt(unsigned count, int channels) { return count * static_cast<unsigned>(channels) * 2; }
  static unsigned symCntByByteSize(unsigned bytes, int channels) { return bytes / 2 / static_cast<unsigned>(channels); }
  unsigned inputDurationByByteSize(unsigned bytes) const;
  int ringCapacity() const { return ring_.get_buffer_size(); }
  int storedBytes() const { return ring_.availableDataSize(); }

 protected:
  void destroySelf();

 private:
  int outRate_;
  int inRate_;
  int inChannels_;
  ZRMRingBuffer ring_;
  std::unique_ptr<HXExternalAudioStreamImpl> impl_;
  int streamIndex_;
  // The host appends and cleans on its thread while the engine closes the
  // stream on its own: one resampler call at a time. isValid stays
  // lock-free for the playback path.
  std::mutex implLock_;
};
