#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ffmpeg_native/audio/FFMpegExternalAudioStream.h"
#include "tests/support/wait.h"
#include "zrmkit/audio/HXExternalAudioStream.h"

namespace {

// Interleaved S16 tone: `ms` of `channels` channels at `rate`.
std::vector<uint8_t> tone(int rate, int channels, int ms, double hz = 440) {
  const int frames = rate * ms / 1000;
  std::vector<int16_t> s(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / rate));
  std::vector<uint8_t> b(s.size() * 2);
  memcpy(b.data(), s.data(), b.size());
  return b;
}

HXExternalAudioStream make(int inRate, int inChannels) {
  return HXExternalAudioStream(48000, inRate, inChannels, FFMpegExternalAudioStreamImplFactory);
}

// Produces `bytes` bytes of output whatever the input, to reach the ring's
// own limit.
struct FixedOutput : HXExternalAudioStreamImpl {
  static unsigned bytes;
  std::vector<char> out = std::vector<char>(2000000);
  bool resample_inited() override { return true; }
  unsigned resample(unsigned, const uint8_t*, unsigned) override { return bytes; }
  const char* getBufferPtr() override { return out.data(); }
  bool isValid() override { return true; }
};
unsigned FixedOutput::bytes = 0;
HXExternalAudioStreamImpl* fixedFactory(HXExternalAudioStream*) { return new FixedOutput(); }

// A resampler that stays busy until it is closed (at most 300 ms) and notes
// a close that reaches it while it is still converting.
struct BusyResampler : HXExternalAudioStreamImpl {
  static BusyResampler* last;
  std::atomic<bool> entered{false};
  std::atomic<bool> inside{false};
  std::atomic<bool> closedWhileInside{false};
  std::atomic<bool> valid{true};
  std::mutex m;
  std::condition_variable cv;
  bool closed = false;
  BusyResampler() { last = this; }
  bool resample_inited() override { return true; }
  unsigned resample(unsigned, const uint8_t*, unsigned) override {
    inside = true;
    entered = true;
    {
      std::unique_lock<std::mutex> l(m);
      cv.wait_for(l, std::chrono::milliseconds(300), [&] { return closed; });
    }
    inside = false;
    return 0;
  }
  bool isValid() override { return valid; }
  void close() override {
    if (inside) closedWhileInside = true;
    valid = false;
    {
      std::lock_guard<std::mutex> l(m);
      closed = true;
    }
    cv.notify_all();
  }
};
BusyResampler* BusyResampler::last = nullptr;
HXExternalAudioStreamImpl* busyFactory(HXExternalAudioStream*) { return new BusyResampler(); }

}  // namespace

TEST(ExternalStreamTest, HoldsTenSecondsAndTakesIndexesInTurn) {
  HXExternalAudioStream a(48000, 44100, 2, FFMpegExternalAudioStreamImplFactory);
  HXExternalAudioStream b(48000, 44100, 2, FFMpegExternalAudioStreamImplFactory);
  EXPECT_EQ(a.ringCapacity(), 960000);
  EXPECT_EQ(b.getStreamIndex(), a.getStreamIndex() + 1);
  EXPECT_TRUE(a.isValid());
  EXPECT_EQ(a.inputDurationByByteSize(17640), 100u);
  EXPECT_EQ(HXExternalAudioStream::byteSizeBySymCnt(441, 2), 1764u);
  EXPECT_EQ(HXExternalAudioStream::symCntByByteSize(1764, 2), 441u);
}

TEST(ExternalStreamTest, ResamplesHostAudioToMonoAtTheEngineRate) {
  auto s = make(44100, 2);
  const auto in = tone(44100, 2, 100);
  ASSERT_EQ(in.size(), 17640u);
  ASSERT_TRUE(s.append(in.data(), static_cast<unsigned>(in.size())));
  // 100 ms of mono at 48 kHz, less what the resampler still holds.
  EXPECT_LE(s.storedBytes(), 9600);
  EXPECT_GE(s.storedBytes(), 9000);

  std::vector<char> out(960);
  const int before = s.storedBytes();
  std::vector<char> big(static_cast<size_t>(before) + 2);
  EXPECT_FALSE(s.getData(big.data(), static_cast<unsigned>(big.size())));
  EXPECT_EQ(s.storedBytes(), before);
  EXPECT_TRUE(s.getData(out.data(), 960));
  EXPECT_EQ(s.storedBytes(), before - 960);
}

