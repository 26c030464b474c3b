// The mixing cycle of the system-sound capture, fed by scripted devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "screenrecorder/platform/linux/audio/capturemixer.h"

namespace {

std::vector<int16_t> sine(int frames, int channels, int rate, double hz, double amplitude, int channelWithTone = -1) {
  std::vector<int16_t> out(static_cast<size_t>(frames * channels), 0);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
    for (int c = 0; c < channels; ++c) {
      if (channelWithTone < 0 || c == channelWithTone) out[static_cast<size_t>(i * channels + c)] = v;
    }
  }
  return out;
}

std::vector<int16_t> constant(int frames, int channels, int16_t v) {
  return std::vector<int16_t>(static_cast<size_t>(frames * channels), v);
}

struct Rig {
  std::vector<std::unique_ptr<CaptureEndpoint>> eps;
  CaptureMixer mixer;
  std::vector<std::vector<int16_t>> out;

  CaptureEndpoint* add(const std::string& name, bool mic, CaptureFormat f) {
    eps.push_back(std::make_unique<CaptureEndpoint>(name, mic, f, nullptr));
    return eps.back().get();
  }
  std::vector<CaptureEndpoint*> list() {
    std::vector<CaptureEndpoint*> l;
    for (auto& e : eps) l.push_back(e.get());
    return l;
  }
  // One cycle when ready; false when the devices hold too little.
  bool cycle(CaptureFilterChain* filters = nullptr) {
    auto l = list();
    if (!mixer.ready(l)) return false;
    mixer.mixOnce(l, filters, [&](char* d, int n) {
      std::vector<int16_t> b(static_cast<size_t>(n / 2));
      std::memcpy(b.data(), d, static_cast<size_t>(n));
      out.push_back(std::move(b));
    });
    return true;
  }
};

void put(CaptureEndpoint* ep, const std::vector<int16_t>& s) { ep->buffer.write(s.data(), s.size() * 2); }

// Records the order in which the filters see the blocks.
class OrderFilters : public CaptureFilterChain {
 public:
  std::vector<std::string> calls;
  void filterCapture(char* block, int bytes) override {
    calls.push_back("filter");
    // Marks the block so the mix shows the filtered audio was used.
    auto* s = reinterpret_cast<int16_t*>(block);
    for (int i = 0; i < bytes / 2; ++i) s[i] = 1000;
  }
  void putReference(char*, int) override { calls.push_back("reference"); }
};

TEST(CaptureMixer, CycleSizes) {
  struct Row {
    int rate, channels;
    int workingRate, workingChannels;
    bool resampling;
    int frames;
  } rows[] = {
      {48000, 1, 48000, 1, false, 960},
      {44100, 1, 44100, 1, false, 880},
      {48000, 2, 48000, 2, false, 960},
      {48000, 1, 96000, 6, true, 1920},
      {44100, 1, 48000, 2, true, 958},  // ceil(48000 / 44100 * 880)
  };
  for (const auto& r : rows) {
    CaptureMixer m;
    ASSERT_TRUE(m.configure({r.workingRate, r.workingChannels, 16}, r.rate, r.channels, r.resampling));
    EXPECT_EQ(m.cycleFrames(), r.frames) << r.rate << "/" << r.workingRate;
  }
}

