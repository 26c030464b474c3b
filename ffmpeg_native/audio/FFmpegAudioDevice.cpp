#include "ffmpeg_native/audio/FFmpegAudioDevice.h"

#include <SDL2/SDL_hints.h>
#include <bsd/stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ffmpeg_native/audio/AudioDeviceMonitor.h"
#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/NativeAudioManager.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioLatency.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

int64_t deviceNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
int64_t monoNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
int deviceThreadId() { return static_cast<int>(syscall(SYS_gettid)); }
void deviceSleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

constexpr int kScratchBytes = 1920;

// The speaker's stream as the sound server lists it, and how often (and how
// patiently) the server is asked for that stream's latency.
constexpr const char* kPlaybackStreamName = "halvoran speaker";
constexpr int kLatencyQueryPeriodMs = 500;
constexpr int kLatencyQueryTimeoutMs = 300;

// SDL counts the users of its audio subsystem without a lock: an init and a
// quit on two threads at once can lose a count, and the subsystem (with the
// sound server's library it loaded) then goes while a device still uses it.
// Devices open, close and list on different threads, so every init and quit
// here goes through this lock. SDL calls none of our code inside them.
std::mutex g_sdlInitLock;
int sdlAudioInit() {
  std::lock_guard<std::mutex> g(g_sdlInitLock);
  // The audio subsystem brings SDL's event loop up, which would otherwise
  // take SIGINT and SIGTERM from the host program and turn them into quit
  // events nobody reads: the program would no longer end on SIGTERM.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(SDL_INIT_AUDIO);
}
void sdlAudioQuit() {
  std::lock_guard<std::mutex> g(g_sdlInitLock);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Process-wide state shared by every device object. The counters are read
// and written by SDL's thread and the round strands; they only feed
// statistics and thresholds.
std::atomic<int> g_sdlUsers{0};
std::atomic<int64_t> g_size{0};          // bytes handed to playback
std::atomic<int64_t> g_recordedBytes{0};  // bytes handed to the engine
std::atomic<int64_t> g_sdlCallbackCount{0};
std::atomic<int64_t> g_firstCallbackMs{0};
std::atomic<int64_t> g_lastFakeRestartMs{0};
std::atomic<int64_t> g_periodStartMs{0};
std::atomic<int64_t> g_periodSamples{0};
std::atomic<int64_t> g_periodFakeSamples{0};
std::atomic<int> g_inputSkippedCnt{0};
std::atomic<bool> g_missingTimestampFlag{true};

std::mutex g_historyMutex;
AudioOpenHistory g_history;

std::once_flag g_avdeviceOnce;
void registerDevices() { std::call_once(g_avdeviceOnce, [] { avdevice_register_all(); }); }

// The silent drain and fake input use fixed buffers; their content is never
// read back (the drain discards, the fake input is zeroed each round).
thread_local uint8_t t_playbackScratch[kScratchBytes];
thread_local uint8_t g_silence[kScratchBytes];

std::mutex g_hookMutex;
std::function<void()> g_restartHook;

std::mutex g_overrideMutex;
std::string g_overrideFormat, g_overrideUrl;

std::string avError(int code, size_t size) {
  std::vector<char> buf(size, 0);
  av_strerror(code, buf.data(), buf.size());
  return std::string(buf.data());
}

uint8_t* alignedAlloc(size_t n) { return static_cast<uint8_t*>(av_malloc(n ? n : 1)); }

// PulseAudio source to open for a requested microphone name: the enumerated
// source with that description or id; else the first whose description is a
// prefix of the name; else the first source. Never the raw name.
std::string pulse_device_name(const std::string& wanted) {
  std::vector<ZRMDeviceId> sources;
  audioEndpointEnumerator()->enumerate(true, sources);
  for (auto& s : sources) HXLOGI("pulse mic name %s", s.nameUtf8.c_str());
  std::string answer;
  for (auto& s : sources)
    if (s.nameUtf8 == wanted || s.id == wanted) answer = s.id;
  if (answer.empty())
    for (auto& s : sources)
      if (wanted.compare(0, s.nameUtf8.size(), s.nameUtf8) == 0) {
        answer = s.id;
        break;
      }
  if (answer.empty() && !sources.empty()) answer = sources.front().id;
  HXLOGI("found pulse mic name %s", answer.c_str());
  return answer;
}

// Whether the sound server lists an endpoint of the direction. A server that
// could not be asked says nothing (the open then fails or not on its own).
// A direction the server answers with nothing for is not opened: SDL's
// PulseAudio driver dies on a server without sinks (pulseWithoutSinks), and
// PulseAudio hands a capture of "default" a sink's monitor when there is no
// source, which would record what the speaker plays.
bool soundServerLists(bool capture) {
  std::shared_ptr<AudioEndpointEnumerator> endpoints = audioEndpointEnumerator();
  std::vector<ZRMDeviceId> found;
  if (!endpoints || !endpoints->enumerate(capture, found)) return true;
  return !found.empty();
}

// SDL's PulseAudio driver dies already in its start-up (SDL_InitSubSystem)
// on a server that has no sink: SDL's audio is not started then. It is the
// driver SDL takes unless another is named.
bool pulseWithoutSinks() {
  const char* named = std::getenv("SDL_AUDIODRIVER");
  const bool throughPulse = !named || !*named || std::strcmp(named, "pulseaudio") == 0;
  return throughPulse && !soundServerLists(false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------
ffmepg_audio_device_impl::ffmepg_audio_device_impl()
    : roundStrand_(boost::asio::make_strand(io_)), deliveryStrand_(boost::asio::make_strand(io_)) {
  sampleRate = 0;
  playbackDataMode = 0;
  recordingCallback = nullptr;
  playbackCallback = nullptr;
  restartCallback = nullptr;
  table = nullptr;
  notifications_ = std::make_unique<AudioDeviceNotificationManager>(this);
  silentThread_ = std::thread([this] { slient_thread(); });
}

HXAudioDeviceC* ffmepg_audio_device_impl::create_impl(void*) {
  try {
    std::shared_ptr<ffmepg_audio_device_impl> dev(new ffmepg_audio_device_impl());
    std::lock_guard<std::mutex> lock(dev->selfMutex_);
    dev->self_ = dev;
    return static_cast<HXAudioDeviceC*>(dev.get());
  } catch (const std::exception& e) {
    HXLOGE("cannot create audio device: %s", e.what());
    return nullptr;
  }
}

std::shared_ptr<ffmepg_audio_device_impl> ffmepg_audio_device_impl::lockSelf() const {
  std::lock_guard<std::mutex> lock(selfMutex_);
  return self_;
}

void ffmepg_audio_device_impl::dector_impl(HXAudioDeviceC* header) {
  if (!header) return;
  ffmepg_audio_device_impl* dev = from(header);
  std::shared_ptr<ffmepg_audio_device_impl> keep = dev->lockSelf();
  // A device on its way out follows no default-device change.
  dev->notifications_->detach();
  {
    std::lock_guard<std::mutex> lock(dev->ownerMutex_);
    dev->quit_.store(true);
  }
  dev->silentCv_.notify_all();
  dev->stop();
  dev->inputCreated_.store(false);
  dev->outputCreated_.store(false);
  HXLOGI("audio device dector called\n");
  dev->endWatchdog();
  HXLOGI("audio_monitor_thread_joined.\n");
  if (dev->restarting_.load()) HXLOGI("later delete ffmpeg audio device.\n");
  {
    std::lock_guard<std::mutex> lock(dev->selfMutex_);
    dev->self_.reset();
  }
  // A restart in progress holds its own reference; the object goes when the
  // last one does.
  keep.reset();
}

ffmepg_audio_device_impl::~ffmepg_audio_device_impl() {
  HXLOGI("dtor ffmepg_audio_device_impl\n");
  quit_.store(true);
  silentCv_.notify_all();
  if (silentThread_.joinable()) {
    if (silentThread_.get_id() == std::this_thread::get_id())
      silentThread_.detach();
    else
      silentThread_.join();
  }
  endWatchdog();
  OpenOutput output;
  {
    std::lock_guard<std::recursive_mutex> lock(deviceMutex_);
    closeInput();
    output = takeOutput();
  }
  // SDL is closed outside the device lock: SDL holds its own lock around the
  // playback callback, which takes the consumer's locks.
  closeOutput(std::move(output));
  deviceSleepMs(40);
  notifications_.reset();
  io_.stop();
  for (auto& t : ioThreads_)
    if (t.joinable()) t.join();
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------
AudioOpenHistory ffmepg_audio_device_impl::openHistory() {
  std::lock_guard<std::mutex> lock(g_historyMutex);
  return g_history;
}
void ffmepg_audio_device_impl::setOpenHistoryForTest(const AudioOpenHistory& h) {
  std::lock_guard<std::mutex> lock(g_historyMutex);
  g_history = h;
}
void ffmepg_audio_device_impl::setInputOverrideForTest(const std::string& format, const std::string& url) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_overrideFormat = format;
  g_overrideUrl = url;
}
void ffmepg_audio_device_impl::setRestartHookForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_restartHook = std::move(hook);
}
int64_t ffmepg_audio_device_impl::playedBytes() { return g_size.load(); }
int64_t ffmepg_audio_device_impl::recordedBytes() { return g_recordedBytes.load(); }
int ffmepg_audio_device_impl::inputSkippedCount() { return g_inputSkippedCnt.load(); }

bool ffmepg_audio_device_impl::create_device(int rate) {
  std::lock_guard<std::recursive_mutex> lock(deviceMutex_);
  if (inputCreated_.load() || outputCreated_.load()) {
    HXLOGW("device already created\n");
    return false;
  }
  HXLOGI("creating device at impl:%p\n", static_cast<void*>(this));
  AudioOpenHistory h = openHistory();
  const bool outputFirst = chooseOutputFirst(h, arc4random());
  h.lastOrderOutputFirst = outputFirst;

  auto openOne = [&](bool input) {
    if (input)
      HXLOGI("creating audio intput device:%p\n", static_cast<void*>(this));
    else
      HXLOGI("creating audio output device:%p\n", static_cast<void*>(this));
    const int64_t t0 = deviceNowMs();
    const bool ok = create_device_2(rate, input, std::string());
    const int64_t took = deviceNowMs() - t0;
    if (input) {
      h.lastInputMs = took;
      h.lastInputFailed = !ok;
    } else {
      h.lastOutputMs = took;
      h.lastOutputFailed = !ok;
    }
    return ok;
  };
  bool ok = openOne(!outputFirst);
  if (ok) ok = openOne(outputFirst);
  setOpenHistoryForTest(h);
  if (!ok) return false;
  HXLOGI("create device for both input & output success. takes: in/out: %lld,%lld\n",
         static_cast<long long>(h.lastInputMs), static_cast<long long>(h.lastOutputMs));
  return true;
}

bool ffmepg_audio_device_impl::create_device_2(int rate, bool isInput, const std::string& name) {
  registerDevices();
  std::lock_guard<std::recursive_mutex> lock(deviceMutex_);
  if (!isInput) {
    if (outputCreated_.load()) return rate == sampleRate;
    NativeSpeakerManager::getInstance()->updateDeviceInfoList();
    if (find_output_audio_device_sdl(rate, name)) {
      sampleRate = rate;
      outputCreated_.store(true);
      return true;
    }
    if (!inputCreated_.load() && sampleRate == 0) sampleRate = rate;
    return false;
  }
  if (inputCreated_.load()) return rate == sampleRate;
  NativeMicrophoneManager::getInstance()->updateDeviceInfoList();
  inputInitDone_.store(false);
  endWatchdog();
  {
    std::lock_guard<std::mutex> wl(watchdogMutex_);
    watchdogStop_ = false;
  }
  const bool runningAtStart = running_.load();
  watchdog_ = std::thread([this, runningAtStart] { watchdogBody(runningAtStart); });
  if (find_input_audio_device(rate, name)) {
    sampleRate = rate;
    inputCreated_.store(true);
    inputInitDone_.store(true);
    return true;
  }
  return false;
}

void ffmepg_audio_device_impl::watchdogBody(bool runningAtStart) {
  ZRMUtils::nameThread("QorVSN_AudioMon");
  if (!runningAtStart) return;
  std::unique_lock<std::mutex> lock(watchdogMutex_);
  for (int step = 0; step < 100; ++step) {
    if (watchdogCv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return watchdogStop_; })) return;
    if (!running_.load()) return;
  }
  if (!inputInitDone_.load()) HXLOGW("monitor_thread::init_block_found.\n");
}

