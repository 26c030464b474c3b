#pragma once
// Reports the local UI layout to the peers and chooses, for every displayed
// remote participant, which of its video streams to receive (normal,
// thumbnail or none). The transport session runs it every 250 ms:
//
//   ask the host for its size      -> record size (re-asked after 100/500 ms)
//   ask the host who is displayed  -> UILayout record (flags, size, tiles)
//   record changed or back-off due -> hand it to the metrics (piggy-backed)
//   per displayed member           -> stream choice from bandwidth and tiles,
//                                     set on that member's video in-queue
//   lists not empty                -> umsg type 40 through the relay socket
//
// All runs of one task execute on a private serial dispatch queue; the host's
// answers come back on SharedQ and are moved onto that queue.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "zrmsdwan/metrix/HXVideoDecoderCapacity.h"
#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;
class ZRMUdpSocket;
class ZRMTransportSessionInterface;

class ZRMTransportSession;
struct HXMemberUIOfMeInfo;

// The audio engine's side of a transport session.
class ZRMTransportSessionAudioDelegate {
 public:
  virtual ~ZRMTransportSessionAudioDelegate() = default;
  // One received audio frame with its frame context; frames of a sender may
  // come out of order, each at most once.
  virtual void didReceiveAudioData(std::shared_ptr<ZRMTransportSession> session, const shared_const_buffer& payload,
                                   const shared_const_buffer& context, int16_t seqid, int64_t from) = 0;
  // Asks the jitter buffer for its repeat factor towards one participant;
  // the layout task ignores the answer.
  virtual int32_t requestJitterBufferAudioRepeatFactorOf(std::shared_ptr<ZRMTransportSessionInterface> session,
                                                         int64_t uid) = 0;
};

// The video engine's side of a transport session.
class ZRMTransportSessionVideoDelegate {
 public:
  virtual ~ZRMTransportSessionVideoDelegate() = default;
  // One reassembled video frame.
  virtual void didReceiveVideoData(std::shared_ptr<ZRMTransportSession> session, const shared_const_buffer& payload,
                                   const shared_const_buffer& context, int16_t seqid, int64_t from) = 0;
  // A peer (user 0: the network changed) asks for a key frame of the main or
  // thumbnail stream; capacity is the asker's decoders, may be empty.
  virtual void askForIFrameFrom(std::shared_ptr<ZRMTransportSession> session, int64_t from, bool thumb,
                                std::shared_ptr<HXVideoDecoderCapacity> capacity) = 0;
  // How a peer's layout shows the local user changed.
  virtual void memberUIOfMeInfoChanged(std::shared_ptr<ZRMTransportSession> session, int64_t uid,
                                       std::shared_ptr<HXMemberUIOfMeInfo> info) = 0;
  // Users the host UI neither displays nor lists as not displayed.
  virtual void notifyNotSeenInUI(const std::vector<int64_t>& uids) = 0;
};

// What the layout task reads from and sets on its transport session.
class ZRMTransportSessionInterface {
 public:
  using ActiveParticipants = std::shared_ptr<std::unordered_map<int64_t, int32_t>>;

  virtual ~ZRMTransportSessionInterface() = default;

  virtual int64_t localUid() const = 0;
  virtual int64_t sessionId() const = 0;
  virtual bool isCameraOn() const = 0;
  virtual bool isForeground() const = 0;
  virtual bool isWindowInactive() const = 0;
  virtual bool isMuted() const = 0;
  virtual bool isGpuLoadHigh() const = 0;
  virtual std::shared_ptr<HXVideoDecoderCapacity> decoderCapacity() const = 0;
  // May be empty.
  virtual ActiveParticipants activeParticipants() const = 0;
  // User ids of the video in-queues.
  virtual std::vector<int64_t> videoQueueUids() const = 0;
  // The requested stream type (10 normal, 1 thumbnail, 0 stop) of a user's
  // video in-queue; empty when the user has none. Both take the session lock.
  virtual std::optional<int> requestedStreamType(int64_t uid) const = 0;
  virtual void setRequestedStreamType(int64_t uid, int type) = 0;
  virtual std::shared_ptr<ZRMMetrix> metrix() const = 0;
  virtual std::shared_ptr<ZRMTransportSessionAudioDelegate> audioDelegate() const = 0;
  virtual std::shared_ptr<ZRMTransportSessionVideoDelegate> videoDelegate() const = 0;
  virtual std::shared_ptr<ZRMUIApplication> uiApplication() const = 0;
  // Set when received video does not match the stream requested from its
  // sender; cleared once a video request has been sent.
  virtual bool isReportRequested() const = 0;
  virtual void clearReportRequested() = 0;
  virtual std::shared_ptr<ZRMUdpSocket> socket() const = 0;
};

class UILayoutReportTask : public std::enable_shared_from_this<UILayoutReportTask> {
 public:
  // Verdicts of the stream choice.
  enum Verdict { kNormal = 0, kThumb = 1, kStop = 2, kStopUnlessThumb = 4 };
  // Requested stream types of a video in-queue.
  enum StreamType { kStreamStop = 0, kStreamThumb = 1, kStreamNormal = 10 };

  static std::shared_ptr<UILayoutReportTask> create(std::shared_ptr<ZRMTransportSessionInterface> session);

  // One run (the session's timer calls it); the work happens on the task's
  // queue.
  void getUILayoutAndReport();

  void fillUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& layout, const std::vector<int64_t>& uids,
                    const std::shared_ptr<std::vector<ZRMMemberUIStruct>>& displayed,
                    std::vector<int64_t> notDisplayed);
  void fillUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& layout, const std::vector<int64_t>& uids,
                    const std::shared_ptr<std::vector<ZRMMemberUIExStruct>>& displayed,
                    std::vector<int64_t> notDisplayed);
  void afterFillUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& layout,
                         const std::vector<int64_t>& notDisplayed);
  bool checkVideoStreamType(const std::shared_ptr<ZRMMetrixDataUILayout>& layout, std::vector<int64_t>& mainList,
                            std::vector<int64_t>& thumbList, const std::vector<int64_t>& notDisplayed,
                            int32_t bandwidth);
  void appendVideo(std::vector<uint8_t>& stream, const std::vector<int64_t>& mainList,
                   const std::vector<int64_t>& thumbList);
  void appendAudioRepeat(std::vector<uint8_t>& stream, int32_t bandwidth);

  // --- state, for tests ---
  int uiWidth() const { return uiWidth_; }
  int uiHeight() const { return uiHeight_; }
  int runCount() const { return runCount_; }
  int repeatCount() const { return repeatCount_; }
  // Server time of the last layout report (0 before the first); read on queue().
  int64_t lastReportTime() const { return lastReportTime_; }
  const ZRMDispatch::Queue& queue() const { return queue_; }

 private:
  explicit UILayoutReportTask(std::shared_ptr<ZRMTransportSessionInterface> session);
  void run();
  void askUISize(bool thenRun);

  // Everything below is touched on queue_ only.
  const std::shared_ptr<ZRMTransportSessionInterface> transportSession;
  ZRMDispatch::Queue queue_;
  int uiWidth_ = 0;
  int uiHeight_ = 0;
  int64_t lastUISizeTime_ = 0;
  int64_t lastReportTime_ = 0;
  int repeatCount_ = 0;
  shared_const_buffer lastReportData_;
  int runCount_ = 0;
};
