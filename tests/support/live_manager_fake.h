#pragma once
// A live room manager that records the calls it gets, for facade tests.
#include <mutex>
#include <string>
#include <vector>

#include "livebroadcast/livebroadcast/QorLiveRoomMgr.h"

namespace hxtest {

class RecordingLiveRoomMgr : public QorLiveRoomMgr {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }

  void setLiveCallback(std::shared_ptr<LiveCallback> cb) override {
    add("setLiveCallback");
    if (cb) callback = std::move(cb);
  }
  void ReqPushURL(std::string roomId) override { add("ReqPushURL " + roomId); }
  void setCaptureType(int type) override { add("setCaptureType " + std::to_string(type)); }
  bool SetDesignatedWindowTitle(std::string title) override {
    add("SetDesignatedWindowTitle " + title);
    return true;
  }
  bool SetDesignatedHwnd(int h) override {
    add("SetDesignatedHwnd " + std::to_string(h));
    return true;
  }
  void StartPushStream(int preset) override {
    add("StartPushStream " + std::to_string(preset));
    pushing = true;
  }
  void SwitchPushAudioType(int type) override { add("SwitchPushAudioType " + std::to_string(type)); }
  void StopPushStream() override {
    add("StopPushStream");
    pushing = false;
  }
  void DisconnectLiveRoom(std::string roomId) override { add("DisconnectLiveRoom " + roomId); }
  bool isPushing() override { return pushing; }
  bool SelectWindow(int h) override {
    add("SelectWindow " + std::to_string(h));
    return true;
  }
  bool SelectScreen(int id) override {
    add("SelectScreen " + std::to_string(id));
    return true;
  }
  void setPushUrl(std::string url) override { add("setPushUrl " + url); }
  void createLiveRoom(RoomCallback cb, const std::string& title, const std::string&, const int64_t&, const int64_t&,
                      const int&, bool, bool, bool, bool, int, std::vector<std::string>, std::string, bool,
                      bool) override {
    add("createLiveRoom " + title);
    if (cb) cb({}, 200);
  }
  void getLiveRoomPushUrl(const std::string& roomId, RoomCallback cb) override {
    add("getLiveRoomPushUrl " + roomId);
    if (cb) cb({}, 200);
  }
  void getLiveRoomPullUrl(const std::string& roomId, RoomCallback cb, std::string) override {
    add("getLiveRoomPullUrl " + roomId);
    if (cb) cb({}, 200);
  }
  void endLiveRoom(const std::string& roomId, RoomCallback cb) override {
    add("endLiveRoom " + roomId);
    if (cb) cb({}, 200);
  }
  void getNotEndLiveRoomList(RoomCallback cb) override {
    add("getNotEndLiveRoomList");
    if (cb) cb({}, 200);
  }

  std::shared_ptr<LiveCallback> callback;
  bool pushing = false;

 private:
  void add(std::string c) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(std::move(c));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace hxtest
