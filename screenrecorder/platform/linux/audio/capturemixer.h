#pragma once
// The mixing cycle of the system-sound capture, apart from the sound server:
// the byte queue each open device writes into, and the cycle that takes one
// block of N frames from every device, runs the microphone filters, mixes
// the devices' channels in float, converts to 16-bit and, when the devices
// run in another format than the output, resamples.
//
//   CaptureMixer mixer;
//   mixer.configure({48000, 1, 16}, 48000, 1, false);   // N = 960
//   if (mixer.ready(endpoints)) mixer.mixOnce(endpoints, filters, deliver);
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SwrContext;

// Wakes the capture loop when any device queue receives data.
class CaptureDataSignal {
 public:
  void notify();
  // Waits until pred() holds or timeoutMs passes; pred runs under the lock.
  void waitFor(int timeoutMs, const std::function<bool()>& pred);

 private:
  std::mutex lock_;
  std::condition_variable cv_;
};

// A byte queue between one writer (a device's capture side) and the capture
// loop. It holds at most its capacity (kCapacity unless the device needs
// more): a write that does not fit drops as many of the oldest bytes as it
// brings, so the size stays where it was. Every write sets the data event;
// the loop resets it.
class CaptureReBuffer {
 public:
  static constexpr size_t kCapacity = 9600;
  explicit CaptureReBuffer(std::shared_ptr<CaptureDataSignal> signal = nullptr, size_t capacity = kCapacity)
      : capacity_(capacity), signal_(std::move(signal)) {}
  size_t capacity() const { return capacity_; }

  // Null data writes zeros.
  void write(const void* data, size_t length);
  size_t size() const;
  // Takes up to length bytes from the front; answers the bytes taken. An
  // emptied queue has its data event reset.
  size_t read(void* out, size_t length);
  bool eventSet() const { return event_.load(); }
  void resetEvent() { event_.store(false); }
  bool written() const { return written_.load(); }

 private:
  mutable std::mutex lock_;
  std::vector<uint8_t> bytes_;  // lock_
  std::atomic<bool> event_{false};
  std::atomic<bool> written_{false};
  const size_t capacity_;
  std::shared_ptr<CaptureDataSignal> signal_;
};

struct CaptureFormat {
  int rate = 0;
  int channels = 0;
  int bits = 16;  // 16 (signed integer) or 32 (float)
};

// One open device as the cycle sees it.
struct CaptureEndpoint {
  std::string name;
  bool isCapture = false;  // microphone; false = playback device in loopback
  CaptureFormat format;
  std::vector<int> channelMap;  // {0, 1} for two channels, {0} otherwise
  CaptureReBuffer buffer;  // 9600 bytes, or 40 ms of the format when that is more

  CaptureEndpoint(std::string n, bool capture, CaptureFormat f, std::shared_ptr<CaptureDataSignal> signal);
};

// The microphone filters: a microphone block is processed in place, a
// playback block becomes the echo reference.
class CaptureFilterChain {
 public:
  virtual ~CaptureFilterChain() = default;
  virtual void filterCapture(char* block, int bytes) = 0;
  virtual void putReference(char* block, int bytes) = 0;
};

// Noise suppression then echo cancellation (with gain control) at one rate.
std::unique_ptr<CaptureFilterChain> makeMicrophoneFilters(int sampleRate);

class CaptureMixer {
 public:
  CaptureMixer() = default;
  ~CaptureMixer();
  CaptureMixer(const CaptureMixer&) = delete;
  CaptureMixer& operator=(const CaptureMixer&) = delete;

  // working: the format every device was opened in. With resampling the
  // output is converted from it to the target rate and channels. False when
  // the resampler cannot be made (the caller then skips the devices).
  bool configure(CaptureFormat working, int targetRate, int targetChannels, bool resampling);
  void reset();
  // Frames taken from each device per cycle.
  int cycleFrames() const { return cycleFrames_; }
  bool resampling() const { return resampling_; }

  // Whether every device holds a cycle's worth (by the running minimum:
  // a device before the first one holding data does not hold the cycle
  // back); resets the data events of devices that hold too little.
  bool ready(const std::vector<CaptureEndpoint*>& endpoints) const;
  // Takes one block from every device, mixes and delivers it. Answers the
  // bytes delivered (0: nothing delivered).
  int mixOnce(const std::vector<CaptureEndpoint*>& endpoints, CaptureFilterChain* filters,
              const std::function<void(char*, int)>& deliver);

  // Below this magnitude a channel block counts as silent and is left out.
  static constexpr float kSilence = 0.001f;

 private:
  int convert(const int16_t* in, int frames);

  CaptureFormat working_;
  int targetRate_ = 48000;
  int targetChannels_ = 2;
  bool resampling_ = false;
  int cycleFrames_ = 0;
  SwrContext* swr_ = nullptr;
  std::vector<uint8_t> resampled_;
  std::vector<std::vector<float>> channelBlocks_;
  std::vector<std::vector<float>> mix_;
  std::vector<int16_t> interleaved_;
  std::vector<uint8_t> block_;
};
