#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "screenrecorder/platform/linux/screen/imagefile.h"
#include "screenrecorder/platform/linux/screen/screencapturedx.h"
#include "screenrecorder/platform/linux/screen/screencapturegdi.h"
#include "screenrecorder/platform/linux/screen/screencapturemanager.h"
#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "screenrecorder/platform/linux/screen/ximage.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/x_fixture/x_fixture.h"

namespace {

constexpr unsigned long kRed = 0xFF0000;
constexpr unsigned long kBlue = 0x0000FF;
constexpr unsigned long kBackground = 0x306090;

// Whether the BGRA pixel at p is the 0xRRGGBB colour.
bool isColour(const uint8_t* p, unsigned long rgb) {
  return p[0] == (rgb & 0xFF) && p[1] == ((rgb >> 8) & 0xFF) && p[2] == ((rgb >> 16) & 0xFF);
}

// BGRA bytes of a 0xRRGGBB colour at x, y of a BGRA frame.
bool colourAt(const HXVideoImageBuffer& f, int x, int y, unsigned long rgb) {
  return isColour(f.getRawBuffer() + (static_cast<size_t>(y) * f.getImageSize().width + x) * 4, rgb);
}

std::string describe(const HXVideoImageBuffer& f, int x, int y) {
  const uint8_t* p = f.getRawBuffer() + (static_cast<size_t>(y) * f.getImageSize().width + x) * 4;
  char text[48];
  std::snprintf(text, sizeof text, "(%d, %d) is %02x%02x%02x", x, y, p[2], p[1], p[0]);
  return text;
}

// Frames of a source at its own size in BGRA.
ScreenSource bgraSource(ScreenSource s, int fps = 30) {
  s.target_size = s.origin_size;
  s.output_format = HXPixelFormat_BGRA;
  s.frame_rate = fps;
  return s;
}

// Frames the tests look at are kept as PNG files.
void keep(const std::shared_ptr<HXVideoImageBuffer>& frame, const std::string& name) {
  static const std::string dir = hxtest::makeTempDir("screen-capture");
  const HXVideoSize size = frame->getImageSize();
  SaveImageFile(dir + "/" + name + ".png", size, size, frame->getRawBuffer());
  std::printf("kept %s/%s.png\n", dir.c_str(), name.c_str());
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hxtest::XServer::Shared().running());
    // The layout follows the shared server, even when a test points $DISPLAY
    // at another one for a while.
    DesktopConfigurationMonitor::Instance();
    windows_ = std::make_unique<hxtest::XWindows>();
    windows_->setRootBackground(kBackground);
    windows_->movePointer(3100, 1050);  // out of the way, on the second monitor
  }
  std::unique_ptr<hxtest::XWindows> windows_;
};

