#include "QtAV/AudioFrame.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace QtAV {

namespace {

const struct {
  AudioFormat::SampleFormat ours;
  AVSampleFormat av;
} kFormats[] = {
    {AudioFormat::SampleFormat_Unsigned8, AV_SAMPLE_FMT_U8},
    {AudioFormat::SampleFormat_Signed16, AV_SAMPLE_FMT_S16},
    {AudioFormat::SampleFormat_Signed32, AV_SAMPLE_FMT_S32},
    {AudioFormat::SampleFormat_Float, AV_SAMPLE_FMT_FLT},
    {AudioFormat::SampleFormat_Double, AV_SAMPLE_FMT_DBL},
    {AudioFormat::SampleFormat_Unsigned8Planar, AV_SAMPLE_FMT_U8P},
    {AudioFormat::SampleFormat_Signed16Planar, AV_SAMPLE_FMT_S16P},
    {AudioFormat::SampleFormat_Signed32Planar, AV_SAMPLE_FMT_S32P},
    {AudioFormat::SampleFormat_FloatPlanar, AV_SAMPLE_FMT_FLTP},
    {AudioFormat::SampleFormat_DoublePlanar, AV_SAMPLE_FMT_DBLP},
};

// Frames above this many samples per channel are refused (about 10 s at
// 192 kHz), so a bad count cannot ask for a huge buffer.
constexpr int kMaxSamples = 1 << 21;

}  // namespace

int AudioFormat::avSampleFormat(SampleFormat f) {
  for (const auto& e : kFormats)
    if (e.ours == f) return e.av;
  return AV_SAMPLE_FMT_NONE;
}

AudioFormat::SampleFormat AudioFormat::sampleFormatFromFFmpeg(int avFormat) {
  for (const auto& e : kFormats)
    if (e.av == avFormat) return e.ours;
  return SampleFormat_Unknown;
}

int AudioFormat::bytesPerSample() const {
  const int av = avSampleFormat(sampleFormat_);
  return av == AV_SAMPLE_FMT_NONE ? 0 : av_get_bytes_per_sample(static_cast<AVSampleFormat>(av));
}

AudioFrame::AudioFrame(const AudioFormat& fmt, int samplesPerChannel) {
  if (!fmt.isValid() || samplesPerChannel <= 0 || samplesPerChannel > kMaxSamples) return;
  format_ = fmt;
  samples_ = samplesPerChannel;
  const int perPlane = fmt.bytesPerSample() * samplesPerChannel * (fmt.isPlanar() ? 1 : fmt.channels());
  for (int p = 0; p < fmt.planeCount(); ++p) planes_.append(QByteArray(perPlane, '\0'));
}

AudioFrame::AudioFrame(const QByteArray& data, const AudioFormat& fmt) {
  const int frameBytes = fmt.bytesPerSample() * fmt.channels();
  if (!fmt.isValid() || frameBytes <= 0 || data.isEmpty() || data.size() % frameBytes != 0) return;
  format_ = fmt;
  samples_ = data.size() / frameBytes;
  if (!fmt.isPlanar()) {
    planes_.append(data);
    return;
  }
  const int perPlane = data.size() / fmt.channels();
  for (int p = 0; p < fmt.channels(); ++p) planes_.append(data.mid(p * perPlane, perPlane));
}

int AudioFrame::bytesPerLine(int plane) const {
  return plane >= 0 && plane < planes_.size() ? planes_[plane].size() : 0;
}

uchar* AudioFrame::bits(int plane) {
  return plane >= 0 && plane < planes_.size() ? reinterpret_cast<uchar*>(planes_[plane].data()) : nullptr;
}

const uchar* AudioFrame::constBits(int plane) const {
  return plane >= 0 && plane < planes_.size() ? reinterpret_cast<const uchar*>(planes_[plane].constData()) : nullptr;
}

QByteArray AudioFrame::data() const {
  if (planes_.size() == 1) return planes_[0];
  QByteArray all;
  for (const QByteArray& p : planes_) all.append(p);
  return all;
}

AudioFrame AudioFrame::to(const AudioFormat& fmt) const {
  if (!isValid() || !fmt.isValid()) return AudioFrame();
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, format_.channels());
  av_channel_layout_default(&outLayout, fmt.channels());
  SwrContext* swr = nullptr;
  int rc = swr_alloc_set_opts2(&swr, &outLayout, static_cast<AVSampleFormat>(AudioFormat::avSampleFormat(fmt.sampleFormat())),
                               fmt.sampleRate(), &inLayout,
                               static_cast<AVSampleFormat>(AudioFormat::avSampleFormat(format_.sampleFormat())),
                               format_.sampleRate(), 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rc < 0 || !swr || swr_init(swr) < 0) {
    swr_free(&swr);
    return AudioFrame();
  }
  const int64_t room64 = av_rescale_rnd(samples_, fmt.sampleRate(), format_.sampleRate(), AV_ROUND_UP) + 32;
  if (room64 > kMaxSamples) {
    swr_free(&swr);
    return AudioFrame();
  }
  const int room = static_cast<int>(room64);
  AudioFrame out(fmt, room);
  const uint8_t* in[64] = {};
  uint8_t* outPlanes[64] = {};
  for (int p = 0; p < planes_.size() && p < 64; ++p) in[p] = constBits(p);
  for (int p = 0; p < out.planeCount() && p < 64; ++p) outPlanes[p] = out.bits(p);
  int got = swr_convert(swr, outPlanes, room, in, samples_);
  if (got >= 0 && got < room) {
    // What the resampler still holds for this block.
    const int bps = fmt.bytesPerSample() * (fmt.isPlanar() ? 1 : fmt.channels());
    for (int p = 0; p < out.planeCount() && p < 64; ++p) outPlanes[p] = out.bits(p) + got * bps;
    const int tail = swr_convert(swr, outPlanes, room - got, nullptr, 0);
    if (tail > 0) got += tail;
  }
  swr_free(&swr);
  if (got <= 0) return AudioFrame();
  const int bps = fmt.bytesPerSample() * (fmt.isPlanar() ? 1 : fmt.channels());
  for (QByteArray& p : out.planes_) p.truncate(got * bps);
  out.samples_ = got;
  return out;
}

}  // namespace QtAV