void ffmepg_audio_device_impl::endWatchdog() {
  {
    std::lock_guard<std::mutex> lock(watchdogMutex_);
    watchdogStop_ = true;
  }
  watchdogCv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

int ffmepg_audio_device_impl::interruptCallback(void* opaque) {
  auto* dev = static_cast<ffmepg_audio_device_impl*>(opaque);
  const int64_t deadline = dev->openDeadlineMs_.load();
  if (deadline != 0 && deviceNowMs() > deadline) {
    printf("ffmpeg open device timeout!\n");
    return 1;
  }
  return 0;
}

bool ffmepg_audio_device_impl::openInputOnce(const char* format, const std::string& url, int rate, int* result) {
  const AVInputFormat* ifmt = av_find_input_format(format);
  if (!ifmt) {
    *result = AVERROR_DEMUXER_NOT_FOUND;
    return false;
  }
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) {
    *result = AVERROR(ENOMEM);
    return false;
  }
  ctx->flags |= AVFMT_FLAG_NONBLOCK;
  ctx->interrupt_callback.callback = &ffmepg_audio_device_impl::interruptCallback;
  ctx->interrupt_callback.opaque = this;
  AVDictionary* opts = nullptr;
  if (strcmp(format, "pulse") == 0) {
    // 20 ms fragments of mono S16 at the engine rate.
    av_dict_set_int(&opts, "sample_rate", rate, 0);
    av_dict_set_int(&opts, "channels", 1, 0);
    av_dict_set_int(&opts, "frame_size", rate / 50 * 2, 0);
    av_dict_set_int(&opts, "fragment_size", rate / 50 * 2, 0);
  }
  // The deadline covers this attempt only.
  openDeadlineMs_.store(deviceNowMs() + 1500);
  *result = avformat_open_input(&ctx, url.c_str(), ifmt, &opts);
  av_dict_free(&opts);
  if (*result < 0) {
    openDeadlineMs_.store(0);
    return false;  // avformat_open_input frees ctx on failure
  }
  inputCtx_ = ctx;
  return true;
}

bool ffmepg_audio_device_impl::find_input_audio_device(int rate, const std::string& wantedName) {
  HXLOGI("begin find_input_audio_device\n");
  std::string format, target;
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    format = g_overrideFormat;
    target = g_overrideUrl;
  }
  std::string name = wantedName;
  const bool overridden = !format.empty();
  if (!overridden) {
    if (!soundServerLists(true)) {
      HXLOGW("the sound server lists no recording device: the microphone is not opened\n");
      return false;
    }
    format = "pulse";
    if (name.empty()) {
      auto selected = NativeMicrophoneManager::getInstance()->getSelectedDevice(false);
      // Only enumerated ids reach the input URL; with none, PulseAudio's
      // own default source.
      target = selected && selected->index >= 0 ? selected->deviceId.id : std::string("default");
      name = selected ? selected->deviceId.nameUtf8 : std::string();
      HXLOGI("found device name as %s", name.c_str());
    } else {
      target = pulse_device_name(name);
      if (target.empty()) target = "default";
    }
  }
  char url[256];
  const int len = snprintf(url, sizeof url, "%s", target.c_str());
  if (len >= 1024) {
    HXLOGE("input device url too long: %d", len);
    return false;
  }
  HXLOGI("find input format %s\n", format.c_str());
  if (!av_find_input_format(format.c_str())) {
    HXLOGE("input format %s not available\n", format.c_str());
    return false;
  }
  HXLOGI("found input format %s\n", format.c_str());

  int ret = 0;
  bool ok = openInputOnce(format.c_str(), url, rate, &ret);
  HXLOGI("open_mic_device %s return:%d\n", url, ret);
  if (!ok && ret == AVERROR(EIO)) {
    if (!overridden) {
      const std::string other = pulse_device_name(name);
      snprintf(url, sizeof url, "%s", other.empty() ? "default" : other.c_str());
    }
    const int64_t t0 = deviceNowMs();
    deviceSleepMs(50);
    ok = openInputOnce(format.c_str(), url, rate, &ret);
    HXLOGI("open %s again return:%d\n", url, ret);
    if (!ok) {
      deviceSleepMs(250);
      ok = openInputOnce(format.c_str(), url, rate, &ret);
      HXLOGI("open %s third time return:%d\n", url, ret);
    }
    for (int i = 4; !ok && i <= 9; ++i) {
      if (deviceNowMs() - t0 >= 3000) break;
      deviceSleepMs(250);
      ok = openInputOnce(format.c_str(), url, rate, &ret);
      HXLOGI("open %s %dth time return:%d\n", url, i, ret);
    }
  }
  if (!ok) {
    HXLOGE("fail reson : %s", avError(ret, 1024).c_str());
    return false;
  }
  const bool done = init_after_found_input_audio(rate);
  openDeadlineMs_.store(0);  // open and stream info complete
  return done;
}

