#pragma once
// The host UI proxy: the host program derives from ZRMUIApplication and
// answers the library's questions about its user interface. Every answer is
// delivered through a callback posted to the dispatch's SharedQ, never called
// at once. The base class answers a fixed 1080 x 720 layout.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMUIApplication {
 public:
  ZRMUIApplication();

  using SizeCallback = std::function<void(int width, int height)>;
  using BackgroundCallback = std::function<void(bool background)>;
  // Displayed users (uid and tile) and the user ids the host knows but does
  // not display.
  using DisplayedCallback =
      std::function<void(std::shared_ptr<std::vector<ZRMMemberUIStruct>> displayed, std::vector<int64_t> notDisplayed)>;

  virtual void getUISize(SizeCallback cb);
  virtual void isBackground(BackgroundCallback cb);
  // For the given user ids in order: the first six displayed with tile
  // x = 540 * position, y = 0, 320 x 240; the seventh not displayed; the
  // rest ignored.
  virtual void getDisplayedUserVideoInfo(const std::vector<int64_t>& uids, DisplayedCallback cb);
  virtual ~ZRMUIApplication();

 protected:
  // Part of the class layout host programs compile against; the library
  // never reads it.
  int32_t reserved = 0;
};
