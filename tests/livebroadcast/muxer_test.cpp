// The stream muxer against a real RTMP server (nginx recording what it
// receives) and against files: what reaches the recording, the queue and its
// backlog levels, refusals.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "livebroadcast/livebroadcast/muxerimpl.h"
#include "support/log_capture.h"
#include "support/rtmp_fixture.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kFps = 24;

// H.264 as a camera encoder would give it: Annex B, parameter sets in front
// of every key frame, no global header.
class H264Source {
 public:
  H264Source() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = kWidth;
    ctx_->height = kHeight;
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx_->time_base = AVRational{1, kFps};
    ctx_->gop_size = 2 * kFps;
    ctx_->bit_rate = 300000;
    av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    frame_ = av_frame_alloc();
    frame_->format = ctx_->pix_fmt;
    frame_->width = kWidth;
    frame_->height = kHeight;
    ok_ = ok_ && av_frame_get_buffer(frame_, 0) == 0;
  }
  ~H264Source() {
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  bool ok() const { return ok_; }
  struct Packet {
    std::vector<uint8_t> bytes;
    bool key = false;
  };
  // Encodes frame n (a moving grey ramp); zerolatency gives one packet per frame.
  bool next(Packet& out) {
    av_frame_make_writable(frame_);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) frame_->data[0][y * frame_->linesize[0] + x] = static_cast<uint8_t>(x + y + n_);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) frame_->data[p][y * frame_->linesize[p] + x] = 128;
    frame_->pts = n_++;
    if (avcodec_send_frame(ctx_, frame_) < 0) return false;
    AVPacket* p = av_packet_alloc();
    const bool got = avcodec_receive_packet(ctx_, p) == 0;
    if (got) {
      out.bytes.assign(p->data, p->data + p->size);
      out.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    }
    av_packet_free(&p);
    return got;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  int n_ = 0;
  bool ok_ = false;
};

std::vector<int16_t> tone(int samples, int offset) {
  std::vector<int16_t> s(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i)
    s[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * (offset + i) / 48000.0));
  return s;
}

void configure(MuxerImpl& m, const std::string& url, bool withVideo = true) {
  m.setUrl(url.c_str());
  m.setAudioFormat(AudioFormat(1, 48000));
  m.setVideoFormat(withVideo ? VideoFormat(0, kWidth, kHeight, kFps) : VideoFormat());
  m.setAudioCodecId(AV_CODEC_ID_AAC);
  m.setVideoCodecId(AV_CODEC_ID_H264);
  m.setAudioBitrate(64000);
  m.setVideoBitrate(300000);
}

// Writes every queued packet to the output, as the push's writer does.
int drain(MuxerImpl& m) {
  int written = 0;
  AVPacket* p = nullptr;
  while (m.packetQueue().TryPop(p)) {
    if (m.writeQueuedPacket(p, nullptr, nullptr) == 0) written++;
  }
  return written;
}

void close(MuxerImpl& m) {
  m.Stop();
  m.clearStarted();
  m.ClearPacketQueue();
}

int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

bool fileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

class MuxerRtmp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hxtest::RtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
    std::string why;
    ASSERT_TRUE(rtmp_.start(&why)) << why;
  }
  // The recording once nginx has closed it with both streams in.
  hxtest::MediaInfo recording(const std::string& stream, int minVideo) {
    hxtest::MediaInfo info;
    hxtest::waitUntil(
        [&] {
          const auto files = rtmp_.recordings(stream);
          if (files.empty()) return false;
          info = hxtest::probeMedia(files.back());
          const auto* v = info.find(true);
          return v && v->packets >= minVideo;
        },
        15000);
    return info;
  }
  hxtest::RtmpServer rtmp_;
};

