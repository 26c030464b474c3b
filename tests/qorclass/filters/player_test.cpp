// The QML media player with the audio filter on a short tone file made with
// FFmpeg: frames reach the filter on the player's audio thread, the call's
// stream carries the tone, and once the filter is taken off the stream is
// removed. Sound goes to a private PulseAudio when one can start.
#include "qorclass/QLAudioQMLFilter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QThread>
#include <QtAV/QmlAVPlayer.h>
#include <cmath>
#include <condition_variable>
#include <cstring>

#include "qorclass/mgrs/QLCallMgr.h"
#include "support/call_manager_fake.h"
#include "support/qt/external_audio_fake.h"
#include "support/pulse_fixture.h"
#include "support/qt/qt_wait.h"
#include "zrmkit/audio/audio_signals.h"
#include "zrmkit/audio/HXExternalAudioStream.h"

namespace {

using ToneStream = hxtest::RecordingAudioStream;
using ToneCallManager = hxtest::AudioStreamCallManager;

// Strength of one frequency in mono s16 PCM relative to the signal's power
// (Goertzel); near 1 for a pure tone at that frequency.
double toneShare(const QByteArray& pcm, int rate, double hz) {
  const int n = pcm.size() / 2;
  if (n == 0) return 0;
  const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
  double energy = 0;
  for (int i = 0; i < n; ++i) energy += double(s[i]) * s[i];
  // goertzel() is normalised by n^2; a pure tone's power is n/2 times its energy.
  return energy > 0 ? 2.0 * n * audiotest::goertzel(s, n, rate, hz) / energy : 0;
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    tone_ = dir_.filePath("tone.wav");
    const int rc = QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "sine=frequency=1300:sample_rate=44100:duration=1", "-ac", "1",
                                                tone_});
    ASSERT_EQ(rc, 0);
    std::string why;
    if (hxtest::PrivatePulseServer::binaryAvailable()) {
      ASSERT_TRUE(pulse_.start(&why)) << why;
    }
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    static bool registered = false;
    if (!registered) {
      qmlRegisterType<QLAudioQMLFilter>("QLAudioQMLFilter", 1, 0, "QLAudioQMLFilter");
      qmlRegisterAnonymousType<QtAV::AudioFilter>("QtAV", 1);
      qmlRegisterType<QtAV::QmlAVPlayer>("QtAV", 1, 7, "MediaPlayer");
      registered = true;
    }
  }
  void TearDown() override {
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }

  QTemporaryDir dir_;
  QString tone_;
  hxtest::PrivatePulseServer pulse_;
  std::shared_ptr<ToneCallManager> cm_ = std::make_shared<ToneCallManager>();
};

TEST_F(PlayerTest, QmlPlayerFeedsTheToneIntoTheCall) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(QStringLiteral(R"(
import QtQuick 2.12
import QtAV 1.7
import QLAudioQMLFilter 1.0
MediaPlayer {
  source: "%1"
  audioFilters: [ QLAudioQMLFilter { volume: 1.0 } ]
}
)").arg(QUrl::fromLocalFile(tone_).toString()).toUtf8(), QUrl());
  std::unique_ptr<QObject> obj(component.create());
  ASSERT_TRUE(obj) << component.errorString().toStdString();
  auto* player = qobject_cast<QtAV::QmlAVPlayer*>(obj.get());
  ASSERT_TRUE(player);
  QQmlListReference filters(player, "audioFilters");
  ASSERT_EQ(filters.count(), 1);

  bool ended = false;
  QObject::connect(player, &QtAV::QmlAVPlayer::stopped, [&] { ended = true; });
  player->play();
  ASSERT_TRUE(qortest::waitFor([&] { return ended; }, 20000));

  ASSERT_EQ(cm_->added.size(), 1u);
  EXPECT_EQ(cm_->added[0], std::make_pair(44100, 1));
  const QByteArray pcm = cm_->stream->taken();
  // One second of mono s16, as decoded.
  EXPECT_NEAR(pcm.size(), 44100 * 2, 4096);
  EXPECT_GT(toneShare(pcm, 44100, 1300), 0.9);
  EXPECT_LT(toneShare(pcm, 44100, 700), 0.01);
  EXPECT_FALSE(cm_->stream->threads.contains(QThread::currentThread()));
  EXPECT_FALSE(player->isPlaying());
  obj.reset();
  EXPECT_EQ(cm_->removed, std::vector<int>{3});
}

