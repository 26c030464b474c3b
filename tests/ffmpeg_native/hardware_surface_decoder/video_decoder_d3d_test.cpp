#include "ffmpeg_native/hardware_surface_decoder/VideoDecoderD3D.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ffmpeg_native/hardware_surface_decoder/HXSurfaceInterop.h"
#include "support/log_capture.h"

namespace {

// A pool surface in host memory.
class HostSurface : public va_surface_t {
 public:
  void setSurface(void* native) override { native_ = native; }
  void* getSurface() const override { return native_; }

 private:
  void* native_ = nullptr;
};

// A device family whose device offers a scripted list of decoder modes and
// whose surfaces are host memory.
class FakeFamily : public VideoDecoderD3D {
 public:
  explicit FakeFamily(AVCodecContext* ctx) : VideoDecoderD3D(ctx) {}
  ~FakeFamily() override = default;

  AVPixelFormat hwPixelFormat() const override { return AV_PIX_FMT_D3D11; }
  std::shared_ptr<HXVideoImageBuffer> outputFrame(AVFrame*, void*, int, int) override { return nullptr; }
  bool createDevice() override { return deviceOk; }
  void destroyDevice() override { ++deviceDestroyed; }
  std::vector<GUID> getSupportedCodecs() override { return modes; }
  void* setupAVVAContext() override { return &avva; }
  bool createDecoder(AVCodecID, int w, int h, std::vector<va_surface_t*>& pool) override {
    ++decodersCreated;
    lastW = w;
    lastH = h;
    for (size_t i = 0; i < pool.size(); ++i) {
      auto* s = new HostSurface;
      s->setSurface(&storage[i % storage.size()]);
      pool[i] = s;
    }
    return decoderOk;
  }
  void destroyDecoder() override {}
  uint32_t fourccFor(const GUID&) override { return fourcc; }

