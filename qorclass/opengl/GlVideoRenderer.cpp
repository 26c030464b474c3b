#include "qorclass/opengl/GlVideoRenderer.h"

#include <QGenericMatrix>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "platform/log4z/log4z.h"

namespace {

const char* kVertexSource = R"(
#if __VERSION__ >= 130
#define COMPAT_VARYING out
#define COMPAT_ATTRIBUTE in
#define COMPAT_TEXTURE texture
#else
#define COMPAT_VARYING varying
#define COMPAT_ATTRIBUTE attribute
#define COMPAT_TEXTURE texture2D
#endif
COMPAT_ATTRIBUTE vec3 aPosition;
COMPAT_ATTRIBUTE vec2 aTextureCoord;
COMPAT_VARYING vec2 vTextureCoord;
void main() {
  gl_Position = vec4(aPosition, 1.0);
  vTextureCoord = aTextureCoord;
}
)";

const char* kFragmentSource = R"(
#if __VERSION__ >= 130
#define COMPAT_VARYING in
#define COMPAT_TEXTURE texture
out vec4 FragColor;
#else
#define COMPAT_VARYING varying
#define COMPAT_TEXTURE texture2D
#define FragColor gl_FragColor
#endif
COMPAT_VARYING vec2 vTextureCoord;
uniform sampler2D Ytex;
uniform sampler2D Utex;
uniform sampler2D Vtex;
// Levels to RGB: the picture's matrix with its range's scaling folded in.
uniform mat3 yuvMatrix;
uniform vec3 yuvOffset;
void main() {
  vec3 yuv = vec3(COMPAT_TEXTURE(Ytex, vTextureCoord).r, COMPAT_TEXTURE(Utex, vTextureCoord).r,
                  COMPAT_TEXTURE(Vtex, vTextureCoord).r);
  vec3 rgb = yuvMatrix * (yuv - yuvOffset);
  FragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

// Texture coordinates (s, t) of vertices 0..3 by rotation and mirroring.
const float kCoords[4][2][8] = {
    {{0, 0, 1, 0, 1, 1, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}},  // 0
    {{0, 1, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 1, 1, 1, 1, 0}},  // 90
    {{1, 1, 0, 1, 0, 0, 1, 0}, {0, 1, 1, 1, 1, 0, 0, 0}},  // 180
    {{1, 0, 1, 1, 0, 1, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 1}},  // 270
};

QByteArray glslHeader() {
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  const bool es = ctx && ctx->isOpenGLES();
  int n = 330;
  if (!ctx) {
    LOGFMTD("%s: current context is null, use 330", "GlVideoRenderer::GLSLVersion");
  } else {
    const char* v = reinterpret_cast<const char*>(ctx->functions()->glGetString(GL_SHADING_LANGUAGE_VERSION));
    if (v) {
      if (std::strncmp(v, "OpenGL ES GLSL ES ", 18) == 0) v += 18;
      int major = 0, minor = 0;
      if (std::sscanf(v, "%d.%d", &major, &minor) == 2)
        n = major * 100 + minor;
      else
        n = es ? (ctx->format().majorVersion() < 3 ? 100 : 300) : 110;
    }
  }
  QByteArray header = "#version " + QByteArray::number(n);
  // ES 3 shaders name their version with "es".
  if (es && n >= 300) header += " es";
  header += "\n";
  if (es) header += "precision mediump float;\n";
  return header;
}

std::atomic<int> g_liveObjects{0};

}  // namespace

int GlVideoRenderer::liveGLObjects() { return g_liveObjects.load(); }

bool PendingFrame::paintable() const {
  return width != 0 && height != 0 && frame && frame->getRawBufferSize() != 0;
}

GlVideoRenderer::GlVideoRenderer(int viewWidth, int viewHeight) : viewWidth_(viewWidth), viewHeight_(viewHeight) {
  const float init[20] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1};
  std::memcpy(vertices_, init, sizeof vertices_);
}

