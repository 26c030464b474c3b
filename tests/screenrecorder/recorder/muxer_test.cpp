// The recording writer driven with encoded frames made here (libx264 with
// its parameter sets in every key frame) and PCM: when the file opens, what
// it holds by ffprobe, which containers the path gives, and the input it
// refuses.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "screenrecorder/muxer/ffmpeg_mux.h"
#include "screenrecorder/muxer/zrmmuxer.h"
#include "support/log_capture.h"
#include "support/media_probe.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

namespace fs = std::filesystem;

// Encoded H.264 frames of a flat picture: a key frame every `gop` frames,
// each key frame led by its SPS and PPS.
std::vector<std::vector<uint8_t>> h264Frames(int count, int gop, int w = 320, int h = 240) {
  std::vector<std::vector<uint8_t>> out;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return out;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = w;
  c->height = h;
  c->time_base = AVRational{1, 25};
  c->framerate = AVRational{25, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = gop;
  c->max_b_frames = 0;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "x264-params", "keyint_min=1:scenecut=0", 0);
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return out;
  }
  AVFrame* f = av_frame_alloc();
  f->format = c->pix_fmt;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  for (int i = 0; i < count; ++i) {
    av_frame_make_writable(f);
    for (int y = 0; y < h; ++y) std::fill_n(f->data[0] + y * f->linesize[0], w, static_cast<uint8_t>(100 + i % 50));
    for (int y = 0; y < h / 2; ++y) {
      std::fill_n(f->data[1] + y * f->linesize[1], w / 2, 128);
      std::fill_n(f->data[2] + y * f->linesize[2], w / 2, 128);
    }
    f->pts = i;
    f->pict_type = i % gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    avcodec_send_frame(c, f);
    while (avcodec_receive_packet(c, p) == 0) {
      out.emplace_back(p->data, p->data + p->size);
      av_packet_unref(p);
    }
  }
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return out;
}

std::shared_ptr<ZRMVideoFrameContext> contextOf(bool key) {
  auto c = std::make_shared<ZRMVideoFrameContext>();
  if (key) c->flags |= 1;
  return c;
}

