#include "platform/fnlog/fn_log_engine.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace FNLog {
namespace {

constexpr int kOutNone = 0;
constexpr int kOutFile = 1;
constexpr int kOutScreen = 2;
// Closed records waiting for an async writer before producers wait for it.
constexpr size_t kMaxPending = 1u << 16;
// After an idle writer is woken it lets records gather this long, so that a
// steady stream of records costs one wake-up per pause, not one per record.
constexpr auto kGatherPause = std::chrono::microseconds(500);

const char* const kPriorityNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ALARM", "FATAL"};

struct Slot {
  bool ready = false;
  int priority = 0;
  std::string text;
};

struct Device {
  bool present = false;
  bool disable = false;
  int outType = kOutNone;
  int priority = PRIORITY_TRACE;
  std::string path;
  std::string file;
  int rollback = 0;
  uint64_t limitMb = 0;
  std::string fullPath;
  std::shared_ptr<spdlog::sinks::sink> sink;
};

struct Channel {
  bool present = false;
  bool async = false;
  Device devices[kMaxDevices];

  std::atomic<uint64_t> nextSeq{0};
  std::mutex queueMu;
  std::condition_variable writerCv;
  std::condition_variable spaceCv;
  std::deque<Slot> slots;  // slots[i] holds record base + i
  uint64_t base = 0;
  bool stop = false;
  bool writerSleeping = false;

  std::mutex writeMu;  // serialises output of this channel, taken before queueMu
  std::vector<Slot> batch;
  std::thread writer;
};

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool parseInt(const std::string& s, long long lo, long long hi, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || trim(end) != "" || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int priorityFromName(const std::string& s) {
  static const struct {
    const char* name;
    int prio;
  } names[] = {{"trace", PRIORITY_TRACE}, {"debug", PRIORITY_DEBUG}, {"info", PRIORITY_INFO},
               {"warn", PRIORITY_WARN},   {"warning", PRIORITY_WARN}, {"error", PRIORITY_ERROR},
               {"alarm", PRIORITY_ALARM}, {"fatal", PRIORITY_FATAL}};
  for (const auto& n : names)
    if (s == n.name) return n.prio;
  return -1;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// Decimal digits of v at p; returns the end.
char* putDecimal(char* p, unsigned long long v, int minDigits = 1) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < minDigits) tmp[n++] = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

long long threadId() {
  thread_local const long long tid = static_cast<long long>(::syscall(SYS_gettid));
  return tid;
}

// "YYYY-mm-dd HH:MM:SS" of the current second, cached per thread.
const char* secondText(time_t sec) {
  thread_local time_t cachedSec = -1;
  thread_local char text[32];
  if (sec != cachedSec) {
    struct tm tmv;
    localtime_r(&sec, &tmv);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tmv);
    cachedSec = sec;
  }
  return text;
}

}  // namespace

struct Logger::Impl {
  Channel channels[kMaxChannels];
  std::atomic<bool> exiting{false};

  bool parse(const std::string& text, std::string* error);
  bool open(std::string* error);
  void startWriters();
  void stopWriters();
  void drain(Channel& ch);
  void writerLoop(Channel& ch);
  static void writeRecord(Channel& ch, const Slot& rec);
};

