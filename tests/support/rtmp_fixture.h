#pragma once
// An RTMP server on 127.0.0.1 for push tests: nginx with its RTMP module,
// started by the test on a free port, recording every published stream
// ("record all") as FLV into a temporary folder. stop() and start() again
// keep the port, so a test can make an outage.
//
//   hxtest::RtmpServer rtmp;
//   ASSERT_TRUE(rtmp.start(&why)) << why;
//   muxer.setUrl(rtmp.url("room1").c_str());   // rtmp://127.0.0.1:<port>/live/room1
//   ...
//   auto rec = hxtest::probeMedia(rtmp.recordings("room1").back());
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hxtest {

class RtmpServer {
 public:
  RtmpServer();
  ~RtmpServer();
  RtmpServer(const RtmpServer&) = delete;
  RtmpServer& operator=(const RtmpServer&) = delete;

  // True when nginx and its RTMP module are installed.
  static bool available();
  // Starts nginx (again, on the same port after stop); true once it listens.
  bool start(std::string* why = nullptr);
  // Ends nginx at once (connections drop); recordings stay.
  void stop();
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& stream) const;
  const std::string& folder() const { return dir_; }
  // Recordings of a stream, oldest first.
  std::vector<std::string> recordings(const std::string& stream) const;
  // The connections that published a stream during the server's current
  // run, and how many of them the server has seen end (from its log).
  struct Publishers {
    int started = 0;
    int ended = 0;
  };
  Publishers publishers(const std::string& stream) const;

 private:
  // One run of nginx on port_: true once it listens there itself.
  bool runOnce();

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// What a media file holds, read with FFmpeg.
struct MediaStreamInfo {
  std::string codec;  // FFmpeg codec name ("h264", "aac")
  bool video = false;
  int width = 0, height = 0;
  int sampleRate = 0, channels = 0;
  bool extradata = false;   // parameter sets / codec configuration present
  int packets = 0;
  int keyPackets = 0;
  bool increasing = true;   // decode times never went back
  int64_t firstMs = -1, lastMs = -1;
};
struct MediaInfo {
  bool opened = false;
  std::string container;
  std::vector<MediaStreamInfo> streams;
  const MediaStreamInfo* find(bool video) const;
};
MediaInfo probeMedia(const std::string& path);

// A free TCP port on 127.0.0.1 at the time of the call.
int freeLoopbackPort();

}  // namespace hxtest