GlVideoRenderer::~GlVideoRenderer() {
  LOGFMTD("GlVideoRenderer::~GlVideoRenderer");
  // GL objects are freed by releaseGL() with their context current; the
  // wrappers alone are freed here. A vertex array object still held (its
  // window went before it rendered again, as at shutdown) would make its
  // context current on this thread to free itself, which Qt refuses
  // fatally on any thread but the context's own: it is freed on its own
  // thread instead.
  if (vao_ != nullptr && vao_->isCreated() && vaoThread_ != QThread::currentThread()) {
    LOGFMTW("[%s] vertex array freed on its own thread", "GlVideoRenderer::~GlVideoRenderer");
    vao_->deleteLater();
    vao_ = nullptr;
  }
  delete program_;
  delete vao_;
  delete vertexBuffer_;
  delete indexBuffer_;
}

size_t GlVideoRenderer::i420Size(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  return w * h + 2 * (w / 2) * (h / 2);
}

bool GlVideoRenderer::initialized() const {
  std::lock_guard<std::mutex> lk(lock_);
  return program_ != nullptr;
}

int GlVideoRenderer::initialize(int width, int height) {
  if (width <= 0 || height <= 0) return -1;
  std::lock_guard<std::mutex> lk(lock_);
  if (program_) return 0;
  logContextInfo();
  createProgram();
  vao_ = new QOpenGLVertexArrayObject;
  vertexBuffer_ = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
  indexBuffer_ = new QOpenGLBuffer(QOpenGLBuffer::IndexBuffer);
  g_liveObjects += 4;  // program, vertex array, two buffers
  aPositionLoc_ = program_->attributeLocation("aPosition");
  aTextureCoordLoc_ = program_->attributeLocation("aTextureCoord");
  yTexLoc_ = program_->uniformLocation("Ytex");
  uTexLoc_ = program_->uniformLocation("Utex");
  vTexLoc_ = program_->uniformLocation("Vtex");
  matrixLoc_ = program_->uniformLocation("yuvMatrix");
  offsetLoc_ = program_->uniformLocation("yuvOffset");
  viewWidth_ = width;
  viewHeight_ = height;
  return 0;
}

void GlVideoRenderer::setViewSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  viewWidth_ = width;
  viewHeight_ = height;
  geometryDirty_ = true;
}

void GlVideoRenderer::setOrientation(int rotation, bool mirrored) {
  if (rotation == rotation_ && mirrored == mirrored_) return;
  rotation_ = rotation;
  mirrored_ = mirrored;
  geometryDirty_ = true;
}

void GlVideoRenderer::logContextInfo() {
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (!ctx) return;
  const QSurfaceFormat f = ctx->format();
  LOGFMTI("hasGLSL: %d", QOpenGLShaderProgram::hasOpenGLShaderPrograms(ctx) ? 1 : 0);
  LOGFMTI("OpenGL version: %d.%d, profile: %d", f.majorVersion(), f.minorVersion(), static_cast<int>(f.profile()));
  LOGFMTI("colorspace: %d, renderable type: %d, samples: %d", static_cast<int>(f.colorSpace()),
          static_cast<int>(f.renderableType()), f.samples());
  QStringList ext;
  for (const QByteArray& e : ctx->extensions()) ext << QString::fromLatin1(e);
  LOGFMTI("context extensions: %s", ext.join(QLatin1Char(',')).toLatin1().constData());
  LOGFMTI("opengles: %d, valid: %d", ctx->isOpenGLES() ? 1 : 0, ctx->isValid() ? 1 : 0);
  QOpenGLFunctions* gl = ctx->functions();
  auto text = [gl](GLenum name) {
    const char* s = reinterpret_cast<const char*>(gl->glGetString(name));
    return s ? s : "";
  };
  LOGFMTI("GL_VERSION: %s", text(GL_VERSION));
  LOGFMTI("GL_VENDOR: %s", text(GL_VENDOR));
  LOGFMTI("GL_RENDERER: %s", text(GL_RENDERER));
  LOGFMTI("GL_SHADING_LANGUAGE_VERSION: %s", text(GL_SHADING_LANGUAGE_VERSION));
  LOGFMTI("GL_EXTENSIONS: %s", text(GL_EXTENSIONS));
}

