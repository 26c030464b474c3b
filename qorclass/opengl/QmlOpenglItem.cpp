#include "qorclass/opengl/QmlOpenglItem.h"

#include <QFile>
#include <QOpenGLContext>
#include <QPainter>
#include <QRunnable>
#include <QScreen>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "ffmpeg_native/hardware_surface_decoder/HXHardwareVideoImageBuffer.h"
#include "ffmpeg_native/hardware_surface_decoder/VideoSurfaceInterop.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/opengl/HWFrameReceiver.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Frees a renderer's GL objects with the window's context current.
class ReleaseRendererJob : public QRunnable {
 public:
  explicit ReleaseRendererJob(std::unique_ptr<GlVideoRenderer> r) : renderer_(std::move(r)) {
    // The render loop passes the job to its thread through Qt's own locks.
    QL_HANDOFF_RELEASE(this);
  }
  void run() override {
    QL_HANDOFF_ACQUIRE(this);
    if (QOpenGLContext::currentContext()) renderer_->releaseGL();
  }

 private:
  std::unique_ptr<GlVideoRenderer> renderer_;
};

// The frame description of a software frame sent down the hardware path:
// its bytes copied, the planes laid out by its pixel format.
HWVideoFrame describeSoftware(const HXVideoImageBuffer& f) {
  HWVideoFrame out;
  const HXVideoSize size = f.getImageSize();
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.getPixelFormat()));
  if (!d || size.width <= 0 || size.height <= 0 || !f.getRawBuffer()) return out;
  out.size = QSize(size.width, size.height);
  out.pixelFormat = static_cast<int>(f.getPixelFormat());
  out.ownedData = QByteArray(reinterpret_cast<const char*>(f.getRawBuffer()), static_cast<int>(f.getRawBufferSize()));
  int planes = 0;
  for (int c = 0; c < d->nb_components; ++c) planes = std::max(planes, d->comp[c].plane + 1);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(out.ownedData.constData());
  size_t offset = 0;
  for (int p = 0; p < planes; ++p) {
    const int lineSize = av_image_get_linesize(static_cast<AVPixelFormat>(out.pixelFormat), size.width, p);
    const int rows = p == 0 ? size.height : -((-size.height) >> d->log2_chroma_h);
    const size_t need = static_cast<size_t>(std::max(lineSize, 0)) * static_cast<size_t>(rows);
    // A buffer too short for its format is not described past its end.
    if (lineSize <= 0 || offset + need > static_cast<size_t>(out.ownedData.size())) return HWVideoFrame();
    out.bits.push_back(base + offset);
    out.bytesPerLine.push_back(lineSize);
    offset += need;
  }
  return out;
}

}  // namespace

