// The media players' audio filter on hand-made frames, with a recording call
// manager whose external stream keeps what it was given: the samples the
// call receives, what the local player is left with, the stream's life and
// the dump file.
#include "qorclass/QLAudioQMLFilter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtAV/AudioFrame.h>
#include <QtAV/Statistics.h>
#include <cstring>
#include <vector>

#include "qorclass/mgrs/QLCallMgr.h"
#include "support/call_manager_fake.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmkit/audio/HXExternalAudioStream.h"

namespace {

class FakeStream : public HXExternalAudioStreamProtocol {
 public:
  bool append(const uint8_t* data, unsigned len) override {
    std::lock_guard<std::mutex> g(mu);
    ++appends;
    if (!accept) return false;
    bytes.append(reinterpret_cast<const char*>(data), static_cast<int>(len));
    return true;
  }
  bool setVolume(float) override { return true; }
  void clean() override {}
  void close() override {}
  bool isValid() override { return valid; }
  int getStreamIndex() override { return 7; }

  std::mutex mu;
  QByteArray bytes;
  int appends = 0;
  bool valid = true;
  bool accept = true;
};

class StreamCallManager : public hxtest::RecordingCallManager {
 public:
  std::shared_ptr<HXExternalAudioStreamProtocol> addExternalAudioStream(int rate, int channels) override {
    added.push_back({rate, channels});
    return stream;
  }
  void removeExternalAudioStream(int index) override { removed.push_back(index); }

  std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
  std::vector<std::pair<int, int>> added;
  std::vector<int> removed;
};

// The filter's process() as the player calls it.
void run(QLAudioQMLFilter& f, QtAV::Statistics* st, QtAV::AudioFrame* frame) { f.apply(st, frame); }

QtAV::AudioFormat format(QtAV::AudioFormat::SampleFormat sf, int channels, int rate) {
  QtAV::AudioFormat fmt;
  fmt.setSampleFormat(sf);
  fmt.setChannels(channels);
  fmt.setSampleRate(rate);
  return fmt;
}

QtAV::AudioFrame s16Frame(const std::vector<int16_t>& samples, int channels, int rate = 48000) {
  QByteArray data(reinterpret_cast<const char*>(samples.data()), static_cast<int>(samples.size() * 2));
  return QtAV::AudioFrame(data, format(QtAV::AudioFormat::SampleFormat_Signed16, channels, rate));
}

QtAV::Statistics stats(int channels, int rate) {
  QtAV::Statistics st;
  st.audio_only.channels = channels;
  st.audio_only.sample_rate = rate;
  return st;
}

std::vector<int16_t> samplesOf(const QByteArray& b) {
  std::vector<int16_t> out(static_cast<size_t>(b.size() / 2));
  if (!out.empty()) memcpy(out.data(), b.constData(), out.size() * 2);
  return out;
}

bool silent(const QtAV::AudioFrame& f) {
  const QByteArray d = f.data();
  return !d.isEmpty() && d.count('\0') == d.size();
}

class AudioFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  }
  void TearDown() override {
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }

  std::shared_ptr<StreamCallManager> cm_ = std::make_shared<StreamCallManager>();
};

