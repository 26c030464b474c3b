#include "livebroadcast/livebroadcast/muxerimpl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "ffmpeg_native/NALUnitUtil.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr size_t kQueueWarn = 10;

std::string lowerScheme(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return url;
  std::string out = url;
  for (size_t i = 0; i < colon; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

bool isRtmp(const std::string& url) {
  const size_t colon = url.find("://");
  return colon != std::string::npos && colon >= 4 && strncasecmp(url.c_str(), "rtmp", 4) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------

AudioFormat::AudioFormat(int channels, int sampleRate) { Reset(1, channels, sampleRate); }
AudioFormat::AudioFormat(int sampleFormat, int channels, int sampleRate) { Reset(sampleFormat, channels, sampleRate); }
void AudioFormat::Reset(int channels, int sampleRate) { Reset(1, channels, sampleRate); }

void AudioFormat::Reset(int sampleFormat, int channels, int sampleRate) {
  format_ = sampleFormat;
  channels_ = channels;
  sampleRate_ = sampleRate;
  channelLayout_ = 0;
  if (channels > 0) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) channelLayout_ = layout.u.mask;
    av_channel_layout_uninit(&layout);
  }
  const int bytes = channels > 0 && sampleFormat >= 0 && sampleFormat < AV_SAMPLE_FMT_NB
                        ? av_samples_get_buffer_size(nullptr, channels, 1, static_cast<AVSampleFormat>(sampleFormat), 1)
                        : 0;
  bytesPerFrame_ = bytes > 0 ? bytes : 0;
}

bool AudioFormat::IsValid() const {
  return static_cast<unsigned>(format_) <= 11u && channels_ > 0 && sampleRate_ > 0;
}

VideoFormat::VideoFormat(int format, int width, int height, int fps) { Reset(format, width, height, fps); }

void VideoFormat::Reset(int format, int width, int height, int fps) {
  format_ = format;
  width_ = width;
  height_ = height;
  fps_ = fps;
}

bool VideoFormat::IsValid() const {
  return static_cast<unsigned>(format_) <= 192u && width_ >= 1 && width_ <= 8192 && height_ >= 1 &&
         height_ <= 8192 && fps_ >= 1 && fps_ <= 60;
}

// ---------------------------------------------------------------------------
// Packet queue
// ---------------------------------------------------------------------------

MuxerStream::~MuxerStream() {
  av_frame_free(&frame);
  av_frame_free(&input);
  sws_freeContext(imageConverter);
  swr_free(&sampleConverter);
  avcodec_free_context(&encoder);
}

MuxerPacketQueue::~MuxerPacketQueue() { Clear(); }

void MuxerPacketQueue::Push(AVPacket* packet) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    queue_.push_back(packet);
    count_.store(queue_.size(), std::memory_order_relaxed);
  }
  cv_.notify_one();
}

AVPacket* MuxerPacketQueue::Pop() {
  std::unique_lock<std::mutex> g(mutex_);
  cv_.wait(g, [this] { return !queue_.empty(); });
  AVPacket* p = queue_.front();
  queue_.pop_front();
  count_.store(queue_.size(), std::memory_order_relaxed);
  return p;
}

bool MuxerPacketQueue::TryPop(AVPacket*& out) {
  std::lock_guard<std::mutex> g(mutex_);
  if (queue_.empty()) return false;
  out = queue_.front();
  queue_.pop_front();
  count_.store(queue_.size(), std::memory_order_relaxed);
  return true;
}

void MuxerPacketQueue::Clear() {
  for (;;) {
    AVPacket* p = nullptr;
    if (!TryPop(p)) return;
    av_packet_free(&p);
  }
}

// ---------------------------------------------------------------------------
// MuxerImpl
// ---------------------------------------------------------------------------

MuxerImpl::MuxerImpl() = default;

MuxerImpl::~MuxerImpl() {
  closeOutput();
  queue_.Clear();
}

bool MuxerImpl::setUrl(const char* url) {
  if (!url || !*url) return false;
  std::lock_guard<std::mutex> g(urlLock_);
  url_ = url;
  return true;
}

std::string MuxerImpl::url() const {
  std::lock_guard<std::mutex> g(urlLock_);
  return url_;
}

bool MuxerImpl::setAudioFormat(AudioFormat format) {
  audioFormat_ = format;
  return true;
}
bool MuxerImpl::setVideoFormat(VideoFormat format) {
  videoFormat_ = format;
  return true;
}
bool MuxerImpl::setAudioCodecId(int id) {
  audioCodecId_ = id;
  return true;
}
bool MuxerImpl::setVideoCodecId(int id) {
  videoCodecId_ = id;
  return true;
}
bool MuxerImpl::setAudioBitrate(int bitrate) {
  audioBitrate_ = bitrate;
  return true;
}
bool MuxerImpl::setVideoBitrate(int bitrate) {
  videoBitrate_ = bitrate;
  return true;
}