TEST(CaptureMixer, MixingTable) {
  // A silent microphone leaves the loopback exactly as it was.
  {
    Rig rig;
    ASSERT_TRUE(rig.mixer.configure({48000, 1, 16}, 48000, 1, false));
    auto* mic = rig.add("mic", true, {48000, 1, 16});
    auto* loop = rig.add("speakers", false, {48000, 1, 16});
    const auto tone = sine(960, 1, 48000, 1000, 0.5);
    put(mic, constant(960, 1, 20));  // 20/32768 is below the silence line
    put(loop, tone);
    ASSERT_TRUE(rig.cycle());
    ASSERT_EQ(rig.out.size(), 1u);
    EXPECT_EQ(rig.out[0], tone);
  }
  // Sums beyond full scale clamp.
  for (int16_t v : {int16_t(30000), int16_t(-30000)}) {
    Rig rig;
    ASSERT_TRUE(rig.mixer.configure({48000, 1, 16}, 48000, 1, false));
    put(rig.add("mic", true, {48000, 1, 16}), constant(960, 1, v));
    put(rig.add("speakers", false, {48000, 1, 16}), constant(960, 1, v));
    ASSERT_TRUE(rig.cycle());
    ASSERT_EQ(rig.out[0].size(), 960u);
    EXPECT_EQ(rig.out[0][0], v > 0 ? 32767 : -32768);
    EXPECT_EQ(rig.out[0][959], v > 0 ? 32767 : -32768);
  }
  // A lone stereo device maps left and right straight through.
  {
    Rig rig;
    ASSERT_TRUE(rig.mixer.configure({48000, 2, 16}, 48000, 2, false));
    std::vector<int16_t> lr(1920);
    for (int i = 0; i < 960; ++i) {
      lr[static_cast<size_t>(2 * i)] = static_cast<int16_t>(i);
      lr[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(-i);
    }
    put(rig.add("speakers", false, {48000, 2, 16}), lr);
    ASSERT_TRUE(rig.cycle());
    EXPECT_EQ(rig.out[0], lr);
  }
  // A six-channel device contributes its first channel, copied to every
  // working channel.
  {
    Rig rig;
    ASSERT_TRUE(rig.mixer.configure({48000, 6, 16}, 48000, 6, false));
    std::vector<int16_t> six(960 * 6);
    for (int i = 0; i < 960; ++i) {
      for (int c = 0; c < 6; ++c) six[static_cast<size_t>(6 * i + c)] = static_cast<int16_t>(c == 0 ? 5000 : 100 * c);
    }
    put(rig.add("surround", false, {48000, 6, 16}), six);
    ASSERT_TRUE(rig.cycle());
    ASSERT_EQ(rig.out[0].size(), 960u * 6);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(rig.out[0][static_cast<size_t>(c)], 5000) << c;
  }
}

TEST(CaptureMixer, SixChannelsAt96kConvertedToMono48k) {
  Rig rig;
  ASSERT_TRUE(rig.mixer.configure({96000, 6, 16}, 48000, 1, true));
  auto* ep = rig.add("surround", false, {96000, 6, 16});
  const int n = rig.mixer.cycleFrames();
  size_t frames = 0;
  std::vector<int16_t> all;
  for (int k = 0; k < 25; ++k) {
    // 1 kHz on the first channel, 3 kHz noise-like on the others.
    std::vector<int16_t> block(static_cast<size_t>(n * 6));
    for (int i = 0; i < n; ++i) {
      const double t = static_cast<double>(k * n + i) / 96000.0;
      block[static_cast<size_t>(6 * i)] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 1000 * t)));
      for (int c = 1; c < 6; ++c) block[static_cast<size_t>(6 * i + c)] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 3000 * t)));
    }
    put(ep, block);
    ASSERT_TRUE(rig.cycle());
  }
  for (auto& b : rig.out) {
    frames += b.size();
    all.insert(all.end(), b.begin(), b.end());
  }
  // 0.5 s at 48 kHz, give or take the resampler's delay.
  EXPECT_NEAR(static_cast<double>(frames), 24000.0, 200.0);
  int crossings = 0;
  for (size_t i = 2000; i + 1 < all.size(); ++i) {
    if ((all[i] < 0) != (all[i + 1] < 0)) ++crossings;
  }
  const double hz = crossings / 2.0 / (static_cast<double>(all.size() - 2001) / 48000.0);
  EXPECT_NEAR(hz, 1000.0, 20.0);
}

