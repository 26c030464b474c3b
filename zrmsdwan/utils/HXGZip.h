#pragma once
// zlib helpers: inflate of zlib/gzip and raw deflate streams, raw deflate into
// a caller's buffer. Failures print a line to standard output and give an
// empty result.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

class HXGZip {
 public:
  // The inflated bytes and their count; (nullptr, 0) on failure. A stream
  // that inflates to nothing gives a block with count 0.
  using Block = std::pair<std::unique_ptr<uint8_t[]>, size_t>;

  // Inflates a zlib or gzip stream (the header is detected). The stream must
  // be complete, and its output at most maxOutput bytes: peer data are
  // inflated with the limit of their kind.
  static Block unzip(const void* data, size_t len, size_t maxOutput);

  // The same for a raw deflate stream (no header).
  static Block rawUnzip(const void* data, size_t len, size_t maxOutput);

  // Raw deflate of data into out with level round(quality * 9) (the zlib
  // default for a negative quality). Returns the compressed length, or 0 when
  // the input is empty, the level is invalid or the whole stream does not fit
  // into outCapacity bytes.
  static size_t rawZip(float quality, const void* data, size_t len, uint8_t* out, size_t outCapacity);
};
