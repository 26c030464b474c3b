#include "screenrecorder/platform/linux/screen/desktoprect.h"

#include <algorithm>

bool DesktopRect::ContainsRect(const DesktopRect& other) const {
  return other.left_ >= left_ && other.top_ >= top_ && other.right_ <= right_ && other.bottom_ <= bottom_;
}

void DesktopRect::IntersectWith(const DesktopRect& other) {
  left_ = std::max(left_, other.left_);
  top_ = std::max(top_, other.top_);
  right_ = std::min(right_, other.right_);
  bottom_ = std::min(bottom_, other.bottom_);
  if (IsEmpty()) *this = DesktopRect();
}

void DesktopRect::UnionWith(const DesktopRect& other) {
  if (other.IsEmpty()) return;
  if (IsEmpty()) {
    *this = other;
    return;
  }
  left_ = std::min(left_, other.left_);
  top_ = std::min(top_, other.top_);
  right_ = std::max(right_, other.right_);
  bottom_ = std::max(bottom_, other.bottom_);
}

void DesktopRect::Translate(int32_t dx, int32_t dy) {
  left_ += dx;
  right_ += dx;
  top_ += dy;
  bottom_ += dy;
}

std::string DesktopRect::ToString() const {
  return "(left: " + std::to_string(left_) + ", right: " + std::to_string(right_) +
         ", top: " + std::to_string(top_) + ", bottom: " + std::to_string(bottom_) + ")";
}
