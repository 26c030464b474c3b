// Video tiles on the software OpenGL of the test machine (Mesa llvmpipe; run
// under tests/support/with-xvfb).
//
// BM_Render/{720,1080}: one I420 frame through GlVideoRenderer into a
// framebuffer of its own size, the three planes respecified with
// glTexImage2D each frame as the renderer does; glFinish per frame so the
// rasterisation is counted.
// BM_Upload_TexImage/{720,1080} and BM_Upload_TexSubImage/{720,1080}: the
// plane upload alone, respecifying the textures each frame against
// glTexSubImage2D into textures kept at the frame's size.
// BM_NineTiles: nine renderers each drawing a 640 x 360 frame into its own
// 640 x 360 framebuffer (nine video items), one glFinish per round.
// BM_PoolPutTake/threads:N: one put and one take per source, each thread a
// source; 25 threads are 25 producers (at 30 fps they need 750 puts/s).
// The OpenGL cases are timed on the wall clock: llvmpipe rasterises on
// threads of its own.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <memory>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "qorclass/opengl/GlVideoRenderer.h"
#include "qorclass/opengl/GlobalFramePool.h"

namespace {

// One application and one current context for the whole run (main thread).
struct Gl {
  int argc = 1;
  char arg0[8] = "bench";
  char* argv[2] = {arg0, nullptr};
  QGuiApplication app{argc, argv};
  QOffscreenSurface surface;
  QOpenGLContext ctx;
  bool ok = false;
  Gl() {
    surface.create();
    ok = ctx.create() && ctx.makeCurrent(&surface);
  }
};

Gl& gl() {
  static Gl g;
  return g;
}

std::shared_ptr<FFMpegVideoImageBuffer> frame(int w, int h) {
  std::vector<uint8_t> bytes(GlVideoRenderer::i420Size(w, h));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  auto f = std::make_shared<FFMpegVideoImageBuffer>(std::move(bytes));
  f->setImageSize(w, h);
  f->setPixelFormat(HXPixelFormat_YUV420P);
  return f;
}

int widthOf(int lines) { return lines * 16 / 9; }

void BM_Render(benchmark::State& state) {
  if (!gl().ok) return state.SkipWithError("no OpenGL context");
  const int h = static_cast<int>(state.range(0));
  const int w = widthOf(h);
  QOpenGLFramebufferObject fbo(w, h);
  fbo.bind();
  GlVideoRenderer r(w, h);
  r.initialize(w, h);
  PendingFrame p{w, h, frame(w, h)};
  int failed = 0;
  for (auto _ : state) {
    failed += r.render(p) != 0;
    gl().ctx.functions()->glFinish();
  }
  r.releaseGL();
  fbo.release();
  if (failed) state.SkipWithError("render refused the frame");
  state.SetBytesProcessed(state.iterations() * int64_t(GlVideoRenderer::i420Size(w, h)));
}
BENCHMARK(BM_Render)->Arg(720)->Arg(1080)->UseRealTime()->Unit(benchmark::kMillisecond);

// Three single-channel planes; kept == true allocates once and updates.
void upload(benchmark::State& state, bool kept) {
  if (!gl().ok) return state.SkipWithError("no OpenGL context");
  const int h = static_cast<int>(state.range(0));
  const int w = widthOf(h);
  auto f = frame(w, h);
  const uint8_t* data = f->getRawBuffer();
  QOpenGLFunctions* g = gl().ctx.functions();
  GLuint tex[3];
  g->glGenTextures(3, tex);
  const int widths[3] = {w, w / 2, w / 2};
  const int heights[3] = {h, h / 2, h / 2};
  const uint8_t* planes[3] = {data, data + size_t(w) * h, data + size_t(w) * h + size_t(w / 2) * (h / 2)};
  g->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    g->glBindTexture(GL_TEXTURE_2D, tex[i]);
    g->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], heights[i], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                    nullptr);
  }
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      g->glBindTexture(GL_TEXTURE_2D, tex[i]);
      if (kept) {
        g->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, widths[i], heights[i], GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
      } else {
        g->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], heights[i], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                        planes[i]);
      }
    }
    g->glFinish();
  }
  g->glDeleteTextures(3, tex);
  state.SetBytesProcessed(state.iterations() * int64_t(GlVideoRenderer::i420Size(w, h)));
}

void BM_Upload_TexImage(benchmark::State& state) { upload(state, false); }
void BM_Upload_TexSubImage(benchmark::State& state) { upload(state, true); }
BENCHMARK(BM_Upload_TexImage)->Arg(720)->Arg(1080)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_TexSubImage)->Arg(720)->Arg(1080)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NineTiles(benchmark::State& state) {
  if (!gl().ok) return state.SkipWithError("no OpenGL context");
  // Each tile is an item with a framebuffer of its own.
  std::vector<std::unique_ptr<QOpenGLFramebufferObject>> fbos;
  std::vector<std::unique_ptr<GlVideoRenderer>> tiles;
  std::vector<PendingFrame> frames;
  for (int i = 0; i < 9; ++i) {
    fbos.push_back(std::make_unique<QOpenGLFramebufferObject>(640, 360));
    tiles.push_back(std::make_unique<GlVideoRenderer>(640, 360));
    tiles.back()->initialize(640, 360);
    frames.push_back(PendingFrame{640, 360, frame(640, 360)});
  }
  for (auto _ : state) {
    for (size_t i = 0; i < 9; ++i) {
      fbos[i]->bind();
      tiles[i]->render(frames[i]);
    }
    gl().ctx.functions()->glFinish();
  }
  for (auto& t : tiles) t->releaseGL();
  QOpenGLFramebufferObject::bindDefault();
  state.counters["tiles_per_s"] = benchmark::Counter(9.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NineTiles)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PoolPutTake(benchmark::State& state) {
  static GlobalFramePool pool;
  auto f = frame(64, 36);
  const int64_t source = 1000 + state.thread_index();
  int token = 0;
  std::shared_ptr<HXVideoImageBuffer> out;
  for (auto _ : state) {
    pool.putFrame(f, source, token);
    benchmark::DoNotOptimize(pool.takeFrame(token, out));
  }
  state.counters["puts_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolPutTake)->Threads(1)->Threads(25)->UseRealTime();

}  // namespace
