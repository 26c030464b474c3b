#pragma once
// A call manager that records what the host asks of it and keeps the
// delegates it was given, so a test can call them back from a thread of its
// own as the library does. Every other operation does nothing.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HXKit.h"
#include "zrmkit/call/ZRMCallManager.h"

namespace hxtest {

class RecordingCallManager : public ZRMCallManagerProtocol {
 public:
  // "join <sid>", "hangup", "mute <0|1>", "camera <0|1>", "speakerMute
  // <0|1>", "denoise <level>", "addDelegate", "removeDelegate", in call
  // order.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  size_t count(const std::string& call) const {
    size_t n = 0;
    for (const auto& c : calls()) n += c == call ? 1 : 0;
    return n;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
    broadcasts_.clear();
  }
  // The frames broadcast to the class, as text, in call order.
  std::vector<std::string> broadcasts() const {
    std::lock_guard<std::mutex> g(mu_);
    return broadcasts_;
  }
  std::vector<std::shared_ptr<ZRMCallManagerDelegate>> delegates() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::shared_ptr<ZRMCallManagerDelegate>> out;
    for (const auto& w : delegates_)
      if (auto d = w.lock()) out.push_back(d);
    return out;
  }
  // Runs fn with every delegate on a new thread and waits for it.
  template <typename F>
  void callBack(F fn) const {
    auto list = delegates();
    std::thread t([&] {
      for (auto& d : list) fn(*d);
    });
    t.join();
  }

  void prepareDevices(bool& m, bool& s, bool& c, bool) override { m = s = c = true; }
  void releaseDevices() override {}
  void callOneOne(int64_t, int, std::shared_ptr<void>, Completion) override {}
  void callMultiparty(const std::vector<int64_t>&, int, std::shared_ptr<void>, Completion) override {}
  void joinMultiparty(int64_t sessionId, int, std::shared_ptr<void>, Completion) override {
    add("join " + std::to_string(sessionId));
  }
  void inviteMultiparty(const std::vector<int64_t>&, int64_t, Completion) override {}
  void kickMultiparty(const std::vector<int64_t>&, int64_t, Completion) override {}
  void accept() override {}
  void reject() override {}
  void cancel() override {}
  void hangup() override { add("hangup"); }
  void hangupAndCloseSession() override {}
  void sendCustomData(const std::vector<uint8_t>&, int64_t) override {}
  void broadcastCustomData(const std::vector<uint8_t>& data) override {
    std::lock_guard<std::mutex> g(mu_);
    broadcasts_.emplace_back(data.begin(), data.end());
  }
  void sendCustomDataExt(const std::vector<uint8_t>&, int64_t) override {}
  void broadcastCustomDataExt(const std::vector<uint8_t>&) override {}
  bool sendCustomSignal(ZRMCustomSignal) override { return false; }
  void requestRecord(int) override {}
  std::shared_ptr<ZRMCallInfo> getCallInfo() override { return nullptr; }
  std::string getCallState() override { return "Idle"; }
  void addDelegate(std::shared_ptr<ZRMCallManagerDelegate> d) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      delegates_.push_back(d);
    }
    add("addDelegate");
  }
  void removeDelegate(std::shared_ptr<ZRMCallManagerDelegate> d) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto it = delegates_.begin(); it != delegates_.end();) {
        if (it->lock() == d)
          it = delegates_.erase(it);
        else
          ++it;
      }
    }
    add("removeDelegate");
  }
  void registerWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard>, int) override {}
  void unRegisterWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard>, int) override {}
  ZRMVideoCameraPosition getCameraPosition() override { return ZRMVideoCameraPosition{}; }
  void setCameraPosition(ZRMVideoCameraPosition) override {}
  unsigned getVideoAverageBitrate() override { return 0; }
  void setVideoAverageBitrate(unsigned) override {}
  int getVideoFramerate() override { return 0; }
  void setVideoFramerate(int) override {}
  ZRMCallVideoPreset getVideoPreset() override { return ZRMCallVideoPreset{}; }
  void setVideoPreset(ZRMCallVideoPreset) override {}
  HXVideoSize getMaxVideoSize() override { return HXVideoSize{}; }
  bool SetMaxVideoSize(const HXVideoSize&) override { return true; }
  VideoCodecCategory getVideoCodecCategory() override { return VideoCodecCategory{}; }
  bool setVideoCodecCategory(VideoCodecCategory) override { return true; }
  unsigned getVideoMaxAvergeBitrate() override { return 0; }
  bool setVideoMaxAvergeBitrate(unsigned) override { return true; }
  bool setCameraOn(int on) override {
    add("camera " + std::to_string(on));
    return true;
  }
  int isCameraOn() override { return 0; }
  void setVideoOrientationHint(int) override {}
  bool SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm) override { return false; }
  VirtualBackgroundAlgorithm GetVirtualBackgroundAlgorithm() override { return VirtualBackgroundAlgorithm{}; }
  bool SetVirtualBackgroundBackground(const std::string&) override { return false; }
  std::string GetVirtualBackgroundBackground() override { return {}; }
  int getAudioQuality() override { return 0; }
  void setAudioQuality(int) override {}
  int getAudioSampleRate() override { return 0; }
  void setAudioSampleRate(int) override {}
  int isSpeakerOn() override { return 0; }
  void setSpeaker(int) override {}
  void setMute(int mute) override { add("mute " + std::to_string(mute)); }
  void setSpeakerMute(int mute) override { add("speakerMute " + std::to_string(mute)); }
  int isMuted() override { return 0; }
  int isSpeakerMuted() override { return 0; }
  void setDenoiseLevel(int level) override { add("denoise " + std::to_string(level)); }
  int getDenoiseLevel() override { return 0; }
  int getMaxMixNum() override { return 0; }
  void setMaxMixNum(int) override {}
  std::shared_ptr<HXExternalAudioStreamProtocol> addExternalAudioStream(int, int) override { return nullptr; }
  void removeExternalAudioStream(int) override {}
  void setAudioPreferredMode(ZRMCallAudioPreferredMode) override {}
  int getBandwidthUpperLimit() override { return 0; }
  void setBandwidthUpperLimit(int) override {}
  void setSubERURatio(int) override {}
  int getSubERURatio() override { return 0; }
  void close() override {}
  void setupStateMachine() override {}

 private:
  void add(std::string c) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(std::move(c));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::string> broadcasts_;
  std::vector<std::weak_ptr<ZRMCallManagerDelegate>> delegates_;
};