TEST(CaptureMixer, MicrophoneFilteredBeforeTheCyclesReference) {
  Rig rig;
  ASSERT_TRUE(rig.mixer.configure({48000, 1, 16}, 48000, 1, false));
  auto* mic = rig.add("mic", true, {48000, 1, 16});
  auto* loop = rig.add("speakers", false, {48000, 1, 16});
  OrderFilters filters;
  put(mic, sine(960, 1, 48000, 440, 0.5));
  put(loop, constant(960, 1, 0));
  ASSERT_TRUE(rig.cycle(&filters));
  EXPECT_EQ(filters.calls, (std::vector<std::string>{"filter", "reference"}));
  // The mix carries the filtered microphone.
  EXPECT_EQ(rig.out[0][0], 1000);

  // Stereo blocks are not handed to the mono filters.
  Rig stereo;
  ASSERT_TRUE(stereo.mixer.configure({48000, 2, 16}, 48000, 2, false));
  put(stereo.add("mic", true, {48000, 2, 16}), sine(960, 2, 48000, 440, 0.5));
  OrderFilters none;
  ASSERT_TRUE(stereo.cycle(&none));
  EXPECT_TRUE(none.calls.empty());
}

TEST(CaptureMixer, ReadinessFollowsTheRunningMinimum) {
  struct Row {
    const char* what;
    int firstFrames, secondFrames;
    bool ready;
  } rows[] = {
      {"both hold a cycle", 960, 960, true},
      {"the last device is short", 960, 500, false},
      {"the last device is empty", 960, 0, false},
      {"an earlier empty device does not hold the cycle back", 0, 960, true},
      {"both short", 400, 400, false},
  };
  for (const auto& r : rows) {
    Rig rig;
    ASSERT_TRUE(rig.mixer.configure({48000, 1, 16}, 48000, 1, false));
    auto* a = rig.add("mic", true, {48000, 1, 16});
    auto* b = rig.add("speakers", false, {48000, 1, 16});
    if (r.firstFrames) put(a, sine(r.firstFrames, 1, 48000, 1000, 0.5));
    if (r.secondFrames) put(b, sine(r.secondFrames, 1, 48000, 1000, 0.5));
    EXPECT_EQ(rig.cycle(), r.ready) << r.what;
    if (r.ready) {
      ASSERT_EQ(rig.out.size(), 1u);
      EXPECT_EQ(rig.out[0].size(), 960u) << r.what;
    }
  }
}

TEST(CaptureMixer, DeviceQueueKeepsItsNewest9600Bytes) {
  CaptureReBuffer buf;
  std::vector<uint8_t> first(9600);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i % 251);
  buf.write(first.data(), first.size());
  EXPECT_EQ(buf.size(), 9600u);
  EXPECT_TRUE(buf.eventSet());
  std::vector<uint8_t> more(100, 0xEE);
  buf.write(more.data(), more.size());
  EXPECT_EQ(buf.size(), 9600u);
  std::vector<uint8_t> got(9600);
  ASSERT_EQ(buf.read(got.data(), got.size()), 9600u);
  EXPECT_EQ(got[0], first[100]);
  EXPECT_EQ(got[9499], first[9599]);
  EXPECT_EQ(got[9500], 0xEE);
  EXPECT_FALSE(buf.eventSet()) << "an emptied queue waits for new data";

  // No data writes zeros; a short read leaves the rest of the block to the caller.
  buf.write(nullptr, 4);
  int32_t z = -1;
  EXPECT_EQ(buf.read(&z, 4), 4u);
  EXPECT_EQ(z, 0);
  // One write larger than the queue keeps its newest bytes.
  std::vector<uint8_t> huge(12000);
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<uint8_t>(i % 253);
  buf.write(huge.data(), huge.size());
  EXPECT_EQ(buf.size(), 9600u);
  uint8_t b0 = 0;
  buf.read(&b0, 1);
  EXPECT_EQ(b0, huge[2400]);

  // A device whose cycle is larger than 9600 bytes gets room for two.
  struct Row {
    CaptureFormat f;
    size_t capacity;
  } rows[] = {{{48000, 1, 16}, 9600}, {{48000, 2, 16}, 9600}, {{48000, 6, 16}, 23040}, {{96000, 6, 16}, 46080}};
  for (const auto& r : rows) {
    CaptureEndpoint ep("x", false, r.f, nullptr);
    EXPECT_EQ(ep.buffer.capacity(), r.capacity) << r.f.rate << "/" << r.f.channels;
  }
}

}  // namespace
