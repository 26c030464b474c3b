#pragma once
// A client board whose outgoing commands meet the merge stage as the
// pipeline's merge thread hands them on: against the newest command still
// waiting for its send slot. The send unit is never started: release() lets
// the waiting commands leave, oldest first, in their wire form.
#include <cstdint>
#include <utility>
#include <vector>

#include "qorboardkits/cmdprocess/asyncopscmdmergeunit.h"
#include "qorboardkits/cmdprocess/asyncopscmdsendunit.h"
#include "qorboardkits/derived/qlwhiteboard.h"

namespace wbtest {

class MergingSendBoard : public QLWhiteboard {
 public:
  struct NoSync : SyncInfoInterface {
    bool pickSyncTarget(int64_t&) override { return false; }
    bool isSyncTargetValid(int64_t) override { return false; }
    QObject* targetObj() override { return nullptr; }
  };

  MergingSendBoard(int boardId, int64_t uid) : QLWhiteboard(boardId, uid, nullptr, new NoSync) {}

  using QLWhiteboard::sendCmdReimpl;
  bool sendCmdReimpl(ZRMWhiteboardCommandPtr command) override {
    WbCommandPtr pending = merge_.fetchPendingCmd();
    if (pending) {
      if (WbCommandPtr merged = merge_.mergeCmd(command, pending)) {
        command = std::move(merged);
        pending.reset();
      }
    }
    merge_.forwardCmd(std::move(command), std::move(pending));
    return true;
  }

  std::vector<shared_const_buffer> release() {
    std::vector<WbCommandPtr> out;
    while (WbCommandPtr c = waiting_.takeLastCmd()) out.push_back(std::move(c));
    std::vector<shared_const_buffer> frames;
    for (auto it = out.rbegin(); it != out.rend(); ++it) frames.push_back((*it)->serialize());
    return frames;
  }

 private:
  AsyncOpsCmdSendUnit waiting_;
  BasicMergeCallback merge_{&waiting_};
};

}  // namespace wbtest