// A red window whose right half a blue window covers.
TEST_F(Capture, CoveredAndExcludedWindowsPixelTruth) {
  auto& x = *windows_;
  const Window red = x.open("Red", {200, 200, 400, 300}, kRed);
  const Window blue = x.open("Blue", {400, 150, 400, 300}, kBlue);
  ASSERT_TRUE(red && blue);

  // The covered window, captured as a window, is red all over.
  ScreenSource redSource;
  ASSERT_TRUE(redSource.InitializeFromWindow(red));
  redSource = bgraSource(redSource);
  ScreenCaptureGDI windowCapturer;
  ASSERT_TRUE(windowCapturer.Create(redSource));
  std::shared_ptr<HXVideoImageBuffer> frame;
  ASSERT_TRUE(windowCapturer.Grab(redSource, frame));
  keep(frame, "covered-window");
  ASSERT_EQ(frame->getImageSize(), (HXVideoSize{400, 300}));
  for (int y : {0, 150, 299}) {
    for (int px : {0, 199, 200, 399}) EXPECT_TRUE(colourAt(*frame, px, y, kRed)) << describe(*frame, px, y);
  }

  ScreenSource screen;
  ASSERT_TRUE(screen.InitializeFromScreen(0));
  screen = bgraSource(screen);

  // The general capturer puts what lies beneath the excluded window in its place.
  ScreenCaptureGDI general;
  ASSERT_TRUE(general.Create(screen));
  ASSERT_TRUE(general.SetExcludeWindows({blue}));
  ASSERT_TRUE(general.Grab(screen, frame));
  keep(frame, "general-without-blue");
  EXPECT_TRUE(colourAt(*frame, 500, 300, kRed)) << describe(*frame, 500, 300);   // red, under blue
  EXPECT_TRUE(colourAt(*frame, 700, 170, kBackground)) << describe(*frame, 700, 170);  // blue alone: background
  EXPECT_TRUE(colourAt(*frame, 700, 460, kBackground)) << describe(*frame, 700, 460);
  EXPECT_TRUE(colourAt(*frame, 250, 250, kRed)) << describe(*frame, 250, 250);

  // The fast capturer shows it black, as display affinity does.
  ScreenCaptureDX fast;
  ASSERT_TRUE(fast.Create(screen));
  ASSERT_TRUE(fast.SetExcludeWindows({blue}));
  ASSERT_TRUE(fast.Grab(screen, frame));
  keep(frame, "fast-without-blue");
  EXPECT_TRUE(colourAt(*frame, 500, 300, 0x000000)) << describe(*frame, 500, 300);
  EXPECT_TRUE(colourAt(*frame, 700, 170, 0x000000)) << describe(*frame, 700, 170);
  EXPECT_TRUE(colourAt(*frame, 250, 250, kRed)) << describe(*frame, 250, 250);
  EXPECT_TRUE(colourAt(*frame, 900, 600, kBackground)) << describe(*frame, 900, 600);
  SetExcludeAffinity({blue}, false);

  x.close(blue);
  x.close(red);
}

// Frame after frame the general capturer shows the screen as it is at that
// frame (it grabs into the buffer of the frame before last), and what it puts
// under an excluded window is the desktop background of the moment, even one
// set after the capturer was made.
TEST_F(Capture, GeneralCapturerFramesFollowTheScreen) {
  auto& x = *windows_;
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  ScreenSource screen;
  ASSERT_TRUE(screen.InitializeFromScreen(0));
  screen = bgraSource(screen, 30);
  ScreenCaptureGDI general;
  ASSERT_TRUE(general.Create(screen));
  const Window w = x.open("Moving", {100, 300, 100, 100}, kRed);
  ASSERT_TRUE(w);
  std::shared_ptr<HXVideoImageBuffer> frame;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const int left = 100 + i * 150;
    ASSERT_TRUE(x.move(w, left, 300));
    clock.advance(100);
    ASSERT_TRUE(general.Grab(screen, frame));
    EXPECT_TRUE(colourAt(*frame, left + 50, 350, kRed)) << describe(*frame, left + 50, 350);
    EXPECT_TRUE(colourAt(*frame, left - 50, 350, kBackground)) << describe(*frame, left - 50, 350);
  }
  EXPECT_EQ(general.stats().reused, 0);

  constexpr unsigned long kNewBackground = 0x208040;
  windows_->setRootBackground(kNewBackground);
  ASSERT_TRUE(general.SetExcludeWindows({w}));
  clock.advance(100);
  ASSERT_TRUE(general.Grab(screen, frame));
  EXPECT_TRUE(colourAt(*frame, 600, 350, kNewBackground)) << describe(*frame, 600, 350);  // under the window
  EXPECT_TRUE(colourAt(*frame, 900, 350, kNewBackground)) << describe(*frame, 900, 350);
  x.close(w);
}

