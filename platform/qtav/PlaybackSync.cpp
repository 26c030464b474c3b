#include "PlaybackSync.h"

namespace QtAV {

int64_t PlayClock::at(Steady::time_point t) const {
  if (!started_ || held_) return baseMs_;
  return baseMs_ + std::chrono::duration_cast<std::chrono::milliseconds>(t - since_).count();
}

void PlayClock::set(int64_t ms, bool started) {
  std::lock_guard<std::mutex> g(mu_);
  baseMs_ = ms;
  since_ = Steady::now();
  started_ = started;
}

void PlayClock::hold(bool held) {
  std::lock_guard<std::mutex> g(mu_);
  if (held == held_) return;
  const Steady::time_point t = Steady::now();
  baseMs_ = at(t);
  since_ = t;
  held_ = held;
}

int64_t PlayClock::now() const {
  std::lock_guard<std::mutex> g(mu_);
  return at(Steady::now());
}

bool PlayClock::advancing() const {
  std::lock_guard<std::mutex> g(mu_);
  return started_ && !held_;
}

bool PictureQueue::fits(size_t bytes) const {
  // One picture always fits, however large: the queue never blocks empty.
  return pictures_.empty() || (pictures_.size() < kMaxPictures && bytes_ + bytes <= kMaxBytes);
}

bool PictureQueue::waitRoom(size_t bytes, int ms) {
  std::unique_lock<std::mutex> g(mu_);
  return room_.wait_for(g, std::chrono::milliseconds(ms), [&] { return fits(bytes); });
}

void PictureQueue::push(QueuedPicture p) {
  std::lock_guard<std::mutex> g(mu_);
  bytes_ += static_cast<size_t>(p.image.sizeInBytes());
  pictures_.push_back(std::move(p));
}

void PictureQueue::clear() {
  {
    std::lock_guard<std::mutex> g(mu_);
    pictures_.clear();
    bytes_ = 0;
  }
  room_.notify_all();
}

bool PictureQueue::empty() const {
  std::lock_guard<std::mutex> g(mu_);
  return pictures_.empty();
}

size_t PictureQueue::size() const {
  std::lock_guard<std::mutex> g(mu_);
  return pictures_.size();
}

bool PictureQueue::takeDue(int64_t nowMs, QImage* out) {
  bool taken = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    while (!pictures_.empty() && pictures_.front().ptsMs <= nowMs) {
      bytes_ -= static_cast<size_t>(pictures_.front().image.sizeInBytes());
      *out = std::move(pictures_.front().image);
      pictures_.pop_front();
      taken = true;
    }
  }
  if (taken) room_.notify_all();
  return taken;
}

}  // namespace QtAV