TEST(ExternalStreamTest, RefusesAudioThatDoesNotFit) {
  auto s = make(48000, 1);
  const auto second = tone(48000, 1, 1000);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(s.append(second.data(), static_cast<unsigned>(second.size()))) << i;
  const auto ms900 = tone(48000, 1, 900);
  ASSERT_TRUE(s.append(ms900.data(), static_cast<unsigned>(ms900.size())));
  // About 9.9 s stored: 100 ms more leaves less than 5 ms of room.
  const int stored = s.storedBytes();
  ASSERT_GE(stored, 950000);
  const auto ms100 = tone(48000, 1, 100);
  EXPECT_FALSE(s.append(ms100.data(), static_cast<unsigned>(ms100.size())));
  EXPECT_EQ(s.storedBytes(), stored);
  s.clean();
  EXPECT_EQ(s.storedBytes(), 0);
  EXPECT_TRUE(s.append(ms100.data(), static_cast<unsigned>(ms100.size())));
}

TEST(ExternalStreamTest, BlockTheRingRefusesIsReported) {
  HXExternalAudioStream s(48000, 48000, 1, fixedFactory);
  const auto ms100 = tone(48000, 1, 100);
  FixedOutput::bytes = 960000;  // the ring keeps one byte free
  EXPECT_FALSE(s.append(ms100.data(), static_cast<unsigned>(ms100.size())));
  EXPECT_EQ(s.storedBytes(), 0);
  FixedOutput::bytes = 9600;
  EXPECT_TRUE(s.append(ms100.data(), static_cast<unsigned>(ms100.size())));
  EXPECT_EQ(s.storedBytes(), 9600);
}

TEST(ExternalStreamTest, ClosedStreamTakesNothing) {
  auto s = make(48000, 1);
  const auto ms100 = tone(48000, 1, 100);
  s.close();
  EXPECT_FALSE(s.isValid());
  EXPECT_FALSE(s.append(ms100.data(), static_cast<unsigned>(ms100.size())));
  HXExternalAudioStream none(48000, 48000, 1, nullptr);
  EXPECT_FALSE(none.isValid());
  EXPECT_FALSE(none.append(ms100.data(), static_cast<unsigned>(ms100.size())));
}

TEST(ExternalStreamTest, VolumeIsAcceptedButNotApplied) {
  auto plain = make(44100, 2);
  auto halved = make(44100, 2);
  EXPECT_TRUE(halved.setVolume(0.5f));
  const auto in = tone(44100, 2, 100);
  ASSERT_TRUE(plain.append(in.data(), static_cast<unsigned>(in.size())));
  ASSERT_TRUE(halved.append(in.data(), static_cast<unsigned>(in.size())));
  std::vector<char> a(4800), b(4800);
  ASSERT_TRUE(plain.getData(a.data(), 4800));
  ASSERT_TRUE(halved.getData(b.data(), 4800));
  EXPECT_EQ(a, b);
  // The tone survives the resampling (not silence).
  int16_t peak = 0;
  for (size_t i = 0; i + 1 < a.size(); i += 2) {
    int16_t v;
    memcpy(&v, &a[i], 2);
    peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
  }
  EXPECT_GT(peak, 6000);
}

// The engine closes a stream (remove, Stop) on its own thread while the host
// may be appending: the close must not pull the resampler away mid-append.
TEST(ExternalStreamTest, CloseWaitsForAnAppendInProgress) {
  HXExternalAudioStream s(48000, 48000, 1, busyFactory);
  BusyResampler* impl = BusyResampler::last;
  ASSERT_NE(impl, nullptr);
  const auto in = tone(48000, 1, 10);
  std::thread host([&] { s.append(in.data(), static_cast<unsigned>(in.size())); });
  ASSERT_TRUE(hxtest::waitUntil([&] { return impl->entered.load(); }, 5000));
  s.close();
  host.join();
  EXPECT_FALSE(impl->closedWhileInside.load());
  EXPECT_FALSE(s.isValid());
}

TEST(ExternalStreamTest, HostAppendsWhileTheEngineCloses) {
  auto s = make(44100, 2);
  const auto in = tone(44100, 2, 10);
  std::atomic<int> appended{0};
  std::thread host([&] {
    for (int i = 0; i < 400; ++i) {
      if (s.append(in.data(), static_cast<unsigned>(in.size()))) appended += 1;
      char out[480];
      s.getData(out, sizeof(out));
    }
  });
  ASSERT_TRUE(hxtest::waitUntil([&] { return appended.load() > 3; }, 5000));
  s.close();
  host.join();
  EXPECT_FALSE(s.isValid());
  EXPECT_FALSE(s.append(in.data(), static_cast<unsigned>(in.size())));
}