bool Logger::Impl::parse(const std::string& text, std::string* error) {
  Channel* ch = nullptr;
  Device* dev = nullptr;
  size_t lineNo = 0;
  size_t start = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "config line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = trim(line);
    if (line.empty()) continue;
    if (line[0] == '-') line = trim(line.substr(1));
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return fail("expected \"key: value\"");
    const std::string key = trim(line.substr(0, colon));
    const std::string value = trim(line.substr(colon + 1));
    long long n = 0;
    if (key == "channel") {
      if (!parseInt(value, 0, kMaxChannels - 1, &n)) return fail("bad channel index " + value);
      ch = &channels[n];
      if (ch->present) return fail("channel " + value + " defined twice");
      ch->present = true;
      dev = nullptr;
    } else if (key == "device") {
      if (!ch) return fail("device outside a channel");
      if (!parseInt(value, 0, kMaxDevices - 1, &n)) return fail("bad device index " + value);
      dev = &ch->devices[n];
      if (dev->present) return fail("device " + value + " defined twice");
      dev->present = true;
    } else if (!dev) {
      if (!ch) return fail("\"" + key + "\" outside a channel");
      if (key != "sync") return fail("unknown channel key \"" + key + "\"");
      if (value == "async") ch->async = true;
      else if (value == "sync") ch->async = false;
      else return fail("bad sync value " + value);
    } else if (key == "disable") {
      if (value == "true") dev->disable = true;
      else if (value == "false") dev->disable = false;
      else return fail("bad disable value " + value);
    } else if (key == "out_type") {
      if (value == "file") dev->outType = kOutFile;
      else if (value == "screen") dev->outType = kOutScreen;
      else if (value == "null") dev->outType = kOutNone;
      else return fail("bad out_type " + value);
    } else if (key == "priority") {
      dev->priority = priorityFromName(value);
      if (dev->priority < 0) return fail("bad priority " + value);
    } else if (key == "path") {
      dev->path = value;
    } else if (key == "file") {
      dev->file = value;
    } else if (key == "rollback") {
      if (!parseInt(value, 0, 1000, &n)) return fail("bad rollback " + value);
      dev->rollback = static_cast<int>(n);
    } else if (key == "limit_size") {
      std::string v = value;
      if (!v.empty() && (v.back() == 'm' || v.back() == 'M')) v = trim(v.substr(0, v.size() - 1));
      if (!parseInt(v, 0, 1024 * 1024, &n)) return fail("bad limit_size " + value);
      dev->limitMb = static_cast<uint64_t>(n);
    } else {
      return fail("unknown device key \"" + key + "\"");
    }
  }
  bool any = false;
  for (const auto& c : channels) any = any || c.present;
  if (!any) {
    lineNo = 0;
    return fail("no channel defined");
  }
  return true;
}

bool Logger::Impl::open(std::string* error) {
  for (int c = 0; c < kMaxChannels; ++c) {
    for (int d = 0; d < kMaxDevices; ++d) {
      Device& dev = channels[c].devices[d];
      if (!dev.present || dev.disable) continue;
      try {
        if (dev.outType == kOutScreen) {
          auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
          sink->set_pattern("%v");
          dev.sink = sink;
        } else if (dev.outType == kOutFile) {
          std::string dir = dev.path.empty() ? std::string("./") : dev.path;
          if (dir.back() != '/') dir.push_back('/');
          const std::string file = replaceAll(dev.file.empty() ? std::string("$PNAME") : dev.file, "$PNAME", processName());
          dev.fullPath = dir + file + ".log";
          std::shared_ptr<spdlog::sinks::sink> sink;
          if (dev.limitMb > 0) {
            sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>(dev.fullPath, dev.limitMb * 1024 * 1024,
                                                                          static_cast<size_t>(dev.rollback));
          } else {
            sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(dev.fullPath, false);
          }
          sink->set_pattern("%v");
          dev.sink = sink;
        }
      } catch (const std::exception& e) {
        if (error) *error = "channel " + std::to_string(c) + " device " + std::to_string(d) + ": " + e.what();
        return false;
      }
    }
  }
  return true;
}

void Logger::Impl::writeRecord(Channel& ch, const Slot& rec) {
  const spdlog::details::log_msg msg(spdlog::string_view_t(), spdlog::level::info,
                                     spdlog::string_view_t(rec.text.data(), rec.text.size()));
  for (auto& dev : ch.devices) {
    if (!dev.sink || rec.priority < dev.priority) continue;
    try {
      dev.sink->log(msg);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "log device %s write failed: %s\n", dev.fullPath.c_str(), e.what());
    }
  }
}

void Logger::Impl::drain(Channel& ch) {
  std::lock_guard<std::mutex> wl(ch.writeMu);
  ch.batch.clear();
  {
    std::lock_guard<std::mutex> ql(ch.queueMu);
    while (!ch.slots.empty() && ch.slots.front().ready) {
      ch.batch.push_back(std::move(ch.slots.front()));
      ch.slots.pop_front();
      ++ch.base;
    }
  }
  ch.spaceCv.notify_all();
  for (const Slot& rec : ch.batch) writeRecord(ch, rec);
  if (exiting.load(std::memory_order_relaxed)) {
    for (auto& dev : ch.devices)
      if (dev.sink) dev.sink->flush();
  }
}

