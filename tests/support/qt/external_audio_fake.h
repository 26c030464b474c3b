#pragma once
// A call manager whose external audio streams (what a media player or the
// class music feeds) are recorded: each stream handed out keeps the bytes
// appended to it and the threads that appended them.
#include <QByteArray>
#include <QSet>
#include <QThread>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "support/call_manager_fake.h"
#include "zrmkit/audio/HXExternalAudioStream.h"

namespace hxtest {

class RecordingAudioStream : public HXExternalAudioStreamProtocol {
 public:
  static constexpr int kIndex = 3;
  bool append(const uint8_t* data, unsigned len) override {
    std::lock_guard<std::mutex> g(mu);
    bytes.append(reinterpret_cast<const char*>(data), static_cast<int>(len));
    threads.insert(QThread::currentThread());
    return true;
  }
  bool setVolume(float) override { return true; }
  void clean() override {}
  void close() override {}
  bool isValid() override { return true; }
  int getStreamIndex() override { return kIndex; }
  QByteArray taken() {
    std::lock_guard<std::mutex> g(mu);
    return bytes;
  }
  std::mutex mu;
  QByteArray bytes;
  QSet<QThread*> threads;
};

class AudioStreamCallManager : public RecordingCallManager {
 public:
  std::shared_ptr<HXExternalAudioStreamProtocol> addExternalAudioStream(int rate, int channels) override {
    std::lock_guard<std::mutex> g(mu);
    added.push_back({rate, channels});
    return stream;
  }
  void removeExternalAudioStream(int index) override {
    std::lock_guard<std::mutex> g(mu);
    removed.push_back(index);
  }
  std::mutex mu;
  std::shared_ptr<RecordingAudioStream> stream = std::make_shared<RecordingAudioStream>();
  std::vector<std::pair<int, int>> added;
  std::vector<int> removed;
};

}  // namespace hxtest
