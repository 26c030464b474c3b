#pragma once
// The receiver of hardware-path frames shipped with the client: frames with
// host planes (any FFmpeg pixel format) are converted to I420 with
// libswscale and shown by a video item's own renderer. GPU-only surfaces
// are not drawn here.
#include <QObject>
#include <QPointer>

#include "qorclass/opengl/HWFrameReceiver.h"

struct SwsContext;
class QmlOpenglItem;

class SwsFrameReceiver : public QObject, public HWFrameReceiver {
  Q_OBJECT
  Q_INTERFACES(HWFrameReceiver)
  Q_PROPERTY(QmlOpenglItem* target READ target WRITE setTarget)

 public:
  explicit SwsFrameReceiver(QObject* parent = nullptr);
  ~SwsFrameReceiver() override;

  QmlOpenglItem* target() const { return target_; }
  void setTarget(QmlOpenglItem* item) { target_ = item; }
  // The pool source this receiver's converted frames are parked under.
  static constexpr int64_t kSourceKeyBase = -0x7000000000000000LL;

  bool receive(const HWVideoFrame& frame) override;

 private:
  QPointer<QmlOpenglItem> target_;
  SwsContext* sws_ = nullptr;
  int64_t sourceKey_;
};
