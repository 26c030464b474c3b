#include "ffmpeg_native/hardware_surface_decoder/HXSurfaceInterop.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"

namespace {

using namespace HXSurfaceInterop;

// A COM object that only counts references.
template <class I>
struct Counted : I {
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

class FakeD3D11Resource : public d3d11::InteropResource {
 public:
  HXPixelFormatEx::PixelFormat format(DXGI_FORMAT) override { return HXPixelFormatEx::Format_BGRA32; }
  bool map(ComPtr<ID3D11Texture2D>, int, unsigned glTexture, int, int, int) override {
    lastTexture = glTexture;
    ++maps;
    return mapOk;
  }
  unsigned lastTexture = 0;
  int maps = 0;
  bool mapOk = true;
};

class FakeD3D9Resource : public d3d9::InteropResource {
 public:
  FakeD3D9Resource() : d3d9::InteropResource(nullptr) {}
  bool map(IDirect3DSurface9*, unsigned, int, int, int) override {
    ++maps;
    return true;
  }
  int maps = 0;
};

// The client's builder: supplies GL resources always, EGL ones on request.
class ClientD3D11Builder : public D3D11SurfaceInterOpBuilder {
 public:
  d3d11::InteropResource* CreateInteropGL() override {
    ++glCalls;
    return &gl;
  }
  d3d11::InteropResource* CreateInteropEGL() override { return hasEgl ? &egl : nullptr; }
  FakeD3D11Resource gl, egl;
  bool hasEgl = false;
  int glCalls = 0;
};

class ClientD3D9Builder : public D3D9SurfaceInterOpBuilder {
 public:
  d3d9::InteropResource* CreateInteropGL(IDirect3DDevice9*) override { return &gl; }
  FakeD3D9Resource gl;
};

// A builder reporting another name.
class NamedBuilder : public SurfaceInterOpBuilder {
 public:
  explicit NamedBuilder(std::string n) : n_(std::move(n)) {}
  std::string name() const override { return n_; }

 private:
  std::string n_;
};

class Registry : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int t = 0; t < 5; ++t) set_creator(t, nullptr);
  }
};

TEST_F(Registry, NameContractTypesAndClearing) {
  hxtest::LogCapture logs;
  ClientD3D11Builder d3d11;
  ClientD3D9Builder d3d9;
  EXPECT_TRUE(set_creator(INTEROP_D3D11, &d3d11));
  EXPECT_EQ(get_creator(INTEROP_D3D11), &d3d11);

  NamedBuilder oneOff("D3D11SurfaceInterOpBuilderX");
  EXPECT_FALSE(set_creator(INTEROP_D3D11, &oneOff));
  EXPECT_EQ(get_creator(INTEROP_D3D11), &d3d11) << "entry unchanged";
  EXPECT_TRUE(logs.contains("type INTEROP_D3D11 builder should be D3D11SurfaceInterOpBuilder"));
  NamedBuilder shorter("D3D11SurfaceInterOpBuilde");
  EXPECT_FALSE(set_creator(INTEROP_D3D11, &shorter));

  EXPECT_FALSE(set_creator(INTEROP_D3D9, &d3d11)) << "a builder under another type's name";
  EXPECT_TRUE(set_creator(INTEROP_D3D9, &d3d9));
  EXPECT_TRUE(set_creator(INTEROP_D3D9, nullptr));
  EXPECT_EQ(get_creator(INTEROP_D3D9), nullptr);

  NamedBuilder cv("CVSurfaceInterOpBuilder");
  EXPECT_TRUE(set_creator(INTEROP_CV, &cv));
  EXPECT_FALSE(set_creator(7, &cv));
  EXPECT_FALSE(set_creator(-1, nullptr));
  EXPECT_EQ(get_creator(7), nullptr);
}

TEST(InteropBuilder, D3D11ResourceChoice) {
  struct Case {
    const char* name;
    bool clientHasEgl;
    d3d11::InteropType type;
    int expect;  // 0 none, 1 EGL, 2 GL
  };
  const Case cases[] = {
      {"automatic without EGL: GL", false, d3d11::InteropAuto, 2},
      {"automatic with EGL: EGL", true, d3d11::InteropAuto, 1},
      {"EGL never falls back to GL", false, d3d11::InteropEGL, 0},
      {"GL never tries EGL", true, d3d11::InteropGL, 2},
      {"unknown type", true, static_cast<d3d11::InteropType>(5), 0},
  };
  for (const auto& c : cases) {
    ClientD3D11Builder b;
    b.hasEgl = c.clientHasEgl;
    d3d11::InteropResource* r = b.create(c.type);
    const int got = r == nullptr ? 0 : r == &b.egl ? 1 : 2;
    EXPECT_EQ(got, c.expect) << c.name;
  }
  EXPECT_TRUE(d3d11::InteropResource::isSupported(2));
  EXPECT_FALSE(d3d11::InteropResource::isSupported(3));
}

TEST(InteropFlags, ShareFailureMarksTheResourceUnlessItIsClosing) {
  for (bool closing : {false, true}) {
    auto res = std::make_shared<FakeD3D11Resource>();
    ClientD3D11Builder b;
    auto interop = b.build(res);
    if (closing) res->set_is_starting_close();
    interop->set_hardware_surface_share_failed();
    EXPECT_TRUE(interop->is_hardware_surface_share_failed());
    EXPECT_EQ(res->get_surface_map_failed(), !closing) << (closing ? "closing" : "open");
  }
  auto res = std::make_shared<FakeD3D11Resource>();
  d3d11::SurfaceInterop interop(res);
  interop.set_display_closing_in_uithread();
  EXPECT_TRUE(res->is_starting_close_ui());
}

TEST(InteropMap, ForwardsGlTexturesOnly) {
  Counted<ID3D11Texture2D> texture;
  auto res = std::make_shared<FakeD3D11Resource>();
  d3d11::SurfaceInterop d11(res);
  unsigned gl = 42;
  EXPECT_EQ(d11.map(SurfaceType_GLTexture, HXPixelFormatEx::Format_NV12, &gl, 0), nullptr) << "no texture yet";
  d11.setSurface(&texture, 3, 1280, 720);
  EXPECT_EQ(texture.refs, 2u) << "the interop holds a reference";
  EXPECT_EQ(d11.map(SurfaceType_GLTexture, HXPixelFormatEx::Format_NV12, &gl, 0), &gl);
  EXPECT_EQ(res->lastTexture, 42u);
  EXPECT_EQ(d11.map(SurfaceType_HostMemory, HXPixelFormatEx::Format_NV12, &gl, 0), nullptr);
  EXPECT_EQ(d11.map(SurfaceType_GLTexture, HXPixelFormatEx::Format_NV12, nullptr, 0), nullptr);
  res->mapOk = false;
  EXPECT_EQ(d11.map(SurfaceType_GLTexture, HXPixelFormatEx::Format_NV12, &gl, 0), nullptr);

  Counted<IDirect3DSurface9> surface;
  auto res9 = std::make_shared<FakeD3D9Resource>();
  d3d9::SurfaceInterop d9(res9);
  d9.setSurface(&surface, 640, 360);
  EXPECT_EQ(d9.map(SurfaceType_GLTexture, HXPixelFormatEx::Format_NV12, &gl, 0), nullptr) << "not RGB";
  EXPECT_EQ(res9->maps, 0);
  EXPECT_EQ(d9.map(SurfaceType_GLTexture, HXPixelFormatEx::Format_BGRA32_Shared, &gl, 0), &gl);
  EXPECT_EQ(res9->maps, 1);
}

}  // namespace
