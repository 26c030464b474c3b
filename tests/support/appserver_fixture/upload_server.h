#pragma once
// The recording-upload server of the application-server fixture: the three
// upload steps under its upload base. Registration ("upload/merge") hands out
// task ids; pieces ("upload/fileUpload") are checked against their query
// (length, positions) and hashed in order; the merge ("upload/prepare")
// compares the SHA-256 of the bytes received with the original file's.
// Faults can be queued per step (any AppReply: HTTP 500, a server status,
// a drop, a delay); each is used once, in order. A step can be held: its
// requests wait (bounded by 30 s) until it is released, then are answered as
// usual.
#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/appserver_fixture/appserver_fixture.h"

namespace qortest {

class UploadServer {
 public:
  static constexpr const char* kMerge = "/screenrecorder/upload/merge";
  static constexpr const char* kPiece = "/screenrecorder/upload/fileUpload";
  static constexpr const char* kPrepare = "/screenrecorder/upload/prepare";
  enum Step { Register, Piece, Merge };

  struct Task {
    std::string id;
    std::string path;
    long long totalSize = 0;
    long long nextPos = 0;        // where the hashed bytes end
    int piecesReceived = 0;       // accepted pieces
    std::vector<std::pair<long long, long long>> ranges;  // accepted (startPos, endPos)
    std::string mergedSha256;     // hex, set by a complete merge
    bool merged = false;
    std::shared_ptr<EVP_MD_CTX> sha;
  };

  explicit UploadServer(AppServer& server) : server_(server) { install(); }
  // Releases held requests and waits (bounded) until none is still waiting.
  ~UploadServer() {
    std::unique_lock<std::mutex> g(mu_);
    held_.clear();
    holdCv_.notify_all();
    holdCv_.wait_for(g, std::chrono::seconds(30), [&] {
      for (const auto& kv : waiting_)
        if (kv.second > 0) return false;
      return true;
    });
  }
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  // Installs the handlers again (after AppServer::reset).
  void install() {
    server_.handle("POST", kMerge, [this](const hxtest::RecordedRequest& r) { return registerTask(r); });
    server_.handle("POST", kPiece, [this](const hxtest::RecordedRequest& r) { return piece(r); });
    server_.handle("POST", kPrepare, [this](const hxtest::RecordedRequest& r) { return merge(r); });
  }
  void fault(Step step, AppReply reply) {
    std::lock_guard<std::mutex> g(mu_);
    faults_[step].push_back(std::move(reply));
  }
  // A task registered by an earlier run of the client.
  void adopt(const std::string& id, const std::string& path, long long totalSize) {
    std::lock_guard<std::mutex> g(mu_);
    Task t;
    t.id = id;
    t.path = path;
    t.totalSize = totalSize;
    tasks_[id] = t;
  }
  // Requests of the step wait until release(); waiting() counts them.
  void hold(Step step) {
    std::lock_guard<std::mutex> g(mu_);
    held_[step] = true;
  }
  void release(Step step) {
    {
      std::lock_guard<std::mutex> g(mu_);
      held_[step] = false;
    }
    holdCv_.notify_all();
  }
  int waiting(Step step) const {
    std::lock_guard<std::mutex> g(mu_);
    const auto it = waiting_.find(step);
    return it == waiting_.end() ? 0 : it->second;
  }
  // Registration answers without a task id this many times.
  void omitTaskId(int times) {
    std::lock_guard<std::mutex> g(mu_);
    omitTaskId_ = times;
  }
  std::vector<Task> tasks() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Task> out;
    for (const auto& kv : tasks_) out.push_back(kv.second);
    return out;
  }
  Task taskFor(const std::string& path) const {
    for (const auto& t : tasks())
      if (t.path == path) return t;
    return {};
  }

