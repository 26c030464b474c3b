#pragma once
// Shared by the canvas tests: a class double answering the whiteboard's
// questions, element building on a canvas's board, a peer's commands as
// they come off the wire, pixel checks, and the end of the board's
// process-wide parts.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/core/zrmwhiteboardelement.h"
#include "qorboardkits/derived/qlwhiteboard.h"
#include "qorboardkits/elementdatareq.h"
#include "qorboardkits/elementrenderer.h"
#include "qorboardkits/functions/wbdatasender.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/whiteboard/WbClassHost.h"
#include "qorclass/whiteboard/WbSyncStrategies.h"

namespace canvastest {

// Installs itself while it lives.
class ClassDouble : public WbClassHost {
 public:
  ClassDouble() { WbClassHost::setCurrent(this); }
  ~ClassDouble() override { WbClassHost::setCurrent(nullptr); }

  QString firstCourseMemberUid() const override {
    std::lock_guard<std::mutex> g(mu_);
    return first_;
  }
  bool hasCallMember(int64_t uid) const override {
    std::lock_guard<std::mutex> g(mu_);
    return members_.count(uid) != 0;
  }
  bool mayDraw(int64_t uid) const override {
    std::lock_guard<std::mutex> g(mu_);
    return members_.count(uid) != 0 && drawers_.count(uid) != 0;
  }
  int currentUserRole() const override { return role_; }
  QString memberName(int64_t uid) const override {
    std::lock_guard<std::mutex> g(mu_);
    auto it = names_.find(uid);
    return it == names_.end() ? QString() : it->second;
  }

  void setFirst(const QString& uid) {
    std::lock_guard<std::mutex> g(mu_);
    first_ = uid;
  }
  void addMember(int64_t uid, bool draws, const QString& name = QString()) {
    std::lock_guard<std::mutex> g(mu_);
    members_.insert(uid);
    if (draws) drawers_.insert(uid);
    if (!name.isEmpty()) names_[uid] = name;
  }
  int role_ = 2;

 private:
  mutable std::mutex mu_;
  QString first_;
  std::set<int64_t> members_;
  std::set<int64_t> drawers_;
  std::map<int64_t, QString> names_;
};

// A finished own doodle through the given points (board pixels, board width
// w), from the first to the last.
inline ZRMWhiteboardElementPtr addDoodle(QLWhiteboard& board, const std::vector<std::pair<double, double>>& points,
                                        double w, uint32_t color = 0xffff0000u, int size = 4) {
  auto e = board.addElement();
  {
    auto l = e->lock();
    e->type = ElementDoodle;
    e->status = StatusNormal;
    e->color = color;
    e->size = size;
  }
  // addData and setRect take the element's lock themselves. A stroke's
  // curve runs through the midpoints: the last point goes in twice so that
  // the stroke ends on it.
  for (const auto& p : points) e->addData(static_cast<float>(p.first), static_cast<float>(p.second), w, w);
  if (!points.empty())
    e->addData(static_cast<float>(points.back().first), static_cast<float>(points.back().second), w, w);
  QRectF g;
  {
    auto l = e->lock();
    g = ElementDataRenderer::geometryWithElementData(e.get(), w);
  }
  e->setRect(g.x(), g.y(), g.width(), g.height(), w, w);
  return e;
}

// Points on the wire: big-endian int32 pairs in 1 / 100000 of the width.
inline std::vector<uint8_t> wirePoints(const std::vector<std::pair<double, double>>& pts) {
  std::vector<uint8_t> out;
  for (const auto& p : pts) {
    for (double v : {p.first, p.second}) {
      const uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(v * 100000));
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
    }
  }
  return out;
}

// A peer's create command (element type, id, end flag, body, points) on a
// board.
inline std::shared_ptr<ZRMWhiteboardCommand> createCommand(int32_t wbid, int32_t et, int32_t eid, int32_t eoe,
                                                           nlohmann::json body,
                                                           const std::vector<std::pair<double, double>>& pts) {
  auto cmd = std::make_shared<ZRMWhiteboardCommand>();
  cmd->c = ZRMWhiteboard::CmdCreate;
  cmd->et = et;
  cmd->eid = eid;
  cmd->eoe = eoe;
  cmd->wbid = wbid;
  cmd->body = std::move(body);
  cmd->payload = wirePoints(pts);
  return cmd;
}

inline bool colorNear(const QColor& a, const QColor& b, int tol = 60) {
  return std::abs(a.red() - b.red()) < tol && std::abs(a.green() - b.green()) < tol &&
         std::abs(a.blue() - b.blue()) < tol;
}

// Any pixel of the colour in the box; with opaqueOnly, only pixels more
// than half opaque count (page images are transparent around strokes).
inline bool imageHas(const QImage& image, const QRect& box, const QColor& color, int tol = 60,
                     bool opaqueOnly = true) {
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      if (!image.valid(x, y)) continue;
      const QColor c = image.pixelColor(x, y);
      if ((!opaqueOnly || c.alpha() > 128) && colorNear(c, color, tol)) return true;
    }
  return false;
}

// Ends the whiteboard's process-wide parts once the canvases are gone: the
// data request, sender and processor singletons and the sync info; then
// endCall (a call fixture's destroyHost of the class's facade, say), the call
// manager and its kit factory. savedData, when given, goes back as the
// cache's data folder.
inline void releaseBoardGlobals(const std::function<void()>& endCall = {},
                                const std::optional<QString>& savedData = std::nullopt) {
  ElementDataReq::destroyGlobalInstance();
  WbDataSender::destroyGlobalInstance();
  AsyncCmdProcessor::destroyGlobalInstance();
  SyncInfoHolder::instance()->setSyncInfo(nullptr);
  if (endCall) endCall();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
  if (savedData) QLCache::appDataPath = *savedData;
}

}  // namespace canvastest
