#include "qorclass/QLAudioQMLFilter.h"

#include <QtAV/AudioFrame.h>
#include <QtAV/Statistics.h>
#include <cmath>
#include <cstring>

#include "HXKit.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "zrmkit/audio/HXExternalAudioStream.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

const QString kCallOutput = QStringLiteral("zrmkkit");


int16_t scaled(int16_t sample, double volume) {
  const double v = std::trunc(sample * volume);
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

QLAudioQMLFilter::QLAudioQMLFilter(QObject* parent) : QtAV::AudioFilter(parent), output_(kCallOutput) {}

QLAudioQMLFilter::~QLAudioQMLFilter() {
  std::lock_guard<std::mutex> g(mu_);
  if (dumpFile_) fclose(dumpFile_);
  dumpFile_ = nullptr;
  if (stream_) {
    if (auto cm = streamOwner_.lock()) cm->removeExternalAudioStream(stream_->getStreamIndex());
    stream_.reset();
  }
}

QString QLAudioQMLFilter::dumpPath() const {
  std::lock_guard<std::mutex> g(mu_);
  return dumpPath_;
}

void QLAudioQMLFilter::setDumpPath(const QString& path) {
  std::lock_guard<std::mutex> g(mu_);
  if (!dumpFile_) dumpPath_ = path;
}

QString QLAudioQMLFilter::output() const {
  std::lock_guard<std::mutex> g(mu_);
  return output_;
}

void QLAudioQMLFilter::setOutput(const QString& output) {
  std::lock_guard<std::mutex> g(mu_);
  if (!stream_) output_ = output;
}

void QLAudioQMLFilter::reportFailure() {
  // Once a second at most: a player without a call would otherwise print a
  // line per frame.
  const int64_t now = ZRMClock::steadyMs();
  if (failedBefore_ && now - lastFailureMs_ < 1000) return;
  failedBefore_ = true;
  lastFailureMs_ = now;
  fputs("proc fail audio\n", stdout);
  fflush(stdout);
}

void QLAudioQMLFilter::process(QtAV::Statistics* statistics, QtAV::AudioFrame* frame) {
  if (!frame || !frame->isValid()) return;

  // The stream's format as the player reports it (the frame's own when the
  // player has none).
  int channels = statistics ? statistics->audio_only.channels : 0;
  int rate = statistics ? statistics->audio_only.sample_rate : 0;
  if (channels <= 0 || rate <= 0) {
    channels = frame->format().channels();
    rate = frame->format().sampleRate();
  }
  QtAV::AudioFormat target;
  target.setSampleRate(rate);
  target.setChannelLayout(channels == 1 ? QtAV::AudioFormat::ChannelLayout_Mono
                                        : QtAV::AudioFormat::ChannelLayout_Stereo);
  target.setSampleFormat(QtAV::AudioFormat::SampleFormat_Signed16);

  QByteArray pcm = frame->to(target).data();
  const double volume = volume_.load();
  auto* samples = reinterpret_cast<int16_t*>(pcm.data());
  const int count = pcm.size() / 2;
  for (int i = 0; i < count; ++i) samples[i] = scaled(samples[i], volume);

  std::lock_guard<std::mutex> g(mu_);
  if (!dumpPath_.isEmpty() && !dumpFile_) dumpFile_ = fopen(dumpPath_.toUtf8().constData(), "wb");
  if (dumpFile_ && !pcm.isEmpty()) fwrite(pcm.constData(), 1, static_cast<size_t>(pcm.size()), dumpFile_);

  if (output_ != kCallOutput) return;
  if (!stream_) {
    if (auto cm = QLCallMgr::currentCallManager()) {
      stream_ = cm->addExternalAudioStream(target.sampleRate(), target.channels());
      streamOwner_ = cm;
    }
  }
  if (!stream_ || !stream_->isValid()) {
    // Without the call the player keeps its own sound.
    reportFailure();
    return;
  }
  // What the stream cannot buffer is dropped.
  if (!pcm.isEmpty()) stream_->append(reinterpret_cast<const uint8_t*>(pcm.constData()), static_cast<unsigned>(pcm.size()));
  const int lineBytes = frame->bytesPerLine(0);
  for (int p = 0; p < frame->planeCount(); ++p) {
    if (uchar* bits = frame->bits(p)) memset(bits, 0, static_cast<size_t>(std::min(lineBytes, frame->bytesPerLine(p))));
  }
}
