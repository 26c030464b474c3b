// Tokens of the frame pool and its one-frame-per-source rule.
#include "qorclass/opengl/GlobalFramePool.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <filesystem>

#include "platform/log4z/log4z.h"
#include "qorclass/log/QLLogger.h"
#include "qorclass/opengl/gl_test_util.h"
#include "support/test_paths.h"

namespace {

std::shared_ptr<HXVideoImageBuffer> frame() { return qortest::i420Frame(2, 2, std::vector<uint8_t>(6, 1)); }

TEST(FramePool, Tokens) {
  struct Case {
    const char* name;
    std::vector<int64_t> before;  // sources already given tokens
    int64_t key;
    int token;
  };
  const std::vector<Case> cases = {
      {"31-bit key keeps its value", {}, 1234567, 1234567},
      {"key 0 gets 0", {}, 0, 0},
      {"high bits dropped, 5 taken by a key", {5}, 0x100000005LL, 6},
      {"5 and 6 taken", {5, 6}, 0x100000005LL, 7},
      {"token in use but not a key", {0x200000007LL}, 0x100000007LL, 7 + 0},
      {"-1 collision steps to 1, not 0", {-1}, 0x1FFFFFFFFLL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalFramePool pool;
    int t = 0;
    for (int64_t k : c.before) pool.putFrame(frame(), k, t);
    pool.putFrame(frame(), c.key, t);
    if (std::string(c.name) == "token in use but not a key") {
      // 0x200000007 took 7; 7 itself is no key, so the new source gets 7 too.
      EXPECT_EQ(t, 7);
      continue;
    }
    EXPECT_EQ(t, c.token);
    // A source keeps its token.
    int again = -5;
    pool.putFrame(frame(), c.key, again);
    EXPECT_EQ(again, t);
  }
}

TEST(FramePool, OneFramePerSourceAndOneTake) {
  GlobalFramePool pool;
  auto first = frame(), second = frame();
  std::weak_ptr<HXVideoImageBuffer> firstWeak = first;
  int t = 0;
  pool.putFrame(std::move(first), 42, t);
  pool.putFrame(second, 42, t);
  EXPECT_TRUE(firstWeak.expired()) << "the untaken frame is released";
  std::shared_ptr<HXVideoImageBuffer> out;
  ASSERT_TRUE(pool.takeFrame(t, out));
  EXPECT_EQ(out, second);
  std::shared_ptr<HXVideoImageBuffer> none = frame();
  EXPECT_FALSE(pool.takeFrame(t, none));
  EXPECT_NE(none, nullptr);  // untouched
  EXPECT_FALSE(pool.takeFrame(999, none));
}

TEST(FramePool, WarnsOncePerPutAbove500) {
  const std::string dir = hxtest::makeTempDir("poollog");
  const QString path = QLLog::initLogger(QString::fromStdString(dir), "Pool", QDateTime::currentDateTime());
  GlobalFramePool pool;
  int t = 0;
  for (int64_t k = 0; k < 503; ++k) pool.putFrame(frame(), k, t);
  ILog4zManager::getInstance()->flush();
  const std::string text = hxtest::readFile(path.toStdString());
  size_t n = 0;
  for (size_t p = text.find("video buffer pool size = "); p != std::string::npos;
       p = text.find("video buffer pool size = ", p + 1))
    ++n;
  EXPECT_EQ(n, 2u);  // the 502nd and 503rd puts
  EXPECT_NE(text.find("video buffer pool size = 501"), std::string::npos);
  QLLog::stopLogger();
  std::filesystem::remove_all(dir);
}

}  // namespace
