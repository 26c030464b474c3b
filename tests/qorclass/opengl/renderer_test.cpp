// The YUV renderer drawing into a framebuffer of an offscreen context
// (Mesa on Xvfb): colours, fitting, rotation and mirroring read back as
// pixels.
#include "qorclass/opengl/GlVideoRenderer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/qt/qt_wait.h"
#include "qorclass/opengl/gl_test_util.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_native/FFmpegFrameImageBuffer.h"

namespace {

using qortest::i420Frame;
using qortest::quadrantCard;
using qortest::quadrants;

class Renderer : public ::testing::Test {
 protected:
  void SetUp() override {
    surface_.create();
    ASSERT_TRUE(ctx_.create());
    ASSERT_TRUE(ctx_.makeCurrent(&surface_));
  }
  void TearDown() override { ctx_.doneCurrent(); }
  // Draws the picture into a fresh w x h framebuffer and reads it back as
  // the video item shows its framebuffer (flipped vertically: the item's
  // framebuffer texture is drawn with its origin at the top).
  QImage draw(GlVideoRenderer& r, const PendingFrame& p, int w, int h, int* result = nullptr) {
    QOpenGLFramebufferObject fbo(w, h);
    fbo.bind();
    ctx_.functions()->glClearColor(0, 0, 0, 1);
    ctx_.functions()->glClear(GL_COLOR_BUFFER_BIT);
    r.setViewSize(w, h);
    if (!r.initialized()) r.initialize(w, h);
    const int rc = r.render(p);
    if (result) *result = rc;
    QImage img = fbo.toImage().mirrored(false, true);
    fbo.release();
    return img;
  }
  QOffscreenSurface surface_;
  QOpenGLContext ctx_;
};

PendingFrame card(int w, int h) {
  PendingFrame p;
  p.width = w;
  p.height = h;
  p.frame = i420Frame(w, h, quadrantCard(w, h));
  return p;
}

struct Colour {
  const char* name;
  int r, g, b;
};
const Colour kColours[] = {{"black", 0, 0, 0},       {"white", 255, 255, 255}, {"red", 255, 0, 0},
                           {"green", 0, 255, 0},     {"blue", 0, 0, 255},      {"orange", 0xef, 0x6c, 0x00},
                           {"grey", 0x80, 0x80, 0x80}};
constexpr int kColourCount = sizeof kColours / sizeof kColours[0];

// A row of solid blocks of the colours above (the last block takes what is
// left), each an even number of pixels wide so that no chroma sample
// straddles two colours.
int blockWidth(int w) { return (w / kColourCount) & ~1; }

// The row converted to I420 by swscale with a standard's matrix and range:
// a reference independent of the renderer.
std::vector<uint8_t> swscaleCard(int w, int h, int swsColorspace, bool fullRange) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  const int bw = blockWidth(w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Colour& c = kColours[std::min(kColourCount - 1, x / bw)];
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
    }
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_YUV420P,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (!sws) return {};
  const int* table = sws_getCoefficients(swsColorspace);
  sws_setColorspaceDetails(sws, table, 1, table, fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> out(GlVideoRenderer::i420Size(w, h));
  const size_t ySize = static_cast<size_t>(w) * h, cSize = static_cast<size_t>(w / 2) * (h / 2);
  uint8_t* dst[4] = {out.data(), out.data() + ySize, out.data() + ySize + cSize, nullptr};
  int dstStride[4] = {w, w / 2, w / 2, 0};
  const uint8_t* src[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int srcStride[4] = {w * 3, 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

// Colours drawn from pictures that an encoder made with swscale come back
// within 3 levels per channel: limited range expanded with the matrix the
// frame names, or by its size when it names none (BT.601 SD, BT.709 HD),
// full range when the frame says so.
TEST_F(Renderer, ColoursMatchAnIndependentEncoder) {
  struct Case {
    const char* name;
    int w, h;
    HXColorMatrix named;
    HXColorRange range;
    int swsColorspace;
    bool fullRange;
    int redY, redCb, redCr;  // the standard's levels of pure red
  };
  const Case cases[] = {
      {"BT.601 limited", 112, 16, HXColorMatrix_BT601, HXColorRange_Limited, SWS_CS_ITU601, false, 81, 90, 240},
      {"BT.709 limited", 112, 16, HXColorMatrix_BT709, HXColorRange_Limited, SWS_CS_ITU709, false, 63, 102, 240},
      {"SD naming nothing is BT.601 limited", 112, 16, HXColorMatrix_Unspecified, HXColorRange_Unspecified,
       SWS_CS_ITU601, false, 81, 90, 240},
      {"HD naming nothing is BT.709 limited", 1280, 720, HXColorMatrix_Unspecified, HXColorRange_Unspecified,
       SWS_CS_ITU709, false, 63, 102, 240},
      {"HD naming BT.601", 1280, 720, HXColorMatrix_BT601, HXColorRange_Limited, SWS_CS_ITU601, false, 81, 90, 240},
      {"BT.601 full", 112, 16, HXColorMatrix_BT601, HXColorRange_Full, SWS_CS_ITU601, true, 76, 85, 255},
      {"BT.709 full", 112, 16, HXColorMatrix_BT709, HXColorRange_Full, SWS_CS_ITU709, true, 54, 99, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = swscaleCard(c.w, c.h, c.swsColorspace, c.fullRange);
    ASSERT_EQ(bytes.size(), GlVideoRenderer::i420Size(c.w, c.h));
    // The reference itself: red's levels as the standard computes them.
    const int bw = blockWidth(c.w);
    const size_t redX = static_cast<size_t>(2 * bw + bw / 2), ySize = static_cast<size_t>(c.w) * c.h;
    const size_t cIndex = redX / 2, cSize = static_cast<size_t>(c.w / 2) * (c.h / 2);
    EXPECT_NEAR(bytes[redX], c.redY, 1);
    EXPECT_NEAR(bytes[ySize + cIndex], c.redCb, 1);
    EXPECT_NEAR(bytes[ySize + cSize + cIndex], c.redCr, 1);
    auto frame = i420Frame(c.w, c.h, std::move(bytes));
    frame->setColorSpace(c.named, c.range);
    PendingFrame p;
    p.width = c.w;
    p.height = c.h;
    p.frame = frame;
    GlVideoRenderer r(c.w, c.h);
    r.setAspectMode(GlVideoRenderer::Stretch);
    int rc = -1;
    const QImage img = draw(r, p, c.w, c.h, &rc);
    ASSERT_EQ(rc, 0);
    for (int k = 0; k < kColourCount; ++k) {
      const Colour& want = kColours[k];
      const QRgb got = img.pixel(k * bw + bw / 2, c.h / 2);
      const int worst = std::max({std::abs(qRed(got) - want.r), std::abs(qGreen(got) - want.g),
                                  std::abs(qBlue(got) - want.b)});
      EXPECT_LE(worst, 3) << want.name << " drawn as " << qRed(got) << "," << qGreen(got) << "," << qBlue(got);
    }
    r.releaseGL();
  }
}

TEST(RendererColour, MatrixOfAPicture) {
  struct Case {
    HXColorMatrix named;
    int w, h;
    HXColorMatrix drawn;
  };
  const Case cases[] = {
      {HXColorMatrix_Unspecified, 640, 480, HXColorMatrix_BT601},
      {HXColorMatrix_Unspecified, 720, 576, HXColorMatrix_BT601},
      {HXColorMatrix_Unspecified, 1024, 576, HXColorMatrix_BT601},
      {HXColorMatrix_Unspecified, 1280, 720, HXColorMatrix_BT709},
      {HXColorMatrix_Unspecified, 960, 720, HXColorMatrix_BT709},   // HD by its height
      {HXColorMatrix_Unspecified, 1920, 540, HXColorMatrix_BT709},  // and by its width
      {HXColorMatrix_BT601, 1920, 1080, HXColorMatrix_BT601},
      {HXColorMatrix_BT709, 320, 180, HXColorMatrix_BT709},
      {HXColorMatrix_BT2020, 3840, 2160, HXColorMatrix_BT2020},
      {static_cast<HXColorMatrix>(77), 320, 180, HXColorMatrix_BT601},  // an unknown value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.named) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(GlVideoRenderer::matrixFor(c.named, c.w, c.h), c.drawn);
  }
}

TEST(RendererFit, QuadTable) {
  struct Case {
    int mode;
    float left, right, top, bottom;
  };
  // 640 x 360 in 1280 x 1024 (0..1 top-down scale).
  const Case cases[] = {
      {GlVideoRenderer::FitInside, 0, 1, (1 - 0.703125f) / 2, 1 - (1 - 0.703125f) / 2},
      {GlVideoRenderer::CropToFill, 0.5f - 1.4222f / 2, 0.5f + 1.4222f / 2, 0, 1},
      {GlVideoRenderer::Stretch, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    float l, r, t, b;
    GlVideoRenderer::fitQuad(640, 360, 1280, 1024, c.mode, l, r, t, b);
    EXPECT_NEAR(l, c.left, 1e-4);
    EXPECT_NEAR(r, c.right, 1e-4);
    EXPECT_NEAR(t, c.top, 1e-4);
    EXPECT_NEAR(b, c.bottom, 1e-4);
  }
  // A view without a size leaves the full quad.
  float l, r, t, b;
  GlVideoRenderer::fitQuad(640, 360, 0, 100, GlVideoRenderer::FitInside, l, r, t, b);
  EXPECT_EQ(r - l, 1);
}

TEST_F(Renderer, QuadPositionsOfTheModes) {
  struct Case {
    int mode;
    float x, y;  // half extents of the quad in clip space
  };
  const Case cases[] = {{GlVideoRenderer::FitInside, 1.0f, 0.703125f},
                        {GlVideoRenderer::CropToFill, 1.4222f, 1.0f},
                        {GlVideoRenderer::Stretch, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    GlVideoRenderer r(1280, 1024);
    r.setAspectMode(c.mode);
    int rc = -1;
    draw(r, card(640, 360), 1280, 1024, &rc);
    ASSERT_EQ(rc, 0);
    const float* v = r.vertices();
    EXPECT_NEAR(v[0], -c.x, 1e-3);   // vertex 0 x
    EXPECT_NEAR(v[5], c.x, 1e-3);    // vertex 1 x
    EXPECT_NEAR(v[1], -c.y, 1e-4);   // vertex 0 y
    EXPECT_NEAR(v[11], c.y, 1e-4);   // vertex 2 y
  }
}

TEST_F(Renderer, OrientationReadBack) {
  struct Case {
    const char* name;
    int rotation;
    bool mirrored;
    const char* expect;  // TL TR BL BR of the read-back image
  };
  const Case cases[] = {
      {"upright", 0, false, "RGBW"},
      {"mirrored", 0, true, "GRWB"},
      {"180", 180, false, "WBGR"},
      {"90", 90, false, "BRWG"},
      {"-90 as 270", -90, false, "GWRB"},
      {"270", 270, false, "GWRB"},
      {"45 as 0", 45, false, "RGBW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlVideoRenderer r(320, 320);
    r.setAspectMode(GlVideoRenderer::Stretch);
    r.setOrientation(c.rotation, c.mirrored);
    int rc = -1;
    const QImage img = draw(r, card(320, 180), 320, 320, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(quadrants(img, img.rect()), c.expect);
  }
  // 45 degrees keeps 0-degree coordinates but fits with width and height
  // swapped: a wide picture in a square view fills it in height.
  GlVideoRenderer r(400, 400);
  r.setAspectMode(GlVideoRenderer::FitInside);
  r.setOrientation(45, false);
  draw(r, card(320, 180), 400, 400);
  EXPECT_NEAR(r.vertices()[11], 1.0f, 1e-4);
  EXPECT_LT(r.vertices()[5], 1.0f);
}

TEST_F(Renderer, OddSizesAndRefusals) {
  GlVideoRenderer r(322, 180);
  r.setAspectMode(GlVideoRenderer::Stretch);
  int rc = -1;
  // An odd width: chroma planes of w/2 columns, V right after U.
  QImage img = draw(r, card(321, 181), 322, 180, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(quadrants(img, img.rect()), "RGBW");
  // Refusals: no size, no buffer, a buffer one byte short.
  PendingFrame empty;
  EXPECT_EQ(r.render(empty), -1);
  PendingFrame zero = card(320, 180);
  zero.width = 0;
  EXPECT_EQ(r.render(zero), -1);
  PendingFrame shortBuf;
  shortBuf.width = 320;
  shortBuf.height = 180;
  auto bytes = quadrantCard(320, 180);
  bytes.pop_back();
  shortBuf.frame = i420Frame(320, 180, bytes);
  EXPECT_EQ(r.render(shortBuf), -1);
  // Not initialised: nothing drawn.
  GlVideoRenderer fresh(320, 180);
  EXPECT_EQ(fresh.render(card(320, 180)), -1);
  r.releaseGL();
}

// A decoder's own picture is drawn from its planes in place: rows padded
// past the visible width (a 64-byte line length) give the same pixels as
// the packed picture, even and odd sizes alike.
TEST_F(Renderer, PaddedPlanesDrawLikeThePackedPicture) {
  for (const auto& size : {std::make_pair(300, 180), std::make_pair(321, 181)}) {
    const int w = size.first, h = size.second;
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const auto packed = quadrantCard(w, h);
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    ASSERT_EQ(av_frame_get_buffer(frame, 64), 0);
    ASSERT_GT(frame->linesize[0], w);
    // The packed card's planes (chroma of w/2 columns, V right after U)
    // copied row by row into the padded frame.
    const int widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    size_t offset = 0;
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < heights[p]; ++y) {
        std::copy_n(packed.data() + offset + static_cast<size_t>(y) * widths[p], widths[p],
                    frame->data[p] + static_cast<size_t>(y) * frame->linesize[p]);
      }
      offset += static_cast<size_t>(widths[p]) * heights[p];
    }
    auto picture = FFmpegFrameImageBuffer::takeFrame(frame);
    av_frame_free(&frame);
    ASSERT_NE(picture, nullptr);
    PendingFrame inPlace;
    inPlace.width = w;
    inPlace.height = h;
    inPlace.frame = picture;
    GlVideoRenderer r(w, h);
    r.setAspectMode(GlVideoRenderer::Stretch);
    int rc = -1;
    const QImage fromPlanes = draw(r, inPlace, w, h, &rc);
    ASSERT_EQ(rc, 0);
    const QImage fromPacked = draw(r, card(w, h), w, h);
    EXPECT_EQ(quadrants(fromPlanes, fromPlanes.rect()), "RGBW");
    EXPECT_TRUE(fromPlanes == fromPacked);
    r.releaseGL();
  }
}

// A renderer drawn on a render thread and dropped on the GUI thread without
// releaseGL() (its window went before it rendered again, as at shutdown)
// frees its vertex array on the render thread: making the render thread's
// context current here is fatal.
TEST_F(Renderer, DroppedOnAnotherThreadLeavesTheRenderThreadsContextAlone) {
  QThread renderThread;
  renderThread.start();
  QObject onRenderThread;
  onRenderThread.moveToThread(&renderThread);
  QOpenGLContext* renderContext = nullptr;
  auto r = std::make_unique<GlVideoRenderer>(64, 64);
  int rc = -1;
  QMetaObject::invokeMethod(
      &onRenderThread,
      [&] {
        renderContext = new QOpenGLContext;
        if (!renderContext->create() || !renderContext->makeCurrent(&surface_)) return;
        QOpenGLFramebufferObject fbo(64, 64);
        fbo.bind();
        r->initialize(64, 64);
        rc = r->render(card(64, 64));
        fbo.release();
        renderContext->doneCurrent();
      },
      Qt::BlockingQueuedConnection);
  ASSERT_EQ(rc, 0);
  // The GUI thread has its own context current, as Qt Quick's has.
  r.reset();
  QThread* gui = QThread::currentThread();
  QMetaObject::invokeMethod(
      &onRenderThread,
      [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete renderContext;
        onRenderThread.moveToThread(gui);
      },
      Qt::BlockingQueuedConnection);
  renderThread.quit();
  renderThread.wait();
}

TEST(RendererNoContext, DrawsNothing) {
  GlVideoRenderer r(320, 180);
  EXPECT_EQ(r.initialize(0, 10), -1);
  EXPECT_EQ(r.render(card(320, 180)), -1);
  r.clear();
}

TEST_F(Renderer, ReleaseFreesItsObjects) {
  const int before = GlVideoRenderer::liveGLObjects();
  {
    GlVideoRenderer r(320, 180);
    draw(r, card(320, 180), 320, 180);
    EXPECT_EQ(GlVideoRenderer::liveGLObjects(), before + 7);
    r.releaseGL();
  }
  EXPECT_EQ(GlVideoRenderer::liveGLObjects(), before);
}

}  // namespace