TEST_F(MuxerRtmp, EncodedVideoAndRawSoundReachTheServer) {
  struct Row {
    const char* stream;
    bool capitals;
  } rows[] = {{"plain", false}, {"capitals", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.stream);
    hxtest::LogCapture logs;
    H264Source h264;
    ASSERT_TRUE(h264.ok());
    MuxerImpl m;
    std::string url = rtmp_.url(r.stream);
    if (r.capitals) {
      url.replace(0, 4, "RTMP");
    }
    configure(m, url);
    EXPECT_EQ(MuxerImpl::containerFor(url), "flv");

    H264Source::Packet first;
    ASSERT_TRUE(h264.next(first));
    ASSERT_TRUE(first.key);
    ASSERT_TRUE(m.captureParameterSets(shared_const_buffer(first.bytes.data(), first.bytes.size()),
                                       static_cast<int>(first.bytes.size())));
    ASSERT_TRUE(m.Start());
    EXPECT_FALSE(m.Start()) << "a second Start opens nothing";
    EXPECT_EQ(m.getAudioFormat().frame_size(), 1024);
    EXPECT_TRUE(logs.contains("avio_open2 url rtmp://127.0.0.1:" + std::to_string(rtmp_.port()) + "/live/..."));
    EXPECT_FALSE(logs.contains("/live/" + std::string(r.stream))) << "the stream key stays out of the log";

    // Two seconds: 48 pictures and the sound under them in 1024-sample frames.
    const int64_t base = 1000;
    int samples = 0;
    for (int i = 0; i < 2 * kFps; ++i) {
      H264Source::Packet p = first;
      if (i > 0) {
        ASSERT_TRUE(h264.next(p));
      }
      const int64_t t = base + i * 1000 / kFps;
      ASSERT_TRUE(m.WriteVideo(p.bytes.data(), static_cast<int>(p.bytes.size()), t, p.key ? 1 : 0));
      while (samples * 1000LL / 48000 <= i * 1000LL / kFps) {
        const auto pcm = tone(1024, samples);
        ASSERT_TRUE(m.writeAudioSamples(reinterpret_cast<const uint8_t*>(pcm.data()), 2048,
                                        base + samples * 1000LL / 48000));
        samples += 1024;
      }
      drain(m);
    }
    m.writeAudioSamples(nullptr, 0, base);  // flush the sound encoder
    drain(m);
    close(m);

    const auto info = recording(r.stream, 2 * kFps);
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(info.container, "flv");
    const auto* v = info.find(true);
    const auto* a = info.find(false);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->codec, "h264");
    EXPECT_EQ(v->width, kWidth);
    EXPECT_EQ(v->height, kHeight);
    EXPECT_TRUE(v->extradata) << "parameter sets reach the server";
    EXPECT_EQ(v->packets, 2 * kFps);
    EXPECT_GE(v->keyPackets, 1);
    EXPECT_TRUE(v->increasing);
    EXPECT_NEAR(static_cast<double>(v->lastMs - v->firstMs), 47 * 1000.0 / kFps, 50.0);
    EXPECT_EQ(a->codec, "aac");
    EXPECT_EQ(a->sampleRate, 48000);
    EXPECT_EQ(a->channels, 1);
    EXPECT_TRUE(a->increasing);
    EXPECT_GE(a->packets, samples / 1024 - 2);
  }
}

TEST_F(MuxerRtmp, QueueBacklogLevels) {
  H264Source h264;
  ASSERT_TRUE(h264.ok());
  MuxerImpl m;
  configure(m, rtmp_.url("backlog"));
  H264Source::Packet p;
  ASSERT_TRUE(h264.next(p));

  // Opened but not started: accepted, yet nothing is queued.
  ASSERT_TRUE(m.Open());
  EXPECT_TRUE(m.WriteVideo(p.bytes.data(), static_cast<int>(p.bytes.size()), 1000, 1));
  EXPECT_TRUE(m.WriteAudio(p.bytes.data(), 10, 1000));
  EXPECT_EQ(m.packetQueue().size(), 0u);
  m.Stop();

  ASSERT_TRUE(m.Start());
  hxtest::LogCapture logs;
  struct Row {
    size_t queued;  // already queued when the write comes
    int level;
  } rows[] = {{0, 0}, {10, 0}, {11, 1}, {50, 1}, {51, 2}, {60, 2}, {100, 2}, {101, 3}, {10, 0}};
  int64_t t = 1000;
  for (const auto& r : rows) {
    AVPacket* drop = nullptr;
    while (m.packetQueue().size() > r.queued && m.packetQueue().TryPop(drop)) av_packet_free(&drop);
    while (m.packetQueue().size() < r.queued) ASSERT_TRUE(m.WriteAudio(p.bytes.data(), 10, t++));
    EXPECT_TRUE(m.WriteVideo(p.bytes.data(), static_cast<int>(p.bytes.size()), t++, 0));
    EXPECT_EQ(m.backlogLevel(), r.level) << "with " << r.queued << " queued";
    if (&r == &rows[1]) {
      EXPECT_EQ(logs.count("packet queue full"), 0u) << "ten queued packets are no backlog";
    }
    // Sound leaves the level as it is.
    EXPECT_TRUE(m.WriteAudio(p.bytes.data(), 10, t++));
    EXPECT_EQ(m.backlogLevel(), r.level);
  }
  EXPECT_TRUE(logs.contains("warning muxer av packet queue full. now size 11"));
  close(m);
  EXPECT_EQ(m.packetQueue().size(), 0u);
}

