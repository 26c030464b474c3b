#pragma once
// The data side of one shared whiteboard: its elements in z-order, the
// (eid, uid) index, the elements selected by the local user and by peers,
// the local user's element ids, and the handling of commands received over
// the call's data channel.
//
// Locks (reader/writer, not re-entrant): indexLock_ (elementIndex_),
// totalLock_ (totalList_), selfSelectedLock_, peerSelectedLock_. Order:
// indexLock_ before totalLock_; a selection lock before totalLock_; never
// indexLock_ with a selection lock or both selection locks together. An
// element's own lock is taken last and nothing else is taken under it.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qorboardkits/QorBoardKitsGlobal.h"
#include "qorboardkits/core/zrmwhiteboardelement.h"
#include "zrmkit/data/ZRMDataEngine.h"
#include "zrmkit/data/ZRMWhiteboardCommand.h"

using ZRMWhiteboardElementPtr = std::shared_ptr<ZRMWhiteboardElement>;
using ZRMWhiteboardElementList = std::vector<ZRMWhiteboardElementPtr>;
using ZRMWhiteboardCommandPtr = std::shared_ptr<ZRMWhiteboardCommand>;

// What a handled command means for the view (see receiveCommand).
struct QORBOARDKITS_EXPORT WbLocalMsg {
  ZRMWhiteboardCommandPtr command;
  ZRMWhiteboardElementList primaryElements;
  ZRMWhiteboardElementList secondaryElements;
  ZRMWhiteboardElementList tertiaryElements;
};
using WbLocalMsgPtr = std::shared_ptr<WbLocalMsg>;

// Picture store of a board, implemented by the client.
class QORBOARDKITS_EXPORT ElementImgBuffer {
 public:
  virtual ~ElementImgBuffer() = default;
  // detect true: a path that exists, or "" when there is none; false: where
  // the picture belongs.
  virtual QString elementImgPath(ZRMWhiteboardElementPtr element, bool detect) = 0;
  // Stores received picture bytes; true when stored.
  virtual bool saveElementImg(ZRMWhiteboardElementPtr element, const QByteArray& bytes) = 0;
};

class QORBOARDKITS_EXPORT ZRMWhiteboard : public ZRMAbstractWhiteboard {
 public:
  // Decides whether a peer may change the board with a command; installed by
  // the host. Runs on the library's main queue.
  using SenderCheck = std::function<bool(int64_t senderUid, const ZRMWhiteboardCommand& command)>;

  // Command types.
  enum : int32_t {
    CmdCreate = 1,
    CmdEdit = 2,
    CmdErase = 3,
    CmdGroupPack = 6,
    CmdScroll = 10,
    CmdSyncRequest = 112,
    CmdSyncReply = 113,
    CmdExit = -1,
  };

  // The board takes imgBuffer over (it may be null).
  ZRMWhiteboard(int32_t wbid, int64_t selfUid, ElementImgBuffer* imgBuffer);

  // --- slots in the order of the virtual table ---
  // Handles one command (received on the library's main queue, or applied
  // locally by the client board): dispatch by type, then postProcess with a
  // non-null result. Never throws.
  void receiveCommand(std::shared_ptr<ZRMWhiteboardCommand> command) override;
  ~ZRMWhiteboard() override;
  virtual bool sendCmdReimpl(ZRMWhiteboardCommandPtr command, int64_t uid);
  virtual bool sendCmdReimpl(ZRMWhiteboardCommandPtr command);

 protected:
  virtual void postProcess(WbLocalMsgPtr message);
  virtual WbLocalMsgPtr processSyncRequest(ZRMWhiteboardCommandPtr command);
  virtual WbLocalMsgPtr processSyncReply(ZRMWhiteboardCommandPtr command);
  virtual WbLocalMsgPtr createElementWithCommand(ZRMWhiteboardCommandPtr command);
  virtual WbLocalMsgPtr editElementWithCommand(ZRMWhiteboardCommandPtr command);
  virtual WbLocalMsgPtr eraseElementWithCommand(ZRMWhiteboardCommandPtr command);
  virtual WbLocalMsgPtr syncGroupElements(ZRMWhiteboardCommandPtr command);
  virtual WbLocalMsgPtr unhandledCommand(ZRMWhiteboardCommandPtr command);
  virtual int sendReqCmd(ZRMWhiteboardCommandPtr command);
  virtual bool sendReplyCmd(ZRMWhiteboardCommandPtr command, int64_t uid);

