#pragma once
// Replaces a file's contents so that a reader, in this process or another,
// sees either the old file or the whole new one, never half of it: the bytes
// go to a temporary file beside the target (mode 0600), which is then renamed
// over it. A temporary file that was not renamed is removed.
//
//   ZRMFileReplacer file(path);
//   if (!file.created()) ...                      // file.error() holds errno
//   if (!file.commit(data, size, /*sync=*/true)) ... // nothing of it is left
#include <cstddef>
#include <string>

class ZRMFileReplacer {
 public:
  // Creates the temporary file "<path>.XXXXXX".
  explicit ZRMFileReplacer(std::string path);
  ~ZRMFileReplacer();
  ZRMFileReplacer(const ZRMFileReplacer&) = delete;
  ZRMFileReplacer& operator=(const ZRMFileReplacer&) = delete;

  bool created() const { return fd_ >= 0; }
  // Writes all bytes, flushes them to the disk when sync is set, closes the
  // temporary file and renames it over the target. Once only.
  bool commit(const void* data, size_t size, bool sync);
  // errno of the step that failed; 0 when none did.
  int error() const { return error_; }

 private:
  void discard();

  const std::string path_;
  std::string tempPath_;
  int fd_ = -1;
  int error_ = 0;
};
