#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "zrmsdwan/utils/fn_log.h"

namespace {
// Never destroyed: the library's detached threads (socket io threads, for
// one) may have picked up the sink before the capture ended and enter it
// while the process exits.
struct Store {
  std::mutex mutex;
  std::vector<hxtest::LogRecord> records;
};
Store& store() {
  static Store* const s = new Store();
  return *s;
}

void sink(int priority, const char* func, int funcLen, const char* text, size_t textLen) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.records.push_back({priority, std::string(func, static_cast<size_t>(funcLen)), std::string(text, textLen)});
}
}  // namespace

hxtest::LogCapture::LogCapture() {
  clear();
  hxlog::setTestSink(&sink);
}

hxtest::LogCapture::~LogCapture() { hxlog::setTestSink(nullptr); }

std::vector<hxtest::LogRecord> hxtest::LogCapture::records() const {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.records;
}

size_t hxtest::LogCapture::count(std::string_view textPiece, std::string_view func) const {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  size_t n = 0;
  for (const auto& r : s.records) {
    if (!func.empty() && r.func != func) continue;
    if (r.text.find(textPiece) != std::string::npos) ++n;
  }
  return n;
}

void hxtest::LogCapture::clear() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.records.clear();
}

bool hxtest::LogCapture::waitFor(std::string_view textPiece, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (contains(textPiece)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return contains(textPiece);
}

std::string hxtest::capturedStdout() {
  const std::string captured = testing::internal::GetCapturedStdout();
  std::string out;
  size_t start = 0;
  while (start < captured.size()) {
    size_t end = captured.find('\n', start);
    end = end == std::string::npos ? captured.size() : end + 1;
    const std::string_view line(captured.data() + start, end - start);
    const bool record = line.size() > 5 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1])) &&
                        line[5] == '-';
    const bool startMessage = line.find(" g_fn_log_stdout_level is ") != std::string_view::npos ||
                              line.find(" failed to init logger") != std::string_view::npos;
    if (!record && !startMessage) out.append(line);
    start = end;
  }
  return out;
}
