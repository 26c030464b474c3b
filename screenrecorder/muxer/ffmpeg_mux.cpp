#include "screenrecorder/muxer/ffmpeg_mux.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int kMuxAacCodecId = 86018;  // AV_CODEC_ID_AAC

int64_t msTo(int64_t ms, AVRational tb) {
  return av_rescale_q_rnd(ms, AVRational{1, 1000}, tb,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace

cclass_ffmpeg_mux::~cclass_ffmpeg_mux() { uinit_output(); }

bool cclass_ffmpeg_mux::init_output(const char* path, int width, int height, int frameRate, int videoCodecId,
                                    int pixelFormat, int videoBitrate, const uint8_t* parameterSets,
                                    int parameterSetsLength, int channels, int sampleFormat, int sampleRate,
                                    int audioCodecId, int frameSize, int audioBitrate) {
  if (!path || !*path) return false;
  // The parameter sets live in a fixed buffer: longer ones are refused.
  if (parameterSetsLength < 0 || parameterSetsLength > kMaxParameterSets) {
    HXLOGE("parameter sets of %d bytes are longer than the writer keeps (%d)", parameterSetsLength,
           kMaxParameterSets);
    return false;
  }
  width_ = width;
  height_ = height;
  frameRate_ = frameRate > 0 ? frameRate : 25;
  videoCodecId_ = videoCodecId;
  pixelFormat_ = pixelFormat;
  videoBitrate_ = videoBitrate;
  parameterSetsLength_ = parameterSetsLength;
  if (parameterSetsLength > 0 && parameterSets) std::memcpy(parameterSets_, parameterSets, static_cast<size_t>(parameterSetsLength));
  channels_ = channels;
  sampleFormat_ = sampleFormat;
  sampleRate_ = sampleRate;
  audioCodecId_ = audioCodecId;
  frameSize_ = frameSize;
  audioBitrate_ = audioBitrate;
  avformat_network_init();
  networkUp_ = true;

  avformat_alloc_output_context2(&out_, nullptr, nullptr, path);
  if (!out_) {
    HXLOGE("Could not deduce output format from file extension.");
    const std::string p(path);
    const char* name = nullptr;
    if (p.find("mp4") != std::string::npos) {
      name = "mp4";
    } else if (p.find("flv") != std::string::npos) {
      name = "flv";
    } else if (p.find("matroska") != std::string::npos) {
      name = "matroska";
    } else {
      HXLOGE("输出格式暂不支持");
      return false;
    }
    avformat_alloc_output_context2(&out_, nullptr, name, path);
    if (!out_) {
      HXLOGE("输出地址无效");
      return false;
    }
  }
  const bool globalHeader = (out_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  if (audioCodecId_ != 0 && out_->oformat->audio_codec != AV_CODEC_ID_NONE) {
    audioStream_ = avformat_new_stream(out_, nullptr);
    audioDesc_ = avcodec_alloc_context3(nullptr);
    if (!audioStream_ || !audioDesc_) return false;
    audioStream_->id = static_cast<int>(out_->nb_streams) - 1;
    audioDesc_->codec_type = AVMEDIA_TYPE_AUDIO;
    audioDesc_->codec_id = static_cast<AVCodecID>(audioCodecId_);
    audioDesc_->time_base = AVRational{1, sampleRate_};
    audioStream_->time_base = audioDesc_->time_base;
    audioDesc_->sample_rate = sampleRate_;
    av_channel_layout_default(&audioDesc_->ch_layout, channels_);
    audioDesc_->bit_rate = audioBitrate_;
    audioDesc_->frame_size = frameSize_;
    audioDesc_->sample_fmt = static_cast<AVSampleFormat>(sampleFormat_);
    audioDesc_->block_align = 0;
    audio_support();
    channels_ = audioDesc_->ch_layout.nb_channels;
    sampleRate_ = audioDesc_->sample_rate;
    sampleFormat_ = audioDesc_->sample_fmt;
    if (globalHeader) audioDesc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (videoCodecId_ != 0 && out_->oformat->video_codec != AV_CODEC_ID_NONE) {
    videoStream_ = avformat_new_stream(out_, nullptr);
    videoDesc_ = avcodec_alloc_context3(nullptr);
    if (!videoStream_ || !videoDesc_) return false;
    videoStream_->id = static_cast<int>(out_->nb_streams) - 1;
    videoDesc_->codec_type = AVMEDIA_TYPE_VIDEO;
    videoDesc_->codec_id = static_cast<AVCodecID>(videoCodecId_);
    videoDesc_->time_base = AVRational{1, frameRate_};
    videoStream_->time_base = videoDesc_->time_base;
    videoDesc_->width = width_;
    videoDesc_->height = height_;
    videoDesc_->bit_rate = videoBitrate_;
    videoDesc_->pix_fmt = static_cast<AVPixelFormat>(pixelFormat_);
    if (parameterSetsLength_ > 0) {
      videoDesc_->extradata =
          static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(parameterSetsLength_) + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!videoDesc_->extradata) return false;
      std::memcpy(videoDesc_->extradata, parameterSets_, static_cast<size_t>(parameterSetsLength_));
      videoDesc_->extradata_size = parameterSetsLength_;
    }
    video_support();
    if (globalHeader) videoDesc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (audioStream_ && avcodec_parameters_from_context(audioStream_->codecpar, audioDesc_) < 0) {
    HXLOGE("avcodec_parameters_from_context m_oaudiocctext error");
    return false;
  }
  if (videoStream_ && avcodec_parameters_from_context(videoStream_->codecpar, videoDesc_) < 0) {
    HXLOGE("avcodec_parameters_from_context m_oaudiocctext error");
    return false;
  }
  if (!(out_->oformat->flags & AVFMT_NOFILE)) {
    if (avio_open(&out_->pb, path, AVIO_FLAG_WRITE) < 0) {
      HXLOGE("Could not open '%s'", path);
      return false;
    }
    fileOpened_ = true;
  }
  if (avformat_write_header(out_, nullptr) < 0) {
    HXLOGE("Call avformat_write_header function failed.");
    return false;
  }
  headerWritten_ = true;
  av_dump_format(out_, 0, path, 1);

  if (globalHeader && audioStream_ && audioCodecId_ == kMuxAacCodecId) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name("aac_adtstoasc");
    if (!filter || av_bsf_alloc(filter, &adtsToAsc_) < 0 || !adtsToAsc_ ||
        avcodec_parameters_copy(adtsToAsc_->par_in, audioStream_->codecpar) < 0) {
      HXLOGE("cannot set up aac_adtstoasc");
      return false;
    }
    adtsToAsc_->time_base_in = audioStream_->time_base;
    if (av_bsf_init(adtsToAsc_) < 0) {
      HXLOGE("cannot set up aac_adtstoasc");
      return false;
    }
  }
  for (int i = 0; i < 2; ++i) lastPts_[i] = lastDts_[i] = lastMsPts_[i] = lastMsDts_[i] = -1;
  audioOk_ = videoOk_ = audioFailed_ = videoFailed_ = 0;
  return true;
}

bool cclass_ffmpeg_mux::audio_support() {
  const AVCodec* codec = avcodec_find_encoder(audioDesc_->codec_id);
  if (!codec) return false;
  if (codec->ch_layouts) {
    bool found = false;
    const AVChannelLayout* last = nullptr;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
      HXLOGD("pCodec->channel_layouts[j] : %d", l->nb_channels);
      if (av_channel_layout_compare(l, &audioDesc_->ch_layout) == 0) found = true;
      last = l;
    }
    if (!found && last) av_channel_layout_copy(&audioDesc_->ch_layout, last);
  }
  if (codec->supported_samplerates) {
    bool found = false;
    int last = 0;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
      HXLOGD("pCodec->supported_samplerates[j] : %d", *r);
      if (*r == audioDesc_->sample_rate) found = true;
      last = *r;
    }
    if (!found && last) audioDesc_->sample_rate = last;
  }
  if (codec->sample_fmts) {
    bool found = false;
    AVSampleFormat last = AV_SAMPLE_FMT_NONE;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
      HXLOGD("pCodec->sample_fmts[j] : %d", static_cast<int>(*f));
      if (*f == audioDesc_->sample_fmt) found = true;
      last = *f;
    }
    if (!found && last != AV_SAMPLE_FMT_NONE) audioDesc_->sample_fmt = last;
  }
  return true;
}

