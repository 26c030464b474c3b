#pragma once
// Small logging engine used by the library's logging facade.
//
// A logger is started once from a configuration text that describes channels
// and their devices (files with size rotation, or the screen). A record is
// written through a LogStream: opening the stream reserves the record's place
// in its channel's output order, appends go into a fixed 1600-byte buffer
// (record prefix included; the excess is dropped) and closing hands the
// record to the channel. Records of an async channel are written by that
// channel's writer thread; a sync channel writes in the closing thread.
//
// Configuration syntax (one item per line, "#" starts a comment):
//   - channel: 0
//       sync: async            # or sync
//       - device: 0
//           disable: false
//           out_type: file     # or screen
//           priority: info     # trace debug info warn|warning error alarm fatal
//           path: ./logs       # directory of the file, default "./"
//           file: $PNAME       # $PNAME = process name; ".log" is appended
//           rollback: 4        # rotated files kept
//           limit_size: 100 m  # megabytes per file, 0 = unlimited
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace FNLog {

enum Priority {
  PRIORITY_TRACE = 0,
  PRIORITY_DEBUG = 1,
  PRIORITY_INFO = 2,
  PRIORITY_WARN = 3,
  PRIORITY_ERROR = 4,
  PRIORITY_ALARM = 5,
  PRIORITY_FATAL = 6,
};

enum State { STATE_UNINIT = 0, STATE_RUNNING = 1 };

// Prefix fields of a record, selected by the stream's prefix flags.
enum PrefixFlag : unsigned {
  PREFIX_TIME = 1u << 0,
  PREFIX_PRIORITY = 1u << 1,
  PREFIX_THREAD = 1u << 2,
  PREFIX_FILE = 1u << 3,
  PREFIX_FUNCTION = 1u << 4,
  PREFIX_ALL = 0xffu,
};

constexpr size_t kRecordSize = 1600;
constexpr int kMaxChannels = 4;
constexpr int kMaxDevices = 4;

class Logger {
 public:
  Logger();
  // Stops the writers after writing every closed record, flushes the files.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Parses the text, opens the devices and starts the writers. Returns 0 on
  // success. A running logger refuses a second start. On failure the logger
  // stays uninitialised and *error (when given) says why.
  int start(const std::string& configText, std::string* error = nullptr);
  int state() const { return state_.load(std::memory_order_acquire); }
  // Whether the record memory exists (from a successful start on).
  bool hasShm() const { return shm_.load(std::memory_order_acquire) != nullptr; }
  // Writes every record that is ready and flushes every open file.
  void flushFiles();
  // Output file paths of a channel's file devices (for diagnostics and tests).
  std::string devicePath(int channel, int device) const;
  // Writes what is ready and from then on writes async channels in the
  // closing thread, flushing each time (used at process exit).
  void beginExit();

  struct Impl;

 private:
  friend class LogStream;
  std::atomic<int> state_{STATE_UNINIT};
  std::atomic<Impl*> shm_{nullptr};
};

// The process-wide logger: built on first use and never destroyed, so that
// objects destroyed at exit can still log. At exit its async channels switch
// to writing in the caller's thread, so nothing logged late is lost.
Logger& defaultLogger();

class LogStream {
 public:
  LogStream(Logger& logger, int channel, int priority, int category, const char* file, int fileLen, int line,
            const char* func, int funcLen, unsigned prefix);
  ~LogStream();  // close: hands the record to the channel
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  LogStream& write(const char* text, size_t len);
  LogStream& writeNumber(long long value);
  // Bytes in the record so far, prefix included.
  size_t size() const { return len_; }
  bool active() const { return impl_ != nullptr; }

 private:
  Logger::Impl* impl_ = nullptr;
  int channel_ = 0;
  int priority_ = 0;
  uint64_t seq_ = 0;
  size_t len_ = 0;
  char buf_[kRecordSize];
};

// Process name (base name of /proc/self/exe), the value of $PNAME.
const std::string& processName();

}  // namespace FNLog
