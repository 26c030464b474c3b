#pragma once
// The media transport of one call. It owns the call's relay socket, metrics
// and layout report task, FEC-codes what the engines send through four
// out-queues, dispatches received datagrams by type to one in-queue per
// remote sender and kind, asks for and answers repairs, and hands reassembled
// frames to the engines.
//
//   created --prepare()--> open --close()--> closed (no way back)
//
// Threads: receivedUmsg and reachabilityChanged run on the socket's receive
// threads; the session timer, resend timers and every in-queue (each on its
// own strand) on the transport entry's io_context; the send operations on
// the engines' threads.
//
// Media umsg types:
//   0 keep-alive            20 audio packet
//   30/31 main P/I packet   32 main NACK   33 main key-frame request
//   50/51 thumb P/I packet  52 thumb NACK  53 thumb key-frame request
//   60 broadcast data       61 its NACK    62 unicast data   63 its NACK
#include <atomic>
#include <deque>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zrmsdwan/metrix/HXVideoDecoderCapacity.h"
#include "zrmsdwan/metrix/UILayoutReportTask.h"
#include "zrmsdwan/metrix/ZRMMetrixDelegate.h"
#include "zrmsdwan/queue/ZRMAudioQueueIn.h"
#include "zrmsdwan/queue/ZRMAudioQueueOut.h"
#include "zrmsdwan/queue/ZRMDataQueueIn.h"
#include "zrmsdwan/queue/ZRMDataQueueOut.h"
#include "zrmsdwan/queue/ZRMVideoQueueIn.h"
#include "zrmsdwan/queue/ZRMVideoQueueOut.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/ZRMTimer.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMMetrix;
struct ZRMNetworkState;

// The data engine's side of a transport session.
class ZRMTransportSessionDataDelegate {
 public:
  virtual ~ZRMTransportSessionDataDelegate() = default;
  virtual void didReceiveData(std::shared_ptr<ZRMTransportSession> session, const shared_const_buffer& payload,
                              const shared_const_buffer& context, int16_t seqid, int64_t from) = 0;
};

// The call manager's side of a transport session: metric events (50, 51,
// 60, 61 from a member's layout changes).
class ZRMTransportSessionDelegate {
 public:
  virtual ~ZRMTransportSessionDelegate() = default;
  virtual void sessionOnEvent(std::shared_ptr<ZRMTransportSession> session, int event, int64_t uid) = 0;
};

