#pragma once
// Where a chunk of captured sound goes on the push's sound timeline. The
// timeline starts at the wall-clock time of the first chunk and advances by
// the samples handed to the encoder (48 kHz mono); a chunk stamped more than
// 40 ms after the timeline's end gets silence in front of it, one more than
// 40 ms before it is dropped.
#include <atomic>
#include <cstdint>
#include <vector>

class LiveSoundTimeline {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kSlackMs = 40;

  struct Placement {
    bool drop = false;
    int silenceBytes = 0;  // 16-bit mono zeros to queue before the chunk
    int drift = 0;         // chunk time minus the timeline's end, ms
  };
  Placement place(int64_t chunkMs) const;

  // Milliseconds of sound handed to the encoder so far.
  int64_t encodedMs() const;
  // Wall-clock time of the next frame's first sample.
  int64_t nextFrameMs() const { return encodedMs() + startMs(); }
  void advance(int samples) { samples_.fetch_add(samples); }

  int64_t startMs() const { return start_.load(); }
  // Sets the start once (when it is 0 or less).
  void startAt(int64_t ms);
  void reset();
  void resetStart() { start_.store(0); }

 private:
  std::atomic<int64_t> start_{0};
  std::atomic<int64_t> samples_{0};
};

// Call sound at another rate than the push's 48 kHz, converted by linear
// interpolation; the position carries over from one frame to the next, so a
// stream of frames converts without seams.
class LiveRateConverter {
 public:
  // Appends the 48 kHz version of n mono 16-bit samples taken at `rate` to
  // out (bytes). 48 kHz input is appended as it is.
  void convert(const int16_t* in, int n, int rate, std::vector<uint8_t>& out);

 private:
  double pos_ = 0;  // next output sample, in input samples from this call's first
  int16_t last_ = 0;
  bool haveLast_ = false;
};
