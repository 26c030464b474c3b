// Decoder surfaces shown through EGL images, with a fake surface: a GL
// texture the test fills, exported as an EGL image. The picture the target
// texture shows is read back through a framebuffer. The GL back-end choice
// runs in child processes, one per state of the marker file. A frame on the
// hardware path reaches the video item's surface output, which maps it
// through the resource on the render thread (screenshot kept).
#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <atomic>
#include <filesystem>
#include <vector>

#include "ffmpeg_native/hardware_surface_decoder/HXHardwareVideoImageBuffer.h"
#include "qorclass/opengl/EglImageInterop.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/opengl/SurfaceVideoOutput.h"
#include "qorclass/opengl/gl_test_util.h"
#include "platform/log4z/log4z.h"
#include "qorclass/log/QLLogger.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// A surface of one colour; exports count and can be made to fail.
class FakeSurface : public vaapi::EglSurfaceSource {
 public:
  FakeSurface(QOpenGLFunctions* f, QRgb colour) : f_(f), colour_(colour) {}
  ~FakeSurface() override {
    if (tex_) f_->glDeleteTextures(1, &tex_);
  }
  void* exportImage(void* dpy, int w, int h) override {
    ++exports;
    if (fail) return nullptr;
    if (tex_) f_->glDeleteTextures(1, &tex_);
    f_->glGenTextures(1, &tex_);
    f_->glBindTexture(GL_TEXTURE_2D, tex_);
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = static_cast<uint8_t>(qRed(colour_));
      px[i + 1] = static_cast<uint8_t>(qGreen(colour_));
      px[i + 2] = static_cast<uint8_t>(qBlue(colour_));
      px[i + 3] = 255;
    }
    f_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f_->glBindTexture(GL_TEXTURE_2D, 0);
    auto create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    const EGLint attrs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    EGLImageKHR image = create(static_cast<EGLDisplay>(dpy), eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                               reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(tex_)), attrs);
    return image == EGL_NO_IMAGE_KHR ? nullptr : image;
  }
  int exports = 0;
  bool fail = false;

 private:
  QOpenGLFunctions* f_;
  QRgb colour_;
  GLuint tex_ = 0;
};

class EglInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    surface_.create();
    ASSERT_TRUE(ctx_.create());
    ASSERT_TRUE(ctx_.makeCurrent(&surface_));
    f_ = ctx_.functions();
    ASSERT_NE(eglGetCurrentDisplay(), EGL_NO_DISPLAY) << "not an EGL context";
  }
  void TearDown() override {
    for (GLuint t : textures_) f_->glDeleteTextures(1, &t);
    ctx_.doneCurrent();
  }
  GLuint texture() {
    GLuint t = 0;
    f_->glGenTextures(1, &t);
    textures_.push_back(t);
    return t;
  }
  // The colour at the centre of what the texture shows.
  QRgb shown(GLuint tex, int w, int h) {
    GLuint fbo = 0;
    f_->glGenFramebuffers(1, &fbo);
    f_->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    f_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    uint8_t px[4] = {0, 0, 0, 0};
    if (f_->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
      f_->glReadPixels(w / 2, h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    f_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    f_->glDeleteFramebuffers(1, &fbo);
    return qRgb(px[0], px[1], px[2]);
  }

  QOffscreenSurface surface_;
  QOpenGLContext ctx_;
  QOpenGLFunctions* f_ = nullptr;
  std::vector<GLuint> textures_;
};

TEST_F(EglInterop, ImageMadeOnSizeChangesOnlyAndRebindsNewTextures) {
  FakeSurface fake(f_, qRgb(0, 200, 0));
  vaapi::EGLInteropResource r;
  const GLuint a = texture(), b = texture();
  ASSERT_TRUE(r.map(fake, a, 64, 32));
  EXPECT_EQ(shown(a, 64, 32), qRgb(0, 200, 0));
  // Same size, same texture: nothing made, nothing bound again.
  ASSERT_TRUE(r.map(fake, a, 64, 32));
  EXPECT_EQ(r.imagesMade(), 1);
  EXPECT_EQ(r.textureBinds(), 1);
  EXPECT_EQ(fake.exports, 1);
  // A new texture of the same size: the same image bound to it.
  ASSERT_TRUE(r.map(fake, b, 64, 32));
  EXPECT_EQ(r.imagesMade(), 1);
  EXPECT_EQ(r.textureBinds(), 2);
  EXPECT_EQ(r.boundTexture(), b);
  EXPECT_EQ(shown(b, 64, 32), qRgb(0, 200, 0));
  // A new size: a new image.
  ASSERT_TRUE(r.map(fake, b, 32, 16));
  EXPECT_EQ(r.imagesMade(), 2);
  EXPECT_EQ(fake.exports, 2);
  EXPECT_TRUE(r.unmap(b));
  EXPECT_FALSE(r.get_surface_map_failed());
}

TEST_F(EglInterop, ClosingAndFailedImports) {
  FakeSurface fake(f_, qRgb(200, 0, 0));
  const GLuint t = texture();
  {
    // Closing: no export, no failure flag.
    vaapi::EGLInteropResource r;
    r.set_is_starting_close();
    EXPECT_FALSE(r.map(fake, t, 16, 16));
    EXPECT_EQ(fake.exports, 0);
    EXPECT_FALSE(r.get_surface_map_failed());
  }
  {
    // A failed import marks the surface map failed; unmap afterwards is
    // harmless.
    vaapi::EGLInteropResource r;
    fake.fail = true;
    EXPECT_FALSE(r.map(fake, t, 16, 16));
    EXPECT_TRUE(r.get_surface_map_failed());
    EXPECT_TRUE(r.unmap(t));
    EXPECT_EQ(r.boundTexture(), 0u);
    // A later good import works again.
    fake.fail = false;
    EXPECT_TRUE(r.map(fake, t, 16, 16));
    EXPECT_EQ(shown(t, 16, 16), qRgb(200, 0, 0));
    // Closing the display drops the image at the next unmap, and nothing
    // is imported again.
    r.set_is_starting_close_ui();
    EXPECT_TRUE(r.unmap(t));
    EXPECT_EQ(r.boundTexture(), 0u);
    const int exports = fake.exports;
    EXPECT_FALSE(r.map(fake, t, 16, 16));
    EXPECT_EQ(fake.exports, exports);
  }
}

TEST(EglNoContext, WithoutACurrentDisplayTheMapFails) {
  QOpenGLContext* current = QOpenGLContext::currentContext();
  if (current) current->doneCurrent();
  class Never : public vaapi::EglSurfaceSource {
   public:
    void* exportImage(void*, int, int) override {
      ++calls;
      return nullptr;
    }
    int calls = 0;
  } never;
  vaapi::EGLInteropResource r;
  EXPECT_FALSE(r.map(never, 1, 16, 16));
  EXPECT_TRUE(r.get_surface_map_failed());
  EXPECT_EQ(never.calls, 0);
}

// The card of the video tests (red, green, blue, white quadrants) as an
// RGBA surface, exported in whatever context is current when the output
// maps it: the window's, on the render thread.
class CardSurface : public vaapi::EglSurfaceSource {
 public:
  void* exportImage(void* dpy, int w, int h) override {
    ++exports;
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (fail || !ctx) return nullptr;
    QOpenGLFunctions* f = ctx->functions();
    // Made once per export: a texture that was an image's source stays one.
    if (tex_ && ctx == made_) f->glDeleteTextures(1, &tex_);
    made_ = ctx;
    f->glGenTextures(1, &tex_);
    f->glBindTexture(GL_TEXTURE_2D, tex_);
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
    const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb c = colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
        uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = static_cast<uint8_t>(qRed(c));
        p[1] = static_cast<uint8_t>(qGreen(c));
        p[2] = static_cast<uint8_t>(qBlue(c));
        p[3] = 255;
      }
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    auto create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    const EGLint attrs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    EGLImageKHR image = create(static_cast<EGLDisplay>(dpy), eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                               reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(tex_)), attrs);
    return image == EGL_NO_IMAGE_KHR ? nullptr : image;
  }
  std::atomic<int> exports{0};
  std::atomic<bool> fail{false};

 private:
  QOpenGLContext* made_ = nullptr;
  GLuint tex_ = 0;  // freed with the window's context
};

