#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hxtest {

struct LogRecord {
  int priority;
  std::string func;  // "Class::method"
  std::string text;  // the formatted record text
};

// Records every log record of the library while it is alive (one at a time
// per process). Thread-safe.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Number of records whose text contains the given piece (and, when given,
  // whose "Class::method" equals func).
  size_t count(std::string_view textPiece, std::string_view func = {}) const;
  bool contains(std::string_view textPiece, std::string_view func = {}) const { return count(textPiece, func) > 0; }
  void clear();
  // Waits up to timeoutMs for a record containing the piece.
  bool waitFor(std::string_view textPiece, int timeoutMs) const;
};

// Ends a capture begun with testing::internal::CaptureStdout() and returns
// what was printed without the log console's lines (records, which start
// with their "[date time]" prefix, and the logging start messages): the log
// writer, and suites run earlier in the process, may print records
// meanwhile, and tests compare what the code under test printed itself.
std::string capturedStdout();

}  // namespace hxtest
