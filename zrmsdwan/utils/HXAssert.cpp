#include "zrmsdwan/utils/HXAssert.h"

#include "zrmsdwan/utils/fn_log.h"

void HXAssertFailedLine(const char* file, int line, const char* message) {
  HXLOG_AS(4, "HXAssertFailedLine", "assert failed - file: %s, line: %d, message: %s", file ? file : "",
           line, message ? message : "");
}