TEST_F(Capture, PointerAtItsHotspotAndOnlyWhollyInside) {
  auto& x = *windows_;
  x.setRootCursor(7, 7);
  x.movePointer(100, 100);
  auto conn = XConnection::Shared();
  ASSERT_TRUE(conn);
  std::unique_ptr<MouseCursor> cursor;
  {
    std::lock_guard<std::mutex> g(conn->mutex());
    cursor = MouseCursor::Create(*conn);
  }
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->Rect(), DesktopRect(93, 93, 109, 109));

  ScreenSource screen;
  ASSERT_TRUE(screen.InitializeFromScreen(0));
  screen = bgraSource(screen);
  ScreenCaptureGDI general;
  ASSERT_TRUE(general.Create(screen));
  std::shared_ptr<HXVideoImageBuffer> frame;
  ASSERT_TRUE(general.Grab(screen, frame));
  keep(frame, "pointer");
  EXPECT_TRUE(colourAt(*frame, 93, 93, kRed)) << describe(*frame, 93, 93);       // image corner
  EXPECT_TRUE(colourAt(*frame, 100, 100, kRed)) << describe(*frame, 100, 100);   // the hotspot
  EXPECT_TRUE(colourAt(*frame, 101, 93, kBlue)) << describe(*frame, 101, 93);
  EXPECT_TRUE(colourAt(*frame, 92, 92, kBackground)) << describe(*frame, 92, 92);
  EXPECT_TRUE(colourAt(*frame, 95, 102, kBackground)) << describe(*frame, 95, 102);  // transparent half

  // Across the first monitor's right edge: not drawn at all.
  x.movePointer(1915, 500);
  ScreenCaptureGDI again;
  ASSERT_TRUE(again.Create(screen));
  ASSERT_TRUE(again.Grab(screen, frame));
  for (int px = 1900; px < 1920; ++px) {
    EXPECT_TRUE(colourAt(*frame, px, 494, kBackground)) << describe(*frame, px, 494);
  }

  // Blending: alpha 0 keeps, 255 replaces, 128 mixes (premultiplied).
  MouseCursor synthetic;
  synthetic.x = 1;
  synthetic.y = 0;
  synthetic.hotspot_x = 1;
  synthetic.image.Reset(HXVideoSize{3, 1});
  const uint8_t px[12] = {9, 9, 9, 0, 10, 20, 30, 255, 64, 32, 16, 128};
  std::copy(px, px + 12, synthetic.image.pixels.begin());
  uint8_t canvas[12] = {200, 100, 50, 7, 200, 100, 50, 7, 200, 100, 50, 7};
  ASSERT_TRUE(DrawMouseCursor(&synthetic, canvas, 12, DesktopRect(0, 0, 3, 1)));
  const uint8_t want[12] = {200, 100, 50, 7, 10, 20, 30, 255, 99 + 64, 49 + 32, 24 + 16, 7};
  EXPECT_TRUE(std::equal(canvas, canvas + 12, want));
  EXPECT_FALSE(DrawMouseCursor(&synthetic, canvas, 12, DesktopRect(1, 0, 3, 1)));
}

