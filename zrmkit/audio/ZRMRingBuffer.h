#pragma once
// Byte ring buffer for 16-bit mono PCM, shared by one producer and one
// consumer. Besides plain byte transfers it offers frame transfers (a frame
// put into a full buffer pushes the oldest bytes out) and a fast-play step
// that forgets one pitch period of the newest audio, so that a receiver can
// catch up without an audible click.
//
//   ZRMRingBuffer ring;                 // 256 KiB
//   ring.setSampleRate(48000);
//   ring.putFrame(pcm, 960);            // 10 ms
//   if (ring.hasFrameOfSize(960)) ring.getFrame(out, 960);
//
// getData, putFrame, clean and findPitch take the buffer's lock; the other
// operations do not, and their users call them from one thread or guard
// them with their own lock.
#include <atomic>
#include <mutex>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMRingBuffer {
 public:
  static constexpr int kDefaultCapacity = 262144;

  ZRMRingBuffer();
  // capacity <= 0 gives 10 bytes.
  explicit ZRMRingBuffer(int capacity);
  virtual ~ZRMRingBuffer();
  ZRMRingBuffer(const ZRMRingBuffer&) = delete;
  ZRMRingBuffer& operator=(const ZRMRingBuffer&) = delete;

  // Resizes to n bytes (<= 0 gives 10) and empties the buffer.
  void initWithBufferSize(int n);
  void setSampleRate(int rate);
  int getSampleRate() const { return sampleRate; }

  int availableDataSize() const;
  int hasFrameOfSize(int n) const;
  // False (nothing copied) unless at least one byte stays free afterwards.
  bool putData(const char* data, int n);
  // 1 and n bytes copied out, or 0 and nothing copied when fewer than n
  // bytes are queued.
  int getData(char* out, int n);
  // Copies n bytes out without checking what is queued; callers check
  // hasFrameOfSize first. Returns 1.
  int getFrame(char* out, int n);
  // Queues one frame; when it does not fit, the oldest n bytes are dropped
  // first.
  void putFrame(const char* data, int n);
  void clean();
  // Length in bytes of one pitch period of the newest audio (0 when there is
  // not enough audio to analyse). Higher levels (0..6) accept less similar
  // periods.
  int findPitch(int level);
  // Forgets the newest pitch period found by findPitch; returns its length
  // in bytes (0: nothing forgotten).
  int tryFastPlay(int level);
  int get_buffer_size() const { return static_cast<int>(storage.size()); }

 private:
  void init();
  char* get_buffer_head() { return storage.data(); }
  int availableLocked(int r, int w) const;
  void copyIn(const char* data, int n);
  void copyOut(char* out, int n);
  int16_t sampleAt(int byteOffset) const;

  // Positions are atomics: producer and consumer read each other's.
  std::atomic<int> readPos{0};
  std::atomic<int> writePos{0};
  int lastFrameSize = 0;
  int pitchWindowBytes = 0;
  std::vector<char> storage;
  int sampleRate = 0;
  mutable std::recursive_mutex lock;
};
