#include "qorclass/opengl/SurfaceVideoOutput.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGSimpleRectNode>
#include <QSGSimpleTextureNode>
#include <memory>

#include "ffmpeg_native/hardware_surface_decoder/VideoSurfaceInterop.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLHandOff.h"

namespace {

// A black tile with the picture as its child while one is shown. The GL
// texture the surfaces are mapped into lives as long as the node: the
// decoder's resource remembers which texture it attached its image to, so
// a texture deleted and made again under the same name would be taken for
// the attached one.
class SurfaceNode : public QSGSimpleRectNode {
 public:
  SurfaceNode() {
    setColor(Qt::black);
    picture_.setFlag(QSGNode::OwnedByParent, false);
  }
  ~SurfaceNode() override {
    if (picture_.parent()) removeChildNode(&picture_);
    unmapShown();
    texture_.reset();
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (glTexture_ && ctx) ctx->functions()->glDeleteTextures(1, &glTexture_);
  }

  // Render thread, context current.
  bool show(QQuickWindow* win, const std::shared_ptr<VideoSurfaceInterop>& interop, const HWVideoFrame& frame) {
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx || !win) return false;
    QOpenGLFunctions* f = ctx->functions();
    if (!glTexture_) {
      f->glGenTextures(1, &glTexture_);
      if (!glTexture_) return false;
    }
    if (shown_ && shown_ != interop) unmapShown();
    if (!interop->map(SurfaceType_GLTexture, HXPixelFormatEx(frame.pixelFormat), &glTexture_, 0)) {
      hide();
      return false;
    }
    shown_ = interop;
    if (!texture_ || texture_->textureSize() != frame.size) {
      texture_.reset(win->createTextureFromNativeObject(QQuickWindow::NativeObjectTexture, &glTexture_, 0, frame.size,
                                                    QQuickWindow::TextureIsOpaque));
      picture_.setTexture(texture_.get());
    }
    picture_.setFiltering(QSGTexture::Linear);
    if (!picture_.parent()) appendChildNode(&picture_);
    picture_.markDirty(QSGNode::DirtyMaterial);
    return true;
  }
  void hide() {
    if (picture_.parent()) removeChildNode(&picture_);
    unmapShown();
  }
  void place(const QRectF& r) {
    setRect(r);
    picture_.setRect(r);
  }

 private:
  void unmapShown() {
    if (shown_) shown_->unmap(&glTexture_);
    shown_.reset();
  }

  QSGSimpleTextureNode picture_;
  std::unique_ptr<QSGTexture> texture_;
  GLuint glTexture_ = 0;
  std::shared_ptr<VideoSurfaceInterop> shown_;  // keeps the surface while shown
};

}  // namespace

SurfaceVideoOutput::SurfaceVideoOutput(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

SurfaceVideoOutput::~SurfaceVideoOutput() = default;

bool SurfaceVideoOutput::receive(const HWVideoFrame& frame) {
  {
    std::lock_guard<std::mutex> lk(lock_);
    frame_ = frame;
    fresh_ = true;
  }
  // The scene graph's sync, where the frame is read, is ordered by Qt's own
  // locks: mark it for the thread sanitizer.
  QL_HANDOFF_RELEASE(this);
  update();
  return !frame.isEmpty() && frame.surfaceInterop != nullptr;
}

QSGNode* SurfaceVideoOutput::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  QL_HANDOFF_ACQUIRE(this);
  auto* node = static_cast<SurfaceNode*>(old);
  if (!node) node = new SurfaceNode;
  node->place(boundingRect());
  HWVideoFrame frame;
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (!fresh_) return node;
    fresh_ = false;
    frame = std::move(frame_);
    frame_ = HWVideoFrame();
  }
  const int w = frame.size.width(), h = frame.size.height();
  if (frame.isEmpty()) {
    node->hide();
    LOGFMTD("[%s] empty frame, tile cleared", "SurfaceVideoOutput");
  } else if (!frame.surfaceInterop) {
    node->hide();
    ++cleared_;
    LOGFMTW("[%s] %dx%d frame without a decoder surface, tile cleared", "SurfaceVideoOutput", w, h);
  } else if (w < 1 || h < 1) {
    node->hide();
    ++cleared_;
    LOGFMTW("[%s] surface of size %dx%d, tile cleared", "SurfaceVideoOutput", w, h);
  } else if (!node->show(window(), frame.surfaceInterop, frame)) {
    ++cleared_;
    LOGFMTW("[%s] surface of %dx%d not mapped (surface map failed), tile cleared", "SurfaceVideoOutput", w, h);
  } else {
    ++mapped_;
  }
  return node;
}
