// The camera list built from what drivers answer: card names, capabilities,
// formats, frame sizes and frame intervals all come from the input (with
// interval edges such as 1/4294967295 s). The scan must list, sort and
// de-duplicate whatever it is told, without undefined behaviour.
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ffmpeg_native/NativeCameraManager.h"
#include "tests/fuzz/driver/fuzz_json.h"
#include "tests/support/v4l2_tables.h"

namespace {

constexpr int kNodes = 3;

const std::string& nodeDir() {
  static const std::string d = [] {
    char tmpl[] = "/tmp/halvoran_camera_fuzz_XXXXXX";
    const char* p = mkdtemp(tmpl);
    std::string s = p ? p : "/tmp";
    for (int i = 0; i < kNodes; ++i)
      if (FILE* f = std::fopen((s + "/video" + std::to_string(i)).c_str(), "wb")) std::fclose(f);
    return s;
  }();
  return d;
}

using v4l2fake::Format;
using v4l2fake::Node;
using v4l2fake::Size;
using v4l2fake::fail;

uint32_t edgeU32(fuzzjson::Input& in) {
  static const uint32_t kEdges[] = {0, 1, 2, 25, 30, 1001, 30000, 10000000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  const uint8_t k = in.byte();
  if (k & 0x80) return static_cast<uint32_t>(in.u64());
  return kEdges[k % (sizeof kEdges / sizeof kEdges[0])];
}

class FuzzV4L2 : public V4L2DeviceAccess {
 public:
  explicit FuzzV4L2(fuzzjson::Input& in) {
    static const uint32_t kFourcc[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_H264,
                                       V4L2_PIX_FMT_YUV420};
    for (auto& n : nodes_) {
      const uint8_t b = in.byte();
      n.caps = (b & 1 ? V4L2_CAP_VIDEO_CAPTURE : 0) | (b & 2 ? V4L2_CAP_STREAMING : 0) |
               (b & 4 ? V4L2_CAP_META_CAPTURE : 0);
      n.queryFails = (b & 0x18) == 0x18;
      const size_t cardLen = in.byte() % 40;
      for (size_t i = 0; i < cardLen; ++i) n.card += static_cast<char>(in.byte());
      n.formats.resize(in.byte() % 4);
      for (auto& f : n.formats) {
        const uint8_t k = in.byte();
        f.fourcc = k & 0x80 ? static_cast<uint32_t>(in.u64()) : kFourcc[k % 5];
        f.stepwise = k & 0x40;
        f.sizes.resize(f.stepwise ? 2 : in.byte() % 4);
        for (auto& s : f.sizes) {
          s.width = edgeU32(in);
          s.height = edgeU32(in);
          s.intervals.resize(f.stepwise ? 2 : in.byte() % 4);
          for (auto& iv : s.intervals) iv = {edgeU32(in), edgeU32(in)};
        }
      }
    }
  }

  std::string deviceDir() const override { return nodeDir(); }
  int open(const std::string& path) override {
    const size_t at = path.rfind("video");
    if (at == std::string::npos) return fail(ENOENT);
    const int i = std::atoi(path.c_str() + at + 5);
    if (i < 0 || i >= kNodes) return fail(ENOENT);
    return 100 + i;
  }
  void close(int) override {}
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (fd < 100 || fd >= 100 + kNodes) return fail(EBADF);
    return v4l2fake::answer(nodes_[fd - 100], request, arg);
  }

 private:
  Node nodes_[kNodes];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzjson::Input in(data, size);
  FuzzV4L2 access(in);
  std::vector<std::shared_ptr<NativeCameraInfo>> list;
  linux_update_device_info_list(list, (size & 1) != 0, &access);
  for (const auto& cam : list) {
    for (const auto& p : cam->params)
      if (p.fps < 0) std::abort();
    (void)cam->autoSelectBySize(1280, 720);
  }
  return 0;
}