// 10 ms of a 440 Hz tone, 16-bit mono at 48 kHz.
shared_const_buffer tone10ms(int index) {
  std::vector<uint8_t> pcm(960);
  for (int i = 0; i < 480; ++i) {
    const double t = (index * 480 + i) / 48000.0;
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
    pcm[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(s & 0xFF);
    pcm[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return shared_const_buffer(std::move(pcm));
}

class RecordingWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override { dir = hxtest::makeTempDir("muxer") + "/"; }
  void TearDown() override { fs::remove_all(dir); }

  // A started writer for the path, as the recording manager sets it up.
  static std::shared_ptr<ZRMMuxer> started(const std::string& path) {
    auto w = std::static_pointer_cast<ZRMMuxer>(ZRMMuxerAdapter::init());
    w->setFilePath(path);
    w->setAudioSampleRate(48000);
    w->setAudioChannels(1);
    w->setAudioFrameSize(480);
    w->setVideoSize(320, 240);
    w->setFrameRate(25);
    EXPECT_EQ(w->start(), 0);
    return w;
  }
  // Frames at 40 ms steps from base with 10 ms audio between them, audio
  // first in each step.
  static void feed(ZRMMuxer& w, const std::vector<std::vector<uint8_t>>& frames, int gop, int64_t base,
                   int firstIndex = 0) {
    for (size_t i = 0; i < frames.size(); ++i) {
      const int64_t t = base + static_cast<int64_t>(firstIndex + i) * 40;
      for (int a = 0; a < 4; ++a) w.onAudioFrameReady(tone10ms(static_cast<int>((firstIndex + i) * 4 + a)), t + a * 10);
      w.encodeOutput(shared_const_buffer(frames[i].data(), frames[i].size()),
                     contextOf((firstIndex + static_cast<int>(i)) % gop == 0), t, t);
    }
  }

  std::string dir;
};

TEST_F(RecordingWriter, FileHoldsKeyFrameFirstAndBothStreams) {
  const auto frames = h264Frames(100, 25);
  ASSERT_EQ(frames.size(), 100u);
  const std::string path = dir + "class.mp4";
  auto w = started(path);
  hxtest::LogCapture log;
  // Audio and a picture before the first key frame are dropped.
  w->onAudioFrameReady(tone10ms(0), 900);
  w->encodeOutput(shared_const_buffer(frames[1].data(), frames[1].size()), contextOf(false), 960, 960);
  EXPECT_FALSE(w->isWriting());
  feed(*w, frames, 25, 1000);
  EXPECT_TRUE(w->isWriting());
  EXPECT_TRUE(log.contains("zero pts from video: 1000"));
  w->stop();
  EXPECT_FALSE(w->isRunning());

  const auto p = hxtest::MediaProbe::run(path);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_NE(p.format.find("mp4"), std::string::npos) << p.format;
  const auto* v = p.stream("video");
  const auto* a = p.stream("audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->codec, "h264");
  EXPECT_EQ(v->width, 320);
  EXPECT_EQ(a->codec, "aac");
  EXPECT_EQ(a->sampleRate, 48000);
  EXPECT_EQ(a->channels, 1);
  ASSERT_FALSE(p.all.empty());
  EXPECT_EQ(p.all.front().stream, v->index) << "the file starts with the key frame";
  EXPECT_TRUE(p.all.front().key);
  EXPECT_DOUBLE_EQ(p.all.front().ptsSec, 0.0);
  for (int s : {v->index, a->index}) {
    const auto pk = p.packets(s);
    for (size_t i = 1; i < pk.size(); ++i) EXPECT_GT(pk[i].ptsSec, pk[i - 1].ptsSec) << "stream " << s << " #" << i;
  }
  EXPECT_NEAR(v->durationSec, a->durationSec, 0.1);
  EXPECT_NEAR(v->durationSec, 4.0, 0.1);
}

TEST_F(RecordingWriter, ContainersByPath) {
  const auto frames = h264Frames(30, 10);
  struct Case {
    std::string name;
    bool written;
    const char* format;  // piece of ffprobe's format name
  };
  const std::vector<Case> cases = {
      {"a.mkv", true, "matroska"},
      {"a.flv", true, "flv"},
      {"rec_mp4.data", true, "mp4"},
      {"x.rec", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hxtest::LogCapture log;
    auto w = started(dir + c.name);
    feed(*w, frames, 10, 5000);
    EXPECT_EQ(w->isWriting(), c.written);
    w->stop();
    if (!c.written) {
      EXPECT_TRUE(log.contains("输出格式暂不支持"));
      EXPECT_FALSE(fs::exists(dir + c.name));
      continue;
    }
    const auto p = hxtest::MediaProbe::run(dir + c.name);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_NE(p.format.find(c.format), std::string::npos) << p.format;
    ASSERT_TRUE(p.stream("audio"));
    EXPECT_EQ(p.stream("video")->codec, "h264");
  }
}

TEST_F(RecordingWriter, NoFileWithoutAKeyFrameWithParameterSets) {
  const auto frames = h264Frames(30, 30);
  // Only the frames after the key frame, then a key frame without its
  // parameter sets (the IDR slice alone).
  auto w = started(dir + "none.mp4");
  feed(*w, std::vector<std::vector<uint8_t>>(frames.begin() + 1, frames.end()), 1000, 0, 1);
  std::vector<uint8_t> idr;
  const auto& k = frames[0];
  for (size_t i = 0; i + 4 < k.size(); ++i) {
    if (k[i] == 0 && k[i + 1] == 0 && k[i + 2] == 1 && (k[i + 3] & 0x1F) == 5) {
      idr.assign(k.begin() + static_cast<std::ptrdiff_t>(i), k.end());
      idr.insert(idr.begin(), 0);
      break;
    }
  }
  ASSERT_FALSE(idr.empty());
  w->encodeOutput(shared_const_buffer(idr.data(), idr.size()), contextOf(true), 2000, 2000);
  EXPECT_FALSE(w->isWriting());
  w->stop();
  EXPECT_FALSE(fs::exists(dir + "none.mp4"));
}

// The folder is missing at the first key frame and there at the next: the
// file opened then still gets sound.
TEST_F(RecordingWriter, LaterKeyFrameOpensTheFileWithSound) {
  const auto frames = h264Frames(60, 20);
  const std::string sub = dir + "later/";
  auto w = started(sub + "rec.mp4");
  hxtest::LogCapture log;
  feed(*w, std::vector<std::vector<uint8_t>>(frames.begin(), frames.begin() + 20), 20, 0);
  EXPECT_FALSE(w->isWriting());
  EXPECT_TRUE(log.contains("error init mux."));
  fs::create_directories(sub);
  feed(*w, std::vector<std::vector<uint8_t>>(frames.begin() + 20, frames.end()), 20, 0, 20);
  EXPECT_TRUE(w->isWriting());
  w->stop();
  const auto p = hxtest::MediaProbe::run(sub + "rec.mp4");
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_TRUE(p.stream("audio")) << "the audio encoder outlived the failed open";
  EXPECT_GT(p.packets(p.stream("audio")->index).size(), 50u);
  EXPECT_NEAR(p.stream("video")->durationSec, 1.6, 0.1);
}

TEST_F(RecordingWriter, RefusesWhatDoesNotFitAndFramesOutsideTheRun) {
  hxtest::LogCapture log;
  auto idle = std::static_pointer_cast<ZRMMuxer>(ZRMMuxerAdapter::init());
  idle->onAudioFrameReady(tone10ms(0), 0);
  idle->onVideoFrameReady(nullptr, nullptr);
  EXPECT_EQ(log.count("muxer is not running."), 2u);
  idle->setFilePath("");
  EXPECT_EQ(idle->prepare(), -2);
  idle->setFilePath(dir + "x.mp4");
  idle->setVideoSize(0, 240);
  EXPECT_EQ(idle->prepare(), -2);

  // The encoder's key-frame distance is eight times the frame rate.
  auto w = std::static_pointer_cast<ZRMMuxer>(ZRMMuxerAdapter::init(dir + "big.mp4", 48000, 1, 1, 480, 128000, 320,
                                                                    240, 0, 400000, 800000, 25, 50,
                                                                    VideoCodecCategory_H264));
  ASSERT_TRUE(w->isRunning());
  ASSERT_TRUE(w->videoEncoder());
  EXPECT_EQ(w->videoEncoder()->getGopSize(), 200);
  EXPECT_EQ(w->getGopSize(), 50);

  // A key frame whose SPS is 300 bytes (it follows the real one and takes
  // its place): the writer keeps 256.
  const auto frames = h264Frames(2, 1);
  std::vector<uint8_t> bigSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
  bigSps.resize(bigSps.size() + 300, 0x5A);
  std::vector<uint8_t> big = frames[0];
  size_t second = 0;
  for (size_t i = 4; i + 3 < big.size(); ++i) {
    if (big[i] == 0 && big[i + 1] == 0 && big[i + 2] == 1) {
      second = big[i - 1] == 0 ? i - 1 : i;
      break;
    }
  }
  ASSERT_GT(second, 0u);
  big.insert(big.begin() + static_cast<std::ptrdiff_t>(second), bigSps.begin(), bigSps.end());
  w->encodeOutput(shared_const_buffer(big.data(), big.size()), contextOf(true), 0, 0);
  EXPECT_FALSE(w->isWriting());
  EXPECT_TRUE(log.contains("parameter sets of "));

  // A PCM call longer than 16384 bytes is refused, not written.
  w->encodeOutput(shared_const_buffer(frames[0].data(), frames[0].size()), contextOf(true), 0, 0);
  ASSERT_TRUE(w->isWriting());
  std::vector<uint8_t> pcm(17000, 1);
  w->onAudioFrameReady(shared_const_buffer(pcm.data(), pcm.size()), 10);
  EXPECT_TRUE(log.contains("pcm of 17000 bytes"));
  w->stop();
  w->stop();  // stopped: nothing
  EXPECT_EQ(w->start(), 0) << "a stopped writer starts again";
  w->stop();
}

// Timestamps before the base: written one unit after the previous packet.
TEST_F(RecordingWriter, EarlyTimestampsStayIncreasing) {
  const auto frames = h264Frames(4, 4);
  // The SPS and PPS of the key frame in start-code form (what the writer
  // takes from a key frame; x264's SEI in between is left out).
  std::vector<uint8_t> sets;
  {
    const auto& k = frames[0];
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < k.size(); ++i) {
      if (k[i] == 0 && k[i + 1] == 0 && k[i + 2] == 1) starts.push_back(i + 3);
    }
    for (size_t u = 0; u < starts.size(); ++u) {
      const int type = k[starts[u]] & 0x1F;
      if (type != 7 && type != 8) continue;
      size_t end = u + 1 < starts.size() ? starts[u + 1] - 3 : k.size();
      while (end > starts[u] && k[end - 1] == 0) --end;
      sets.insert(sets.end(), {0, 0, 0, 1});
      sets.insert(sets.end(), k.begin() + static_cast<std::ptrdiff_t>(starts[u]),
                  k.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  ASSERT_FALSE(sets.empty());
  const std::string path = dir + "early.mkv";
  cclass_ffmpeg_mux* mux = ffmpeg_mux_open(path.c_str(), 320, 240, 25, 27, 0, 400000, sets.data(),
                                           static_cast<int>(sets.size()), 1, 8, 48000, 0, 1024, 128000);
  ASSERT_TRUE(mux);
  ASSERT_TRUE(ffmpeg_mux_write(mux, frames[0].data(), static_cast<int>(frames[0].size()), 0, 0, 1, nullptr, 0, 0, 0));
  ASSERT_TRUE(ffmpeg_mux_write(mux, frames[1].data(), static_cast<int>(frames[1].size()), 40, 40, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(ffmpeg_mux_write(mux, frames[2].data(), static_cast<int>(frames[2].size()), -1, -1, 0, nullptr, 0, 0, 0));
  EXPECT_FALSE(ffmpeg_mux_write(mux, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0));
  EXPECT_FALSE(ffmpeg_mux_write(nullptr, frames[0].data(), 10, 0, 0, 1, nullptr, 0, 0, 0));
  ffmpeg_mux_close(mux);
  const auto p = hxtest::MediaProbe::run(path);
  ASSERT_TRUE(p.ok) << p.error;
  const auto pk = p.packets(p.stream("video")->index);
  ASSERT_EQ(pk.size(), 3u);
  EXPECT_NEAR(pk[1].ptsSec, 0.040, 0.001);
  EXPECT_NEAR(pk[2].ptsSec, 0.041, 0.001) << "the previous one plus one unit (ms in Matroska)";
}

}  // namespace