// Counts the frames the player decodes and holds the audio thread on one of
// them until the test lets it go.
class GateFilter : public QtAV::AudioFilter {
 public:
  explicit GateFilter(int holdAt) : holdAt_(holdAt) {}
  int frames() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
  }
  bool waitHeld() {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(15), [&] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> g(mu_);
    released_ = true;
    cv_.notify_all();
  }

 protected:
  void process(QtAV::Statistics*, QtAV::AudioFrame*) override {
    std::unique_lock<std::mutex> g(mu_);
    if (++frames_ != holdAt_) return;
    held_ = true;
    cv_.notify_all();
    cv_.wait_for(g, std::chrono::seconds(15), [&] { return released_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int frames_ = 0;
  const int holdAt_;
  bool held_ = false;
  bool released_ = false;
};

TEST_F(PlayerTest, FilterTakenOffMidPlayEndsItsStream) {
  QtAV::QmlAVPlayer player;
  GateFilter gate(3);
  auto* filter = new QLAudioQMLFilter;
  player.addAudioFilter(&gate);
  player.addAudioFilter(filter);
  player.setSource(QUrl::fromLocalFile(tone_));
  bool ended = false;
  QObject::connect(&player, &QtAV::QmlAVPlayer::stopped, [&] { ended = true; });
  player.play();
  // Paused on the third frame: the filter has had three.
  ASSERT_TRUE(gate.waitHeld());
  player.pause();
  gate.release();
  player.removeAudioFilter(filter);
  delete filter;
  EXPECT_EQ(cm_->removed, std::vector<int>{3});
  const int sent = cm_->stream->taken().size();
  EXPECT_GT(sent, 0);
  const int framesBefore = gate.frames();

  // The rest of the file plays without the call's stream.
  player.play();
  ASSERT_TRUE(qortest::waitFor([&] { return ended; }, 20000));
  EXPECT_GT(gate.frames(), framesBefore);
  EXPECT_EQ(cm_->stream->taken().size(), sent);
  player.removeAudioFilter(&gate);
}

// Pause, seek and the times a window shows: a seek made while paused moves
// the play point, and only the rest of the file reaches the call.
TEST_F(PlayerTest, SeekWhilePausedPlaysOnlyTheRest) {
  QtAV::QmlAVPlayer player;
  GateFilter gate(2);
  auto* filter = new QLAudioQMLFilter;
  filter->setVolume(1.0);
  player.addAudioFilter(&gate);
  player.addAudioFilter(filter);
  player.setSource(QUrl::fromLocalFile(tone_));
  std::vector<int> states;
  QObject::connect(&player, &QtAV::QmlAVPlayer::playbackStateChanged, [&] { states.push_back(player.playbackState()); });
  bool ended = false;
  QObject::connect(&player, &QtAV::QmlAVPlayer::stopped, [&] { ended = true; });
  player.play();
  ASSERT_TRUE(gate.waitHeld());
  player.pause();
  gate.release();
  EXPECT_TRUE(qortest::waitFor([&] { return player.duration() == 1000; }, 5000)) << player.duration();
  const int before = cm_->stream->taken().size();
  player.seek(750);
  EXPECT_EQ(player.position(), 750);
  QThread::msleep(200);
  QCoreApplication::processEvents();
  EXPECT_EQ(player.position(), 750);  // paused: it stays
  EXPECT_EQ(player.playbackState(), QtAV::QmlAVPlayer::PausedState);
  player.play();
  ASSERT_TRUE(qortest::waitFor([&] { return ended; }, 20000));
  // About 250 ms of mono s16 after the seek (plus the frames decoded before
  // the pause took hold), not the 750 ms that were skipped.
  const int after = cm_->stream->taken().size() - before;
  EXPECT_NEAR(after, 44100 * 2 / 4, 44100 * 2 / 10) << after;
  EXPECT_EQ(player.position(), 1000);
  EXPECT_EQ(states, (std::vector<int>{1, 2, 1, 0}));
  // Played to the end: the next play starts again from the beginning.
  ended = false;
  player.play();
  EXPECT_TRUE(qortest::waitFor([&] { return player.position() > 0 && player.position() < 1000; }, 5000));
  player.stop();
  EXPECT_EQ(player.position(), 0);
  player.removeAudioFilter(filter);
  delete filter;
  player.removeAudioFilter(&gate);
}

TEST_F(PlayerTest, UnreadableSourceEndsWithoutFrames) {
  QtAV::QmlAVPlayer player;
  QLAudioQMLFilter filter;
  player.addAudioFilter(&filter);
  player.setSource(QUrl::fromLocalFile(dir_.filePath("missing.wav")));
  bool ended = false;
  QObject::connect(&player, &QtAV::QmlAVPlayer::stopped, [&] { ended = true; });
  player.play();
  ASSERT_TRUE(qortest::waitFor([&] { return ended; }));
  EXPECT_TRUE(cm_->added.empty());
  player.removeAudioFilter(&filter);
}

}  // namespace
