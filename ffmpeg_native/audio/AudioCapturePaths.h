#pragma once
// Decision rules of the audio device's data paths, kept as pure functions:
// the capture gap filler, the open order of microphone and speaker, and the
// check of the output format SDL grants.
#include <cstdint>

// Inputs of the gap filler for one captured frame.
struct FakeFillInput {
  int64_t gapUs = 0;            // packet gap beyond the previous frame, us
  int64_t elapsedMs = 0;        // now - start of the 5 s capture period
  int rate = 48000;
  int64_t periodSamples = 0;    // real samples delivered in the period
  int64_t periodFakeSamples = 0;
  int64_t frameSamples = 0;     // samples of this frame
  int64_t gDiffMs = 0;          // play/record difference, ms
  int inputSkippedCnt = 0;      // rounds given up since the period reset
};

enum class FakeFillSkip {
  None,
  SampleDiffNegative,
  GSizeTooSmall,        // logged when the gap is 20 ms or more
  GapTooLarge,
  SkippedGSizeOrSampleDiff,  // logged
  SkippedGapTooLarge,        // logged
  TooShort,
};

struct FakeFillDecision {
  int initialValueMs = 0;  // the gap rounded down to whole 10 ms
  int fillMs = 0;          // 0: nothing is filled
  int64_t sampleDiff = 0;
  int sampleDiffMs = 0;
  FakeFillSkip skip = FakeFillSkip::None;
  bool logSkip = false;
};

// Only called for gaps above 2000 us.
FakeFillDecision decideFakeFill(const FakeFillInput& in);

// What the last openings of the device took; process-wide.
struct AudioOpenHistory {
  int64_t lastInputMs = 0;
  int64_t lastOutputMs = 0;
  bool lastInputFailed = false;
  bool lastOutputFailed = false;
  bool lastOrderOutputFirst = true;
};

// True: open the speaker first. random is a uniform 32-bit number.
bool chooseOutputFirst(const AudioOpenHistory& h, uint32_t random);

enum class GrantedSpec { Direct, NeedsResampler, BadFormat, BadChannels };

// format is SDL's audio format word of the granted spec.
GrantedSpec checkGrantedSpec(int wantedFreq, int wantedChannels, int grantedFreq, int grantedChannels,
                             uint16_t grantedFormat);