bool ffmepg_audio_device_impl::init_after_found_input_audio(int rate) {
  AVFormatContext* ctx = inputCtx_;
  HXLOGI("input format:%s,%s,%s,%d\n", ctx->iformat->name, ctx->iformat->long_name ? ctx->iformat->long_name : "",
         ctx->iformat->mime_type ? ctx->iformat->mime_type : "", static_cast<int>(ctx->audio_codec_id));
  if (ctx->oformat)
    HXLOGI("output format:%s,%s,%s,%d\n", ctx->oformat->name, ctx->oformat->long_name ? ctx->oformat->long_name : "",
           ctx->oformat->mime_type ? ctx->oformat->mime_type : "", static_cast<int>(ctx->oformat->audio_codec));
  HXLOGI("audio codec:%p, video codec:%p\n", static_cast<const void*>(ctx->audio_codec),
         static_cast<const void*>(ctx->video_codec));
  HXLOGI("in  avformat_find_stream_info.\n");
  ctx->probesize = 102400;
  ctx->max_analyze_duration = 5000;
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    HXLOGE("Couldn't find stream information.\n");
    closeInput();
    return false;
  }
  HXLOGI("out avformat_find_stream_info.\n");
  av_dump_format(ctx, 0, ctx->url ? ctx->url : "", 0);
  streamIndex_ = -1;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      streamIndex_ = static_cast<int>(i);
      break;
    }
  if (streamIndex_ < 0) {
    HXLOGE("cannot find audio stream in input. %d\n", static_cast<int>(ctx->nb_streams));
    closeInput();
    return false;
  }
  create_input_decoder();
  const AVCodecParameters* par = ctx->streams[streamIndex_]->codecpar;
  const int channels = par->ch_layout.nb_channels;
  const auto fmt = static_cast<AVSampleFormat>(par->format);
  const bool s16 = par->codec_id == AV_CODEC_ID_PCM_S16LE || fmt == AV_SAMPLE_FMT_S16;
  if (channels == 1 && s16 && par->sample_rate == rate) {
    HXLOGI("Needn't input swr for audio input: sr: %d, channel: %d, fmt:%d", par->sample_rate, channels,
           static_cast<int>(fmt));
    return true;
  }
  // The decoder's output format is what the resampler reads.
  AVSampleFormat inFmt = decoderCtx_ ? decoderCtx_->sample_fmt : fmt;
  if (inFmt == AV_SAMPLE_FMT_NONE) inFmt = AV_SAMPLE_FMT_S16;
  AVChannelLayout inLayout;
  av_channel_layout_default(&inLayout, channels > 0 ? channels : 1);
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* swr = nullptr;
  int r = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, rate, &inLayout, inFmt, par->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  HXLOGI("create input swr for audio input sr : %d, channel:%d, fmt %d to we needed: sr: %d, channel:%d ,fmt:%d",
         par->sample_rate, channels, static_cast<int>(inFmt), rate, 1, static_cast<int>(AV_SAMPLE_FMT_S16));
  if (r < 0 || !swr) {
    HXLOGE("Could not allocate resampler context\n");
    closeInput();
    return false;
  }
  if (swr_init(swr) < 0) {
    HXLOGE("Failed to initialize the resampling context\n");
    swr_free(&swr);
    closeInput();
    return false;
  }
  inputSwr_ = swr;
  return true;
}

void ffmepg_audio_device_impl::create_input_decoder() {
  AVStream* st = inputCtx_->streams[streamIndex_];
  HXLOGI("creating audio input by stream : %p idx: %d. codecpar:%p", static_cast<void*>(st), streamIndex_,
         static_cast<void*>(st->codecpar));
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    HXLOGW("Codec not found for:%d\n", static_cast<int>(st->codecpar->codec_id));
    return;
  }
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) {
    HXLOGW("Could not allocate audio codec context\n");
    return;
  }
  HXLOGI("created audio input decoder:%d, name:%s,%s.%d. avclass:%d\n", static_cast<int>(codec->id), codec->name,
         codec->long_name ? codec->long_name : "", static_cast<int>(codec->type), c->av_class ? 1 : 0);
  int r = avcodec_parameters_to_context(c, st->codecpar);
  if (r < 0) {
    HXLOGW("avcodec_parameters_to_context error:%d \n", r);
    avcodec_free_context(&c);
    return;
  }
  if (avcodec_open2(c, codec, nullptr) < 0) {
    HXLOGW("Could not open codec.\n");
    avcodec_free_context(&c);
    return;
  }
  decoderCtx_ = c;
  frame_ = av_frame_alloc();
}

void ffmepg_audio_device_impl::closeInput() {
  if (inputCtx_) avformat_close_input(&inputCtx_);
  if (decoderCtx_) avcodec_free_context(&decoderCtx_);
  if (inputSwr_) swr_free(&inputSwr_);
  if (frame_) av_frame_free(&frame_);
  if (packet_) av_packet_free(&packet_);
  streamIndex_ = -1;
  haveDecodedFrame_ = false;
  inputCreated_.store(false);
}

bool ffmepg_audio_device_impl::find_output_audio_device_sdl(int rate, const std::string& wantedName) {
  if (pulseWithoutSinks()) {
    HXLOGW("the sound server lists no playback device: the speaker is not opened\n");
    return false;
  }
  if (sdlAudioInit() != 0) {
    HXLOGE("failed to init SDL audio: %s\n", SDL_GetError());
    return false;
  }
  std::string name = wantedName;
  if (name.empty()) {
    auto selected = NativeSpeakerManager::getInstance()->getSelectedDevice(false);
    if (selected && selected->index >= 0) name = selected->deviceId.nameUtf8;
  }
  // Open by name only when SDL lists a playback device of that name;
  // otherwise SDL's default device.
  bool known = false;
  for (int i = 0, n = SDL_GetNumAudioDevices(0); i < n && !name.empty(); ++i) {
    const char* dn = SDL_GetAudioDeviceName(i, 0);
    if (dn && name == dn) known = true;
  }
  SDL_AudioSpec wanted;
  SDL_zero(wanted);
  wanted.freq = rate;
  wanted.format = AUDIO_S16LSB;
  wanted.channels = 1;
  int samples = std::max(rate / 50, 480);
  samples += samples & 1;
  wanted.samples = static_cast<Uint16>(samples);
  wanted.callback = &ffmepg_audio_device_impl::sdl_audio_callback_direct;
  wanted.userdata = this;
  SDL_AudioSpec got;
  SDL_zero(got);
  // The stream's name lets the server's latency of this very stream be found
  // (an application's own name, when it set one, is kept).
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kPlaybackStreamName, SDL_HINT_DEFAULT);
  HXLOGI("begin open_audio_device: %s.\n", known ? name.c_str() : "");
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(known ? name.c_str() : nullptr, 0, &wanted, &got,
                                                   SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (id == 0) {
    HXLOGE("failed to open_audio_device device %s: %s\n", wantedName.empty() ? "default" : wantedName.c_str(),
           SDL_GetError());
    sdlAudioQuit();
    return false;
  }
  HXLOGI("open_audio_device returned:%d. ret freq %d, channels %d, samples %d, format %d, padding %d, size %d \n",
         static_cast<int>(id), got.freq, got.channels, got.samples, got.format, got.padding, got.size);
  // SDL opens the device paused; start unpauses it once.
  auto fail = [&] {
    SDL_CloseAudioDevice(id);
    sdlAudioQuit();
    return false;
  };
  switch (checkGrantedSpec(rate, 1, got.freq, got.channels, got.format)) {
    case GrantedSpec::BadFormat:
      HXLOGE("SDL advised audio format %d is not supported!\n", got.format);
      return fail();
    case GrantedSpec::BadChannels:
      HXLOGE("SDL advised channel count %d is not supported!\n", got.channels);
      return fail();
    case GrantedSpec::NeedsResampler: {
      AVChannelLayout outLayout;
      av_channel_layout_default(&outLayout, got.channels);
      AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
      SwrContext* swr = nullptr;
      const int r =
          swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, got.freq, &mono, AV_SAMPLE_FMT_S16, rate, 0, nullptr);
      av_channel_layout_uninit(&outLayout);
      if (r < 0 || !swr) {
        HXLOGE("Could not allocate output resampler context\n");
        return fail();
      }
      if (swr_init(swr) < 0) {
        HXLOGE("Failed to initialize the output resampling context\n");
        swr_free(&swr);
        return fail();
      }
      outputSwr_.store(swr);
      break;
    }
    case GrantedSpec::Direct:
      break;
  }
  // SDL asks for a buffer when the one before it starts to play: what the
  // playback callback hands over is heard one buffer later.
  if (got.freq > 0) {
    sdlBufferMs_.store(static_cast<int>(int64_t{got.samples} * 1000 / got.freq));
    ZRMAudioLatency::setPlaybackMs(sdlBufferMs_.load());
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  const char* streamName = SDL_GetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME);
  playbackStreamName_ = driver != nullptr && std::strcmp(driver, "pulseaudio") == 0 && streamName != nullptr
                            ? streamName
                            : std::string();
  obtainedSpec_ = std::make_unique<SDL_AudioSpec>(got);
  grantedChannels_.store(got.channels);
  grantedFreq_.store(got.freq);
  sdlDevice_ = id;
  HXLOGI("selected audio output device:%d with spec: sampleRate:%d, channels:%d,samples:%d\n", static_cast<int>(id),
         got.freq, got.channels, got.samples);
  g_sdlUsers.fetch_add(1);
  HXLOGI("created SDL audio output at thread:%d\n", deviceThreadId());
  return true;
}