TEST_F(Capture, FastCapturerReusesAndRecoversOnTheClock) {
  auto& server = hxtest::XServer::Shared();
  auto& x = *windows_;
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  ScreenSource screen;
  ASSERT_TRUE(screen.InitializeFromScreen(0));
  screen = bgraSource(screen, 30);
  screen.target_size = HXVideoSize{320, 180};
  ScreenCaptureDX fast;
  ASSERT_TRUE(fast.Create(screen));
  std::shared_ptr<HXVideoImageBuffer> frame;
  ASSERT_TRUE(fast.Grab(screen, frame));
  EXPECT_EQ(fast.stats().captured, 1);

  // 30 fps: within 22 ms the last image is used again, even with damage.
  const Window w = x.open("Changes", {100, 100, 200, 200}, kRed);
  struct Step {
    int fps;
    int advance;
    bool fresh;
  };
  const Step steps[] = {
      {30, 21, false}, {30, 2, true},   // 21 ms after the frame, then 23
      {12, 55, false}, {12, 1, true},   // 12 fps: 55 ms
  };
  int moves = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.fps) + " fps +" + std::to_string(s.advance));
    screen.frame_rate = s.fps;
    ASSERT_TRUE(x.move(w, 100 + ++moves * 10, 100));  // damage
    const auto before = fast.stats();
    clock.advance(s.advance);
    ASSERT_TRUE(fast.Grab(screen, frame));
    EXPECT_EQ(fast.stats().captured, before.captured + (s.fresh ? 1 : 0));
    EXPECT_EQ(fast.stats().reused, before.reused + (s.fresh ? 0 : 1));
  }
  // A still screen: no damage, the last image again.
  auto before = fast.stats();
  clock.advance(500);
  ASSERT_TRUE(fast.Grab(screen, frame));
  EXPECT_EQ(fast.stats().captured, before.captured);
  EXPECT_EQ(fast.stats().reused, before.reused + 1);
  x.close(w);

  screen.frame_rate = 30;
  hxtest::LogCapture logs;
  // A screen change loses the capture; the next grab builds it again.
  ASSERT_TRUE(server.announceScreenChange());
  clock.advance(100);
  EXPECT_FALSE(fast.Grab(screen, frame));
  EXPECT_FALSE(fast.HasError());
  ASSERT_TRUE(fast.Grab(screen, frame));
  EXPECT_EQ(logs.count("need_recreated: 0, recreated_count: 1"), 1u);
  EXPECT_EQ(fast.stats().captured, 1);  // a new grabbing state

  // Re-creations are at least 50 ms apart.
  ASSERT_TRUE(server.announceScreenChange());
  clock.advance(30);
  EXPECT_FALSE(fast.Grab(screen, frame));  // lost
  EXPECT_FALSE(fast.Grab(screen, frame));  // 30 ms after the last re-creation
  clock.advance(19);
  EXPECT_FALSE(fast.Grab(screen, frame));  // 49 ms
  clock.advance(1);
  EXPECT_TRUE(fast.Grab(screen, frame));   // 50 ms

  // Two re-creations without a frame in between: the capturer gives up.
  screen.target_size = HXVideoSize{0, 0};  // no frame comes out
  ASSERT_TRUE(server.announceScreenChange());
  clock.advance(100);
  EXPECT_FALSE(fast.Grab(screen, frame));  // lost
  clock.advance(100);
  EXPECT_FALSE(fast.Grab(screen, frame));  // re-created, no frame
  EXPECT_FALSE(fast.HasError());
  clock.advance(100);
  EXPECT_FALSE(fast.Grab(screen, frame));  // re-created again, no frame
  EXPECT_TRUE(fast.HasError());
  screen.target_size = HXVideoSize{320, 180};
  clock.advance(100);
  EXPECT_TRUE(fast.Grab(screen, frame));  // a frame clears the count
  EXPECT_FALSE(fast.HasError());

  // A failed re-creation gives up at once.
  fast.FailReCreationForTest(true);
  ASSERT_TRUE(server.announceScreenChange());
  clock.advance(100);
  EXPECT_FALSE(fast.Grab(screen, frame));
  clock.advance(100);
  EXPECT_FALSE(fast.Grab(screen, frame));
  EXPECT_TRUE(fast.HasError());
}

// The root grabber writes over a buffer of the right size (the fast capturer
// grabs into its last image): every pixel comes from the new grab, and a grab
// that fails leaves the buffer as it was.
TEST_F(Capture, RootGrabWritesOverItsBufferAndAFailedOneLeavesIt) {
  auto& x = *windows_;
  const Window w = x.open("Grab", {100, 100, 32, 48}, kRed);
  ASSERT_TRUE(w);
  XConnection conn(hxtest::XServer::Shared().display().c_str());
  const DesktopRect area = DesktopRect::MakeXYWH(100, 100, 64, 48);  // left half red
  auto pixelIs = [](const BgraImage& im, int px, int py, unsigned long rgb) { return isColour(im.row(py) + px * 4, rgb); };
  for (const bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shared memory" : "XGetImage");
    XRootGrabber grabber(&conn, shm);
    BgraImage image;
    image.Reset(HXVideoSize{64, 48});
    std::fill(image.pixels.begin(), image.pixels.end(), uint8_t{0xAB});  // what an earlier frame left
    std::lock_guard<std::mutex> g(conn.mutex());
    ASSERT_TRUE(grabber.Grab(area, image));
    ASSERT_EQ(image.size, (HXVideoSize{64, 48}));
    for (int py : {0, 47}) {
      for (int px : {0, 31}) EXPECT_TRUE(pixelIs(image, px, py, kRed)) << px << ", " << py;
      for (int px : {32, 63}) EXPECT_TRUE(pixelIs(image, px, py, kBackground)) << px << ", " << py;
    }
    const auto kept = image.pixels;
    EXPECT_FALSE(grabber.Grab(DesktopRect::MakeXYWH(30000, 30000, 64, 48), image));  // beyond the root
    EXPECT_EQ(image.size, (HXVideoSize{64, 48}));
    EXPECT_TRUE(image.pixels == kept);
  }
  x.close(w);
}

