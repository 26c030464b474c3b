// The FFmpeg video decoder end to end: encoded test streams in, pictures out.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "support/decoder_fixture.h"
#include "support/log_capture.h"
#include "support/random_seam.h"
#include "support/video_fixture.h"
#include "support/wait.h"

using namespace dectest;

namespace {

class VideoDecoderTest : public ::testing::Test {
 protected:
  decode_thread_pool pool{4};
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace

struct RoundTripCase {
  const char* encoder;
  int codecCategory;
};

class RoundTripTest : public VideoDecoderTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, DecodedPicturesMatchTheSourceAbove35dB) {
  ScopedForcedFormats forced({AV_PIX_FMT_YUV420P});
  StreamSpec spec;
  spec.encoder = GetParam().encoder;
  spec.frames = 12;
  auto packets = encodeStream(spec);
  if (packets.empty()) GTEST_SKIP() << spec.encoder << " missing";
  auto dec = makeDecoder(&pool, delegate);
  feed(*dec, packets);
  ASSERT_TRUE(waitIdle(*dec));
  auto pics = delegate->pictures();
  ASSERT_EQ(pics.size(), packets.size());
  const size_t luma = size_t(spec.width) * spec.height;
  for (size_t i = 0; i < pics.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(pics[i].format, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(pics[i].bytes.size(), luma * 3 / 2);
    auto src = hxtest::makePatternBytes(spec.width, spec.height, AV_PIX_FMT_YUV420P, static_cast<int>(i));
    EXPECT_GT(psnr(src.data(), pics[i].bytes.data(), luma * 3 / 2), 35.0);
  }
  auto formats = delegate->formats();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].codec, GetParam().codecCategory);
  EXPECT_EQ(formats[0].width, spec.width);
  EXPECT_EQ(formats[0].height, spec.height);
  EXPECT_TRUE(dec->isLastFrameDecoded());
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTripTest,
                         ::testing::Values(RoundTripCase{"libx264", 1}, RoundTripCase{"libx265", 2}),
                         [](const auto& info) { return std::string(info.param.encoder); });

// The forced list decides the delivered format: the decoder's own format when
// listed, else a conversion to the best listed one.
TEST_F(VideoDecoderTest, OutputFormatFollowsTheForcedList) {
  struct Case {
    std::vector<int32_t> forced;
    int expectedFormat;
    bool converted;
  };
  const Case cases[] = {
      {{}, AV_PIX_FMT_YUV420P, false},
      {{AV_PIX_FMT_YUV420P}, AV_PIX_FMT_YUV420P, false},
      {{AV_PIX_FMT_NV12}, AV_PIX_FMT_NV12, true},
      {{AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}, AV_PIX_FMT_YUV420P, false},
  };
  StreamSpec spec;
  spec.frames = 3;
  auto packets = encodeStream(spec);
  ASSERT_FALSE(packets.empty());
  const size_t luma = size_t(spec.width) * spec.height;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedFormat);
    ScopedForcedFormats forced(c.forced);
    auto d = std::make_shared<RecordingDelegate>();
    hxtest::LogCapture log;
    auto dec = makeDecoder(&pool, d);
    feed(*dec, packets);
    ASSERT_TRUE(waitIdle(*dec));
    auto pics = d->pictures();
    ASSERT_EQ(pics.size(), packets.size());
    EXPECT_EQ(pics[0].format, c.expectedFormat);
    EXPECT_EQ(pics[0].bytes.size(), luma * 3 / 2);
    EXPECT_EQ(log.contains("create decoder cont for 7 from fmt:0 to fmt:23"), c.converted);
    // NV12 keeps the luma plane as it is: it still matches the source.
    auto src = hxtest::makePatternBytes(spec.width, spec.height, AV_PIX_FMT_YUV420P, 0);
    EXPECT_GT(psnr(src.data(), pics[0].bytes.data(), luma), 35.0);
  }
}

