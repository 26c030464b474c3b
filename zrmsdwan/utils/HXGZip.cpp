#include "zrmsdwan/utils/HXGZip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstring>

namespace {

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

HXGZip::Block inflateAll(const void* data, size_t len, int windowBits, size_t maxOutput) {
  if (data == nullptr || len == 0) return {};
  if (len > UINT_MAX) {
    say("HXGZip: unzip input too large: %zu\n", len);
    return {};
  }
  // The block never grows past maxOutput + 1 bytes: one byte over the limit
  // shows that the stream is longer than allowed.
  const size_t hardCap = maxOutput == SIZE_MAX ? SIZE_MAX : maxOutput + 1;
  size_t cap = std::min(len > SIZE_MAX / 4 ? SIZE_MAX : len * 4, hardCap);
  std::unique_ptr<uint8_t[]> block(new uint8_t[cap]);
  size_t have = 0;

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, windowBits) != Z_OK) {
    say("HXGZip: unzip init failed \n");
    return {};
  }
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  zs.avail_in = static_cast<uInt>(len);

  int status = Z_OK;
  bool overLimit = false;
  while (status == Z_OK) {
    if (have == cap) {
      if (cap >= hardCap) {
        overLimit = true;
        break;
      }
      const size_t grown = cap > hardCap / 2 ? hardCap : cap * 2;
      std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
      std::memcpy(bigger.get(), block.get(), have);
      block = std::move(bigger);
      cap = grown;
    }
    const uInt room = static_cast<uInt>(std::min<size_t>(cap - have, UINT_MAX));
    zs.next_out = block.get() + have;
    zs.avail_out = room;
    status = inflate(&zs, Z_SYNC_FLUSH);
    have += room - zs.avail_out;
  }
  if (have > maxOutput) overLimit = true;
  const char* msg = zs.msg ? zs.msg : zError(status);
  const int statusAtEnd = status;

  if (inflateEnd(&zs) != Z_OK) {
    say("HXGZip: unzip end failed \n");
    return {};
  }
  if (overLimit) {
    say("HXGZip: unzip output over limit %zu\n", maxOutput);
    return {};
  }
  if (statusAtEnd != Z_STREAM_END) {
    say("HXGZip: unzip end by status:%d ,msg:%s\n", statusAtEnd, msg ? msg : "");
    return {};
  }
  return {std::move(block), have};
}

}  // namespace

HXGZip::Block HXGZip::unzip(const void* data, size_t len, size_t maxOutput) {
  return inflateAll(data, len, 47, maxOutput);  // 15 + 32: zlib or gzip header
}

HXGZip::Block HXGZip::rawUnzip(const void* data, size_t len, size_t maxOutput) {
  return inflateAll(data, len, -15, maxOutput);
}

size_t HXGZip::rawZip(float quality, const void* data, size_t len, uint8_t* out, size_t outCapacity) {
  if (data == nullptr || len == 0 || out == nullptr || outCapacity == 0) return 0;
  if (len > UINT_MAX) {
    say("HXGZip: zip input too large: %zu\n", len);
    return 0;
  }
  // Qualities above 1 give levels above 9, which deflateInit2 refuses; the
  // clamp only keeps the conversion in range.
  const int level = quality >= 0 ? static_cast<int>(std::lround(std::min(quality, 2.0f) * 9)) : Z_DEFAULT_COMPRESSION;

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    say("HXGZip: def init2 failed\n");
    return 0;
  }
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  zs.avail_in = static_cast<uInt>(len);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(std::min<size_t>(outCapacity, UINT_MAX));
  const uInt room = zs.avail_out;
  const int status = deflate(&zs, Z_FINISH);
  const size_t written = room - zs.avail_out;
  deflateEnd(&zs);
  // A stream cut off by a full buffer cannot be inflated: report it as 0,
  // never as a short success.
  if (status != Z_STREAM_END) {
    say("HXGZip: zip output does not fit %zu bytes\n", outCapacity);
    return 0;
  }
  return written;
}
