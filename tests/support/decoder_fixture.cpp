#include "support/decoder_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "ffmpeg_native/FFmpegVideoDecoderCaps.h"
#include "support/test_paths.h"
#include "support/video_fixture.h"
#include "support/wait.h"

namespace dectest {

std::vector<Packet> encodeStream(const StreamSpec& spec) {
  std::vector<Packet> out;
  const AVCodec* codec = avcodec_find_encoder_by_name(spec.encoder.c_str());
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = spec.width;
  ctx->height = spec.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 30};
  ctx->framerate = AVRational{30, 1};
  ctx->gop_size = spec.gop;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  if (spec.encoder == "libx265") {
    av_opt_set(ctx->priv_data, "x265-params", "log-level=none:pools=none:frame-threads=1:qp=22", 0);
  } else {
    av_opt_set(ctx->priv_data, "crf", "18", 0);
    if (spec.slices > 1) {
      const std::string p = "slices=" + std::to_string(spec.slices);
      av_opt_set(ctx->priv_data, "x264-params", p.c_str(), 0);
    }
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.push_back(Packet{std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(pkt);
    }
  };
  for (int i = 0; i < spec.frames; ++i) {
    AVFrame* f = hxtest::makePatternFrame(spec.width, spec.height, AV_PIX_FMT_YUV420P, spec.firstIndex + i);
    f->pts = i;
    avcodec_send_frame(ctx, f);
    av_frame_free(&f);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<uint8_t> toLengthPrefixed(const std::vector<uint8_t>& annexB) {
  return hxtest::annexBToLengthPrefixed(annexB);
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

std::vector<uint8_t> gatherPlanes(const HXVideoImageBuffer& image) {
  std::vector<uint8_t> out;
  HXImagePlanes planes;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(image.getPixelFormat()));
  if (!image.planes(planes) || d == nullptr) return out;
  const HXVideoSize size = image.getImageSize();
  for (int p = 0; p < planes.count; ++p) {
    const int width = av_image_get_linesize(static_cast<AVPixelFormat>(image.getPixelFormat()), size.width, p);
    const int rows = (p == 1 || p == 2) ? -((-size.height) >> d->log2_chroma_h) : size.height;
    for (int y = 0; y < rows && width > 0; ++y) {
      const uint8_t* row = planes.data[p] + static_cast<size_t>(y) * static_cast<size_t>(planes.stride[p]);
      out.insert(out.end(), row, row + width);
    }
  }
  return out;
}

void RecordingDelegate::decodeOutput(std::shared_ptr<HXVideoImageBuffer> image,
                                     std::shared_ptr<ZRMVideoFrameContext> ctx) {
  std::unique_lock<std::mutex> g(lock_);
  const auto size = image->getImageSize();
  pictures_.push_back(Picture{std::vector<uint8_t>(image->getRawBuffer(), image->getRawBuffer() + image->getRawBufferSize()),
                              static_cast<int>(image->getPixelFormat()), size.width, size.height,
                              ctx && ctx->startCodesRewritten, ctx ? ctx->captureTimeMs : -1,
                              gatherPlanes(*image)});
  blocked_ = block_;
  cv_.notify_all();
  cv_.wait(g, [&] { return !block_; });
  blocked_ = false;
}

void RecordingDelegate::onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) {
  std::lock_guard<std::mutex> g(lock_);
  formats_.push_back(*format);
}

void RecordingDelegate::decodeFailedNeedIFrame() {
  std::lock_guard<std::mutex> g(lock_);
  needIFrame_ += 1;
}

void RecordingDelegate::setBlock(bool block) {
  std::lock_guard<std::mutex> g(lock_);
  block_ = block;
  cv_.notify_all();
}

bool RecordingDelegate::waitBlocked(int timeoutMs) {
  std::unique_lock<std::mutex> g(lock_);
  return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return blocked_; });
}

size_t RecordingDelegate::pictureCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return pictures_.size();
}
std::vector<Picture> RecordingDelegate::pictures() const {
  std::lock_guard<std::mutex> g(lock_);
  return pictures_;
}
std::vector<ZRMVideoFormat> RecordingDelegate::formats() const {
  std::lock_guard<std::mutex> g(lock_);
  return formats_;
}
int RecordingDelegate::needIFrameCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return needIFrame_;
}

namespace {
decode_thread_pool* gPool = nullptr;
void* poolFactory(ZRMVideoDecoder* owner) { return FFmpegVideoDecoderImplFactoryWithSpecifiedPool(owner, gPool); }
std::mutex gFactoryLock;
}  // namespace

std::shared_ptr<ZRMVideoDecoder> makeDecoder(decode_thread_pool* pool, std::shared_ptr<ZRMVideoDecoderDelegate> d,
                                             int64_t uid) {
  std::lock_guard<std::mutex> g(gFactoryLock);
  gPool = pool;
  auto dec = ZRMVideoDecoder::init(poolFactory);
  dec->setUid(uid);
  dec->setDelegate(std::move(d));
  return dec;
}

