#pragma once
// A video engine that records what the call layer asks of it, for tests of
// the call manager and the facade. Operations with a result answer from
// settable fields.
#include <mutex>
#include <string>
#include <vector>

#include "zrmkit/video/ZRMVideoEngine.h"

namespace hxtest {

class RecordingVideoEngine : public ZRMVideoEngine {
 public:
  // Names of the calls so far, in order ("Start", "setCameraOn 0", ...).
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  size_t count(const std::string& call) const {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const auto& c : calls_) n += c == call;
    return n;
  }

  // Answers.
  bool startResult = true;
  bool previewResult = true;
  int cameraOn = 1;
  bool cameraIdResult = true;

  // ZRMTransportSessionVideoDelegate
  void didReceiveVideoData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer&, const shared_const_buffer&,
                           int16_t, int64_t from) override {
    add("didReceiveVideoData " + std::to_string(from));
  }
  void askForIFrameFrom(std::shared_ptr<ZRMTransportSession>, int64_t from, bool thumb,
                        std::shared_ptr<HXVideoDecoderCapacity>) override {
    add("askForIFrameFrom " + std::to_string(from) + (thumb ? " thumb" : " main"));
  }
  void memberUIOfMeInfoChanged(std::shared_ptr<ZRMTransportSession>, int64_t uid,
                               std::shared_ptr<HXMemberUIOfMeInfo>) override {
    add("memberUIOfMeInfoChanged " + std::to_string(uid));
  }
  void notifyNotSeenInUI(const std::vector<int64_t>& uids) override {
    add("notifyNotSeenInUI " + std::to_string(uids.size()));
  }

  // ZRMVideoEngine
  bool requestUIInfoViewPos(std::shared_ptr<ZRMTransportSession>, int16_t*, int16_t*, int16_t*, int16_t*,
                            int64_t uid) override {
    add("requestUIInfoViewPos " + std::to_string(uid));
    return false;
  }
  void stopAcceptVideoForLowBandwidth(std::shared_ptr<ZRMTransportSession>, bool stop) override {
    add(std::string("stopAcceptVideoForLowBandwidth ") + (stop ? "1" : "0"));
  }
  std::shared_ptr<ZRMTransportSession> getTransportSession() override {
    std::lock_guard<std::mutex> g(mu_);
    return session_;
  }
  void setTransportSession(std::shared_ptr<ZRMTransportSession> s) override {
    add(s ? "setTransportSession" : "setTransportSession null");
    std::lock_guard<std::mutex> g(mu_);
    session_ = std::move(s);
  }
  Participants getActiveParticipants() override {
    std::lock_guard<std::mutex> g(mu_);
    return participants_;
  }
  void setActiveParticipants(Participants p) override {
    add("setActiveParticipants");
    std::lock_guard<std::mutex> g(mu_);
    participants_ = std::move(p);
  }
  void setNetQuality(std::shared_ptr<ZRMCallQuality>) override { add("setNetQuality"); }
  bool StartPreview() override {
    add("StartPreview");
    return previewResult;
  }
  bool Start() override {
    add("Start");
    return startResult;
  }
  void Stop() override { add("Stop"); }
  ZRMVideoCameraPosition getCameraPosition() override { return position_; }
  void setCameraPosition(ZRMVideoCameraPosition p) override {
    add("setCameraPosition " + std::to_string(p));
    position_ = p;
  }
  unsigned getVideoAverageBitrate() override { return bitrate_; }
  void setVideoAverageBitrate(unsigned b) override {
    add("setVideoAverageBitrate " + std::to_string(b));
    bitrate_ = b;
  }
  int getVideoFramerate() override { return framerate_; }
  void setVideoFramerate(int f) override {
    add("setVideoFramerate " + std::to_string(f));
    framerate_ = f;
  }
  ZRMCallVideoPreset getVideoPreset() override { return preset_; }
  void setVideoPreset(ZRMCallVideoPreset p) override {
    add("setVideoPreset " + std::to_string(p));
    preset_ = p;
  }
  void setVideoPreferredMode(int m) override { add("setVideoPreferredMode " + std::to_string(m)); }
  const HXVideoSize& getMaxVideoSize() override { return maxSize_; }
  bool SetMaxVideoSize(const HXVideoSize& s) override {
    add("SetMaxVideoSize " + std::to_string(s.width) + "x" + std::to_string(s.height));
    maxSize_ = s;
    return true;
  }
  VideoCodecCategory getVideoCodecCategory() override { return category_; }
  bool setVideoCodecCategory(VideoCodecCategory c) override {
    add("setVideoCodecCategory " + std::to_string(c));
    category_ = c;
    return true;
  }
  unsigned getVideoMaxAvergeBitrate() override { return maxBitrate_; }
  bool setVideoMaxAvergeBitrate(unsigned b) override {
    add("setVideoMaxAvergeBitrate " + std::to_string(b));
    maxBitrate_ = b;
    return true;
  }
  int isCameraOn() override { return cameraOn; }
  bool setCameraOn(int on) override {
    add("setCameraOn " + std::to_string(on));
    cameraOn = on;
    return true;
  }
  bool setCameraId(const ZRMDeviceId& id) override {
    add("setCameraId " + id.id);
    return cameraIdResult;
  }
  void setAudioEngine(std::shared_ptr<ZRMAudioEngine>) override { add("setAudioEngine"); }
  std::shared_ptr<ZRMVideoCapture> getDevice() override {
    std::lock_guard<std::mutex> g(mu_);
    return device_;
  }
  // The capture getDevice() hands out (none at first).
  void setDevice(std::shared_ptr<ZRMVideoCapture> device) {
    std::lock_guard<std::mutex> g(mu_);
    device_ = std::move(device);
  }
  void registerGLView(std::shared_ptr<ZRMGLView>, int64_t uid) override {
    add("registerGLView " + std::to_string(uid));
  }
  void unRegisterGLView(std::shared_ptr<ZRMGLView>, int64_t uid) override {
    add("unRegisterGLView " + std::to_string(uid));
  }
  ZRMVideoOrientation getCurrentDeviceOrientation() override { return ZRMVideoOrientation{}; }
  bool SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm a) override {
    add("SetVirtualBackgroundAlgorithm " + std::to_string(a));
    algorithm_ = a;
    return true;
  }
  VirtualBackgroundAlgorithm GetVirtualBackgroundAlgorithm() override { return algorithm_; }
  bool SetVirtualBackgroundBackground(const std::string& path) override {
    add("SetVirtualBackgroundBackground " + path);
    background_ = path;
    return true;
  }
  std::string GetVirtualBackgroundBackground() override { return background_; }
  void handleEnterBackground(void*) override { add("handleEnterBackground"); }
  void handleEnterForeground(void*) override { add("handleEnterForeground"); }
  void handleResignActive(void*) override { add("handleResignActive"); }
  void handleBecameActive(void*) override { add("handleBecameActive"); }
  void handleRotation(int) override { add("handleRotation"); }
  void checkGpuLoad() override { add("checkGpuLoad"); }
  VideoCodecCategory decideVideoCodecForUser(int64_t uid, std::shared_ptr<HXMemberUIOfMeInfo>) override {
    add("decideVideoCodecForUser " + std::to_string(uid));
    return category_;
  }
  void onMemberUIOfMeInfoChanged(int64_t uid, std::shared_ptr<ZRMVideoSessionIn>,
                                 std::shared_ptr<HXMemberUIOfMeInfo>) override {
    add("onMemberUIOfMeInfoChanged " + std::to_string(uid));
  }

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;  // mu_
  std::shared_ptr<ZRMTransportSession> session_;
  std::shared_ptr<ZRMVideoCapture> device_;  // mu_
  Participants participants_;
  ZRMVideoCameraPosition position_ = ZRMVideoCameraPosition{2};
  unsigned bitrate_ = 500000;
  int framerate_ = 30;
  ZRMCallVideoPreset preset_ = ZRMCallVideoPreset{6};
  HXVideoSize maxSize_;
  VideoCodecCategory category_ = VideoCodecCategory_Auto;
  unsigned maxBitrate_ = 500000;
  VirtualBackgroundAlgorithm algorithm_{};
  std::string background_;
};

}  // namespace hxtest
