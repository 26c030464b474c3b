#pragma once
// What the media player's decode thread and the GUI thread share while a
// file plays: the play clock that the sound and the pictures follow, and the
// short queue of decoded pictures waiting for their time.
#include <QImage>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace QtAV {

// The media time being played, in milliseconds. It runs with the steady
// clock from the place it was set, while it is started (the decode thread
// starts it at the first sound or picture after a start or a seek) and not
// held (the player holds it while paused). The decode thread also pulls it
// to the sound device's time.
class PlayClock {
 public:
  using Steady = std::chrono::steady_clock;

  // Any thread.
  void set(int64_t ms, bool started);
  void hold(bool held);
  int64_t now() const;
  bool advancing() const;

 private:
  int64_t at(Steady::time_point t) const;  // needs mu_

  mutable std::mutex mu_;
  int64_t baseMs_ = 0;        // under mu_
  Steady::time_point since_;  // under mu_: when baseMs_ was the time
  bool started_ = false;      // under mu_
  bool held_ = false;         // under mu_
};

// A decoded picture and the media time it is shown from.
struct QueuedPicture {
  int64_t ptsMs = 0;
  QImage image;
};

// Pictures decoded ahead of the clock. The decode thread waits for room
// (a few pictures, and no more than a byte budget), so memory stays bounded
// whatever the file's size; the GUI thread takes the one due.
class PictureQueue {
 public:
  static constexpr size_t kMaxPictures = 8;
  static constexpr size_t kMaxBytes = 48u << 20;

  // Decode thread: true when a picture of that many bytes fits now, else
  // after waiting up to `ms` for the GUI to take one.
  bool waitRoom(size_t bytes, int ms);
  void push(QueuedPicture p);
  void clear();
  bool empty() const;
  size_t size() const;

  // GUI thread: moves out the newest picture whose time has come (those
  // before it are dropped, they are late); false when none is due.
  bool takeDue(int64_t nowMs, QImage* out);

 private:
  bool fits(size_t bytes) const;  // needs mu_

  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<QueuedPicture> pictures_;  // under mu_, in time order
  size_t bytes_ = 0;                    // under mu_
};

}  // namespace QtAV