ffmepg_audio_device_impl::OpenOutput ffmepg_audio_device_impl::takeOutput() {
  OpenOutput out;
  out.id = sdlDevice_;
  out.swr = outputSwr_.exchange(nullptr);
  out.spec = std::move(obtainedSpec_);
  sdlDevice_ = 0;
  outputCreated_.store(false);
  return out;
}

void ffmepg_audio_device_impl::closeOutput(OpenOutput out) {
  if (out.id != 0) {
    // Joins SDL's audio thread: no playback callback runs after this.
    SDL_CloseAudioDevice(out.id);
    HXLOGI("SDL output audio device closed : (devId %d) \n", static_cast<int>(out.id));
    sdlAudioQuit();
    if (g_sdlUsers.fetch_sub(1) == 1) HXLOGI("last SDL audio output closed\n");
  }
  if (out.swr) swr_free(&out.swr);
}

// ---------------------------------------------------------------------------
// Start, stop, restart
// ---------------------------------------------------------------------------
std::shared_ptr<AudioTask> ffmepg_audio_device_impl::currentTask() const {
  std::lock_guard<std::recursive_mutex> lock(deviceMutex_);
  return task_;
}

void ffmepg_audio_device_impl::start(void* owner) {
  HXLOGI("%s", "");
  std::lock_guard<std::recursive_mutex> lock(deviceMutex_);
  if (running_.load()) return;
  g_size.store(0);
  g_recordedBytes.store(0);
  if (!inputCreated_.load() && !outputCreated_.load()) {
    HXLOGE("Neither audio input nor output is created. Cannot start.");
    return;
  }
  owner_.store(owner);
  io_.restart();
  work_ = std::make_shared<WorkGuard>(io_.get_executor());
  startIoThreads();
  const bool withInput = inputCreated_.load();
  task_ = std::make_shared<AudioTask>(withInput ? 20 : 10, roundStrand_);
  task_->setDevice(this, std::weak_ptr<void>(lockSelf()));
  task_->setName(withInput ? "input" : "fake-input");
  if (withInput)
    task_->setRoundFunction([this](AudioTask& t) { input_task(t); });
  else
    task_->setRoundFunction([this](AudioTask& t) { fake_input_task(t); });
  if (outputCreated_.load()) {
    // Unpausing takes SDL's device lock, which SDL also holds around the
    // playback callback (and with it the consumer's locks): it is done on an
    // I/O thread, never on a caller that may hold the consumer's lock.
    const SDL_AudioDeviceID id = sdlDevice_;
    boost::asio::post(io_, [id] {
      SDL_PauseAudioDevice(id, 0);
      HXLOGI("starting SDL audio output at thread:%d\n", deviceThreadId());
    });
  }
  running_.store(true);
  if (outputCreated_.load()) startLatencyWatch();
  lastPts_ = 0;
  captureStartNs_ = 0;
  capturedSamples_ = 0;
  captureLatencyUs_ = 0;
  haveAgeFloor_ = false;
  task_->start();
  notifications_->enable();
}

void ffmepg_audio_device_impl::startLatencyWatch() {
  if (playbackStreamName_.empty() || latencyThread_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(latencyMutex_);
    latencyStop_ = false;
  }
  latencyThread_ = std::thread([this, name = playbackStreamName_] {
    ZRMUtils::nameThread("QorVSN_AudioLat");
    int logged = -1;
    // The stream's fill in the server swings by a write or two between
    // queries: the figure is smoothed over a few seconds.
    int smoothed = -1;
    std::unique_lock<std::mutex> g(latencyMutex_);
    while (!latencyStop_) {
      g.unlock();
      const int server = pulsePlaybackLatencyMs(name, kLatencyQueryTimeoutMs);
      g.lock();
      if (latencyStop_) break;
      if (server >= 0) {
        smoothed = smoothed < 0 ? server : smoothed + (server - smoothed) / 4;
        const int total = sdlBufferMs_.load() + smoothed;
        ZRMAudioLatency::setPlaybackMs(total);
        if (logged < 0 || std::abs(total - logged) >= 10) {
          HXLOGI("speaker latency %d ms (SDL buffer %d ms, sound server %d ms)", total, sdlBufferMs_.load(), smoothed);
          logged = total;
        }
      }
      latencyCv_.wait_for(g, std::chrono::milliseconds(kLatencyQueryPeriodMs), [this] { return latencyStop_; });
    }
  });
}

void ffmepg_audio_device_impl::stopLatencyWatch() {
  {
    std::lock_guard<std::mutex> g(latencyMutex_);
    latencyStop_ = true;
  }
  latencyCv_.notify_all();
  if (latencyThread_.joinable()) latencyThread_.join();
}

void ffmepg_audio_device_impl::startIoThreads() {
  for (int i = 0; i < 2; ++i) ioThreads_.emplace_back([this, i] { ioThreadBody(i); });
}

void ffmepg_audio_device_impl::ioThreadBody(int index) {
  ZRMUtils::nameThread("QorVSN_Audio_" + std::to_string(index));
  HXLOGI("thread running audio started.%d\n", deviceThreadId());
  for (;;) {
    try {
      io_.run();
      break;
    } catch (const std::exception& e) {
      HXLOGW("io_context for audio throws exception. %s", e.what());
      // Keep serving while the device runs (and so holds work).
      if (!running_.load()) break;
    }
  }
  HXLOGI("thread running audio return.%d\n", deviceThreadId());
}

