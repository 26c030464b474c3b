#pragma once
// What the video item hands a bound hardware-frame receiver: the frame's
// description (size, FFmpeg pixel format, planes, timing) and references
// that keep its surface and host planes alive while the receiver holds it.
#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QVector>
#include <cstdint>
#include <memory>

class HXVideoImageBuffer;
class VideoSurfaceInterop;

struct HWVideoFrame {
  QSize size;
  int pixelFormat = -1;            // FFmpeg AVPixelFormat number; -1 none
  QVector<int> bytesPerLine;       // per plane
  QVector<const uint8_t*> bits;    // per plane; empty for GPU-only surfaces
  double timestamp = 0;            // seconds
  float displayAspectRatio = 0;
  std::shared_ptr<VideoSurfaceInterop> surfaceInterop;  // "surface_interop"
  bool targetIsRect = false;                            // "target" = "rect"
  std::shared_ptr<HXVideoImageBuffer> hostBuffer;       // "HXSurfaceBuf": keeps bits alive
  QByteArray ownedData;                                 // a software frame's copy
  // An empty frame clears the receiver's picture.
  bool isEmpty() const { return size.isEmpty() && pixelFormat < 0; }
};

class HWFrameReceiver {
 public:
  virtual ~HWFrameReceiver() = default;
  // GUI thread.
  virtual bool receive(const HWVideoFrame& frame) = 0;
};

#define HWFrameReceiver_iid "org.qorclass.HWFrameReceiver/1.0"
Q_DECLARE_INTERFACE(HWFrameReceiver, HWFrameReceiver_iid)