TEST_F(VideoDecoderTest, LeadingPFramesAreDroppedUntilTheKeyFrame) {
  StreamSpec spec;
  spec.frames = 16;
  spec.gop = 8;
  auto packets = encodeStream(spec);
  ASSERT_EQ(packets.size(), 16u);
  ASSERT_TRUE(packets[8].key);
  hxtest::ScopedRandomSeed seed(5);
  hxtest::LogCapture log;
  auto dec = makeDecoder(&pool, delegate);
  // Frames 1..7 depend on the missing key frame 0.
  feed(*dec, std::vector<Packet>(packets.begin() + 1, packets.end()));
  ASSERT_TRUE(waitIdle(*dec));
  EXPECT_EQ(delegate->pictureCount(), 8u);
  const size_t warned = log.count("first frame to decode should be iframe");
  EXPECT_LE(warned, 7u);
  EXPECT_EQ(delegate->formats().size(), 1u);
}

// The receiver reads each picture on a thread of its own and lets it go,
// keeping one in four: the decoder writes a picture's memory again only
// after its last reader is done (the thread sanitizer sees the order), and
// the pictures kept keep their pixels.
TEST_F(VideoDecoderTest, PicturesReadOnAnotherThreadAreNeverWrittenUnderTheReader) {
  class HandOff : public ZRMVideoDecoderDelegate {
   public:
    HandOff() : reader_([this] { read(); }) {}
    ~HandOff() override {
      {
        std::lock_guard<std::mutex> g(lock_);
        done_ = true;
      }
      cv_.notify_all();
      reader_.join();
    }
    void decodeOutput(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext>) override {
      {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(std::move(image));
      }
      cv_.notify_all();
    }
    void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat>) override {}
    void decodeFailedNeedIFrame() override {}
    struct Kept {
      std::shared_ptr<HXVideoImageBuffer> image;
      uint64_t sum;
    };
    // The packed bytes and, for a picture in the decoder's own memory, its
    // planes read in place (which the decoder must not reuse while held).
    static uint64_t sum(const HXVideoImageBuffer& image) {
      uint64_t h = 1469598103934665603ull;
      const uint8_t* p = image.getRawBuffer();
      for (unsigned i = 0; p != nullptr && i < image.getRawBufferSize(); ++i) h = (h ^ p[i]) * 1099511628211ull;
      for (uint8_t b : gatherPlanes(image)) h = (h ^ b) * 1099511628211ull;
      return h;
    }
    std::vector<Kept> kept() {
      std::lock_guard<std::mutex> g(lock_);
      return kept_;
    }
    size_t readCount() {
      std::lock_guard<std::mutex> g(lock_);
      return read_;
    }

   private:
    void read() {
      std::unique_lock<std::mutex> g(lock_);
      while (true) {
        cv_.wait(g, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto image = std::move(queue_.front());
        queue_.pop_front();
        g.unlock();
        const uint64_t h = sum(*image);  // read outside the lock, then let go
        g.lock();
        if (read_++ % 4 == 0) kept_.push_back(Kept{std::move(image), h});
      }
    }
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<HXVideoImageBuffer>> queue_;
    std::vector<Kept> kept_;
    size_t read_ = 0;
    bool done_ = false;
    std::thread reader_;
  };
  StreamSpec spec;
  spec.frames = 40;
  auto packets = encodeStream(spec);
  ASSERT_EQ(packets.size(), 40u);
  auto receiver = std::make_shared<HandOff>();
  auto dec = makeDecoder(&pool, receiver);
  feed(*dec, packets);
  ASSERT_TRUE(waitIdle(*dec));
  ASSERT_TRUE(hxtest::waitUntil([&] { return receiver->readCount() == 40; }, 20000));
  const auto kept = receiver->kept();
  ASSERT_EQ(kept.size(), 10u);
  // Held pictures outlive their decoder.
  dec.reset();
  for (const auto& k : kept) EXPECT_EQ(HandOff::sum(*k.image), k.sum) << "a kept picture was written over";
}