void Logger::Impl::writerLoop(Channel& ch) {
  auto frontReady = [&] { return !ch.slots.empty() && ch.slots.front().ready; };
  for (;;) {
    bool slept = false;
    {
      std::unique_lock<std::mutex> lk(ch.queueMu);
      if (!ch.stop && !frontReady()) {
        ch.writerSleeping = true;
        ch.writerCv.wait(lk, [&] { return ch.stop || frontReady(); });
        ch.writerSleeping = false;
        slept = true;
      }
      if (ch.stop && !frontReady()) return;
    }
    if (slept) std::this_thread::sleep_for(kGatherPause);
    drain(ch);
  }
}

void Logger::Impl::startWriters() {
  for (auto& ch : channels)
    if (ch.present && ch.async) ch.writer = std::thread([this, &ch] { writerLoop(ch); });
}

void Logger::Impl::stopWriters() {
  for (auto& ch : channels) {
    if (!ch.writer.joinable()) continue;
    {
      std::lock_guard<std::mutex> lk(ch.queueMu);
      ch.stop = true;
    }
    ch.writerCv.notify_all();
    ch.spaceCv.notify_all();
    ch.writer.join();
  }
}

Logger::Logger() = default;

Logger::~Logger() {
  Impl* impl = shm_.exchange(nullptr);
  state_.store(STATE_UNINIT);
  if (!impl) return;
  impl->stopWriters();
  for (auto& ch : impl->channels) {
    impl->drain(ch);
    for (auto& dev : ch.devices)
      if (dev.sink) dev.sink->flush();
  }
  delete impl;
}

int Logger::start(const std::string& configText, std::string* error) {
  int expected = STATE_UNINIT;
  if (shm_.load() != nullptr || state_.load() != STATE_UNINIT) {
    std::printf("parse and start error. state:<%u> not uninit:<%u>.\n", static_cast<unsigned>(state_.load()),
                static_cast<unsigned>(expected));
    if (error) *error = "logger already started";
    return 1;
  }
  auto impl = std::make_unique<Impl>();
  if (!impl->parse(configText, error)) return 2;
  if (!impl->open(error)) return 3;
  impl->startWriters();
  Impl* expectedShm = nullptr;
  if (!shm_.compare_exchange_strong(expectedShm, impl.get())) {
    impl->stopWriters();
    std::printf("parse and start error. state:<%u> not uninit:<%u>.\n", static_cast<unsigned>(state_.load()),
                static_cast<unsigned>(expected));
    if (error) *error = "logger already started";
    return 1;
  }
  impl.release();
  state_.store(STATE_RUNNING, std::memory_order_release);
  return 0;
}

void Logger::flushFiles() {
  Impl* impl = shm_.load(std::memory_order_acquire);
  if (!impl) return;
  for (auto& ch : impl->channels) {
    if (!ch.present) continue;
    impl->drain(ch);
    std::lock_guard<std::mutex> wl(ch.writeMu);
    for (auto& dev : ch.devices)
      if (dev.sink) dev.sink->flush();
  }
}

void Logger::beginExit() {
  Impl* impl = shm_.load(std::memory_order_acquire);
  if (!impl) return;
  impl->exiting.store(true);
  flushFiles();
}

std::string Logger::devicePath(int channel, int device) const {
  Impl* impl = shm_.load(std::memory_order_acquire);
  if (!impl || channel < 0 || channel >= kMaxChannels || device < 0 || device >= kMaxDevices) return {};
  return impl->channels[channel].devices[device].fullPath;
}

Logger& defaultLogger() {
  static Logger* const logger = [] {
    auto* l = new Logger();
    std::atexit([] { defaultLogger().beginExit(); });
    return l;
  }();
  return *logger;
}

