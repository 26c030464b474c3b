#pragma once
// Shows decoder surfaces for a video item. Placed over the item in QML and
// bound with bindHWRenderer, it is handed each hardware frame; on the render
// thread the frame's surface interop maps the surface into this output's GL
// texture, which the scene graph then draws stretched over the output. A
// frame that cannot be mapped (or has no surface) clears the tile, with a
// log line.
#include <QQuickItem>
#include <atomic>
#include <mutex>

#include "qorclass/opengl/HWFrameReceiver.h"

class SurfaceVideoOutput : public QQuickItem, public HWFrameReceiver {
  Q_OBJECT
  Q_INTERFACES(HWFrameReceiver)

 public:
  explicit SurfaceVideoOutput(QQuickItem* parent = nullptr);
  ~SurfaceVideoOutput() override;

  // GUI thread: keeps the frame for the next scene-graph sync.
  bool receive(const HWVideoFrame& frame) override;

  // Diagnostics and tests: frames shown through a mapped surface, and
  // frames that cleared the tile because they could not be shown.
  int mappedFrames() const { return mapped_.load(); }
  int clearedFrames() const { return cleared_.load(); }

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  std::mutex lock_;
  HWVideoFrame frame_;  // under lock_
  bool fresh_ = false;  // under lock_: frame_ not yet synced
  std::atomic<int> mapped_{0};
  std::atomic<int> cleared_{0};
};
