#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/api_fixture.h"
#include "zrmsdwan/http/ZRMHttpApi.h"

namespace {

// Runs one relay-list request through a facade and returns (status, name of
// the thread the callback ran on).
std::pair<int, std::string> relayListThrough(ZRMHttpApi& api) {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int status = -999;
    std::string thread;
  };
  auto s = std::make_shared<State>();
  api.getUdpRelayList(ZRMAccount(1), [s](auto, int32_t status, ZRMApiBody, int32_t) {
    std::lock_guard<std::mutex> l(s->m);
    s->done = true;
    s->status = status;
    s->thread = ZRMUtils::threadName();
    s->cv.notify_all();
  });
  std::unique_lock<std::mutex> l(s->m);
  s->cv.wait_for(l, std::chrono::seconds(20), [&] { return s->done; });
  return {s->status, s->thread};
}

TEST(HttpApiFacade, EachFacadeHasItsOwnPoolAndReadsTheCurrentOptions) {
  hxtest::ApiServer server;
  ZRMRegisterOption mainOptions = server.options();
  ZRMRegisterOption shareOptions = server.options();
  ZRMHttpApi mainApi(&mainOptions), shareApi(&shareOptions);

  // Before init nothing is sent and the caller hears a refusal at once.
  auto early = relayListThrough(mainApi);
  EXPECT_EQ(early.first, kZRMApiRequestRefused);
  EXPECT_TRUE(server.requests().empty());

  mainApi.init();
  shareApi.init();
  ASSERT_NE(mainApi.api(), shareApi.api());
  auto a1 = relayListThrough(mainApi);
  auto a2 = relayListThrough(mainApi);
  auto b = relayListThrough(shareApi);
  for (const auto& r : {a1, a2, b}) EXPECT_EQ(r.first, 200);
  EXPECT_EQ(a1.second, a2.second);  // same pool
  EXPECT_EQ(a1.second.rfind("QorVSNHttpPool_", 0), 0u);
  EXPECT_NE(a1.second, b.second);  // another pool number

  // The options are read at every call: a changed key signs the next request.
  mainOptions.appKey = "another-key";
  relayListThrough(mainApi);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_TRUE(reqs[2].signatureOk);
  EXPECT_FALSE(reqs[3].signatureOk);  // the server still expects the old key
  EXPECT_EQ(reqs[3].raw.header("Signature"), hxtest::ApiServer::hmacSignature("", "another-key"));
}

}  // namespace
