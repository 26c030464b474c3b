#pragma once
// The QML media player of the client ("MediaPlayer" in QML): plays the
// audio of `source` (FFmpeg decodes, Qt Multimedia's QAudioOutput plays) and
// runs each decoded frame through `audioFilters` on its audio thread before
// it is played. A filter must leave the list before it is destroyed (the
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

namespace QtAV {

class QmlAVPlayer : public QObject {
  Q_OBJECT
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QQmlListProperty<QtAV::AudioFilter> audioFilters READ audioFilters)
  Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)

 public:
  explicit QmlAVPlayer(QObject* parent = nullptr);
  ~QmlAVPlayer() override;

  QUrl source() const { return source_; }
  void setSource(const QUrl& url);
  QQmlListProperty<AudioFilter> audioFilters();
  bool isPlaying() const { return playing_.load(); }

  void addAudioFilter(AudioFilter* f);
  // Returns once the audio thread no longer uses the filter.
  void removeAudioFilter(AudioFilter* f);

  Q_INVOKABLE void play();
  Q_INVOKABLE void pause();
  Q_INVOKABLE void stop();

 signals:
  void sourceChanged();
  void playingChanged();
  // The end of the file was played (audio thread side, queued to the GUI).
  void stopped();

 protected:
  bool event(QEvent* e) override;

 private:
  static QEvent::Type endEventType();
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
};

}  // namespace QtAV