bool cclass_ffmpeg_mux::video_support() {
  const AVCodec* codec = avcodec_find_encoder(videoDesc_->codec_id);
  if (!codec || !codec->pix_fmts) return false;
  bool found = false;
  AVPixelFormat last = AV_PIX_FMT_NONE;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    HXLOGD("pCodec->pix_fmts[j] : %d", static_cast<int>(*f));
    if (*f == videoDesc_->pix_fmt) found = true;
    last = *f;
  }
  if (!found && last != AV_PIX_FMT_NONE) videoDesc_->pix_fmt = last;
  return true;
}

void cclass_ffmpeg_mux::writePacket(bool isAudio, const uint8_t* data, int length, int64_t pts, int64_t dts,
                                    int key) {
  AVStream* st = isAudio ? audioStream_ : videoStream_;
  const int k = isAudio ? 0 : 1;
  int64_t& okCount = isAudio ? audioOk_ : videoOk_;
  int64_t& failCount = isAudio ? audioFailed_ : videoFailed_;
  if (!st || !out_ || !headerWritten_) {
    ++failCount;
    return;
  }
  lastMsPts_[k] = pts;
  lastMsDts_[k] = dts;
  int64_t p = msTo(pts, st->time_base);
  int64_t d = msTo(dts, st->time_base);
  if (p <= lastPts_[k]) p = lastPts_[k] + 1;
  if (d <= lastDts_[k]) d = lastDts_[k] + 1;
  if (d > p) d = p;
  if (d <= lastDts_[k]) {
    // Keep both strictly increasing: the pts moves with the dts.
    d = lastDts_[k] + 1;
    p = std::max(p, d);
  }
  lastPts_[k] = p;
  lastDts_[k] = d;

  AVPacket* pkt = av_packet_alloc();
  if (!pkt || av_new_packet(pkt, length) < 0) {
    av_packet_free(&pkt);
    ++failCount;
    return;
  }
  std::memcpy(pkt->data, data, static_cast<size_t>(length));
  pkt->pts = p;
  pkt->dts = d;
  pkt->stream_index = st->index;
  if (key || isAudio) pkt->flags |= AV_PKT_FLAG_KEY;
  bool written = false;
  if (isAudio && adtsToAsc_) {
    AVPacket* copy = av_packet_clone(pkt);
    if (copy && av_bsf_send_packet(adtsToAsc_, copy) == 0) {
      AVPacket* filtered = av_packet_alloc();
      while (filtered && av_bsf_receive_packet(adtsToAsc_, filtered) == 0) {
        filtered->stream_index = st->index;
        const int rc = av_interleaved_write_frame(out_, filtered);
        rc == 0 ? ++okCount : ++failCount;
        written = true;
      }
      av_packet_free(&filtered);
    }
    av_packet_free(&copy);
  }
  if (!written) {
    // Not filtered (or refused by the filter): written as it is.
    const int rc = av_interleaved_write_frame(out_, pkt);
    rc == 0 ? ++okCount : ++failCount;
  }
  av_packet_free(&pkt);
}

