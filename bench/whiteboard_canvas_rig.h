#pragma once
// A whiteboard canvas without a window or a call for the canvas and page
// benchmarks: the class window's item on a board of its own (no media kit,
// so nothing is sent), the class's answers from the tests' class double, and
// the board's buffer folder in a temporary folder. Peers' commands enter
// through the board's receive path, as from the network.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HXKit.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/elementdatareq.h"
#include "qorboardkits/functions/wbdatasender.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/whiteboard/WbSyncStrategies.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "qorclass/whiteboard/canvas_support.h"

namespace benchcanvas {

constexpr int64_t kSelf = 7101;

// Runs the posted events (the board's draw events) a bounded number of times.
inline void drain(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class Rig {
 public:
  // width x height pixels, pages of width / ratio.
  Rig(int boardId, double width, double height, int pages, double ratio) : boardId_(boardId) {
    savedData_ = QLCache::appDataPath;
    QLCache::appDataPath = dir_.path();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([] { return std::unique_ptr<HXKit>(); });
    QLAccount::instance()->setUid(kSelf);
    SyncInfoHolder::instance()->setSyncInfo(new StandardSyncInfo());
    canvas_ = std::make_unique<ALPaintedItem>();
    canvas_->setWidth(width);
    canvas_->setHeight(height);
    canvas_->setCellRadioWH(ratio);
    canvas_->setTotalPage(pages);
    canvas_->setWbid(boardId);
    board_ = canvas_->board();
    for (int i = 0; i < 5000 && !AsyncCmdProcessor::globalInstance()->whiteboard(boardId); ++i) drain(1);
  }
  ~Rig() {
    board_.reset();
    canvas_.reset();
    for (int i = 0; i < 5000 && AsyncCmdProcessor::globalInstance()->whiteboard(boardId_); ++i) drain(1);
    canvastest::releaseBoardGlobals({}, savedData_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  ALPaintedItem& canvas() { return *canvas_; }
  QLWhiteboard& board() { return *board_; }
  canvastest::ClassDouble& cls() { return cls_; }
  QString folder() const { return dir_.path(); }

 private:
  int boardId_;
  QTemporaryDir dir_;
  QString savedData_;
  canvastest::ClassDouble cls_;
  std::unique_ptr<ALPaintedItem> canvas_;
  std::shared_ptr<QLWhiteboard> board_;
};

// A peer's doodle command (points in widths).
inline std::shared_ptr<ZRMWhiteboardCommand> peerDoodle(int boardId, int64_t from, int32_t eid, int32_t eoe,
                                                        const std::vector<std::pair<double, double>>& pts,
                                                        uint32_t color) {
  auto cmd = canvastest::createCommand(boardId, ElementDoodle, eid, eoe,
                                       {{"rx", 0},    {"ry", 0},   {"rw", 100000}, {"rh", 100000},
                                        {"color", static_cast<int32_t>(color)}, {"size", 6}, {"pattern", 1}},
                                       pts);
  cmd->uid = from;
  return cmd;
}

// Resident and peak resident memory of this process in bytes
// (/proc/self/status); 0 when unknown.
inline std::pair<double, double> residentBytes() {
  double rss = 0, hwm = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long kb = 0;
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) rss = kb * 1024.0;
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) hwm = kb * 1024.0;
    }
    std::fclose(f);
  }
  return {rss, hwm};
}

// The benchmarks' main: a GUI application object (offscreen unless the
// environment names a platform). after runs once the benchmarks are done,
// while the application object still exists.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& after = {}) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  if (after) after();
  ::benchmark::Shutdown();
  return 0;
}

}  // namespace benchcanvas