std::shared_ptr<ZRMVideoFrameContext> frameContext(bool key) {
  auto c = std::make_shared<ZRMVideoFrameContext>();
  if (key) c->setFlag(1);
  return c;
}

std::vector<uint8_t> reform(const std::vector<uint8_t>& annexB, FrameForm form) {
  std::vector<uint8_t> out;
  const auto units = hxtest::splitAnnexB(annexB);
  for (size_t i = 0; i < units.size(); ++i) {
    size_t size = units[i].size;
    while (size > 1 && annexB[units[i].offset + size - 1] == 0) --size;
    const uint8_t* unit = annexB.data() + units[i].offset;
    switch (form) {
      case FrameForm::kStartCode4:
        out.insert(out.end(), {0, 0, 0, 1});
        break;
      case FrameForm::kStartCode3:
        out.insert(out.end(), {0, 0, 1});
        break;
      case FrameForm::kLengthPrefixed:
      case FrameForm::kOverrunByOne: {
        const bool last = i + 1 == units.size();
        const auto len = static_cast<uint32_t>(size + (form == FrameForm::kOverrunByOne && last ? 1 : 0));
        out.insert(out.end(), {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                               static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
        break;
      }
    }
    out.insert(out.end(), unit, unit + size);
  }
  return out;
}

std::vector<Packet> parseStreamFile(const std::string& name, bool h265) {
  return parseStreamBytes(hxtest::readFile(hxtest::testDataDir() + "/" + name), h265);
}

std::vector<Packet> parseStreamBytes(const std::string& data, bool h265) {
  std::vector<Packet> out;
  if (data.empty()) return out;
  AVCodecParserContext* parser = av_parser_init(h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  const AVCodec* codec = avcodec_find_decoder(h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (parser == nullptr || ctx == nullptr) {
    if (parser) av_parser_close(parser);
    avcodec_free_context(&ctx);
    return out;
  }
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  size_t left = data.size();
  // A last call with no input flushes the final frame.
  for (bool flushed = false; !flushed;) {
    uint8_t* frame = nullptr;
    int frameSize = 0;
    const int used = av_parser_parse2(parser, ctx, &frame, &frameSize, in, static_cast<int>(left), AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (used < 0) break;
    flushed = left == 0;
    in += used;
    left -= static_cast<size_t>(used);
    if (frameSize > 0) out.push_back(Packet{std::vector<uint8_t>(frame, frame + frameSize), parser->key_frame == 1});
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<Picture> referenceDecode(const std::vector<Packet>& packets, bool h265) {
  std::vector<Picture> out;
  const AVCodec* codec = avcodec_find_decoder(h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (ctx == nullptr) return out;
  ctx->thread_count = 1;
  AVFrame* f = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (f == nullptr || pkt == nullptr || avcodec_open2(ctx, codec, nullptr) < 0) {
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
  }
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, f) == 0) {
      const auto fmt = static_cast<AVPixelFormat>(f->format);
      const int size = av_image_get_buffer_size(fmt, f->width, f->height, 1);
      Picture p{std::vector<uint8_t>(static_cast<size_t>(size > 0 ? size : 0)), f->format, f->width, f->height, false,
                f->pts};
      if (size > 0) av_image_copy_to_buffer(p.bytes.data(), size, f->data, f->linesize, fmt, f->width, f->height, 1);
      out.push_back(std::move(p));
      av_frame_unref(f);
    }
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    std::vector<uint8_t> padded(p.bytes);
    padded.resize(p.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(p.bytes.size());
    pkt->pts = static_cast<int64_t>(i);
    avcodec_send_packet(ctx, pkt);
    receive();
  }
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

void feed(ZRMVideoDecoder& decoder, const std::vector<Packet>& packets, bool lengthPrefixed) {
  for (const auto& p : packets) {
    auto bytes = lengthPrefixed ? toLengthPrefixed(p.bytes) : p.bytes;
    decoder.decode(shared_const_buffer(std::move(bytes)), frameContext(p.key));
  }
}

void feedStamped(ZRMVideoDecoder& decoder, const std::vector<Packet>& packets, size_t from, size_t to) {
  for (size_t i = from; i < std::min(to, packets.size()); ++i) {
    auto ctx = frameContext(packets[i].key);
    ctx->captureTimeMs = static_cast<int64_t>(i);
    decoder.decode(shared_const_buffer(std::vector<uint8_t>(packets[i].bytes)), ctx);
  }
}

bool waitIdle(ZRMVideoDecoder& decoder, int timeoutMs) {
  auto* impl = static_cast<FFmpegVideoDecoderImpl*>(decoder.impl());
  return hxtest::waitUntil([&] { return impl->pendingTasks() == 0; }, timeoutMs);
}

ScopedForcedFormats::ScopedForcedFormats(std::vector<int32_t> formats) : saved_(hxdec::forceOutputPixelFormats()) {
  hxdec::setForceOutputPixelFormat(formats.data(), static_cast<int32_t>(formats.size()));
}
ScopedForcedFormats::~ScopedForcedFormats() {
  hxdec::setForceOutputPixelFormat(saved_.data(), static_cast<int32_t>(saved_.size()));
}

}  // namespace dectest
