#pragma once
// The data channel of a call: whiteboard commands and custom data.
//
// Upward, boards (ZRMAbstractWhiteboard) register under a board id and send
// commands through the engine; received commands reach their board on the
// dispatch main queue. Custom data frames (types 200, 201) go to the
// ZRMDataEngineDelegate (the call manager) on the network thread.
// Downward, every frame leaves as a payload plus a 3-byte ZRMDataFrameContext
// through the call's transport session, which hands received frames back.
//
// Unicast frames leave at least 100 ms apart: a faster sender is slowed
// down. The pacing wait holds only the engine's pacing mutex, never the lock
// that broadcast sends, registrations and the receive path take.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "zrmkit/data/ZRMDataFrameContext.h"
#include "zrmkit/data/ZRMWhiteboardCommand.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMAbstractWhiteboard;
class HXKit;

class HX_EXPORT ZRMDataEngineDelegate {
 public:
  // Custom data (frame types 200, 201); called on the network thread.
  virtual void didReceiveCustomData(const shared_const_buffer& payload,
                                    std::shared_ptr<ZRMDataFrameContext> context, int64_t from) = 0;
  virtual ~ZRMDataEngineDelegate() = default;
};

// What a registered board sends through.
class HX_EXPORT ZRMWhiteboardDelegate {
 public:
  virtual void sendCommand(std::shared_ptr<ZRMAbstractWhiteboard> board, std::shared_ptr<ZRMWhiteboardCommand> cmd,
                           int64_t uid) = 0;
  virtual void sendCommand(std::shared_ptr<ZRMAbstractWhiteboard> board,
                           std::shared_ptr<ZRMWhiteboardCommand> cmd) = 0;
  virtual ~ZRMWhiteboardDelegate() = default;
};

class HX_EXPORT ZRMDataEngine : public ZRMTransportSessionDataDelegate,
                                public ZRMWhiteboardDelegate,
                                public std::enable_shared_from_this<ZRMDataEngine> {
  struct Token {};

 public:
  static constexpr int64_t kUnicastSpacingMs = 100;
  // Payload bytes shown (as hex, debug level) by a send or receive line.
  static constexpr size_t kLoggedPrefix = 16;

  static std::shared_ptr<ZRMDataEngine> init();
  explicit ZRMDataEngine(Token) {}

  // ---- ZRMTransportSessionDataDelegate ----
  void didReceiveData(std::shared_ptr<ZRMTransportSession> session, const shared_const_buffer& payload,
                      const shared_const_buffer& context, int16_t seqid, int64_t from) override;
  ~ZRMDataEngine() override;

  // Makes the engine the session's data delegate when one is set.
  virtual void Start();
  // Drops every board registration and the session.
  virtual void Stop();
  // Unicast, paced; the context's type must be set, its seqId is filled in.
  virtual void sendData(const shared_const_buffer& payload, std::shared_ptr<ZRMDataFrameContext> context,
                        int64_t uid);
  // Broadcast to every member of the call.
  virtual void sendData(const shared_const_buffer& payload, std::shared_ptr<ZRMDataFrameContext> context);
  // Replaces the board registered under the id.
  virtual void registerWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int32_t wbid);
  // Only when the id holds this very board.
  virtual void unRegisterWhiteboard(std::shared_ptr<ZRMAbstractWhiteboard> board, int32_t wbid);

  // ---- ZRMWhiteboardDelegate ----
  void sendCommand(std::shared_ptr<ZRMAbstractWhiteboard> board, std::shared_ptr<ZRMWhiteboardCommand> cmd,
                   int64_t uid) override;
  void sendCommand(std::shared_ptr<ZRMAbstractWhiteboard> board, std::shared_ptr<ZRMWhiteboardCommand> cmd) override;

  void set_transportSession(std::shared_ptr<ZRMTransportSession> session);
  std::shared_ptr<ZRMTransportSession> get_transportSession();
  bool isStarted() const { return started_; }
  // The registered board of an id, or null.
  std::shared_ptr<ZRMAbstractWhiteboard> whiteboardOf(int32_t wbid);

  // The call manager while a call is up; written by the call manager.
  std::shared_ptr<ZRMDataEngineDelegate> delegate() const { return std::atomic_load(&delegate_); }
  void setDelegate(std::shared_ptr<ZRMDataEngineDelegate> d) { std::atomic_store(&delegate_, std::move(d)); }

 private:
  std::shared_ptr<ZRMDataEngineDelegate> delegate_;  // atomic load/store
  std::atomic<bool> started_{false};

  // Lock order: pacingMu_ before mu_.
  std::recursive_mutex mu_;
  std::shared_ptr<ZRMTransportSession> transportSession_;                         // mu_
  uint16_t broadcastSeqId_ = 0;                                                   // mu_
  uint16_t unicastSeqId_ = 0;                                                     // mu_
  std::unordered_map<int32_t, std::shared_ptr<ZRMAbstractWhiteboard>> whiteboards_;  // mu_

  std::mutex pacingMu_;             // serialises unicast sends and their wait
  int64_t lastUnicastSendTime_ = 0;  // pacingMu_
};

// The library side of a whiteboard: the whiteboard library derives its boards
// from it, implements receiveCommand, and sends through sendCommand once the
// board is registered with a call's data engine.
class HX_EXPORT ZRMAbstractWhiteboard : public std::enable_shared_from_this<ZRMAbstractWhiteboard> {
 public:
  // Runs on the dispatch main queue.
  virtual void receiveCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) = 0;
  // Stamps the board id and sends through the engine the board is
  // registered with; unregistered boards and null commands send nothing
  // ("no register or null command").
  virtual void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd, int64_t uid);
  virtual void sendCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd);
  virtual ~ZRMAbstractWhiteboard() = default;

  // Registers the board under wbid with the kit's call manager (its data
  // engine); nothing without a kit. Boards register once a call is up: the
  // data engine drops its boards when a call ends.
  void registerWhiteboard(HXKit* kit);
  void unRegisterWhiteboard();

  // Raw deflate (no header) of input into output, whose size on entry is the
  // room given. Returns the compressed length; 0 and an empty output when
  // the whole stream does not fit or either side is empty.
  static int64_t gzippedData(const std::vector<char>& input, std::vector<char>& output);
  // Raw inflate; 0 and an empty output on any failure or beyond
  // maxInflatedBytes() of output.
  static int64_t gunzippedData(const std::vector<char>& input, std::vector<char>& output);
  static size_t maxInflatedBytes();
  static void setMaxInflatedBytes(size_t bytes);

  int32_t wbid = 0;
  std::weak_ptr<ZRMWhiteboardDelegate> whiteboardDelegate;
  HXKit* kit = nullptr;  // not owned; the kit outlives its boards' registrations
  bool registered = false;

 private:
  void send(std::shared_ptr<ZRMWhiteboardCommand> cmd, const int64_t* uid);
};
