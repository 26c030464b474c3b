#pragma once
// Builds JSON values for the structured fuzz targets from the input bytes.
// Byte mutation rarely turns "5" into "1e300"; these targets pick every
// number from a table of values at and past the edges of the integer types
// (or take eight raw bytes as a double or an integer), so the range checks
// of every reader of outside numbers are reached at once.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace fuzzjson {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}

  bool empty() const { return n_ == 0; }
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  bool flag() { return byte() & 1; }

  // A number: one of the edge values, a small integer, or raw bytes.
  nlohmann::json number() {
    static const double kDoubles[] = {1e300, -1e300, 9.3e18, -9.3e18, 1.9e19, 4.29e9, -4.29e9, 2147483648.0,
                                      -2147483649.0, 65536.0, 0.5, -0.5, 1e-300, 2.9, 9223372036854775807.0};
    static const int64_t kInts[] = {0, 1, -1, 2, 100, 65535, 65536, INT32_MAX, INT32_MIN,
                                    static_cast<int64_t>(INT32_MAX) + 1, static_cast<int64_t>(INT32_MIN) - 1,
                                    INT64_MAX, INT64_MIN, INT64_MAX - 999};
    const uint8_t k = byte();
    switch (k % 6) {
      case 0:
        return kDoubles[(k / 6) % (sizeof kDoubles / sizeof kDoubles[0])];
      case 1:
        return kInts[(k / 6) % (sizeof kInts / sizeof kInts[0])];
      case 2:
        return std::numeric_limits<uint64_t>::max() - (k / 6);
      case 3: {
        const uint64_t bits = u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // JSON has no NaN or infinity.
        return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(1e308);
      }
      case 4:
        return static_cast<int64_t>(u64());
      default:
        return static_cast<int64_t>(k / 6) - 10;
    }
  }

  // Any value: mostly numbers, sometimes another type.
  nlohmann::json value() {
    switch (byte() % 8) {
      case 0:
        return "7";
      case 1:
        return flag();
      case 2:
        return nullptr;
      case 3:
        return nlohmann::json::array({number()});
      default:
        return number();
    }
  }

  // An object of some of keys, each present or not, with value().
  template <size_t N>
  nlohmann::json object(const char* const (&keys)[N]) {
    nlohmann::json o = nlohmann::json::object();
    for (const char* k : keys)
      if (flag()) o[k] = value();
    return o;
  }

  // The rest of the input as text.
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(p_), n_);
    p_ += n_;
    n_ = 0;
    return s;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace fuzzjson
