#include "zrmsdwan/utils/ZRMFileReplacer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

ZRMFileReplacer::ZRMFileReplacer(std::string path) : path_(std::move(path)) {
  std::vector<char> name(path_.begin(), path_.end());
  const char suffix[] = ".XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminating zero
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  tempPath_ = name.data();
  // mkstemp's mode is already 0600 less the umask; never more than that.
  ::fchmod(fd_, 0600);
}

ZRMFileReplacer::~ZRMFileReplacer() { discard(); }

void ZRMFileReplacer::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

bool ZRMFileReplacer::commit(const void* data, size_t size, bool sync) {
  if (fd_ < 0) {
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      discard();
      return false;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (sync && ::fsync(fd_) != 0) {
    error_ = errno;
    discard();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error_ = errno;
    discard();
    return false;
  }
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    error_ = errno;
    discard();
    return false;
  }
  tempPath_.clear();
  return true;
}
