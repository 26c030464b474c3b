#include "zrmkit/audio/ZRMRingBuffer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kMinCapacity = 10;
// Windows of fewer samples than this give no lag to search.
constexpr int kMinPitchWindowSamples = 10;
}  // namespace

ZRMRingBuffer::ZRMRingBuffer() { init(); }

ZRMRingBuffer::ZRMRingBuffer(int capacity) { initWithBufferSize(capacity); }

ZRMRingBuffer::~ZRMRingBuffer() = default;

void ZRMRingBuffer::init() { initWithBufferSize(kDefaultCapacity); }

void ZRMRingBuffer::initWithBufferSize(int n) {
  std::lock_guard<std::recursive_mutex> g(lock);
  storage.resize(static_cast<size_t>(n <= 0 ? kMinCapacity : n));
  readPos = 0;
  writePos = 0;
  lastFrameSize = 0;
  sampleRate = 0;
  pitchWindowBytes = 0;
}

void ZRMRingBuffer::setSampleRate(int rate) {
  std::lock_guard<std::recursive_mutex> g(lock);
  sampleRate = rate;
  pitchWindowBytes = 2 * rate / 50;
}

int ZRMRingBuffer::availableLocked(int r, int w) const {
  return w >= r ? w - r : get_buffer_size() - r + w;
}

int ZRMRingBuffer::availableDataSize() const { return availableLocked(readPos, writePos); }

int ZRMRingBuffer::hasFrameOfSize(int n) const { return availableDataSize() >= n; }

void ZRMRingBuffer::copyIn(const char* data, int n) {
  const int cap = get_buffer_size();
  const int w = writePos;
  const int first = std::min(n, cap - w);
  std::memcpy(storage.data() + w, data, static_cast<size_t>(first));
  if (n > first) std::memcpy(storage.data(), data + first, static_cast<size_t>(n - first));
  writePos = (w + n) % cap;
}

void ZRMRingBuffer::copyOut(char* out, int n) {
  const int cap = get_buffer_size();
  const int r = readPos;
  const int first = std::min(n, cap - r);
  std::memcpy(out, storage.data() + r, static_cast<size_t>(first));
  if (n > first) std::memcpy(out + first, storage.data(), static_cast<size_t>(n - first));
  readPos = (r + n) % cap;
}

bool ZRMRingBuffer::putData(const char* data, int n) {
  if (n == 0) return true;
  if (n < 0 || !data) return false;
  const int free = get_buffer_size() - availableDataSize();
  if (n >= free) return false;
  copyIn(data, n);
  return true;
}

int ZRMRingBuffer::getData(char* out, int n) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (n == 0) return 1;
  if (n < 0 || !out || availableDataSize() < n) return 0;
  copyOut(out, n);
  return 1;
}

int ZRMRingBuffer::getFrame(char* out, int n) {
  if (n <= 0 || !out) return 1;
  // More than the capacity would copy the same bytes again; the surplus is
  // left untouched.
  copyOut(out, std::min(n, get_buffer_size()));
  return 1;
}

void ZRMRingBuffer::putFrame(const char* data, int n) {
  std::lock_guard<std::recursive_mutex> g(lock);
  lastFrameSize = n;
  if (n <= 0 || !data) return;
  const int cap = get_buffer_size();
  // A frame larger than the buffer keeps only its newest bytes.
  if (n > cap - 1) {
    data += n - (cap - 1);
    n = cap - 1;
  }
  const int avail = availableDataSize();
  if (n >= cap - avail) {
    // Drop the oldest n bytes, never more than is queued (that would move
    // the read position past the write position).
    readPos = (readPos + std::min(n, avail)) % cap;
  }
  copyIn(data, n);
}

void ZRMRingBuffer::clean() {
  std::lock_guard<std::recursive_mutex> g(lock);
  readPos = writePos.load();
}

