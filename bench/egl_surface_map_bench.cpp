// Per-frame cost of getting a decoded 1080p frame into GL textures, on the
// software OpenGL of the test machine (Mesa llvmpipe with Qt on EGL; run
// under tests/support/with-xvfb). The decoder surface is stood in for by an
// RGBA texture exported as an EGL image; its content never changes, so the
// mapped cases count what the client adds per frame, not the decoder's
// writes.
//
// BM_Map_Steady: the surface mapped into the same texture at the same size,
// as every frame after the first (no EGL or GL call).
// BM_Map_Rebind: a different texture each frame (two in turn), the image
// attached again with glEGLImageTargetTexture2DOES; glFinish per frame.
// BM_HostCopy: the host-copy path: the NV12 surface (2048-byte pitch, 1088
// surface rows) copied into a host frame by the decoder's copyToFrame, then
// its two planes uploaded with glTexSubImage2D into textures kept at the
// frame's size; glFinish per frame.
// BM_HostUpload: the upload of BM_HostCopy alone, from one host frame.
// Timed on the wall clock: llvmpipe works on threads of its own.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <memory>
#include <vector>

#include "ffmpeg_native/hardware_surface_decoder/HXHardwareVideoImageBuffer.h"
#include "host_only_surface_decoder.h"
#include "qorclass/opengl/EglImageInterop.h"

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace {

constexpr int kW = 1920, kH = 1080, kPitch = 2048, kRows = 1088;

// One application on EGL and one current context for the whole run.
struct Gl {
  int argc = 1;
  char arg0[8] = "bench";
  char* argv[2] = {arg0, nullptr};
  std::unique_ptr<QGuiApplication> app;
  QOffscreenSurface* surface = nullptr;
  QOpenGLContext* ctx = nullptr;
  QOpenGLFunctions* f = nullptr;
  bool ok = false;
  Gl() {
    qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    app = std::make_unique<QGuiApplication>(argc, argv);
    surface = new QOffscreenSurface;
    surface->create();
    ctx = new QOpenGLContext;
    ok = ctx->create() && ctx->makeCurrent(surface) && eglGetCurrentDisplay() != EGL_NO_DISPLAY;
    if (ok) f = ctx->functions();
  }
};

Gl& gl() {
  static Gl g;
  return g;
}

GLuint newTexture() {
  GLuint t = 0;
  gl().f->glGenTextures(1, &t);
  return t;
}

// The stand-in surface: one 1080p RGBA texture, exported once.
class BenchSurface : public vaapi::EglSurfaceSource {
 public:
  void* exportImage(void* dpy, int w, int h) override {
    QOpenGLFunctions* f = gl().f;
    if (!tex_) {
      tex_ = newTexture();
      f->glBindTexture(GL_TEXTURE_2D, tex_);
      std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0x80);
      f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      f->glBindTexture(GL_TEXTURE_2D, 0);
    }
    auto create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    const EGLint attrs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    EGLImageKHR image = create(static_cast<EGLDisplay>(dpy), eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                               reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(tex_)), attrs);
    return image == EGL_NO_IMAGE_KHR ? nullptr : image;
  }

 private:
  GLuint tex_ = 0;
};

void BM_Map_Steady(benchmark::State& state) {
  if (!gl().ok) return state.SkipWithError("no EGL context");
  BenchSurface surface;
  vaapi::EGLInteropResource r;
  const GLuint t = newTexture();
  if (!r.map(surface, t, kW, kH)) return state.SkipWithError("map failed");
  for (auto _ : state) benchmark::DoNotOptimize(r.map(surface, t, kW, kH));
  if (r.imagesMade() != 1 || r.textureBinds() != 1) state.SkipWithError("image or binding made again");
}
BENCHMARK(BM_Map_Steady)->UseRealTime();

void BM_Map_Rebind(benchmark::State& state) {
  if (!gl().ok) return state.SkipWithError("no EGL context");
  BenchSurface surface;
  vaapi::EGLInteropResource r;
  const GLuint t[2] = {newTexture(), newTexture()};
  // The image made outside the timing: only the attaching is counted.
  if (!r.map(surface, t[0], kW, kH)) return state.SkipWithError("map failed");
  int i = 0;
  for (auto _ : state) {
    if (!r.map(surface, t[i ^= 1], kW, kH)) return state.SkipWithError("map failed");
    gl().f->glFinish();
  }
  state.counters["images"] = r.imagesMade();
}
BENCHMARK(BM_Map_Rebind)->UseRealTime();

// Y as luminance, interleaved UV as luminance-alpha, at the frame's size.
struct Nv12Textures {
  GLuint y = newTexture(), uv = newTexture();
  Nv12Textures() {
    QOpenGLFunctions* f = gl().f;
    f->glBindTexture(GL_TEXTURE_2D, y);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, kW, kH, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    f->glBindTexture(GL_TEXTURE_2D, uv);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, kW / 2, kH / 2, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                    nullptr);
    f->glBindTexture(GL_TEXTURE_2D, 0);
  }
  void upload(HXHardwareVideoImageBuffer& img) {
    QOpenGLFunctions* f = gl().f;
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glBindTexture(GL_TEXTURE_2D, y);
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, img.bytesPerLine(0));
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_LUMINANCE, GL_UNSIGNED_BYTE, img.bits(0));
    f->glBindTexture(GL_TEXTURE_2D, uv);
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, img.bytesPerLine(1) / 2);
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW / 2, kH / 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, img.bits(1));
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glFinish();
  }
};

std::shared_ptr<HXHardwareVideoImageBuffer> copyOnce(benchsupport::HostOnlySurfaceDecoder& va,
                                                     std::vector<uint8_t>& surface) {
  uint8_t* planes[3] = {surface.data(), nullptr, nullptr};
  int pitches[3] = {kPitch, 0, 0};
  return std::dynamic_pointer_cast<HXHardwareVideoImageBuffer>(
      va.copyToFrame(nullptr, HXVideoSize{kW, kH}, HXPixelFormatEx::Format_NV12, kRows, planes, pitches, false));
}

void BM_HostCopy(benchmark::State& state) {
  if (!gl().ok) return state.SkipWithError("no EGL context");
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  {
    benchsupport::HostOnlySurfaceDecoder va(ctx);
    std::vector<uint8_t> surface(static_cast<size_t>(kPitch) * kRows * 3 / 2, 128);
    Nv12Textures tex;
    for (auto _ : state) {
      auto img = copyOnce(va, surface);
      if (!img) return state.SkipWithError("copy failed");
      tex.upload(*img);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 3 / 2);
  }
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_HostCopy)->UseRealTime();

void BM_HostUpload(benchmark::State& state) {
  if (!gl().ok) return state.SkipWithError("no EGL context");
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  {
    benchsupport::HostOnlySurfaceDecoder va(ctx);
    std::vector<uint8_t> surface(static_cast<size_t>(kPitch) * kRows * 3 / 2, 128);
    auto img = copyOnce(va, surface);
    if (!img) return state.SkipWithError("copy failed");
    Nv12Textures tex;
    for (auto _ : state) tex.upload(*img);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 3 / 2);
  }
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_HostUpload)->UseRealTime();

}  // namespace