// Length-prefixed streams (several slices a picture, so key frames carry
// more than one unit after the parameter sets) decode exactly like Annex B.
TEST_F(VideoDecoderTest, LengthPrefixedStreamDecodesLikeAnnexB) {
  for (const char* encoder : {"libx264", "libx265"}) {
    SCOPED_TRACE(encoder);
    StreamSpec spec;
    spec.encoder = encoder;
    spec.frames = 8;
    spec.slices = 4;
    auto packets = encodeStream(spec);
    if (packets.empty()) continue;
    if (spec.encoder == "libx264") { ASSERT_GT(hxtest::splitAnnexB(packets[0].bytes).size(), 6u); }
    auto a = std::make_shared<RecordingDelegate>();
    auto b = std::make_shared<RecordingDelegate>();
    auto decA = makeDecoder(&pool, a);
    auto decB = makeDecoder(&pool, b);
    feed(*decA, packets, false);
    feed(*decB, packets, true);
    ASSERT_TRUE(waitIdle(*decA));
    ASSERT_TRUE(waitIdle(*decB));
    auto pa = a->pictures();
    auto pb = b->pictures();
    ASSERT_EQ(pa.size(), packets.size());
    ASSERT_EQ(pb.size(), pa.size());
    for (size_t i = 0; i < pa.size(); ++i) {
      EXPECT_TRUE(pa[i].bytes == pb[i].bytes) << "picture " << i;
      EXPECT_TRUE(pb[i].startCodesRewritten);
    }
  }
}

// Streams made by the ffmpeg CLI, cut by FFmpeg's parser, and delivered in
// every form a sender may use: every picture comes out, from the right
// decoder, and equal to what the plain 4-byte start-code form gives.
TEST_F(VideoDecoderTest, EveryFrameFormOfFfmpegMadeStreamsDecodes) {
  struct Form {
    const char* name;
    bool parserCut;  // as the parser gave it (H.265: 00 00 01 first)
    FrameForm form;
  };
  const Form forms[] = {
      {"parser cut", true, FrameForm::kStartCode4},
      {"4-byte start codes", false, FrameForm::kStartCode4},
      {"3-byte start codes", false, FrameForm::kStartCode3},
      {"length prefixes", false, FrameForm::kLengthPrefixed},
  };
  ScopedForcedFormats forced({AV_PIX_FMT_YUV420P});
  for (const bool h265 : {false, true}) {
    const auto stream = parseStreamFile(h265 ? "video/testsrc_h265.265" : "video/testsrc_h264.264", h265);
    ASSERT_EQ(stream.size(), 12u);
    ASSERT_TRUE(stream[0].key);
    ASSERT_TRUE(stream[6].key);
    std::vector<Picture> reference;
    for (const Form& f : forms) {
      SCOPED_TRACE(testing::Message() << (h265 ? "H.265 " : "H.264 ") << f.name);
      std::vector<Packet> packets = stream;
      if (!f.parserCut) {
        for (auto& p : packets) p.bytes = reform(p.bytes, f.form);
      }
      auto d = std::make_shared<RecordingDelegate>();
      auto dec = makeDecoder(&pool, d);
      feed(*dec, packets);
      ASSERT_TRUE(waitIdle(*dec));
      const auto pics = d->pictures();
      ASSERT_EQ(pics.size(), packets.size());
      // The parser leaves the first key frame a 4-byte start code and the
      // later ones a 3-byte one: the same parameter sets, so one context.
      ASSERT_EQ(d->formats().size(), 1u);
      EXPECT_EQ(d->formats()[0].codec, h265 ? 2 : 1);
      EXPECT_EQ(d->needIFrameCount(), 0);
      if (reference.empty()) {
        reference = pics;
        continue;
      }
      for (size_t i = 0; i < pics.size(); ++i) EXPECT_TRUE(pics[i].bytes == reference[i].bytes) << "picture " << i;
    }
  }
}