 public:
  // --- plain accessors ---
  int64_t selfUid() const { return ownUid_; }
  int64_t syncTarget() const { return syncTargetUid_.load(); }
  void setSyncTarget(int64_t uid) { syncTargetUid_.store(uid); }
  ElementImgBuffer* imgBuffer() const { return elementImgBuffer_; }
  // Not virtual on purpose: the virtual table keeps its slots. A null check
  // accepts everyone (the default).
  void setSenderCheck(SenderCheck check);

  // --- adding ---
  // The local user's new element: uid = own uid, the next own eid, ts now.
  ZRMWhiteboardElementPtr addElement();

  // --- drawing order and lookup ---
  void bringElementToFront(const ZRMWhiteboardElementPtr& element);
  // uid 0 stands for the own uid.
  ZRMWhiteboardElementPtr findElement(int32_t eid, int64_t uid);
  // (uid, eid) pairs; missing ones are skipped.
  ZRMWhiteboardElementList findElements(const std::vector<std::pair<int64_t, int32_t>>& pairs);
  ZRMWhiteboardElementPtr elementAt(size_t i);
  ZRMWhiteboardElementPtr elementAtSelfSelected(size_t i);
  ZRMWhiteboardElementPtr elementAtPeerSelected(size_t i);
  ZRMWhiteboardElementList totalElements();
  ZRMWhiteboardElementList selfSelectedElements();
  ZRMWhiteboardElementList peerSelectedElements();
  size_t totalElementsCount();
  size_t selfSelectedElementsCount();
  size_t peerSelectedElementsCount();
  // Exclusive access to a list until the matching unmap on the same thread;
  // the thread must not call anything that takes the same lock meanwhile.
  ZRMWhiteboardElementList& mapTotalElements();
  void unmapTotalElements();
  ZRMWhiteboardElementList& mapSelfSelectedElements();
  void unmapSelfSelectedElements();
  ZRMWhiteboardElementList& mapPeerSelectedElements();
  void unmapPeerSelectedElements();

  // --- removing ---
  void delElement(int32_t eid, int64_t uid);
  void delElement(const ZRMWhiteboardElementPtr& element);
  void delElements(const ZRMWhiteboardElementList& list);
  // Remove the elements of one owner / all elements from the list and the
  // selections (the index keeps them); localProcess false also sends one
  // erase command for them.
  void clearElementsWithUid(int64_t uid, bool localProcess);
  void clearTotalElements(bool localProcess);

  // --- selections ---
  bool appendSelfSelectedElement(const ZRMWhiteboardElementPtr& element);
  bool appendSelfSelectedElement(int64_t uid, int32_t eid);
  void appendSelfSelectedElements(const ZRMWhiteboardElementList& list);
  bool appendPeerSelectedElement(const ZRMWhiteboardElementPtr& element, int64_t peerUid);
  bool appendPeerSelectedElement(int64_t uid, int32_t eid, int64_t peerUid);
  void appendPeerSelectedElements(const ZRMWhiteboardElementList& list, int64_t peerUid);
  bool releaseSelfSelectedElement(const ZRMWhiteboardElementPtr& element);
  bool releaseSelfSelectedElement(int64_t uid, int32_t eid);
  void releaseSelfSelectedElements(const ZRMWhiteboardElementList& list);
  bool releasePeerSelectedElement(const ZRMWhiteboardElementPtr& element);
  bool releasePeerSelectedElement(int64_t uid, int32_t eid);
  void releasePeerSelectedElements(const ZRMWhiteboardElementList& list);
  bool releaseSelectedElement(const ZRMWhiteboardElementPtr& element);
  void releaseSelectedElements(const ZRMWhiteboardElementList& list);
  ZRMWhiteboardElementList releaseSelectedElementsWithUser(int64_t uid);
  void clearSelfSelectedElements();
  // -1: every peer.
  void clearPeerSelectedElements(int64_t peerUid);
  bool isSelectedBySelf(const ZRMWhiteboardElementPtr& element);
  bool isSelectedBySelf(int64_t uid, int32_t eid);
  // peerUid 0: any peer.
  bool isSelectedByPeer(const ZRMWhiteboardElementPtr& element, int64_t peerUid);
  bool isSelectedByPeer(int64_t uid, int32_t eid, int64_t peerUid);

