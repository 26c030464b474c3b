#pragma once
// One block of decoded PCM: one plane for packed formats, one per channel
// for planar ones.
#include <QByteArray>
#include <QVector>

#include "QtAV/AudioFormat.h"

namespace QtAV {

class AudioFrame {
 public:
  AudioFrame() = default;
  // samplesPerChannel samples of silence in fmt.
  AudioFrame(const AudioFormat& fmt, int samplesPerChannel);
  // Packed data as it is (planar formats: planes one after another).
  AudioFrame(const QByteArray& data, const AudioFormat& fmt);

  bool isValid() const { return format_.isValid() && samples_ > 0 && !planes_.isEmpty(); }
  const AudioFormat& format() const { return format_; }
  int samplesPerChannel() const { return samples_; }
  int planeCount() const { return planes_.size(); }
  int bytesPerLine(int plane = 0) const;
  uchar* bits(int plane = 0);
  const uchar* constBits(int plane = 0) const;
  // All planes one after another (a copy for planar frames).
  QByteArray data() const;
  // The frame converted (and resampled) to fmt; an invalid frame when the
  // conversion is not possible.
  AudioFrame to(const AudioFormat& fmt) const;

 private:
  AudioFormat format_;
  int samples_ = 0;
  QVector<QByteArray> planes_;
};

}  // namespace QtAV
