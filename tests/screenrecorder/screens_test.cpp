#include <gtest/gtest.h>

#include "screenrecorder/platform/linux/screen/screensource.h"
#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/screen/videoprocessor.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"

namespace {

class Screens : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hxtest::XServer::Shared().running()) << "Xvfb did not start"; }
};

TEST_F(Screens, MonitorsInServerOrderWithQtNames) {
  std::vector<SourceEntry> entries;
  std::vector<std::string> names;
  std::vector<std::string> keys;
  ASSERT_TRUE(GetScreenList(&entries, &names, &keys));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, 0);
  EXPECT_EQ(entries[1].id, 1);
  // The names a Qt program gets from QScreen::name() on this server are the
  // monitor names xrandr lists.
  EXPECT_EQ(names, hxtest::xrandrMonitorNames());
  EXPECT_EQ(names, (std::vector<std::string>{"HX-1", "HX-2"}));
  EXPECT_EQ(entries[1].name, "HX-2");
  EXPECT_EQ(keys, (std::vector<std::string>{"screen", ""}));
  EXPECT_FALSE(GetScreenList(nullptr, &names));

  int primary = -5;
  ASSERT_TRUE(GetPrimaryScreenId(primary));
  EXPECT_EQ(primary, 0);

  struct Case {
    int id;
    DesktopRect rect;
  };
  const Case cases[] = {
      {0, {0, 0, 1920, 1080}},
      {1, {1920, 0, 3200, 1024}},
      {kScreenIdDesktop, {0, 0, 3200, 1080}},
      {kScreenIdPrimary, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ScreenSource source;
    ASSERT_TRUE(source.InitializeFromScreen(c.id));
    EXPECT_EQ(source.screen_rect, c.rect);
    EXPECT_EQ(source.origin_size, (HXVideoSize{c.rect.width(), c.rect.height()}));
    DesktopRect rect;
    bool changed = true;
    ASSERT_TRUE(source.GetCaptureRect(rect, changed));
    EXPECT_EQ(rect, c.rect);
    EXPECT_FALSE(changed);
  }

  hxtest::LogCapture logs;
  ScreenSource bad;
  EXPECT_FALSE(bad.InitializeFromScreen(5));
  char line[96];
  std::snprintf(line, sizeof line, "invalid screen - this: %p, screen id: 5", static_cast<void*>(&bad));
  EXPECT_TRUE(logs.contains(line));

  ScreenSource primarySource;
  ASSERT_TRUE(primarySource.Initialize());
  EXPECT_EQ(primarySource.screen_id, 0);
  EXPECT_EQ(primarySource.device_name, "HX-1");
}

TEST_F(Screens, RegionIsClampedToItsScreen) {
  ScreenSource source;
  ASSERT_TRUE(source.InitializeFromScreen(1));
  source.type = ScreenSourceType_Region;
  source.region_rect = DesktopRect(2000, 100, 2400, 400);
  DesktopRect rect;
  bool changed = true;
  ASSERT_TRUE(source.GetCaptureRect(rect, changed));
  EXPECT_EQ(rect, DesktopRect(2000, 100, 2400, 400));
  source.region_rect = DesktopRect(100, 100, 400, 400);  // on the other screen
  ASSERT_TRUE(source.GetCaptureRect(rect, changed));
  EXPECT_EQ(rect, DesktopRect(1920, 0, 3200, 1024));

  // A copy has no video processor.
  source.SetVideoProcessor(VideoProcessor::Create());
  ASSERT_TRUE(source.GetVideoProcessor());
  ScreenSource copy = source;
  EXPECT_FALSE(copy.GetVideoProcessor());
  EXPECT_EQ(copy.region_rect, source.region_rect);
  EXPECT_NE(source.ToString().find(", type: region, rect: (left: 100, right: 400, top: 100, bottom: 400)"),
            std::string::npos)
      << source.ToString();
}

TEST_F(Screens, VanishedMonitorFallsBackToTheFirst) {
  auto& x = hxtest::XServer::Shared();
  auto& monitor = DesktopConfigurationMonitor::Instance();
  ASSERT_EQ(monitor.GetCurrent().displays.size(), 2u);
  ScreenSource source;
  ASSERT_TRUE(source.InitializeFromScreen(1));

  hxtest::LogCapture logs;
  ASSERT_TRUE(x.removeMonitor("HX-2"));
  ASSERT_TRUE(hxtest::waitUntil([&] { return monitor.GetCurrent().displays.size() == 1; }, 10000));
  EXPECT_TRUE(logs.contains("device type: 3"));

  int id = 1;
  std::string name = "HX-2";
  std::string key;
  EXPECT_EQ(GetScreenRect(id, name, key), DesktopRect(0, 0, 1920, 1080));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(name, "HX-1");
  EXPECT_EQ(key, "screen");
  EXPECT_TRUE(logs.contains("change screen id from 1 to 0, bounds: (left: 0, right: 1920, top: 0, bottom: 1080)"));

  // A running capture moves to the remaining screen and sees the change.
  DesktopRect rect;
  bool changed = false;
  ASSERT_TRUE(source.GetCaptureRect(rect, changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(rect, DesktopRect(0, 0, 1920, 1080));
  EXPECT_EQ(source.screen_id, 0);

  // Plugged back in.
  ASSERT_TRUE(x.addMonitor("HX-2", "1280/338x1024/270+1920+0", "none"));
  ASSERT_TRUE(x.announceScreenChange());
  EXPECT_TRUE(hxtest::waitUntil([&] { return monitor.GetCurrent().displays.size() == 2; }, 10000));
}

TEST_F(Screens, WindowScreenHasMostOfItsArea) {
  hxtest::XWindows windows;
  struct Case {
    hxtest::XRect rect;
    int screen;
  };
  const Case cases[] = {
      {{100, 100, 300, 200}, 0},
      {{1800, 300, 500, 200}, 1},  // 120 columns on the first, 380 on the second
      {{1700, 300, 400, 200}, 0},  // 220 on the first, 180 on the second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect.x);
    const Window w = windows.open("screen probe", c.rect, 0x00FF00);
    ASSERT_NE(w, 0u);
    ScreenSource source;
    ASSERT_TRUE(source.InitializeFromWindow(w));
    EXPECT_EQ(source.screen_id, c.screen);
    EXPECT_EQ(source.title, "screen probe");
    EXPECT_EQ(source.window_rect, DesktopRect::MakeXYWH(c.rect.x, c.rect.y, c.rect.width, c.rect.height));
    EXPECT_EQ(source.origin_size, (HXVideoSize{c.rect.width, c.rect.height}));
    windows.close(w);
  }
}

}  // namespace
