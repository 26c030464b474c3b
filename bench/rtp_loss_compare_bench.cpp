// The transport and a GStreamer RTP stack side by side through one seeded
// lossy UDP forwarder (tests/support/lossy_forwarder.h), with the same
// pre-encoded media: 720p30 H.264 at 1.5 Mbit/s (a key frame every 2 s) and
// 32 kbit/s Opus in 20 ms frames with in-band FEC, encoded once at start.
//
// The transport: the sender's session talks to the loopback relay through
// the forwarder (so its media and the relay's returns to it cross the
// lossy hop), the receiver's session talks to the relay directly.
// GStreamer: a sender and a receiver pipeline in this process, each with an
// rtpbin in the AVPF profile; video is RTP H.264 with ULPFEC (rtpulpfecenc
// ahead of the session, rtpulpfecdec behind the jitter buffer) and
// retransmission of media and FEC packets (rtprtxsend/rtprtxreceive), asked
// for by a 200 ms rtpjitterbuffer; audio is RED (the previous frame again,
// opened before the session) over Opus, without retransmission. RTP and the
// sender's RTCP cross the forwarder toward the receiver, the receiver's RTCP
// (its NACKs) crosses it back. Its first second of media, without loss, is
// not counted (a new source's start-up). Neither sender answers a request
// for a key frame: the media is encoded beforehand.
//
// Per loss case (20 %, 40 %, 40 % in bursts of 4) and stack, averaged over
// the seeds: audio frames that arrived within 200 ms of their send time,
// and playable ones (arrived, or rebuilt by Opus FEC from the next frame that
// arrived in time); video frames whole within 200 ms; frames never whole
// (lost for good); freezes of the shown video (a frame is shown when it is
// whole in time and so is every frame back to its key frame; a freeze is a
// gap over 200 ms between shown frames) and the seconds they last; latency
// of whole frames, send to delivery (p50/p95, ms); what the sender put on
// the wire at the forwarder and what came back (kbit/s).
//
//   rtp_loss_compare_bench [--seeds=3] [--seconds=30] [--short] [--ulpfec=50] [benchmark flags]
//
// --short is one seed of 8 s per case. The tables are printed after the
// benchmark's own report.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/lossy_forwarder.h"
#include "support/turn_relay.h"
#include "support/wait.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
constexpr double kFrameMs = 1000.0 / 30;
constexpr double kAudioMs = 20;
constexpr double kDeadlineMs = 200;  // in time, and the longest gap that is no freeze
constexpr auto kSettle = std::chrono::seconds(2);

struct Options {
  int seeds = 3;
  int seconds = 30;
  int ulpfecPercent = 50;
};

struct LossCase {
  const char* name;
  hxtest::LossModel model;
};
const LossCase kCases[] = {{"20%", {0.2, 1}}, {"40%", {0.4, 1}}, {"40% bursts of 4", {0.4, 4}}};

// ---------------------------------------------------------------------------
// Media, encoded once.

