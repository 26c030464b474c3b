#pragma once
// The QML media player of the client ("MediaPlayer" in QML): plays
// `source` (FFmpeg decodes on the player's thread, Qt Multimedia's
// QAudioOutput plays the sound) and runs each decoded audio frame through
// `audioFilters` on that thread before it is played. The pictures go to the
// video outputs bound to the player ("VideoOutput2"), each at its time on
// the play clock, which follows the sound device (or the steady clock for a
// file without sound). `position` and `duration` are in milliseconds;
// `seek` moves the play point, also while paused (the picture there is
// shown) or stopped (the next play starts there). A file that cannot be
// played, or is damaged on the way, sets `error`. A filter must leave the
// list before it is destroyed (the player's own children go after the
// player has stopped).
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QQmlListProperty>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>

#include "PlaybackSync.h"
#include "QtAV/AudioFilter.h"

QT_FORWARD_DECLARE_CLASS(QThread)
QT_FORWARD_DECLARE_CLASS(QTimer)

namespace QtAV {

class QmlAVPlayer : public QObject {
  Q_OBJECT
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QQmlListProperty<QtAV::AudioFilter> audioFilters READ audioFilters)
  Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
  Q_PROPERTY(int playbackState READ playbackState NOTIFY playbackStateChanged)
  Q_PROPERTY(int position READ position NOTIFY positionChanged)
  Q_PROPERTY(int duration READ duration NOTIFY durationChanged)
  Q_PROPERTY(bool hasAudio READ hasAudio NOTIFY mediaInfoChanged)
  Q_PROPERTY(bool hasVideo READ hasVideo NOTIFY mediaInfoChanged)
  Q_PROPERTY(int error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString errorString READ errorString NOTIFY errorChanged)

 public:
  explicit QmlAVPlayer(QObject* parent = nullptr);
  ~QmlAVPlayer() override;

  QUrl source() const { return source_; }
  void setSource(const QUrl& url);
  QQmlListProperty<AudioFilter> audioFilters();
  bool isPlaying() const { return playing_.load(); }
  // As the media player's states: 0 stopped, 1 playing, 2 paused.
  enum PlaybackState { StoppedState = 0, PlayingState = 1, PausedState = 2 };
  Q_ENUM(PlaybackState)
  int playbackState() const;
  int position() const { return static_cast<int>(shownPosition_); }
  int duration() const { return static_cast<int>(shownDuration_); }
  // What the file being played holds (known once it has been opened).
  bool hasAudio() const { return hasAudio_; }
  bool hasVideo() const { return hasVideo_; }
  // ResourceError: the file cannot be opened; FormatError: it holds nothing
  // playable, or is damaged (some of it was not played).
  enum Error { NoError = 0, ResourceError = 1, FormatError = 2 };
  Q_ENUM(Error)
  int error() const { return error_; }
  QString errorString() const { return errorString_; }
  // The picture due now (GUI thread); null before the first, after a stop
  // and for a file without pictures. Shared, not copied.
  QImage videoFrame() const { return frame_; }

  void addAudioFilter(AudioFilter* f);
  // Returns once the decode thread no longer uses the filter.
  void removeAudioFilter(AudioFilter* f);

  Q_INVOKABLE void play();
  Q_INVOKABLE void pause();
  Q_INVOKABLE void stop();
  // Negative positions go to the start, past the end to the end.
  Q_INVOKABLE void seek(int ms);

 signals:
  void sourceChanged();
  void playingChanged();
  void playbackStateChanged();
  void positionChanged();
  void durationChanged();
  void mediaInfoChanged();
  void errorChanged();
  // videoFrame() changed (GUI thread).
  void videoFrameChanged();
  // The end of the file was played, or the file could not be (decode
  // thread side, queued to the GUI).
  void stopped();

 protected:
  bool event(QEvent* e) override;

 private:
  class Playback;
  static QEvent::Type eventType();
  // Decode thread: hands a note to the GUI thread.
  void post(QEvent* e);
  // GUI side: shows the clock's position and the file's duration.
  void refreshTimes();
  // GUI side: shows the picture whose time has come.
  void presentDue();
  void setFrame(const QImage& image);
  void setError(int code, const QString& text);
  void joinThread();
  void run(const QString& file, int runId);
  void runFilters(class Statistics* st, class AudioFrame* frame);
  static void appendFilter(QQmlListProperty<AudioFilter>* l, AudioFilter* f);
  static int filterCount(QQmlListProperty<AudioFilter>* l);
  static AudioFilter* filterAt(QQmlListProperty<AudioFilter>* l, int i);
  static void clearFilters(QQmlListProperty<AudioFilter>* l);

  QUrl source_;
  std::mutex filtersMu_;  // filters_; held while the decode thread runs them
  QList<AudioFilter*> filters_;
  std::unique_ptr<QThread> thread_;
  std::atomic<bool> stopFlag_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> runDone_{true};
  std::atomic<int64_t> positionMs_{0};  // when the clock does not tell it
  std::atomic<int64_t> durationMs_{0};
  std::atomic<int64_t> seekMs_{-1};     // a seek the decode thread has not done yet
  std::atomic<bool> clockLive_{false};  // the decode thread keeps clock_
  PlayClock clock_;
  PictureQueue pictures_;
  // GUI thread only.
  int64_t shownPosition_ = 0;
  int64_t shownDuration_ = 0;
  bool hasAudio_ = false;
  bool hasVideo_ = false;
  int error_ = NoError;
  QString errorString_;
  QImage frame_;
  int runId_ = 0;  // the current play; notes of earlier ones are dropped
  QTimer* ticker_ = nullptr;     // the times
  QTimer* presenter_ = nullptr;  // the pictures
};

}  // namespace QtAV
