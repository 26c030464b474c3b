#include "support/video_fixture.h"

#include "support/test_paths.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace hxtest {

namespace {

// YUV420P pattern: eight vertical bars, a square that moves with index, and a
// band whose brightness carries the index.
AVFrame* makeYuvPattern(int w, int h, int index) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f, 0);
  static const uint8_t barsY[8] = {235, 210, 170, 145, 106, 81, 41, 16};
  static const uint8_t barsU[8] = {128, 16, 166, 54, 202, 90, 240, 128};
  static const uint8_t barsV[8] = {128, 146, 16, 34, 222, 240, 110, 128};
  const int sq = h / 6;
  const int sx = (index * 7) % (w > sq ? w - sq : 1);
  const int sy = (index * 5) % (h > sq ? h - sq : 1);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f->data[0] + y * f->linesize[0];
    for (int x = 0; x < w; ++x) {
      uint8_t v = barsY[(x * 8) / w];
      if (x >= sx && x < sx + sq && y >= sy && y < sy + sq) v = static_cast<uint8_t>(255 - v);
      if (y >= h - h / 10) v = static_cast<uint8_t>(16 + (index + x / 8) % 220);
      // A fixed fine texture: pictures cost something to code intra, while
      // motion stays cheap, so that encoders see no scene cuts.
      const uint32_t t = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
      const int tv = static_cast<int>(v) + static_cast<int>((t >> 13) & 15) - 8;
      row[x] = static_cast<uint8_t>(tv < 0 ? 0 : (tv > 255 ? 255 : tv));
    }
  }
  for (int y = 0; y < (h + 1) / 2; ++y) {
    uint8_t* u = f->data[1] + y * f->linesize[1];
    uint8_t* v = f->data[2] + y * f->linesize[2];
    for (int x = 0; x < (w + 1) / 2; ++x) {
      u[x] = barsU[(x * 16) / w];
      v[x] = barsV[(x * 16) / w];
    }
  }
  return f;
}

}  // namespace

AVFrame* makePatternFrame(int width, int height, int avPixFmt, int index) {
  AVFrame* yuv = makeYuvPattern(width, height, index);
  if (avPixFmt == AV_PIX_FMT_YUV420P) return yuv;
  AVFrame* out = av_frame_alloc();
  out->format = avPixFmt;
  out->width = width;
  out->height = height;
  av_frame_get_buffer(out, 0);
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                                   static_cast<AVPixelFormat>(avPixFmt), SWS_POINT, nullptr, nullptr, nullptr);
  sws_scale(sws, yuv->data, yuv->linesize, 0, height, out->data, out->linesize);
  sws_freeContext(sws);
  av_frame_free(&yuv);
  return out;
}

std::vector<uint8_t> makePatternBytes(int width, int height, int avPixFmt, int index) {
  AVFrame* f = makePatternFrame(width, height, avPixFmt, index);
  const auto fmt = static_cast<AVPixelFormat>(avPixFmt);
  std::vector<uint8_t> out(static_cast<size_t>(av_image_get_buffer_size(fmt, width, height, 1)));
  av_image_copy_to_buffer(out.data(), static_cast<int>(out.size()), f->data, f->linesize, fmt, width, height, 1);
  av_frame_free(&f);
  return out;
}

std::vector<uint8_t> encodeKeyFrame(const std::string& encoder, int width, int height) {
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 30};
  ctx->framerate = AVRational{30, 1};
  ctx->gop_size = 30;
  ctx->bit_rate = 500000;
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  if (encoder == "libx265") av_opt_set(ctx->priv_data, "x265-params", "log-level=none:pools=none:frame-threads=1", 0);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  AVPacket* pkt = av_packet_alloc();
  for (int i = 0; i < 30 && out.empty(); ++i) {
    AVFrame* f = makePatternFrame(width, height, AV_PIX_FMT_YUV420P, i);
    f->pts = i;
    avcodec_send_frame(ctx, f);
    av_frame_free(&f);
    if (avcodec_receive_packet(ctx, pkt) == 0) {
      out.assign(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  }
  // Drain to the end: an encoder closed with frames in flight leaks them.
  avcodec_send_frame(ctx, nullptr);
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    if (out.empty()) out.assign(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<NalUnit> splitAnnexB(const std::vector<uint8_t>& s) {
  std::vector<NalUnit> units;
  size_t i = 0;
  const size_t n = s.size();
  auto startAt = [&](size_t p) -> size_t {
    if (p + 3 <= n && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1) return 3;
    if (p + 4 <= n && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 0 && s[p + 3] == 1) return 4;
    return 0;
  };
  while (i < n) {
    const size_t sc = startAt(i);
    if (sc == 0) {
      ++i;
      continue;
    }
    NalUnit u{i, i + sc, 0};
    size_t j = u.offset;
    while (j < n && startAt(j) == 0) ++j;
    u.size = j - u.offset;
    units.push_back(u);
    i = j;
  }
  return units;
}

std::vector<uint8_t> annexBToLengthPrefixed(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out;
  for (const NalUnit& u : splitAnnexB(stream)) {
    const auto len = static_cast<uint32_t>(u.size);
    out.push_back(static_cast<uint8_t>(len >> 24));
    out.push_back(static_cast<uint8_t>(len >> 16));
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), stream.begin() + static_cast<long>(u.offset),
               stream.begin() + static_cast<long>(u.offset + u.size));
  }
  return out;
}

RgbImage decodeImageFile(const std::string& path, int avCodecId) {
  RgbImage out;
  const std::string bytes = readFile(path);
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(avCodecId));
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (!bytes.empty() && avcodec_open2(ctx, codec, nullptr) == 0 &&
      av_new_packet(pkt, static_cast<int>(bytes.size())) == 0) {
    std::copy(bytes.begin(), bytes.end(), pkt->data);
    if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
      out.width = frame->width;
      out.height = frame->height;
      out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
      SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                       nullptr);
      uint8_t* dst[4] = {out.rgb.data()};
      int dstStride[4] = {out.width * 3};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
      sws_freeContext(sws);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace hxtest

// libx265 keeps a few per-encoder blocks (frame filters, copied parameter
// strings) past x265_encoder_close; the leak checker would otherwise report
// them for every test that opens an H.265 encoder. Linked in with this file,
// which every test that encodes H.265 uses.
// Probing for hardware decoder devices (dlopen of missing drivers) leaves
// glibc's per-thread dlerror buffer behind when that thread was a decode-pool
// thread that has ended since.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:_dlerror_run\n"; }
