#pragma once
// Records of the two kinds of event report: client events (posted to the
// monitor path's "clientLog/report") and class events ("classroom/report").
// Fields not filled by a reporter go out with these defaults.
#include <QtGlobal>
#include <cstdint>
#include <string>
#include <vector>

struct QLBaseReportEventData_t {
  virtual ~QLBaseReportEventData_t() = default;
  int32_t eventId = 0;
  uint64_t timestamp = UINT64_MAX;  // ms since 1970 on the server clock
  int64_t sessionId = -1;           // -1: no classroom
};

struct QLClientReportEventData_t : QLBaseReportEventData_t {
  int64_t uid = -1;
  std::string phone;  // country code directly followed by the number
  std::string lessonId;
  int32_t app = 0;
  std::string message;
  std::string url;
  int32_t httpCode = -1;
  int32_t serverCode = -1;
  std::string netState;
};

struct QLClassReportEventData_t : QLBaseReportEventData_t {
  std::vector<int64_t> members;
  std::string coursewareId;
};