std::string MuxerImpl::redactUrl(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) {
    // A file path: keep the folder, hide nothing else of interest.
    return url;
  }
  const size_t hostStart = colon + 3;
  const size_t pathStart = url.find('/', hostStart);
  std::string host = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);  // no user or password
  std::string out = url.substr(0, colon) + "://" + host;
  if (pathStart == std::string::npos) return out;
  // The application is the first path element; the rest (stream key and
  // query) stays out of the logs.
  const size_t appEnd = url.find_first_of("/?", pathStart + 1);
  out += url.substr(pathStart, appEnd == std::string::npos ? std::string::npos : appEnd - pathStart);
  if (appEnd != std::string::npos) out += "/...";
  return out;
}

std::string MuxerImpl::containerFor(const std::string& url) { return isRtmp(url) ? "flv" : std::string(); }

bool MuxerImpl::Start() {
  if (started_.load()) return false;
  HXLOGI("call");
  if (!Open()) return false;
  started_.store(true);
  return true;
}

bool MuxerImpl::Open() {
  HXLOGI("call");
  const std::string url = lowerScheme(this->url());
  if (url.empty()) return false;
  const std::string container = containerFor(url);
  if (!container.empty()) {
    // The scheme must name a host: a bare "rtmp://" has nothing to connect to.
    const size_t host = url.find("://") + 3;
    if (host >= url.size() || url[host] == '/') return false;
  }
  AVFormatContext* oc = nullptr;
  avformat_alloc_output_context2(&oc, nullptr, container.empty() ? nullptr : container.c_str(), url.c_str());
  if (!oc) return false;
  oc->max_interleave_delta = 100000000;
  // Times come in as wall-clock milliseconds: the output starts at zero.
  oc->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;

  std::unique_ptr<MuxerStream> audio, video;
  bool ok = addAudioStream(oc, audio) && addVideoStream(oc, video);
  ok = ok && oc->nb_streams > 0;
  if (ok && audio) ok = openAudioEncoder(*audio);
  if (ok && video) ok = openVideoEncoder(*video);
  AVDictionary* options = nullptr;
  bool opened = false;
  if (ok) {
    av_dump_format(oc, 0, redactUrl(url).c_str(), 1);
    // 50 s for every read or write. RTMP takes no "timeout": this FFmpeg's
    // RTMP client reads it as "wait for an incoming connection" and listens
    // instead of connecting. Other network protocols get a 30 s socket
    // time-out under that name.
    av_dict_set(&options, "rw_timeout", "50000000", 0);
    if (container.empty() && url.find("://") != std::string::npos && url.compare(0, 7, "file://") != 0)
      av_dict_set(&options, "timeout", "30000000", 0);
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
      const int ret = avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
      HXLOGI("avio_open2 url %s ,ret %d", redactUrl(url).c_str(), ret);
      ok = ret >= 0;
      opened = ok;
    }
  }
  av_dict_free(&options);
  if (ok && avformat_write_header(oc, nullptr) < 0) ok = false;
  if (!ok) {
    audio.reset();
    video.reset();
    if (opened) avio_closep(&oc->pb);
    avformat_free_context(oc);
    return false;
  }
  closeOutput();
  output_ = oc;
  audio_ = std::move(audio);
  video_ = std::move(video);
  return true;
}

bool MuxerImpl::addAudioStream(AVFormatContext* oc, std::unique_ptr<MuxerStream>& out) {
  if (!audioFormat_.IsValid()) return true;
  const AVCodecID id = static_cast<AVCodecID>(audioCodecId_);
  if (avformat_query_codec(oc->oformat, id, FF_COMPLIANCE_NORMAL) != 1) return true;
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) return true;
  auto s = std::make_unique<MuxerStream>();
  s->stream = avformat_new_stream(oc, nullptr);
  if (!s->stream) return false;
  s->encoder = avcodec_alloc_context3(codec);
  if (!s->encoder) return false;
  AVCodecContext* c = s->encoder;
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  c->bit_rate = audioBitrate_;
  c->sample_rate = audioFormat_.sample_rate();
  if (codec->supported_samplerates) {
    bool listed = false;
    for (const int* r = codec->supported_samplerates; *r; ++r) listed = listed || *r == audioFormat_.sample_rate();
    if (!listed) c->sample_rate = codec->supported_samplerates[0];
  }
  AVChannelLayout wanted;
  av_channel_layout_default(&wanted, audioFormat_.channels());
  const AVChannelLayout* chosen = &wanted;
  if (codec->ch_layouts && codec->ch_layouts[0].nb_channels) {
    bool listed = false;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
      listed = listed || av_channel_layout_compare(l, &wanted) == 0;
    if (!listed) chosen = &codec->ch_layouts[0];
  }
  av_channel_layout_copy(&c->ch_layout, chosen);
  av_channel_layout_uninit(&wanted);
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->time_base = AVRational{1, c->sample_rate};
  s->stream->time_base = c->time_base;
  s->stream->id = static_cast<int>(oc->nb_streams) - 1;
  out = std::move(s);
  return true;
}