// Streams with B-frames, the H.265 one opening every frame with an access
// unit delimiter, in every form a sender may use. When the stream ends (the
// receiver invalidates a silent decoder) every picture of FFmpeg's own decode
// has come out, byte for byte and in its order, each with the frame context
// of the frame it was coded in, and all from one context of the right codec.
TEST_F(VideoDecoderTest, BFrameStreamsGiveEveryPictureOfFfmpegsOwnDecode) {
  struct Stream {
    const char* file;
    bool h265;
  };
  const Stream streams[] = {
      {"video/testsrc_h264_bframes.264", false},
      {"video/testsrc_h265_aud_bframes.265", true},
  };
  const std::pair<const char*, int> forms[] = {
      {"parser cut", -1},
      {"4-byte start codes", static_cast<int>(FrameForm::kStartCode4)},
      {"3-byte start codes", static_cast<int>(FrameForm::kStartCode3)},
      {"length prefixes", static_cast<int>(FrameForm::kLengthPrefixed)},
  };
  ScopedForcedFormats forced({AV_PIX_FMT_YUV420P});
  for (const Stream& s : streams) {
    const auto stream = parseStreamFile(s.file, s.h265);
    ASSERT_EQ(stream.size(), 24u) << s.file;
    const auto reference = referenceDecode(stream, s.h265);
    ASSERT_EQ(reference.size(), 24u) << s.file;
    for (const auto& f : forms) {
      SCOPED_TRACE(testing::Message() << s.file << ", " << f.first);
      std::vector<Packet> packets = stream;
      if (f.second >= 0) {
        for (auto& p : packets) p.bytes = reform(p.bytes, static_cast<FrameForm>(f.second));
      }
      hxtest::LogCapture log;
      auto d = std::make_shared<RecordingDelegate>();
      auto dec = makeDecoder(&pool, d);
      feedStamped(*dec, packets);
      // The receiver invalidates a decoder that has been idle for a while.
      ASSERT_TRUE(waitIdle(*dec));
      dec->invalidate();
      ASSERT_TRUE(waitIdle(*dec));
      const auto pics = d->pictures();
      EXPECT_EQ(d->needIFrameCount(), 0);
      EXPECT_FALSE(log.contains("video format changed"));
      EXPECT_TRUE(log.contains(s.h265 ? "created decoder hevc" : "created decoder h264"));
      ASSERT_EQ(d->formats().size(), 1u);
      EXPECT_EQ(d->formats()[0].codec, s.h265 ? 2 : 1);
      ASSERT_EQ(pics.size(), reference.size());
      for (size_t i = 0; i < pics.size(); ++i) {
        EXPECT_TRUE(pics[i].bytes == reference[i].bytes) << "picture " << i;
        // Handed out in place: the planes as they lie equal the packed form.
        EXPECT_TRUE(pics[i].inPlace == reference[i].bytes) << "picture " << i << " in place";
        EXPECT_EQ(pics[i].stamp, reference[i].stamp) << "picture " << i;
      }
    }
  }
}

// A stream that switches codec mid-way: the old context gives up the
// pictures it still holds before the new one is made.
TEST_F(VideoDecoderTest, CodecSwitchDrainsTheOldContextFirst) {
  ScopedForcedFormats forced({AV_PIX_FMT_YUV420P});
  const auto a = parseStreamFile("video/testsrc_h264_bframes.264", false);
  const auto b = parseStreamFile("video/testsrc_h265_aud_bframes.265", true);
  ASSERT_EQ(a.size(), 24u);
  ASSERT_EQ(b.size(), 24u);
  auto expected = referenceDecode(a, false);
  for (auto& p : referenceDecode(b, true)) {
    p.stamp += static_cast<int64_t>(a.size());
    expected.push_back(std::move(p));
  }
  std::vector<Packet> both = a;
  both.insert(both.end(), b.begin(), b.end());
  auto dec = makeDecoder(&pool, delegate);
  // Each half on its own: a backlog of more than 30 frames at a key frame
  // would start over on its own (and announce a third format).
  feedStamped(*dec, both, 0, a.size());
  ASSERT_TRUE(waitIdle(*dec));
  feedStamped(*dec, both, a.size(), both.size());
  ASSERT_TRUE(waitIdle(*dec));
  dec->invalidate();
  ASSERT_TRUE(waitIdle(*dec));
  const auto formats = delegate->formats();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].codec, 1);
  EXPECT_EQ(formats[1].codec, 2);
  const auto pics = delegate->pictures();
  ASSERT_EQ(pics.size(), expected.size());
  for (size_t i = 0; i < pics.size(); ++i) {
    EXPECT_TRUE(pics[i].bytes == expected[i].bytes) << "picture " << i;
    EXPECT_EQ(pics[i].stamp, expected[i].stamp) << "picture " << i;
  }
}

