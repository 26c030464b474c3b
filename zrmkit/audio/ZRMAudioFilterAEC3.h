#pragma once
// Echo canceller of the send chain (type 4, always first). It feeds the
// echo-cancellation library 10 ms chunks of microphone audio together with
// the loudspeaker audio played at the same moment. The played audio is kept
// in a reference ring with the time of its oldest sample, so that each
// captured frame is matched with the reference by its capture timestamp.
//
//   auto aec = std::make_shared<ZRMAudioFilterAEC3>(48000);
//   aec->putReferenceAudio(played, bytes, playTs);   // playback thread
//   aec->filterAudio(mic, bytes, 0, captureTs);      // capture thread
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "zrmkit/audio/ZRMAudioFilter.h"
#include "zrmkit/audio/ZRMRingBuffer.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMAudioFilterAEC3 : public ZRMAudioFilterProtocol {
 public:
  explicit ZRMAudioFilterAEC3(int sampleRate);
  ~ZRMAudioFilterAEC3() override;

  ZRMAudioFilterType filterType() override { return ZRMAudioFilterTypeAEC; }
  // Without a capture time (no alignment check).
  void filterAudio(char* pcm, int bytes, int flags) override { filterAudio(pcm, bytes, flags, 0); }
  void filterAudio(char* pcm, int bytes) override { filterAudio(pcm, bytes, 0, 0); }
  void filterAudio(char* pcm, int bytes, int flags, int64_t captureTimestamp) override;

  // Played audio; timestamp = playback time of its first sample (0: none).
  void putReferenceAudio(const char* pcm, int bytes, int64_t timestamp);
  // Swaps in a canceller with (on) or without adaptive gain control; the
  // old one is released 40 ms later, after any chunk in progress.
  void enableAgc(bool on);
  void setFixGain(float gain);

  // Debug dumps of reference, near-end and processed chunks (raw PCM),
  // written from the capture thread while open.
  void setDumpFiles(std::FILE* reference, std::FILE* nearEnd, std::FILE* output);

  // --- inspection ---
  int64_t getReferenceTimestamp();
  int referenceBytes();
  int referenceCapacity() const { return referenceRing->get_buffer_size(); }

  // Process-wide alignment counters.
  static std::atomic<int> refBehindCount;
  static std::atomic<int> refAheadCount;
  static std::atomic<int> inputLateCount;
  static std::atomic<int> inputLateLogCount;

 private:
  void softReset(bool quiet);
  // Delay of the echo behind the reference handed to the canceller, from
  // the latencies the device reports and the frame's alignment.
  int streamDelayMs(int64_t ts, int64_t refTs) const;
  void closeDumps();

  std::atomic<int> aecState{0};
  // The canceller's estimated offset from the reported delay last logged
  // (the filtering thread's).
  int loggedDelayOffset = 0;
  std::shared_ptr<ZRMRingBuffer> referenceRing;
  std::recursive_mutex referenceLock;
  int fullCount = 0;             // referenceLock
  int64_t fullWindowStart = 0;   // referenceLock
  int64_t referenceTimestamp = 0;  // referenceLock
  std::mutex dumpLock;
  std::FILE* referenceDump = nullptr;  // dumpLock
  std::FILE* nearDump = nullptr;       // dumpLock
  std::FILE* outputDump = nullptr;     // dumpLock
};
