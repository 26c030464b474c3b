#pragma once
// The QML media player of the client ("MediaPlayer" in QML): plays the
// audio of `source` (FFmpeg decodes, Qt Multimedia's QAudioOutput plays) and
// runs each decoded frame through `audioFilters` on its audio thread before
// it is played. `position` and `duration` are in milliseconds; `seek` moves
// the play point, also while paused or stopped (the next play starts there). A filter must leave the list before it is destroyed (the
// player's own children go after the player has stopped).
#include <QEvent>
#include <QObject>
#include <QQmlListProperty>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>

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

  void addAudioFilter(AudioFilter* f);
  // Returns once the audio thread no longer uses the filter.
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
  // The end of the file was played (audio thread side, queued to the GUI).
  void stopped();

 protected:
  bool event(QEvent* e) override;

 private:
  static QEvent::Type endEventType();
  // GUI side: shows the audio thread's position and duration.
  void refreshTimes();
  void joinAudioThread();
  void run(const QString& file);
  void runFilters(class Statistics* st, class AudioFrame* frame);
  static void appendFilter(QQmlListProperty<AudioFilter>* l, AudioFilter* f);
  static int filterCount(QQmlListProperty<AudioFilter>* l);
  static AudioFilter* filterAt(QQmlListProperty<AudioFilter>* l, int i);
  static void clearFilters(QQmlListProperty<AudioFilter>* l);

  QUrl source_;
  std::mutex filtersMu_;  // filters_; held while the audio thread runs them
  QList<AudioFilter*> filters_;
  std::unique_ptr<QThread> thread_;
  std::atomic<bool> stopFlag_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> runDone_{true};
  std::atomic<int64_t> positionMs_{0};  // written by the audio thread
  std::atomic<int64_t> durationMs_{0};
  std::atomic<int64_t> seekMs_{-1};     // a seek the audio thread has not done yet
  int64_t shownPosition_ = 0;
  int64_t shownDuration_ = 0;
  QTimer* ticker_ = nullptr;
};

}  // namespace QtAV
