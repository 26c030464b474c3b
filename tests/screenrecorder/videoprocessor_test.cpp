#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/screen/videoprocessor.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace {

// A BGRA image of one colour.
std::vector<uint8_t> solid(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 255;
  }
  return px;
}

const uint8_t* pixelAt(const HXVideoImageBuffer& f, int x, int y) {
  return f.getRawBuffer() + (static_cast<size_t>(y) * f.getImageSize().width + x) * 4;
}

// Scaling into the output size, checked per column against FitRect's placement.
TEST(VideoProcessorGDI, ScalesIntoTheOutputWithBlackBorders) {
  struct Case {
    HXVideoSize src, dst;
    int firstColumn, lastColumn;  // columns the image covers; the rest is black
  };
  const Case cases[] = {
      {{1920, 1080}, {1280, 720}, 0, 1279},
      {{1280, 1024}, {1280, 720}, 190, 1089},
      {{640, 360}, {640, 360}, 0, 639},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src.width) + "x" + std::to_string(c.src.height));
    VideoProcessorGDI p;
    ASSERT_TRUE(p.Initialize(28, 28, c.src, c.dst));
    const auto image = solid(c.src.width, c.src.height, 10, 200, 30);
    auto frame = p.Process(image.data(), c.src.width * 4, DesktopRect::MakeXYWH(0, 0, c.src.width, c.src.height));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getImageSize(), c.dst);
    EXPECT_EQ(frame->getPixelFormat(), HXPixelFormat_BGRA);
    for (int y : {0, c.dst.height / 2, c.dst.height - 1}) {
      for (int x = 0; x < c.dst.width; ++x) {
        const uint8_t* px = pixelAt(*frame, x, y);
        const bool inside = x >= c.firstColumn && x <= c.lastColumn;
        ASSERT_EQ(px[1], inside ? 200 : 0) << "x " << x << " y " << y;
        ASSERT_EQ(px[2], inside ? 30 : 0) << "x " << x << " y " << y;
      }
    }
  }
}

TEST(VideoProcessorGDI, ConvertsToBt601I420) {
  struct Case {
    uint8_t b, g, r;
    int y, u, v;  // limited-range BT.601 of the colour
  };
  const Case cases[] = {
      {0, 0, 255, 81, 90, 240},     // red
      {255, 255, 255, 235, 128, 128},
      {0, 0, 0, 16, 128, 128},
      {255, 0, 0, 41, 240, 110},    // blue
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
    VideoProcessorGDI p;
    ASSERT_TRUE(p.Initialize(28, 0, {64, 48}, {32, 24}));
    const auto image = solid(64, 48, c.b, c.g, c.r);
    auto frame = p.Process(image.data(), 64 * 4, DesktopRect(0, 0, 64, 48));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->getRawBufferSize(), 32u * 24 + 2 * 16 * 12);
    const uint8_t* y = frame->getRawBuffer();
    const uint8_t* u = y + 32 * 24;
    const uint8_t* v = u + 16 * 12;
    EXPECT_NEAR(y[13 * 32 + 7], c.y, 1);
    EXPECT_NEAR(u[6 * 16 + 3], c.u, 1);
    EXPECT_NEAR(v[6 * 16 + 3], c.v, 1);
    EXPECT_GT(frame->getTs(), 0u);
  }
}

TEST(VideoProcessorGDI, RefusesWhatItCannotProduce) {
  hxtest::LogCapture logs;
  const auto image = solid(64, 48, 1, 2, 3);

  VideoProcessorGDI p;
  EXPECT_FALSE(p.Initialize(28, 0, {-64, 48}, {32, 24}));
  EXPECT_FALSE(p.Initialize(28, 0, {64, 48}, {32, -1}));

  // 0x0: the assertion line, and no frame.
  EXPECT_TRUE(p.Initialize(28, 0, {0, 0}, {32, 24}));
  EXPECT_EQ(logs.count("assert failed - file: "), 1u);
  EXPECT_TRUE(logs.contains("message: !src_size.isZero()"));
  EXPECT_FALSE(p.Process(image.data(), 64 * 4, DesktopRect(0, 0, 64, 48)));
  EXPECT_TRUE(p.Initialize(28, 0, {64, 48}, {0, 0}));
  EXPECT_TRUE(logs.contains("message: !dest_size.isZero()"));
  EXPECT_FALSE(p.Process(image.data(), 64 * 4, DesktopRect(0, 0, 64, 48)));

  // A capture area of another size than the source.
  ASSERT_TRUE(p.Initialize(28, 0, {64, 48}, {64, 48}));
  EXPECT_FALSE(p.Process(image.data(), 64 * 4, DesktopRect(0, 0, 32, 48)));
  EXPECT_TRUE(logs.contains("invalid size or rect - 64x48, (0, 0, 32, 48)"));
  EXPECT_FALSE(p.Process(nullptr, 64 * 4, DesktopRect(0, 0, 64, 48)));
  EXPECT_FALSE(p.Process(image.data(), 0, DesktopRect(0, 0, 64, 48)));

  // Output formats other than I420 and BGRA.
  ASSERT_TRUE(p.ReInitialize(28, 23, {64, 48}, {32, 24}));
  EXPECT_FALSE(p.Process(image.data(), 64 * 4, DesktopRect(0, 0, 64, 48)));
  char line[64];
  std::snprintf(line, sizeof line, "unsupport format - this: %p, format: 23", static_cast<void*>(&p));
  EXPECT_TRUE(logs.contains(line));

  // No texture input on this processor.
  EXPECT_FALSE(p.Process(static_cast<ID3D11Texture2D*>(nullptr), DesktopRect(0, 0, 64, 48)));
  EXPECT_TRUE(logs.contains("invalid parameter"));
}

