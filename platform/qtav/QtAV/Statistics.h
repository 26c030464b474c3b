#pragma once
// What a player knows of the stream it plays; filters read the audio part.
namespace QtAV {

class Statistics {
 public:
  struct AudioOnly {
    int sample_rate = 0;
    int channels = 0;
  };
  AudioOnly audio_only;
};

}  // namespace QtAV