bool cclass_ffmpeg_mux::write_output(const uint8_t* video, int videoLength, int64_t videoPts, int64_t videoDts,
                                     int key, const uint8_t* audio, int audioLength, int64_t audioPts,
                                     int64_t audioDts) {
  bool any = false;
  if (audio && audioLength >= 1) {
    writePacket(true, audio, audioLength, audioPts, audioDts, 1);
    any = true;
  }
  if (video && videoLength >= 1) {
    writePacket(false, video, videoLength, videoPts, videoDts, key);
    any = true;
  }
  return any;
}

void cclass_ffmpeg_mux::uinit_output() {
  if (out_) {
    if (headerWritten_) {
      av_write_trailer(out_);
      HXLOGI("success audio frame: %lld, success video frame: %lld, error audio frame: %lld, error video frame: %lld",
             static_cast<long long>(audioOk_), static_cast<long long>(videoOk_), static_cast<long long>(audioFailed_),
             static_cast<long long>(videoFailed_));
    }
    if (fileOpened_ && !(out_->oformat->flags & AVFMT_NOFILE)) avio_closep(&out_->pb);
    avformat_free_context(out_);
    out_ = nullptr;
  }
  if (audioDesc_) avcodec_free_context(&audioDesc_);
  if (videoDesc_) avcodec_free_context(&videoDesc_);
  if (adtsToAsc_) av_bsf_free(&adtsToAsc_);
  audioDesc_ = videoDesc_ = nullptr;
  adtsToAsc_ = nullptr;
  audioStream_ = videoStream_ = nullptr;
  fileOpened_ = false;
  headerWritten_ = false;
  for (int i = 0; i < 2; ++i) lastPts_[i] = lastDts_[i] = -1;
  if (networkUp_) avformat_network_deinit();
  networkUp_ = false;
}

cclass_ffmpeg_mux* ffmpeg_mux_open(const char* path, int width, int height, int frameRate, int videoCodecId,
                                   int pixelFormat, int videoBitrate, const uint8_t* parameterSets,
                                   int parameterSetsLength, int channels, int sampleFormat, int sampleRate,
                                   int /*audioCodecId*/, int frameSize, int audioBitrate) {
  auto* mux = new cclass_ffmpeg_mux();
  if (!mux->init_output(path, width, height, frameRate, videoCodecId, pixelFormat, videoBitrate, parameterSets,
                        parameterSetsLength, channels, sampleFormat, sampleRate, kMuxAacCodecId, frameSize,
                        audioBitrate)) {
    mux->uinit_output();
    delete mux;
    return nullptr;
  }
  return mux;
}

void ffmpeg_mux_close(cclass_ffmpeg_mux* mux) {
  if (!mux) return;
  mux->uinit_output();
  delete mux;
}

bool ffmpeg_mux_write(cclass_ffmpeg_mux* mux, const uint8_t* video, int videoLength, int64_t videoPts,
                      int64_t videoDts, int key, const uint8_t* audio, int audioLength, int64_t audioPts,
                      int64_t audioDts) {
  return mux ? mux->write_output(video, videoLength, videoPts, videoDts, key, audio, audioLength, audioPts, audioDts)
             : false;
}