int16_t ZRMRingBuffer::sampleAt(int byteOffset) const {
  // Little-endian 16-bit sample at any byte offset (odd lags read across
  // sample boundaries).
  const auto lo = static_cast<uint8_t>(storage[static_cast<size_t>(byteOffset)]);
  const auto hi = static_cast<uint8_t>(storage[static_cast<size_t>(byteOffset) + 1]);
  return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

int ZRMRingBuffer::findPitch(int level) {
  std::vector<int> d;
  std::vector<int> s;
  int m = 0;
  int base = 0;  // storage offset of the window's first byte
  int F = 0;
  // The lock is held for the whole analysis: the lag search reads the window
  // in place (at odd byte offsets too), so the producer must not overwrite it
  // meanwhile.
  std::lock_guard<std::recursive_mutex> g(lock);
  {
    const int w = writePos;
    if (w < pitchWindowBytes) return 0;
    m = pitchWindowBytes < 2 * lastFrameSize ? pitchWindowBytes / 2 : lastFrameSize;
    if (m < kMinPitchWindowSamples) return 0;
    base = w - 2 * m;
    if (base < 0) return 0;
    F = pitchWindowBytes / 160;
    d.resize(static_cast<size_t>(m));
    s.resize(static_cast<size_t>(m));
    for (int k = 0; k < m; ++k) d[k] = sampleAt(base + 2 * k);
    s[0] = d[0];
    for (int k = 1; k < m; ++k) s[k] = (s[k - 1] * F + d[k]) / (F + 1);
  }
  // Odd byte lags read one byte past the window at most; it is still inside
  // the storage because the window ends at writePos, below the capacity.
  auto D16 = [&](int o) { return static_cast<int>(sampleAt(base + o)); };

  int64_t sumS = 0, sumD = 0;
  for (int k = 1; k < m; ++k) {
    sumS += std::abs(s[k]);
    sumD += std::abs(d[k]);
  }
  const int L = std::clamp(level, 0, 6);
  const int div = 12 - L;
  const int thrS = std::max(static_cast<int>(2 * (sumS / m) / div), 3);
  const int thrD = std::max(static_cast<int>(2 * (sumD / m) / div), 5);

  if (thrS == 3 || thrD == 5) {
    // Quiet window: forget about 1 ms, kept to whole samples.
    return (m / 10) & ~1;
  }

  std::vector<int> costS(static_cast<size_t>(m / 2), INT_MAX);
  std::vector<int> costD(static_cast<size_t>(m / 2), INT_MAX);
  for (int i = m / 10; i < m; i += 2) {
    if (std::abs(D16(2 * m - i) - D16(2 * m - 2 * i)) > thrD) continue;
    if (std::abs(D16(2 * m - 2) - D16(2 * m - i - 2)) > thrD) continue;
    int64_t n = 0, aS = 0, aD = 0;
    for (int o = 2 * m - 2 * i; o < 2 * m - i; o += 4) {
      n += 1;
      aS += std::abs(s[(o + i) / 2] - s[o / 2]);
      aD += std::abs(D16(o + i) - D16(o));
      if (aS / n > 2 * thrS && aD / n > 2 * thrD) break;
    }
    if (n == 0) continue;
    if (aS / n < thrS * 3 / 2) costS[i / 2] = static_cast<int>(aS / n);
    if (aD / n < thrD * 3 / 2) costD[i / 2] = static_cast<int>(aD / n);
  }

  auto firstMin = [](const std::vector<int>& c) {
    int best = 0;
    for (int k = 1; k < static_cast<int>(c.size()); ++k) {
      if (c[k] < c[best]) best = k;
    }
    return c.empty() || c[best] == INT_MAX ? 0 : best;
  };
  const int jS = firstMin(costS);
  const int jD = firstMin(costD);
  const int j = jS >= 1 ? jS : (jD >= 1 ? jD : 0);
  return 2 * j;
}

int ZRMRingBuffer::tryFastPlay(int level) {
  const int p = findPitch(level);
  if (p <= 0) return p;
  std::lock_guard<std::recursive_mutex> g(lock);
  // Only audio that is still queued can be forgotten; a window the reader
  // has already consumed must not pull writePos behind readPos.
  const int w = writePos;
  if (availableDataSize() < p || w < p) return 0;
  writePos = w - p;
  return p;
}