void ffmepg_audio_device_impl::stop() {
  HXLOGI("%s", "");
  std::lock_guard<std::recursive_mutex> lock(deviceMutex_);
  notifications_->disable();
  stopLatencyWatch();
  if (work_) work_->reset();
  if (!running_.load() && !io_.stopped()) {
    HXLOGI("force stop in ffmpeg audio device\n");
    io_.stop();
  }
  work_.reset();
  running_.store(false);
  if (task_) {
    task_->clearDevice();
    task_.reset();
  }
  // The speaker stays unpaused and plays silence while stopped (see
  // onSdlPlayback): pausing here would wait for SDL's device lock while the
  // consumer may hold the lock its playback callback is waiting for.
  HXLOGI("audio device stop called\n");
  if (!io_.stopped()) {
    deviceSleepMs(60);
    HXLOGI("audio device stop leave\n");
  }
  for (auto& t : ioThreads_) {
    if (!t.joinable()) continue;
    // A stop from a callback on an I/O thread cannot wait for that thread.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  ioThreads_.clear();
  lastPts_ = 0;  // after the rounds have ended: they read it
}

void ffmepg_audio_device_impl::callRestartCallback() {
  std::lock_guard<std::mutex> lock(ownerMutex_);
  if (recordingCallback && restartCallback && !quit_.load()) restartCallback(owner_.load());
}

void ffmepg_audio_device_impl::restart(void* owner, int64_t requestNs) {
  std::shared_ptr<ffmepg_audio_device_impl> keep = lockSelf();
  HXLOGI("audio device restart.\n");
  std::lock_guard<std::recursive_mutex> rlock(restartMutex_);
  if (requestNs != 0 && lastRestartDoneNs_.load() > requestNs) {
    HXLOGI("audio device restarted after this request. Skip restart.");
    return;
  }
  restarting_.store(true);
  stop();
  OpenOutput output;
  {
    std::lock_guard<std::recursive_mutex> lock(deviceMutex_);
    if (running_.load()) {
      HXLOGI("Audio device re-started by other thread. Stop restart.");
      restarting_.store(false);
      return;
    }
    closeInput();
    output = takeOutput();
  }
  closeOutput(std::move(output));
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hl(g_hookMutex);
    hook = g_restartHook;
  }
  if (hook) hook();
  if (quit_.load()) {
    restarting_.store(false);
    return;
  }
  HXLOGI("In restarting audio device: Now closed, reopen it...");
  create_device(sampleRate);
  start(owner);
  callRestartCallback();
  HXLOGI("audio device restarted.");
  lastRestartDoneNs_.store(monoNs());
  restartsCompleted_.fetch_add(1);
  restarting_.store(false);
}

void ffmepg_audio_device_impl::taskRestartDevice(int64_t requestNs) {
  restart(owner_.load(), requestNs);
  SDL_TLSCleanup();  // runs on the task's own reopen thread
}

void ffmepg_audio_device_impl::restartOnNewThread(const char* why) {
  bool expected = false;
  if (!reopenPending_.compare_exchange_strong(expected, true)) return;
  std::weak_ptr<ffmepg_audio_device_impl> weak = lockSelf();
  const int64_t requestNs = monoNs();
  std::string reason = why;
  try {
    std::thread([weak, requestNs, reason] {
      ZRMUtils::nameThread("QorVSN_AudioRst");
      if (auto dev = weak.lock()) {
        if (!reason.empty()) HXLOGI("%s", reason.c_str());
        if (dev->running_.load() && !dev->quit_.load()) dev->restart(dev->owner_.load(), requestNs);
        dev->reopenPending_.store(false);
      }
      // SDL keeps per-thread state for threads it did not start.
      SDL_TLSCleanup();
    }).detach();
  } catch (const std::exception& e) {
    reopenPending_.store(false);
    HXLOGE("cannot start audio restart thread: %s", e.what());
  }
}

// ---------------------------------------------------------------------------
// Default-device changes
// ---------------------------------------------------------------------------
void ffmepg_audio_device_impl::onDefaultChange(bool input) {
  const int64_t now = ZRMClock::nowMs();
  if (input)
    HXLOGI("handle onDefaultInputChange event %llu\n", static_cast<unsigned long long>(now));
  else
    HXLOGI("handle onDefaultOutputChange event %llu\n", static_cast<unsigned long long>(now));
  if (now - lastDefaultChangeMs_.load() <= 1500) return;
  HXLOGI(input ? "prepare mic restart\n" : "prepare speaker restart\n");
  const bool follow = input ? NativeMicrophoneManager::getInstance()->defaultMode()
                            : NativeSpeakerManager::getInstance()->defaultMode();
  if (follow && running_.load())
    restartOnNewThread(input ? "restarting audiodevice by def mic change" : "restarting audiodevice by def speaker change");
  lastDefaultChangeMs_.store(now);
}

void ffmepg_audio_device_impl::onDefaultInputChange() { onDefaultChange(true); }
void ffmepg_audio_device_impl::onDefaultOutputChange() { onDefaultChange(false); }

// ---------------------------------------------------------------------------
// Silent paths
// ---------------------------------------------------------------------------
void ffmepg_audio_device_impl::slient_thread() {
  ZRMUtils::nameThread("QorVSN_AudioSil");
  HXLOGI("in\n");
  std::unique_lock<std::mutex> lock(silentMutex_);
  while (!quit_.load()) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    lock.unlock();
    {
      std::lock_guard<std::mutex> ol(ownerMutex_);
      void* owner = owner_.load();
      if (!quit_.load() && (!outputCreated_.load() || !running_.load()) && owner && playbackCallback) {
        HXAudioBufferC b{1, kScratchBytes, t_playbackScratch, deviceNowMs()};
        playbackCallback(owner, b);
      }
    }
    lock.lock();
    silentCv_.wait_until(lock, next, [this] { return quit_.load(); });
  }
  HXLOGI("out\n");
}

void ffmepg_audio_device_impl::fake_input_task(AudioTask& task) {
  const int rate = sampleRate;
  const int samples = task.tickMs() * rate / 1000;
  int size = samples * 2;
  if (size > kScratchBytes) size = kScratchBytes;
  if (samples >= 960 && size != kScratchBytes)
    HXLOGW("should not happen: need fake slient size: %d larger than we expected max size: %d. samplerate:%d, "
           "duration:%d",
           samples * 2, kScratchBytes, rate, task.tickMs());
  memset(g_silence, 0, static_cast<size_t>(size));
  void* owner = owner_.load();
  HXAudioBufferC b{1, size, g_silence, deviceNowMs()};
  if (recordingCallback) recordingCallback(owner, b);
  if (!outputCreated_.load() && playbackCallback) playbackCallback(owner, b);
}

// ---------------------------------------------------------------------------
// Capture path
// ---------------------------------------------------------------------------
void ffmepg_audio_device_impl::input_task(AudioTask& task) {
  // The reads of this round tell the task how long they waited for their
  // source (see captureAttempt).
  roundTask_ = &task;
  captureRound(task.tickMs());
  roundTask_ = nullptr;
}

void ffmepg_audio_device_impl::captureRound(int tickMs) {
  if (captureAhead(tickMs)) return;
  for (int retryDelay = 0;; retryDelay += 10) {
    if (captureAttempt(retryDelay)) {
      drainBacklog(tickMs);
      return;
    }
    if (retryDelay == 20) {
      if (nextRandom() % 20 == 0) HXLOGW("(1/20) audio recording failed :%d, will try another time", retryDelay);
    } else if (retryDelay > 20) {
      HXLOGW("audio recording failed after wait :%d ms, skip it.", retryDelay);
      g_inputSkippedCnt.fetch_add(1);
      return;
    }
    deviceSleepMs(10);
  }
}

namespace {
// A read that took this long waited for the source: nothing was queued.
constexpr int64_t kReadWaitNs = 3 * 1000000;
// Until the source's own latency is known, packets whose last sample is
// this many ticks old show more is queued.
constexpr int64_t kOldPacketTicks = 2;
// At most this many ticks of audio are read in one round beyond its first
// packet, so a large backlog is caught up over a few rounds.
constexpr int64_t kMaxDrainTicks = 10;
}  // namespace

// A capture source does not always hand over a tick's worth per packet
// (PulseAudio gives shorter fragments now and then, other inputs have their
// own packet size). One packet per round would then fall behind for good, so
// a round keeps reading while the source is behind the wall clock by a tick
// or more, or while the packets it reads show more queued behind them.
//
// A source's sample clock also runs a little off the wall clock (tens of ppm
// on real microphones). A slow one makes reads wait, which the rebase
// absorbs; a fast one queues its surplus where no wall-clock count sees it,
// so only the packets' age shows it, against the age the source's own
// latency gives them.
void ffmepg_audio_device_impl::drainBacklog(int tickMs) {
  const int rate = sampleRate;
  const int64_t tickSamples = static_cast<int64_t>(rate) * tickMs / 1000;
  if (tickSamples <= 0) return;
  // A read that had to wait emptied the source: the capture is on time now.
  // A slow read may also just have lost the processor, so this is believed
  // only of sources whose packets carry wall-clock times, which show a
  // backlog by their age.
  auto waitedForData = [&] { return lastReadWaited_ && lastPacketStamped_; };
  if (waitedForData()) rebaseCaptureClock(monoNs());
  const int64_t limit = capturedSamples_ + kMaxDrainTicks * tickSamples;
  while (running_.load() && capturedSamples_ < limit) {
    if (!packetsQueued(tickMs) && !captureBehind(tickSamples)) return;
    const int64_t before = capturedSamples_;
    // A try-again answer here is expected (the source is drained), so the
    // attempt is made with the retry delay that does not log it.
    if (!captureAttempt(0) || capturedSamples_ == before || waitedForData()) {
      rebaseCaptureClock(monoNs());
      return;
    }
  }
}

