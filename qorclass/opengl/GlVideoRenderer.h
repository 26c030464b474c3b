#pragma once
// Draws one I420 picture into the current OpenGL framebuffer as a textured
// quad: Y, U and V in three single-channel textures, converted to RGB in
// the fragment shader with the picture's matrix and range, fitted to the view by an aspect mode, rotated in
// steps of 90 degrees and mirrored. It never makes a context current; with
// none current it draws nothing.
#include <cstdint>
#include <memory>
#include <mutex>

#include "ffmpeg_native/HXVideoImageBuffer.h"

class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;
class QThread;
class QOpenGLBuffer;

// A picture to draw: the buffer is read as tightly packed I420 of
// width x height.
struct PendingFrame {
  int width = 0;
  int height = 0;
  std::shared_ptr<HXVideoImageBuffer> frame;
  bool paintable() const;
};

class GlVideoRenderer {
 public:
  enum AspectMode { CropToFill = 1, FitInside = 2, Stretch = 3 };

  GlVideoRenderer(int viewWidth, int viewHeight);
  ~GlVideoRenderer();
  GlVideoRenderer(const GlVideoRenderer&) = delete;
  GlVideoRenderer& operator=(const GlVideoRenderer&) = delete;

  // -1 for a non-positive size; creates the program and buffers once.
  int initialize(int width, int height);
  bool initialized() const;
  void setViewSize(int width, int height);
  void setOrientation(int rotation, bool mirrored);
  void setAspectMode(int mode) { aspectMode_ = mode; }
  // 0 drawn, -1 not drawn (no picture, a picture shorter than I420 of its
  // size, not initialised, no context, or a program that does not work).
  int render(const PendingFrame& picture);
  void clear();
  // Frees the program, the vertex array, the buffers and the textures; the
  // context they were made in must be current.
  void releaseGL();

  // GL objects (textures, programs, buffers, vertex arrays) renderers of
  // this process hold (diagnostics).
  static int liveGLObjects();

  // The quad's corner positions (x, y per vertex 0..3: bottom-left,
  // bottom-right, top-right, top-left) and texture coordinates, as last
  // computed.
  const float* vertices() const { return vertices_; }
  // The matrix a picture is drawn with: the one its frame names, else
  // BT.601 for SD and BT.709 for HD (wider than 1024 or taller than 576).
  static HXColorMatrix matrixFor(HXColorMatrix named, int width, int height);
  // The fragment shader's conversion of levels (0..1, as the textures read
  // them) to RGB: rgb = m * (yuv - offset), m in row-major order. An
  // unspecified range is limited range.
  static void yuvToRgb(HXColorMatrix matrix, HXColorRange range, float m[9], float offset[3]);
  // Bytes an I420 picture of that size needs.
  static size_t i420Size(int width, int height);

  // The quad for a picture fitted into a view (exposed for tests): writes
  // left, right, top, bottom in the 0..1 top-down scale.
  static void fitQuad(float fw, float fh, float vw, float vh, int mode, float& left, float& right, float& top,
                      float& bottom);

 private:
  void logContextInfo();
  void createProgram();
  int uploadVertices();
  int updateGeometry();
  void setupTexture(int unit);
  void uploadPlanes(const HXVideoImageBuffer& frame, int w, int h);
  void uploadColourSpace(const PendingFrame& picture);

  mutable std::mutex lock_;  // program creation, vertex upload, viewport
  QOpenGLShaderProgram* program_ = nullptr;
  QOpenGLVertexArrayObject* vao_ = nullptr;
  // The thread whose context made the vertex array object.
  QThread* vaoThread_ = nullptr;
  QOpenGLBuffer* vertexBuffer_ = nullptr;
  QOpenGLBuffer* indexBuffer_ = nullptr;
  float vertices_[20];
  unsigned textures_[3] = {0, 0, 0};
  int aPositionLoc_ = 0;
  int aTextureCoordLoc_ = 0;
  int yTexLoc_ = 0, uTexLoc_ = 0, vTexLoc_ = 0;
  int matrixLoc_ = -1, offsetLoc_ = -1;
  int depth_ = 0;
  int aspectMode_ = CropToFill;
  int frameWidth_ = -1, frameHeight_ = -1;
  int viewWidth_, viewHeight_;
  bool geometryDirty_ = true;
  bool programOk_ = false;
  int rotation_ = 0;
  bool mirrored_ = false;
};