  std::vector<GUID> modes;
  uint32_t fourcc = hxd3d::makeFourcc('N', 'V', '1', '2');
  bool deviceOk = true;
  bool decoderOk = true;
  int decodersCreated = 0;
  int deviceDestroyed = 0;
  int lastW = 0, lastH = 0;
  int avva = 0;
  std::vector<uint8_t> storage = std::vector<uint8_t>(64);
};

// The GUID of a row of the mode table (1-based, as the table is numbered).
GUID row(int n) { return hxd3d::decoderModes().at(static_cast<size_t>(n - 1)).guid; }

struct Ctx {
  explicit Ctx(AVCodecID id) : ctx(avcodec_alloc_context3(avcodec_find_decoder(id))) {}
  ~Ctx() { avcodec_free_context(&ctx); }
  AVCodecContext* ctx;
};

TEST(SurfaceDecoderMode, ChoiceFollowsTableCodecAndProfile) {
  struct Case {
    const char* name;
    AVCodecID codec;
    int profile;
    std::vector<int> deviceRows;
    uint32_t fourcc;
    int expectRow;  // 0: no mode
  };
  const uint32_t nv12 = hxd3d::makeFourcc('N', 'V', '1', '2');
  const Case cases[] = {
      {"baseline is not in row 14's list", AV_CODEC_ID_H264, FF_PROFILE_H264_BASELINE, {14}, nv12, 0},
      {"unknown profile takes the row", AV_CODEC_ID_H264, -99, {14}, nv12, 14},
      {"high profile, the table's order wins over the device's", AV_CODEC_ID_H264, FF_PROFILE_H264_HIGH, {16, 12},
       nv12, 12},
      {"HEVC main 10 only in row 50", AV_CODEC_ID_HEVC, FF_PROFILE_HEVC_MAIN_10, {49, 50}, nv12, 50},
      {"no output format for the mode", AV_CODEC_ID_H264, FF_PROFILE_H264_MAIN, {12}, 0, 0},
      {"a mode of another codec", AV_CODEC_ID_H264, FF_PROFILE_H264_MAIN, {49}, nv12, 0},
  };
  for (const auto& c : cases) {
    Ctx ctx(c.codec);
    ctx.ctx->profile = c.profile;
    FakeFamily va(ctx.ctx);
    for (int r : c.deviceRows) va.modes.push_back(row(r));
    va.fourcc = c.fourcc;
    const bool opened = va.open();
    EXPECT_EQ(opened, c.expectRow != 0) << c.name;
    if (c.expectRow != 0) {
      EXPECT_TRUE(va.chosenMode() == row(c.expectRow)) << c.name;
      EXPECT_EQ(va.chosenFourcc(), c.fourcc) << c.name;
    }
    va.close();
  }
}

TEST(SurfaceDecoderSetup, SurfaceCountAndAlignment) {
  struct Case {
    const char* name;
    AVCodecID codec;
    int threadType, threads, width, height;
    int surfaces, alignedW, alignedH;
  };
  const Case cases[] = {
      {"H.264 with 4 frame threads", AV_CODEC_ID_H264, FF_THREAD_FRAME, 4, 1280, 720, 24, 1280, 720},
      {"H.264 slice threads add none", AV_CODEC_ID_H264, FF_THREAD_SLICE, 4, 1280, 720, 20, 1280, 720},
      {"HEVC 1920x1080", AV_CODEC_ID_HEVC, 0, 1, 1920, 1080, 20, 1920, 1152},
      {"MPEG-2 720x576", AV_CODEC_ID_MPEG2VIDEO, 0, 1, 720, 576, 6, 736, 576},
  };
  for (const auto& c : cases) {
    Ctx ctx(c.codec);
    ctx.ctx->active_thread_type = c.threadType;
    ctx.ctx->thread_count = c.threads;
    ctx.ctx->coded_width = c.width;
    ctx.ctx->coded_height = c.height;
    FakeFamily va(ctx.ctx);
    EXPECT_EQ(va.setup(ctx.ctx), &va.avva) << c.name;
    EXPECT_EQ(va.surfaceCount(), c.surfaces) << c.name;
    EXPECT_EQ(va.pool().size(), static_cast<size_t>(c.surfaces)) << c.name;
    EXPECT_EQ(va.nativeSurfaces().size(), static_cast<size_t>(c.surfaces)) << c.name;
    EXPECT_EQ(va.alignedWidth(), c.alignedW) << c.name;
    EXPECT_EQ(va.alignedHeight(), c.alignedH) << c.name;
  }
}

TEST(SurfaceDecoderPool, AllInUseHandsOutTheOldest) {
  Ctx ctx(AV_CODEC_ID_VP8);  // 6 surfaces + 2 frame threads = 8
  ctx.ctx->active_thread_type = FF_THREAD_FRAME;
  ctx.ctx->thread_count = 2;
  FakeFamily va(ctx.ctx);
  ASSERT_TRUE(va.setup(ctx.ctx));
  ASSERT_EQ(va.pool().size(), 8u);
  std::vector<void*> taken;
  for (int i = 0; i < 8; ++i) {
    void* opaque = nullptr;
    uint8_t* data = nullptr;
    ASSERT_TRUE(va.getBuffer(&opaque, &data));
    taken.push_back(opaque);
  }
  // Free one, then take it back: ages 0..7 then 8.
  va.releaseBuffer(taken[5], nullptr);
  void* opaque = nullptr;
  uint8_t* data = nullptr;
  ASSERT_TRUE(va.getBuffer(&opaque, &data));
  EXPECT_EQ(opaque, taken[5]) << "a free surface first";
  ASSERT_TRUE(va.getBuffer(&opaque, &data));
  EXPECT_EQ(opaque, taken[0]) << "all in use: the smallest age";
  EXPECT_EQ(static_cast<va_surface_t*>(opaque)->age, 9);
}

TEST(SurfaceDecoderCallbacks, GetFormatSetsUpOnceAndBufferWrapsASurface) {
  Ctx ctx(AV_CODEC_ID_H264);
  ctx.ctx->profile = FF_PROFILE_H264_HIGH;
  ctx.ctx->coded_width = 640;
  ctx.ctx->coded_height = 360;
  FakeFamily va(ctx.ctx);
  va.modes = {row(14)};
  ASSERT_TRUE(va.open());
  const AVPixelFormat offered[] = {AV_PIX_FMT_D3D11, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  EXPECT_EQ(ctx.ctx->get_format(ctx.ctx, offered), AV_PIX_FMT_D3D11);
  EXPECT_EQ(ctx.ctx->get_format(ctx.ctx, offered), AV_PIX_FMT_D3D11);
  EXPECT_EQ(va.decodersCreated, 1) << "same size and profile: no new setup";
  ctx.ctx->coded_width = 1280;
  EXPECT_EQ(ctx.ctx->get_format(ctx.ctx, offered), AV_PIX_FMT_D3D11);
  EXPECT_EQ(va.decodersCreated, 2);

  AVFrame* frame = av_frame_alloc();
  ASSERT_EQ(ctx.ctx->get_buffer2(ctx.ctx, frame, 0), 0);
  auto* entry = static_cast<va_surface_t*>(frame->opaque);
  EXPECT_EQ(entry->refcount, 1);
  EXPECT_EQ(frame->data[3], frame->data[0]);
  av_frame_free(&frame);
  EXPECT_EQ(entry->refcount, 0) << "freeing the frame gives the surface back";
  va.close();
  EXPECT_EQ(ctx.ctx->opaque, nullptr);
  EXPECT_EQ(ctx.ctx->get_buffer2, avcodec_default_get_buffer2);
}

TEST(SurfaceDecoderCallbacks, FailedSetupFallsBackToSoftware) {
  hxtest::LogCapture logs;
  Ctx ctx(AV_CODEC_ID_H264);
  FakeFamily va(ctx.ctx);
  va.modes = {row(14)};
  va.decoderOk = false;
  ASSERT_TRUE(va.open());
  const AVPixelFormat offered[] = {AV_PIX_FMT_D3D11, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  EXPECT_EQ(ffmpeg_hw_surface_decoder::getFormat(ctx.ctx, offered), AV_PIX_FMT_YUV420P);
  EXPECT_TRUE(logs.contains("acceleration setup failure"));
  EXPECT_TRUE(logs.contains("hardware acceleration is not available for h264"));
  EXPECT_EQ(ctx.ctx->get_buffer2, avcodec_default_get_buffer2);
  EXPECT_EQ(va.deviceDestroyed, 1) << "closed";
}

// Host copies of a 16x8 surface (pitch 32) with the black-frame guard.
class HostCopy : public ::testing::Test {
 protected:
  HostCopy() : ctx(AV_CODEC_ID_H264), va(ctx.ctx), surface(32 * 8 * 2, 128) {}
  std::shared_ptr<HXVideoImageBuffer> copy(const HXPixelFormatEx& fmt, bool swap, uint8_t* planes[3], int pitches[3]) {
    return va.copyToFrame(nullptr, HXVideoSize{16, 8}, fmt, 8, planes, pitches, swap);
  }
  std::shared_ptr<HXVideoImageBuffer> nv12(uint8_t luma) {
    std::fill(surface.begin(), surface.begin() + 32 * 8, luma);
    uint8_t* planes[3] = {surface.data(), nullptr, nullptr};
    int pitches[3] = {32, 0, 0};
    return copy(HXPixelFormatEx::Format_NV12, false, planes, pitches);
  }
  Ctx ctx;
  FakeFamily va;
  std::vector<uint8_t> surface;
};

TEST_F(HostCopy, FiveBlackFramesOnlyTheThirdPasses) {
  hxtest::LogCapture logs;
  std::vector<bool> passed;
  for (int i = 0; i < 5; ++i) passed.push_back(nv12(16) != nullptr);
  EXPECT_EQ(passed, (std::vector<bool>{false, false, true, false, false}));
  EXPECT_EQ(logs.count("black frame "), 4u);
  EXPECT_TRUE(nv12(200)) << "a picture resets the count";
  EXPECT_FALSE(nv12(16));
}

TEST_F(HostCopy, ChromaSwapOnlyWithThreePlanes) {
  // Three planes: Y (pitch 32), U and V (pitch 16), each its own value.
  std::vector<uint8_t> y(32 * 8, 100), u(16 * 4, 1), v(16 * 4, 2);
  for (bool swap : {false, true}) {
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    int pitches[3] = {32, 16, 16};
    auto img = std::dynamic_pointer_cast<HXHardwareVideoImageBufferCopiedToHost>(
        copy(HXPixelFormatEx::Format_YUV420P, swap, planes, pitches));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->constBits(1)[0], swap ? 2 : 1);
    EXPECT_EQ(img->constBits(2)[0], swap ? 1 : 2);
  }
  // Two planes: the flag changes nothing; the chroma plane follows luma.
  std::fill(surface.begin(), surface.end(), 100);
  std::fill(surface.begin() + 32 * 8, surface.end(), 7);
  uint8_t* planes[3] = {surface.data(), nullptr, nullptr};
  int pitches[3] = {32, 0, 0};
  auto img = std::dynamic_pointer_cast<HXHardwareVideoImageBufferCopiedToHost>(
      copy(HXPixelFormatEx::Format_NV12, true, planes, pitches));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->bytesPerLine(1), 32);
  EXPECT_EQ(img->constBits(1)[0], 7);
  EXPECT_EQ(img->getRawBufferSize(), 32u * 8 + 32u * 4);
}

// Host copies reuse their storage; a frame the engine still holds keeps its bytes.
TEST_F(HostCopy, AHeldFrameKeepsItsBytes) {
  auto first = nv12(200);
  ASSERT_TRUE(first);
  const uint8_t* bytes = first->getRawBuffer();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(nv12(static_cast<uint8_t>(60 + i)));
  EXPECT_EQ(first->getRawBuffer(), bytes);
  EXPECT_EQ(first->getRawBuffer()[0], 200);
  // Frames let go of are recycled: no new storage per frame.
  const uint8_t* a = nullptr;
  const uint8_t* b = nullptr;
  { a = nv12(70)->getRawBuffer(); }
  { b = nv12(71)->getRawBuffer(); }
  EXPECT_EQ(nv12(72)->getRawBuffer(), a);
  EXPECT_EQ(nv12(73)->getRawBuffer(), b);
}

// P010 and P016 surfaces hold luma and one interleaved chroma plane: the host
// copy takes exactly the mapped surface, never a third plane behind it.
TEST(SurfaceDecoderFormats, P010AndP016CopyAsTwoPlanes) {
  for (const auto& f : hxd3d::outputFormats()) {
    const std::string name = f.name;
    const bool semiPlanar = name == "NV12" || name == "P010" || name == "P016";
    EXPECT_EQ(hxd3d::hostCopyFormat(f).planeCount(), semiPlanar ? 2 : 3) << name;
  }
  Ctx ctx(AV_CODEC_ID_HEVC);
  FakeFamily va(ctx.ctx);
  // 16x8 at 2 bytes per sample: luma pitch 32, chroma 4 rows of pitch 32.
  std::vector<uint8_t> surface(32 * 8 + 32 * 4, 0x80);
  uint8_t* planes[3] = {surface.data(), nullptr, nullptr};
  int pitches[3] = {32, 0, 0};
  auto img = std::dynamic_pointer_cast<HXHardwareVideoImageBufferCopiedToHost>(va.copyToFrame(
      nullptr, HXVideoSize{16, 8}, hxd3d::hostCopyFormat(hxd3d::outputFormats()[3]), 8, planes, pitches, true));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->getRawBufferSize(), surface.size());
  EXPECT_EQ(img->bytesPerLine(1), 32);
}