  // --- synchronisation ---
  int syncElements();
  int syncDataOfEid(int32_t eid, int64_t uid, int times);
  // A whole-board request went out and no reply to it came yet.
  bool waitingForWholeBoard() const;

 protected:
  // For the board's command handlers: a new element (eid, uid) unless one
  // is known (uid 0 counts as the own uid in that check).
  ZRMWhiteboardElementPtr addElement(int64_t uid, int32_t eid);
  // For synchronisation: an element from its wire form, unless its (eid,
  // uid) is known or its status is 4; selected ones join their selection.
  // overRemoved: a known element that was cleared (status 4) is replaced.
  ZRMWhiteboardElementPtr addElement(const ZRMWhiteboardElement::Bytes& bytes, bool overRemoved = false);
  // Caller holds indexLock_ (shared or exclusive); uid used as given.
  ZRMWhiteboardElementPtr findElementPrivate(int32_t eid, int64_t uid);

  ZRMWhiteboardCommandPtr createReplySyncAllCmd(ZRMWhiteboardCommandPtr request);
  ZRMWhiteboardCommandPtr createReplySyncDataCmd(ZRMWhiteboardElementPtr element);
  ZRMWhiteboardCommandPtr createReplySyncDataCmd(int64_t uid, int32_t eid);
  std::vector<uint8_t> commandToData(ZRMWhiteboardCommandPtr command);

  // The uid an item's "euid" names: 0 stands for the own uid only in a
  // command the board applies to itself (sent by the own uid).
  int64_t itemUid(const ZRMWhiteboardCommand& command, int64_t euid) const;
  // The host's sender check; true for commands of the own uid.
  bool senderAllowed(const ZRMWhiteboardCommand& command);
  // Every sendReqCmd calls this right before a request leaves for target:
  // only replies to noted requests, from the uid asked, are applied.
  void noteSyncRequest(const ZRMWhiteboardCommand& request, int64_t target);
  // Element pack: u32 big-endian length + wire form per element, deflated
  // into compressBound room. Empty for no elements.
  static std::vector<char> packElements(const ZRMWhiteboardElementList& elements, bool withImage, size_t* rawBytes,
                                        int* count);
  // Splits inflated pack bytes into wire forms; false at a length that runs
  // past the end (the records before it are in out).
  static bool unpackRecords(const std::vector<char>& raw, std::vector<ZRMWhiteboardElement::Bytes>& out);

 private:
  void addElementPrivate(const ZRMWhiteboardElementPtr& element);
  // The caller holds the list's lock exclusively.
  bool appendSelectedPrivate(const ZRMWhiteboardElementPtr& element, int64_t uid, ZRMWhiteboardElementList& list);
  bool releaseSelectedPrivate(const ZRMWhiteboardElementPtr& element, ZRMWhiteboardElementList& list);
  void sendEraseCommand(const nlohmann::json& eids);

  std::atomic<int32_t> nextEid_{0};
  std::atomic<int64_t> syncTargetUid_{0};
  const int64_t ownUid_;

  std::shared_mutex totalLock_;
  ZRMWhiteboardElementList totalList_;  // totalLock_
  std::shared_mutex selfSelectedLock_;
  ZRMWhiteboardElementList selfSelectedList_;  // selfSelectedLock_
  std::shared_mutex peerSelectedLock_;
  ZRMWhiteboardElementList peerSelectedList_;  // peerSelectedLock_
  std::shared_mutex indexLock_;
  std::map<int64_t, std::unordered_map<int32_t, ZRMWhiteboardElementPtr>> elementIndex_;  // indexLock_

  ElementImgBuffer* elementImgBuffer_ = nullptr;  // owned

  std::mutex senderCheckMu_;
  SenderCheck senderCheck_;  // senderCheckMu_

  // Outstanding sync requests: the whole board from one uid, pictures as
  // (target, eid, euid).
  mutable std::mutex pendingMu_;
  bool pendingSyncAll_ = false;                            // pendingMu_
  int64_t pendingSyncAllFrom_ = 0;                         // pendingMu_
  std::set<std::tuple<int64_t, int32_t, int64_t>> pendingSyncData_;  // pendingMu_

  // Replaces the whole board by the elements of a sync reply.
  void replaceBoard(const ZRMWhiteboardElementList& fresh);
};
