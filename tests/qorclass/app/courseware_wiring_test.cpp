// The central controller's courseware cache: its folder follows the
// environment, and a slow page download becomes the client event 4001 with
// the page's address.
#include <gtest/gtest.h>

#include <QDir>
#include <nlohmann/json.hpp>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/cache/courseware/QLCoursewareCacheManager.h"
#include "qorclass/mgrs/QLCallMgr.h"

namespace cwwiring {

TEST(CoursewareWiring, FolderByEnvironmentAndSlowPageEvent) {
  apitest::freshCase();
  apitest::server().script("POST", apitest::kClientReport, apitest::ok());
  QLCallMgr::destroyInstance();
  {
    QLCache::appEnv = "prod";
    QLAppController prod(QLEnum::StartupManual);
    EXPECT_EQ(prod.coursewareCacheMgr()->cacheDir(), QDir(QLCache::appDataPath + "/coursewareCache").absolutePath());
    prod.coursewareCacheMgr()->waitSweep();
  }
  QLCache::appEnv = "dev";
  QLAppController ctl(QLEnum::StartupManual);
  QLCoursewareCacheManager* cache = ctl.coursewareCacheMgr();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->cacheDir(), QDir(QLCache::appDataPath + "/dev_/coursewareCache").absolutePath());
  cache->waitSweep();

  qortest::AppReply late;
  late.body = "slow page";
  late.contentType = "image/png";
  late.delayMs = 3300;  // beyond the 3 s a download is expected to take
  apitest::server().script("GET", "/files/cw/slow.png", late);
  const QString url = QString::fromStdString(apitest::server().url("/files/cw/slow.png"));
  cache->addCourseware("cw", {url});
  cache->requestImage(0, "cw");
  nlohmann::json event;
  ASSERT_TRUE(qortest::waitFor([&] {
    for (const auto& r : apitest::server().requestsFor(apitest::kClientReport)) {
      auto b = apitest::bodyOf(r);
      if (b.is_object() && b.value("eventId", 0) == 4001) event = b;
    }
    return event.is_object();
  }));
  EXPECT_EQ(event.value("url", ""), url.toStdString());
  const std::string message = event.value("message", "");
  EXPECT_EQ(message.rfind("download courseware too long but all right, duration = ", 0), 0u) << message;
  EXPECT_NE(message.find(" ms"), std::string::npos);
  QLCallMgr::destroyInstance();
}

}  // namespace cwwiring
