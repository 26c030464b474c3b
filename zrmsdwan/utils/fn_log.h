#pragma once
// The media library's logging entry. Every line the library logs goes through
// fn_log_print; use the HXLOG_* macros, which fill in the source location and
// the "Class::method" name of the caller.
//
//   HXLOGI("registered %d relays", n);                 // name from the caller
//   HXLOG_AS(3, "ZRMUdpSocket::sendUmsg", "drop %d", n);  // explicit name
//
// Priorities: 1 debug, 2 info, 3 warning, 4 error.
#include <cstddef>
#include <string>

#include "zrmsdwan/utils/hx_export.h"

extern "C" {
HX_EXPORT int fn_log_print(int channel, int priority, int category, const char* file, int fileLen, int line,
                           const char* func, int funcLen, unsigned prefix, const char* fmt, ...)
    __attribute__((format(printf, 10, 11)));
}

// Stores the log directory used when the logging engine starts. Only the first
// non-empty value before the first log line takes effect.
HX_EXPORT bool set_fn_log_path_pre(std::string prefix);

// Console priority of the logging engine (1 trace .. 5 error, 0 = not set).
// Read once, when the engine starts.
HX_EXPORT extern int g_fn_log_stdout_level;

namespace hxlog {

enum Priority { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

// "Class::method" taken from a __PRETTY_FUNCTION__ text: return type,
// namespaces, template arguments, parameters and lambda suffixes are removed.
struct FuncName {
  explicit FuncName(const char* pretty);
  char text[96];
  int len;
};

// Test seam: when set, every record the facade hands to the engine (head and
// continuation records alike, after the priority filter) is also passed here.
// Not for production use; set it before the threads that log start.
using TestSink = void (*)(int priority, const char* func, int funcLen, const char* text, size_t textLen);
HX_EXPORT void setTestSink(TestSink sink);

}  // namespace hxlog

#define HXLOG_AS(prio, funcName, fmt, ...)                                                                   \
  ::fn_log_print(0, (prio), 0, __FILE__, static_cast<int>(sizeof(__FILE__) - 1), __LINE__, (funcName),        \
                 static_cast<int>(__builtin_strlen(funcName)), 255u, fmt, ##__VA_ARGS__)

#define HXLOG(prio, fmt, ...)                                                                                \
  do {                                                                                                         \
    static const ::hxlog::FuncName hxlog_fn_(__PRETTY_FUNCTION__);                                             \
    ::fn_log_print(0, (prio), 0, __FILE__, static_cast<int>(sizeof(__FILE__) - 1), __LINE__, hxlog_fn_.text,   \
                   hxlog_fn_.len, 255u, fmt, ##__VA_ARGS__);                                                   \
  } while (0)

#define HXLOGD(fmt, ...) HXLOG(1, fmt, ##__VA_ARGS__)
#define HXLOGI(fmt, ...) HXLOG(2, fmt, ##__VA_ARGS__)
#define HXLOGW(fmt, ...) HXLOG(3, fmt, ##__VA_ARGS__)
#define HXLOGE(fmt, ...) HXLOG(4, fmt, ##__VA_ARGS__)