TEST(VideoDecoderPrefixes, RewriteTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    size_t offset;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {"two units", {0, 0, 0, 2, 0x41, 1, 0, 0, 0, 1, 0x41}, 0, {0, 0, 0, 1, 0x41, 1, 0, 0, 0, 1, 0x41}},
      {"already start codes", {0, 0, 0, 1, 0x41, 1, 0, 0, 0, 2, 0x41}, 0, {0, 0, 0, 1, 0x41, 1, 0, 0, 0, 2, 0x41}},
      {"length past the end", {0, 0, 0, 9, 0x41, 1}, 0, {0, 0, 0, 9, 0x41, 1}},
      {"huge length", {0xff, 0xff, 0xff, 0xf0, 0x41, 1, 2, 3}, 0, {0xff, 0xff, 0xff, 0xf0, 0x41, 1, 2, 3}},
      {"offset after parameter sets", {9, 9, 0, 0, 0, 1, 0x65}, 2, {9, 9, 0, 0, 0, 1, 0x65}},
      {"offset past the end", {0, 0, 0, 1}, 8, {0, 0, 0, 1}},
      {"last length one byte too long", {0, 0, 0, 2, 0x41, 1, 0, 0, 0, 2, 0x41}, 0,
       {0, 0, 0, 2, 0x41, 1, 0, 0, 0, 2, 0x41}},
      {"stray byte after the chain", {0, 0, 0, 2, 0x41, 1, 0, 0, 0, 1, 0x41, 7}, 0,
       {0, 0, 0, 2, 0x41, 1, 0, 0, 0, 1, 0x41, 7}},
  };
  for (const auto& c : cases) {
    auto b = c.in;
    FFmpegVideoDecoderImpl::rewriteLengthPrefixes(b.data(), b.size(), c.offset);
    EXPECT_EQ(b, c.out) << c.name;
  }
  // A 3-byte start code whose bytes read as a length that fits (00 00 01 02
  // is 258): the picture must reach the decoder as it came.
  std::vector<uint8_t> sc3 = {0, 0, 1, 0x02, 0x01};
  sc3.resize(4 + 258 + 3, 0x5a);
  const auto before = sc3;
  FFmpegVideoDecoderImpl::rewriteLengthPrefixes(sc3.data(), sc3.size(), 0);
  EXPECT_EQ(sc3, before);
}

TEST_F(VideoDecoderTest, SizeSwitchRebuildsTheContext) {
  StreamSpec big;
  big.width = 1280;
  big.height = 720;
  big.frames = 3;
  StreamSpec small = big;
  small.width = 640;
  small.height = 360;
  auto a = encodeStream(big);
  auto b = encodeStream(small);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  hxtest::LogCapture log;
  auto dec = makeDecoder(&pool, delegate);
  feed(*dec, a);
  feed(*dec, b);
  ASSERT_TRUE(waitIdle(*dec));
  auto formats = delegate->formats();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].width, 1280);
  EXPECT_EQ(formats[0].height, 720);
  EXPECT_EQ(formats[1].width, 640);
  EXPECT_EQ(formats[1].height, 360);
  EXPECT_TRUE(log.contains("video format changed. rebuild decoder."));
  auto pics = delegate->pictures();
  ASSERT_EQ(pics.size(), a.size() + b.size());
  EXPECT_EQ(pics.back().width, 640);
  EXPECT_EQ(pics.back().bytes.size(), 640u * 360 * 3 / 2);
  // The same parameter sets again keep the context.
  log.clear();
  feed(*dec, b);
  ASSERT_TRUE(waitIdle(*dec));
  EXPECT_FALSE(log.contains("video format changed"));
  EXPECT_EQ(delegate->formats().size(), 2u);
}
