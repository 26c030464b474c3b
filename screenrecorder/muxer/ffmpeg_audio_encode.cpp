#include "screenrecorder/muxer/ffmpeg_audio_encode.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int kEncodeAacCodecId = 86018;  // AV_CODEC_ID_AAC

// Reads bits from the front of a byte block (MSB first); 0 past its end.
class BitReader {
 public:
  BitReader(const uint8_t* p, int n) : p_(p), n_(n) {}
  unsigned read(int bits) {
    unsigned v = 0;
    for (int i = 0; i < bits; ++i, ++pos_) {
      const int byte = pos_ / 8;
      const unsigned bit = byte < n_ ? (p_[byte] >> (7 - pos_ % 8)) & 1u : 0u;
      v = (v << 1) | bit;
    }
    return v;
  }

 private:
  const uint8_t* p_;
  int n_;
  int pos_ = 0;
};

// The 7-byte ADTS header for a payload, from the AudioSpecificConfig.
bool adtsHeader(const uint8_t* asc, int ascSize, int payload, uint8_t out[7]) {
  if (ascSize < 2) return false;
  BitReader r(asc, ascSize);
  unsigned objectType = r.read(5);
  if (objectType == 31) objectType = 32 + r.read(6);
  const unsigned freqIndex = r.read(4);
  if (freqIndex == 15) r.read(24);
  const unsigned channelConfig = r.read(4);
  const unsigned profile = objectType > 0 ? objectType - 1 : 0;
  const unsigned length = static_cast<unsigned>(payload) + 7;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>(((profile & 3) << 6) | ((freqIndex & 15) << 2) | ((channelConfig >> 2) & 1));
  out[3] = static_cast<uint8_t>(((channelConfig & 3) << 6) | ((length >> 11) & 3));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  out[6] = 0xFC;
  return true;
}

const char* sampleFormatName(int format) {
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name ? name : "none";
}

}  // namespace

cclass_ffmpeg_audio_encode::~cclass_ffmpeg_audio_encode() { uninit_ffmpeg_audio_encode(); }

bool cclass_ffmpeg_audio_encode::init_ffmpeg_audio_encode(int codecId, int sampleRate, int channels, int& sampleFormat,
                                                          int frameSize, int bitrate) {
  uninit_ffmpeg_audio_encode();
  const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(codecId));
  if (!codec) {
    HXLOGE("Codec not found audio_codecID : %d", codecId);
    return false;
  }
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) {
    HXLOGE("Could not allocate audio codec context");
    return false;
  }
  const int requestedFormat = sampleFormat;
  ctx_->bit_rate = bitrate;
  const AVSampleFormat* formats = codec->sample_fmts;
  if (!formats || formats[0] == AV_SAMPLE_FMT_NONE) {
    HXLOGE("Encoder does not support sample format %s",
           sampleFormatName(requestedFormat));
    uninit_ffmpeg_audio_encode();
    return false;
  }
  AVSampleFormat use = formats[0];
  for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == requestedFormat) use = *f;
  }
  sampleFormat = use;
  ctx_->sample_fmt = use;
  ctx_->sample_rate = sampleRate;
  av_channel_layout_default(&ctx_->ch_layout, channels);
  ctx_->frame_size = frameSize;
  ctx_->time_base = AVRational{1, sampleRate};
  ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    HXLOGE("Could not open codec");
    uninit_ffmpeg_audio_encode();
    return false;
  }
  refreshParameters();
  inChannels_ = channels;
  inFormat_ = requestedFormat;
  if (sampleRate != sampleRate_ || channels != channels_ || requestedFormat != sampleFormat_) {
    resample_ = std::make_unique<cclass_ffmpeg_pcm_resample>();
    if (!resample_->init_ffmpeg_resample(channels, sampleRate, requestedFormat, channels_, sampleRate_,
                                         sampleFormat_)) {
      HXLOGE("init_ffmpeg_resample error");
      uninit_ffmpeg_audio_encode();
      return false;
    }
  }
  if (!fifo_.init_ffmpeg_audio_fifo(channels_, sampleFormat_, frameSize_)) {
    HXLOGE("init_ffmpeg_audio_fifo error");
    uninit_ffmpeg_audio_encode();
    return false;
  }
  frame_ = av_frame_alloc();
  if (!frame_) {
    HXLOGE("Could not allocate audio m_frame_encode");
    uninit_ffmpeg_audio_encode();
    return false;
  }
  frame_->nb_samples = frameSize_;
  frame_->format = sampleFormat_;
  frame_->sample_rate = sampleRate_;
  av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
  if (av_frame_get_buffer(frame_, 0) < 0) {
    HXLOGE("Could not allocate audio data buffers m_frame_encode");
    uninit_ffmpeg_audio_encode();
    return false;
  }
  pkt_ = av_packet_alloc();
  if (!pkt_) {
    HXLOGE("could not allocate the m_pkt_encode");
    uninit_ffmpeg_audio_encode();
    return false;
  }
  runningPts_ = -1.0;
  runningDts_ = -1.0;
  return true;
}

void cclass_ffmpeg_audio_encode::uninit_ffmpeg_audio_encode() {
  resample_.reset();
  fifo_.uninit_ffmpeg_audio_fifo();
  if (pkt_) av_packet_free(&pkt_);
  if (frame_) av_frame_free(&frame_);
  if (ctx_) avcodec_free_context(&ctx_);
  pkt_ = nullptr;
  frame_ = nullptr;
  ctx_ = nullptr;
}

