// Logging facade: priority filter, printf formatting, splitting of long
// messages into records, and the lazy start of the logging engine from the
// built-in configuration.
#include "zrmsdwan/utils/fn_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/fnlog/fn_log_engine.h"

int g_fn_log_stdout_level = 0;

namespace {

// Channel 0 (async): pname.log from info up, pname_error.log from warn up,
// the console from the stdout level. Channel 1 (sync) is configured alike
// but unused by the library.
constexpr char kConfigText[] = R"(
 # 0 channel is async
   # write full log to pname.log
   # write error log to pname_error.log
   # view  info log to screen
 # 1 channel is sync
   # write full log to pname_sync.log
   # write info log to pname_sync_info.log
   # view  info log to screen
 - channel: 0
    sync: async
    - device: 0
        disable: false
        out_type: file
        priority: info
        path: $FLOGPATHPRE
        file: $PNAME
        rollback: 4
        limit_size: 100 m #only support M byte
    - device: 1
        disable: false
        out_type: file
        priority: warn
        path: $FLOGPATHPRE
        file: $PNAME_error
        rollback: 4
        limit_size: 10 m #only support M byte
    - device: 2
        disable: false
        out_type: screen
        priority: $STDOUTLEVEL
 - channel: 1
    sync: sync
    - device: 0
        disable: false
        out_type: file
        path: $FLOGPATHPRE
        file: $PNAME_sync
        rollback: 4
        limit_size: 100 m #only support M byte
    - device: 1
        disable: false
        out_type: file
        priority: info
        path: $FLOGPATHPRE
        file: $PNAME_sync_info
        rollback: 4
        limit_size: 100 m #only support M byte
    - device: 2
        disable: false
        out_type: screen
        priority: $STDOUTLEVEL
)";

// Used when the built-in text cannot start: files in the engine's default
// directory, errors only in the error file, info on the console.
constexpr char kFallbackConfigText[] = R"(
 # 0 channel is async
   # write full log to pname.log
   # write error log to pname_error.log
   # view  info log to screen
 # 1 channel is sync
   # write full log to pname_sync.log
   # write info log to pname_sync_info.log
   # view  info log to screen
 - channel: 0
    sync: async
    - device: 0
        disable: false
        out_type: file
        priority: info
        file: $PNAME
        rollback: 4
        limit_size: 100 m #only support M byte
    - device: 1
        disable: false
        out_type: file
        priority: error
        file: $PNAME_error
        rollback: 4
        limit_size: 100 m #only support M byte
    - device: 2
        disable: false
        out_type: screen
        priority: info
 - channel: 1
    sync: sync
    - device: 0
        disable: false
        out_type: file
        file: $PNAME_sync
        rollback: 4
        limit_size: 100 m #only support M byte
    - device: 1
        disable: false
        out_type: file
        priority: info
        file: $PNAME_sync_info
        rollback: 4
        limit_size: 100 m #only support M byte
    - device: 2
        disable: false
        out_type: screen
        priority: info
)";

constexpr int kFormatBufferSize = 32000;
constexpr size_t kSplitLength = 1450;
constexpr size_t kMinCutIndex = 8;
constexpr size_t kNumberRoom = 1570;
constexpr char kContinuation[] = "(.LOG.CONT.)";

std::atomic<hxlog::TestSink> g_sink{nullptr};
std::atomic<bool> g_started{false};
std::atomic<int> g_minPriority{2};
std::mutex g_startMutex;  // start and the path prefix

// Never destroyed: objects destroyed at exit may still log.
std::string& pathPrefix() {
  static std::string* const prefix = new std::string();
  return *prefix;
}

long long threadId() {
  thread_local const long long tid = static_cast<long long>(::syscall(SYS_gettid));
  return tid;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

bool allowedPathChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '/' || c == '.' || c == '$' || c == '~' || c == ' ' || c >= 128;
}

// Starts the engine once. Returns false when neither configuration starts.
bool startEngine(const char* func, const char* file, int line) {
  std::lock_guard<std::mutex> lock(g_startMutex);
  if (g_started.load(std::memory_order_acquire)) return true;

  int minPriority = 2;
  const char* levelName = nullptr;
  switch (g_fn_log_stdout_level) {
    case 1: levelName = "trace"; break;
    case 2: levelName = "debug"; break;
    case 3: levelName = "info"; break;
    case 4: levelName = "warning"; break;
    case 5: levelName = "error"; break;
    default:
      std::printf("%lld g_fn_log_stdout_level is %d. Using info as default.\n", threadId(), g_fn_log_stdout_level);
      g_fn_log_stdout_level = 3;
      levelName = "info";
      break;
  }
  minPriority = std::min(minPriority, g_fn_log_stdout_level);

  std::string& prefix = pathPrefix();
  if (prefix.empty()) {
    prefix = ".";
  } else {
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (!allowedPathChar(static_cast<unsigned char>(prefix[i]))) {
        std::printf("ERROR:%lld the %dth char %c in log path %s is special char. Log init may be failed\n", threadId(),
                    static_cast<int>(i), prefix[i], prefix.c_str());
      }
    }
  }

  std::string config = replaceAll(kConfigText, "$FLOGPATHPRE", prefix);
  config = replaceAll(config, "$STDOUTLEVEL", levelName);

  FNLog::Logger& logger = FNLog::defaultLogger();
  if (logger.start(config) != 0) {
    std::printf("ERROR: %lld failed to init logger. Using default config.\n", threadId());
    if (logger.start(kFallbackConfigText) != 0) {
      // An engine that some other code already started serves as well.
      if (logger.state() == FNLog::STATE_UNINIT || !logger.hasShm()) {
        std::printf("ERROR: %lld failed to init logger by default config.func:%s, file:[%s : %d]\n", threadId(),
                    func ? func : "", file ? file : "", line);
        return false;
      }
    }
  }
  g_minPriority.store(minPriority, std::memory_order_relaxed);
  g_started.store(true, std::memory_order_release);
  return true;
}