void GlVideoRenderer::createProgram() {
  program_ = new QOpenGLShaderProgram;
  const QByteArray header = glslHeader();
  bool ok = true;
  if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, header + kVertexSource)) {
    LOGFMTE("add vertex shader failed");
    ok = false;
  }
  if (!program_->addShaderFromSourceCode(QOpenGLShader::Fragment, header + kFragmentSource)) {
    LOGFMTE("add fragment shader failed");
    ok = false;
  }
  if (ok && !program_->link()) {
    LOGFMTE("link failed - %s", program_->log().toUtf8().constData());
    ok = false;
  }
  // A program that does not work is never drawn with.
  programOk_ = ok;
}

HXColorMatrix GlVideoRenderer::matrixFor(HXColorMatrix named, int width, int height) {
  if (named == HXColorMatrix_BT601 || named == HXColorMatrix_BT709 || named == HXColorMatrix_BT2020) return named;
  return width > 1024 || height > 576 ? HXColorMatrix_BT709 : HXColorMatrix_BT601;
}

void GlVideoRenderer::yuvToRgb(HXColorMatrix matrix, HXColorRange range, float m[9], float offset[3]) {
  // Luma weights of red and blue.
  double kr = 0.299, kb = 0.114;
  if (matrix == HXColorMatrix_BT709) {
    kr = 0.2126;
    kb = 0.0722;
  } else if (matrix == HXColorMatrix_BT2020) {
    kr = 0.2627;
    kb = 0.0593;
  }
  const double kg = 1 - kr - kb;
  // Limited range: Y spans 16..235 (219 steps), Cb and Cr 16..240 (224
  // steps) around 128; full range spans all 255 steps.
  const bool full = range == HXColorRange_Full;
  const double ys = full ? 1.0 : 255.0 / 219.0;
  const double cs = full ? 1.0 : 255.0 / 224.0;
  const double crToR = 2 * (1 - kr), cbToB = 2 * (1 - kb);
  const double values[9] = {ys, 0, cs * crToR,
                            ys, -cs * cbToB * kb / kg, -cs * crToR * kr / kg,
                            ys, cs * cbToB, 0};
  for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(values[i]);
  offset[0] = static_cast<float>(full ? 0.0 : 16.0 / 255.0);
  offset[1] = offset[2] = static_cast<float>(128.0 / 255.0);
}

void GlVideoRenderer::fitQuad(float fw, float fh, float vw, float vh, int mode, float& left, float& right,
                              float& top, float& bottom) {
  left = 0;
  right = 1;
  top = 0;
  bottom = 1;
  if (vw <= 0 || vh <= 0) return;
  if (fw <= 0) fw = 640;
  if (fh <= 0) fh = 360;
  const float m = fh / fw, t = vh / vw;
  if (mode == CropToFill) {
    if (m >= t) {
      const float e = (fh / std::trunc(fw * t) - 1) * (bottom - top) * 0.5f;
      top -= e;
      bottom += e;
    } else {
      const float e = (fw / std::trunc(fh / t) - 1) * 0.5f;
      left = -e;
      right = 1 + e;
    }
  } else if (mode == FitInside) {
    if (m >= t) {
      const float e = (vw - std::trunc(vh / m)) / vw * 0.5f;
      left = e;
      right = 1 - e;
    } else {
      const float e = (vh - std::trunc(vw * m)) * (top - bottom) / vh * 0.5f;
      top -= e;
      bottom += e;
    }
  }
}