void cclass_ffmpeg_audio_encode::refreshParameters() {
  if (!ctx_) return;
  codecId_ = ctx_->codec_id;
  channels_ = ctx_->ch_layout.nb_channels;
  sampleRate_ = ctx_->sample_rate;
  sampleFormat_ = ctx_->sample_fmt;
  frameSize_ = ctx_->frame_size > 0 ? ctx_->frame_size : frameSize_;
  bitrate_ = static_cast<int>(ctx_->bit_rate);
}

bool cclass_ffmpeg_audio_encode::ffmpeg_audio_encode(const uint8_t* pcm, int length, int64_t& pts, int64_t& dts,
                                                     int samples, uint8_t* out, int& outLength) {
  if (!ctx_ || !frame_ || !pkt_) return false;
  if (runningPts_ == -1.0 || runningDts_ == -1.0) {
    runningPts_ = static_cast<double>(pts);
    runningDts_ = static_cast<double>(dts);
  }
  if (length > 0 && pcm) {
    // One call's PCM must fit the scratch buffer; longer input is refused,
    // never written past it.
    if (length > kScratchBytes) {
      HXLOGE("pcm of %d bytes is longer than one call takes (%d), dropped", length, kScratchBytes);
      return false;
    }
    const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(inFormat_)) * inChannels_;
    const int given = bytesPerSample > 0 ? length / bytesPerSample : samples;
    int bytes = 0, count = 0;
    if (resample_) {
      if (!resample_->ffmpeg_resample(pcm, given, scratch_.data(), kScratchBytes, bytes, count)) {
        HXLOGE("ffmpeg_resample error");
        return false;
      }
    } else {
      std::memcpy(scratch_.data(), pcm, static_cast<size_t>(length));
      bytes = length;
      count = given;
    }
    if (count > 0) {
      void* planes[8] = {};
      const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(sampleFormat_));
      const int n = planar ? channels_ : 1;
      for (int c = 0; c < n && c < 8; ++c) planes[c] = scratch_.data() + c * (bytes / n);
      if (!fifo_.ffmpeg_audio_fifo_write(planes, count)) {
        HXLOGE("ffmpeg_audio_fifo_write error");
        return false;
      }
    }
  }
  if (fifo_.size() < frameSize_) return false;
  if (av_frame_make_writable(frame_) < 0) {
    HXLOGE("Could not allocate audio data buffers");
    return false;
  }
  if (!fifo_.ffmpeg_audio_fifo_read(reinterpret_cast<void**>(frame_->data), frameSize_)) return false;
  frame_->nb_samples = frameSize_;
  const double step = static_cast<double>(frameSize_) * 1000.0 / sampleRate_;
  runningPts_ += step;
  runningDts_ += step;
  frame_->pts = av_rescale_q_rnd(static_cast<int64_t>(runningPts_), AVRational{1, 1000}, ctx_->time_base,
                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  if (avcodec_send_frame(ctx_, frame_) < 0) {
    HXLOGE("Error sending the m_frame_encode to the encoder");
    return false;
  }
  if (avcodec_receive_packet(ctx_, pkt_) < 0 || pkt_->size <= 0) {
    HXLOGE("avcodec_receive_packet NULL");
    av_packet_unref(pkt_);
    return false;
  }
  pts = av_rescale_q_rnd(pkt_->pts, ctx_->time_base, AVRational{1, 1000},
                         static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  dts = av_rescale_q_rnd(pkt_->dts, ctx_->time_base, AVRational{1, 1000},
                         static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  uint8_t header[7];
  const bool adts = ctx_->codec_id == kEncodeAacCodecId && ctx_->extradata_size >= 2 &&
                    adtsHeader(ctx_->extradata, ctx_->extradata_size, pkt_->size, header);
  const int total = pkt_->size + (adts ? 7 : 0);
  if (total > outLength) {
    outLength = 0;
    av_packet_unref(pkt_);
    return false;
  }
  int at = 0;
  if (adts) {
    std::memcpy(out, header, 7);
    at = 7;
  }
  std::memcpy(out + at, pkt_->data, static_cast<size_t>(pkt_->size));
  outLength = total;
  av_packet_unref(pkt_);
  refreshParameters();
  return true;
}

cclass_ffmpeg_audio_encode* ffmpeg_audio_encoder_open(int codecId, int sampleRate, int channels, int& sampleFormat,
                                                      int frameSize, int bitrate) {
  auto* e = new cclass_ffmpeg_audio_encode();
  if (!e->init_ffmpeg_audio_encode(codecId, sampleRate, channels, sampleFormat, frameSize, bitrate)) {
    e->uninit_ffmpeg_audio_encode();
    delete e;
    return nullptr;
  }
  return e;
}

void ffmpeg_audio_encoder_close(cclass_ffmpeg_audio_encode* encoder) {
  if (!encoder) return;
  encoder->uninit_ffmpeg_audio_encode();
  delete encoder;
}

bool ffmpeg_audio_encoder_encode(cclass_ffmpeg_audio_encode* encoder, const uint8_t* pcm, int length, int64_t& pts,
                                 int64_t& dts, int samples, uint8_t* out, int& outLength) {
  return encoder ? encoder->ffmpeg_audio_encode(pcm, length, pts, dts, samples, out, outLength) : false;
}
