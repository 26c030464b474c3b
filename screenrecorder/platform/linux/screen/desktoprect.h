#pragma once
// Rectangles on the desktop (X root window pixels) and the ids of capture
// targets shared by the screen capturers.
#include <cstdint>
#include <string>

#include "zrmsdwan/utils/hx_export.h"

// An X window id. Ids fit in 29 bits, so they also fit the int of the
// exported lists.
using WindowHandle = unsigned long;

// Screen ids besides the monitor indexes.
constexpr int kScreenIdDesktop = -1;  // the whole root window
constexpr int kScreenIdPrimary = -2;  // the primary monitor

class HX_EXPORT DesktopRect {
 public:
  DesktopRect() = default;
  DesktopRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : left_(left), top_(top), right_(right), bottom_(bottom) {}
  static DesktopRect MakeXYWH(int32_t x, int32_t y, int32_t w, int32_t h) { return {x, y, x + w, y + h}; }

  int32_t left() const { return left_; }
  int32_t top() const { return top_; }
  int32_t right() const { return right_; }
  int32_t bottom() const { return bottom_; }
  int32_t width() const { return right_ - left_; }
  int32_t height() const { return bottom_ - top_; }
  bool IsEmpty() const { return left_ >= right_ || top_ >= bottom_; }

  bool operator==(const DesktopRect& o) const {
    return left_ == o.left_ && top_ == o.top_ && right_ == o.right_ && bottom_ == o.bottom_;
  }
  bool operator!=(const DesktopRect& o) const { return !(*this == o); }

  bool ContainsRect(const DesktopRect& other) const;
  // The common part; an empty result is all zeros.
  void IntersectWith(const DesktopRect& other);
  // The bounding box; an empty side takes the other one.
  void UnionWith(const DesktopRect& other);
  void Translate(int32_t dx, int32_t dy);
  // "(left: 0, right: 1920, top: 0, bottom: 1080)"
  std::string ToString() const;

 private:
  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t right_ = 0;
  int32_t bottom_ = 0;
};

// One entry of a screen or window list: the screen id or the window id, and
// the screen's name or the window's title (UTF-8).
struct SourceEntry {
  int id = 0;
  std::string name;
};