bool MuxerImpl::addVideoStream(AVFormatContext* oc, std::unique_ptr<MuxerStream>& out) {
  if (!videoFormat_.IsValid()) return true;
  const AVCodecID id = static_cast<AVCodecID>(videoCodecId_);
  if (avformat_query_codec(oc->oformat, id, FF_COMPLIANCE_NORMAL) != 1) return true;
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) return true;
  auto s = std::make_unique<MuxerStream>();
  s->stream = avformat_new_stream(oc, nullptr);
  if (!s->stream) return false;
  s->encoder = avcodec_alloc_context3(codec);
  if (!s->encoder) return false;
  AVCodecContext* c = s->encoder;
  c->bit_rate = videoBitrate_;
  c->width = videoFormat_.width();
  c->height = videoFormat_.height();
  c->time_base = AVRational{1, videoFormat_.fps()};
  c->framerate = AVRational{videoFormat_.fps(), 1};
  s->stream->time_base = c->time_base;
  c->gop_size = 2 * videoFormat_.fps();
  c->pix_fmt = static_cast<AVPixelFormat>(videoFormat_.format());
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  s->stream->id = static_cast<int>(oc->nb_streams) - 1;
  out = std::move(s);
  return true;
}

bool MuxerImpl::openAudioEncoder(MuxerStream& s) {
  AVCodecContext* c = s.encoder;
  if (avcodec_open2(c, c->codec, nullptr) < 0) return false;
  const int frameSize =
      (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0 ? 10000 : c->frame_size;
  audioFormat_.SetFrameSize(frameSize);
  s.frame = av_frame_alloc();
  s.input = av_frame_alloc();
  if (!s.frame || !s.input) return false;
  s.frame->format = c->sample_fmt;
  av_channel_layout_copy(&s.frame->ch_layout, &c->ch_layout);
  s.frame->sample_rate = c->sample_rate;
  s.frame->nb_samples = frameSize;
  if (av_frame_get_buffer(s.frame, 0) < 0) return false;
  s.input->format = audioFormat_.format();
  av_channel_layout_copy(&s.input->ch_layout, &c->ch_layout);
  s.input->sample_rate = c->sample_rate;
  s.input->nb_samples = frameSize;
  if (av_frame_get_buffer(s.input, 0) < 0) return false;
  if (audioFormat_.format() != c->sample_fmt) {
    s.sampleConverter = swr_alloc();
    if (!s.sampleConverter) return false;
    av_opt_set_int(s.sampleConverter, "in_channel_count", c->ch_layout.nb_channels, 0);
    av_opt_set_int(s.sampleConverter, "in_sample_rate", c->sample_rate, 0);
    av_opt_set_sample_fmt(s.sampleConverter, "in_sample_fmt", static_cast<AVSampleFormat>(audioFormat_.format()), 0);
    av_opt_set_int(s.sampleConverter, "out_channel_count", c->ch_layout.nb_channels, 0);
    av_opt_set_int(s.sampleConverter, "out_sample_rate", c->sample_rate, 0);
    av_opt_set_sample_fmt(s.sampleConverter, "out_sample_fmt", c->sample_fmt, 0);
    if (swr_init(s.sampleConverter) < 0) return false;
  }
  return avcodec_parameters_from_context(s.stream->codecpar, c) >= 0;
}

bool MuxerImpl::openVideoEncoder(MuxerStream& s) {
  AVCodecContext* c = s.encoder;
  AVDictionary* opts = nullptr;
  if (c->codec_id == AV_CODEC_ID_H264) {
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "tune", "zerolatency", 0);
  }
  const int ret = avcodec_open2(c, c->codec, &opts);
  av_dict_free(&opts);
  if (ret < 0) return false;
  s.frame = av_frame_alloc();
  if (!s.frame) return false;
  s.frame->format = c->pix_fmt;
  s.frame->width = c->width;
  s.frame->height = c->height;
  if (av_frame_get_buffer(s.frame, 0) < 0) return false;
  if (videoFormat_.format() != c->pix_fmt) {
    s.input = av_frame_alloc();
    if (!s.input) return false;
    s.input->format = videoFormat_.format();
    s.input->width = c->width;
    s.input->height = c->height;
    if (av_frame_get_buffer(s.input, 0) < 0) return false;
    s.imageConverter = sws_getContext(c->width, c->height, static_cast<AVPixelFormat>(videoFormat_.format()), c->width,
                                      c->height, c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!s.imageConverter) return false;
  }
  {
    std::lock_guard<std::mutex> g(paramLock_);
    if (!parameterSets_.empty()) {
      av_freep(&c->extradata);
      c->extradata = static_cast<uint8_t*>(av_mallocz(parameterSets_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!c->extradata) return false;
      std::memcpy(c->extradata, parameterSets_.data(), parameterSets_.size());
      c->extradata_size = static_cast<int>(parameterSets_.size());
    }
  }
  return avcodec_parameters_from_context(s.stream->codecpar, c) >= 0;
}

bool MuxerImpl::queueEncoded(MuxerStream* s, const uint8_t* data, int length, int64_t timeMs, int flags, bool video) {
  if (!data || length <= 0 || timeMs < 0 || !s) return false;
  s->lastMs = timeMs;
  s->lastPts = av_rescale_q(timeMs, AVRational{1, 1000}, s->encoder->time_base);
  AVPacket* p = av_packet_alloc();
  if (!p) return false;
  if (av_new_packet(p, length) < 0) {
    av_packet_free(&p);
    return false;
  }
  std::memcpy(p->data, data, static_cast<size_t>(length));
  p->pts = p->dts = s->lastPts;
  p->stream_index = s->stream->index;
  if (video) p->flags = flags;
  const size_t queued = queue_.size();
  if (queued > kQueueWarn) {
    if (video) {
      HXLOG_AS(3, "MuxerImpl::WriteVideo", "warning muxer av packet queue full. now size %u",
               static_cast<unsigned>(queued));
    } else {
      HXLOG_AS(3, "MuxerImpl::WriteAudio", "warning muxer av packet queue full. now size %u",
               static_cast<unsigned>(queued));
    }
  }
  if (video) backlog_.store(queued <= 10 ? 0 : queued <= 50 ? 1 : queued <= 100 ? 2 : 3);
  if (started_.load()) {
    queue_.Push(p);
  } else {
    av_packet_free(&p);
  }
  return true;
}

bool MuxerImpl::WriteAudio(const uint8_t* data, int length, int64_t timeMs) {
  return queueEncoded(audio_.get(), data, length, timeMs, 0, false);
}

bool MuxerImpl::WriteVideo(const uint8_t* data, int length, int64_t timeMs, int flags) {
  return queueEncoded(video_.get(), data, length, timeMs, flags, true);
}

bool MuxerImpl::writeAudioSamples(const uint8_t* data, int length, int64_t timeMs) {
  if (timeMs < 0 || !audio_) return false;
  MuxerStream& s = *audio_;
  if (!data || length <= 0) return WriteFrame(s, nullptr, "MuxerImpl::WriteFrame");
  const int bytes = audioFormat_.bits_per_sample();
  if (bytes <= 0) return false;
  const int samples = length / bytes;
  // The encoder frame holds one encoder frame of samples: more would not fit.
  if (samples <= 0 || samples > s.frame->nb_samples) return false;
  if (av_frame_make_writable(s.frame) < 0) return false;
  if (s.sampleConverter) {
    const uint8_t* in[1] = {data};
    const int got = swr_convert(s.sampleConverter, s.frame->data, s.frame->nb_samples, in, samples);
    if (got < 0) return false;
    s.frame->nb_samples = got;
  } else {
    av_samples_fill_arrays(s.input->data, s.input->linesize, data, audioFormat_.channels(), samples,
                           static_cast<AVSampleFormat>(audioFormat_.format()), 1);
    av_samples_copy(s.frame->data, s.input->data, 0, 0, samples, audioFormat_.channels(),
                    static_cast<AVSampleFormat>(audioFormat_.format()));
    s.frame->nb_samples = samples;
  }
  s.lastMs = timeMs;
  s.lastPts = av_rescale_q(timeMs, AVRational{1, 1000}, s.encoder->time_base);
  s.frame->pts = s.lastPts;
  const bool ok = WriteFrame(s, s.frame, "MuxerImpl::WriteFrame");
  s.frame->nb_samples = audioFormat_.frame_size();
  return ok;
}

bool MuxerImpl::writeVideoImage(const uint8_t* data, int length, int64_t timeMs) {
  if (timeMs < 0 || !video_) return false;
  MuxerStream& s = *video_;
  if (!data || length <= 0) return WriteFrame(s, nullptr, "MuxerImpl::WriteFrame");
  AVFrame* target = s.imageConverter ? s.input : s.frame;
  const int need = av_image_get_buffer_size(static_cast<AVPixelFormat>(target->format), target->width,
                                            target->height, 1);
  if (need <= 0 || length < need) return false;
  if (av_frame_make_writable(s.frame) < 0) return false;
  if (s.imageConverter && av_frame_make_writable(s.input) < 0) return false;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  av_image_fill_arrays(planes, strides, data, static_cast<AVPixelFormat>(target->format), target->width,
                       target->height, 1);
  av_image_copy(target->data, target->linesize, const_cast<const uint8_t**>(planes), strides,
                static_cast<AVPixelFormat>(target->format), target->width, target->height);
  if (s.imageConverter) {
    sws_scale(s.imageConverter, s.input->data, s.input->linesize, 0, s.input->height, s.frame->data,
              s.frame->linesize);
  }
  s.lastMs = timeMs;
  s.lastPts = av_rescale_q(timeMs, AVRational{1, 1000}, s.encoder->time_base);
  s.frame->pts = s.lastPts;
  return WriteFrame(s, s.frame, "MuxerImpl::WriteFrame");
}

bool MuxerImpl::WriteFrame(MuxerStream& s, AVFrame* frame, const char* caller) {
  if (avcodec_send_frame(s.encoder, frame) < 0) return false;
  for (;;) {
    AVPacket* p = av_packet_alloc();
    if (!p) return false;
    const int ret = avcodec_receive_packet(s.encoder, p);
    if (ret == AVERROR(EAGAIN)) {
      av_packet_free(&p);
      return true;
    }
    if (ret < 0) {
      av_packet_free(&p);
      return false;
    }
    p->stream_index = s.stream->index;
    const size_t queued = queue_.size();
    if (queued > kQueueWarn)
      HXLOG_AS(3, caller, "warning muxer av packet queue full. now size %u", static_cast<unsigned>(queued));
    if (started_.load()) {
      queue_.Push(p);
    } else {
      av_packet_free(&p);
    }
  }
}

int MuxerImpl::writeQueuedPacket(AVPacket* p, bool* isVideo, int64_t* ms) {
  if (!p) return 1;
  MuxerStream* s = nullptr;
  if (audio_ && audio_->stream->index == p->stream_index) s = audio_.get();
  if (video_ && video_->stream->index == p->stream_index) s = video_.get();
  if (!p->data || p->size <= 0 || !s || !output_) {
    av_packet_free(&p);
    return 1;
  }
  if (isVideo) *isVideo = s == video_.get();
  if (ms) *ms = av_rescale_q(p->pts, s->encoder->time_base, AVRational{1, 1000});
  av_packet_rescale_ts(p, s->encoder->time_base, s->stream->time_base);
  const int ret = av_interleaved_write_frame(output_, p);
  av_packet_free(&p);
  return ret;
}

void MuxerImpl::Stop() {
  HXLOG_AS(2, "MuxerImpl::Stop", "call");
  closeOutput();
}

void MuxerImpl::closeOutput() {
  HXLOG_AS(2, "MuxerImpl::Close", "call");
  if (!output_) return;
  av_write_trailer(output_);
  if (!(output_->oformat->flags & AVFMT_NOFILE)) avio_closep(&output_->pb);
  audio_.reset();
  video_.reset();
  avformat_free_context(output_);
  output_ = nullptr;
}

bool MuxerImpl::captureParameterSets(const shared_const_buffer& keyFrame, int length) {
  if (started_.load()) return true;
  if (keyFrame.empty() || length <= 0) return false;
  const NALUnitSplitInfo split =
      NALUnitUtil::splitInfoFromIFrame(keyFrame.slice(0, std::min(keyFrame.size(), static_cast<size_t>(length))));
  // A frame without parameter sets keeps the last ones.
  if (split.csd0.empty()) return false;
  std::lock_guard<std::mutex> g(paramLock_);
  parameterSets_.assign(split.csd0.begin(), split.csd0.end());
  return true;
}

bool MuxerImpl::hasParameterSets() const {
  std::lock_guard<std::mutex> g(paramLock_);
  return !parameterSets_.empty();
}

void MuxerImpl::ClearPacketQueue() {
  queue_.Clear();
  std::lock_guard<std::mutex> g(paramLock_);
  parameterSets_.clear();
}