struct Media {
  std::vector<Bytes> video;
  std::vector<bool> key;
  std::vector<Bytes> audio;
  std::string videoCaps, audioCaps;
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Runs a pipeline that ends in an appsink named "out" to its end and keeps
// every buffer.
void encode(const std::string& description, std::vector<Bytes>& out, std::vector<bool>* key, std::string& caps) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    throw std::runtime_error("encoder pipeline: " + message);
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  check(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE, "encoder start");
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      out.emplace_back(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
      if (key) key->push_back(!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
    }
    if (caps.empty()) {
      gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
      caps = text;
      g_free(text);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// The slice NAL units of an Annex B access unit: what makes a frame whole,
// whatever parameter sets or delimiters travel with it.
std::string sliceBytes(const uint8_t* p, size_t n) {
  std::string out;
  size_t i = 0;
  auto nextStart = [&](size_t from) {
    for (size_t k = from; k + 3 <= n; ++k) {
      if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1) return k;
    }
    return n;
  };
  i = nextStart(0);
  while (i < n) {
    const size_t begin = i + 3;
    size_t end = nextStart(begin);
    const size_t next = end;
    while (end > begin && p[end - 1] == 0) --end;  // the next start code's leading zero
    if (end > begin) {
      const int type = p[begin] & 0x1f;
      if (type >= 1 && type <= 5) out.append(reinterpret_cast<const char*>(p + begin), end - begin);
    }
    i = next;
  }
  return out;
}

Media encodeMedia(int seconds) {
  Media m;
  const int frames = seconds * 30, audioFrames = seconds * 50;
  encode("videotestsrc num-buffers=" + std::to_string(frames) +
             " pattern=smpte horizontal-speed=6 ! video/x-raw,width=1280,height=720,framerate=30/1 ! timeoverlay"
             " ! x264enc bitrate=1500 tune=zerolatency speed-preset=veryfast key-int-max=60"
             " ! video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=out sync=false",
         m.video, &m.key, m.videoCaps);
  encode("audiotestsrc num-buffers=" + std::to_string(audioFrames) +
             " samplesperbuffer=960 wave=pink-noise ! audio/x-raw,rate=48000,channels=1"
             " ! opusenc bitrate=32000 frame-size=20 audio-type=voice inband-fec=true packet-loss-percentage=20"
             " ! appsink name=out sync=false",
         m.audio, nullptr, m.audioCaps);
  check(static_cast<int>(m.video.size()) == frames && !m.key.empty() && m.key[0], "video frames");
  check(static_cast<int>(m.audio.size()) >= audioFrames - 1, "audio frames");
  return m;
}

// ---------------------------------------------------------------------------
// What one run recorded, and the figures drawn from it.

struct Trace {
  std::vector<Clock::time_point> videoSent, audioSent;
  std::vector<std::optional<Clock::time_point>> videoAt, audioAt;  // first whole arrival
  std::mutex m;                                                    // guards the arrivals

  explicit Trace(const Media& media)
      : videoSent(media.video.size()), audioSent(media.audio.size()), videoAt(media.video.size()),
        audioAt(media.audio.size()) {}
  void videoArrived(size_t i) {
    std::lock_guard<std::mutex> g(m);
    if (i < videoAt.size() && !videoAt[i]) videoAt[i] = Clock::now();
  }
  void audioArrived(size_t i) {
    std::lock_guard<std::mutex> g(m);
    if (i < audioAt.size() && !audioAt[i]) audioAt[i] = Clock::now();
  }
};

struct Figures {
  double audioPct = 0, audioPlayablePct = 0, videoInTimePct = 0, lostForGood = 0, freezes = 0, frozenS = 0,
         p50 = 0, p95 = 0, wireKbps = 0, backKbps = 0, lossPct = 0;
  Figures& operator+=(const Figures& o) {
    audioPct += o.audioPct, audioPlayablePct += o.audioPlayablePct, videoInTimePct += o.videoInTimePct;
    lostForGood += o.lostForGood, freezes += o.freezes, frozenS += o.frozenS, p50 += o.p50, p95 += o.p95;
    wireKbps += o.wireKbps, backKbps += o.backKbps, lossPct += o.lossPct;
    return *this;
  }
  Figures& operator/=(double d) {
    for (double* v : {&audioPct, &audioPlayablePct, &videoInTimePct, &lostForGood, &freezes, &frozenS, &p50, &p95,
                      &wireKbps, &backKbps, &lossPct}) {
      *v /= d;
    }
    return *this;
  }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

Figures analyse(Trace& t, const std::vector<bool>& key, const hxtest::LossyForwarder::Stats& wire, double seconds) {
  std::lock_guard<std::mutex> g(t.m);
  Figures f;
  auto inTime = [](const std::optional<Clock::time_point>& at, Clock::time_point sent) {
    return at && ms(*at - sent) <= kDeadlineMs;
  };
  const size_t na = t.audioSent.size(), nv = t.videoSent.size();
  double audio = 0, playable = 0;
  for (size_t i = 0; i < na; ++i) {
    const bool here = inTime(t.audioAt[i], t.audioSent[i]);
    audio += here;
    playable += here || (i + 1 < na && inTime(t.audioAt[i + 1], t.audioSent[i + 1]));
  }
  f.audioPct = 100 * audio / static_cast<double>(na);
  f.audioPlayablePct = 100 * playable / static_cast<double>(na);

  std::vector<double> latency;
  double whole = 0;
  bool chain = false;  // the decoder holds every frame since the last key frame
  Clock::time_point lastShown = t.videoSent.front();
  auto gap = [&](Clock::time_point until) {
    const double d = ms(until - lastShown);
    if (d > kDeadlineMs) {
      ++f.freezes;
      f.frozenS += d / 1000;
    }
  };
  for (size_t i = 0; i < nv; ++i) {
    const auto& at = t.videoAt[i];
    if (at) latency.push_back(ms(*at - t.videoSent[i]));
    if (!at) ++f.lostForGood;
    const bool ok = inTime(at, t.videoSent[i]);
    whole += ok;
    chain = ok && (key[i] || chain);
    if (chain) {
      gap(*at);
      lastShown = *at;
    }
  }
  gap(t.videoSent.back() + std::chrono::milliseconds(static_cast<int>(kDeadlineMs)));
  f.videoInTimePct = 100 * whole / static_cast<double>(nv);
  f.p50 = percentile(latency, 0.5);
  f.p95 = percentile(latency, 0.95);
  f.wireKbps = static_cast<double>(wire.forward.bytes) * 8 / seconds / 1000;
  f.backKbps = static_cast<double>(wire.back.bytes) * 8 / seconds / 1000;
  f.lossPct = wire.forward.datagrams ? 100.0 * static_cast<double>(wire.forward.dropped) /
                                           static_cast<double>(wire.forward.datagrams)
                                     : 0;
  return f;
}

// Sends every frame at its time from now on: video at 30 frames/s, audio
// every 20 ms.
void pace(const Media& media, Trace& t, const std::function<void(size_t)>& video,
          const std::function<void(size_t)>& audio) {
  const auto start = Clock::now();
  size_t v = 0, a = 0;
  auto at = [&](double msFromStart) {
    return start + std::chrono::microseconds(static_cast<int64_t>(msFromStart * 1000));
  };
  while (v < media.video.size() || a < media.audio.size()) {
    const double nextV = v < media.video.size() ? static_cast<double>(v) * kFrameMs : 1e18;
    const double nextA = a < media.audio.size() ? static_cast<double>(a) * kAudioMs : 1e18;
    if (nextV <= nextA) {
      std::this_thread::sleep_until(at(nextV));
      t.videoSent[v] = Clock::now();
      video(v++);
    } else {
      std::this_thread::sleep_until(at(nextA));
      t.audioSent[a] = Clock::now();
      audio(a++);
    }
  }
}

// ---------------------------------------------------------------------------
// The transport.

constexpr int64_t kSession = 4711;
constexpr int64_t kSender = 1, kReceiver = 2;
const int kQuietConsole = (g_fn_log_stdout_level = 5, 0);
const shared_const_buffer kAudioCtx(std::vector<uint8_t>{0x90, 0, 1});
const shared_const_buffer kVideoCtx(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});

class Engines : public ZRMTransportSessionAudioDelegate, public ZRMTransportSessionVideoDelegate {
 public:
  Engines(const Media& media, Trace* trace) : media_(media), trace_(trace) {}
  void didReceiveAudioData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer& payload,
                           const shared_const_buffer&, int16_t seqid, int64_t from) override {
    const size_t i = static_cast<uint16_t>(seqid);
    if (from == kSender && trace_ && i < media_.audio.size() && same(payload, media_.audio[i])) {
      trace_->audioArrived(i);
    }
  }
  int32_t requestJitterBufferAudioRepeatFactorOf(std::shared_ptr<ZRMTransportSessionInterface>, int64_t) override {
    return 1;
  }
  void didReceiveVideoData(std::shared_ptr<ZRMTransportSession>, const shared_const_buffer& payload,
                           const shared_const_buffer&, int16_t seqid, int64_t) override {
    const size_t i = static_cast<size_t>(static_cast<uint16_t>(seqid)) - 1;
    if (trace_ && i < media_.video.size() && same(payload, media_.video[i])) trace_->videoArrived(i);
  }
  void askForIFrameFrom(std::shared_ptr<ZRMTransportSession>, int64_t, bool,
                        std::shared_ptr<HXVideoDecoderCapacity>) override {}
  void memberUIOfMeInfoChanged(std::shared_ptr<ZRMTransportSession>, int64_t,
                               std::shared_ptr<HXMemberUIOfMeInfo>) override {}
  void notifyNotSeenInUI(const std::vector<int64_t>&) override {}

 private:
  static bool same(const shared_const_buffer& got, const Bytes& sent) {
    return got.size() == sent.size() && std::equal(sent.begin(), sent.end(), got.data());
  }
  const Media& media_;
  Trace* trace_;
};

struct Peer {
  Peer(int64_t uid, const std::string& relay, const std::shared_ptr<boost::asio::io_context>& io,
       const Media& media, Trace* trace)
      : engines(std::make_shared<Engines>(media, trace)) {
    session = std::make_shared<ZRMTransportSession>(0, kSession, uid, std::vector<std::string>{relay}, 100, io,
                                                    nullptr, nullptr);
    session->prepare();
    session->setAudioDelegate(engines);
    session->setVideoDelegate(engines);
  }
  ~Peer() {
    auto vs = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(session->socket()->virtualSocket());
    session->close();
    auto io = vs ? vs->ioContext() : nullptr;
    for (int i = 0; io && !io->stopped() && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  bool registered() const {
    return hxtest::waitUntil(
        [&] {
          const auto& info = session->socket()->relayInfo();
          return info->entry(0) && info->entry(0)->registered && session->socket()->turnRegisterRound() == -1;
        },
        10000);
  }
  std::shared_ptr<Engines> engines;
  std::shared_ptr<ZRMTransportSession> session;
};

Figures runTransport(const Media& media, hxtest::LossModel loss, uint32_t seed, double seconds) {
  static const bool dispatch = (ZRMDispatch::sharedInst.init(2), true);
  (void)dispatch;
  Trace trace(media);
  hxtest::TurnRelay relay(seed);
  hxtest::LossyForwarder forwarder(seed);
  const uint16_t route = forwarder.addRoute(relay.relay().endpoint());
  auto io = std::make_shared<boost::asio::io_context>();
  auto guard = boost::asio::make_work_guard(*io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([io] { io->run(); });
  hxtest::LossyForwarder::Stats wire;
  bool ok = false;
  {
    Peer sender(kSender, "127.0.0.1:" + std::to_string(route), io, media, nullptr);
    Peer receiver(kReceiver, relay.address(), io, media, &trace);
    if (sender.registered() && receiver.registered()) {
      ok = true;
      forwarder.setLoss(loss);
      forwarder.resetStats();
      pace(
          media, trace,
          [&](size_t i) {
            sender.session->sendVideoData(shared_const_buffer(media.video[i]), kVideoCtx,
                                          static_cast<uint16_t>(i + 1), media.key[i], 0);
          },
          [&](size_t i) {
            sender.session->sendAudioData(shared_const_buffer(media.audio[i]), kAudioCtx, static_cast<uint16_t>(i));
          });
      wire = forwarder.stats();
      std::this_thread::sleep_for(kSettle);
    }
  }
  guard.reset();
  io->stop();
  for (auto& t : threads) t.join();
  if (!ok) throw std::runtime_error("transport: registration failed");
  return analyse(trace, media.key, wire, seconds);
}

// ---------------------------------------------------------------------------
// GStreamer.

constexpr unsigned kVideoPt = 96, kVideoRtxPt = 97, kFecPt = 122, kFecRtxPt = 123, kOpusPt = 111, kRedPt = 100;

uint16_t freePort() {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket s(io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return s.local_endpoint().port();
}

GstElement* make(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  check(e != nullptr, factory);
  return e;
}

// A bin around one element with the pads rtpbin asks its aux elements for.
GstElement* auxBin(GstElement* inner, guint session) {
  GstElement* bin = gst_bin_new(nullptr);
  gst_bin_add(GST_BIN(bin), inner);
  for (const char* dir : {"sink", "src"}) {
    GstPad* pad = gst_element_get_static_pad(inner, dir);
    gchar* name = g_strdup_printf("%s_%u", dir, session);
    gst_element_add_pad(bin, gst_ghost_pad_new(name, pad));
    g_free(name);
    gst_object_unref(pad);
  }
  return bin;
}

// Media and FEC packets share one sequence, so both are retransmitted: the
// jitter buffer asks for whatever number is missing.
GstStructure* rtxMap() {
  return gst_structure_new("application/x-rtp-pt-map", std::to_string(kVideoPt).c_str(), G_TYPE_UINT, kVideoRtxPt,
                           std::to_string(kFecPt).c_str(), G_TYPE_UINT, kFecRtxPt, nullptr);
}

GstElement* onAuxSender(GstElement*, guint session, gpointer) {
  if (session != 0) return nullptr;
  GstElement* rtx = make("rtprtxsend");
  GstStructure* map = rtxMap();
  g_object_set(rtx, "payload-type-map", map, "max-size-time", 1000u, nullptr);
  gst_structure_free(map);
  return auxBin(rtx, session);
}

GstElement* onAuxReceiver(GstElement*, guint session, gpointer) {
  if (session != 0) return nullptr;
  GstElement* rtx = make("rtprtxreceive");
  GstStructure* map = rtxMap();
  g_object_set(rtx, "payload-type-map", map, nullptr);
  gst_structure_free(map);
  return auxBin(rtx, session);
}

GstElement* onFecEncoder(GstElement*, guint session, gpointer percent) {
  if (session != 0 || GPOINTER_TO_UINT(percent) == 0) return nullptr;
  GstElement* fec = make("rtpulpfecenc");
  g_object_set(fec, "pt", kFecPt, "percentage", GPOINTER_TO_UINT(percent), "percentage-important",
               GPOINTER_TO_UINT(percent), nullptr);
  return fec;
}

GstElement* onFecDecoder(GstElement* rtpbin, guint session, gpointer percent) {
  if (session != 0 || GPOINTER_TO_UINT(percent) == 0) return nullptr;
  GstElement* fec = make("rtpulpfecdec");
  GObject* storage = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-storage", session, &storage);
  g_object_set(fec, "pt", kFecPt, "storage", storage, nullptr);
  if (storage) g_object_unref(storage);
  return fec;
}

void onNewStorage(GstElement*, GstElement* storage, guint, gpointer) {
  g_object_set(storage, "size-time", static_cast<guint64>(300 * GST_MSECOND), nullptr);
}

GstCaps* onPtMap(GstElement*, guint session, guint pt, gpointer) {
  const char* media = session == 0 ? "video" : "audio";
  const int rate = session == 0 ? 90000 : 48000;
  std::string encoding;
  int apt = -1;
  if (pt == kVideoPt) encoding = "H264";
  if (pt == kOpusPt) encoding = "OPUS";
  if (pt == kFecPt) encoding = "ULPFEC";
  if (pt == kVideoRtxPt) encoding = "RTX", apt = kVideoPt;
  if (pt == kFecRtxPt) encoding = "RTX", apt = kFecPt;
  if (encoding.empty()) return nullptr;
  GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, media, "clock-rate", G_TYPE_INT,
                                      rate, "encoding-name", G_TYPE_STRING, encoding.c_str(), "payload", G_TYPE_INT,
                                      static_cast<int>(pt), nullptr);
  if (apt >= 0) gst_caps_set_simple(caps, "apt", G_TYPE_UINT, static_cast<unsigned>(apt), nullptr);
  return caps;
}

// Room for the receiver's NACKs: the RTCP share is otherwise counted from a
// session bandwidth of a few kbit/s.
void allowFeedback(GstElement* rtpbin, guint session) {
  GstElement* s = nullptr;
  g_signal_emit_by_name(rtpbin, "get-session", session, &s);
  check(s != nullptr, "rtp session");
  g_object_set(s, "rtcp-fraction", 50000.0, nullptr);  // bytes/s
  gst_object_unref(s);
}

// Audio has RED and Opus FEC, no retransmission: its jitter buffer asks for none.
void onNewJitterBuffer(GstElement*, GstElement* jitterbuffer, guint session, guint, gpointer) {
  if (session == 1) g_object_set(jitterbuffer, "do-retransmission", FALSE, nullptr);
}

GstElement* rtpbinWith(bool receiver, unsigned fecPercent) {
  GstElement* rtpbin = make("rtpbin");
  gst_util_set_object_arg(G_OBJECT(rtpbin), "rtp-profile", "avpf");
  if (receiver) {
    g_object_set(rtpbin, "latency", 200u, "do-retransmission", TRUE, "do-lost", TRUE, nullptr);
    g_signal_connect(rtpbin, "request-aux-receiver", G_CALLBACK(onAuxReceiver), nullptr);
    g_signal_connect(rtpbin, "request-fec-decoder", G_CALLBACK(onFecDecoder), GUINT_TO_POINTER(fecPercent));
    g_signal_connect(rtpbin, "request-pt-map", G_CALLBACK(onPtMap), nullptr);
    g_signal_connect(rtpbin, "new-storage", G_CALLBACK(onNewStorage), nullptr);
    g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(onNewJitterBuffer), nullptr);
  } else {
    g_signal_connect(rtpbin, "request-aux-sender", G_CALLBACK(onAuxSender), nullptr);
  }
  return rtpbin;
}

void link(GstElement* a, const char* aPad, GstElement* b, const char* bPad) {
  check(gst_element_link_pads(a, aPad, b, bPad), "link");
}

GstElement* udpSink(GstElement* pipeline, uint16_t port) {
  GstElement* e = make("udpsink");
  g_object_set(e, "host", "127.0.0.1", "port", static_cast<int>(port), "sync", FALSE, "async", FALSE, "buffer-size",
               4 << 20, nullptr);
  gst_bin_add(GST_BIN(pipeline), e);
  return e;
}

GstElement* udpSource(GstElement* pipeline, uint16_t port, const char* caps) {
  GstElement* e = make("udpsrc");
  g_object_set(e, "address", "127.0.0.1", "port", static_cast<int>(port), "buffer-size", 4 << 20, nullptr);
  if (caps) {
    GstCaps* c = gst_caps_from_string(caps);
    g_object_set(e, "caps", c, nullptr);
    gst_caps_unref(c);
  }
  gst_bin_add(GST_BIN(pipeline), e);
  return e;
}

// What the receiver's appsinks see, matched to the frames sent.
struct GstReceiver {
  GstReceiver(const Media& media, Trace& trace) : trace(&trace) {
    for (size_t i = 0; i < media.video.size(); ++i) {
      videoIndex[sliceBytes(media.video[i].data(), media.video[i].size())].push_back(i);
    }
    for (size_t i = 0; i < media.audio.size(); ++i) {
      audioIndex[std::string(media.audio[i].begin(), media.audio[i].end())].push_back(i);
    }
  }
  std::atomic<Trace*> trace;
  std::unordered_map<std::string, std::vector<size_t>> videoIndex, audioIndex;  // by content
  GstElement* pipeline = nullptr;
  std::mutex m;
  bool linked[2] = {false, false};  // guarded by m
};

// Marks the first frame with these bytes that has not arrived yet (two
// frames may carry the same bytes).
void arrived(Trace& t, const std::unordered_map<std::string, std::vector<size_t>>& index, const std::string& key,
             bool video) {
  auto it = index.find(key);
  if (it == index.end()) return;  // incomplete or damaged: not whole
  for (size_t i : it->second) {
    bool first;
    {
      std::lock_guard<std::mutex> g(t.m);
      auto& at = video ? t.videoAt : t.audioAt;
      if (i >= at.size()) return;  // the warm-up's trace holds only its first frames
      first = !at[i];
    }
    if (first) {
      video ? t.videoArrived(i) : t.audioArrived(i);
      return;
    }
  }
}

GstFlowReturn onSample(GstAppSink* sink, gpointer data, bool video) {
  auto* r = static_cast<GstReceiver*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const std::string key = video ? sliceBytes(map.data, map.size)
                                  : std::string(reinterpret_cast<const char*>(map.data), map.size);
    arrived(*r->trace.load(), video ? r->videoIndex : r->audioIndex, key, video);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}
GstFlowReturn onVideoSample(GstAppSink* sink, gpointer data) { return onSample(sink, data, true); }
GstFlowReturn onAudioSample(GstAppSink* sink, gpointer data) { return onSample(sink, data, false); }

GstAppSinkCallbacks callbacksWith(GstFlowReturn (*newSample)(GstAppSink*, gpointer)) {
  GstAppSinkCallbacks c{};
  c.new_sample = newSample;
  return c;
}

GstElement* appSink(GstAppSinkCallbacks& callbacks, GstReceiver* r) {
  GstElement* sink = make("appsink");
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, r, nullptr);
  return sink;
}

// Links a new stream of the receiver's rtpbin: the first of each session to
// its depayloader and appsink, anything else to a fakesink.
void onRecvPad(GstElement*, GstPad* pad, gpointer data) {
  auto* r = static_cast<GstReceiver*>(data);
  gchar* name = gst_pad_get_name(pad);
  unsigned session = 0, ssrc = 0, pt = 0;
  const bool rtp = std::sscanf(name, "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) == 3;
  g_free(name);
  if (!rtp) return;
  std::vector<GstElement*> chain;
  {
    std::lock_guard<std::mutex> g(r->m);
    const bool wanted = session < 2 && (pt == (session == 0 ? kVideoPt : kOpusPt)) && !r->linked[session];
    if (wanted) r->linked[session] = true;
    if (!wanted) {
      chain.push_back(make("fakesink"));
      g_object_set(chain.back(), "sync", FALSE, "async", FALSE, nullptr);
    } else if (session == 0) {
      static GstAppSinkCallbacks video = callbacksWith(onVideoSample);
      chain.push_back(make("rtph264depay"));
      GstElement* filter = make("capsfilter");
      GstCaps* caps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
      g_object_set(filter, "caps", caps, nullptr);
      gst_caps_unref(caps);
      chain.push_back(filter);
      chain.push_back(appSink(video, r));
    } else {
      static GstAppSinkCallbacks audio = callbacksWith(onAudioSample);
      chain.push_back(make("rtpopusdepay"));
      chain.push_back(appSink(audio, r));
    }
  }
  // A streaming thread: what does not link stays unlinked (and its frames
  // count as lost) rather than throwing through GStreamer.
  for (GstElement* e : chain) gst_bin_add(GST_BIN(r->pipeline), e);
  for (size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
  for (GstElement* e : chain) gst_element_sync_state_with_parent(e);
  GstPad* sinkPad = gst_element_get_static_pad(chain.front(), "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

std::string pipelineError(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  std::string out;
  while (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(msg, &error, nullptr);
    if (out.empty() && error) out = error->message;
    if (error) g_error_free(error);
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  return out;
}

Figures runGstreamer(const Media& media, hxtest::LossModel loss, uint32_t seed, double seconds, unsigned fecPercent) {
  Trace trace(media);
  GstReceiver receiver(media, trace);
  using Fwd = hxtest::LossyForwarder;
  Fwd forwarder(seed);
  const auto local = [](uint16_t port) {
    return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), port);
  };
  // Receiver ports (RTP, RTCP per session), the sender's RTCP ports, and
  // the forwarder's route to each.
  uint16_t recvRtp[2], recvRtcp[2], sendRtcp[2], toRtp[2], toRtcp[2], backRtcp[2];
  for (int s = 0; s < 2; ++s) {
    recvRtp[s] = freePort(), recvRtcp[s] = freePort(), sendRtcp[s] = freePort();
    toRtp[s] = forwarder.addRoute(local(recvRtp[s]));
    toRtcp[s] = forwarder.addRoute(local(recvRtcp[s]));
    backRtcp[s] = forwarder.addRoute(local(sendRtcp[s]), Fwd::kBack);
  }

  // Both pipelines stop before what their threads use goes away, however
  // this returns.
  struct Pipelines {
    GstElement* rx = nullptr;
    GstElement* tx = nullptr;
    ~Pipelines() {
      for (GstElement* p : {tx, rx}) {
        if (!p) continue;
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(p);
      }
    }
  } pipelines;
  GstElement* rx = pipelines.rx = gst_pipeline_new("receiver");
  receiver.pipeline = rx;
  GstElement* rxBin = rtpbinWith(true, fecPercent);
  gst_bin_add(GST_BIN(rx), rxBin);
  g_signal_connect(rxBin, "pad-added", G_CALLBACK(onRecvPad), &receiver);
  const char* rtpCaps[2] = {"application/x-rtp,media=video,clock-rate=90000,encoding-name=H264",
                            "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS"};
  // RED opens before the session: a frame lost alone is back, from the
  // next packet, before the jitter buffer waits for it.
  GstElement* redDecoder = make("rtpreddec");
  g_object_set(redDecoder, "pt", static_cast<int>(kRedPt), nullptr);
  gst_bin_add(GST_BIN(rx), redDecoder);
  link(udpSource(rx, recvRtp[1], rtpCaps[1]), "src", redDecoder, "sink");
  for (int s = 0; s < 2; ++s) {
    const std::string n = std::to_string(s);
    link(s == 0 ? udpSource(rx, recvRtp[0], rtpCaps[0]) : redDecoder, "src", rxBin,
         ("recv_rtp_sink_" + n).c_str());
    link(udpSource(rx, recvRtcp[s], "application/x-rtcp"), "src", rxBin, ("recv_rtcp_sink_" + n).c_str());
    link(rxBin, ("send_rtcp_src_" + n).c_str(), udpSink(rx, backRtcp[s]), "sink");
    allowFeedback(rxBin, s);
  }

  GstElement* tx = pipelines.tx = gst_pipeline_new("sender");
  GstElement* txBin = rtpbinWith(false, fecPercent);
  gst_bin_add(GST_BIN(tx), txBin);
  GstElement* src[2];
  for (int s = 0; s < 2; ++s) {
    src[s] = make("appsrc");
    GstCaps* caps = gst_caps_from_string(s == 0 ? media.videoCaps.c_str() : media.audioCaps.c_str());
    g_object_set(src[s], "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(tx), src[s]);
  }
  GstElement* vpay = make("rtph264pay");
  g_object_set(vpay, "pt", kVideoPt, "mtu", 1200u, nullptr);  // x264 repeats SPS/PPS at every key frame
  GstElement* apay = make("rtpopuspay");
  g_object_set(apay, "pt", kOpusPt, nullptr);
  GstElement* red = make("rtpredenc");
  g_object_set(red, "pt", static_cast<int>(kRedPt), "distance", 1u, "allow-no-red-blocks", TRUE, nullptr);
  gst_bin_add_many(GST_BIN(tx), vpay, apay, red, nullptr);
  link(src[0], "src", vpay, "sink");
  // FEC packets take their sequence numbers in the stream before the
  // session and the retransmitter see it, so a NACK names what was sent.
  GstElement* fec = onFecEncoder(nullptr, 0, GUINT_TO_POINTER(fecPercent));
  if (fec) {
    gst_bin_add(GST_BIN(tx), fec);
    link(vpay, "src", fec, "sink");
  }
  GstElement* videoOut = fec ? fec : vpay;
  link(src[1], "src", apay, "sink");
  link(apay, "src", red, "sink");
  link(videoOut, "src", txBin, "send_rtp_sink_0");
  link(red, "src", txBin, "send_rtp_sink_1");
  for (int s = 0; s < 2; ++s) {
    const std::string n = std::to_string(s);
    link(txBin, ("send_rtp_src_" + n).c_str(), udpSink(tx, toRtp[s]), "sink");
    link(txBin, ("send_rtcp_src_" + n).c_str(), udpSink(tx, toRtcp[s]), "sink");
    link(udpSource(tx, sendRtcp[s], "application/x-rtcp"), "src", txBin, ("recv_rtcp_sink_" + n).c_str());
    allowFeedback(txBin, s);
  }

  check(gst_element_set_state(rx, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE, "receiver start");
  check(gst_element_set_state(tx, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE, "sender start");
  auto push = [&](int s, const Bytes& bytes, bool key) {
    GstBuffer* b = gst_buffer_new_memdup(bytes.data(), bytes.size());
    if (!key) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
    gst_app_src_push_buffer(GST_APP_SRC(src[s]), b);
  };
  auto send = [&](const Media& m, Trace& t) {
    pace(
        m, t, [&](size_t i) { push(0, m.video[i], m.key[i]); }, [&](size_t i) { push(1, m.audio[i], true); });
  };
  // A new source's first packets wait out probation and the first sync of
  // its clock, which takes the receiver most of a second once; a second of
  // the media without loss, not counted, gets that behind it (the
  // transport's sessions have registered at the relay before theirs).
  Media warm;
  warm.video.assign(media.video.begin(), media.video.begin() + std::min<size_t>(30, media.video.size()));
  warm.key.assign(media.key.begin(), media.key.begin() + static_cast<std::ptrdiff_t>(warm.video.size()));
  warm.audio.assign(media.audio.begin(), media.audio.begin() + std::min<size_t>(50, media.audio.size()));
  Trace warmTrace(warm);
  receiver.trace = &warmTrace;
  send(warm, warmTrace);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  receiver.trace = &trace;
  forwarder.setLoss(loss);
  forwarder.resetStats();
  send(media, trace);
  const auto wire = forwarder.stats();
  std::this_thread::sleep_for(kSettle);
  const std::string error = pipelineError(tx) + pipelineError(rx);
  if (!error.empty()) throw std::runtime_error("gstreamer: " + error);
  return analyse(trace, media.key, wire, seconds);
}

// ---------------------------------------------------------------------------

struct Row {
  std::string loss, stack;
  Figures f;
};

void printTables(const std::vector<Row>& rows, const Options& o) {
  std::printf("\n%d seed(s) x %d s per case, means over the seeds; in time = within %.0f ms of sending;"
              " GStreamer's ULPFEC at %d %%\n",
              o.seeds, o.seconds, kDeadlineMs, o.ulpfecPercent);
  std::printf("\n| loss | stack | net loss %% | audio in time %% | audio playable %% (FEC) | video whole in time %% |"
              " frames lost for good | freezes | s frozen | p50 ms | p95 ms | wire kbit/s | back kbit/s |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& r : rows) {
    const Figures& f = r.f;
    std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.0f | %.0f | %.0f | %.0f |\n",
                r.loss.c_str(), r.stack.c_str(), f.lossPct, f.audioPct, f.audioPlayablePct, f.videoInTimePct,
                f.lostForGood, f.freezes, f.frozenS, f.p50, f.p95, f.wireKbps, f.backKbps);
  }
  std::fflush(stdout);
}

Options parse(int& argc, char** argv) {
  Options o;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* prefix) {
      return a.rfind(prefix, 0) == 0 ? std::max(0, std::atoi(a.c_str() + std::strlen(prefix))) : -1;
    };
    if (a == "--short") {
      o.seeds = 1, o.seconds = 8;
    } else if (value("--seeds=") > 0) {
      o.seeds = value("--seeds=");
    } else if (value("--seconds=") > 0) {
      o.seconds = value("--seconds=");
    } else if (value("--ulpfec=") >= 0) {
      o.ulpfecPercent = std::min(100, value("--ulpfec="));
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  (void)kQuietConsole;
  gst_init(&argc, &argv);
  const Options options = parse(argc, argv);
  benchmark::Initialize(&argc, argv);
  const Media media = encodeMedia(options.seconds);
  std::vector<Row> rows;
  for (const auto& c : kCases) {
    for (const char* stack : {"transport", "gstreamer"}) {
      const std::string name = std::string("BM_LossCompare/") + c.name + "/" + stack;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&, c, stack](benchmark::State& state) {
                                     for (auto _ : state) {
                                       Figures sum;
                                       try {
                                         for (int s = 0; s < options.seeds; ++s) {
                                           const auto seed = static_cast<uint32_t>(1000 + s);
                                           sum += std::strcmp(stack, "transport") == 0
                                                      ? runTransport(media, c.model, seed, options.seconds)
                                                      : runGstreamer(media, c.model, seed, options.seconds,
                                                                     static_cast<unsigned>(options.ulpfecPercent));
                                         }
                                       } catch (const std::exception& e) {
                                         state.SkipWithError(e.what());
                                         break;
                                       }
                                       sum /= options.seeds;
                                       rows.push_back({c.name, stack, sum});
                                       state.counters["audio_playable_pct"] = sum.audioPlayablePct;
                                       state.counters["video_in_time_pct"] = sum.videoInTimePct;
                                       state.counters["lost_for_good"] = sum.lostForGood;
                                       state.counters["freezes"] = sum.freezes;
                                       state.counters["frozen_s"] = sum.frozenS;
                                       state.counters["p50_ms"] = sum.p50;
                                       state.counters["p95_ms"] = sum.p95;
                                       state.counters["wire_kbps"] = sum.wireKbps;
                                     }
                                   })
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kSecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTables(rows, options);
  return 0;
}