class HX_EXPORT ZRMTransportSession : public ZRMUdpSocketDelegate,
                                      public ZRMVideoQueueInDelegate,
                                      public ZRMAudioQueueInDelegate,
                                      public ZRMDataQueueInDelegate,
                                      public ZRMMetrixDelegate,
                                      public ZRMTransportSessionInterface,
                                      public std::enable_shared_from_this<ZRMTransportSession> {
 public:
  using ActiveParticipants = ZRMTransportSessionInterface::ActiveParticipants;
  // In-queues made per kind for senders while no participant set is known.
  static constexpr size_t kMaxUnknownSenders = 64;
  static constexpr int64_t kFirstTickMs = 500;
  static constexpr int64_t kTickMs = 250;
  static constexpr int64_t kKeepAliveSilenceMs = 15000;
  static constexpr int64_t kResendLaterMs = 100;
  // Data datagrams (frames and NACK answers) leave in slices of at most
  // kDataSliceDatagrams, one slice per kDataSliceMs (about 4.5 MB/s). A frame
  // of half a megabyte is some 700 datagrams: sent at once, they overflow the
  // receive buffers on the way and the NACK answers of those losses
  // overflow them again. Datagrams beyond kMaxPacedBytes waiting leave at once.
  static constexpr size_t kDataSliceDatagrams = 16;
  static constexpr int64_t kDataSliceMs = 4;
  // A video frame of more than a slice (a key frame) leaves in one burst;
  // data sent right behind it would sit at the burst's tail, where a full
  // buffer on the way loses it whole. Data waits for as long as the burst
  // would take at the data's own pace.
  static constexpr size_t kMaxPacedBytes = 16u << 20;

  // Called by the transport entry only. `reserved` is passed through by the
  // entry and not used by the session. sessionRelayParam is the P2P ratio of
  // the relay table.
  ZRMTransportSession(int32_t reserved, int64_t sessionId, int64_t uid, const std::vector<std::string>& relays,
                      int32_t sessionRelayParam, std::shared_ptr<boost::asio::io_context> ioContext,
                      std::shared_ptr<ZRMNetworkState> networkState, std::shared_ptr<ZRMUIApplication> uiApplication);
  ~ZRMTransportSession() override;
  ZRMTransportSession(const ZRMTransportSession&) = delete;
  ZRMTransportSession& operator=(const ZRMTransportSession&) = delete;

  // Opens the session once: out-queues, delegates, timer, layout task.
  void prepare();
  void setupTransportSession();
  // Stops everything; never throws. After it nothing is delivered or sent.
  void close();
  bool isOpen() const { return isOpen_.load(); }

  // --- ZRMUdpSocketDelegate -------------------------------------------------
  void receivedUmsg(std::shared_ptr<ZRMUdpMessage>& msg) override;
  void reachabilityChanged() override;

  // --- in-queue delegates ---------------------------------------------------
  bool didReceiveVideoData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid,
                           int64_t uid) override;
  void sendVideoNack(const ZRMNackPacket& nack, int64_t to, bool thumb) override;
  void askForIFrameFrom(int64_t to, bool thumb) override;
  void didReceiveAudioData(const shared_const_buffer& payload, const shared_const_buffer& context, int16_t seqid,
                           int64_t uid) override;
  void didReceiveData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid,
                      int64_t uid) override;
  void sendDataNack(const ZRMNackPacket& nack, int64_t to, bool unicast) override;

  // --- ZRMMetrixDelegate ------------------------------------------------------
  void onEvent(uint8_t event, int64_t uid) override;

  // --- sending (engines' threads) ---------------------------------------------
  // Number of datagrams sent (0 while the group fills).
  int sendAudioData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid);
  // stream 0 main, 1 thumbnail.
  void sendVideoData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid,
                     bool isIFrame, uint8_t stream);
  void sendData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid);
  void sendUnicastData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid,
                       int64_t to);
  // The video engine asks a user for a key frame of the stream it receives.
  void askForIFrame(int64_t user);
  // Late copies of the last data datagrams (session timer).
  void checkLastSendData();

  // --- participants and settings ----------------------------------------------
  void setActiveParticipants(ActiveParticipants participants);
  void setCallType(int type);
  void setBandwidthUpperLimit(int kbps);
  void setVideoMaxAverageBitrate(int kbps);
  void changeRelay(const std::vector<std::string>& relays);
  void setDecoderCapacity(std::shared_ptr<HXVideoDecoderCapacity> capacity);

  // --- engine and call-manager delegates (atomic shared pointers) -------------
  void setAudioDelegate(std::shared_ptr<ZRMTransportSessionAudioDelegate> d);
  void setVideoDelegate(std::shared_ptr<ZRMTransportSessionVideoDelegate> d);
  void setDataDelegate(std::shared_ptr<ZRMTransportSessionDataDelegate> d);
  void setDelegate(std::shared_ptr<ZRMTransportSessionDelegate> d);
  std::shared_ptr<ZRMTransportSessionDataDelegate> dataDelegate() const;
  std::shared_ptr<ZRMTransportSessionDelegate> delegate() const;

  // --- flags other parts of the call set and read -----------------------------
  std::atomic<bool> cameraOn{false};
  std::atomic<bool> foreground{true};
  std::atomic<bool> windowInactive{false};
  std::atomic<bool> muted{false};
  std::atomic<bool> gpuLoadHigh{false};
  std::atomic<bool> audioMuted{false};
  std::atomic<bool> videoActive{false};
  std::atomic<bool> videoInterrupted{false};
  std::atomic<bool> videoHighLoad{false};
  // Set when video arrives on a stream not requested from its sender; the
  // layout report task clears it.
  std::atomic<int> layoutReportWanted{0};

  // --- accessors --------------------------------------------------------------
  int32_t suggestedBitrate();
  int32_t suggestedThumbBitrate();
  int32_t suggestedAudioBitrate();
  int32_t suggestedRepairRate();
  int32_t repairRateExcess();
  int32_t permitBitrate();
  double realAndPermitRatio();
  int32_t lossRateDown();
  int32_t recentLossDown();
  int32_t recentLossUp();
  int32_t avgRTT();
  int32_t averageRTTOfOthers();
  int32_t bandwidthDown();
  int32_t bandwidthUp();
  int32_t jitterCount();
  uint64_t lastReceiveTime();
  std::vector<int32_t> relayPriorities();
  int32_t priorLevel();
  std::shared_ptr<HXMemberUIOfMeInfo> memberUIOfMeInfo(int64_t user);
  void getRelayOutTraffic(int64_t& avg, int64_t& max, int64_t& total);
  void getRelayInTraffic(int64_t& avg, int64_t& max, int64_t& total);
  int64_t p2pForwardOutBytes();
  int64_t p2pInBytes();
  int64_t lastSecondSentKB();
  int64_t lastSecondReceivedKB();

  // Samplers of the lines any peer can trigger (foreign session or
  // destination, unknown type, too many senders, unknown or own sender);
  // tests rearm them.
  static ZRMLogSampler& foreignLog();
  static ZRMLogSampler& unknownTypeLog();
  static ZRMLogSampler& queueFloodLog();
  // Audio from a sender outside the participant set; datagrams claiming the
  // local user as sender.
  static ZRMLogSampler& unknownSenderLog();
  static ZRMLogSampler& ownSenderLog();
  // Session timer runs so far.
  int64_t timerTicks() const { return ticks_.load(); }

  // In-queue counts, for logs and tests.
  size_t audioQueueCount();
  size_t videoQueueCount();
  size_t dataQueueCount();
  int dataResendCount();
  int unicastResendCount();

  // --- ZRMTransportSessionInterface (the layout report task) -----------------
  int64_t localUid() const override { return uid_; }
  int64_t sessionId() const override { return sessionId_; }
  bool isCameraOn() const override { return cameraOn.load(); }
  bool isForeground() const override { return foreground.load(); }
  bool isWindowInactive() const override { return windowInactive.load(); }
  bool isMuted() const override { return muted.load(); }
  bool isGpuLoadHigh() const override { return gpuLoadHigh.load(); }
  std::shared_ptr<HXVideoDecoderCapacity> decoderCapacity() const override;
  ActiveParticipants activeParticipants() const override;
  std::vector<int64_t> videoQueueUids() const override;
  std::optional<int> requestedStreamType(int64_t uid) const override;
  void setRequestedStreamType(int64_t uid, int type) override;
  std::shared_ptr<ZRMMetrix> metrix() const override { return metrix_; }
  std::shared_ptr<ZRMTransportSessionAudioDelegate> audioDelegate() const override;
  std::shared_ptr<ZRMTransportSessionVideoDelegate> videoDelegate() const override;
  std::shared_ptr<ZRMUIApplication> uiApplication() const override { return uiApplication_; }
  bool isReportRequested() const override { return layoutReportWanted.load() != 0; }
  void clearReportRequested() override { layoutReportWanted.store(0); }
  std::shared_ptr<ZRMUdpSocket> socket() const override { return socket_; }

 private:
  template <typename Q>
  using QueueMap = std::unordered_map<int64_t, std::shared_ptr<Q>>;
  enum class Kind { kAudio, kVideo, kData };

  // The sender's in-queue of a kind, made when allowed; null when dropped.
  template <typename Q, typename Make>
  std::shared_ptr<Q> queueFor(QueueMap<Q>& map, Kind kind, int64_t sender, Make make);
  bool mayCreateQueueFor(Kind kind, int64_t sender, size_t existing);
  void dispatchVideo(const std::shared_ptr<ZRMUdpMessage>& msg, bool isIFrame, bool isThumb);
  void answerVideoNack(const std::shared_ptr<ZRMUdpMessage>& msg, bool thumb);
  void answerDataNack(const std::shared_ptr<ZRMUdpMessage>& msg, bool unicast);
  void onTimer();
  void armTimer(int64_t delayMs);
  // Sends a control datagram once, again above repair rate 50, a third time
  // above 75.
  void sendRepeated(uint8_t type, int64_t to, const shared_const_buffer& payload);
  void send(const std::shared_ptr<ZRMUdpMessage>& msg);
  std::shared_ptr<ZRMUdpMessage> umsg(uint8_t type, int64_t dest, const shared_const_buffer& payload) const;
  void resendLater(std::vector<std::shared_ptr<ZRMUdpMessage>> msgs);
  // Sends data datagrams in order through the pacing queue (those beyond
  // kMaxPacedBytes at once).
  void sendPaced(std::vector<std::shared_ptr<ZRMUdpMessage>> msgs);
  // Sends the next slice of the pacing queue and arms pacedTimer_ while more wait.
  void sendPacedSlice();
  void armPacedTimer(int64_t delayMs);  // pacedLock_ held
  // Moves the next slice of the queue into `out`, notes when it left and
  // arms the timer while more wait (pacedLock_ held).
  void takePacedSlice(std::vector<std::shared_ptr<ZRMUdpMessage>>& out);

  // Passed in.
  const int32_t reserved_;
  const int64_t sessionId_;
  const int64_t uid_;
  const std::shared_ptr<boost::asio::io_context> ioContext_;
  const std::shared_ptr<ZRMUIApplication> uiApplication_;

  // Made here, released with the session.
  std::shared_ptr<UdpRelayInfo> relayInfo_;
  std::shared_ptr<ZRMMetrix> metrix_;
  std::shared_ptr<ZRMUdpSocket> socket_;
  std::mutex timerLock_;  // guards timer_: armed on io threads, cancelled by close
  ZRMTimer timer_;
  std::atomic<int64_t> ticks_{0};
  std::shared_ptr<ZRMAudioQueueOut> audioQueueOut_;     // set once by setup, before isOpen_
  std::shared_ptr<ZRMVideoQueueOut> videoQueueOut_[2];  // 0 main, 1 thumbnail; as above
  std::shared_ptr<ZRMDataQueueOut> dataQueueOut_;       // as above

  std::atomic<bool> isOpen_{false};
  std::atomic<bool> closed_{false};
  // Deliveries to the engines hold it shared; close takes it exclusively to
  // clear isOpen_, so no delivery starts or runs on after close returns.
  std::shared_mutex deliverLock_;

  // Atomic load/store: read on many threads, reset by close.
  std::shared_ptr<ZRMTransportSessionAudioDelegate> audioDelegate_;
  std::shared_ptr<ZRMTransportSessionVideoDelegate> videoDelegate_;
  std::shared_ptr<ZRMTransportSessionDataDelegate> dataDelegate_;
  std::shared_ptr<ZRMTransportSessionDelegate> delegate_;
  std::shared_ptr<HXVideoDecoderCapacity> decoderCapacity_;
  std::shared_ptr<UILayoutReportTask> layoutTask_;

  // Guarded by lock_.
  mutable std::mutex lock_;
  QueueMap<ZRMAudioQueueIn> audioQueuesIn_;
  QueueMap<ZRMVideoQueueIn> videoQueuesIn_;
  QueueMap<ZRMDataQueueIn> dataQueuesIn_;
  ActiveParticipants activeParticipants_;

  // Guarded by lastDataLock_: the last data datagrams and their resends.
  std::mutex lastDataLock_;
  std::shared_ptr<ZRMUdpMessage> lastDataUmsg_;
  int64_t lastDataSendTime_ = 0;
  int dataResendCount_ = 0;
  // The last datagram of each recent unicast frame: a frame lost whole
  // becomes known to its addressee through a late copy, not only the newest
  // one. Oldest first, at most kMaxLateUnicast, each kept 5 s.
  struct LateUnicast {
    std::shared_ptr<ZRMUdpMessage> msg;
    int64_t sendTime = 0;
    int resends = 0;
  };
  static constexpr size_t kMaxLateUnicast = 256;
  std::deque<LateUnicast> lateUnicast_;

  // Guarded by pacedLock_: data datagrams waiting for their slice, oldest
  // first. The timer is armed exactly while some wait.
  std::mutex pacedLock_;
  std::deque<std::shared_ptr<ZRMUdpMessage>> paced_;
  size_t pacedBytes_ = 0;
  bool pacedArmed_ = false;
  int64_t lastSliceMs_ = 0;
  int64_t videoBurstUntilMs_ = 0;  // pacedLock_; steady ms
  ZRMTimer pacedTimer_;
};
