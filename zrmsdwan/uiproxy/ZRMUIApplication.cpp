#include "zrmsdwan/uiproxy/ZRMUIApplication.h"

#include "zrmsdwan/utils/ZRMDispatch.h"

ZRMUIApplication::ZRMUIApplication() = default;
ZRMUIApplication::~ZRMUIApplication() = default;

void ZRMUIApplication::getUISize(SizeCallback cb) {
  _post_to_normal_q_helper([cb = std::move(cb)] { cb(1080, 720); });
}

void ZRMUIApplication::isBackground(BackgroundCallback cb) {
  _post_to_normal_q_helper([cb = std::move(cb)] { cb(false); });
}

void ZRMUIApplication::getDisplayedUserVideoInfo(const std::vector<int64_t>& uids, DisplayedCallback cb) {
  auto displayed = std::make_shared<std::vector<ZRMMemberUIStruct>>();
  std::vector<int64_t> notDisplayed;
  for (size_t i = 0; i < uids.size() && i < 7; ++i) {
    if (i < 6) {
      ZRMMemberUIStruct m;
      m.uid = uids[i];
      m.x = static_cast<int16_t>(540 * i);
      m.y = 0;
      m.w = 320;
      m.h = 240;
      displayed->push_back(m);
    } else {
      notDisplayed.push_back(uids[i]);
    }
  }
  _post_to_normal_q_helper([cb = std::move(cb), displayed, notDisplayed = std::move(notDisplayed)]() mutable {
    cb(displayed, std::move(notDisplayed));
  });
}
