#include "QtAV/QmlAVPlayer.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "QtAV/AudioFrame.h"
#include "QtAV/Statistics.h"
#include "qorbasekits/utils/QLHandOff.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace QtAV {

namespace {

struct Input {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  int stream = -1;
  ~Input() {
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
  bool open(const QString& file) {
    if (avformat_open_input(&fmt, file.toUtf8().constData(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return false;
    dec = avcodec_alloc_context3(codec);
    if (!dec || avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) < 0) return false;
    return avcodec_open2(dec, codec, nullptr) >= 0;
  }
};

AudioFrame frameOf(const AVFrame* f) {
  AudioFormat fmt;
  fmt.setSampleFormat(AudioFormat::sampleFormatFromFFmpeg(f->format));
  fmt.setChannels(f->ch_layout.nb_channels);
  fmt.setSampleRate(f->sample_rate);
  AudioFrame out(fmt, f->nb_samples);
  if (!out.isValid()) return out;
  for (int p = 0; p < out.planeCount() && p < AV_NUM_DATA_POINTERS; ++p) {
    if (f->extended_data[p]) memcpy(out.bits(p), f->extended_data[p], static_cast<size_t>(out.bytesPerLine(p)));
  }
  return out;
}

}  // namespace

QmlAVPlayer::QmlAVPlayer(QObject* parent) : QObject(parent), ticker_(new QTimer(this)) {
  ticker_->setInterval(100);
  connect(ticker_, &QTimer::timeout, this, &QmlAVPlayer::refreshTimes);
}

QmlAVPlayer::~QmlAVPlayer() { stop(); }

void QmlAVPlayer::setSource(const QUrl& url) {
  if (url == source_) return;
  stop();
  source_ = url;
  positionMs_.store(0);
  durationMs_.store(0);
  seekMs_.store(-1);
  refreshTimes();
  emit sourceChanged();
}

int QmlAVPlayer::playbackState() const {
  if (!playing_.load()) return StoppedState;
  return paused_.load() ? PausedState : PlayingState;
}

void QmlAVPlayer::seek(int ms) {
  int64_t to = std::max(0, ms);
  const int64_t d = durationMs_.load();
  if (d > 0) to = std::min(to, d);
  seekMs_.store(to);
  positionMs_.store(to);
  refreshTimes();
}

void QmlAVPlayer::refreshTimes() {
  const int64_t p = positionMs_.load(), d = durationMs_.load();
  if (d != shownDuration_) {
    shownDuration_ = d;
    emit durationChanged();
  }
  if (p != shownPosition_) {
    shownPosition_ = p;
    emit positionChanged();
  }
}

QQmlListProperty<AudioFilter> QmlAVPlayer::audioFilters() {
  return QQmlListProperty<AudioFilter>(this, nullptr, &QmlAVPlayer::appendFilter, &QmlAVPlayer::filterCount,
                                       &QmlAVPlayer::filterAt, &QmlAVPlayer::clearFilters);
}

void QmlAVPlayer::appendFilter(QQmlListProperty<AudioFilter>* l, AudioFilter* f) {
  static_cast<QmlAVPlayer*>(l->object)->addAudioFilter(f);
}
int QmlAVPlayer::filterCount(QQmlListProperty<AudioFilter>* l) {
  auto* p = static_cast<QmlAVPlayer*>(l->object);
  std::lock_guard<std::mutex> g(p->filtersMu_);
  return p->filters_.size();
}
AudioFilter* QmlAVPlayer::filterAt(QQmlListProperty<AudioFilter>* l, int i) {
  auto* p = static_cast<QmlAVPlayer*>(l->object);
  std::lock_guard<std::mutex> g(p->filtersMu_);
  return i >= 0 && i < p->filters_.size() ? p->filters_[i] : nullptr;
}
void QmlAVPlayer::clearFilters(QQmlListProperty<AudioFilter>* l) {
  auto* p = static_cast<QmlAVPlayer*>(l->object);
  std::lock_guard<std::mutex> g(p->filtersMu_);
  p->filters_.clear();
}

void QmlAVPlayer::addAudioFilter(AudioFilter* f) {
  if (!f) return;
  std::lock_guard<std::mutex> g(filtersMu_);
  if (!filters_.contains(f)) filters_.append(f);
}

void QmlAVPlayer::removeAudioFilter(AudioFilter* f) {
  std::lock_guard<std::mutex> g(filtersMu_);
  filters_.removeAll(f);
}

void QmlAVPlayer::runFilters(Statistics* st, AudioFrame* frame) {
  std::lock_guard<std::mutex> g(filtersMu_);
  for (AudioFilter* f : filters_) f->apply(st, frame);
}

void QmlAVPlayer::play() {
  const bool wasPaused = paused_.exchange(false);
  if (thread_ && playing_.load()) {
    if (wasPaused) emit playbackStateChanged();
    return;
  }
  joinAudioThread();
  if (!source_.isValid()) return;
  const QString file = source_.isLocalFile() ? source_.toLocalFile() : source_.toString();
  // Played to the end: a new play starts from the beginning unless a seek
  // chose another place.
  if (seekMs_.load() < 0 && durationMs_.load() > 0 && positionMs_.load() >= durationMs_.load()) seekMs_.store(0);
  stopFlag_.store(false);
  playing_.store(true);
  runDone_.store(false);
  ticker_->start();
  emit playingChanged();
  emit playbackStateChanged();
  thread_.reset(QThread::create([this, file] { run(file); }));
  thread_->setObjectName(QStringLiteral("audio"));
  thread_->start();
}

void QmlAVPlayer::pause() {
  if (paused_.exchange(true) || !playing_.load()) return;
  emit playbackStateChanged();
}

void QmlAVPlayer::stop() {
  stopFlag_.store(true);
  joinAudioThread();
  paused_.store(false);
  ticker_->stop();
  if (playing_.exchange(false)) {
    // Stopped by the user: the next play starts from the beginning.
    positionMs_.store(0);
    seekMs_.store(-1);
    refreshTimes();
    emit playingChanged();
    emit playbackStateChanged();
  }
}

void QmlAVPlayer::run(const QString& file) {
  // Audio thread: the output device lives here, fed in push mode.
  Input in;
  std::unique_ptr<QAudioOutput> out;
  QIODevice* sink = nullptr;
  if (in.open(file)) {
    Statistics st;
    st.audio_only.sample_rate = in.dec->sample_rate;
    st.audio_only.channels = in.dec->ch_layout.nb_channels;
    AudioFormat played;
    played.setSampleRate(st.audio_only.sample_rate);
    played.setChannelLayout(st.audio_only.channels == 1 ? AudioFormat::ChannelLayout_Mono
                                                        : AudioFormat::ChannelLayout_Stereo);
    played.setSampleFormat(AudioFormat::SampleFormat_Signed16);
    QAudioFormat qf;
    qf.setSampleRate(played.sampleRate());
    qf.setChannelCount(played.channels());
    qf.setSampleSize(16);
    qf.setSampleType(QAudioFormat::SignedInt);
    qf.setByteOrder(QAudioFormat::LittleEndian);
    qf.setCodec("audio/pcm");
    out = std::make_unique<QAudioOutput>(qf);
    sink = out->start();
    if (sink && out->error() != QAudio::NoError) sink = nullptr;
    if (in.fmt->duration > 0) durationMs_.store(in.fmt->duration / 1000);
    const AVRational tb = in.fmt->streams[in.stream]->time_base;
    QElapsedTimer clock;
    clock.start();
    int64_t playedUs = 0;  // pace when there is no device
    int64_t skipBeforeMs = -1;  // after a seek: frames before the target are not played

    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    bool eof = false;
    bool wasPaused = false;
    while (!stopFlag_.load() && !eof && pkt && f) {
      const int64_t to = seekMs_.exchange(-1);
      if (to >= 0) {
        av_seek_frame(in.fmt, -1, to * (AV_TIME_BASE / 1000), AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(in.dec);
        skipBeforeMs = to;
        clock.restart();
        playedUs = 0;
      }
      if (paused_.load()) {
        wasPaused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (sink) QCoreApplication::processEvents();
        continue;
      }
      if (wasPaused) {
        // The pause does not count as played time.
        wasPaused = false;
        clock.restart();
        playedUs = 0;
      }
      const int r = av_read_frame(in.fmt, pkt);
      if (r < 0) {
        eof = true;
        avcodec_send_packet(in.dec, nullptr);
      } else if (pkt->stream_index != in.stream) {
        av_packet_unref(pkt);
        continue;
      } else {
        avcodec_send_packet(in.dec, pkt);
        av_packet_unref(pkt);
      }
      while (!stopFlag_.load() && avcodec_receive_frame(in.dec, f) >= 0) {
        const int64_t pts = f->best_effort_timestamp;
        const int64_t atMs = pts == AV_NOPTS_VALUE ? -1 : av_rescale_q(pts, tb, AVRational{1, 1000});
        const int64_t endMs = atMs < 0 ? -1 : atMs + int64_t(f->nb_samples) * 1000 / std::max(1, f->sample_rate);
        if (skipBeforeMs >= 0 && endMs >= 0 && endMs <= skipBeforeMs) {
          av_frame_unref(f);
          continue;
        }
        skipBeforeMs = -1;
        AudioFrame frame = frameOf(f);
        av_frame_unref(f);
        if (!frame.isValid()) continue;
        if (endMs >= 0 && seekMs_.load() < 0) positionMs_.store(endMs);
        runFilters(&st, &frame);
        const QByteArray pcm = frame.to(played).data();
        playedUs += int64_t(frame.samplesPerChannel()) * 1000000 / played.sampleRate();
        if (sink) {
          int done = 0;
          // Bounded: the device drains at the stream's rate.
          QElapsedTimer wait;
          wait.start();
          while (done < pcm.size() && !stopFlag_.load() && wait.elapsed() < 5000) {
            const int n = static_cast<int>(sink->write(pcm.constData() + done, pcm.size() - done));
            if (n > 0) done += n;
            if (done < pcm.size()) {
              QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
              QThread::msleep(5);
            }
          }
        } else {
          const int64_t ahead = playedUs / 1000 - clock.elapsed();
          if (ahead > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(ahead, 1000)));
        }
      }
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    if (out) out->stop();
    if (eof && !stopFlag_.load() && durationMs_.load() > 0 && seekMs_.load() < 0) positionMs_.store(durationMs_.load());
  }
  out.reset();
  if (!stopFlag_.load()) {
    // To the GUI thread: the end of the file was played.
    auto* e = new QEvent(endEventType());
    QL_HANDOFF_RELEASE(e);
    QCoreApplication::postEvent(this, e);
  }
  runDone_.store(true, std::memory_order_release);  // the thread's last touch of the player
}

void QmlAVPlayer::joinAudioThread() {
  if (thread_) {
    thread_->wait();
    // Pairs with the thread's last store: what it did is seen from here on
    // (the wait inside Qt gives that too, but out of a checker's sight).
    (void)runDone_.load(std::memory_order_acquire);
  }
  thread_.reset();
}

QEvent::Type QmlAVPlayer::endEventType() {
  static const int t = QEvent::registerEventType();
  return static_cast<QEvent::Type>(t);
}

bool QmlAVPlayer::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);  // before anything of the event is read
  if (e->type() != endEventType()) return QObject::event(e);
  ticker_->stop();
  paused_.store(false);
  refreshTimes();
  if (playing_.exchange(false)) {
    emit playingChanged();
    emit playbackStateChanged();
  }
  emit stopped();
  return true;
}

}  // namespace QtAV