TEST_F(Capture, ClosedWindowAndEmptyAreasFailWithoutCrashing) {
  auto& x = *windows_;
  const Window w = x.open("Closing", {300, 300, 200, 100}, kRed);
  ScreenSource source;
  ASSERT_TRUE(source.InitializeFromWindow(w));
  source = bgraSource(source);
  ScreenCaptureGDI capturer;
  ASSERT_TRUE(capturer.Create(source));
  std::shared_ptr<HXVideoImageBuffer> frame;
  ASSERT_TRUE(capturer.Grab(source, frame));
  x.close(w);
  hxtest::LogCapture logs;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(capturer.Grab(source, frame));
    EXPECT_FALSE(frame);
  }
  char line[96];
  std::snprintf(line, sizeof line, "Both PrintWindow() and BitBlt() failed - this: %p",
                static_cast<void*>(&capturer));
  EXPECT_EQ(logs.count(line), 3u);
  EXPECT_EQ(capturer.stats().errors, 3);

  // Not created: refused.
  ScreenCaptureGDI idle;
  EXPECT_FALSE(idle.Grab(source, frame));
  ScreenCaptureDX idleFast;
  EXPECT_FALSE(idleFast.Grab(source, frame));
  EXPECT_TRUE(logs.contains("Invalid call to Grab"));
}

class ScopedConfig {
 public:
  explicit ScopedConfig(const std::string& text) : dir_(hxtest::makeTempDir("scconfig-capture")) {
    std::ofstream(dir_ + "/scconfig.ini") << text;
    SetScreenCaptureConfigDir(dir_);
  }
  ~ScopedConfig() {
    SetScreenCaptureConfigDir("");
    std::filesystem::remove_all(dir_);
  }

 private:
  std::string dir_;
};