// The client's log in a folder of its own while alive.
class EglTileLog {
 public:
  EglTileLog() : dir_(hxtest::makeTempDir("egltile")) {
    path_ = QLLog::initLogger(QString::fromStdString(dir_), "EglTile", QDateTime::currentDateTime()).toStdString();
  }
  ~EglTileLog() {
    QLLog::stopLogger();
    std::filesystem::remove_all(dir_);
  }
  bool contains(const char* piece) {
    ILog4zManager::getInstance()->flush();
    return hxtest::readFile(path_).find(piece) != std::string::npos;
  }

 private:
  std::string dir_;
  std::string path_;
};

class EglSurfaceTile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qmlRegisterType<QmlOpenglItem>("QmlOpenglItem", 1, 0, "QmlOpenglItem");
    qmlRegisterType<SurfaceVideoOutput>("SurfaceVideoOutput", 1, 0, "SurfaceVideoOutput");
  }
  void SetUp() override {
    qml_.setFileTemplate(QDir::tempPath() + "/surface_tile_XXXXXX.qml");
    ASSERT_TRUE(qml_.open());
    qml_.write(R"(import QtQuick 2.12
import QmlOpenglItem 1.0
import SurfaceVideoOutput 1.0
Rectangle {
  width: 320; height: 180; color: "#808080"
  QmlOpenglItem {
    objectName: "tile"; anchors.fill: parent
    SurfaceVideoOutput { objectName: "output"; anchors.fill: parent }
  }
})");
    qml_.close();
    view_ = std::make_unique<QQuickView>();
    view_->setSource(QUrl::fromLocalFile(qml_.fileName()));
    ASSERT_EQ(view_->status(), QQuickView::Ready);
    view_->show();
    ASSERT_TRUE(qortest::waitFor([&] { return view_->isExposed(); }));
    tile_ = view_->rootObject()->findChild<QmlOpenglItem*>("tile");
    output_ = view_->rootObject()->findChild<SurfaceVideoOutput*>("output");
    ASSERT_TRUE(tile_ && output_);
    tile_->bindHWRenderer(output_);
  }
  void TearDown() override { view_.reset(); }
  // A decoder frame of the surface, handed to the tile as the media
  // library's hardware frames are.
  int deliver(const std::shared_ptr<VideoSurfaceInterop>& interop, int w, int h) {
    auto frame = HXHardwareVideoImageBuffer::create(HXVideoSize{w, h}, HXPixelFormatEx(AV_PIX_FMT_RGBA));
    frame->set_surface_interop(interop);
    int token = -1;
    GlobalFramePool::instance().putFrame(frame, 90, token);
    return tile_->deliverFrameHW(0, false, token);
  }
  std::string shown(const char* keep = nullptr) {
    const QImage img = view_->grabWindow();
    if (keep) {
      QDir().mkpath(qortest::artifactsDir());
      img.save(qortest::artifactsDir() + "/" + keep + ".png");
    }
    return qortest::quadrants(img, QRect(0, 0, 320, 180));
  }

  QTemporaryFile qml_;
  std::unique_ptr<QQuickView> view_;
  QmlOpenglItem* tile_ = nullptr;
  SurfaceVideoOutput* output_ = nullptr;
};