TEST_F(MuxerRtmp, RefusedWrites) {
  MuxerImpl m;
  configure(m, rtmp_.url("refused"));
  ASSERT_TRUE(m.Start());
  std::vector<uint8_t> bytes(4096, 0);
  EXPECT_FALSE(m.WriteAudio(bytes.data(), 10, -1));
  EXPECT_FALSE(m.WriteVideo(bytes.data(), 10, -1, 1));
  EXPECT_FALSE(m.writeAudioSamples(bytes.data(), 2048, -1));
  EXPECT_FALSE(m.writeVideoImage(bytes.data(), static_cast<int>(bytes.size()), -1));
  EXPECT_FALSE(m.WriteAudio(nullptr, 10, 0));
  EXPECT_FALSE(m.WriteVideo(bytes.data(), 0, 0, 1));
  EXPECT_FALSE(m.writeVideoImage(bytes.data(), 100, 0)) << "less than one picture";
  std::vector<uint8_t> tooMany(2 * 2048, 0);
  EXPECT_FALSE(m.writeAudioSamples(tooMany.data(), static_cast<int>(tooMany.size()), 0))
      << "more samples than one encoder frame";
  EXPECT_EQ(m.packetQueue().size(), 0u);
  close(m);
}

TEST_F(MuxerRtmp, UnreachableServerLeavesNothingOpen) {
  const int port = rtmp_.port();
  rtmp_.stop();
  const int before = openDescriptors();
  struct Row {
    std::string url;
  } rows[] = {{"rtmp://127.0.0.1:" + std::to_string(port) + "/live/none"}, {"rtmp://"}, {"rtmp:///live/x"}};
  for (const auto& r : rows) {
    MuxerImpl m;
    configure(m, r.url);
    EXPECT_FALSE(m.Start()) << r.url;
    EXPECT_FALSE(m.isOpen());
  }
  EXPECT_EQ(openDescriptors(), before);
  MuxerImpl m;
  EXPECT_FALSE(m.setUrl(""));
  EXPECT_FALSE(m.setUrl(nullptr));
}

class MuxerFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = hxtest::makeTempDir("muxerfile"); }
  void TearDown() override {
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
    }
  }
  std::string dir_;
};

TEST_F(MuxerFile, ContainerFromTheName) {
  struct Row {
    const char* name;
    const char* container;
    bool video;
  } rows[] = {{"x.flv", "flv", true}, {"x.mp4", "mov,mp4,m4a,3gp,3g2,mj2", true}, {"audio.flv", "flv", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir_ + "/" + r.name;
    EXPECT_EQ(MuxerImpl::containerFor(path), "");
    MuxerImpl m;
    configure(m, path, r.video);
    ASSERT_TRUE(m.Start());
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth * kHeight * 3 / 2), 90);
    int samples = 0;
    for (int i = 0; i < kFps; ++i) {
      const int64_t t = i * 1000 / kFps;
      EXPECT_EQ(m.writeVideoImage(picture.data(), static_cast<int>(picture.size()), t), r.video);
      EXPECT_EQ(m.WriteVideo(picture.data(), 10, t, 0), r.video) << "no video stream, no video";
      while (samples * 1000LL / 48000 <= t) {
        const auto pcm = tone(1024, samples);
        ASSERT_TRUE(m.writeAudioSamples(reinterpret_cast<const uint8_t*>(pcm.data()), 2048, samples * 1000LL / 48000));
        samples += 1024;
      }
      drain(m);
    }
    m.writeVideoImage(nullptr, 0, 0);
    m.writeAudioSamples(nullptr, 0, 0);
    drain(m);
    close(m);
    const auto info = hxtest::probeMedia(path);
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(info.container, r.container);
    EXPECT_EQ(info.streams.size(), r.video ? 2u : 1u);
    if (r.video) {
      ASSERT_TRUE(info.find(true));
      EXPECT_EQ(info.find(true)->codec, "h264");
      EXPECT_EQ(info.find(true)->packets, kFps);
    }
    ASSERT_TRUE(info.find(false));
    EXPECT_EQ(info.find(false)->codec, "aac");
  }
}

TEST_F(MuxerFile, InvalidFormatsLeaveNoOutput) {
  const std::string path = dir_ + "/nothing.flv";
  MuxerImpl m;
  m.setUrl(path.c_str());
  m.setAudioFormat(AudioFormat(-1, 1, 48000));
  m.setVideoFormat(VideoFormat(0, 8193, 720, 24));
  m.setAudioCodecId(AV_CODEC_ID_AAC);
  m.setVideoCodecId(AV_CODEC_ID_H264);
  EXPECT_FALSE(m.Open());
  EXPECT_FALSE(m.Start());
  EXPECT_FALSE(fileExists(path));
  EXPECT_FALSE(m.WriteAudio(reinterpret_cast<const uint8_t*>("x"), 1, 0)) << "no stream";
}

TEST(MuxerUrls, LogsShowNoStreamKey) {
  struct Row {
    const char* url;
    const char* shown;
  } rows[] = {
      {"rtmp://push.example:1935/live/secret-key?auth=x", "rtmp://push.example:1935/live/..."},
      {"rtmp://user:pw@host/app/key", "rtmp://host/app/..."},
      {"rtmp://host/app", "rtmp://host/app"},
      {"rtmp://host", "rtmp://host"},
  };
  for (const auto& r : rows) EXPECT_EQ(MuxerImpl::redactUrl(r.url), r.shown) << r.url;
}

}  // namespace