// Output frames reuse the storage of frames nobody holds any more; a frame
// still held keeps its pixels while later frames are made, on any thread it
// is dropped, and after the processor is gone.
TEST(VideoProcessorGDI, FramesReuseStorageOnlyOnceLetGo) {
  const auto red = solid(64, 48, 0, 0, 255);
  const auto green = solid(64, 48, 0, 255, 0);
  const DesktopRect area(0, 0, 64, 48);
  auto p = std::make_unique<VideoProcessorGDI>();
  ASSERT_TRUE(p->Initialize(28, 28, {64, 48}, {64, 48}));

  auto held = p->Process(red.data(), 64 * 4, area);
  ASSERT_TRUE(held);
  const uint8_t* heldBytes = held->getRawBuffer();
  std::vector<const uint8_t*> seen;
  for (int i = 0; i < 8; ++i) {
    auto f = p->Process(green.data(), 64 * 4, area);
    ASSERT_TRUE(f);
    EXPECT_NE(f->getRawBuffer(), heldBytes);
    EXPECT_EQ(pixelAt(*f, 5, 5)[1], 255);
    seen.push_back(f->getRawBuffer());
  }
  // Made and dropped one at a time: one buffer serves them all.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), 8);
  EXPECT_EQ(pixelAt(*held, 5, 5)[2], 255);
  EXPECT_EQ(pixelAt(*held, 5, 5)[1], 0);

  // Dropped on another thread, then reused here.
  const uint8_t* elsewhere = nullptr;
  {
    auto f = p->Process(green.data(), 64 * 4, area);
    elsewhere = f->getRawBuffer();
    std::thread([f = std::move(f)]() mutable {
      EXPECT_EQ(pixelAt(*f, 63, 47)[1], 255);
      f.reset();
    }).join();
  }
  auto again = p->Process(red.data(), 64 * 4, area);
  EXPECT_EQ(again->getRawBuffer(), elsewhere);
  EXPECT_EQ(pixelAt(*again, 63, 47)[2], 255);

  // Another output size: frames of the new size only.
  ASSERT_TRUE(p->ReInitialize(28, 28, {64, 48}, {32, 24}));
  auto small = p->Process(green.data(), 64 * 4, area);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->getRawBufferSize(), 32u * 24 * 4);

  // Frames outlive their processor.
  p.reset();
  EXPECT_EQ(pixelAt(*held, 63, 47)[2], 255);
  EXPECT_EQ(pixelAt(*again, 0, 0)[2], 255);
  EXPECT_EQ(pixelAt(*small, 16, 12)[1], 255);
}

TEST(FrameStoragePool, KeepsAtMostItsShareOfIdleBuffers) {
  auto pool = std::make_shared<FrameStoragePool>(2);
  std::vector<std::shared_ptr<std::vector<uint8_t>>> out;
  for (int i = 0; i < 5; ++i) out.push_back(pool->Take(100));
  EXPECT_EQ(pool->idle(), 0u);
  out.clear();
  EXPECT_EQ(pool->idle(), 2u);
  EXPECT_EQ(pool->Take(100)->size(), 100u);
  EXPECT_EQ(pool->Take(300)->size(), 300u);  // the idle 100-byte buffers are let go for it
  EXPECT_EQ(pool->idle(), 1u);               // only the 300-byte one came back
}

TEST(VideoProcessor, FactoriesMakeTheMemoryProcessor) {
  const std::string dir = hxtest::makeTempDir("scconfig-vp");
  SetScreenCaptureConfigDir(dir);
  std::ofstream(dir + "/scconfig.ini") << "[ScreenCapture]\nVideoProcessor=1\n";
  hxtest::LogCapture logs;
  auto a = VideoProcessor::Create();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetType(), 2);
  EXPECT_TRUE(logs.contains("use GDI video processor", "VideoProcessor::Create"));
  auto b = CreateVideoProcessorFromDevice(D3dDevice());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetType(), 2);  // the key is read, but there is no Direct3D
  EXPECT_TRUE(logs.contains("video processor type: 1", "CreateVideoProcessorFromDevice"));
  EXPECT_TRUE(D3dDevice::EnumDevices().empty());
  SetScreenCaptureConfigDir("");
  std::filesystem::remove_all(dir);
}

}  // namespace
