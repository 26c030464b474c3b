#pragma once
// Sends whole element lists of a board to every peer as group packs (type 6):
// one job per call, cut into packs of packSize wire-form bytes, the packs of
// a job at least `interval` ms apart, straight through the board's library
// base. sendFinished(id) follows each job.
#include <QByteArray>
#include <condition_variable>
#include <mutex>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "qorboardkits/QorBoardKitsGlobal.h"

class ZRMWhiteboard;
class ZRMWhiteboardElement;

enum ClearMarkType : int32_t {
  ClearAll = 0,
  ClearOwn = 1,
  ClearNone = 2,
};

struct QORBOARDKITS_EXPORT SendDataCfg {
  ClearMarkType markType = ClearAll;
  std::vector<std::shared_ptr<ZRMWhiteboardElement>> elements;
  int64_t interval = 100;
  uint64_t packSize = 524288;
  QByteArray packId;
  std::shared_ptr<ZRMWhiteboard> whiteboard;
};

class QORBOARDKITS_EXPORT WbDataSender : public QThread {
  Q_OBJECT

 public:
  static constexpr int64_t kPauseAfterJobMs = 50;

  // Creates the singleton and starts its thread on the first call; make that
  // call on one thread.
  static WbDataSender* globalInstance();
  // Stops and frees the singleton (shutdown and tests).
  static void destroyGlobalInstance();
  // 9 bytes: ms since 1970 (little-endian 64 bits) and a counter of the ids
  // made within that millisecond.
  static QByteArray makePackId();

  ~WbDataSender() override;

  QByteArray appendData(std::vector<std::shared_ptr<ZRMWhiteboardElement>> elements,
                        std::shared_ptr<ZRMWhiteboard> whiteboard, int64_t interval, uint64_t packSize,
                        ClearMarkType markType, bool wake);
  QByteArray appendData(SendDataCfg cfg, bool wake);
  void clearAll();
  void startSending();
  void stopSending();

 signals:
  void sendFinished(QByteArray packId);

 protected:
  WbDataSender();
  void run() override;

 private:
  void sendJob(const SendDataCfg& job);

  static std::atomic<WbDataSender*> s_pGlobalInstance;

  bool running_ = true;  // mutex_
  bool paused_ = false;  // mutex_
  std::list<SendDataCfg> queue_;  // mutex_
  std::mutex mutex_;
  std::condition_variable cond_;
};
