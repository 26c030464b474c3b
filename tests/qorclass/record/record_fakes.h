#pragma once
// Recording stand-ins of the media library's front objects for the
// recording and screen-share tests: a share participant, a local recorder,
// a call manager that records the video settings and invitations, and a
// facade whose login manager is signed in.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screenrecorder/recorder/recordermanager.h"
#include "screenrecorder/screenrecorder.h"
#include "support/call_manager_fake.h"
#include "zrmsdwan/login/ZRMLoginManager.h"

namespace rectest {

class CallLog {
 public:
  void add(std::string c) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(std::move(c));
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  bool has(const std::string& c) const {
    for (const auto& x : calls())
      if (x == c) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

class FakeParticipant : public ScreenRecorderProtocol {
 public:
  explicit FakeParticipant(int64_t uid) : uid_(uid) {}
  CallLog log;
  std::string readyArgs;  // "appId|uid|token|env|dir"

  bool SetExcludeWindows(std::vector<WindowHandle>&) override { return true; }
  bool SelectWindow(int32_t w) override {
    log.add("SelectWindow " + std::to_string(w));
    return true;
  }
  bool SelectScreen(int id) override {
    log.add("SelectScreen " + std::to_string(id));
    return true;
  }
  int64_t getUid() override { return uid_.load(); }
  std::shared_ptr<ZRMCallManager> getCallManager() override { return nullptr; }
  std::weak_ptr<ZRMExternalAudioFilter> getAudioEngine() override { return {}; }
  void setExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter>) override { log.add("setExternalAudioFilter"); }
  void setMute(bool m) override { log.add(std::string("setMute ") + (m ? "1" : "0")); }
  void ready(const std::string&, const std::string& appId, const std::string&, int64_t uid, const std::string& token,
             const std::string& env, const std::string& dir) override {
    readyArgs = appId + "|" + std::to_string(uid) + "|" + token + "|" + env + "|" + dir;
    log.add("ready");
  }
  bool setVideoMaxAvergeBitrate(int kbps) override {
    log.add("bitrate " + std::to_string(kbps));
    return true;
  }
  void reserved1(int) override {}
  void hangup() override { log.add("hangup"); }
  void reserved2(int) override {}
  void reserved3() override {}
  void reserved4() override {}

 private:
  std::atomic<int64_t> uid_;
};

class FakeRecorder : public RecorderManagerProtocol {
 public:
  CallLog log;
  std::shared_ptr<RecorderManagerDelegate> delegate;
  std::string path;

  bool SetExcludeWindows(std::vector<WindowHandle>&) override { return true; }
  bool SelectWindow(int32_t w) override {
    log.add("SelectWindow " + std::to_string(w));
    return true;
  }
  bool SelectScreen(int id) override {
    log.add("SelectScreen " + std::to_string(id));
    return true;
  }
  void option(float, int64_t bitrate, int fps, int preset, int codec) override {
    log.add("option " + std::to_string(bitrate) + " " + std::to_string(fps) + " " + std::to_string(preset) + " " +
            std::to_string(codec));
  }
  void start(const std::string& p, const std::string&) override {
    path = p;
    log.add("start");
  }
  void stop() override { log.add("stop"); }
  bool isStarted() override { return false; }
  void setDelegate(std::shared_ptr<RecorderManagerDelegate> d) override { delegate = std::move(d); }
  void SwitchAudioSource(bool system) override { log.add(std::string("audio ") + (system ? "1" : "0")); }
  // The library's report threads.
  void reportStarted(int code) {
    auto d = delegate;
    std::thread([d, code] { d->onRecordStarted(code); }).join();
  }
  void reportStopped(int code) {
    auto d = delegate;
    const std::string p = path;
    std::thread([d, code, p] { d->onRecordStopped(code, p); }).join();
  }
};

class VideoCallManager : public hxtest::RecordingCallManager {
 public:
  CallLog log;
  void inviteMultiparty(const std::vector<int64_t>& uids, int64_t sid, Completion) override {
    log.add("invite " + (uids.empty() ? std::string("-") : std::to_string(uids[0])) + " " + std::to_string(sid));
  }
  bool SetMaxVideoSize(const HXVideoSize& s) override {
    log.add("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
    return true;
  }
  bool setVideoCodecCategory(VideoCodecCategory c) override {
    log.add("codec " + std::to_string(static_cast<int>(c)));
    return true;
  }
  bool setVideoMaxAvergeBitrate(unsigned b) override {
    log.add("maxBitrate " + std::to_string(b));
    return true;
  }
};

class SignedInLogin : public ZRMLoginManager {
 public:
  std::atomic<bool> loggedIn{true};
  void init() override {}
  void directLogin(int64_t, const std::string&, ZRMLoginCallback) override {}
  void login(int64_t, int64_t, const std::string&, const std::map<std::string, std::string>&,
             ZRMLoginCallback) override {}
  void refreshToken() override {}
  void logout(ZRMLoginCallback, bool) override {}
  void logout(ZRMLoginCallback) override {}
  int64_t uid() override { return 1001; }
  ZRMAccount account() override {
    ZRMAccount a(1001);
    a.token = "tok-1001";
    return a;
  }
  int64_t reservedValue() override { return 0; }
  bool isLogin() override { return loggedIn.load(); }
  void addDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>&) override {}
  void removeDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>&) override {}
};

class SignedInKit : public hxtest::RecordingKit {
 public:
  SignedInKit(std::shared_ptr<hxtest::RecordingCallManager> cm, std::shared_ptr<SignedInLogin> login)
      : RecordingKit(std::move(cm)), login_(std::move(login)) {}
  std::shared_ptr<ZRMLoginManager> getLoginManager() const override { return login_; }
  std::string appID() const override { return "app-1"; }

 private:
  std::shared_ptr<SignedInLogin> login_;
};

}  // namespace rectest
