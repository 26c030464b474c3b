#include "support/media_probe.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace hxtest {

namespace {

// Runs a command (arguments quoted by the caller) and returns its standard
// output; rc receives the exit status.
std::string capture(const std::string& command, int& rc) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    rc = -1;
    return out;
  }
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = pclose(p);
  rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

double number(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return std::atof(it->get<std::string>().c_str());
  return 0;
}

}  // namespace

const MediaProbe::Stream* MediaProbe::stream(const std::string& type) const {
  for (const auto& s : streams) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

std::vector<MediaProbe::Packet> MediaProbe::packets(int streamIndex) const {
  std::vector<Packet> out;
  for (const auto& p : all) {
    if (p.stream == streamIndex) out.push_back(p);
  }
  return out;
}

MediaProbe MediaProbe::run(const std::string& path) { return probeWith("", path, ""); }

MediaProbe MediaProbe::runLiveUntil(const std::string& url, const std::string& type, int packets,
                                    int giveUpSeconds) {
  // A live stream has no end: only the chosen stream's packets are counted.
  // The server sends a new viewer pictures from the next key frame on, which
  // a slow push may send many seconds after its sound: the stream analysis
  // waits for both streams (by default it gives up after 5 s and the
  // pictures, coming later, would not be counted).
  const std::string streams = type == "audio" ? "a" : "v";
  const std::string analyse = std::to_string(static_cast<long long>(giveUpSeconds) * 1000000);
  return probeWith("timeout -k 5 " + std::to_string(giveUpSeconds) + " ", url,
                   " -analyzeduration " + analyse + " -probesize 100000000 -select_streams " + streams +
                       " -read_intervals %+#" + std::to_string(packets));
}

MediaProbe MediaProbe::probeWith(const std::string& prefix, const std::string& target, const std::string& args) {
  MediaProbe probe;
  int rc = 0;
  const std::string text = capture(prefix + "ffprobe -v error -of json -show_format -show_streams -show_packets " +
                                       quoted(target) + args + " 2>/dev/null",
                                   rc);
  if (rc != 0) {
    probe.error = "ffprobe exit " + std::to_string(rc);
    return probe;
  }
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) {
    probe.error = "ffprobe output is not JSON";
    return probe;
  }
  if (j.contains("format") && j["format"].is_object()) probe.format = j["format"].value("format_name", "");
  for (const auto& s : j.value("streams", nlohmann::json::array())) {
    Stream st;
    st.index = s.value("index", -1);
    st.type = s.value("codec_type", "");
    st.codec = s.value("codec_name", "");
    st.width = s.value("width", 0);
    st.height = s.value("height", 0);
    st.sampleRate = static_cast<int>(number(s, "sample_rate"));
    st.channels = s.value("channels", 0);
    st.durationSec = number(s, "duration");
    probe.streams.push_back(st);
  }
  for (const auto& p : j.value("packets", nlohmann::json::array())) {
    Packet pk;
    pk.stream = p.value("stream_index", -1);
    pk.ptsSec = number(p, "pts_time");
    pk.dtsSec = number(p, "dts_time");
    pk.durationSec = number(p, "duration_time");
    pk.key = p.value("flags", "").find('K') != std::string::npos;
    probe.all.push_back(pk);
  }
  for (auto& st : probe.streams) {
    if (st.durationSec > 0) continue;
    double end = 0;
    for (const auto& pk : probe.packets(st.index)) end = std::max(end, pk.ptsSec + pk.durationSec);
    st.durationSec = end;
  }
  probe.ok = true;
  return probe;
}

bool MediaProbe::grabFrame(const std::string& path, double atSec, const std::string& pngPath) {
  int rc = 0;
  capture("ffmpeg -v error -y -ss " + std::to_string(atSec) + " -i " + quoted(path) + " -frames:v 1 " +
              quoted(pngPath) + " 2>/dev/null",
          rc);
  return rc == 0;
}

bool MediaProbe::pixelAt(const std::string& path, double atSec, int x, int y, int& r, int& g, int& b) {
  int rc = 0;
  const std::string raw = capture("ffmpeg -v error -ss " + std::to_string(atSec) + " -i " + quoted(path) +
                                      " -frames:v 1 -vf format=rgb24,crop=1:1:" + std::to_string(x) + ":" + std::to_string(y) +
                                      " -f rawvideo -pix_fmt rgb24 - 2>/dev/null",
                                  rc);
  if (rc != 0 || raw.size() < 3) return false;
  r = static_cast<uint8_t>(raw[0]);
  g = static_cast<uint8_t>(raw[1]);
  b = static_cast<uint8_t>(raw[2]);
  return true;
}

std::vector<int16_t> MediaProbe::decodeAudio(const std::string& path, int rate) {
  int rc = 0;
  const std::string raw = capture("ffmpeg -v error -i " + quoted(path) + " -map 0:a:0 -ac 1 -ar " +
                                      std::to_string(rate) + " -f s16le - 2>/dev/null",
                                  rc);
  std::vector<int16_t> out;
  if (rc != 0) return out;
  out.resize(raw.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  }
  return out;
}

}  // namespace hxtest