LogStream::LogStream(Logger& logger, int channel, int priority, int category, const char* file, int fileLen, int line,
                     const char* func, int funcLen, unsigned prefix) {
  Logger::Impl* impl = logger.shm_.load(std::memory_order_acquire);
  if (!impl || logger.state() != STATE_RUNNING || channel < 0 || channel >= kMaxChannels ||
      !impl->channels[channel].present)
    return;
  impl_ = impl;
  channel_ = channel;
  priority_ = std::clamp(priority, static_cast<int>(PRIORITY_TRACE), static_cast<int>(PRIORITY_FATAL));
  seq_ = impl->channels[channel].nextSeq.fetch_add(1, std::memory_order_relaxed);

  char* p = buf_;
  char* const end = buf_ + kRecordSize;
  auto put = [&](const char* s, size_t n) {
    n = std::min(n, static_cast<size_t>(end - p));
    std::memcpy(p, s, n);
    p += n;
  };
  char num[64];
  if (prefix & PREFIX_TIME) {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t sec = static_cast<time_t>(ms / 1000);
    put("[", 1);
    const char* st = secondText(sec);
    put(st, std::strlen(st));
    char* e = num;
    *e++ = '.';
    e = putDecimal(e, static_cast<unsigned long long>(ms % 1000), 3);
    *e++ = ']';
    put(num, static_cast<size_t>(e - num));
  }
  if (prefix & PREFIX_PRIORITY) {
    put("[", 1);
    put(kPriorityNames[priority_], std::strlen(kPriorityNames[priority_]));
    put("]", 1);
  }
  if (prefix & PREFIX_THREAD) {
    char* e = num;
    *e++ = '[';
    e = putDecimal(e, static_cast<unsigned long long>(threadId()));
    *e++ = ']';
    put(num, static_cast<size_t>(e - num));
  }
  if ((prefix & PREFIX_FILE) && file && fileLen > 0) {
    const char* base = file;
    for (int i = 0; i < fileLen; ++i)
      if (file[i] == '/' || file[i] == '\\') base = file + i + 1;
    put("[", 1);
    put(base, static_cast<size_t>(file + fileLen - base));
    char* e = num;
    *e++ = ':';
    if (line < 0) *e++ = '-';
    e = putDecimal(e, static_cast<unsigned long long>(line < 0 ? -static_cast<long long>(line) : line));
    *e++ = ']';
    put(num, static_cast<size_t>(e - num));
  }
  if ((prefix & PREFIX_FUNCTION) && func && funcLen > 0) {
    put("[", 1);
    put(func, static_cast<size_t>(funcLen));
    put("]", 1);
  }
  if (p != buf_) put(" ", 1);
  len_ = static_cast<size_t>(p - buf_);
  (void)category;
}

LogStream& LogStream::write(const char* text, size_t len) {
  if (!impl_ || !text) return *this;
  const size_t n = std::min(len, kRecordSize - len_);
  std::memcpy(buf_ + len_, text, n);
  len_ += n;
  return *this;
}

LogStream& LogStream::writeNumber(long long value) {
  char num[32];
  const int n = std::snprintf(num, sizeof num, "%lld", value);
  return write(num, static_cast<size_t>(n));
}

LogStream::~LogStream() {
  if (!impl_) return;
  Channel& ch = impl_->channels[channel_];
  std::string text(buf_, len_);
  const bool inlineWrite = !ch.async || impl_->exiting.load(std::memory_order_relaxed);
  bool wake = false;
  bool stopped = false;
  {
    std::unique_lock<std::mutex> lk(ch.queueMu);
    if (!inlineWrite) {
      // Back-pressure: wait only for records the writer can write now, never
      // for a record that is still open (that could be held by this thread).
      ch.spaceCv.wait(lk, [&] { return ch.stop || ch.slots.size() < kMaxPending || !ch.slots.front().ready; });
    }
    const size_t idx = static_cast<size_t>(seq_ - ch.base);
    if (idx >= ch.slots.size()) ch.slots.resize(idx + 1);
    Slot& slot = ch.slots[idx];
    slot.ready = true;
    slot.priority = priority_;
    slot.text = std::move(text);
    wake = idx == 0 && ch.writerSleeping;
    if (wake) ch.writerSleeping = false;
    stopped = ch.stop;
  }
  if (inlineWrite || stopped) {
    impl_->drain(ch);
  } else if (wake) {
    ch.writerCv.notify_one();
  }
}

const std::string& processName() {
  static const std::string* const name = [] {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(program_invocation_short_name);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path = path.substr(slash + 1);
    if (path.empty()) path = "process";
    return new std::string(path);
  }();
  return *name;
}

}  // namespace FNLog
