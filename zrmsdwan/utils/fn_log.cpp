// Temporary logging entry until the logging engine lands.
#include "zrmsdwan/utils/fn_log.h"

#include <cstdarg>
#include <cstdio>

#include <atomic>
#include <cstring>

int g_fn_log_stdout_level = 0;

namespace {
std::atomic<hxlog::TestSink> g_sink{nullptr};
}
void hxlog::setTestSink(TestSink sink) { g_sink.store(sink); }

int fn_log_print(int, int priority, int, const char*, int, int, const char* func, int, unsigned, const char* fmt, ...) {
  if (priority < 2) return 1;
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (auto sink = g_sink.load()) sink(priority, func, static_cast<int>(std::strlen(func)), buf, std::strlen(buf));
  std::fprintf(stderr, "[%d] %s: %s\n", priority, func, buf);
  return 1;
}

bool set_fn_log_path_pre(std::string) { return false; }
