#pragma once
// Audio filter for the QML media players ("QLAudioQMLFilter" 1.0): each
// decoded frame is converted to signed 16-bit PCM at the stream's rate and
// channels, scaled by `volume` and optionally written to `dumpPath`. With
// output "zrmkkit" the scaled copy goes into an external audio stream of the
// call (made on the first frame, removed with the filter) and the player's
// own frame is silenced, so the class hears the media through the call.
// process() runs on the player's audio thread, the setters on the GUI thread.
#include <QString>
#include <QtAV/AudioFilter.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

class HXExternalAudioStreamProtocol;
class ZRMCallManagerProtocol;

class QLAudioQMLFilter : public QtAV::AudioFilter {
  Q_OBJECT
  Q_PROPERTY(QString dumpPath READ dumpPath WRITE setDumpPath)
  Q_PROPERTY(QString output READ output WRITE setOutput)
  Q_PROPERTY(double volume READ volume WRITE setVolume)

 public:
  explicit QLAudioQMLFilter(QObject* parent = nullptr);
  ~QLAudioQMLFilter() override;

  QString dumpPath() const;
  // Ignored once the dump file is open.
  void setDumpPath(const QString& path);
  QString output() const;
  // Ignored once the call's stream exists.
  void setOutput(const QString& output);
  double volume() const { return volume_.load(); }
  void setVolume(double v) { volume_.store(v); }

 protected:
  void process(QtAV::Statistics* statistics, QtAV::AudioFrame* frame) override;

 private:
  void reportFailure();

  mutable std::mutex mu_;  // dumpPath_, output_, dumpFile_, stream_
  QString dumpPath_;
  QString output_;
  FILE* dumpFile_ = nullptr;
  std::atomic<double> volume_{0.5};
  std::shared_ptr<HXExternalAudioStreamProtocol> stream_;
  std::weak_ptr<ZRMCallManagerProtocol> streamOwner_;  // removes the stream
  int64_t lastFailureMs_ = 0;  // audio thread only
  bool failedBefore_ = false;
};
