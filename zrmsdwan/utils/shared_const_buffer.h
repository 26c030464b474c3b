#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

// Reference-counted, read-only byte buffer: shared bytes (a vector, or a
// block of the datagram pool) and the view of them that is in use. Copies
// share the bytes; slicing shares them too. One shared empty instance (EMPTY) stands for "no data".
class HX_EXPORT shared_const_buffer {
 public:
  using bytes = std::vector<uint8_t>;

  shared_const_buffer() = default;
  explicit shared_const_buffer(bytes&& data) { adopt(std::make_shared<const bytes>(std::move(data))); }
  explicit shared_const_buffer(const bytes& data) { adopt(std::make_shared<const bytes>(data)); }
  shared_const_buffer(const void* p, size_t n) {
    adopt(std::make_shared<const bytes>(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n));
  }
  // Shares bytes that their producer may still hold (a reuse pool that
  // rewrites a vector only once nobody else holds it).
  explicit shared_const_buffer(std::shared_ptr<const bytes> data) { adopt(std::move(data)); }
  // The n bytes at p, kept alive by owner (a pooled block holding them).
  shared_const_buffer(std::shared_ptr<const void> owner, const uint8_t* p, size_t n)
      : data_(std::move(owner), p), size_(p ? n : 0) {}
  // Copies the text's bytes, without a terminating zero.
  explicit shared_const_buffer(std::string_view text) : shared_const_buffer(text.data(), text.size()) {}

  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  uint8_t operator[](size_t i) const { return data()[i]; }

  // A view of [offset, offset + len) of this view, sharing the bytes. Out of
  // range requests are clamped to the view.
  shared_const_buffer slice(size_t offset, size_t len = SIZE_MAX) const {
    shared_const_buffer r;
    if (offset > size_) offset = size_;
    if (len > size_ - offset) len = size_ - offset;
    if (!data_) return r;
    r.data_ = std::shared_ptr<const uint8_t>(data_, data_.get() + offset);
    r.size_ = len;
    return r;
  }

  std::string_view asStringView() const {
    return std::string_view(reinterpret_cast<const char*>(data()), size_);
  }
  std::string toString() const { return std::string(asStringView()); }

  // Same bytes (not the same storage).
  bool operator==(const shared_const_buffer& o) const {
    return size_ == o.size_ && (size_ == 0 || std::memcmp(data(), o.data(), size_) == 0);
  }
  bool operator!=(const shared_const_buffer& o) const { return !(*this == o); }

  static const shared_const_buffer EMPTY;

 private:
  void adopt(std::shared_ptr<const bytes> v) {
    if (!v) return;
    size_ = v->size();
    const uint8_t* p = v->data();
    data_ = std::shared_ptr<const uint8_t>(std::move(v), p);
  }

  // Points at the first byte of the view and shares ownership of whatever
  // holds the bytes (a vector or a pooled block).
  std::shared_ptr<const uint8_t> data_;
  size_t size_ = 0;
};
