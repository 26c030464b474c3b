#include "zrmsdwan/utils/ZRMUuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ZRMUuid {

std::string format(std::array<uint8_t, 16> b) {
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
    if (i == 3 || i == 5 || i == 7 || i == 9) out.push_back('-');
  }
  return out;
}

std::string random() {
  std::array<uint8_t, 16> b{};
  size_t have = 0;
  // getrandom returns at most what was asked; a signal may interrupt it.
  for (int attempt = 0; have < b.size() && attempt < 8; ++attempt) {
    const ssize_t n = getrandom(b.data() + have, b.size() - have, 0);
    if (n > 0) {
      have += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
  }
  if (have < b.size()) throw std::runtime_error("getrandom returned too few bytes");
  return format(b);
}

}  // namespace ZRMUuid