// An input that hands over more than a tick per packet without ever making
// the reader wait would run ahead of the clock: a round with nothing due
// reads nothing. Inputs that stamp packets with the wall clock make the
// reader wait when nothing is queued, and a fast one is ahead of the wall
// clock for good: their packets' age, not the count, tells.
bool ffmepg_audio_device_impl::captureAhead(int tickMs) const {
  const int64_t tickSamples = static_cast<int64_t>(sampleRate) * tickMs / 1000;
  if (captureStartNs_ == 0 || tickSamples <= 0 || lastPacketStamped_) return false;
  const int64_t due = dueSamples();
  return capturedSamples_ - due >= tickSamples;
}

bool ffmepg_audio_device_impl::packetsQueued(int tickMs) const {
  if (!lastPacketStamped_) return false;
  const int64_t tickUs = static_cast<int64_t>(tickMs) * 1000;
  if (!haveAgeFloor_) return lastPacketAgeUs_ >= kOldPacketTicks * tickUs;
  return lastPacketAgeUs_ - packetAgeFloorUs_ >= tickUs;
}

bool ffmepg_audio_device_impl::captureBehind(int64_t tickSamples) const {
  if (captureStartNs_ == 0) return false;
  const int64_t due = dueSamples();
  return due - capturedSamples_ >= tickSamples;
}

int64_t ffmepg_audio_device_impl::dueSamples() const {
  return (monoNs() - captureStartNs_) / 1000 * sampleRate / 1000000;
}

void ffmepg_audio_device_impl::rebaseCaptureClock(int64_t nowNs) {
  captureStartNs_ = nowNs;
  capturedSamples_ = 0;
}

void ffmepg_audio_device_impl::deliver(uint8_t* data, int size, int64_t timestamp, bool stampOnRun) {
  // The buffer goes with the handler, also when a forced stop drops it unrun.
  std::shared_ptr<uint8_t> buffer(data, [](uint8_t* p) { av_free(p); });
  boost::asio::post(deliveryStrand_, [this, buffer, size, timestamp, stampOnRun] {
    if (running_.load() && recordingCallback) {
      HXAudioBufferC b{1, size, buffer.get(), stampOnRun ? deviceNowMs() : timestamp};
      recordingCallback(owner_.load(), b);
    }
  });
}

