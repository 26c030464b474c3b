#include "qorclass/utils/QLLinkLog.h"

#include <gtest/gtest.h>

// What of a class link a log or a report may hold: the allow-listed fields
// as they are, every other field's value hidden, and a field whose name or
// value hides in percent-encoding not echoed at all.
TEST(LinkLog, OnlyAllowListedFieldsKeepTheirValues) {
  const struct {
    const char* link;
    const char* logged;
  } cases[] = {
      {"qlcTypeCode=1001&classroomNum=707000&role=2", "qlcTypeCode=1001&classroomNum=707000&role=2"},
      {"qlcTypeCode=1001&userId=u7&name=Ann&role=1&sign=abc", "qlcTypeCode=1001&userId=***&name=***&role=1&sign=***"},
      {"si%67n=abc&%73ign=abc", "?=***&?=***"},
      {"role=%32&role=2", "role=***&role=2"},
      {"token=t&secret=s&appKey=k", "token=***&secret=***&appKey=***"},
      {"sign", "sign=***"},
      {"=abc&&classroomNum=1", "?=***&classroomNum=1"},
      {"qorlen://app.qorlen?qlcTypeCode=1003&sign=abc", "qorlen://app.qorlen?qlcTypeCode=1003&sign=***"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QLLinkLog::reportable(c.link), c.logged) << c.link;
}
