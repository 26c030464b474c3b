#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "screenrecorder/platform/linux/screen/screensource.h"
#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "support/log_capture.h"
#include "support/x_fixture/x_fixture.h"

namespace {

bool listed(const std::vector<SourceEntry>& list, Window w) {
  return std::any_of(list.begin(), list.end(), [&](const SourceEntry& e) { return e.id == static_cast<int>(w); });
}

// The same window table on a bare server and under openbox.
class Windows : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hxtest::XServer::Shared().running());
    if (GetParam()) {
      wm_ = std::make_unique<hxtest::ScopedWindowManager>();
      ASSERT_TRUE(wm_->ok()) << "openbox did not start";
    }
  }
  void TearDown() override { wm_.reset(); }
  bool withManager() const { return GetParam(); }

  std::unique_ptr<hxtest::ScopedWindowManager> wm_;
};

TEST_P(Windows, ListHoldsOnlyCapturableWindows) {
  hxtest::XWindows x;
  const Window plain = x.open("Plain window", {50, 50, 200, 150}, 0xFF0000);
  const Window utf8 = x.open("Caf\xC3\xA9 \xE2\x98\x95", {300, 50, 200, 150}, 0x00FF00);
  const Window untitled = x.open("", {550, 50, 200, 150}, 0x0000FF);
  hxtest::XWindows::Extra owned;
  owned.owner = plain;
  const Window dialog = x.open("Owned dialog", {50, 300, 200, 150}, 0xFFFF00, owned);
  const Window minimised = x.open("Minimised window", {300, 300, 200, 150}, 0x00FFFF);
  ASSERT_TRUE(x.minimise(minimised));
  hxtest::XWindows::Extra desktopType;
  desktopType.type = "_NET_WM_WINDOW_TYPE_DESKTOP";
  const Window desktop = x.open("Desktop", {0, 600, 300, 100}, 0x808080, desktopType);
  hxtest::XWindows::Extra dockType;
  dockType.type = "_NET_WM_WINDOW_TYPE_DOCK";
  const Window dock = x.open("Panel", {400, 600, 300, 50}, 0x404040, dockType);
  const Window badTitle = x.open("temporary", {800, 300, 100, 100}, 0x123456);
  x.setRawTitle(badTitle, "bad \xC3\x28 title");
  Window elsewhere = 0;
  if (withManager()) {
    elsewhere = x.open("Other desktop", {800, 50, 200, 150}, 0xFF00FF);
    ASSERT_TRUE(x.toDesktop(elsewhere, 1));
  }

  std::vector<SourceEntry> list;
  ASSERT_TRUE(GetWindowList(list));
  EXPECT_TRUE(listed(list, plain));
  EXPECT_TRUE(listed(list, utf8));
  for (const auto& e : list) {
    if (e.id == static_cast<int>(utf8)) {
      EXPECT_EQ(e.name, "Caf\xC3\xA9 \xE2\x98\x95");
    }
    if (e.id == static_cast<int>(plain)) {
      EXPECT_EQ(e.name, "Plain window");
    }
  }
  EXPECT_FALSE(listed(list, untitled));
  EXPECT_FALSE(listed(list, dialog));
  EXPECT_FALSE(listed(list, minimised));
  EXPECT_FALSE(listed(list, desktop));
  EXPECT_FALSE(listed(list, dock));
  EXPECT_FALSE(listed(list, badTitle));
  EXPECT_EQ(GetWindowTitle(badTitle), "");
  if (elsewhere) {
    EXPECT_FALSE(listed(list, elsewhere));
    EXPECT_TRUE(IsWindowCloaked(elsewhere));
  }
  // The topmost window comes first.
  const Window top = x.open("Topmost", {60, 60, 50, 50}, 0xFFFFFF);
  ASSERT_TRUE(GetWindowList(list));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().id, static_cast<int>(top));

  bool isMinimised = false;
  ASSERT_TRUE(IsWindowMinimized(minimised, isMinimised));
  EXPECT_TRUE(isMinimised);
  ASSERT_TRUE(IsWindowMinimized(plain, isMinimised));
  EXPECT_FALSE(isMinimised);
  EXPECT_FALSE(IsWindowShown(minimised));
  EXPECT_TRUE(IsWindowShown(plain));
  EXPECT_TRUE(IsTopLevelAppWindow(plain));
  EXPECT_FALSE(IsTopLevelAppWindow(dialog));
  ScreenSource source;
  ASSERT_TRUE(source.InitializeFromWindow(minimised));
  EXPECT_FALSE(source.IsForegroundWindow());
  ASSERT_TRUE(x.restore(minimised));
  EXPECT_TRUE(source.IsForegroundWindow());

  // Titles compare byte for byte.
  std::vector<WindowHandle> found;
  EXPECT_TRUE(FindWindowW("Plain window", found));
  EXPECT_EQ(found, std::vector<WindowHandle>{plain});
  found.clear();
  EXPECT_FALSE(FindWindowW("plain window", found));
  EXPECT_FALSE(FindWindowW("", found));
  EXPECT_TRUE(found.empty());

  for (Window w : {plain, utf8, untitled, dialog, minimised, desktop, dock, badTitle, elsewhere, top}) {
    if (w) x.close(w);
  }
}

