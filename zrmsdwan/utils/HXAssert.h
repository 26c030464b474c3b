#pragma once
// Assertion reports of the library: a failed check writes one error line and
// execution goes on (release and debug builds alike).
//
//   HX_ASSERT(!size.isZero());   // "assert failed - file: ..., line: ..., message: !size.isZero()"
#include "zrmsdwan/utils/hx_export.h"

HX_EXPORT void HXAssertFailedLine(const char* file, int line, const char* message);

#define HX_ASSERT(cond)                                   \
  do {                                                    \
    if (!(cond)) HXAssertFailedLine(__FILE__, __LINE__, #cond); \
  } while (0)