void emit(FNLog::LogStream& stream, int priority, const char* func, int funcLen, const char* text, size_t len) {
  stream.write(text, len);
  if (hxlog::TestSink sink = g_sink.load(std::memory_order_acquire)) sink(priority, func, funcLen, text, len);
}

// Where a text longer than one record is cut: after the last newline, else at
// the last space, within the first 1451 characters, when that is at index 8
// or later; otherwise after 1450 characters.
size_t cutPoint(const char* s, size_t len) {
  const size_t from = std::min(kSplitLength, len - 1);
  for (size_t i = from + 1; i-- > 0;) {
    if (s[i] == '\n') {
      if (i >= kMinCutIndex) return i + 1;
      break;
    }
  }
  for (size_t i = from + 1; i-- > 0;) {
    if (s[i] == ' ') {
      if (i >= kMinCutIndex) return i;
      break;
    }
  }
  return kSplitLength;
}

bool engineUsable(const FNLog::Logger& logger) { return logger.hasShm() && logger.state() != FNLog::STATE_UNINIT; }

}  // namespace

void hxlog::setTestSink(TestSink sink) { g_sink.store(sink, std::memory_order_release); }

bool set_fn_log_path_pre(std::string prefix) {
  std::lock_guard<std::mutex> lock(g_startMutex);
  std::string& stored = pathPrefix();
  if (!stored.empty()) return false;
  stored = std::move(prefix);
  return true;
}

int fn_log_print(int channel, int priority, int category, const char* file, int fileLen, int line, const char* func,
                 int funcLen, unsigned prefix, const char* fmt, ...) {
  if (!g_started.load(std::memory_order_acquire) && !startEngine(func, file, line)) return 0;
  if (priority < g_minPriority.load(std::memory_order_relaxed)) return 1;

  if (!func) {
    func = "";
    funcLen = 0;
  }
  if (funcLen < 0) funcLen = 0;
  if (!file) {
    file = "";
    fileLen = 0;
  }

  FNLog::Logger& logger = FNLog::defaultLogger();
  char buf[kFormatBufferSize];
  va_list ap;

  if (!engineUsable(logger)) {
    std::printf("default logger shm is wrong:%p, state:%d. \n", static_cast<void*>(&logger), logger.state());
    if (!fmt) return 0;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= kFormatBufferSize) return 0;
    if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
    std::printf("%s\n", buf);
    return 1;
  }

  FNLog::LogStream head(logger, channel, priority, category, file, fileLen, line, func, funcLen, prefix);

  if (fmt && fmt[0] == '\0') {
    logger.flushFiles();
    emit(head, priority, func, funcLen, "", 0);
    return 1;
  }

  int n = -1;
  if (fmt) {
    va_start(ap, fmt);
    n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
  }
  if (n < 0) {
    std::string text = "message to log is too long. format len: ";
    if (head.size() + text.size() <= kNumberRoom) text += std::to_string(fmt ? std::strlen(fmt) : 0);
    text += " format return:";
    if (head.size() + text.size() <= kNumberRoom) text += std::to_string(n);
    emit(head, priority, func, funcLen, text.data(), text.size());
    return 0;
  }

  const char* msg = buf;
  std::unique_ptr<char[]> big;
  size_t len = static_cast<size_t>(n);
  if (n >= kFormatBufferSize) {
    big.reset(new char[len + 1]);
    va_start(ap, fmt);
    const int m = std::vsnprintf(big.get(), len + 1, fmt, ap);
    va_end(ap);
    if (m < 0) return 0;
    len = std::min(len, static_cast<size_t>(m));
    msg = big.get();
  }
  if (len > 0 && msg[len - 1] == '\n') --len;

  if (len < kSplitLength) {
    emit(head, priority, func, funcLen, msg, len);
    return 1;
  }

  // The head keeps the first piece; every continuation is a record of its
  // own that follows the head in the output because the head's place was
  // reserved first.
  size_t cut = cutPoint(msg, len);
  emit(head, priority, func, funcLen, msg, std::min(len, cut));
  size_t pos = std::min(len, cut);
  char piece[sizeof kContinuation - 1 + kSplitLength + 1];
  std::memcpy(piece, kContinuation, sizeof kContinuation - 1);
  auto continuation = [&](size_t pieceLen) {
    if (!engineUsable(logger)) return;
    FNLog::LogStream cont(logger, channel, priority, category, file, fileLen, line, func, funcLen, prefix);
    std::memcpy(piece + sizeof kContinuation - 1, msg + pos, pieceLen);
    emit(cont, priority, func, funcLen, piece, sizeof kContinuation - 1 + pieceLen);
  };
  while (len - pos > kSplitLength) {
    const size_t restLen = len - pos;
    const size_t restCut = std::min(restLen, cutPoint(msg + pos, restLen));
    continuation(restCut);
    pos += restCut;
  }
  continuation(len - pos);
  return 1;
}
