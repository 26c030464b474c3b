#include "QtAV/QmlAVPlayer.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "QtAV/AudioFrame.h"
#include "QtAV/Statistics.h"
#include "qorbasekits/utils/QLHandOff.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace QtAV {

// What the decode thread works with (named: the player's nested class holds
// them).
namespace playback {

// How often the decode thread looks at the player's commands while it
// waits, and the GUI thread at the pictures due.
constexpr int kTickMs = 10;
// The clock follows the sound device once they are this far apart.
constexpr int64_t kDriftMs = 80;
// A picture this late is not converted (one is always shown after a seek).
constexpr int64_t kLateMs = 150;
// Without a sound device, decoded sound is let go this far ahead of the clock.
constexpr int64_t kSoundLeadMs = 100;
// Read errors in a row after which the rest of the file counts as missing.
constexpr int kMaxReadErrors = 1000;
// A sound device that takes nothing for this long is given up.
constexpr int kDeviceStallMs = 3000;

QString avError(int e) {
  char b[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(e, b, sizeof b);
  return QString::fromUtf8(b);
}

// What the decode thread tells the GUI thread.
struct PlayerNote : QEvent {
  enum Kind { Opened, Failed, Damaged, Ended };
  PlayerNote(QEvent::Type t, int runId, Kind k) : QEvent(t), run(runId), kind(k) {}
  int run;
  Kind kind;
  bool hasAudio = false;
  bool hasVideo = false;
  int error = 0;
  QString text;
};

// One stream of the file and its decoder.
struct StreamDecoder {
  int index = -1;
  AVCodecContext* dec = nullptr;
  AVRational tb{0, 1};
  ~StreamDecoder() { avcodec_free_context(&dec); }
  bool valid() const { return dec != nullptr; }
  bool open(AVFormatContext* fmt, AVMediaType type, QString* why) {
    const AVCodec* codec = nullptr;
    const int i = av_find_best_stream(fmt, type, -1, -1, &codec, 0);
    if (i < 0 || !codec) return false;
    // A song's cover is not a film.
    if (type == AVMEDIA_TYPE_VIDEO && (fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return false;
    dec = avcodec_alloc_context3(codec);
    int r = dec ? avcodec_parameters_to_context(dec, fmt->streams[i]->codecpar) : AVERROR(ENOMEM);
    // One thread, the player's: frame threads would each hold a picture
    // back, and the pictures must come out before the sound played ahead
    // reaches them.
    if (r >= 0) dec->thread_count = 1;
    if (r >= 0) r = avcodec_open2(dec, codec, nullptr);
    if (r < 0) {
      *why = QStringLiteral("%1 decoder %2: %3")
                 .arg(QString::fromUtf8(av_get_media_type_string(type)), QString::fromUtf8(codec->name), avError(r));
      avcodec_free_context(&dec);
      return false;
    }
    index = i;
    tb = fmt->streams[i]->time_base;
    return true;
  }
  void flush() {
    if (dec) avcodec_flush_buffers(dec);
  }
};

struct Input {
  AVFormatContext* fmt = nullptr;
  StreamDecoder audio;
  StreamDecoder video;
  int64_t startMs = 0;  // the file's first time, shown as 0
  ~Input() { avformat_close_input(&fmt); }
  // NoError, or the error and why.
  int open(const QString& file, QString* why) {
    int r = avformat_open_input(&fmt, file.toUtf8().constData(), nullptr, nullptr);
    if (r < 0) {
      *why = QStringLiteral("cannot open the file: %1").arg(avError(r));
      return r == AVERROR(ENOENT) || r == AVERROR(EACCES) || r == AVERROR(EISDIR) ? QmlAVPlayer::ResourceError
                                                                                  : QmlAVPlayer::FormatError;
    }
    if ((r = avformat_find_stream_info(fmt, nullptr)) < 0) {
      *why = QStringLiteral("no stream found: %1").arg(avError(r));
      return QmlAVPlayer::FormatError;
    }
    QString audioWhy, videoWhy;
    audio.open(fmt, AVMEDIA_TYPE_AUDIO, &audioWhy);
    video.open(fmt, AVMEDIA_TYPE_VIDEO, &videoWhy);
    QStringList failed;
    for (const QString& w : {audioWhy, videoWhy})
      if (!w.isEmpty()) failed << w;
    // Played without a stream whose decoder fails: why goes to the log.
    *why = failed.join(QStringLiteral("; "));
    if (!audio.valid() && !video.valid()) {
      *why = QStringLiteral("no stream that can be played") + (failed.isEmpty() ? QString() : QStringLiteral("; ") + *why);
      return QmlAVPlayer::FormatError;
    }
    if (fmt->start_time != AV_NOPTS_VALUE) startMs = fmt->start_time / 1000;
    return QmlAVPlayer::NoError;
  }
  // A frame's time in ms from the file's start; -1 when it has none.
  int64_t msOf(const AVFrame* f, const StreamDecoder& s) const {
    const int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return -1;
    return std::max<int64_t>(0, av_rescale_q(pts, s.tb, AVRational{1, 1000}) - startMs);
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

// The sound device of one play, fed in push mode from the decode thread
// (where it lives); not ready when none opens.
class Speaker {
 public:
  ~Speaker() { close(); }
  bool open(int rate, int channels) {
    QAudioFormat qf;
    qf.setSampleRate(rate);
    qf.setChannelCount(channels);
    qf.setSampleSize(16);
    qf.setSampleType(QAudioFormat::SignedInt);
    qf.setByteOrder(QAudioFormat::LittleEndian);
    qf.setCodec("audio/pcm");
    bytesPerMs_ = rate * channels * 2 / 1000.0;
    out_ = std::make_unique<QAudioOutput>(qf);
    start();
    return ready();
  }
  bool ready() const { return io_ != nullptr; }
  void suspend() {
    if (io_) out_->suspend();
  }
  void resume() {
    if (io_) out_->resume();
  }
  // Drops what waits in the device (a seek).
  void drop() {
    if (!io_) return;
    out_->stop();
    start();
  }
  // Sound written and not yet played.
  int64_t bufferedMs() const {
    if (!io_ || bytesPerMs_ <= 0) return 0;
    const int queued = out_->bufferSize() - out_->bytesFree();
    return queued > 0 ? static_cast<int64_t>(queued / bytesPerMs_) : 0;
  }
  // Bytes the device took now.
  int writeSome(const char* data, int n) {
    const qint64 w = io_ ? io_->write(data, n) : 0;
    return w > 0 ? static_cast<int>(w) : 0;
  }
  void close() {
    if (out_) out_->stop();
    out_.reset();
    io_ = nullptr;
  }

 private:
  void start() {
    io_ = out_->start();
    if (io_ && out_->error() != QAudio::NoError) io_ = nullptr;
  }
  std::unique_ptr<QAudioOutput> out_;
  QIODevice* io_ = nullptr;
  double bytesPerMs_ = 0;
};

}  // namespace playback

using namespace playback;

// The decode thread's side of one play: reads the file, decodes its sound
// and pictures, plays the sound, queues the pictures and keeps the clock.
class QmlAVPlayer::Playback {
 public:
  Playback(QmlAVPlayer* player, int runId) : p_(player), run_(runId) {}
  ~Playback() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
  }
  void run(const QString& file);

 private:
  void note(PlayerNote::Kind kind, int error = 0, const QString& text = QString());
  void damaged(const QString& why);
  bool interrupted() const { return p_->stopFlag_.load() || p_->seekMs_.load() >= 0; }
  // Waits one tick, keeping the sound device's thread events going.
  void idle();
  // While paused: the device stands still (the player holds the clock).
  // False when a stop or a seek ends the wait; `waited` tells whether it
  // was paused.
  bool holdWhilePaused(bool* waited = nullptr);
  void enterPause();
  void leavePause();
  void seekTo(int64_t to);
  void readStep(bool picturesOnly);
  void decode(StreamDecoder& s, const AVPacket* pkt);
  void onAudio(AVFrame* f);
  void onVideo(AVFrame* f);
  bool toImage(const AVFrame* f, QImage* out);
  // The first sound or picture after a start or a seek starts the clock.
  void outputAt(int64_t endMs);
  bool finished();

  QmlAVPlayer* const p_;
  const int run_;
  Input in_;
  Speaker speaker_;
  Statistics stats_;
  AudioFormat played_;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int64_t frameMs_ = 40;         // a picture's time when the file does not say
  int64_t clockFrom_ = 0;        // where the clock starts at the next output
  bool clockWaits_ = true;       // nothing output since the start or the seek
  int64_t audioSkipBefore_ = -1;  // after a seek: what ends before it is not played
  int64_t videoSkipBefore_ = -1;
  bool pictureShown_ = false;  // a picture was queued since the start or the seek
  int64_t audioEndMs_ = -1;    // the end of the last sound output
  int64_t outEndMs_ = -1;      // the end of the last output of either kind
  bool eof_ = false;
  bool inPause_ = false;
  bool preview_ = false;      // paused after a seek: the picture there is still to show
  int64_t reseekAt_ = -1;     // the preview read on: play resumes from a fresh seek
  int readErrors_ = 0;        // in a row
  bool damaged_ = false;
};

void QmlAVPlayer::Playback::note(PlayerNote::Kind kind, int error, const QString& text) {
  auto* e = new PlayerNote(QmlAVPlayer::eventType(), run_, kind);
  e->hasAudio = in_.audio.valid();
  e->hasVideo = in_.video.valid();
  e->error = error;
  e->text = text;
  p_->post(e);
}

void QmlAVPlayer::Playback::damaged(const QString& why) {
  if (damaged_) return;
  damaged_ = true;
  qWarning("media player: the file is damaged (%s); the damaged part is skipped", qPrintable(why));
  note(PlayerNote::Damaged, QmlAVPlayer::FormatError, why);
}

void QmlAVPlayer::Playback::idle() {
  if (speaker_.ready()) QCoreApplication::processEvents(QEventLoop::AllEvents, kTickMs / 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
}

void QmlAVPlayer::Playback::enterPause() {
  if (inPause_) return;
  inPause_ = true;
  speaker_.suspend();
}

void QmlAVPlayer::Playback::leavePause() {
  if (!inPause_) return;
  inPause_ = false;
  speaker_.resume();
}

bool QmlAVPlayer::Playback::holdWhilePaused(bool* waited) {
  while (p_->paused_.load()) {
    if (interrupted()) return false;
    if (waited) *waited = true;
    enterPause();
    idle();
  }
  if (interrupted()) return false;
  leavePause();
  return true;
}

void QmlAVPlayer::Playback::seekTo(int64_t to) {
  const int r = av_seek_frame(in_.fmt, -1, (to + in_.startMs) * (AV_TIME_BASE / 1000), AVSEEK_FLAG_BACKWARD);
  if (r < 0) qWarning("media player: seek to %lld ms: %s", static_cast<long long>(to), qPrintable(avError(r)));
  in_.audio.flush();
  in_.video.flush();
  p_->pictures_.clear();
  speaker_.drop();
  if (inPause_) speaker_.suspend();
  audioSkipBefore_ = videoSkipBefore_ = to;
  pictureShown_ = false;
  audioEndMs_ = outEndMs_ = -1;
  eof_ = false;
  readErrors_ = 0;
  clockFrom_ = to;
  clockWaits_ = true;
  p_->clock_.set(to, false);
  preview_ = (inPause_ || p_->paused_.load()) && in_.video.valid();
  reseekAt_ = -1;
  // Done; a newer seek stays for the next round.
  int64_t expected = to;
  p_->seekMs_.compare_exchange_strong(expected, -1);
}

void QmlAVPlayer::Playback::outputAt(int64_t endMs) {
  if (clockWaits_) {
    clockWaits_ = false;
    p_->clock_.set(clockFrom_, true);
  }
  outEndMs_ = std::max(outEndMs_, endMs);
}

void QmlAVPlayer::Playback::readStep(bool picturesOnly) {
  const int r = av_read_frame(in_.fmt, pkt_);
  if (r == AVERROR(EAGAIN)) {
    idle();
    return;
  }
  if (r < 0) {
    if (r != AVERROR_EOF && ++readErrors_ < kMaxReadErrors) {
      damaged(QStringLiteral("read: %1").arg(avError(r)));
      return;
    }
    if (r != AVERROR_EOF) damaged(QStringLiteral("read: %1").arg(avError(r)));
    // The end: what the decoders still hold comes out.
    eof_ = true;
    if (!picturesOnly && in_.audio.valid()) decode(in_.audio, nullptr);
    if (in_.video.valid() && !interrupted()) decode(in_.video, nullptr);
    preview_ = false;
    return;
  }
  readErrors_ = 0;
  if (pkt_->stream_index == in_.video.index && in_.video.valid()) {
    decode(in_.video, pkt_);
  } else if (pkt_->stream_index == in_.audio.index && in_.audio.valid() && !picturesOnly) {
    decode(in_.audio, pkt_);
  }
  av_packet_unref(pkt_);
}

void QmlAVPlayer::Playback::decode(StreamDecoder& s, const AVPacket* pkt) {
  int r = avcodec_send_packet(s.dec, pkt);
  if (r < 0 && r != AVERROR_EOF && r != AVERROR(EAGAIN)) damaged(QStringLiteral("decode: %1").arg(avError(r)));
  while (!interrupted()) {
    r = avcodec_receive_frame(s.dec, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      damaged(QStringLiteral("decode: %1").arg(avError(r)));
      break;
    }
    if (&s == &in_.audio) {
      onAudio(frame_);
    } else {
      onVideo(frame_);
    }
    av_frame_unref(frame_);
    // A preview needs one picture.
    if (preview_ && pictureShown_) break;
  }
}

void QmlAVPlayer::Playback::onAudio(AVFrame* f) {
  const int64_t atMs = in_.msOf(f, in_.audio);
  const int64_t startMs = atMs >= 0 ? atMs : std::max<int64_t>(0, audioEndMs_);
  const int64_t endMs = startMs + int64_t(f->nb_samples) * 1000 / std::max(1, f->sample_rate);
  if (audioSkipBefore_ >= 0 && endMs <= audioSkipBefore_) return;
  audioSkipBefore_ = -1;
  AudioFrame frame = frameOf(f);
  if (!frame.isValid()) return;
  p_->runFilters(&stats_, &frame);
  const QByteArray pcm = frame.to(played_).data();
  outputAt(endMs);
  audioEndMs_ = endMs;
  if (!speaker_.ready()) {
    // No device: the sound is let go at the clock's pace.
    while (startMs - p_->clock_.now() > kSoundLeadMs) {
      if (!holdWhilePaused()) return;
      idle();
    }
    return;
  }
  int done = 0;
  QElapsedTimer stall;
  stall.start();
  while (done < pcm.size()) {
    bool waited = false;
    if (!holdWhilePaused(&waited)) return;
    const int n = speaker_.writeSome(pcm.constData() + done, pcm.size() - done);
    if (n > 0 || waited) stall.restart();
    done += n;
    if (done >= pcm.size()) break;
    if (stall.elapsed() > kDeviceStallMs) {
      // The rest plays on the steady clock, without sound.
      qWarning("media player: the sound device took nothing for %d ms; the sound is no longer played", kDeviceStallMs);
      speaker_.close();
      return;
    }
    idle();
  }
  // Keep the clock with what the device plays.
  const int64_t device = endMs - speaker_.bufferedMs();
  if (p_->clock_.advancing() && std::abs(device - p_->clock_.now()) > kDriftMs) p_->clock_.set(device, true);
}

bool QmlAVPlayer::Playback::toImage(const AVFrame* f, QImage* out) {
  const int w = f->width, h = f->height;
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  if (w < 1 || h < 1 || fmt == AV_PIX_FMT_NONE) return false;
  // Pixels that are not square are shown at the picture's shape.
  int ow = w;
  const AVRational sar = f->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) ow = std::max<int>(2, int(std::lround(double(w) * sar.num / sar.den)));
  if (ow > 16384) return false;
  sws_ = sws_getCachedContext(sws_, w, h, fmt, ow, h, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  // The picture's matrix; unnamed: BT.601 for SD, BT.709 for HD.
  int cs = f->colorspace;
  if (cs == AVCOL_SPC_UNSPECIFIED || cs == AVCOL_SPC_RGB || cs > AVCOL_SPC_BT2020_CL)
    cs = (w > 1024 || h > 576) ? SWS_CS_ITU709 : SWS_CS_ITU601;
  const int fullRange = f->color_range == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P ||
                        fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P;
  sws_setColorspaceDetails(sws_, sws_getCoefficients(cs), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);
  QImage img(ow, h, QImage::Format_RGB32);
  if (img.isNull()) return false;
  uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(img.bytesPerLine()), 0, 0, 0};
  if (sws_scale(sws_, f->data, f->linesize, 0, h, dst, dstStride) <= 0) return false;
  *out = std::move(img);
  return true;
}

void QmlAVPlayer::Playback::onVideo(AVFrame* f) {
  const int64_t atMs = in_.msOf(f, in_.video);
  const int64_t startMs = atMs >= 0 ? atMs : std::max<int64_t>(0, outEndMs_);
  const int64_t lenMs = f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, in_.video.tb, AVRational{1, 1000}) : frameMs_;
  const int64_t endMs = startMs + std::max<int64_t>(1, lenMs);
  if (videoSkipBefore_ >= 0 && endMs <= videoSkipBefore_) return;
  videoSkipBefore_ = -1;
  // Late (the decoder could not keep up): not converted, a later one is due.
  if (pictureShown_ && p_->clock_.advancing() && endMs < p_->clock_.now() - kLateMs) return;
  QImage image;
  if (!toImage(f, &image)) {
    damaged(QStringLiteral("picture of %1x%2 in format %3 cannot be shown").arg(f->width).arg(f->height).arg(f->format));
    return;
  }
  const auto bytes = static_cast<size_t>(image.sizeInBytes());
  while (!p_->pictures_.waitRoom(bytes, kTickMs)) {
    if (interrupted()) return;
    if (p_->paused_.load()) {
      enterPause();
    } else {
      leavePause();
    }
    if (speaker_.ready()) QCoreApplication::processEvents(QEventLoop::AllEvents, kTickMs / 2);
  }
  if (interrupted()) return;
  // Paused on a place before the first picture: that picture shows there.
  const int64_t showAt = preview_ && !pictureShown_ ? std::min(startMs, clockFrom_) : startMs;
  p_->pictures_.push(QueuedPicture{showAt, std::move(image)});
  pictureShown_ = true;
  outputAt(endMs);
}

bool QmlAVPlayer::Playback::finished() {
  // Played out: every picture taken, the sound's end reached on the clock.
  if (!p_->pictures_.empty()) return false;
  if (audioEndMs_ >= 0 && p_->clock_.now() < audioEndMs_) return false;
  return true;
}

void QmlAVPlayer::Playback::run(const QString& file) {
  QString why;
  const int err = in_.open(file, &why);
  if (err != NoError) {
    qWarning("media player: %s cannot be played: %s", qPrintable(file), qPrintable(why));
    note(PlayerNote::Failed, err, why);
    return;
  }
  if (!why.isEmpty()) qWarning("media player: %s: %s", qPrintable(file), qPrintable(why));
  if (in_.fmt->duration > 0) p_->durationMs_.store(in_.fmt->duration / 1000);
  if (in_.video.valid()) {
    const AVRational rate = av_guess_frame_rate(in_.fmt, in_.fmt->streams[in_.video.index], nullptr);
    if (rate.num > 0 && rate.den > 0) frameMs_ = std::max<int64_t>(1, int64_t(1000) * rate.den / rate.num);
  }
  if (in_.audio.valid()) {
    stats_.audio_only.sample_rate = in_.audio.dec->sample_rate;
    stats_.audio_only.channels = in_.audio.dec->ch_layout.nb_channels;
    played_.setSampleRate(stats_.audio_only.sample_rate);
    played_.setChannelLayout(stats_.audio_only.channels == 1 ? AudioFormat::ChannelLayout_Mono
                                                             : AudioFormat::ChannelLayout_Stereo);
    played_.setSampleFormat(AudioFormat::SampleFormat_Signed16);
    speaker_.open(played_.sampleRate(), played_.channels());
  }
  pkt_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!pkt_ || !frame_) return;
  p_->clock_.set(0, false);
  p_->clockLive_.store(true);
  note(PlayerNote::Opened);

  while (!p_->stopFlag_.load()) {
    const int64_t to = p_->seekMs_.load();
    if (to >= 0) {
      seekTo(to);
      continue;
    }
    if (p_->paused_.load()) {
      enterPause();
      if (preview_ && !eof_) {
        readStep(true);
        if (pictureShown_ || eof_) {
          preview_ = false;
          reseekAt_ = clockFrom_;
        }
      } else {
        idle();
      }
      continue;
    }
    if (reseekAt_ >= 0) {
      // The preview read past the place paused on: play from a fresh seek
      // there, so the sound after it plays too.
      seekTo(reseekAt_);
      preview_ = false;
    }
    leavePause();
    if (!eof_) {
      readStep(false);
      continue;
    }
    if (finished()) break;
    idle();
  }
  speaker_.close();
  if (!p_->stopFlag_.load() && p_->seekMs_.load() < 0) {
    // Played to the end (or to where a damaged file stops).
    const int64_t d = p_->durationMs_.load();
    p_->positionMs_.store(damaged_ || d <= 0 ? std::max<int64_t>(0, p_->clock_.now()) : d);
  }
  p_->clockLive_.store(false);
}

QmlAVPlayer::QmlAVPlayer(QObject* parent)
    : QObject(parent), ticker_(new QTimer(this)), presenter_(new QTimer(this)) {
  ticker_->setInterval(100);
  connect(ticker_, &QTimer::timeout, this, &QmlAVPlayer::refreshTimes);
  presenter_->setInterval(kTickMs);
  presenter_->setTimerType(Qt::PreciseTimer);
  connect(presenter_, &QTimer::timeout, this, &QmlAVPlayer::presentDue);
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
  if (hasAudio_ || hasVideo_) {
    hasAudio_ = hasVideo_ = false;
    emit mediaInfoChanged();
  }
  setError(NoError, QString());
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
  const int64_t d = durationMs_.load();
  int64_t p = positionMs_.load();
  if (clockLive_.load() && seekMs_.load() < 0) p = clock_.now();
  p = std::max<int64_t>(0, d > 0 ? std::min(p, d) : p);
  if (d != shownDuration_) {
    shownDuration_ = d;
    emit durationChanged();
  }
  if (p != shownPosition_) {
    shownPosition_ = p;
    emit positionChanged();
  }
}

void QmlAVPlayer::presentDue() {
  // A seek not done yet: what waits is from before it.
  if (!clockLive_.load() || seekMs_.load() >= 0) return;
  QImage due;
  if (!pictures_.takeDue(clock_.now(), &due)) return;
  // The times move in step with the picture.
  refreshTimes();
  setFrame(due);
}

void QmlAVPlayer::setFrame(const QImage& image) {
  if (image.isNull() && frame_.isNull()) return;
  frame_ = image;
  emit videoFrameChanged();
}

void QmlAVPlayer::setError(int code, const QString& text) {
  if (code == error_ && text == errorString_) return;
  error_ = code;
  errorString_ = text;
  emit errorChanged();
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
  clock_.hold(false);
  if (thread_ && playing_.load()) {
    if (wasPaused) emit playbackStateChanged();
    return;
  }
  joinThread();
  if (!source_.isValid()) return;
  const QString file = source_.isLocalFile() ? source_.toLocalFile() : source_.toString();
  // Played to the end: a new play starts from the beginning unless a seek
  // chose another place.
  if (seekMs_.load() < 0 && durationMs_.load() > 0 && positionMs_.load() >= durationMs_.load()) seekMs_.store(0);
  setError(NoError, QString());
  stopFlag_.store(false);
  playing_.store(true);
  runDone_.store(false);
  ticker_->start();
  presenter_->start();
  emit playingChanged();
  emit playbackStateChanged();
  const int id = ++runId_;
  thread_.reset(QThread::create([this, file, id] { run(file, id); }));
  thread_->setObjectName(QStringLiteral("player"));
  thread_->start();
}

void QmlAVPlayer::pause() {
  if (!playing_.load() || paused_.exchange(true)) return;
  // The clock stops now; the decode thread stops the device at its next look.
  clock_.hold(true);
  refreshTimes();
  emit playbackStateChanged();
}

void QmlAVPlayer::stop() {
  stopFlag_.store(true);
  joinThread();
  paused_.store(false);
  ticker_->stop();
  presenter_->stop();
  pictures_.clear();
  clockLive_.store(false);
  setFrame(QImage());
  if (playing_.exchange(false)) {
    // Stopped by the user: the next play starts from the beginning.
    positionMs_.store(0);
    seekMs_.store(-1);
    refreshTimes();
    emit playingChanged();
    emit playbackStateChanged();
  }
}

void QmlAVPlayer::run(const QString& file, int runId) {
  {
    Playback playback(this, runId);
    playback.run(file);
  }
  if (!stopFlag_.load()) {
    // To the GUI thread: the end of the file was played.
    post(new PlayerNote(eventType(), runId, PlayerNote::Ended));
  }
  runDone_.store(true, std::memory_order_release);  // the thread's last touch of the player
}

void QmlAVPlayer::post(QEvent* e) {
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

void QmlAVPlayer::joinThread() {
  if (thread_) {
    thread_->wait();
    // Pairs with the thread's last store: what it did is seen from here on
    // (the wait inside Qt gives that too, but out of a checker's sight).
    (void)runDone_.load(std::memory_order_acquire);
  }
  thread_.reset();
}

QEvent::Type QmlAVPlayer::eventType() {
  static const int t = QEvent::registerEventType();
  return static_cast<QEvent::Type>(t);
}

bool QmlAVPlayer::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);  // before anything of the event is read
  if (e->type() != eventType()) return QObject::event(e);
  const auto* n = static_cast<PlayerNote*>(e);
  // A note of a play that was stopped since.
  if (n->run != runId_) return true;
  switch (n->kind) {
    case PlayerNote::Opened:
      if (n->hasAudio != hasAudio_ || n->hasVideo != hasVideo_) {
        hasAudio_ = n->hasAudio;
        hasVideo_ = n->hasVideo;
        emit mediaInfoChanged();
      }
      refreshTimes();
      break;
    case PlayerNote::Failed:
    case PlayerNote::Damaged:
      if (error_ == NoError) setError(n->error, n->text);
      break;
    case PlayerNote::Ended:
      ticker_->stop();
      presenter_->stop();
      presentDue();
      paused_.store(false);
      refreshTimes();
      if (playing_.exchange(false)) {
        emit playingChanged();
        emit playbackStateChanged();
      }
      emit stopped();
      break;
  }
  return true;
}

}  // namespace QtAV
