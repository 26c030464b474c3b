#include "support/rtmp_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace hxtest {

namespace {
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

bool exists(const char* p) {
  struct stat st;
  return stat(p, &st) == 0;
}

// The inodes of the sockets a process holds open.
std::vector<unsigned long> socketsOf(pid_t pid) {
  std::vector<unsigned long> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      char target[64];
      const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = 0;
      unsigned long inode = 0;
      if (sscanf(target, "socket:[%lu]", &inode) == 1) out.push_back(inode);
    }
    closedir(d);
  }
  return out;
}

// Whether the process itself listens on 127.0.0.1:port. A connection test
// cannot tell: the port is only free when it is picked, and another
// program's server may hold it by the time nginx binds.
bool listensOn(pid_t pid, int port) {
  char local[16];
  snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the header
  const std::vector<unsigned long> mine = socketsOf(pid);
  while (std::getline(tcp, line)) {
    // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream in(line);
    std::string slot, addr, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(in >> slot >> addr >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    if (addr == local && state == "0A" && std::find(mine.begin(), mine.end(), inode) != mine.end()) return true;
  }
  return false;
}
}  // namespace

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool RtmpServer::available() { return exists(kNginx) && exists(kModule); }

RtmpServer::RtmpServer() : dir_(makeTempDir("rtmp")) {}

RtmpServer::~RtmpServer() {
  stop();
  if (!getenv("HX_KEEP_RTMP") && std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
  }
}

bool RtmpServer::start(std::string* why) {
  if (pid_ > 0) return true;
  if (!available()) {
    if (why) *why = "nginx with the RTMP module is not installed";
    return false;
  }
  // A first start takes another free port when the one picked was taken
  // before nginx could bind it; a start again keeps its port (the clients
  // under test know it) and tries it until it is free.
  const bool firstStart = port_ == 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int attempt = 1;; ++attempt) {
    if (firstStart) port_ = freeLoopbackPort();
    if (runOnce()) return true;
    if (std::chrono::steady_clock::now() >= end || attempt == 10) break;
  }
  if (why) *why = "nginx did not come up on port " + std::to_string(port_) + "; see " + dir_ + "/logs";
  return false;
}

bool RtmpServer::runOnce() {
  mkdir((dir_ + "/rec").c_str(), 0700);
  mkdir((dir_ + "/logs").c_str(), 0700);
  {
    std::ofstream c(dir_ + "/nginx.conf");
    c << "load_module " << kModule << ";\n"
      << "daemon off;\nmaster_process off;\n"
      << "pid " << dir_ << "/nginx.pid;\n"
      << "error_log " << dir_ << "/logs/error.log info;\n"
      << "events { worker_connections 64; }\n"
      << "rtmp {\n  server {\n    listen 127.0.0.1:" << port_ << ";\n"
      << "    application live {\n      live on;\n      record all;\n"
      << "      record_path " << dir_ << "/rec;\n      record_unique on;\n"
      << "    }\n  }\n}\n";
  }
  const std::string conf = dir_ + "/nginx.conf", errors = dir_ + "/logs/error.log";
  ChildSpec server;
  server.argv = {kNginx, "-p", dir_, "-e", errors, "-c", conf};
  server.outputPath = dir_ + "/logs/stderr.log";
  pid_ = spawnChild(server);
  if (pid_ < 0) return false;
  // nginx gives up on a port it cannot bind after about 2.5 s and exits.
  bool exited = false;
  const bool up = waitUntil(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) exited = true;
        return exited || listensOn(pid_, port_);
      },
      15000);
  if (exited) pid_ = -1;
  if (up && !exited) return true;
  stop();
  return false;
}

void RtmpServer::stop() {
  stopChild(pid_);
}

std::string RtmpServer::url(const std::string& stream) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
}

std::vector<std::string> RtmpServer::recordings(const std::string& stream) const {
  std::vector<std::pair<std::string, std::string>> found;  // (name, path)
  if (DIR* d = opendir((dir_ + "/rec").c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.rfind(stream + "-", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".flv") == 0)
        found.emplace_back(n, dir_ + "/rec/" + n);
    }
    closedir(d);
  }
  // record_unique puts the Unix time after the stream name: name order is
  // time order for names of one stream.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

RtmpServer::Publishers RtmpServer::publishers(const std::string& stream) const {
  // "*<connection> publish: name='<stream>' ..." and "*<connection> disconnect";
  // connection numbers start again with every run, whose lines begin with
  // the event method's notice.
  Publishers out;
  std::ifstream log(dir_ + "/logs/error.log");
  std::vector<std::string> open;
  const std::string published = " publish: name='" + stream + "'";
  for (std::string line; std::getline(log, line);) {
    if (line.find("[notice]") != std::string::npos && line.find("using the \"") != std::string::npos) {
      out = Publishers{};
      open.clear();
      continue;
    }
    const size_t star = line.find(": *");
    if (star == std::string::npos) continue;
    const size_t end = line.find(' ', star + 3);
    if (end == std::string::npos) continue;
    const std::string conn = line.substr(star + 3, end - star - 3);
    if (line.compare(end, published.size(), published) == 0) {
      open.push_back(conn);
      out.started++;
    } else if (line.compare(end, 12, " disconnect,") == 0) {
      auto it = std::find(open.begin(), open.end(), conn);
      if (it != open.end()) {
        open.erase(it);
        out.ended++;
      }
    }
  }
  return out;
}

const MediaStreamInfo* MediaInfo::find(bool video) const {
  for (const auto& s : streams)
    if (s.video == video) return &s;
  return nullptr;
}

MediaInfo probeMedia(const std::string& path) {
  MediaInfo info;
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return info;
  if (avformat_find_stream_info(fc, nullptr) < 0) {
    avformat_close_input(&fc);
    return info;
  }
  info.opened = true;
  info.container = fc->iformat->name;
  std::vector<int64_t> lastDts(fc->nb_streams, INT64_MIN);
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    const AVCodecParameters* p = fc->streams[i]->codecpar;
    MediaStreamInfo s;
    s.codec = avcodec_get_name(p->codec_id);
    s.video = p->codec_type == AVMEDIA_TYPE_VIDEO;
    s.width = p->width;
    s.height = p->height;
    s.sampleRate = p->sample_rate;
    s.channels = p->ch_layout.nb_channels;
    s.extradata = p->extradata_size > 0;
    info.streams.push_back(s);
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fc, pkt) >= 0) {
    const unsigned i = static_cast<unsigned>(pkt->stream_index);
    if (i < info.streams.size()) {
      MediaStreamInfo& s = info.streams[i];
      const int64_t ms = av_rescale_q(pkt->dts, fc->streams[i]->time_base, AVRational{1, 1000});
      if (pkt->dts != AV_NOPTS_VALUE) {
        if (lastDts[i] != INT64_MIN && pkt->dts < lastDts[i]) s.increasing = false;
        lastDts[i] = pkt->dts;
        if (s.firstMs < 0) s.firstMs = ms;
        s.lastMs = ms;
      }
      s.packets++;
      if (pkt->flags & AV_PKT_FLAG_KEY) s.keyPackets++;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fc);
  return info;
}

}  // namespace hxtest
