#pragma once
// What ffprobe reports of a media file: its container, its streams and, per
// stream, its packets in file order.
//
//   auto p = hxtest::MediaProbe::run("/tmp/rec.mp4");
//   ASSERT_TRUE(p.ok) << p.error;
//   auto* v = p.stream("video");           // codec "h264", 1280x720
//   EXPECT_TRUE(p.packets(v->index)[0].key);
#include <cstdint>
#include <string>
#include <vector>

namespace hxtest {

struct MediaProbe {
  struct Stream {
    int index = -1;
    std::string type;   // "video", "audio"
    std::string codec;  // "h264", "aac", ...
    int width = 0, height = 0;
    int sampleRate = 0, channels = 0;
    double durationSec = 0;  // from the packets when the stream names none
  };
  struct Packet {
    int stream = -1;
    double ptsSec = 0;
    double dtsSec = 0;
    double durationSec = 0;
    bool key = false;
  };

  bool ok = false;
  std::string error;
  std::string format;  // ffprobe's format name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  std::vector<Stream> streams;
  std::vector<Packet> all;

  const Stream* stream(const std::string& type) const;
  std::vector<Packet> packets(int streamIndex) const;

  // Runs ffprobe -of json with streams, format and packets.
  static MediaProbe run(const std::string& path);
  // The same of one stream ("video" or "audio") of a live stream (an RTMP
  // address), read until it has delivered `packets` packets: it returns as
  // soon as they came. A stream that does not deliver them within
  // giveUpSeconds ends ffprobe (not ok).
  static MediaProbe runLiveUntil(const std::string& url, const std::string& type, int packets, int giveUpSeconds);
  // Decodes the frame nearest to the time (seconds) as RGB24 into a PNG at
  // pngPath with ffmpeg; true when the file was written.
  static bool grabFrame(const std::string& path, double atSec, const std::string& pngPath);
  // The RGB of one pixel of a frame: decodes it with ffmpeg as raw RGB24.
  static bool pixelAt(const std::string& path, double atSec, int x, int y, int& r, int& g, int& b);
  // The first audio stream decoded with ffmpeg as 16-bit mono samples at
  // `rate`; empty when there is none.
  static std::vector<int16_t> decodeAudio(const std::string& path, int rate);

 private:
  static MediaProbe probeWith(const std::string& prefix, const std::string& target, const std::string& args);
};

}  // namespace hxtest
