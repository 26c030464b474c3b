#pragma once
// Sample format, channels and rate of PCM audio.
namespace QtAV {

class AudioFormat {
 public:
  enum SampleFormat {
    SampleFormat_Unknown,
    SampleFormat_Unsigned8,
    SampleFormat_Signed16,
    SampleFormat_Signed32,
    SampleFormat_Float,
    SampleFormat_Double,
    SampleFormat_Unsigned8Planar,
    SampleFormat_Signed16Planar,
    SampleFormat_Signed32Planar,
    SampleFormat_FloatPlanar,
    SampleFormat_DoublePlanar,
  };
  enum ChannelLayout { ChannelLayout_Unsupported, ChannelLayout_Mono, ChannelLayout_Stereo };

  void setSampleFormat(SampleFormat f) { sampleFormat_ = f; }
  SampleFormat sampleFormat() const { return sampleFormat_; }
  void setSampleRate(int rate) { sampleRate_ = rate; }
  int sampleRate() const { return sampleRate_; }
  void setChannels(int n) { channels_ = n; }
  int channels() const { return channels_; }
  // Mono and stereo also set the channel count.
  void setChannelLayout(ChannelLayout l) {
    if (l == ChannelLayout_Mono) channels_ = 1;
    if (l == ChannelLayout_Stereo) channels_ = 2;
  }
  ChannelLayout channelLayout() const {
    return channels_ == 1 ? ChannelLayout_Mono : channels_ == 2 ? ChannelLayout_Stereo : ChannelLayout_Unsupported;
  }

  bool isPlanar() const { return sampleFormat_ >= SampleFormat_Unsigned8Planar; }
  int bytesPerSample() const;
  int planeCount() const { return isPlanar() ? channels_ : 1; }
  bool isValid() const {
    return sampleFormat_ != SampleFormat_Unknown && channels_ > 0 && channels_ <= 64 && sampleRate_ > 0;
  }
  // FFmpeg's AVSampleFormat for a format (-1 for unknown) and back.
  static int avSampleFormat(SampleFormat f);
  static SampleFormat sampleFormatFromFFmpeg(int avFormat);

 private:
  SampleFormat sampleFormat_ = SampleFormat_Unknown;
  int channels_ = 0;
  int sampleRate_ = 0;
};

}  // namespace QtAV
