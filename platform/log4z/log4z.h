#pragma once
// Logging kit: numbered loggers, each writing records into one file in its
// folder. Callers take a record stamped with time, level and thread, print
// the message into the rest of its fixed buffer and push it back; a writer
// thread appends the queued records to the files in push order.
//
//   if (ILog4zManager::getInstance()->levelEnabled(0, LOG_LEVEL_INFO)) {
//     Log4zRecord* r = ILog4zManager::getInstance()->newRecord(0, LOG_LEVEL_INFO);
//     r->printf("[%s] started", "QLApp::start");
//     ILog4zManager::getInstance()->pushRecord(r, __FILE__, __LINE__);
//   }
//
// The LOGFMT_* macros below do exactly that.
#include <cstddef>
#include <string>

#if defined(_WIN32)
#define LOG4Z_EXPORT __declspec(dllexport)
#else
#define LOG4Z_EXPORT __attribute__((visibility("default")))
#endif

enum Log4zLevel {
  LOG_LEVEL_TRACE = 0,
  LOG_LEVEL_DEBUG = 1,
  LOG_LEVEL_INFO = 2,
  LOG_LEVEL_WARN = 3,
  LOG_LEVEL_ERROR = 4,
  LOG_LEVEL_ALARM = 5,
  LOG_LEVEL_FATAL = 6,
};

constexpr int LOG4Z_MAIN_LOGGER_ID = 0;
constexpr int LOG4Z_LOGGER_MAX = 8;
constexpr size_t LOG4Z_LOG_BUF_SIZE = 8192;

// One line: a fixed buffer holding the stamp and the message.
struct LOG4Z_EXPORT Log4zRecord {
  int id = 0;
  int level = 0;
  size_t len = 0;  // bytes used in buf, never more than LOG4Z_LOG_BUF_SIZE - 1
  bool full = false;  // a print was cut or failed: nothing more is appended
  char buf[LOG4Z_LOG_BUF_SIZE];

  // Appends printf-style text, cut at the end of the buffer. A failed print
  // leaves the buffer full, as a truncated one does.
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  size_t freeSpace() const { return LOG4Z_LOG_BUF_SIZE - 1 - len; }
};

class LOG4Z_EXPORT ILog4zManager {
 public:
  static ILog4zManager* getInstance();
  virtual ~ILog4zManager() = default;

  // Configuration before start(): folder and base name (".log" is appended).
  virtual bool setLoggerPath(int id, const std::string& path) = 0;
  virtual bool setLoggerName(int id, const std::string& name) = 0;
  virtual bool setLoggerLevel(int id, int level) = 0;
  virtual bool setLoggerOutFile(int id, bool enable) = 0;
  virtual bool setLoggerDisplay(int id, bool enable) = 0;

  // Opens the files and starts the writer thread; stop() writes what is
  // queued, closes the files and ends the thread. Both may be called again.
  virtual bool start() = 0;
  virtual bool stop() = 0;
  // Returns after everything pushed before the call is written.
  virtual void flush() = 0;
  // Path of the file the logger writes, "" before start().
  virtual std::string loggerFilePath(int id) const = 0;

  virtual bool levelEnabled(int id, int level) const = 0;
  // A stamped record; never null. Ownership passes to pushRecord.
  virtual Log4zRecord* newRecord(int id, int level) = 0;
  // Ends the line with " file:line", queues it and takes the record back.
  virtual void pushRecord(Log4zRecord* record, const char* file, int line) = 0;
};

#define LOG4Z_WRITE(id, level, ...)                                          \
  do {                                                                       \
    ILog4zManager* log4z_mgr_ = ILog4zManager::getInstance();                \
    if (log4z_mgr_->levelEnabled((id), (level))) {                          \
      Log4zRecord* log4z_rec_ = log4z_mgr_->newRecord((id), (level));        \
      log4z_rec_->printf(__VA_ARGS__);                                       \
      log4z_mgr_->pushRecord(log4z_rec_, __FILE__, __LINE__);                \
    }                                                                        \
  } while (0)

#define LOGFMTT(...) LOG4Z_WRITE(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_TRACE, __VA_ARGS__)
#define LOGFMTD(...) LOG4Z_WRITE(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_DEBUG, __VA_ARGS__)
#define LOGFMTI(...) LOG4Z_WRITE(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_INFO, __VA_ARGS__)
#define LOGFMTW(...) LOG4Z_WRITE(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_WARN, __VA_ARGS__)
#define LOGFMTE(...) LOG4Z_WRITE(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_ERROR, __VA_ARGS__)
#define LOGFMTA(...) LOG4Z_WRITE(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_ALARM, __VA_ARGS__)
#define LOGFMTF(...) LOG4Z_WRITE(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_FATAL, __VA_ARGS__)
