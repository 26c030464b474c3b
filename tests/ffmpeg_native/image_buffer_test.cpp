#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "ffmpeg_native/hardware_surface_decoder/HXHardwareVideoImageBuffer.h"
#include "support/log_capture.h"

namespace {

// A buffer of a given own mode that counts what its storage was given back by.
class CountingBuffer : public HXVideoImageBuffer {
 public:
  CountingBuffer(NativeBufferOwnMode mode, int* releases, int* frees, bool callRelease = true)
      : mode_(mode), releases_(releases), frees_(frees), callRelease_(callRelease) {}
  ~CountingBuffer() override {
    if (callRelease_) releaseOrFreeBuf();
  }
  const void* getNativeBufferObj() override { return this; }
  HXVideoSize getImageSize() const override { return {}; }
  bool isDMA() const override { return false; }
  const uint8_t* getRawBuffer() const override { return nullptr; }
  unsigned getRawBufferSize() const override { return 0; }
  HXPixelFormat getPixelFormat() const override { return HXPixelFormat_NONE; }
  uint64_t getTs() const override { return 0; }
  void retain() override {}
  void release() override { ++*releases_; }
  void free() override { ++*frees_; }
  NativeBufferOwnMode getOwnMode() const override { return mode_; }
  void releaseTwice() {
    releaseOrFreeBuf();
    releaseOrFreeBuf();
  }

 private:
  NativeBufferOwnMode mode_;
  int* releases_;
  int* frees_;
  bool callRelease_;
};

struct ModeCase {
  NativeBufferOwnMode mode;
  int wantReleases;
  int wantFrees;
};

class OwnMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OwnMode, StorageIsGivenBackOnceByItsMode) {
  const auto c = GetParam();
  int releases = 0, frees = 0;
  {
    CountingBuffer b(c.mode, &releases, &frees);
    b.releaseTwice();  // the destructor's call then finds nothing owed either
    EXPECT_EQ(b.isHardwareOwnedBuffer(), c.mode == NativeBufferOwnMode_Hardware);
  }
  EXPECT_EQ(releases, c.wantReleases);
  EXPECT_EQ(frees, c.wantFrees);
}

