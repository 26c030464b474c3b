#include "qorbasekits/utils/QLJsonNumber.h"

#include "platform/log4z/log4z.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"

namespace {

ZRMLogSampler& sampler() {
  static ZRMLogSampler s(qljson::kBadFieldSample);
  return s;
}

const char* whyText(hxjson::NumberError why) {
  switch (why) {
    case hxjson::NumberError::kMissing:
      return "missing";
    case hxjson::NumberError::kNotNumber:
      return "not a number";
    case hxjson::NumberError::kOutOfRange:
      return "out of range";
    case hxjson::NumberError::kNone:
      break;
  }
  return "accepted";
}

}  // namespace

void qljson::logBadField(const char* where, const char* key, hxjson::NumberError why) {
  if (!sampler().take()) return;
  LOGFMTW("[%s] field \"%s\" dropped: %s (%llu refused so far)", where ? where : "?", key ? key : "?", whyText(why),
          static_cast<unsigned long long>(sampler().count()));
}

uint64_t qljson::badFieldCount() { return sampler().count(); }

void qljson::rearmBadFieldLog() { sampler().rearm(); }