TEST(SurfaceDecoderCreate, NeedsTheFamilysBuilder) {
  hxtest::LogCapture logs;
  Ctx ctx(AV_CODEC_ID_H264);
  EXPECT_EQ(ffmpeg_hw_surface_decoder::create_hw_decoder_d3d11(ctx.ctx), nullptr);
  EXPECT_TRUE(logs.contains("No d3d11 interop creator registered. Cannot create d3d11 hw surface decoder."));
  EXPECT_EQ(ffmpeg_hw_surface_decoder::create_hw_decoder_dxva2(ctx.ctx), nullptr);
  EXPECT_TRUE(logs.contains("No d3d9 interop creator registered. Cannot create d3d9 hw surface decoder."));

  // With a builder the family itself is missing here: still no decoder.
  struct Builder : HXSurfaceInterop::D3D11SurfaceInterOpBuilder {
    d3d11::InteropResource* CreateInteropGL() override { return nullptr; }
  } builder;
  ASSERT_TRUE(HXSurfaceInterop::set_creator(HXSurfaceInterop::INTEROP_D3D11, &builder));
  EXPECT_EQ(ffmpeg_hw_surface_decoder::create_hw_decoder_d3d11(ctx.ctx), nullptr);
  EXPECT_TRUE(logs.contains("d3d11 hw surface decoder is not available on this platform"));
  HXSurfaceInterop::set_creator(HXSurfaceInterop::INTEROP_D3D11, nullptr);
}

}  // namespace
