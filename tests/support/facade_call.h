#pragma once
// Two (or more) facades in one process in a call on 127.0.0.1: a loopback
// API server for the logins and relay lists, a signal relay that also plays
// the signalling server, and a media relay for the call's session.
//
//   hxtest::FacadeCall call;
//   auto& a = call.addHost(1201);      // construct, register, UI proxy, log in
//   auto& b = call.addHost(1202);
//   call.join(5151);                   // joinMultiparty, server accepts
//   call.mediaRelay().relay().setFaults({.drop = 0.2});
//   a.board->sendCommand(cmd);         // arrives on b.board
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HXKit.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "support/login_fixture.h"
#include "support/signal_relay.h"
#include "support/turn_relay.h"
#include "zrmkit/audio/HXAudioDeviceC.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/call/call_fakes.h"
#include "zrmkit/data/ZRMDataEngine.h"

namespace hxtest {

// A board that keeps what reaches it and the thread it ran on.
class RecordingBoard : public ZRMAbstractWhiteboard {
 public:
  explicit RecordingBoard(int32_t id) { wbid = id; }
  void receiveCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) override;
  std::vector<std::shared_ptr<ZRMWhiteboardCommand>> commands() const;
  std::vector<std::string> threads() const;
  // Wall-clock milliseconds at which each command arrived.
  std::vector<int64_t> arrivals() const;
  size_t count() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ZRMWhiteboardCommand>> got_;
  std::vector<std::string> threads_;
  std::vector<int64_t> arrivals_;
};

// The host's call delegate: keeps app commands (bytes, sender), the last
// call status and what it saw of the remote and local video besides what
// RecordingCallDelegate records.
class HostDelegate : public RecordingCallDelegate {
 public:
  struct AppCommand {
    std::string bytes;
    int64_t from;
  };
  // Decoded remote frames as the host got them.
  struct VideoSeen {
    int frames = 0;
    int keyFrames = 0;
    int blackFrames = 0;  // luma plane (nearly) black: nothing decoded into it
    int badFrames = 0;    // no size or fewer bytes than a 4:2:0 picture of it
    HXVideoSize lastSize;
    int64_t lastAtUs = 0;  // steady clock
  };
  void onAppCommandReceived(const uint8_t* p, int n, int64_t from) override;
  void onCallStatus(std::shared_ptr<ZRMCallStatus> status) override;
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                          std::shared_ptr<ZRMVideoFrameContext> context) override;
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> image,
                              std::shared_ptr<ZRMVideoFrameContext> context) override;
  std::vector<AppCommand> appCommands() const;
  std::shared_ptr<ZRMCallStatus> lastStatus() const;
  int statusCount() const { return statuses_.load(); }
  VideoSeen remoteVideo() const;
  int remoteFrames() const { return remoteFrames_.load(); }
  int localFrames() const { return localFrames_.load(); }

 private:
  mutable std::mutex mu2_;
  std::vector<AppCommand> app_;
  std::shared_ptr<ZRMCallStatus> status_;
  std::atomic<int> statuses_{0};
  VideoSeen video_;
  std::atomic<int> remoteFrames_{0};
  std::atomic<int> localFrames_{0};
};

struct FacadeHost {
  int64_t uid = 0;
  std::string dir;
  std::unique_ptr<HXKit> kit;
  // A facade owned elsewhere (adoptHost); kit is then empty.
  HXKit* borrowed = nullptr;
  HXKit* facade() const { return kit ? kit.get() : borrowed; }
  std::shared_ptr<ZRMCallManager> manager() const;
  std::shared_ptr<HostDelegate> delegate = std::make_shared<HostDelegate>();
  std::shared_ptr<RecordingBoard> board;
};

class FacadeCall {
 public:
  static constexpr int32_t kBoardId = 7;

  // devices: the audio device table the facades' engines open (counted as
  // below); null keeps the platform's (speakers on SDL's disk driver).
  explicit FacadeCall(uint32_t seed = 20, const HXAudioDeviceCImpl* devices = nullptr);
  ~FacadeCall();
  FacadeCall(const FacadeCall&) = delete;
  FacadeCall& operator=(const FacadeCall&) = delete;

  LoginServer& server() { return *server_; }
  SignalRelay& signalRelay() { return *signal_; }
  TurnRelay& mediaRelay() { return *media_; }

  // Constructs, registers (own data directory), sets a UI proxy and logs in;
  // returns once signalling is up. Empty error on success.
  FacadeHost& addHost(int64_t uid, std::string& error);
  std::vector<std::unique_ptr<FacadeHost>>& hosts() { return hosts_; }
  // The same for a facade its owner made (and destroys): a client program's
  // own facade joins the call beside the fixture's hosts.
  FacadeHost& adoptHost(int64_t uid, HXKit* kit, std::string& error);

  // Every host joins the session (media 1: audio, 2: audio and video); the
  // stand-in server accepts each with the media relay; returns once every
  // host is in the call, its session is registered at the media relay, its
  // board is registered and, in a video call, its video engine runs on the
  // call's session.
  bool join(int64_t sessionId, std::string& error, int timeoutMs = 30000, int media = 1);
  // The server's side of join() alone, for hosts whose joins were sent by
  // their own program: accepts each host's join, waits until every host is
  // in the call and sends the member list.
  bool acceptJoins(int64_t sessionId, std::string& error, int timeoutMs = 30000, int media = 1);
  // The server's side for members whose facades run in other processes:
  // accepts each uid's join of the session with the media relay and waits
  // until each has registered there (the member list is left to the caller).
  bool acceptRemoteJoins(int64_t sessionId, const std::vector<int64_t>& uids, std::string& error,
                         int timeoutMs = 30000);
  // As the server does when members leave or come: the member list of the
  // session, inCall in the call (state 4) and left gone (state 0), to the
  // members in the call.
  void sendMemberList(int64_t sessionId, const std::vector<int64_t>& inCall, const std::vector<int64_t>& left = {});

  // Destroys a host's facade; true when its call manager, transport, engines
  // and session are all gone afterwards. An adopted facade is destroyed by
  // destroyOwned (its owner's way). idle runs at each round of the wait: a
  // client's queued events can hold the last references until its thread
  // runs them.
  bool destroyHost(FacadeHost& host, int timeoutMs = 20000, const std::function<void()>& destroyOwned = nullptr,
                   const std::function<void()>& idle = nullptr);
  // Every audio device the facades opened has been destroyed.
  static bool devicesReleased(int timeoutMs);

 private:
  FacadeHost& setUpHost(FacadeHost& host, std::string& error);
  // Waits for the uids' joins of the session and accepts each with the media
  // relay as it arrives (each wait up to timeoutMs).
  bool answerJoins(const std::vector<int64_t>& uids, int64_t sessionId, std::string& error, int timeoutMs);
  bool registeredAtMediaRelay(int64_t uid, std::string& error, int timeoutMs);

  std::unique_ptr<LoginServer> server_;
  std::unique_ptr<SignalRelay> signal_;
  std::unique_ptr<TurnRelay> media_;
  std::vector<std::unique_ptr<FacadeHost>> hosts_;
  std::vector<std::string> dirs_;
  const HXAudioDeviceCImpl* devices_ = nullptr;
  // The sound output settings as they were before the fixture pointed them
  // at its file; put back on destruction.
  struct SavedEnv {
    const char* name;
    bool had = false;
    std::string value;
  };
  SavedEnv savedEnv_[2] = {{"SDL_AUDIODRIVER", false, {}}, {"SDL_DISKAUDIOFILE", false, {}}};
};

}  // namespace hxtest