TEST_F(AudioFilterTest, VolumeScalesTruncatesAndSaturates) {
  using SF = QtAV::AudioFormat;
  struct Case {
    const char* name;
    double volume;
    QtAV::AudioFrame frame;
    std::vector<int16_t> sent;
  };
  // Float planar: the conversion to packed s16 comes first.
  QByteArray fl(4 * 4, '\0');
  const float left[] = {0.5f, -0.25f}, right[] = {-0.5f, 1.0f};
  memcpy(fl.data(), left, 8);
  memcpy(fl.data() + 8, right, 8);
  const Case cases[] = {
      {"0.5 truncates toward zero", 0.5, s16Frame({-3, 3, 32767, -32768}, 2), {-1, 1, 16383, -16384}},
      {"1.0 passes unchanged", 1.0, s16Frame({-3, 3, 32767, -32768}, 2), {-3, 3, 32767, -32768}},
      {"2.0 clips loud samples", 2.0, s16Frame({1000, -1000, 20000, -20000, 32767, -32768}, 2),
       {2000, -2000, 32767, -32768, 32767, -32768}},
      {"float planar converted first", 1.0, QtAV::AudioFrame(fl, format(SF::SampleFormat_FloatPlanar, 2, 48000)),
       {16384, -16384, -8192, 32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cm_->stream->bytes.clear();
    QLAudioQMLFilter filter;
    filter.setVolume(c.volume);
    QtAV::Statistics st = stats(2, 48000);
    QtAV::AudioFrame frame = c.frame;
    run(filter, &st, &frame);
    EXPECT_EQ(samplesOf(cm_->stream->bytes), c.sent);
    EXPECT_TRUE(silent(frame));
  }
}

TEST_F(AudioFilterTest, StreamFormatAndOutputChoice) {
  // A mono source asks for one channel, once, whatever later frames say.
  {
    QLAudioQMLFilter filter;
    QtAV::Statistics mono = stats(1, 44100);
    for (int i = 0; i < 3; ++i) {
      QtAV::AudioFrame frame = s16Frame({100, 200, 300}, 1, 44100);
      run(filter, &mono, &frame);
    }
    QtAV::Statistics stereo = stats(2, 48000);
    QtAV::AudioFrame frame = s16Frame({100, 200}, 2);
    run(filter, &stereo, &frame);
    ASSERT_EQ(cm_->added.size(), 1u);
    EXPECT_EQ(cm_->added[0], std::make_pair(44100, 1));
    EXPECT_EQ(cm_->stream->appends, 4);
    // Another output after the first frame is ignored: still the call's.
    filter.setOutput("local");
    EXPECT_EQ(filter.output(), "zrmkkit");
    QtAV::AudioFrame later = s16Frame({100, 200}, 2);
    run(filter, &stereo, &later);
    EXPECT_TRUE(silent(later));
    EXPECT_TRUE(cm_->removed.empty());
  }
  // Gone with the filter.
  EXPECT_EQ(cm_->removed, std::vector<int>{7});

  // Another output before the first frame: no stream, the sound stays.
  cm_->added.clear();
  QLAudioQMLFilter local;
  local.setOutput("speaker");
  QtAV::Statistics st = stats(2, 48000);
  QtAV::AudioFrame frame = s16Frame({1000, -1000}, 2);
  run(local, &st, &frame);
  EXPECT_TRUE(cm_->added.empty());
  EXPECT_EQ(samplesOf(frame.data()), (std::vector<int16_t>{1000, -1000}));
}

TEST_F(AudioFilterTest, DumpHoldsExactlyThePushedBytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The folder does not exist at first: the open is tried again later.
  const QString path = dir.filePath("later/dump.pcm");
  {
    QLAudioQMLFilter filter;
    filter.setDumpPath(path);
    QtAV::Statistics st = stats(2, 48000);
    QtAV::AudioFrame first = s16Frame({10, 20}, 2);
    run(filter, &st, &first);
    EXPECT_TRUE(silent(first));
    ASSERT_TRUE(QDir(dir.path()).mkpath("later"));
    const QByteArray sentBefore = cm_->stream->bytes;
    for (int i = 0; i < 3; ++i) {
      QtAV::AudioFrame frame = s16Frame({int16_t(100 * i), int16_t(-7 * i), 32767, -3}, 2);
      run(filter, &st, &frame);
    }
    // Frozen once open.
    filter.setDumpPath(dir.filePath("other.pcm"));
    EXPECT_EQ(filter.dumpPath(), path);
    ASSERT_EQ(cm_->added.size(), 1u);
    cm_->stream->bytes.remove(0, sentBefore.size());
  }
  // The filter is gone: its dump is closed and complete.
  QFile dump(path);
  ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
  EXPECT_EQ(dump.readAll(), cm_->stream->bytes);
  EXPECT_FALSE(QFile::exists(dir.filePath("other.pcm")));
}

TEST_F(AudioFilterTest, WithoutAUsableStreamTheSoundStaysAndFailureIsRateLimited) {
  struct Case {
    const char* name;
    bool callManager;
    bool valid;
  };
  const Case cases[] = {
      {"no call manager", false, true},
      {"invalid stream", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QLCallMgr::destroyInstance();
    auto cm = std::make_shared<StreamCallManager>();
    cm->stream->valid = c.valid;
    QLCallMgr::setKitFactory([cm, with = c.callManager] {
      return std::unique_ptr<HXKit>(new hxtest::RecordingKit(with ? cm : nullptr));
    });
    hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
    QLAudioQMLFilter filter;
    filter.setVolume(1.0);
    QtAV::Statistics st = stats(2, 48000);
    auto frames = [&](int n) {
      for (int i = 0; i < n; ++i) {
        QtAV::AudioFrame frame = s16Frame({1234, -1234}, 2);
        run(filter, &st, &frame);
        EXPECT_EQ(samplesOf(frame.data()), (std::vector<int16_t>{1234, -1234}));
      }
    };
    testing::internal::CaptureStdout();
    frames(20);
    clock.advance(999);
    frames(5);
    clock.advance(1);
    frames(5);
    const std::string out = hxtest::capturedStdout();
    EXPECT_EQ(out, "proc fail audio\nproc fail audio\n");
    EXPECT_EQ(cm->stream->appends, 0);
  }
}

TEST_F(AudioFilterTest, RefusedAppendsAreDroppedAndBadFramesIgnored) {
  cm_->stream->accept = false;
  QLAudioQMLFilter filter;
  QtAV::Statistics st = stats(2, 48000);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) {
    QtAV::AudioFrame frame = s16Frame({500, 500}, 2);
    run(filter, &st, &frame);
    EXPECT_TRUE(silent(frame));
  }
  EXPECT_EQ(hxtest::capturedStdout(), "");
  EXPECT_EQ(cm_->stream->appends, 3);

  // Null and empty frames, and a player that reports no format.
  run(filter, &st, nullptr);
  QtAV::AudioFrame empty;
  run(filter, &st, &empty);
  EXPECT_EQ(cm_->stream->appends, 3);
  QtAV::AudioFrame frame = s16Frame({500, 500}, 2);
  run(filter, nullptr, &frame);
  EXPECT_EQ(cm_->stream->appends, 4);
}

}  // namespace