TEST_P(Windows, MovedWindowChangesTheCaptureRect) {
  hxtest::XWindows x;
  const Window w = x.open("Mover", {200, 200, 320, 240}, 0x00FF00);
  ScreenSource source;
  ASSERT_TRUE(source.InitializeFromWindow(w));
  EXPECT_TRUE(source.IsWindowSource());
  DesktopRect rect;
  bool changed = true;
  ASSERT_TRUE(source.GetCaptureRect(rect, changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(rect, DesktopRect(200, 200, 520, 440));

  ASSERT_TRUE(x.move(w, 2000, 300));
  ASSERT_TRUE(source.GetCaptureRect(rect, changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(rect, DesktopRect(2000, 300, 2320, 540));
  EXPECT_EQ(source.origin_size, (HXVideoSize{320, 240}));
  EXPECT_EQ(source.screen_id, 1);  // now on the second monitor
  ASSERT_TRUE(source.GetCaptureRect(rect, changed));
  EXPECT_FALSE(changed);
  x.close(w);
}

TEST_P(Windows, ClosedWindowsAndXErrorsDoNotEndTheProcess) {
  hxtest::XWindows x;
  const Window w = x.open("Short lived", {100, 100, 100, 100}, 0xFF0000);
  ScreenSource source;
  ASSERT_TRUE(source.InitializeFromWindow(w));
  x.close(w);

  hxtest::LogCapture logs;
  EXPECT_FALSE(IsWindowExists(w));
  EXPECT_FALSE(source.IsWindowSource());
  EXPECT_TRUE(source.IsForegroundWindow());
  EXPECT_EQ(GetWindowTitle(w), "");
  DesktopRect rect(1, 1, 2, 2);
  EXPECT_FALSE(GetWindowRect(w, rect));
  bool changed = false;
  ASSERT_TRUE(source.GetCaptureRect(rect, changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(rect, DesktopRect());
  bool minimised = false;
  EXPECT_FALSE(IsWindowMinimized(w, minimised));
  ScreenSource again;
  EXPECT_FALSE(again.InitializeFromWindow(w));
  EXPECT_TRUE(logs.contains("invalid window - this: "));

  // An error outside any trap is logged by the library's handler.
  auto conn = XConnection::Shared();
  ASSERT_TRUE(conn);
  {
    std::lock_guard<std::mutex> g(conn->mutex());
    XMapWindow(conn->display(), w);
    XSync(conn->display(), False);
  }
  EXPECT_TRUE(logs.contains("x error - code: 3"));  // BadWindow

  // Excluded windows form one process-wide set.
  const Window kept = x.open("Kept out", {100, 100, 100, 100}, 0xFF0000);
  EXPECT_FALSE(SetExcludeAffinity({}, true));
  EXPECT_TRUE(SetExcludeAffinity({kept, w}, true));  // the closed one is skipped
  EXPECT_EQ(WindowsExcludedFromCapture(), std::vector<WindowHandle>{kept});
  EXPECT_TRUE(SetExcludeAffinity({kept}, false));
  EXPECT_TRUE(WindowsExcludedFromCapture().empty());
  x.close(kept);
}

INSTANTIATE_TEST_SUITE_P(BareAndManaged, Windows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "Bare"; });

}  // namespace
