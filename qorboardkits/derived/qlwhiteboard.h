#pragma once
// The board the client shows: a ZRMWhiteboard whose sends go through the
// process-wide command pipeline, whose sync target and reply receivers are
// decided by the client's SyncInfoInterface, and which finishes the picture
// work of each received command and posts the result to the view as a
// QLDrawEvent. The local editing commands are built here too.
#include <QEvent>
#include <QObject>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "qorboardkits/core/zrmwhiteboard.h"

class HXKit;

// Decides the sync target and who may get replies; names the view object.
// Called from several threads (receive queue, GUI, data requester).
class QORBOARDKITS_EXPORT SyncInfoInterface {
 public:
  virtual ~SyncInfoInterface() = default;
  // True with uid written when a sync target is available.
  virtual bool pickSyncTarget(int64_t& uid) = 0;
  // Whether uid may be the sync target or receive a reply.
  virtual bool isSyncTargetValid(int64_t uid) = 0;
  // Where draw events go; null for nowhere.
  virtual QObject* targetObj() = 0;
  // Posts a draw event to targetObj(); false, with the event deleted, when
  // there is none. Called on the receive threads: a host whose view object
  // can go away meanwhile posts under the lock it clears that object with.
  virtual bool postToTarget(QEvent* event);
};

// Carries a handled command's message to the view.
class QORBOARDKITS_EXPORT QLDrawEvent : public QEvent {
 public:
  // Registered once when the library loads.
  static const QEvent::Type type;

  explicit QLDrawEvent(const WbLocalMsgPtr& message);
  QLDrawEvent(const QLDrawEvent& other);
  QLDrawEvent& operator=(const QLDrawEvent& other);
  QLDrawEvent(QLDrawEvent&& other) noexcept;
  QLDrawEvent& operator=(QLDrawEvent&& other) noexcept;
  ~QLDrawEvent() override;

  WbLocalMsgPtr localMsg;
};

// Element rect in 1/100000 of the board width.
struct QORBOARDKITS_EXPORT Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class QORBOARDKITS_EXPORT QLWhiteboard : public ZRMWhiteboard {
 public:
  using ElementList = std::vector<ZRMWhiteboardElementPtr>;

  // Takes syncInfo (null is fatal) and imgBuffer over.
  QLWhiteboard(int wbid, int64_t selfUid, ElementImgBuffer* imgBuffer, SyncInfoInterface* syncInfo);
  ~QLWhiteboard() override;

  bool sendCmdReimpl(ZRMWhiteboardCommandPtr command, int64_t uid) override;
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr command) override;

  // Registers with the library (kit) and the pipeline; the board must be
  // owned by a shared_ptr.
  void initState(HXKit* kit);

  // --- editing commands (GUI thread); apply also runs the command through
  // this board's receive path ---
  void createElementWhole(ZRMWhiteboardElementPtr element, bool done, bool apply);
  void createElementIncre(ZRMWhiteboardElementPtr element, const Rect& rect, bool done, bool apply);
  void createElementCancel(ZRMWhiteboardElementPtr element, bool apply);
  void editElementText(ZRMWhiteboardElementPtr element, bool apply);
  void editElementsText(const ElementList& list, bool apply);
  void eraseElememt(ZRMWhiteboardElementPtr element, bool apply);
  void eraseElements(const ElementList& list, bool apply);
  void moveElement(ZRMWhiteboardElementPtr element, int dx, int dy, bool apply);
  void moveElements(const ElementList& list, int dx, int dy, bool apply);
  void scaleElement(std::pair<ZRMWhiteboardElementPtr, Rect> pair, bool apply);
  void scaleElement(ZRMWhiteboardElementPtr element, const Rect& rect, bool apply);
  void scaleElements(std::vector<std::pair<ZRMWhiteboardElementPtr, Rect>>& pairs, bool apply);
  // mode 0 begins editing, 1 ends it; others do nothing.
  void updateSelectedElements(const ElementList& selectList, const ElementList& unselectList, int mode, bool apply);
  void beginEditingElements(const ElementList& a, const ElementList& b, bool apply);
  // Releases a and selects b.
  void endEidtingElements(const ElementList& a, const ElementList& b, bool apply);
  void updateBoardVerOffset(float offset);
  void updateLaserInfo(float x, float y, int student);
  void releaseLaser();
  void prepareToExit();
  void replyDataRequest(const std::vector<char>& bytes, int eid, int64_t euid, int64_t receiverUid);

  // Float buffer -> big-endian int32 of value x 100000 (truncated).
  static std::vector<uint8_t> encodePoints(const std::vector<uint8_t>& floats);

  bool isLaserOn() const { return laserOn_; }
  ZRMWhiteboardElementPtr creatingElement() const { return creatingElement_; }

 protected:
  void postProcess(WbLocalMsgPtr message) override;
  int sendReqCmd(ZRMWhiteboardCommandPtr command) override;
  bool sendReplyCmd(ZRMWhiteboardCommandPtr command, int64_t uid) override;

  bool checkSyncTarget();
  bool changeSyncTarget();
  bool postEventToTargetObj(const WbLocalMsgPtr& message);

  void sendCreatingCmd(ZRMWhiteboardCommandPtr command);
  void sendEditingCmd(ZRMWhiteboardCommandPtr command);
  void sendEraseCmd(ZRMWhiteboardCommandPtr command);

 private:
  ZRMWhiteboardCommandPtr newCommand(int32_t c) const;
  // Sends items under key in as many commands as the frame's JSON limit
  // needs; make() gives a fresh command with the rest of the body. With
  // apply, a copy of each command (taken before it is queued: the pipeline
  // changes queued commands in place) runs through receiveCommand.
  void sendSplit(const std::function<ZRMWhiteboardCommandPtr()>& make, const char* key,
                 const std::vector<nlohmann::json>& items, void (QLWhiteboard::*send)(ZRMWhiteboardCommandPtr),
                 bool apply);
  void createCommon(const ZRMWhiteboardElementPtr& element, const Rect* rect, bool done, bool whole, bool apply);

  SyncInfoInterface* syncInfo_ = nullptr;  // owned, never null
  bool laserOn_ = false;                   // GUI thread
  ZRMWhiteboardElementPtr creatingElement_;  // GUI thread
};
