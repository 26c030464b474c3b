#pragma once
// Base of the filters a player runs on each decoded audio frame (on its
// audio thread), in the order they were installed.
#include <QObject>

namespace QtAV {

class AudioFrame;
class Statistics;

class AudioFilter : public QObject {
  Q_OBJECT
 public:
  explicit AudioFilter(QObject* parent = nullptr) : QObject(parent) {}
  // The player's entry: runs process() on the frame.
  void apply(Statistics* statistics, AudioFrame* frame) { process(statistics, frame); }

 protected:
  virtual void process(Statistics* statistics, AudioFrame* frame) = 0;
};

}  // namespace QtAV
