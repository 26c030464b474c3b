#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "zrmsdwan/uiproxy/ZRMUIApplication.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

struct Answer {
  std::vector<ZRMMemberUIStruct> shown;
  std::vector<int64_t> notShown;
  bool onSharedQ = false;
  std::thread::id thread;
};

TEST(ZRMUIApplication, DefaultProxyShowsSixOfEightOnSharedQueue) {
  ZRMDispatch::sharedInst.init(2);
  ZRMUIApplication app;
  std::promise<Answer> answered;
  app.getDisplayedUserVideoInfo({101, 102, 103, 104, 105, 106, 107, 108},
                                [&](std::shared_ptr<std::vector<ZRMMemberUIStruct>> shown, std::vector<int64_t> hidden) {
                                  answered.set_value({*shown, hidden,
                                                      ZRMDispatch::sharedInst.sharedQ().running_in_this_thread(),
                                                      std::this_thread::get_id()});
                                });
  auto f = answered.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Answer a = f.get();
  EXPECT_TRUE(a.onSharedQ);
  EXPECT_NE(a.thread, std::this_thread::get_id()) << "never answered inline";
  ASSERT_EQ(a.shown.size(), 6u);
  for (size_t i = 0; i < a.shown.size(); ++i) {
    EXPECT_EQ(a.shown[i].uid, static_cast<int64_t>(101 + i));
    EXPECT_EQ(a.shown[i].x, static_cast<int16_t>(540 * i));
    EXPECT_EQ(a.shown[i].y, 0);
    EXPECT_EQ(a.shown[i].w, 320);
    EXPECT_EQ(a.shown[i].h, 240);
  }
  // The seventh is not displayed; the eighth is in neither list.
  EXPECT_EQ(a.notShown, std::vector<int64_t>{107});
}

TEST(ZRMUIApplication, SizeAndBackgroundAnswersComeFromSharedQueue) {
  ZRMDispatch::sharedInst.init(2);
  ZRMUIApplication app;
  std::promise<bool> size, background;
  app.getUISize([&](int w, int h) {
    size.set_value(w == 1080 && h == 720 && ZRMDispatch::sharedInst.sharedQ().running_in_this_thread());
  });
  app.isBackground(
      [&](bool bg) { background.set_value(!bg && ZRMDispatch::sharedInst.sharedQ().running_in_this_thread()); });
  auto s = size.get_future();
  auto b = background.get_future();
  ASSERT_EQ(s.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(s.get());
  EXPECT_TRUE(b.get());
}

}  // namespace