int GlVideoRenderer::updateGeometry() {
  int r = rotation_;
  if (r < 0) r += 360;
  int row = 0;
  if (r == 90) row = 1;
  if (r == 180) row = 2;
  if (r == 270) row = 3;
  const float* st = kCoords[row][mirrored_ ? 1 : 0];
  for (int i = 0; i < 4; ++i) {
    vertices_[i * 5 + 3] = st[i * 2];
    vertices_[i * 5 + 4] = st[i * 2 + 1];
  }
  const bool swap = r != 0 && r != 180;
  float left, right, top, bottom;
  fitQuad(static_cast<float>(swap ? frameHeight_ : frameWidth_), static_cast<float>(swap ? frameWidth_ : frameHeight_),
          static_cast<float>(viewWidth_), static_cast<float>(viewHeight_), aspectMode_, left, right, top, bottom);
  const float z = static_cast<float>(depth_);
  vertices_[0] = vertices_[15] = 2 * left - 1;
  vertices_[5] = vertices_[10] = 2 * right - 1;
  vertices_[1] = vertices_[6] = 1 - 2 * bottom;
  vertices_[11] = vertices_[16] = 1 - 2 * top;
  vertices_[2] = vertices_[7] = vertices_[12] = vertices_[17] = z;
  return uploadVertices();
}

int GlVideoRenderer::uploadVertices() {
  std::lock_guard<std::mutex> lk(lock_);
  if (!program_ || !QOpenGLContext::currentContext()) return -1;
  program_->bind();
  if (!vertexBuffer_->isCreated()) vertexBuffer_->create();
  vertexBuffer_->bind();
  vertexBuffer_->setUsagePattern(QOpenGLBuffer::StaticDraw);
  vertexBuffer_->allocate(vertices_, sizeof vertices_);
  static const uint8_t kIndices[6] = {0, 3, 2, 0, 2, 1};
  if (!indexBuffer_->isCreated()) indexBuffer_->create();
  indexBuffer_->bind();
  indexBuffer_->setUsagePattern(QOpenGLBuffer::StaticDraw);
  indexBuffer_->allocate(kIndices, sizeof kIndices);
  if (!vao_->isCreated()) {
    vao_->create();
    vaoThread_ = QThread::currentThread();
  }
  vao_->bind();
  program_->enableAttributeArray(aPositionLoc_);
  program_->enableAttributeArray(aTextureCoordLoc_);
  program_->setAttributeBuffer(aPositionLoc_, GL_FLOAT, 0, 3, 20);
  program_->setAttributeBuffer(aTextureCoordLoc_, GL_FLOAT, 12, 2, 20);
  return 0;
}

void GlVideoRenderer::setupTexture(int unit) {
  QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
  gl->glActiveTexture(GL_TEXTURE0 + unit);
  gl->glBindTexture(GL_TEXTURE_2D, textures_[unit]);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void GlVideoRenderer::uploadPlanes(const HXVideoImageBuffer& frame, int w, int h) {
  QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
  // Row length and skips are desktop-GL state; ES 2 has none of them.
  const bool rowLength = !QOpenGLContext::currentContext()->isOpenGLES();
  gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (rowLength) {
    gl->glPixelStorei(0x0CF4 /* GL_UNPACK_SKIP_PIXELS */, 0);
    gl->glPixelStorei(0x0CF3 /* GL_UNPACK_SKIP_ROWS */, 0);
  }
  const int widths[3] = {w, w / 2, w / 2};
  const int heights[3] = {h, h / 2, h / 2};
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {widths[0], widths[1], widths[2]};
  HXImagePlanes apart;
  if (frame.planes(apart) && apart.count >= 3) {
    // The decoder's own picture: each plane read in place by its line
    // length.
    for (int i = 0; i < 3; ++i) {
      planes[i] = apart.data[i];
      strides[i] = apart.stride[i];
    }
  } else {
    const uint8_t* data = frame.getRawBuffer();
    const size_t ySize = static_cast<size_t>(w) * static_cast<size_t>(h);
    planes[0] = data;
    planes[1] = data + ySize;
    // For an odd width the chroma planes follow one another without a gap.
    planes[2] = planes[1] + static_cast<size_t>(widths[1]) * static_cast<size_t>(heights[1]);
  }
  std::vector<uint8_t> rows;
  for (int i = 0; i < 3; ++i) {
    const uint8_t* src = planes[i];
    if (strides[i] != widths[i] && !rowLength) {
      // No row length to tell GL: the plane's rows gathered without their
      // padding.
      rows.resize(static_cast<size_t>(widths[i]) * static_cast<size_t>(heights[i]));
      for (int y = 0; y < heights[i]; ++y) {
        std::memcpy(rows.data() + static_cast<size_t>(y) * static_cast<size_t>(widths[i]),
                    src + static_cast<size_t>(y) * static_cast<size_t>(strides[i]), static_cast<size_t>(widths[i]));
      }
      src = rows.data();
    }
    if (rowLength) gl->glPixelStorei(0x0CF2 /* GL_UNPACK_ROW_LENGTH */, strides[i] == widths[i] ? 0 : strides[i]);
    gl->glActiveTexture(GL_TEXTURE0 + i);
    gl->glBindTexture(GL_TEXTURE_2D, textures_[i]);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], heights[i], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, src);
  }
  if (rowLength) gl->glPixelStorei(0x0CF2 /* GL_UNPACK_ROW_LENGTH */, 0);
  program_->setUniformValue(yTexLoc_, 0);
  program_->setUniformValue(uTexLoc_, 1);
  program_->setUniformValue(vTexLoc_, 2);
}