TEST_F(Capture, ManagerSharesCapturersAndCountsItsSessions) {
  auto& x = *windows_;
  ScreenSource first;
  ScreenSource second;
  ASSERT_TRUE(first.InitializeFromScreen(0));
  ASSERT_TRUE(second.InitializeFromScreen(1));

  // Two screen sessions share the fast capturer.
  auto a = ScreenCaptureManager::GetNew(0, &first);
  auto b = ScreenCaptureManager::GetNew(0, &second);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetType(), 1);
  std::weak_ptr<ScreenCaptureBase> shared = a;
  auto copy = a;  // a stray copy does not count as a session
  EXPECT_EQ(ScreenCaptureManager::Release(a, &first), 1);
  EXPECT_FALSE(a);
  EXPECT_EQ(ScreenCaptureManager::Release(b, &second), 0);
  copy.reset();
  EXPECT_TRUE(shared.expired());

  // Windows: one capturer per window.
  const Window w1 = x.open("One", {100, 100, 100, 100}, kRed);
  const Window w2 = x.open("Two", {300, 100, 100, 100}, kBlue);
  ScreenSource s1;
  ScreenSource s1b;
  ScreenSource s2;
  ASSERT_TRUE(s1.InitializeFromWindow(w1) && s1b.InitializeFromWindow(w1) && s2.InitializeFromWindow(w2));
  auto c1 = ScreenCaptureManager::GetNew(0, &s1);
  auto c1b = ScreenCaptureManager::GetNew(1, &s1b);
  auto c2 = ScreenCaptureManager::GetNew(0, &s2);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(c1, c1b);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(c1->GetType(), 2);
  EXPECT_EQ(ScreenCaptureManager::HoldersForTest(c1.get()), 2);
  EXPECT_EQ(ScreenCaptureManager::Release(c1, &s1), 1);
  EXPECT_EQ(ScreenCaptureManager::Release(c1b, &s1b), 0);
  EXPECT_EQ(ScreenCaptureManager::Release(c2, &s2), 0);

  // The choice for screens by scconfig.ini "Type" and the preference.
  struct Case {
    const char* config;
    int preference;
    int type;  // 0: none
  };
  const Case cases[] = {
      {"", 0, 1},
      {"", 2, 2},
      {"[ScreenCapture]\nType=1\n", 2, 1},
      {"[ScreenCapture]\nType=2\n", 0, 2},
      {"[ScreenCapture]\nType=5\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.config) + " preference " + std::to_string(c.preference));
    ScopedConfig config(c.config);
    auto capturer = ScreenCaptureManager::GetNew(c.preference, &first);
    EXPECT_EQ(capturer ? capturer->GetType() : 0, c.type);
    if (capturer) {
      EXPECT_EQ(ScreenCaptureManager::Release(capturer, &first), 0);
    }
    // Windows are captured whatever the type.
    auto window = ScreenCaptureManager::GetNew(c.preference, &s2);
    ASSERT_TRUE(window);
    EXPECT_EQ(ScreenCaptureManager::Release(window, &s2), 0);
  }
  x.close(w1);
  x.close(w2);
}

TEST_F(Capture, WithoutSharedMemoryScreensUseTheGeneralCapturer) {
  hxtest::XServer::Options options;
  options.shm = false;
  hxtest::XServer noShm(options);
  ASSERT_TRUE(noShm.running());
  const std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", noShm.display().c_str(), 1);
  ScreenCaptureManager::ResetDuplicationSupportForTest();
  ScreenSource screen;
  ASSERT_TRUE(screen.InitializeFromScreen(0));
  screen = bgraSource(screen);
  auto capturer = ScreenCaptureManager::GetNew(0, &screen);
  ASSERT_TRUE(capturer);
  EXPECT_EQ(capturer->GetType(), 2);
  std::shared_ptr<HXVideoImageBuffer> frame;
  EXPECT_TRUE(capturer->Grab(screen, frame));  // read with XGetImage
  EXPECT_EQ(ScreenCaptureManager::Release(capturer, &screen), 0);
  ScreenCaptureDX fast;
  EXPECT_FALSE(fast.Create(screen));
  setenv("DISPLAY", saved.c_str(), 1);
  ScreenCaptureManager::ResetDuplicationSupportForTest();
  // The shared connection moves back before the private server ends.
  EXPECT_TRUE(XConnection::Shared());
}

TEST_F(Capture, ConcurrentRequestsBuildOneCapturer) {
  ScreenSource screen;
  ASSERT_TRUE(screen.InitializeFromScreen(0));
  std::vector<ScreenSource> sources(8, screen);
  std::vector<std::shared_ptr<ScreenCaptureBase>> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { got[i] = ScreenCaptureManager::GetNew(0, &sources[i]); });
  }
  for (auto& t : threads) t.join();
  std::set<ScreenCaptureBase*> distinct;
  for (auto& g : got) distinct.insert(g.get());
  ASSERT_EQ(distinct.size(), 1u);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(ScreenCaptureManager::HoldersForTest(got[0].get()), 8);
  threads.clear();
  std::atomic<int> zeros{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (ScreenCaptureManager::Release(got[i], &sources[i]) == 0) ++zeros;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(zeros.load(), 1);
}

}  // namespace
