// The YUV renderer drawing into a framebuffer of an offscreen context
// (Mesa on Xvfb): fitting, rotation and mirroring read back as pixels.
#include "qorclass/opengl/GlVideoRenderer.h"

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <memory>

#include "support/qt/qt_wait.h"
#include "qorclass/opengl/gl_test_util.h"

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
