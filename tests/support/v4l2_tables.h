#pragma once
// Video nodes answered from tables, for the camera scan's fakes: what each
// node says to the ioctls the scan sends (capabilities and card, formats,
// frame sizes, frame intervals), discrete or as continuous ranges.
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace v4l2fake {

struct Size {
  uint32_t width = 0, height = 0;
  std::vector<std::pair<uint32_t, uint32_t>> intervals;  // numerator, denominator
};
struct Format {
  uint32_t fourcc = 0;
  std::vector<Size> sizes;
  bool stepwise = false;  // sizes[0] max, sizes[1] min; a continuous interval range
};
struct Node {
  std::string card;
  uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  int openErrno = 0;
  bool queryFails = false;
  std::vector<Format> formats;
};

inline int fail(int e) {
  errno = e;
  return -1;
}

// The node's answer to one ioctl: 0, or -1 with errno as a driver sets it.
inline int answer(const Node& n, unsigned long request, void* arg) {
  const auto find = [&n](uint32_t fourcc) -> const Format* {
    for (const auto& f : n.formats)
      if (f.fourcc == fourcc) return &f;
    return nullptr;
  };
  switch (request) {
    case VIDIOC_QUERYCAP: {
      if (n.queryFails) return fail(ENOTTY);
      auto* cap = static_cast<v4l2_capability*>(arg);
      // The card's bytes as they are (a full card has no terminating zero).
      std::memset(cap->card, 0, sizeof cap->card);
      std::memcpy(cap->card, n.card.data(), std::min(n.card.size(), sizeof cap->card));
      cap->capabilities = n.caps | V4L2_CAP_DEVICE_CAPS;
      cap->device_caps = n.caps;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= n.formats.size()) return fail(EINVAL);
      f->pixelformat = n.formats[f->index].fourcc;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      const Format* f = find(s->pixel_format);
      if (!f) return fail(EINVAL);
      if (f->stepwise) {
        if (s->index > 0 || f->sizes.size() < 2) return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
        s->stepwise = {f->sizes[1].width, f->sizes[0].width, 16, f->sizes[1].height, f->sizes[0].height, 16};
        return 0;
      }
      if (s->index >= f->sizes.size()) return fail(EINVAL);
      s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      s->discrete = {f->sizes[s->index].width, f->sizes[s->index].height};
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* iv = static_cast<v4l2_frmivalenum*>(arg);
      const Format* f = find(iv->pixel_format);
      if (!f) return fail(EINVAL);
      for (const Size& s : f->sizes) {
        if (s.width != iv->width || s.height != iv->height) continue;
        if (f->stepwise) {
          if (iv->index > 0 || s.intervals.size() < 2) return fail(EINVAL);
          iv->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
          iv->stepwise.min = {s.intervals[0].first, s.intervals[0].second};
          iv->stepwise.max = {s.intervals[1].first, s.intervals[1].second};
          iv->stepwise.step = {1, 1};
          return 0;
        }
        if (iv->index >= s.intervals.size()) return fail(EINVAL);
        iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        iv->discrete = {s.intervals[iv->index].first, s.intervals[iv->index].second};
        return 0;
      }
      return fail(EINVAL);
    }
    default:
      return fail(ENOTTY);
  }
}

}  // namespace v4l2fake
