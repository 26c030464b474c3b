#include "platform/log4z/log4z.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

void Log4zRecord::printf(const char* fmt, ...) {
  if (full) return;
  const size_t room = LOG4Z_LOG_BUF_SIZE - len;  // includes the terminating zero
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf + len, room, fmt, ap);
  va_end(ap);
  if (n < 0) {
    buf[len] = '\0';
    full = true;
  } else if (static_cast<size_t>(n) >= room) {
    len = LOG4Z_LOG_BUF_SIZE - 1;
    full = true;
  } else {
    len += static_cast<size_t>(n);
  }
}

namespace {

const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "ALARM", "FATAL"};

// A queued record with its source location (the file name is a literal of
// static storage, so the pointer outlives the record).
struct Queued {
  Log4zRecord* rec;
  const char* file;
  int line;
};

struct LoggerConf {
  std::string path = "./log";
  std::string name = "log";
  int level = LOG_LEVEL_DEBUG;
  bool outFile = true;
  bool display = false;
  std::string filePath;  // set by start()
  FILE* fp = nullptr;    // opened by start(), written by the writer thread, closed by stop()
};

class Log4zManager final : public ILog4zManager {
 public:
  ~Log4zManager() override { stop(); }

  bool setLoggerPath(int id, const std::string& path) override {
    return configure(id, [&](LoggerConf& c) { c.path = path; });
  }
  bool setLoggerName(int id, const std::string& name) override {
    return configure(id, [&](LoggerConf& c) { c.name = name; });
  }
  bool setLoggerLevel(int id, int level) override {
    if (id < 0 || id >= LOG4Z_LOGGER_MAX) return false;
    levels_[id].store(level, std::memory_order_relaxed);
    return true;
  }
  bool setLoggerOutFile(int id, bool enable) override {
    return configure(id, [&](LoggerConf& c) { c.outFile = enable; });
  }
  bool setLoggerDisplay(int id, bool enable) override {
    return configure(id, [&](LoggerConf& c) { c.display = enable; });
  }

  bool start() override {
    std::lock_guard<std::mutex> ctl(control_);
    if (running_.load()) return true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& c : conf_) {
        if (!c.outFile) continue;
        std::error_code ec;
        std::filesystem::create_directories(c.path, ec);
        c.filePath = c.path + "/" + c.name + ".log";
        c.fp = std::fopen(c.filePath.c_str(), "ab");
      }
      stopping_ = false;
    }
    running_.store(true);
    writer_ = std::thread([this] { writerLoop(); });
    return true;
  }

  bool stop() override {
    std::lock_guard<std::mutex> ctl(control_);
    if (!running_.exchange(false)) return true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    writer_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : conf_) {
      if (c.fp) std::fclose(c.fp);
      c.fp = nullptr;
    }
    return true;
  }

  void flush() override {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = pushed_;
    doneCv_.wait(lock, [&] { return written_ >= target || !running_.load(); });
  }

  std::string loggerFilePath(int id) const override {
    if (id < 0 || id >= LOG4Z_LOGGER_MAX) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    return conf_[id].fp ? conf_[id].filePath : std::string();
  }

  bool levelEnabled(int id, int level) const override {
    if (id < 0 || id >= LOG4Z_LOGGER_MAX) return false;
    return level >= levels_[id].load(std::memory_order_relaxed);
  }

  Log4zRecord* newRecord(int id, int level) override {
    auto* r = new Log4zRecord;
    r->id = (id >= 0 && id < LOG4Z_LOGGER_MAX) ? id : 0;
    r->level = level < LOG_LEVEL_TRACE ? LOG_LEVEL_TRACE : level > LOG_LEVEL_FATAL ? LOG_LEVEL_FATAL : level;
    r->len = 0;
    r->full = false;
    r->buf[0] = '\0';
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    r->printf("%04d-%02d-%02d %02d:%02d:%02d.%03d %s [%ld] ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
              tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ms, kLevelNames[r->level], static_cast<long>(::syscall(SYS_gettid)));
    return r;
  }

  void pushRecord(Log4zRecord* record, const char* file, int line) override {
    if (!record) return;
    const char* base = file ? std::strrchr(file, '/') : nullptr;
    const int level = record->level;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_.load()) {
        delete record;
        return;
      }
      queue_.push_back({record, base ? base + 1 : (file ? file : ""), line});
      ++pushed_;
    }
    cv_.notify_one();
    // A fatal line is written before the caller goes on (it may be the last).
    if (level == LOG_LEVEL_FATAL) flush();
  }

 private:
  template <typename F>
  bool configure(int id, F&& f) {
    if (id < 0 || id >= LOG4Z_LOGGER_MAX) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    f(conf_[id]);
    return true;
  }

  void writerLoop() {
    std::deque<Queued> batch;
    std::array<std::pair<FILE*, bool>, LOG4Z_LOGGER_MAX> out{};
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (queue_.empty() && stopping_) break;
        batch.swap(queue_);
        for (int i = 0; i < LOG4Z_LOGGER_MAX; ++i) out[i] = {conf_[i].fp, conf_[i].display};
      }
      for (const Queued& q : batch) {
        const auto& o = out[q.rec->id];
        if (o.first) {
          std::fwrite(q.rec->buf, 1, q.rec->len, o.first);
          std::fprintf(o.first, " [%s:%d]\n", q.file, q.line);
        }
        if (o.second) std::fprintf(stderr, "%s [%s:%d]\n", q.rec->buf, q.file, q.line);
        delete q.rec;
      }
      for (const auto& o : out)
        if (o.first) std::fflush(o.first);
      const uint64_t n = batch.size();
      batch.clear();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ += n;
      }
      doneCv_.notify_all();
    }
    doneCv_.notify_all();
  }

  std::mutex control_;        // serialises start() and stop()
  mutable std::mutex mutex_;  // queue_, counters, conf_ (files: writer thread while running)
  std::condition_variable cv_;
  std::condition_variable doneCv_;
  std::deque<Queued> queue_;
  uint64_t pushed_ = 0;
  uint64_t written_ = 0;
  bool stopping_ = false;
  std::atomic<bool> running_{false};
  std::thread writer_;
  std::array<LoggerConf, LOG4Z_LOGGER_MAX> conf_;
  std::array<std::atomic<int>, LOG4Z_LOGGER_MAX> levels_{};
};

}  // namespace

ILog4zManager* ILog4zManager::getInstance() {
  // Never destroyed: threads may still log while statics go away at exit.
  static Log4zManager* instance = [] {
    auto* m = new Log4zManager;
    for (int i = 0; i < LOG4Z_LOGGER_MAX; ++i) m->setLoggerLevel(i, LOG_LEVEL_DEBUG);
    return m;
  }();
  return instance;
}