INSTANTIATE_TEST_SUITE_P(Modes, OwnMode,
                         ::testing::Values(ModeCase{NativeBufferOwnMode_Hardware, 0, 0},
                                           ModeCase{NativeBufferOwnMode_Release, 1, 0},
                                           ModeCase{NativeBufferOwnMode_Own, 0, 0},
                                           ModeCase{NativeBufferOwnMode_Free, 0, 1}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

TEST(ImageBuffer, SubclassThatForgetsToReleaseIsReported) {
  hxtest::LogCapture logs;
  int releases = 0, frees = 0;
  { CountingBuffer b(NativeBufferOwnMode_Release, &releases, &frees, /*callRelease=*/false); }
  EXPECT_TRUE(logs.contains("destroyed with its native storage still held"));
  logs.clear();
  { CountingBuffer b(NativeBufferOwnMode_Release, &releases, &frees); }
  EXPECT_FALSE(logs.contains("still held"));
}

TEST(ImageBuffer, MemoryBufferKeepsItsBytes) {
  std::shared_ptr<FFMpegVideoImageBuffer> b;
  {
    shared_const_buffer bytes(std::vector<uint8_t>(6, 7));
    b = std::make_shared<FFMpegVideoImageBuffer>(bytes);
  }
  b->setImageSize(2, 2);
  b->setPixelFormat(HXPixelFormat_YUV420P);
  b->setTs(1234);
  ASSERT_NE(b->getRawBuffer(), nullptr);
  EXPECT_EQ(b->getRawBuffer()[5], 7);
  EXPECT_EQ(b->getRawBufferSize(), 6u);
  EXPECT_EQ(b->getOwnMode(), NativeBufferOwnMode_Own);
  EXPECT_FALSE(b->isHardwareOwnedBuffer());
  EXPECT_EQ(b->getImageSize(), (HXVideoSize{2, 2}));
  EXPECT_EQ(b->getTs(), 1234u);
  EXPECT_EQ(FFMpegVideoImageBuffer(shared_const_buffer::EMPTY).getRawBuffer(), nullptr);
}

TEST(ImageBuffer, BlackFrame) {
  const std::vector<uint8_t> dark(100, 32), light(100, 33);
  EXPECT_TRUE(isBlackFrame(dark.data(), 100));
  EXPECT_FALSE(isBlackFrame(light.data(), 100));
  EXPECT_FALSE(isBlackFrame(nullptr, 100));
  EXPECT_FALSE(isBlackFrame(dark.data(), 0));
}

// ---------------------------------------------------------------------------
// Hardware frames

class RecordingInterop : public VideoSurfaceInterop {
 public:
  void* map(SurfaceType, const HXPixelFormatEx& f, void* handle, int plane) override {
    lastPlane = plane;
    lastFormat = f.pixelFormat();
    return handle;
  }
  void unmap(void*) override { ++unmaps; }
  void* createHandle(void* handle, SurfaceType, const HXPixelFormatEx&, int plane, int w, int h) override {
    lastPlane = plane;
    lastW = w;
    lastH = h;
    return handle;
  }
  int lastPlane = -1, lastW = 0, lastH = 0, unmaps = 0;
  HXPixelFormatEx::PixelFormat lastFormat = HXPixelFormatEx::Format_Invalid;
};

TEST(HardwareBuffer, Nv12PlaneLayout) {
  auto b = HXHardwareVideoImageBuffer::create({1280, 720}, HXPixelFormatEx(HXPixelFormatEx::Format_NV12));
  EXPECT_TRUE(b->isValid());
  EXPECT_TRUE(static_cast<bool>(*b));
  EXPECT_EQ(b->planeCount(), 2);
  EXPECT_EQ(b->planeWidth(1), 640);
  EXPECT_EQ(b->planeHeight(1), 360);
  EXPECT_EQ(b->planeWidth(0), 1280);
  EXPECT_EQ(b->effectiveBytesPerLine(1), 1280);
  EXPECT_EQ(b->getOwnMode(), NativeBufferOwnMode_Hardware);
  EXPECT_TRUE(b->isHardwareOwnedBuffer());
  EXPECT_TRUE(b->isDMA());
  EXPECT_EQ(b->getRawBuffer(), nullptr);
  EXPECT_EQ(b->getPixelFormat(), HXPixelFormat_NV12);
  EXPECT_EQ(b->channelCount(), 3);
  EXPECT_EQ(b->getNativeBufferObj(), b.get());
  EXPECT_EQ(HXHardwareVideoImageBuffer({0, 720}, HXPixelFormatEx(HXPixelFormatEx::Format_NV12)).isValid(), false);
}

TEST(HardwareBuffer, PlaneOutOfRangeWarnsAndStoresNothing) {
  hxtest::LogCapture logs;
  auto b = HXHardwareVideoImageBuffer::create({1280, 720}, HXPixelFormatEx(HXPixelFormatEx::Format_NV12));
  uint8_t plane0[4] = {};
  b->setBits(plane0, 0);
  b->setBytesPerLine(1280, 0);
  for (int bad : {-1, 2, 5}) {
    logs.clear();
    EXPECT_EQ(b->bits(bad), nullptr);
    EXPECT_EQ(b->constBits(bad), nullptr);
    EXPECT_EQ(b->bytesPerLine(bad), 0);
    b->setBytesPerLine(99, bad);
    EXPECT_EQ(logs.count("Invalid plane! Valid range is [0, 2)"), 4u) << bad;
  }
  EXPECT_EQ(b->bits(0), plane0);
  EXPECT_EQ(b->bytesPerLine(0), 1280);
  EXPECT_EQ(b->bytesPerLine(1), 0);
}

TEST(HardwareBuffer, PitchListIsExtendedToThePlaneCount) {
  auto b = HXHardwareVideoImageBuffer::create({64, 64}, HXPixelFormatEx(HXPixelFormatEx::Format_YUV420P));
  b->setBytesPerLine(std::vector<int>{64});
  EXPECT_EQ(b->bytesPerLine(0), 64);
  EXPECT_EQ(b->bytesPerLine(2), 0);
  const int pitches[3] = {128, 64, 64};
  b->setBytesPerLine(pitches);
  EXPECT_EQ(b->bytesPerLine(2), 64);
}

TEST(HardwareBuffer, InteropCallsPassPlaneAndSizes) {
  auto b = HXHardwareVideoImageBuffer::create({1280, 720}, HXPixelFormatEx(HXPixelFormatEx::Format_NV12));
  int handle = 0;
  EXPECT_EQ(b->map(SurfaceType_GLTexture, &handle, 0), nullptr);  // no interop yet
  auto interop = std::make_shared<RecordingInterop>();
  b->set_surface_interop(interop);
  EXPECT_EQ(b->map(SurfaceType_GLTexture, &handle, 2), &handle);  // plane == count passes
  EXPECT_EQ(interop->lastPlane, 2);
  EXPECT_EQ(interop->lastFormat, HXPixelFormatEx::Format_NV12);
  EXPECT_EQ(b->map(SurfaceType_GLTexture, &handle, 3), nullptr);
  EXPECT_EQ(b->createInteropHandle(&handle, SurfaceType_GLTexture, 1), &handle);
  EXPECT_EQ(interop->lastW, 640);
  EXPECT_EQ(interop->lastH, 360);
  b->unmap(&handle);
  EXPECT_EQ(interop->unmaps, 1);
}

TEST(HardwareBuffer, AspectAndTimestamp) {
  auto b = HXHardwareVideoImageBuffer::create({1920, 1080}, HXPixelFormatEx(HXPixelFormatEx::Format_NV12));
  EXPECT_FLOAT_EQ(b->displayAspectRatio(), 1920.0f / 1080.0f);
  b->setDisplayAspectRatio(1.5f);
  EXPECT_FLOAT_EQ(b->displayAspectRatio(), 1.5f);
  auto flat = HXHardwareVideoImageBuffer::create({1920, 0}, HXPixelFormatEx(HXPixelFormatEx::Format_NV12));
  EXPECT_EQ(flat->displayAspectRatio(), 0.0f);
  b->set_timestamp(1.5);
  EXPECT_EQ(b->getTs(), 1500u);
}

TEST(HardwareBuffer, HostCopyIsTheRawBuffer) {
  auto b = HXHardwareVideoImageBufferCopiedToHost::create({4, 4}, HXPixelFormatEx(HXPixelFormatEx::Format_NV12));
  EXPECT_EQ(b->getRawBuffer(), nullptr);
  EXPECT_EQ(b->getRawBufferSize(), 0u);
  b->setHostCopy(shared_const_buffer(std::vector<uint8_t>(24, 1)));
  ASSERT_NE(b->getRawBuffer(), nullptr);
  EXPECT_EQ(b->getRawBufferSize(), 24u);
  EXPECT_EQ(b->getOwnMode(), NativeBufferOwnMode_Hardware);
}

}  // namespace