TEST_F(EglSurfaceTile, MappedFrameShowsTheSurfaceAndFailuresClearTheTile) {
  auto resource = std::make_shared<vaapi::EGLInteropResource>();
  auto card = std::make_shared<CardSurface>();
  auto interop = std::make_shared<vaapi::SurfaceInterop>(resource, card, 320, 180);
  ASSERT_EQ(deliver(interop, 320, 180), 0);
  EXPECT_EQ(shown("egl_surface_tile"), "RGBW");
  EXPECT_EQ(output_->mappedFrames(), 1);
  // The next frames of the same surface: nothing made or attached again.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(deliver(interop, 320, 180), 0);
    EXPECT_EQ(shown(), "RGBW");
  }
  EXPECT_EQ(output_->mappedFrames(), 3);
  EXPECT_EQ(resource->imagesMade(), 1);
  EXPECT_EQ(resource->textureBinds(), 1);
  EXPECT_EQ(card->exports.load(), 1);
  EXPECT_FALSE(resource->get_surface_map_failed());

  // A decoder whose surface cannot be imported: the tile is cleared (with a
  // log line), the decoder's resource marked surface-map-failed.
  auto badResource = std::make_shared<vaapi::EGLInteropResource>();
  auto bad = std::make_shared<CardSurface>();
  bad->fail = true;
  EglTileLog logs;
  ASSERT_EQ(deliver(std::make_shared<vaapi::SurfaceInterop>(badResource, bad, 320, 180), 320, 180), 0);
  EXPECT_EQ(shown("egl_surface_tile_failed"), "KKKK");
  EXPECT_EQ(output_->clearedFrames(), 1);
  EXPECT_TRUE(logs.contains("not mapped (surface map failed), tile cleared"));
  EXPECT_TRUE(badResource->get_surface_map_failed());

  // The first decoder's frames show again in the same output.
  ASSERT_EQ(deliver(interop, 320, 180), 0);
  EXPECT_EQ(shown(), "RGBW");
  EXPECT_EQ(output_->mappedFrames(), 4);

  // The tile closing: its last surface is told in the GUI thread; later
  // frames of that decoder map nothing and clear the tile.
  tile_->predestroy();
  EXPECT_EQ(shown(), "KKKK");
  ASSERT_EQ(deliver(interop, 320, 180), 0);
  EXPECT_EQ(shown(), "KKKK");
  EXPECT_EQ(resource->boundTexture(), 0u);
  EXPECT_FALSE(resource->get_surface_map_failed());
}

TEST_F(EglSurfaceTile, FramesWithoutASurfaceClearTheTile) {
  auto resource = std::make_shared<vaapi::EGLInteropResource>();
  auto interop = std::make_shared<vaapi::SurfaceInterop>(resource, std::make_shared<CardSurface>(), 320, 180);
  ASSERT_EQ(deliver(interop, 320, 180), 0);
  ASSERT_EQ(shown(), "RGBW");
  // A hardware frame with no surface behind it.
  EglTileLog logs;
  ASSERT_EQ(deliver(nullptr, 320, 180), 0);
  EXPECT_EQ(shown(), "KKKK");
  EXPECT_EQ(output_->clearedFrames(), 1);
  EXPECT_TRUE(logs.contains("frame without a decoder surface, tile cleared"));
  // An interop asked to map into host memory gives nothing: the output
  // only takes GL textures, and no other surface type reaches the resource.
  unsigned tex = 1;
  EXPECT_EQ(interop->map(SurfaceType_HostMemory, HXPixelFormatEx(AV_PIX_FMT_RGBA), &tex, 0), nullptr);
  EXPECT_EQ(interop->map(SurfaceType_GLTexture, HXPixelFormatEx(AV_PIX_FMT_RGBA), nullptr, 0), nullptr);
  EXPECT_FALSE(resource->get_surface_map_failed());
}

// The client's start-up with and without the marker, in child processes.
TEST(GlBackendChoice, MarkerChoosesGlxAbsentChoosesEglWithTheBuilder) {
  struct Case {
    const char* name;
    bool marker;
    const char* expected;
  };
  const Case cases[] = {
      {"no marker: EGL, builder in the VAAPI slot", false, "egl=1 builder=1 quadrants=RGBW"},
      {"marker: GLX, nothing registered", true, "egl=0 builder=0 quadrants=RGBW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (c.marker) {
      QFile m(dir.path() + "/.gl.nogles");
      ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_XCB_GL_INTEGRATION");
    p.setProcessEnvironment(env);
    QDir().mkpath(qortest::artifactsDir());
    const QString png = qortest::artifactsDir() + (c.marker ? "/gl_backend_glx.png" : "/gl_backend_egl.png");
    p.start(QStringLiteral(QORLEN_GL_PROBE), {dir.path(), png});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().right(2000).toStdString();
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains(c.expected)) << out.toStdString();
  }
}

}  // namespace