QmlOpenglItem::QmlOpenglItem(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      renderer_(std::make_unique<GlVideoRenderer>(static_cast<int>(width()), static_cast<int>(height()))) {
  setRenderTarget(QQuickPaintedItem::FramebufferObject);
  connect(this, &QmlOpenglItem::frameDelivered, this, &QmlOpenglItem::renderFrame);
  connect(this, &QQuickItem::windowChanged, this, &QmlOpenglItem::handleWindowChanged);
  // paint() runs on the render thread after the scene graph's sync, whose
  // ordering is inside Qt: mark it for the thread sanitizer.
  QL_HANDOFF_RELEASE(this);
}

QmlOpenglItem::~QmlOpenglItem() {
  LOGFMTD("QmlOpenglItem::~QmlOpenglItem");
  // The base item still reports leaving its window; this part is gone then.
  disconnect(this, &QQuickItem::windowChanged, this, &QmlOpenglItem::handleWindowChanged);
  cleanup();
  lastInterop_.reset();
}

void QmlOpenglItem::setKeepAspectRatio(bool f) {
  if (f == keepAspectRatio_) return;
  LOGFMTD("[%s] %d -> %d", "QmlOpenglItem::setKeepAspectRatio", keepAspectRatio_ ? 1 : 0, f ? 1 : 0);
  keepAspectRatio_ = f;
  QL_HANDOFF_RELEASE(this);
  emit sigKeepAspectRatioChanged(f);
}

bool QmlOpenglItem::hasRenderer() {
  std::lock_guard<std::mutex> lk(frameLock_);
  return renderer_ != nullptr;
}

int QmlOpenglItem::deliverFrame(int rotation, bool mirrored, int frametoken, int width, int height) {
  std::shared_ptr<HXVideoImageBuffer> frame;
  if (!GlobalFramePool::instance().takeFrame(frametoken, frame)) return -1;
  if (!frame || frame->getRawBufferSize() == 0 || width <= 0 || height <= 0) return -1;
  // The frame's own size counts; a different one from QML is refused, and
  // a buffer shorter than its I420 picture is never read.
  const HXVideoSize size = frame->getImageSize();
  if (size.width != width || size.height != height) {
    LOGFMTW("[%s] frame is %dx%d, asked to show %dx%d", "QmlOpenglItem::deliverFrame", size.width, size.height, width,
            height);
    return -1;
  }
  if (frame->getRawBufferSize() < GlVideoRenderer::i420Size(size.width, size.height)) {
    LOGFMTW("[%s] frame buffer %u shorter than %dx%d", "QmlOpenglItem::deliverFrame", frame->getRawBufferSize(),
            size.width, size.height);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lk(frameLock_);
    rotation_ = rotation;
    mirrored_ = mirrored;
    pending_.width = size.width;
    pending_.height = size.height;
    pending_.frame = std::move(frame);
  }
  emit frameDelivered();
  return 0;
}

void QmlOpenglItem::clearScreen() {
  {
    std::lock_guard<std::mutex> lk(frameLock_);
    clearRequested_ = true;
  }
  emit frameDelivered();
}

void QmlOpenglItem::refreshFrame() { emit frameDelivered(); }

void QmlOpenglItem::renderFrame() {
  QL_HANDOFF_RELEASE(this);
  update(QRect());
}

void QmlOpenglItem::paint(QPainter* painter) {
  QL_HANDOFF_ACQUIRE(this);
  if (!isVisible()) return;
  std::lock_guard<std::mutex> lk(frameLock_);
  if (!renderer_ || !pending_.paintable()) return;
  renderer_->setAspectMode(keepAspectRatio_ ? GlVideoRenderer::FitInside : GlVideoRenderer::Stretch);
  painter->beginNativePainting();
  if (!renderer_->initialized())
    renderer_->initialize(static_cast<int>(width() * dpi_), static_cast<int>(height() * dpi_));
  if (clearRequested_) {
    renderer_->clear();
    clearRequested_ = false;
  } else {
    renderer_->setOrientation(rotation_, mirrored_);
    if (renderer_->render(pending_) == 0) ++painted_;
  }
  painter->endNativePainting();
}

void QmlOpenglItem::bindHWRenderer(QObject* m) {
  if (!m) return;
  LOGFMTD("bind obj: %p, name:%s\n", static_cast<void*>(m), m->objectName().toUtf8().constData());
  auto* receiver = qobject_cast<HWFrameReceiver*>(m);
  if (!receiver) return;
  LOGFMTD("cast to renderer. name:%s\n", m->metaObject()->className());
  hwObject_ = m;
  hwRenderer_ = receiver;
}

void QmlOpenglItem::clearReceiver() {
  if (!hwObject_) return;
  LOGFMTE("draw invalid frame - width: %d, height: %d", static_cast<int>(width()), static_cast<int>(height()));
  hwRenderer_->receive(HWVideoFrame());
}

int QmlOpenglItem::deliverFrameHW(int rotation, bool mirrored, int frameToken) {
  Q_UNUSED(rotation);
  Q_UNUSED(mirrored);
  std::shared_ptr<HXVideoImageBuffer> frame;
  const bool found = GlobalFramePool::instance().takeFrame(frameToken, frame);
  if (!hwObject_ || !found) return -1;
  if (!frame) {
    lastInterop_.reset();
    clearReceiver();
    return -1;
  }
  auto hw = std::dynamic_pointer_cast<HXHardwareVideoImageBuffer>(frame);
  if (hw && !hw->isValid()) {
    lastInterop_.reset();
    clearReceiver();
    return 0;
  }
  HWVideoFrame out;
  if (hw) {
    const HXVideoSize size = hw->getImageSize();
    out.size = QSize(size.width, size.height);
    out.pixelFormat = hw->pixelFormatFFmpeg();
    for (int i = 0; i < hw->planeCount(); ++i) out.bytesPerLine.push_back(hw->bytesPerLine(i));
    out.timestamp = hw->get_timestamp();
    out.displayAspectRatio = hw->displayAspectRatio();
    if (auto interop = hw->get_surface_interop()) {
      lastInterop_ = interop;
      out.surfaceInterop = interop;
    }
    out.targetIsRect = hw->get_target_is_rect();
    if (hw->getRawBuffer() && hw->getRawBufferSize() != 0) {
      for (int i = 0; i < hw->planeCount(); ++i) out.bits.push_back(hw->bits(i));
      out.hostBuffer = frame;
    }
  } else {
    out = describeSoftware(*frame);
  }
  if (out.size.width() < 1 || out.size.height() < 1 || !av_pix_fmt_desc_get(static_cast<AVPixelFormat>(out.pixelFormat)))
    LOGFMTE("draw invalid frame - width: %d, height: %d", static_cast<int>(width()), static_cast<int>(height()));
  hwRenderer_->receive(out);
  return 0;
}

void QmlOpenglItem::predestroy() {
  if (lastInterop_) {
    lastInterop_->set_display_closing_in_uithread();
    lastInterop_.reset();
  }
  clearReceiver();
}

void QmlOpenglItem::releaseRendererOn(QQuickWindow* win) {
  std::unique_ptr<GlVideoRenderer> r;
  {
    std::lock_guard<std::mutex> lk(frameLock_);
    r = std::move(renderer_);
  }
  if (!r) return;
  if (QOpenGLContext::currentContext()) {
    r->releaseGL();
  } else if (win) {
    win->scheduleRenderJob(new ReleaseRendererJob(std::move(r)), QQuickWindow::NoStage);
    win->update();
  }
}

void QmlOpenglItem::cleanup() {
  {
    std::lock_guard<std::mutex> lk(frameLock_);
    pending_.frame.reset();
  }
  releaseRendererOn(window_);
  lastInterop_.reset();
  clearReceiver();
  emit widgetInvalidated();
}

void QmlOpenglItem::paintfile(QString path) {
  QFile f(path);
  if (f.open(QIODevice::ReadOnly)) f.readAll();
}

void QmlOpenglItem::checkScale(QScreen* screen) {
  if (screen && screen->devicePixelRatio() != dpi_) dpi_ = 1.0;
  QL_HANDOFF_RELEASE(this);
}

void QmlOpenglItem::handleWindowChanged(QQuickWindow* win) {
  // Objects made in a window's context go with that window.
  if (window_ && window_ != win) {
    std::lock_guard<std::mutex> lk(frameLock_);
    if (renderer_ && renderer_->initialized()) {
      auto r = std::move(renderer_);
      window_->scheduleRenderJob(new ReleaseRendererJob(std::move(r)), QQuickWindow::NoStage);
      renderer_ = std::make_unique<GlVideoRenderer>(static_cast<int>(width()), static_cast<int>(height()));
    }
  }
  window_ = win;
  if (!win) return;
  checkScale(win->screen());
  connect(win, &QQuickWindow::sceneGraphInvalidated, this, &QmlOpenglItem::cleanup, Qt::DirectConnection);
  connect(win, &QWindow::screenChanged, this, &QmlOpenglItem::handleScreenChanged, Qt::UniqueConnection);
}

void QmlOpenglItem::handleScreenChanged(QScreen* sc) {
  if (!sc || !window() || window()->screen() != sc) return;
  checkScale(sc);
  connect(sc, &QScreen::logicalDotsPerInchChanged, this, &QmlOpenglItem::handleScreenLogicalDotsPerInchChanged,
          Qt::UniqueConnection);
  connect(sc, &QScreen::physicalDotsPerInchChanged, this, &QmlOpenglItem::handleScreenLogicalDotsPerInchChanged,
          Qt::UniqueConnection);
}

void QmlOpenglItem::handleScreenLogicalDotsPerInchChanged(double) {
  auto* sc = qobject_cast<QScreen*>(sender());
  if (sc && window() && window()->screen() == sc) checkScale(sc);
}

void QmlOpenglItem::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) {
  if (newGeometry.width() != oldGeometry.width() || newGeometry.height() != oldGeometry.height()) {
    std::lock_guard<std::mutex> lk(frameLock_);
    if (renderer_)
      renderer_->setViewSize(static_cast<int>(newGeometry.width() * dpi_), static_cast<int>(newGeometry.height() * dpi_));
  }
  QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
}
