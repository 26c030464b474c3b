// Audio and video format values and the sample FIFO the live push cuts its
// sound with.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <vector>

#include "livebroadcast/livebroadcast/live_audio_fifo.h"
#include "livebroadcast/livebroadcast/muxer.h"

namespace {

TEST(MediaFormats, AudioFormatFieldsAndValidity) {
  const AudioFormat mono(1, 48000);
  EXPECT_EQ(mono.format(), 1);
  EXPECT_EQ(mono.channel_layout(), static_cast<uint64_t>(AV_CH_LAYOUT_MONO));
  EXPECT_EQ(mono.sample_rate(), 48000);
  EXPECT_EQ(mono.bits_per_sample(), 2) << "bytes of one sample frame";
  EXPECT_EQ(mono.channels(), 1);
  EXPECT_EQ(mono.frame_size(), 0);
  EXPECT_TRUE(mono.IsValid());

  struct Row {
    int format, channels, rate, bytes;
    bool valid;
  } rows[] = {
      {1, 2, 44100, 4, true},    // stereo 16-bit
      {8, 2, 48000, 8, true},    // planar float
      {-1, 1, 48000, 0, false},  // "none" is below 11 yet invalid
      {12, 1, 48000, 0, false},
      {1, 0, 48000, 0, false},
      {1, 1, 0, 2, false},
  };
  for (const auto& r : rows) {
    const AudioFormat f(r.format, r.channels, r.rate);
    EXPECT_EQ(f.IsValid(), r.valid) << r.format << "/" << r.channels << "/" << r.rate;
    EXPECT_EQ(f.bits_per_sample(), r.bytes) << r.format << "/" << r.channels;
  }
  AudioFormat kept(1, 48000);
  kept.SetFrameSize(1024);
  kept.Reset(2, 44100);
  EXPECT_EQ(kept.frame_size(), 1024) << "Reset keeps the frame size";
  EXPECT_EQ(kept.channels(), 2);
  EXPECT_FALSE(AudioFormat().IsValid());
}

TEST(MediaFormats, VideoFormatLimits) {
  struct Row {
    int format, width, height, fps;
    bool valid;
  } rows[] = {
      {0, 1280, 720, 24, true},  {0, 8192, 720, 24, true},  {0, 8193, 720, 24, false},
      {0, 1280, 8193, 24, false}, {0, 0, 720, 24, false},    {0, 1280, 720, 60, true},
      {0, 1280, 720, 61, false}, {0, 1280, 720, 0, false},  {192, 640, 480, 24, true},
      {193, 640, 480, 24, false}, {-1, 640, 480, 24, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(VideoFormat(r.format, r.width, r.height, r.fps).IsValid(), r.valid)
        << r.format << " " << r.width << "x" << r.height << "@" << r.fps;
  }
  EXPECT_FALSE(VideoFormat().IsValid());
}

TEST(LiveAudioFifo, ReadsOnlyWholeRequests) {
  live_audio_fifo fifo;
  ASSERT_TRUE(fifo.init_ffmpeg_audio_fifo(1, 1, 1));
  std::vector<int16_t> in(1023);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i);
  void* inPlanes[1] = {in.data()};
  ASSERT_TRUE(fifo.ffmpeg_audio_fifo_write(inPlanes, 1023));

  std::vector<int16_t> out(1024, -1);
  void* outPlanes[1] = {out.data()};
  EXPECT_FALSE(fifo.ffmpeg_audio_fifo_read(outPlanes, 1024));
  EXPECT_EQ(fifo.size(), 1023) << "a short read keeps what is queued";
  EXPECT_EQ(out[0], -1);

  int16_t one = 5000;
  void* onePlane[1] = {&one};
  ASSERT_TRUE(fifo.ffmpeg_audio_fifo_write(onePlane, 1));
  ASSERT_TRUE(fifo.ffmpeg_audio_fifo_read(outPlanes, 1024));
  EXPECT_EQ(fifo.size(), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1022], 1022);
  EXPECT_EQ(out[1023], 5000);
  fifo.free_ffmpeg_audio_fifo();
}

TEST(LiveAudioFifo, GrowsFromCapacityOne) {
  live_audio_fifo fifo;
  ASSERT_TRUE(fifo.init_ffmpeg_audio_fifo(1, 1, 1));
  std::vector<int16_t> block(960, 7);
  void* planes[1] = {block.data()};
  ASSERT_TRUE(fifo.ffmpeg_audio_fifo_write(planes, 960));
  EXPECT_EQ(fifo.size(), 960);
  // Re-initialising drops what was queued.
  ASSERT_TRUE(fifo.init_ffmpeg_audio_fifo(1, 1, 1));
  EXPECT_EQ(fifo.size(), 0);
  EXPECT_FALSE(fifo.ffmpeg_audio_fifo_write(planes, 0)) << "a write that stores nothing fails";
  fifo.free_ffmpeg_audio_fifo();
  EXPECT_FALSE(fifo.ffmpeg_audio_fifo_write(planes, 960)) << "no FIFO after free";
}

}  // namespace
