#pragma once
// Screen sharing as a hidden second participant of the class call, in the
// same process as the user's own: its own transport and data folder, a
// screen-share account, a call manager whose video engine captures the
// screen and whose audio engine captures the computer's sound (muted until
// asked). The owner invites getUid() into the class call; the participant
// accepts that invitation and the screen reaches every member like a camera.
//
//   auto share = ScreenRecorderProtocol::init();
//   share->ready("", appId, appKey, ownerUid, "", "prod", dataFolder);  // worker thread, blocks up to 30 s
//   if (share->getUid() != 0) callManager->inviteMultiparty({share->getUid()}, sessionId, nullptr);
//   share->setMute(false);   // send the computer's sound
//   ...
//   share->hangup();
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "screenrecorder/screengrabprotocol.h"
#include "zrmkit/call/ZRMCallManagerIdleDelegate.h"
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMCallManager;
class ZRMExternalAudioFilter;

class HX_EXPORT ScreenRecorderProtocol : public ScreenGrabProtocol {
 public:
  static std::shared_ptr<ScreenRecorderProtocol> init();
  ~ScreenRecorderProtocol() override = default;

  // The screen-share account's user id once ready succeeded; 0 otherwise.
  virtual int64_t getUid() = 0;
  // Empty before ready.
  virtual std::shared_ptr<ZRMCallManager> getCallManager() = 0;
  // The call's audio engine as a filter another engine hands its played
  // audio to; empty before ready.
  virtual std::weak_ptr<ZRMExternalAudioFilter> getAudioEngine() = 0;
  virtual void setExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter> filter) = 0;
  // True: the computer's sound is not captured (the start state).
  virtual void setMute(bool mute) = 0;
  // Builds and connects the participant; returns once its signalling is up
  // or its time budget is spent. extra is not used. Blocks: call it off the
  // GUI thread.
  virtual void ready(const std::string& windowTitle, const std::string& appId, const std::string& appKey,
                     int64_t uid, const std::string& extra, const std::string& env,
                     const std::string& dataFolder) = 0;
  // kbit/s. Throws a text exception before ready.
  virtual bool setVideoMaxAvergeBitrate(int kbps) = 0;
  virtual void reserved1(int) = 0;
  virtual void hangup() = 0;
  virtual void reserved2(int) = 0;
  virtual void reserved3() = 0;
  virtual void reserved4() = 0;
};

// The participant's layout answers: it shows nobody's video.
class HX_EXPORT ScreenRecorderUIApplication : public ZRMUIApplication {
 public:
  void getDisplayedUserVideoInfo(const std::vector<int64_t>& uids, DisplayedCallback cb) override;
};

class HX_EXPORT ScreenRecorder : public ScreenRecorderProtocol,
                                 public ZRMCallManagerIdleDelegate,
                                 public std::enable_shared_from_this<ScreenRecorder> {
 public:
  static constexpr const char* kNotReadyText = "call setVideoMaxAvergeBitrate after ready!";
  static constexpr int kReadyBudgetMs = 30000;
  static constexpr int kReadyPollMs = 100;

  ScreenRecorder();
  ~ScreenRecorder() override;

  // --- ScreenGrabProtocol ---
  bool SetExcludeWindows(std::vector<WindowHandle>& windows) override;
  bool SelectWindow(int32_t window) override;
  bool SelectScreen(int id) override;

  // --- ScreenRecorderProtocol ---
  int64_t getUid() override;
  std::shared_ptr<ZRMCallManager> getCallManager() override;
  std::weak_ptr<ZRMExternalAudioFilter> getAudioEngine() override;
  void setExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter> filter) override;
  void setMute(bool mute) override;
  void ready(const std::string& windowTitle, const std::string& appId, const std::string& appKey, int64_t uid,
             const std::string& extra, const std::string& env, const std::string& dataFolder) override;
  bool setVideoMaxAvergeBitrate(int kbps) override;
  void reserved1(int) override {}
  void hangup() override;
  void reserved2(int) override {}
  void reserved3() override {}
  void reserved4() override {}

  // Test seam: how long ready waits for signalling and how often it looks.
  void setReadyBudgetForTest(int budgetMs, int pollMs) {
    budgetMs_ = budgetMs;
    pollMs_ = pollMs;
  }

  // --- ZRMCallManagerDelegate: only an invitation and the call's end matter ---
  void onReceiveInvite(int64_t sessionId, int64_t caller, int media, std::string title) override;
  void onCallEnd(int64_t sessionId, int reason) override;

 private:
  // Gives up a participant that did not become ready: logs out, closes the
  // transport; getUid answers 0 from then on.
  void giveUp();
  void logoutOf(const std::shared_ptr<ZRMCallManager>& cm);
  // The call-end steps: self delegate removed, call manager closed, account
  // logged out. Once only.
  void endParticipant();

  std::shared_ptr<ZRMCallManager> callManager_;        // atomic load/store
  std::shared_ptr<ZRMCallManagerDelegate> self_;       // mu_
  std::mutex mu_;
  std::atomic<int64_t> owner_{0};                      // the uid ready was given
  std::atomic<bool> ready_{false};                     // signalling came up in time
  std::shared_ptr<std::atomic<bool>> givenUp_ = std::make_shared<std::atomic<bool>>(false);
  int budgetMs_ = kReadyBudgetMs;
  int pollMs_ = kReadyPollMs;
};