  static std::string envelope(int status, const std::string& response = "{}") {
    return R"({"responseHeader":{"status":)" + std::to_string(status) + R"(,"msg":"m"},"response":)" + response + "}";
  }
  static AppReply ok(const std::string& response = "{}") {
    AppReply r;
    r.body = envelope(200, response);
    return r;
  }
  static AppReply status(int s) {
    AppReply r;
    r.body = envelope(s);
    return r;
  }
  static AppReply httpError(int code) {
    AppReply r;
    r.status = code;
    r.body = "error";
    r.contentType = "text/plain";
    return r;
  }
  static std::string sha256Hex(const std::string& bytes) {
    std::shared_ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return finish(ctx.get());
  }
  static std::string fileSha256Hex(const std::string& path) {
    std::shared_ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::vector<char> buf(1 << 16);
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
    std::fclose(f);
    return finish(ctx.get());
  }
  static std::string decode(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
        out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else if (v[i] == '+') {
        out += ' ';
      } else {
        out += v[i];
      }
    }
    return out;
  }
  static std::map<std::string, std::string> query(const std::string& q) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i <= q.size()) {
      size_t amp = q.find('&', i);
      if (amp == std::string::npos) amp = q.size();
      const std::string kv = q.substr(i, amp - i);
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) out[kv.substr(0, eq)] = decode(kv.substr(eq + 1));
      i = amp + 1;
    }
    return out;
  }

 private:
  static std::string finish(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += hex[md[i] >> 4];
      out += hex[md[i] & 15];
    }
    return out;
  }
  void waitWhileHeld(std::unique_lock<std::mutex>& g, Step step) {
    if (!held_[step]) return;
    ++waiting_[step];
    holdCv_.wait_for(g, std::chrono::seconds(30), [&] { return !held_[step]; });
    --waiting_[step];
    holdCv_.notify_all();
  }
  bool takeFault(Step step, AppReply& out) {
    auto& q = faults_[step];
    if (q.empty()) return false;
    out = q.front();
    q.pop_front();
    return true;
  }
  AppReply registerTask(const hxtest::RecordedRequest& r) {
    std::lock_guard<std::mutex> g(mu_);
    AppReply f;
    if (takeFault(Register, f)) return f;
    if (omitTaskId_ > 0) {
      --omitTaskId_;
      return ok(R"({"other":1})");
    }
    const auto q = query(r.query);
    Task t;
    t.id = "task-" + std::to_string(++next_);
    t.path = q.count("path") ? q.at("path") : "";
    t.totalSize = q.count("totalSize") ? std::stoll(q.at("totalSize")) : 0;
    tasks_[t.id] = t;
    return ok(R"({"taskId":")" + t.id + R"("})");
  }
  AppReply piece(const hxtest::RecordedRequest& r) {
    std::unique_lock<std::mutex> g(mu_);
    waitWhileHeld(g, Piece);
    AppReply f;
    if (takeFault(Piece, f)) return f;
    const auto q = query(r.query);
    auto it = tasks_.find(q.count("taskId") ? q.at("taskId") : "");
    if (it == tasks_.end() || r.files.size() != 1) return status(400);
    Task& t = it->second;
    const long long start = std::stoll(q.at("startPos"));
    const long long end = std::stoll(q.at("endPos"));
    const long long length = std::stoll(q.at("length"));
    const std::string& bytes = r.files[0].content;
    if (length != end - start + 1 || static_cast<long long>(bytes.size()) != length) return status(400);
    // A run taken up again starts over at the first piece.
    if (start == 0 || !t.sha) {
      t.sha.reset(EVP_MD_CTX_new(), EVP_MD_CTX_free);
      EVP_DigestInit_ex(t.sha.get(), EVP_sha256(), nullptr);
      t.nextPos = 0;
    }
    if (start != t.nextPos) return status(400);
    EVP_DigestUpdate(t.sha.get(), bytes.data(), bytes.size());
    t.nextPos = end + 1;
    t.piecesReceived += 1;
    t.ranges.push_back({start, end});
    return ok();
  }
  AppReply merge(const hxtest::RecordedRequest& r) {
    std::unique_lock<std::mutex> g(mu_);
    waitWhileHeld(g, Merge);
    AppReply f;
    if (takeFault(Merge, f)) return f;
    const auto q = query(r.query);
    auto it = tasks_.find(q.count("taskId") ? q.at("taskId") : "");
    if (it == tasks_.end()) return status(400);
    Task& t = it->second;
    if (!t.sha || t.nextPos != t.totalSize) return status(409);
    std::shared_ptr<EVP_MD_CTX> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_MD_CTX_copy_ex(copy.get(), t.sha.get());
    t.mergedSha256 = finish(copy.get());
    t.merged = true;
    return ok();
  }

  AppServer& server_;
  mutable std::mutex mu_;
  std::map<std::string, Task> tasks_;
  std::map<Step, std::deque<AppReply>> faults_;
  std::map<Step, bool> held_;
  std::map<Step, int> waiting_;
  std::condition_variable holdCv_;
  int omitTaskId_ = 0;
  int next_ = 0;
};

}  // namespace qortest
