// The QML media player with the audio filter on a short tone file made with
// FFmpeg: frames reach the filter on the player's decode thread, the call's
// stream carries the tone, and once the filter is taken off the stream is
// removed. The pictures of colour clips follow the play clock, a seek shows
// the picture there, and damaged files end with an error. Sound goes to a
// private PulseAudio when one can start.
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
#include "support/qt/colour_clip.h"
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
  // Sound only: no picture at any time.
  EXPECT_TRUE(player->hasAudio());
  EXPECT_FALSE(player->hasVideo());
  EXPECT_TRUE(player->videoFrame().isNull());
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

namespace {

using qortest::ClipKind;
using qortest::clipHueAt;
using qortest::Hue;
using qortest::hueAt;
using qortest::hueName;

// What a window bound to the player would show: each new picture with the
// player's position when it came.
struct Shown {
  int position;
  Hue hue;
};

class PicturePlayerTest : public PlayerTest {
 protected:
  QString clip(const char* name, ClipKind kind, bool indexFirst = false) {
    const QString file = dir_.filePath(name);
    return qortest::makeColourClip(file, kind, indexFirst) ? file : QString();
  }
  void watch(QtAV::QmlAVPlayer& player) {
    QObject::connect(&player, &QtAV::QmlAVPlayer::videoFrameChanged, [this, &player] {
      if (!player.videoFrame().isNull()) shown_.push_back({player.position(), hueAt(player.videoFrame())});
    });
    QObject::connect(&player, &QtAV::QmlAVPlayer::stopped, [this] { ended_ = true; });
  }
  // Each picture has the colour of the time it was shown at, away from the
  // changes of colour.
  void expectInStep() {
    for (const Shown& s : shown_) {
      const int fromChange = std::min(std::abs(s.position - 1000), std::abs(s.position - 2000));
      if (fromChange > 80) {
        EXPECT_EQ(hueName(s.hue), hueName(clipHueAt(s.position))) << "at " << s.position << " ms";
      }
    }
  }
  std::vector<Hue> huesInOrder() const {
    std::vector<Hue> order;
    for (const Shown& s : shown_)
      if (order.empty() || order.back() != s.hue) order.push_back(s.hue);
    return order;
  }

  std::vector<Shown> shown_;
  bool ended_ = false;
};

// Played through, with and without sound (the sound device's clock or the
// steady one): red, green, blue each at its time, the last picture stays.
TEST_F(PicturePlayerTest, PicturesFollowThePlayClock) {
  for (const auto kind : {ClipKind::PictureAndSound, ClipKind::PictureOnly}) {
    const bool sound = kind == ClipKind::PictureAndSound;
    SCOPED_TRACE(sound ? "with sound" : "pictures only");
    shown_.clear();
    ended_ = false;
    QtAV::QmlAVPlayer player;
    watch(player);
    player.setSource(QUrl::fromLocalFile(clip(sound ? "colours.mp4" : "silent.mp4", kind)));
    player.play();
    ASSERT_TRUE(qortest::waitFor([&] { return ended_; }, 30000));
    EXPECT_TRUE(player.hasVideo());
    EXPECT_EQ(player.hasAudio(), sound);
    EXPECT_EQ(player.error(), QtAV::QmlAVPlayer::NoError) << player.errorString().toStdString();
    EXPECT_EQ(player.duration(), 3000);
    EXPECT_EQ(player.position(), 3000);
    // Late pictures may be dropped under load, not most of them.
    EXPECT_GT(shown_.size(), 20u);
    expectInStep();
    EXPECT_EQ(huesInOrder(), (std::vector<Hue>{Hue::Red, Hue::Green, Hue::Blue}));
    EXPECT_EQ(hueName(hueAt(player.videoFrame())), hueName(Hue::Blue));
    // Stopped: the picture goes.
    player.stop();
    EXPECT_TRUE(player.videoFrame().isNull());
  }
}

// A seek shows the picture at the target, also when the key picture it
// decodes from has another colour; while paused the picture and the time
// hold there, and play goes on from it.
TEST_F(PicturePlayerTest, SeekLandsOnThePictureThere) {
  struct Case {
    const char* name;
    bool paused;
    int to;
  };
  const Case cases[] = {
      {"paused, between the key pictures", true, 1500},
      {"paused, after the second key picture", true, 2500},
      {"paused, back to the start", true, 200},
      {"playing, between the key pictures", false, 1500},
  };
  const QString file = clip("colours.mp4", ClipKind::PictureAndSound);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shown_.clear();
    ended_ = false;
    QtAV::QmlAVPlayer player;
    watch(player);
    player.setSource(QUrl::fromLocalFile(file));
    // A start past the first picture, so that a seek back shows a change.
    player.seek(700);
    player.play();
    ASSERT_TRUE(qortest::waitFor([&] { return !shown_.empty(); }, 20000));
    if (c.paused) {
      player.pause();
      EXPECT_EQ(player.playbackState(), QtAV::QmlAVPlayer::PausedState);
    }
    const size_t before = shown_.size();
    player.seek(c.to);
    ASSERT_TRUE(qortest::waitFor([&] { return shown_.size() > before; }, 20000));
    // The first picture after the seek is the one at the target.
    EXPECT_EQ(hueName(shown_[before].hue), hueName(clipHueAt(c.to)));
    EXPECT_GE(shown_[before].position, c.to);
    if (c.paused) {
      // Held: no other picture, the time stays.
      const QImage held = player.videoFrame();
      qortest::waitFor([] { return false; }, 400);
      EXPECT_EQ(shown_.size(), before + 1);
      EXPECT_EQ(player.position(), c.to);
      EXPECT_EQ(player.videoFrame().cacheKey(), held.cacheKey());
      player.play();
    }
    ASSERT_TRUE(qortest::waitFor([&] { return ended_; }, 30000));
    expectInStep();
    // From the target on, no picture from before it.
    for (size_t i = before; i < shown_.size(); ++i) EXPECT_GE(shown_[i].position, c.to) << i;
    EXPECT_EQ(hueName(hueAt(player.videoFrame())), hueName(Hue::Blue));
  }
}