// A facade without the library's engines whose call manager is the
// recording one.
class RecordingKit : public HXKit {
 public:
  explicit RecordingKit(std::shared_ptr<RecordingCallManager> cm) : HXKit(CallManagerFactory{}), cm_(std::move(cm)) {}
  std::shared_ptr<ZRMCallManagerProtocol> getCallManager() const override { return cm_; }

 private:
  std::shared_ptr<RecordingCallManager> cm_;
};

// A recording call manager that also keeps every app-command frame it is
// handed, to one member or to the whole class.
class FrameRecordingCallManager : public RecordingCallManager {
 public:
  struct Frame {
    std::string bytes;
    int64_t to;  // 0: the whole class
  };
  void sendCustomData(const std::vector<uint8_t>& d, int64_t uid) override { keep(d, uid); }
  void broadcastCustomData(const std::vector<uint8_t>& d) override {
    RecordingCallManager::broadcastCustomData(d);
    keep(d, 0);
  }
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> g(fmu_);
    return frames_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(fmu_);
    frames_.clear();
  }

 private:
  void keep(const std::vector<uint8_t>& d, int64_t to) {
    std::lock_guard<std::mutex> g(fmu_);
    frames_.push_back({std::string(d.begin(), d.end()), to});
  }
  mutable std::mutex fmu_;
  std::vector<Frame> frames_;
};

}  // namespace hxtest
