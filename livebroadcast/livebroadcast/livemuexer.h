#pragma once
// The live room manager: the live-room requests of the server API and the
// push of the class to its RTMP address. getQorLiveMgr makes one per call.
//
// Reply handlers (live-room callbacks and ConnectCallback of ReqPushURL) run
// on the server API's threads. The selection calls come from one thread
// before a push starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "livebroadcast/livebroadcast/QorLiveRoomMgr.h"
#include "livebroadcast/livebroadcast/live_audio_fifo.h"
#include "livebroadcast/livebroadcast/muxerimpl.h"

class HXKit;
class ZRMHttpApi;
class ZRMVideoCapture;
struct ZRMAccount;

class LiveMuexer : public MuxerImpl, public QorLiveRoomMgr, public std::enable_shared_from_this<LiveMuexer> {
 public:
  static std::shared_ptr<LiveMuexer> create(HXKit* kit);
  explicit LiveMuexer(HXKit* kit);
  ~LiveMuexer() override;

  // --- QorLiveRoomMgr ---
  void setLiveCallback(std::shared_ptr<LiveCallback> callback) override;
  void ReqPushURL(std::string roomId) override;
  void setCaptureType(int type) override;
  bool SetDesignatedWindowTitle(std::string title) override;
  bool SetDesignatedHwnd(int windowHandle) override;
  void StartPushStream(int videoPreset) override;
  void SwitchPushAudioType(int type) override;
  void StopPushStream() override;
  void DisconnectLiveRoom(std::string roomId) override;
  bool isPushing() override;
  bool SelectWindow(int windowHandle) override;
  bool SelectScreen(int screenId) override;
  void setPushUrl(std::string url) override;
  void createLiveRoom(RoomCallback callback, const std::string& title, const std::string& details,
                      const int64_t& startTime, const int64_t& endTime, const int& playback, bool enableChat,
                      bool allowWatcherChat, bool allowAnonymousChat, bool messageNeedsCheck, int resolution,
                      std::vector<std::string> allowedAccounts, std::string password, bool foreign,
                      bool replayTranscode) override;
  void getLiveRoomPushUrl(const std::string& roomId, RoomCallback callback) override;
  void getLiveRoomPullUrl(const std::string& roomId, RoomCallback callback, std::string password) override;
  void endLiveRoom(const std::string& roomId, RoomCallback callback) override;
  void getNotEndLiveRoomList(RoomCallback callback) override;

  // Encode raw input stamped with the current time.
  virtual bool writeVideoImageNow(const uint8_t* data, int length);
  virtual bool writeAudioSamplesNow(const uint8_t* data, int length);
  virtual std::string getRoomId();

  // Push picture size and bitrate (set by the preset of StartPushStream).
  int pushWidth() const { return width_.load(); }
  int pushHeight() const { return height_.load(); }
  int pushVideoBitrate() const { return pushBitrate_.load(); }
  int captureType() const { return captureType_.load(); }
  std::shared_ptr<ZRMVideoCapture> videoCapture() const {
    std::lock_guard<std::mutex> g(stateLock_);
    return capture_;
  }

 protected:
  // The server API and the signed-in account, when the kit has both.
  struct Server {
    std::shared_ptr<ZRMHttpApi> api;
    std::shared_ptr<ZRMAccount> account;
  };
  bool server(Server& out) const;
  std::shared_ptr<LiveCallback> callback() const;
  // Formats, codec ids and bitrates of the push.
  void configurePush(int audioBitrate);
  void setRoomId(const std::string& id);
  void applyPreset(int preset);
  static void localeForThread();

  HXKit* kit_;
  mutable std::mutex stateLock_;
  std::string roomId_;                      // stateLock_
  std::shared_ptr<LiveCallback> callback_;  // stateLock_
  std::string windowTitle_;                 // stateLock_
  std::shared_ptr<ZRMVideoCapture> capture_;  // stateLock_
  std::atomic<int> captureType_{0};
  std::atomic<int> windowHandle_{0};
  std::atomic<int> pushAudioType_{3};
  std::atomic<int> preset_{5};
  std::atomic<int> width_{1280};
  std::atomic<int> height_{720};
  std::atomic<int> pushBitrate_{1500000};
  static constexpr int kFrameRate = 24;
  live_audio_fifo fifo_;
};