// Files that cannot be played, or only in part: an error saying which,
// the end reported, no crash; what could be played was.
TEST_F(PicturePlayerTest, DamagedFilesEndWithAnError) {
  const QString whole = clip("colours.mp4", ClipKind::PictureAndSound);
  const QString indexed = clip("indexed.mp4", ClipKind::PictureAndSound, true);
  ASSERT_FALSE(whole.isEmpty());
  ASSERT_FALSE(indexed.isEmpty());
  QFile junk(dir_.filePath("junk.mp4"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(4096, '\x5a'));
  junk.close();
  ASSERT_TRUE(qortest::writeCutCopy(whole, dir_.filePath("cut.mp4"), 0.5));
  ASSERT_TRUE(qortest::writeCutCopy(indexed, dir_.filePath("cut_indexed.mp4"), 0.5));
  struct Case {
    const char* file;
    int error;
    bool playsSome;
  };
  const Case cases[] = {
      {"missing.mp4", QtAV::QmlAVPlayer::ResourceError, false},
      {"junk.mp4", QtAV::QmlAVPlayer::FormatError, false},
      // Cut before the index at its end: nothing to play.
      {"cut.mp4", QtAV::QmlAVPlayer::FormatError, false},
      // The index first: the start plays, the rest is missing.
      {"cut_indexed.mp4", QtAV::QmlAVPlayer::FormatError, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    shown_.clear();
    ended_ = false;
    QtAV::QmlAVPlayer player;
    watch(player);
    player.setSource(QUrl::fromLocalFile(dir_.filePath(c.file)));
    player.play();
    ASSERT_TRUE(qortest::waitFor([&] { return ended_; }, 30000));
    EXPECT_EQ(player.error(), c.error) << player.errorString().toStdString();
    EXPECT_FALSE(player.errorString().isEmpty());
    EXPECT_EQ(player.playbackState(), QtAV::QmlAVPlayer::StoppedState);
    EXPECT_EQ(player.hasVideo(), c.playsSome);
    if (c.playsSome) {
      EXPECT_FALSE(shown_.empty());
      expectInStep();
      EXPECT_LT(player.position(), 3000);
    } else {
      EXPECT_TRUE(shown_.empty());
      EXPECT_FALSE(player.hasAudio());
    }
    // Another play starts clean and fails the same way.
    ended_ = false;
    player.play();
    ASSERT_TRUE(qortest::waitFor([&] { return ended_; }, 30000));
    EXPECT_EQ(player.error(), c.error);
  }
}

// The pictures decoded ahead wait in a bounded queue: a few by count, and
// a byte budget that one picture alone may pass; the one due is the newest
// whose time has come.
TEST(PictureQueueTest, BoundedAndGivesTheDuePicture) {
  QtAV::PictureQueue q;
  const QImage small(16, 16, QImage::Format_RGB32);
  const auto bytes = static_cast<size_t>(small.sizeInBytes());
  for (size_t i = 0; i < QtAV::PictureQueue::kMaxPictures; ++i) {
    ASSERT_TRUE(q.waitRoom(bytes, 0)) << i;
    q.push({int64_t(i) * 40, small});
  }
  EXPECT_FALSE(q.waitRoom(bytes, 5));
  QImage out;
  EXPECT_FALSE(q.takeDue(-1, &out));
  // At 100 ms the pictures of 0, 40 and 80 ms are due: the last is shown.
  const QImage marked = [] {
    QImage m(8, 8, QImage::Format_RGB32);
    m.fill(Qt::red);
    return m;
  }();
  q.clear();
  q.push({0, small});
  q.push({40, small});
  q.push({80, marked});
  q.push({120, small});
  ASSERT_TRUE(q.takeDue(100, &out));
  EXPECT_EQ(out.cacheKey(), marked.cacheKey());
  EXPECT_EQ(q.size(), 1u);
  // Bytes: one huge picture fits an empty queue, nothing beside it.
  q.clear();
  QImage big(4096, 3200, QImage::Format_RGB32);
  ASSERT_GT(static_cast<size_t>(big.sizeInBytes()), QtAV::PictureQueue::kMaxBytes);
  EXPECT_TRUE(q.waitRoom(static_cast<size_t>(big.sizeInBytes()), 0));
  q.push({0, big});
  EXPECT_FALSE(q.waitRoom(bytes, 0));
}

}  // namespace