bool ffmepg_audio_device_impl::captureAttempt(int retryDelay) {
  if (!running_.load()) {
    HXLOGI("check stop so return");
    return true;
  }
  const int rate = sampleRate;
  const int64_t now = deviceNowMs();
  if (g_periodStartMs.load() == 0) {
    g_periodStartMs.store(now);
  } else if (g_recordedBytes.load() < 10) {
    g_periodSamples.store(0);
    g_periodFakeSamples.store(0);
    g_inputSkippedCnt.store(0);
    g_periodStartMs.store(now);
  }
  if (!inputCtx_) return false;
  if (!packet_) packet_ = av_packet_alloc();
  if (!packet_) return false;
  const int64_t readStartNs = monoNs();
  const int ret = av_read_frame(inputCtx_, packet_);
  const int64_t packetTime = deviceNowMs();
  const int64_t readEndNs = monoNs();
  lastReadWaited_ = readEndNs - readStartNs >= kReadWaitNs;
  lastPacketAgeUs_ = 0;
  lastPacketStamped_ = false;
  if (ret < 0) {
    if (!(ret == AVERROR(EAGAIN) && retryDelay <= 20))
      HXLOGW("failed to read frame, ret:%d: %s\n", ret, avError(ret, 64).c_str());
    return false;
  }
  // Waiting for a packet the source had not made yet is the source's pace,
  // not the round falling behind (only a read that got one says so).
  if (lastReadWaited_ && roundTask_) roundTask_->noteSourceWait(readEndNs - readStartNs);
  struct PacketGuard {
    AVPacket* p;
    ~PacketGuard() { av_packet_unref(p); }
  } guard{packet_};
  if (packet_->stream_index != streamIndex_) return false;

  // Timestamp gap against the end of the previous frame, in microseconds.
  int64_t gapUs = 0;
  AVStream* st = streamIndex_ >= 0 && streamIndex_ < static_cast<int>(inputCtx_->nb_streams)
                     ? inputCtx_->streams[streamIndex_]
                     : nullptr;
  if (packet_->pts != AV_NOPTS_VALUE && packet_->pts > 0) {
    if (lastPts_ > 0 && haveDecodedFrame_ && frame_) {
      int streamRate = rate;
      AVRational tb{1, 1000000};
      if (st) {
        streamRate = st->codecpar->sample_rate > 0 ? st->codecpar->sample_rate : rate;
        tb = st->time_base;
      } else {
        HXLOGE("should not happen: input audio stream is nullptr. streamidx:%d", streamIndex_);
      }
      const int64_t diffUs = av_rescale_q(packet_->pts - lastPts_, tb, AVRational{1, 1000000});
      const int64_t frameUs = static_cast<int64_t>(frame_->nb_samples) * 1000000 / streamRate;
      gapUs = diffUs - frameUs;
    }
    lastPts_ = packet_->pts;
  } else {
    if (g_missingTimestampFlag.exchange(false)) {
      if (nextRandom() % 100 == 0) HXLOGW("(1/100) No audio input timestamp found.");
    } else {
      HXLOGW("audio input timestamp not found.");
    }
  }

  if (!decoderCtx_ || !frame_) return false;
  int r = avcodec_send_packet(decoderCtx_, packet_);
  if (r < 0) {
    HXLOGW("send packet to input decoder failed:%d\n", r);
    return false;
  }
  r = avcodec_receive_frame(decoderCtx_, frame_);
  if (r < 0) {
    HXLOGW("get frame from input decoder failed:%d\n", r);
    return false;
  }
  haveDecodedFrame_ = true;

  uint8_t* data = nullptr;
  int size = 0;
  int frameSamples = 0;
  if (inputSwr_) {
    const int64_t outCap =
        av_rescale_rnd(swr_get_delay(inputSwr_, frame_->sample_rate) + frame_->nb_samples, rate,
                       frame_->sample_rate > 0 ? frame_->sample_rate : rate, AV_ROUND_UP);
    data = alignedAlloc(static_cast<size_t>(outCap) * 2);
    uint8_t* outPlanes[1] = {data};
    const int got = data ? swr_convert(inputSwr_, outPlanes, static_cast<int>(outCap),
                                       const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples)
                         : -1;
    if (got < 0) {
      av_free(data);
      return false;
    }
    frameSamples = got;
    size = got * 2;
  } else {
    frameSamples = frame_->nb_samples;
    size = frameSamples * 2;
    data = alignedAlloc(static_cast<size_t>(size));
    if (!data) return false;
    memcpy(data, frame_->data[0], static_cast<size_t>(size));
  }
  if (captureStartNs_ == 0) rebaseCaptureClock(readEndNs);
  capturedSamples_ += frameSamples;
  if (st && packet_->pts != AV_NOPTS_VALUE && packet_->pts > 0) {
    // Inputs that stamp packets with the wall clock (PulseAudio does) tell
    // how long their audio waited before it was read.
    const int streamRate = st->codecpar->sample_rate > 0 ? st->codecpar->sample_rate : rate;
    const int64_t startUs = av_rescale_q(packet_->pts, st->time_base, AVRational{1, 1000000});
    const int64_t lengthUs = static_cast<int64_t>(frame_->nb_samples) * 1000000 / streamRate;
    const int64_t ageUs = packetTime * 1000 - (startUs + lengthUs);
    if (ageUs > -60000000 && ageUs < 60000000) {
      lastPacketAgeUs_ = ageUs;
      lastPacketStamped_ = true;
      if (!haveAgeFloor_ || ageUs < packetAgeFloorUs_) packetAgeFloorUs_ = ageUs;
      haveAgeFloor_ = true;
      // The packet's audio waited its age and, on average, half its length
      // before it was handed over; smoothed over about a second of packets.
      const int64_t latencyUs = std::max<int64_t>(0, ageUs) + lengthUs / 2;
      captureLatencyUs_ =
          captureLatencyUs_ == 0 ? latencyUs : captureLatencyUs_ + (latencyUs - captureLatencyUs_) / 32;
      ZRMAudioLatency::setCaptureMs(static_cast<int>(captureLatencyUs_ / 1000));
    }
  }
  if (!recordingCallback) {
    av_free(data);
    data = nullptr;
  } else {
    g_recordedBytes.fetch_add(size);
  }

  // Gap filling.
  if (data && size > 0 && gapUs > 2000) {
    const int bytesPerMs = 2 * rate / 1000;
    FakeFillInput in;
    in.gapUs = gapUs;
    in.elapsedMs = now - g_periodStartMs.load();
    in.rate = rate;
    in.periodSamples = g_periodSamples.load();
    in.periodFakeSamples = g_periodFakeSamples.load();
    in.frameSamples = frameSamples;
    in.gDiffMs = bytesPerMs ? (g_size.load() - g_recordedBytes.load()) / bytesPerMs : 0;
    in.inputSkippedCnt = g_inputSkippedCnt.load();
    const FakeFillDecision d = decideFakeFill(in);
    const long long gDiffBytes = static_cast<long long>(g_size.load() - g_recordedBytes.load());
    if (d.logSkip) {
      const char* fmt = d.skip == FakeFillSkip::GSizeTooSmall
                            ? "Skip fake input fill by g_size diff too small and input_skipped_cnt == 0. pkt time "
                              "diff:%lld; sample diff:%d (%dms), g_size diff:%lld (%dms)"
                        : d.skip == FakeFillSkip::SkippedGSizeOrSampleDiff
                            ? "Skip fake input fill by g_size diff too small or period sample diff to small. pkt "
                              "time diff:%lld; sample diff:%d (%dms), g_size diff:%lld (%dms)"
                            : "Skip fake input fill by pkt time too large. pkt time diff:%lld; sample diff:%d (%dms), "
                              "g_size diff:%lld (%dms)";
      fn_log_print(0, 2, 0, __FILE__, static_cast<int>(sizeof(__FILE__) - 1), __LINE__, "input_task", 10, 255u, fmt,
                   static_cast<long long>(gapUs), static_cast<int>(d.sampleDiff), d.sampleDiffMs, gDiffBytes,
                   static_cast<int>(in.gDiffMs));
    }
    if (d.fillMs > 0) {
      int expected = g_inputSkippedCnt.load();
      while (expected > 0 && !g_inputSkippedCnt.compare_exchange_weak(expected, expected - 1)) {
      }
      const int fillBytes = bytesPerMs * d.fillMs;
      HXLOGW("Return fake input audio sample size:%d(%dms). pkt time diff:%lld; sample diff:%d (%dms), g_size "
             "diff:%lld (%dms)",
             fillBytes, d.fillMs, static_cast<long long>(gapUs), static_cast<int>(d.sampleDiff), d.sampleDiffMs,
             gDiffBytes, static_cast<int>(in.gDiffMs));
      uint8_t* fill = alignedAlloc(static_cast<size_t>(fillBytes));
      if (fill) {
        memset(fill, 0, static_cast<size_t>(fillBytes));
        if (d.fillMs >= 10) {
          if (size >= fillBytes)
            memcpy(fill, data + (size - fillBytes), static_cast<size_t>(fillBytes));
          else
            memcpy(fill + (fillBytes - size), data, static_cast<size_t>(size));
        }
        deliver(fill, fillBytes, 0, true);
        g_recordedBytes.fetch_add(fillBytes);
        g_periodFakeSamples.fetch_add(fillBytes / 2);
      }
    }
  }

  if (data) deliver(data, size, packetTime, false);

  g_periodSamples.fetch_add(frameSamples);
  const int64_t elapsed = now - g_periodStartMs.load();
  if (elapsed >= 5000) {
    HXLOGI("period start time: %lld, time_diff:%lld. total sample:%d (fake:%d). Standard:%lld,%d. Frame time:%lld",
           static_cast<long long>(g_periodStartMs.load()), static_cast<long long>(elapsed),
           static_cast<int>(g_periodSamples.load()), static_cast<int>(g_periodFakeSamples.load()), 5000LL, rate * 5,
           static_cast<long long>(frame_->pts));
    g_periodSamples.store(0);
    g_periodFakeSamples.store(0);
    g_periodStartMs.store(now);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Playback path (SDL's audio thread)
// ---------------------------------------------------------------------------
void ffmepg_audio_device_impl::sdl_audio_callback_direct(void* userdata, Uint8* stream, int len) {
  static_cast<ffmepg_audio_device_impl*>(userdata)->onSdlPlayback(stream, len);
}

void ffmepg_audio_device_impl::triggerFakeRestart() {
  HXLOGI("trigger audio device OnRestart callback without restarting audiodevice. Mainly purpose is restarting AEC "
         "buffers");
  if (restartCallback) restartCallback(owner_.load());
  g_lastFakeRestartMs.store(deviceNowMs());
  g_recordedBytes.fetch_add((g_size.load() - g_recordedBytes.load()) / 2);
}

void ffmepg_audio_device_impl::onSdlPlayback(Uint8* stream, int len) {
  if (len <= 0) return;
  if (!running_.load()) {
    memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  const int rate = sampleRate > 0 ? sampleRate : 48000;
  const int64_t count = g_sdlCallbackCount.fetch_add(1) + 1;
  const int64_t now = deviceNowMs();
  int64_t expectedFirst = 0;
  g_firstCallbackMs.compare_exchange_strong(expectedFirst, now);
  const int64_t bytesPerMs = 2 * rate / 1000;
  auto diffMs = [&] { return (g_size.load() - g_recordedBytes.load()) / bytesPerMs; };
  void* owner = owner_.load();

  if (count % 400 == 0) {
    const int64_t elapsed = now - g_firstCallbackMs.load();
    const int64_t expected = count * 20;
    const bool late = static_cast<double>(elapsed) > 1.8 * static_cast<double>(expected) || elapsed - expected > 900;
    if (late) {
      const int64_t d = diffMs();
      const long long played = static_cast<long long>(g_size.load());
      const long long balance = static_cast<long long>(g_size.load() - g_recordedBytes.load());
      if (static_cast<double>(d) < -1.4 * static_cast<double>(expected)) {
        HXLOGE("Find audio output delay. Play cnt: %d, size: %lld (%d ms) But duration: %lld. play size - record "
               "size: %lld (%d ms)",
               static_cast<int>(count), played, static_cast<int>(played / bytesPerMs), static_cast<long long>(elapsed),
               balance, static_cast<int>(d));
        restartOnNewThread("");
        memset(stream, 0, static_cast<size_t>(len));
        return;
      }
      HXLOGW("Find audio output delay but play/record size seems not so bad. Play cnt: %d, size: %lld (%d ms) But "
             "duration: %lld. play size - record size: %lld (%d ms)",
             static_cast<int>(count), played, static_cast<int>(played / bytesPerMs), static_cast<long long>(elapsed),
             balance, static_cast<int>(d));
    }
  }

  SwrContext* const swr = outputSwr_.load();
  if (!swr) {
    g_size.fetch_add(len);
    if (count % 200 == 0)
      HXLOGI("audio play cnt %d, size: %lld (%d ms). play size - record size: %lld (%d ms)", static_cast<int>(count),
             static_cast<long long>(g_size.load()), static_cast<int>(g_size.load() / bytesPerMs),
             static_cast<long long>(g_size.load() - g_recordedBytes.load()), static_cast<int>(diffMs()));
    unsigned filled = 0;
    if (playbackCallback) {
      HXAudioBufferC b{1, len, stream, now};
      filled = playbackCallback(owner, b);
    }
    if (filled > static_cast<unsigned>(len)) filled = static_cast<unsigned>(len);
    memset(stream + filled, 0, static_cast<size_t>(len) - filled);
    return;
  }

  const int channels = std::max(grantedChannels_.load(), 1);
  const int grantedFreq = grantedFreq_.load() > 0 ? grantedFreq_.load() : rate;
  const int outSamples = len / 2 / channels;
  const int64_t cached = swr_get_delay(swr, rate);
  int64_t need = av_rescale_rnd(outSamples, rate, grantedFreq, AV_ROUND_UP) - cached;
  if (need < 0) need = 0;  // the resampler already holds enough
  if (count % 200 == 0)
    HXLOGI("audio output need byte size %d (samplecnt:%d) at samplerate %d, we callback need samplecnt:%d, "
           "cached:%d, bytesize %d at samplerate %d (1/200)\n",
           len, outSamples, grantedFreq, static_cast<int>(need), static_cast<int>(cached), static_cast<int>(need * 2),
           rate);
  g_size.fetch_add(need * 2);
  memset(stream, 0, static_cast<size_t>(len));
  if (count % 200 == 0) {
    const int64_t d = diffMs();
    HXLOGI("audio play cnt %d, size: %lld (%d ms). play size - record size: %lld (%d ms)", static_cast<int>(count),
           static_cast<long long>(g_size.load()), static_cast<int>(g_size.load() / bytesPerMs),
           static_cast<long long>(g_size.load() - g_recordedBytes.load()), static_cast<int>(d));
    if (d < -900 || d > 900) {
      HXLOGE("play size record size diff too large. need restart.");
      restartOnNewThread("");
      return;
    }
    if (d > 90) {
      const int64_t k = std::min<int64_t>((d - 80) / 20, 8);
      const int64_t r = nextRandom() % 10;
      if (r > k && now - g_lastFakeRestartMs.load() > 60000) triggerFakeRestart();
    }
  }
  if (!playbackCallback) return;
  const size_t needBytes = static_cast<size_t>(need) * 2;
  uint8_t* scratch = alignedAlloc(needBytes);
  if (!scratch) return;
  unsigned filled = 0;
  if (need > 0) {
    HXAudioBufferC b{1, static_cast<int32_t>(needBytes), scratch, now};
    filled = playbackCallback(owner, b);
  }
  if (filled > needBytes) filled = static_cast<unsigned>(needBytes);
  memset(scratch + filled, 0, needBytes - filled);
  uint8_t* outPlanes[1] = {stream};
  const uint8_t* inPlanes[1] = {scratch};
  // A zero count with a non-null input converts what the resampler holds
  // without flushing it.
  swr_convert(swr, outPlanes, outSamples, inPlanes, static_cast<int>(need));
  av_free(scratch);
}

// ---------------------------------------------------------------------------
// The C table
// ---------------------------------------------------------------------------
namespace {

HXAudioDeviceC* t_create(void* owner) { return ffmepg_audio_device_impl::create_impl(owner); }
void t_destroy(HXAudioDeviceC* h) { ffmepg_audio_device_impl::dector_impl(h); }
bool t_createDevice(HXAudioDeviceC* h, int32_t rate) { return h && ffmepg_audio_device_impl::from(h)->create_device(rate); }
bool t_createByName(HXAudioDeviceC* h, int32_t rate, bool input, const char* name) {
  return h && ffmepg_audio_device_impl::from(h)->create_device_2(rate, input, name ? name : "");
}
void t_start(HXAudioDeviceC* h, void* owner) {
  if (h) ffmepg_audio_device_impl::from(h)->start(owner);
}
void t_stop(HXAudioDeviceC* h) {
  if (h) ffmepg_audio_device_impl::from(h)->stop();
}
void t_restart(HXAudioDeviceC* h, void* owner) {
  if (h) ffmepg_audio_device_impl::from(h)->restart(owner);
}
bool t_sendPlayback(HXAudioDeviceC*, HXAudioBufferC) { return false; }
bool device_isRunning(HXAudioDeviceC* h) { return h && ffmepg_audio_device_impl::from(h)->isRunning(); }

template <class Manager>
void fillSelected(HXAudioDeviceRecord* record) {
  auto info = Manager::getInstance()->getSelectedDevice(true);
  if (info)
    deviceIdToRecord(info->deviceId, *record);
  else
    clearDeviceRecord(*record);
}

template <class Manager>
void fillList(HXAudioDeviceRecord** list, int32_t* count, const char* countMsg, const char* listMsg) {
  if (!count) {
    HXLOGE("%s", countMsg);
    return;
  }
  if (!list || *list) {
    HXLOGE("%s", listMsg);
    return;
  }
  auto manager = Manager::getInstance();
  manager->updateDeviceInfoList();
  const auto entries = manager->getDeviceInfoList();
  *count = static_cast<int32_t>(entries.size());
  if (entries.empty()) return;
  auto* out = static_cast<HXAudioDeviceRecord*>(calloc(entries.size(), sizeof(HXAudioDeviceRecord)));
  if (!out) {
    *count = 0;
    return;
  }
  for (size_t i = 0; i < entries.size(); ++i) deviceIdToRecord(entries[i]->deviceId, out[i]);
  *list = out;
}

template <class Manager, class Info>
void selectFromRecord(const HXAudioDeviceRecord* record) {
  auto info = std::make_shared<Info>();
  info->deviceId = deviceIdFromRecord(*record);
  Manager::getInstance()->selectDevice(info);
}

void device_getMicrophone(HXAudioDeviceRecord* r) {
  if (!r) {
    HXLOGE("audio_get_microphone_obj_null.\n");
    return;
  }
  fillSelected<NativeMicrophoneManager>(r);
}
void device_getMicrophoneList(HXAudioDeviceRecord** list, int32_t* count) {
  fillList<NativeMicrophoneManager>(list, count, "audio_get_microphone_list_obj_count_null.\n",
                                    "audio_get_microphone_list_obj_list_not_null.\n");
}
void device_setMicrophone(const HXAudioDeviceRecord* r) {
  if (!r) {
    HXLOGE("audio_set_microphone_obj_null.\n");
    return;
  }
  selectFromRecord<NativeMicrophoneManager, NativeMicrophoneInfo>(r);
}
int32_t device_getVolume() { return 0; }
void device_setVolume(HXAudioDeviceC*, int32_t) {}
void device_getSpeaker(HXAudioDeviceRecord* r) {
  if (!r) {
    HXLOGE("audio_get_speaker_obj_null.\n");
    return;
  }
  fillSelected<NativeSpeakerManager>(r);
}
void device_getSpeakerList(HXAudioDeviceRecord** list, int32_t* count) {
  fillList<NativeSpeakerManager>(list, count, "audio_get_speaker_list_obj_count_null.\n",
                                 "audio_get_speaker_list_obj_list_not_null.\n");
}
void device_getSpeakerList2(HXAudioDeviceRecord** list, int32_t* count) {
  if (!count) {
    HXLOGE("device_getSpeakerList2: audio_get_speaker_list_obj_count_null.\n");
    return;
  }
  if (!list || *list) {
    HXLOGE("device_getSpeakerList2: audio_get_speaker_list_obj_list_not_null.\n");
    return;
  }
  if (pulseWithoutSinks() || sdlAudioInit() != 0) {
    *count = 0;
    return;
  }
  const int n = std::max(SDL_GetNumAudioDevices(0), 0);
  *count = n;
  if (n > 0) {
    auto* out = static_cast<HXAudioDeviceRecord*>(calloc(static_cast<size_t>(n), sizeof(HXAudioDeviceRecord)));
    if (out) {
      for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        out[i].name = name && *name ? strdup(name) : nullptr;
      }
      *list = out;
    } else {
      *count = 0;
    }
  }
  sdlAudioQuit();
}
void device_setSpeaker(const HXAudioDeviceRecord* r) {
  if (!r) {
    HXLOGE("audio_set_speaker_obj_null.\n");
    return;
  }
  selectFromRecord<NativeSpeakerManager, NativeSpeakerInfo>(r);
}
void device_updateDeviceInfo() {
  NativeMicrophoneManager::getInstance()->updateDeviceInfoList();
  NativeSpeakerManager::getInstance()->updateDeviceInfoList();
}

}  // namespace

extern "C" HXAudioDeviceCImpl getFFMpegHXAudioDeviceCImpl(void) {
  HXAudioDeviceCImpl t{};
  t.createObject = t_create;
  t.destroyObject = t_destroy;
  t.createDevice = t_createDevice;
  t.createDeviceByName = t_createByName;
  t.start = t_start;
  t.stop = t_stop;
  t.restart = t_restart;
  t.sendPlaybackData = t_sendPlayback;
  t.isRunning = device_isRunning;
  t.getMicrophone = device_getMicrophone;
  t.getMicrophoneList = device_getMicrophoneList;
  t.setMicrophone = device_setMicrophone;
  t.getMicrophoneVolume = device_getVolume;
  t.setMicrophoneVolume = device_setVolume;
  t.getSpeaker = device_getSpeaker;
  t.getSpeakerList = device_getSpeakerList;
  t.getSpeakerList2 = device_getSpeakerList2;
  t.setSpeaker = device_setSpeaker;
  t.getSpeakerVolume = device_getVolume;
  t.setSpeakerVolume = device_setVolume;
  t.updateDeviceInfo = device_updateDeviceInfo;
  return t;
}
