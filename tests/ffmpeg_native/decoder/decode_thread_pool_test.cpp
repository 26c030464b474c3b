#include "ffmpeg_native/decode_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/wait.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

using hxtest::waitUntil;
constexpr int kWaitMs = 10000;

// Names of the threads that serve n tasks posted together; the tasks wait
// for each other, so each runs on its own thread.
std::set<std::string> servingThreads(decode_thread_pool& pool, int n) {
  std::mutex m;
  std::condition_variable cv;
  std::set<std::string> names;
  int arrived = 0;
  int left = 0;
  pool.make_sure_pool_start();
  for (int i = 0; i < n; ++i) {
    boost::asio::post(*pool.ioContext(), [&] {
      std::unique_lock<std::mutex> l(m);
      names.insert(ZRMUtils::threadName());
      ++arrived;
      cv.notify_all();
      cv.wait_for(l, std::chrono::seconds(10), [&] { return arrived == n; });
      ++left;
      cv.notify_all();
    });
  }
  // Every task is done with the locals before they go out of scope.
  std::unique_lock<std::mutex> l(m);
  EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return left == n; }));
  return names;
}

// Runs one task on the pool and waits for it.
bool runsATask(decode_thread_pool& pool) {
  // Shared: the task may still be inside set_value when the wait returns.
  auto ran = std::make_shared<std::promise<void>>();
  auto f = ran->get_future();
  pool.make_sure_pool_start();
  boost::asio::post(*pool.ioContext(), [ran] { ran->set_value(); });
  return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(DecodeThreadPool, ThreadCountFollowsTheMachine) {
  struct Case {
    unsigned hw, threads;
  };
  for (const Case c : {Case{0, 2}, Case{1, 2}, Case{3, 2}, Case{4, 3}, Case{6, 4}, Case{8, 6}, Case{16, 12}}) {
    EXPECT_EQ(decode_thread_pool::threadCountFor(c.hw), c.threads) << c.hw;
  }
  decode_thread_pool pool(6);
  pool.decoder_started();
  const auto names = servingThreads(pool, 4);
  EXPECT_EQ(names, (std::set<std::string>{"QorVSNDecoderPl_0", "QorVSNDecoderPl_1", "QorVSNDecoderPl_2",
                                          "QorVSNDecoderPl_3"}));
  EXPECT_EQ(pool.aliveThreads(), 4);
  pool.decoder_stopped();
}

TEST(DecodeThreadPool, ConcurrentStartsMakeOneSet) {
  decode_thread_pool pool(4);
  pool.decoder_started();
  std::vector<std::thread> starters;
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i) {
    starters.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      pool.make_sure_pool_start();
    });
  }
  go = true;
  for (auto& t : starters) t.join();
  EXPECT_TRUE(pool.isStarted());
  EXPECT_EQ(pool.aliveThreads(), 3);
  // A second decoder shares them.
  pool.decoder_started();
  pool.make_sure_pool_start();
  EXPECT_EQ(pool.aliveThreads(), 3);
  pool.decoder_stopped();
  pool.decoder_stopped();
}

// The last decoder going away lets the threads end; the next post starts a
// fresh set on the same io_context (which the decoders' strands live on).
TEST(DecodeThreadPool, StopsAfterTheLastDecoderAndRestartsCleanly) {
  decode_thread_pool pool(4);
  auto strand = boost::asio::make_strand(*pool.ioContext());
  for (int round = 0; round < 20; ++round) {
    pool.decoder_started();
    ASSERT_TRUE(runsATask(pool)) << round;
    EXPECT_EQ(pool.aliveThreads(), 3);
    pool.decoder_stopped();
    EXPECT_FALSE(pool.isStarted());
    ASSERT_TRUE(pool.waitUntilIdle(kWaitMs)) << round;
  }
  // A strand made before the stops still serves.
  pool.decoder_started();
  pool.make_sure_pool_start();
  auto ran = std::make_shared<std::promise<void>>();
  boost::asio::post(strand, [ran] { ran->set_value(); });
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.decoder_stopped();
}

// A decoder rebuilding its context inside one of its tasks: the count falls
// to zero and rises again on a pool thread; the pool keeps serving.
TEST(DecodeThreadPool, RestartFromAPoolThreadKeepsServing) {
  decode_thread_pool pool(4);
  pool.decoder_started();
  auto rebuilt = std::make_shared<std::promise<void>>();
  pool.make_sure_pool_start();
  boost::asio::post(*pool.ioContext(), [&pool, rebuilt] {
    pool.decoder_stopped();
    pool.decoder_started();
    pool.make_sure_pool_start();
    rebuilt->set_value();
  });
  ASSERT_EQ(rebuilt->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(runsATask(pool));
  EXPECT_EQ(pool.liveDecoders(), 1);
  pool.decoder_stopped();
  EXPECT_TRUE(pool.waitUntilIdle(kWaitMs));
}

TEST(DecodeThreadPool, AThrowingTaskIsLoggedAndTheThreadServesOn) {
  hxtest::LogCapture logs;
  decode_thread_pool pool(2);
  pool.decoder_started();
  pool.make_sure_pool_start();
  boost::asio::post(*pool.ioContext(), [] { throw std::runtime_error("bad frame"); });
  ASSERT_TRUE(waitUntil([&] { return logs.contains("io_context for video decoder throws exception. bad frame"); },
                        kWaitMs));
  EXPECT_TRUE(runsATask(pool));
  EXPECT_EQ(pool.aliveThreads(), 2);
  pool.decoder_stopped();
}

TEST(DecodeThreadPool, StopWithoutAStartLogsAndStaysStopped) {
  hxtest::LogCapture logs;
  decode_thread_pool pool(2);
  pool.decoder_started();
  pool.decoder_stopped();
  EXPECT_TRUE(logs.contains("should not happen: work_gurad for decoder pool is nullptr"));
  EXPECT_FALSE(pool.isStarted());
  EXPECT_EQ(pool.aliveThreads(), 0);
}

}  // namespace