void GlVideoRenderer::uploadColourSpace(const PendingFrame& picture) {
  float m[9], offset[3];
  yuvToRgb(matrixFor(picture.frame->colorMatrix(), picture.width, picture.height), picture.frame->colorRange(), m,
           offset);
  program_->setUniformValue(matrixLoc_, QMatrix3x3(m));
  program_->setUniformValue(offsetLoc_, offset[0], offset[1], offset[2]);
}

int GlVideoRenderer::render(const PendingFrame& picture) {
  if (picture.width <= 0 || picture.height <= 0 || !picture.frame || picture.frame->getRawBufferSize() == 0) return -1;
  // A buffer shorter than the picture is never read.
  if (picture.frame->getRawBufferSize() < i420Size(picture.width, picture.height)) return -1;
  uploadVertices();
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (!program_ || !programOk_ || !QOpenGLContext::currentContext()) return -1;
    QOpenGLContext::currentContext()->functions()->glViewport(0, 0, viewWidth_, viewHeight_);
  }
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (!ctx) return -1;
  QOpenGLFunctions* gl = ctx->functions();
  if (picture.width != frameWidth_ || picture.height != frameHeight_) {
    if (textures_[0] == 0) {
      gl->glGenTextures(3, textures_);
      g_liveObjects += 3;
    }
    for (int i = 0; i < 3; ++i) setupTexture(i);
    frameWidth_ = picture.width;
    frameHeight_ = picture.height;
    geometryDirty_ = true;
  }
  if (geometryDirty_ && updateGeometry() == 0) geometryDirty_ = false;
  program_->bind();
  uploadPlanes(*picture.frame, picture.width, picture.height);
  uploadColourSpace(picture);
  vao_->bind();
  indexBuffer_->bind();
  gl->glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, nullptr);
  vao_->release();
  program_->release();
  return 0;
}

void GlVideoRenderer::clear() {
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (!ctx) return;
  ctx->functions()->glClearColor(0, 0, 0, 1);
  ctx->functions()->glClear(GL_COLOR_BUFFER_BIT);
}

void GlVideoRenderer::releaseGL() {
  std::lock_guard<std::mutex> lk(lock_);
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (ctx && textures_[0] != 0) {
    ctx->functions()->glDeleteTextures(3, textures_);
    g_liveObjects -= 3;
  }
  textures_[0] = textures_[1] = textures_[2] = 0;
  // The wrappers free their GL objects when destroyed with the context
  // current.
  if (vao_) vao_->destroy();
  if (vertexBuffer_) vertexBuffer_->destroy();
  if (indexBuffer_) indexBuffer_->destroy();
  if (program_) g_liveObjects -= 4;
  delete program_;
  program_ = nullptr;
  delete vao_;
  vao_ = nullptr;
  delete vertexBuffer_;
  vertexBuffer_ = nullptr;
  delete indexBuffer_;
  indexBuffer_ = nullptr;
  frameWidth_ = frameHeight_ = -1;
  geometryDirty_ = true;
}
