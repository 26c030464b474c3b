#pragma once
// The live room manager as the client and the facade see it: pushing a class
// live to an RTMP server and the live-room requests of the server API.
//
// Result codes of LiveCallback: 0 success, 867 generic failure (no server
// status or no connection), 621 stop while no push was running, any other
// value the server's status.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT LiveCallback {
 public:
  virtual void ConnectCallback(int code) = 0;
  virtual void StartCallback(int code) = 0;
  virtual void PushErrorCallback(int code) = 0;
  virtual void StopCallback(int code) = 0;
  // Never called by the library.
  virtual void ReservedCallback(int code) = 0;
  virtual ~LiveCallback() = default;
};

class HX_EXPORT QorLiveRoomMgr {
 public:
  // Result strings and the server status of a live-room request.
  using RoomCallback = std::function<void(std::vector<std::string> results, int status)>;

  QorLiveRoomMgr() = default;
  QorLiveRoomMgr(const QorLiveRoomMgr&) = default;
  QorLiveRoomMgr& operator=(const QorLiveRoomMgr&) = default;
  virtual ~QorLiveRoomMgr() = default;

  // An empty pointer keeps the registered callback.
  virtual void setLiveCallback(std::shared_ptr<LiveCallback> callback) = 0;
  virtual void ReqPushURL(std::string roomId) = 0;
  // 0 whole screen, 1 camera, 2 window by title, 3 window by handle.
  virtual void setCaptureType(int type) = 0;
  virtual bool SetDesignatedWindowTitle(std::string title) = 0;
  virtual bool SetDesignatedHwnd(int windowHandle) = 0;
  virtual void StartPushStream(int videoPreset) = 0;
  // 3 = call audio, other values = system audio.
  virtual void SwitchPushAudioType(int type) = 0;
  virtual void StopPushStream() = 0;
  virtual void DisconnectLiveRoom(std::string roomId) = 0;
  virtual bool isPushing() = 0;
  virtual bool SelectWindow(int windowHandle) = 0;
  virtual bool SelectScreen(int screenId) = 0;
  virtual void setPushUrl(std::string url) = 0;
  // resolution: 0 = 480p, 1 = 720p, 2 = 1080p, other = not sent.
  virtual void createLiveRoom(RoomCallback callback, const std::string& title, const std::string& details,
                              const int64_t& startTime, const int64_t& endTime, const int& playback, bool enableChat,
                              bool allowWatcherChat, bool allowAnonymousChat, bool messageNeedsCheck, int resolution,
                              std::vector<std::string> allowedAccounts, std::string password, bool foreign,
                              bool replayTranscode) = 0;
  virtual void getLiveRoomPushUrl(const std::string& roomId, RoomCallback callback) = 0;
  virtual void getLiveRoomPullUrl(const std::string& roomId, RoomCallback callback, std::string password) = 0;
  virtual void endLiveRoom(const std::string& roomId, RoomCallback callback) = 0;
  virtual void getNotEndLiveRoomList(RoomCallback callback) = 0;
  // Stops a push (running, reconnecting or already stopping) and returns once
  // its threads have ended. An owner that goes calls it: a push left running
  // keeps its manager alive and reads the kit it is bound to. Managers whose
  // stop ends within StopPushStream need not override it.
  virtual void StopPushStreamAndWait() {
    if (isPushing()) StopPushStream();
  }
  // The push's output is open and being written: false while it connects
  // and while it reconnects after the server went. Managers that cannot
  // tell answer isPushing(). Last, so that the operations above keep their
  // places.
  virtual bool isPushConnected() { return isPushing(); }
};

class HXKit;

// Makes the live-room managers the facade hands out instead of the library's
// own live push (tests install stand-ins; an empty maker restores the own).
using QorLiveRoomMgrMaker = std::function<std::shared_ptr<QorLiveRoomMgr>(HXKit* kit)>;
HX_EXPORT void setQorLiveMgrMaker(QorLiveRoomMgrMaker maker);
// A new manager bound to the kit on every call.
HX_EXPORT std::shared_ptr<QorLiveRoomMgr> getQorLiveMgr(HXKit* kit);
// The kit is going: the library's managers bound to it let go of it and their
// pushes stop; returns once those pushes' threads have ended. Later requests
// of those managers find no server.
HX_EXPORT void releaseQorLiveMgrsOf(HXKit* kit);
