#pragma once
// A media facade whose devices are a script: lists, which selections and
// turn-ons succeed, and the on states; it records every device call in
// order ("selectCamera <id>", "setCameraOn", "setMicrophoneOn cb|nocb",
// "testSpeakerStart <path>", ...).
#include <mutex>
#include <string>
#include <vector>

#include "HXKit.h"
#include "ffmpeg_native/ZRMDeviceId.h"
#include "support/call_manager_fake.h"
#include "zrmkit/audio/ZRMAudioEngine.h"

namespace devtest {

class DeviceKit : public HXKit {
 public:
  explicit DeviceKit(std::shared_ptr<hxtest::RecordingCallManager> cm = nullptr)
      : HXKit(CallManagerFactory{}), cm_(std::move(cm)) {}

  std::vector<ZRMDeviceId> cameras, microphones, speakers;
  std::vector<std::string> known;  // ids that select succeeds for
  bool cameraStarts = true, microphoneStarts = true, speakerStarts = true, testStarts = true;
  bool cameraOn = false, microphoneOn = false, speakerOn = false;
  int rtt = -1, loss = -1;
  std::shared_ptr<ZRMAudioDeviceVolumeDelegate> micMeter, testMeter;
  std::shared_ptr<ZRMTestSpeakerDelegate> testFinished;

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
  }
  size_t count(const std::string& c) {
    size_t n = 0;
    for (const auto& x : calls()) n += x == c;
    return n;
  }

  std::shared_ptr<ZRMCallManagerProtocol> getCallManager() const override { return cm_; }
  void updateDeviceInfo() override { add("updateDeviceInfo"); }
  std::vector<ZRMDeviceId> getCameraList() override { return cameras; }
  std::vector<ZRMDeviceId> getMicrophoneList() override { return microphones; }
  std::vector<ZRMDeviceId> getSpeakerList() override { return speakers; }
  ZRMDeviceId getSelectedCamera() override { return selCamera; }
  ZRMDeviceId getSelectedMicrophone() override { return selMicrophone; }
  ZRMDeviceId getSelectedSpeaker() override { return selSpeaker; }
  bool selectCamera(const ZRMDeviceId& d) override { return select("Camera", d, selCamera); }
  bool selectMicrophone(const ZRMDeviceId& d) override { return select("Microphone", d, selMicrophone); }
  bool selectSpeaker(const ZRMDeviceId& d) override { return select("Speaker", d, selSpeaker); }
  bool setCameraOn() override {
    add("setCameraOn");
    cameraOn = cameraStarts;
    return cameraStarts;
  }
  void setCameraOff() override {
    add("setCameraOff");
    cameraOn = false;
  }
  bool getCameraOn() override { return cameraOn; }
  bool setMicrophoneOn(std::shared_ptr<ZRMAudioDeviceVolumeDelegate> v) override {
    add(v ? "setMicrophoneOn cb" : "setMicrophoneOn nocb");
    micMeter = v;
    microphoneOn = microphoneStarts;
    return microphoneStarts;
  }
  void setMicrophoneOff() override {
    add("setMicrophoneOff");
    microphoneOn = false;
  }
  bool getMicrophoneOn() override { return microphoneOn; }
  bool setSpeakerOn() override {
    add("setSpeakerOn");
    speakerOn = speakerStarts;
    return speakerStarts;
  }
  void setSpeakerOff() override {
    add("setSpeakerOff");
    speakerOn = false;
  }
  bool getSpeakerOn() override { return speakerOn; }
  bool testSpeakerStart(const std::string& path, std::shared_ptr<ZRMAudioDeviceVolumeDelegate> v,
                        std::shared_ptr<ZRMTestSpeakerDelegate> f) override {
    add("testSpeakerStart " + path);
    testMeter = v;
    testFinished = f;
    return testStarts;
  }
  void testSpeakerFinish() override { add("testSpeakerFinish"); }
  int32_t avgRTT() override { return rtt; }
  int32_t averageLossRateDown() override { return loss; }

  ZRMDeviceId selCamera, selMicrophone, selSpeaker;

 private:
  bool select(const char* what, const ZRMDeviceId& d, ZRMDeviceId& into) {
    add(std::string("select") + what + " " + d.id + " name=" + d.name + " utf8=" + d.nameUtf8);
    for (const auto& k : known)
      if (k == d.id) {
        into = d;
        return true;
      }
    return false;
  }
  void add(std::string c) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(std::move(c));
  }
  std::shared_ptr<hxtest::RecordingCallManager> cm_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace devtest
