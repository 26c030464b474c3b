#include "zrmkit/video/ZRMVideoEncodeOutputSizeAdjuster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// ZRMVideoEncodeOutputSizeAdjuster

void ZRMVideoEncodeOutputSizeAdjuster::setVideoEngine(std::shared_ptr<ZRMVideoEngine> e) { engine = e; }

HXVideoSize& ZRMVideoEncodeOutputSizeAdjuster::getLastSize() { return lastSize; }

void ZRMVideoEncodeOutputSizeAdjuster::setLastSize(int width, int height) {
  lastSize.width = width;
  lastSize.height = height;
}

ZRMVideoEncodeOutputSizeAdjuster::~ZRMVideoEncodeOutputSizeAdjuster() = default;

// ---------------------------------------------------------------------------
// DefVideoOutputSizeAdjuster

namespace {

const DefVideoOutputSizeAdjuster::Rung kRungs169[] = {
    {240, 40000, 64000},
    {360, 500000, 640000},
    {720, 1000000, 1500000},
    {1080, 1800000, 2400000},
};
const DefVideoOutputSizeAdjuster::Rung kRungsOther[] = {
    {240, 40000, 64000},
    {480, 600000, 700000},
    {720, 1000000, 1500000},
    {1080, 1800000, 2400000},
};

// Up to the next multiple of 8.
int64_t roundUp8(int64_t v) { return (v + 7) & ~int64_t{7}; }

int64_t areaOf(const HXVideoSize& s) { return int64_t{s.width} * s.height; }

std::atomic<bool> gFirstInputLogged{false};

}  // namespace

DefVideoOutputSizeAdjuster::DefVideoOutputSizeAdjuster(bool) {}

DefVideoOutputSizeAdjuster::~DefVideoOutputSizeAdjuster() = default;

std::shared_ptr<DefVideoOutputSizeAdjuster> DefVideoOutputSizeAdjuster::create(bool isThumb) {
  return std::make_shared<DefVideoOutputSizeAdjuster>(isThumb);
}

const DefVideoOutputSizeAdjuster::Rung* DefVideoOutputSizeAdjuster::rungsFor(bool is169, int shortSide, int* count) {
  *count = shortSide >= 600 ? 4 : 1;
  return is169 ? kRungs169 : kRungsOther;
}

HXVideoSize DefVideoOutputSizeAdjuster::ladder(int width, int height, int bitrate) {
  const bool portrait = width < height;
  const int64_t longSide = std::max(width, height);
  const int64_t shortSide = std::min(width, height);
  const int lastShort = portrait ? lastSize.width : lastSize.height;
  const bool is169 = shortSide > 0 && std::fabs(static_cast<double>(longSide) / shortSide - 16.0 / 9.0) < 0.01;

  int count = 0;
  const Rung* rungs = rungsFor(is169, static_cast<int>(shortSide), &count);
  int64_t target = shortSide;
  for (int i = 0; i < count; ++i) {
    // Above a rung a stream drops to it only below the lower bitrate; at or
    // below it, the stream stays until the upper bitrate is reached.
    if (bitrate < rungs[i].lower || (lastShort <= rungs[i].shortSide && bitrate < rungs[i].upper)) {
      target = std::min<int64_t>(shortSide, rungs[i].shortSide);
      break;
    }
  }

  if (!gFirstInputLogged.exchange(true)) {
    HXLOGI("input: suggestBitrate:%d,lastHeight:%d,height:%d,is169:%d,confcnt:%d,ret:%d", bitrate, lastShort,
           static_cast<int>(shortSide), is169 ? 1 : 0, count, static_cast<int>(target));
  }

  int64_t outLong = longSide;
  int64_t outShort = shortSide;
  if (target < shortSide) {
    const int64_t newLong = roundUp8(longSide * target / shortSide);
    const int64_t newShort = roundUp8(target);
    if (static_cast<double>(newLong * newShort) > 0.7 * static_cast<double>(longSide * shortSide)) {
      HXLOGI("tosize %d*%d change too small from origin:%d*%d. ignore.", static_cast<int>(newLong),
             static_cast<int>(newShort), static_cast<int>(longSide), static_cast<int>(shortSide));
    } else {
      outLong = newLong;
      outShort = newShort;
    }
    if (outLong * outShort != areaOf(lastSize)) {
      HXLOGI("to size changing to: %d*%d. image:%d*%d, last:%d*%d", static_cast<int>(outLong),
             static_cast<int>(outShort), width, height, lastSize.width, lastSize.height);
    }
  }

  HXVideoSize out;
  out.width = static_cast<int32_t>(portrait ? outShort : outLong);
  out.height = static_cast<int32_t>(portrait ? outLong : outShort);
  return out;
}

HXVideoSize DefVideoOutputSizeAdjuster::calculateCurrSize(int width, int height, int bitrate, int, int) {
  HXVideoSize calc;
  calc.width = width;
  calc.height = height;
  if (bitrateLadderEnabled) calc = ladder(width, height, bitrate);

  HXVideoSize result = calc;
  const int shortSide = std::min(width, height);
  // An empty picture has no half size (and would divide by zero below).
  if (halveLargeInput && shortSide > 0) {
    // A halved stream does not grow back through this path.
    if (areaOf(calc) > areaOf(lastSize) && (lastSize.width == width / 2 || lastSize.height == height / 2)) {
      return lastSize;
    }
    const int64_t inputArea = int64_t{width} * height;
    if (inputArea == 2073600 || inputArea == 2088960) {
      if (areaOf(calc) > 921600) {
        if (areaOf(lastSize) == 921600) return lastSize;
        result.width = width == 1920 ? 1280 : 720;
        result.height = width == 1920 ? 720 : 1280;
      }
    } else {
      const bool portrait = width < height;
      const int64_t longSide = std::max(width, height);
      const int64_t halfShort = roundUp8(shortSide / 2);
      const int64_t halfLong = roundUp8(longSide * (shortSide / 2) / shortSide);
      HXVideoSize half;
      half.width = static_cast<int32_t>(portrait ? halfShort : halfLong);
      half.height = static_cast<int32_t>(portrait ? halfLong : halfShort);
      if (areaOf(calc) > areaOf(half)) result = half;
    }
  }
  lastSize = result;
  return result;
}
