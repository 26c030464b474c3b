#pragma once
// A fake /proc and /sys that the device probes read while the object lives:
// an empty temporary tree, filled by the test, removed at the end.
//
//   hxtest::FakeFsRoot fs;
//   fs.write("/proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\n");

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/test_paths.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"

namespace hxtest {

class FakeFsRoot {
 public:
  FakeFsRoot() : root_(makeTempDir("fakefs")) { ZRMDeviceInfo::setFsRootForTest(root_); }
  ~FakeFsRoot() {
    ZRMDeviceInfo::setFsRootForTest("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeFsRoot(const FakeFsRoot&) = delete;
  FakeFsRoot& operator=(const FakeFsRoot&) = delete;

  // Writes `text` at `rel` (an absolute path inside the fake root), making
  // its folders; false when it could not be written whole.
  bool write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path path = root_ + rel;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace hxtest
