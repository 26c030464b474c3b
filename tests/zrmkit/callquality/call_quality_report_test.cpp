#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "support/api_fixture.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/http/ZRMHttpApi.h"

using nlohmann::json;

namespace {

const char* kCallDataPath = "/clientlogfilemgr/report/callData";
const char* kFrameDataPath = "/clientlogfilemgr/report/frameData";

CallQualityStats stats(double median, double average, double min, double max, int32_t count = 1) {
  CallQualityStats s;
  s.median = median;
  s.average = average;
  s.min = min;
  s.max = max;
  s.count = count;
  s.unset = false;
  return s;
}

CatonRecord caton(int64_t total, int64_t sessionTotal, std::vector<double> durations,
                  std::vector<double> intervals = {}) {
  CatonRecord r;
  r.totalDuration = total;
  r.sessionTotal = sessionTotal;
  r.durations = std::move(durations);
  r.intervals = std::move(intervals);
  return r;
}

class CallQualityReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }

  template <typename Fn>
  void onQueue(Fn fn) {
    std::promise<void> done;
    ZRMDispatch::sharedInst.asyncOnQueue(cq->queue, [&] {
      fn(*cq);
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  // A call of two senders (100, 200) and a third (300) known only to the
  // audio side. Every per-sender series holds one or two samples.
  void scriptCall(ZRMCallQuality& q) {
    CallQualityCondition& c = q.condition;
    c.appId = "app-1";
    c.sessionId = 77;
    c.sessionStartTime = 1000;
    c.sessionEndTime = 61000;
    c.phoneName = "cpu;g1";
    c.appVersion = "2.0";
    c.phoneVersion = "Debian 12";
    c.countryCode = "86";
    c.sdkVersion = "1.0.0";
    c.network = "wifi";
    c.audioCoding = "opus";
    c.videoCoding = "h264";
    c.platform = "linux";
    c.uid = "5";
    c.screenSize = "1920*1080";
    c.denoiseLevel = 2;
    c.os = 64;
    c.gpus = {"g1", "g2"};
    c.relayList = {"r1", "r2"};

    q.core.joinCostTime = 120;
    q.core.joinSuccess = true;
    q.core.firstVideoRequests[100] = FirstVideoRequestRecord{300, 2, 1, 0, false};
    q.core.firstVideoRequests[200] = FirstVideoRequestRecord{500, 1, 1, 0, false};
    q.core.trafficInAverage = 10;
    q.core.trafficInTotal = 600;
    q.core.trafficInMax = 20;
    q.core.trafficOutAverage = 11;
    q.core.trafficOutTotal = 1500;
    q.core.trafficOutMax = 30;
    q.core.p2pIn = 5;
    q.core.p2pForwardOut = 6;
    q.core.networkQualityHistory = {NetworkQualityTriple{1, 2, 3}};
    q.core.networkQualityTotal = stats(0, 2.5, 1, 4);  // median 0: the average is written

    q.audioCatons[100] = caton(600, 60000, {200, 200}, {5000});
    q.audioCatons[200] = caton(1800, 60000, {400});
    q.audioCatons[300] = caton(100, 0, {});  // no session time: no rate
    q.videoCatons[100] = caton(0, 30000, {});
    q.videoCatons[200] = caton(1500, 30000, {500, 1000});

    q.important.receiveRecords[100].jitterStates = {3, 3};
    q.important.receiveRecords[100].jitterBufferLossRates = {10};
    q.important.receiveRecords[100].decodeCostTime = stats(6, 6, 2, 10);
    q.important.receiveRecords[200].jitterStates = {5};
    q.important.receiveRecords[200].skipFrameRates = {0.5};

    q.important.audioOutputBitRate = stats(40, 40, 30, 50, 5);
    q.important.videoThumbFrameRate = stats(15, 15, 15, 15, 10);
    q.important.videoThumbBitRate = stats(180, 180, 150, 250, 10);
    q.important.videoThumbSizeMin = "320*180";
    q.important.videoThumbSizeMax = "320*180";
    q.important.videoMainFrameRate = stats(30, 30, 25, 30, 10);
    q.important.videoMainBitRate = stats(1000, 1000, 800, 1200, 10);
    q.important.videoMainSizeMin = "640*360";
    q.important.videoMainSizeMax = "1280*720";
    q.important.videoEncodeCostTimeThumb = stats(4, 4, 3, 5);
    q.important.videoEncodeCostTimeMain = stats(8, 8, 6, 12);
    q.important.cpuTotal = stats(50, 50, 40, 90);
    q.important.cpuSelf = stats(20, 20, 10, 30);
    q.important.cpuOver80Count = 3;

    q.inputRecords[100].audioInBitRate = stats(24, 24, 20, 28);
    q.inputRecords[100].videoInFrameRate = stats(25, 25, 20, 30);
    q.inputRecords[100].videoInBitRate = stats(900, 900, 800, 1000);
    q.inputRecords[100].sizeMin = "640*360";
    q.inputRecords[100].sizeMax = "1280*720";
    q.inputRecords[200];
    q.inputRecords[300];  // no receive or video record: no detail entry
  }

  std::shared_ptr<ZRMCallQuality> cq = std::make_shared<ZRMCallQuality>();
};

// The call-data document written out by hand from the report's key tables:
// keys ascending, doubles with a fraction, integers without.
const char* kGolden = R"({
"condition":{"app_version":"2.0","appid":"app-1","audio_coding":"opus","countrycode":"86","denoise_level":2,
  "gpu1":"g1","gpu2":"g2","network":"wifi","os":64,"phone_name":"cpu;g1","phone_version":"Debian 12",
  "platform":"linux","relay_list":["r1","r2"],"screen_size":"1920*1080","sdk_version":"1.0.0",
  "session_end_time":61000,"session_start_time":1000,"sessionid":77,"uid":"5","video_coding":"h264"},
"core":{
  "audio_caton_rate":{"average":2.0,"max":3.0,"median":2.0,"min":1.0},
  "first_request_video":{"cost_time":400,"request":3,"success":2},
  "join_session":{"cost_time":120,"success":true},
  "network_quality":{"sub":[{"average":2.0,"max":3.0,"min":1.0}],
                     "total":{"average":2.5,"max":4.0,"median":2.5,"min":1.0}},
  "traffic":{"in":{"average":10,"max":20,"total":600},"out":{"average":11,"max":30,"total":1500},
             "p2pforwardout":{"total":6},"p2pin":{"total":5}},
  "video_caton_rate":{"average":2.5,"max":5.0,"median":2.5,"min":0.0}},
"detail":[
  {"audio_caton_duration":{"average":200.0,"max":200.0,"median":200.0,"min":200.0},
   "audio_caton_rate_float":1.0,
   "audio_in":{"bit_rate":{"average":24.0,"max":28.0,"median":24.0,"min":20.0}},
   "jitter_state":{"average":3.0,"max":3.0,"median":3.0,"min":3.0},
   "uid":100,
   "video_caton_duration":{"average":0.0,"max":0.0,"median":0.0,"min":0.0},
   "video_caton_rate_float":0.0,
   "video_in":{"main":{"bit_rate":{"average":900.0,"max":1000.0,"median":900.0,"min":800.0},
                       "frame_rate":{"average":25.0,"max":30.0,"median":25.0,"min":20.0},
                       "size":{"max":"1280*720","min":"640*360"}}}},
  {"audio_caton_duration":{"average":400.0,"max":400.0,"median":400.0,"min":400.0},
   "audio_caton_rate_float":3.0,
   "audio_in":{"bit_rate":{"average":0.0,"max":0.0,"median":0.0,"min":0.0}},
   "jitter_state":{"average":5.0,"max":5.0,"median":5.0,"min":5.0},
   "uid":200,
   "video_caton_duration":{"average":750.0,"max":1000.0,"median":750.0,"min":500.0},
   "video_caton_rate_float":5.0,
   "video_in":{"main":{"bit_rate":{"average":0.0,"max":0.0,"median":0.0,"min":0.0},
                       "frame_rate":{"average":0.0,"max":0.0,"median":0.0,"min":0.0},
                       "size":{"max":"","min":""}}}}],
"important":{
  "audio_caton_duration":{"average":{"average":300.0,"max":400.0,"median":300.0,"min":200.0},
                          "max":{"average":300.0,"max":400.0,"median":300.0,"min":200.0},
                          "median":{"average":300.0,"max":400.0,"median":300.0,"min":200.0}},
  "audio_caton_interval":{"average":{"average":5000.0,"max":5000.0,"median":5000.0,"min":5000.0},
                          "max":{"average":5000.0,"max":5000.0,"median":5000.0,"min":5000.0},
                          "median":{"average":5000.0,"max":5000.0,"median":5000.0,"min":5000.0}},
  "audio_output":{"bit_rate":{"average":40.0,"max":50.0,"median":40.0,"min":30.0}},
  "cpu_usage":{"ratio_80":0.005,"total":{"average":50.0,"max":90.0,"median":50.0,"min":40.0},
               "total_self":{"average":20.0,"max":30.0,"median":20.0,"min":10.0}},
  "jitter_buffer_loss_rate":{"average":{"average":10.0,"max":10.0,"median":10.0,"min":10.0},
                             "max":{"average":10.0,"max":10.0,"median":10.0,"min":10.0},
                             "median":{"average":10.0,"max":10.0,"median":10.0,"min":10.0}},
  "jitter_state":{"average":{"average":4.0,"max":5.0,"median":4.0,"min":3.0},
                  "max":{"average":4.0,"max":5.0,"median":4.0,"min":3.0},
                  "median":{"average":4.0,"max":5.0,"median":4.0,"min":3.0}},
  "network_quality":{
    "in":{"bandwidth":{"average":400.0,"max":400.0,"median":400.0,"min":400.0},
          "lost_package_rate":{"average":0.0,"max":0.0,"median":0.0,"min":0.0},
          "rtt":{"average":60.0,"max":60.0,"median":60.0,"min":60.0}},
    "out":{"bandwidth":{"average":600.0,"max":700.0,"median":600.0,"min":500.0},
           "lost_package_rate":{"average":2.0,"max":2.0,"median":2.0,"min":2.0},
           "rtt":{"average":40.0,"max":40.0,"median":40.0,"min":40.0}}},
  "send_redundant_rate":12.5,
  "video_caton_duration":{"average":{"average":750.0,"max":750.0,"median":750.0,"min":750.0},
                          "max":{"average":1000.0,"max":1000.0,"median":1000.0,"min":1000.0},
                          "median":{"average":750.0,"max":750.0,"median":750.0,"min":750.0}},
  "video_caton_interval":{"average":{"average":0.0,"max":0.0,"median":0.0,"min":0.0},
                          "max":{"average":0.0,"max":0.0,"median":0.0,"min":0.0},
                          "median":{"average":0.0,"max":0.0,"median":0.0,"min":0.0}},
  "video_decode_cost_time":{"average":{"average":3.0,"max":6.0,"median":3.0,"min":0.0},
                            "max":{"average":5.0,"max":10.0,"median":5.0,"min":0.0},
                            "median":{"average":3.0,"max":6.0,"median":3.0,"min":0.0}},
  "video_encode_cost_time":{"main":{"average":8.0,"max":12.0,"median":8.0,"min":6.0},
                            "thumb":{"average":4.0,"max":5.0,"median":4.0,"min":3.0}},
  "video_output":{"main":{"bit_rate":{"average":1000.0,"max":1200.0,"median":1000.0,"min":800.0},
                          "frame_rate":{"average":30.0,"max":30.0,"median":30.0,"min":25.0},
                          "size":{"max":"1280*720","min":"640*360"}},
                  "thumb":{"bit_rate":{"average":180.0,"max":250.0,"median":180.0,"min":150.0},
                           "frame_rate":{"average":15.0,"max":15.0,"median":15.0,"min":15.0},
                           "size":{"max":"320*180","min":"320*180"}}},
  "video_skip_frame_rate":{"average":{"average":0.5,"max":0.5,"median":0.5,"min":0.5},
                           "max":{"average":0.5,"max":0.5,"median":0.5,"min":0.5},
                           "median":{"average":0.5,"max":0.5,"median":0.5,"min":0.5}}},
"report_time":12345})";

}  // namespace

TEST_F(CallQualityReportTest, ScriptedCallGivesTheGoldenDocument) {
  cq->addCallStatusSample(500, 400, 40, 60, 2, -1);
  cq->addCallStatusSample(700, 400, 40, 60, 2, -1);  // in loss never measured
  json doc;
  onQueue([&](ZRMCallQuality& q) {
    scriptCall(q);
    q.calCallData();
    doc = q.buildCallDataDocument(12345);
  });
  // Compared as text: key order, and 2 against 2.0, are part of the format.
  EXPECT_EQ(doc.dump(), json::parse(kGolden).dump());
  EXPECT_TRUE(doc["report_time"].is_number_unsigned());
  EXPECT_TRUE(doc["condition"]["sessionid"].is_number_integer());
}

TEST_F(CallQualityReportTest, EmptyCallLeavesOptionalPartsOut) {
  json doc;
  onQueue([&](ZRMCallQuality& q) {
    q.condition.sessionId = 9;
    q.audioCatons[100] = caton(0, 0, {});  // no receive or video record
    q.inputRecords[100];
    q.calCallData();
    doc = q.buildCallDataDocument(1);
  });
  const json& ratio = doc["important"]["cpu_usage"]["ratio_80"];
  EXPECT_TRUE(ratio.is_number_integer()) << ratio.dump();
  EXPECT_EQ(ratio.dump(), "0");
  EXPECT_FALSE(doc.contains("detail"));
  EXPECT_FALSE(doc["condition"].contains("relay_list"));
  EXPECT_FALSE(doc["condition"].contains("gpu1"));
  EXPECT_FALSE(doc["core"]["network_quality"].contains("sub"));
  EXPECT_EQ(doc["core"]["traffic"]["in"]["total"].dump(), "-1");
  EXPECT_EQ(doc["core"]["audio_caton_rate"].dump(), R"({"average":0.0,"max":0.0,"median":0.0,"min":0.0})");

  // Busy CPU in a call without a measured span gives 0.0, never infinity.
  onQueue([&](ZRMCallQuality& q) {
    q.important.cpuOver80Count = 2;
    doc = q.buildCallDataDocument(1);
  });
  EXPECT_EQ(doc["important"]["cpu_usage"]["ratio_80"].dump(), "0.0");
}

class CallQualityDeliveryTest : public CallQualityReportTest {
 protected:
  void SetUp() override {
    options_ = server_.options();
    api_ = std::make_shared<ZRMHttpApi>(&options_);
    api_->init();
    account_.uid = 5;
    account_.token = "tok-SECRET-123";
    account_.ikey.assign(32, 0x5a);
    server_.handle(kCallDataPath, [this](const hxtest::ApiRequest&) {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !hold_; });
      const int status = statuses_.empty() ? 200 : statuses_.front();
      if (!statuses_.empty()) statuses_.erase(statuses_.begin());
      if (status == 200) return hxtest::ApiServer::envelope(200, json::object());
      hxtest::ScriptedReply reply;
      reply.status = status;
      reply.body = "{}";
      return reply;
    });
  }

  // One ended call: its session id and one audio stutter record of `sender`.
  void endCall(int64_t sessionId, int64_t sender) {
    onQueue([&](ZRMCallQuality& q) {
      q.condition.sessionId = sessionId;
      if (sender) q.audioCatons[sender] = caton(100, 10000, {100});
    });
    cq->reportCallData(api_, account_);
  }
  std::vector<json> bodies(const std::string& path) {
    std::vector<json> out;
    for (const auto& r : server_.requests())
      if (r.raw.path == path) out.push_back(json::parse(r.raw.body));
    return out;
  }
  size_t pending() {
    size_t n = 0;
    onQueue([&](ZRMCallQuality& q) { n = q.pendingCallData.size(); });
    return n;
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_);
    hold_ = false;
    cv_.notify_all();
  }

  hxtest::ApiServer server_;
  ZRMRegisterOption options_ = server_.options();
  std::shared_ptr<ZRMHttpApi> api_;
  ZRMAccount account_;
  std::mutex m_;
  std::condition_variable cv_;
  bool hold_ = false;
  std::vector<int> statuses_;
};

TEST_F(CallQualityDeliveryTest, RefusedDocumentsAreResentWithTheNextCall) {
  hxtest::LogCapture logs;
  statuses_ = {500, 200};
  endCall(11, 100);
  ASSERT_TRUE(logs.waitFor("status:500, error:500", 20000));
  EXPECT_EQ(pending(), 1u);

  endCall(12, 200);
  ASSERT_TRUE(hxtest::waitUntil([&] { return pending() == 0; }, 20000));
  const auto sent = bodies(kCallDataPath);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[1].size(), 2u);
  EXPECT_EQ(sent[1][0], sent[0][0]);
  EXPECT_EQ(sent[1][0]["condition"]["sessionid"], 11);
  EXPECT_EQ(sent[1][1]["condition"]["sessionid"], 12);
  // Each document holds its own call only.
  EXPECT_EQ(sent[1][1]["core"]["audio_caton_rate"]["max"], 1.0);
  EXPECT_EQ(sent[1][0]["core"]["audio_caton_rate"]["max"], 1.0);
  for (const auto& r : server_.requests()) EXPECT_TRUE(r.signatureOk);

  // A call without session id adds nothing, and with nothing pending sends nothing.
  endCall(0, 100);
  onQueue([](ZRMCallQuality&) {});
  // (the long line is split into records at its last space, after "call")
  EXPECT_EQ(logs.count("report call", "ZRMCallQuality::reportCallDataToServer"), 2u);
  EXPECT_EQ(bodies(kCallDataPath).size(), 2u);

  // With something pending it is still sent.
  statuses_ = {503, 200};
  endCall(13, 100);
  ASSERT_TRUE(logs.waitFor("status:503", 20000));
  endCall(0, 100);
  ASSERT_TRUE(hxtest::waitUntil([&] { return pending() == 0; }, 20000));
  const auto last = bodies(kCallDataPath).back();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["condition"]["sessionid"], 13);

  EXPECT_FALSE(logs.contains("tok-SECRET-123"));
}

TEST_F(CallQualityDeliveryTest, CallStartedBeforeTheReplyKeepsItsFigures) {
  hold_ = true;
  endCall(21, 100);
  ASSERT_TRUE(server_.waitForRequests(1, 20000));
  // The next call runs while the first report is still out.
  onQueue([&](ZRMCallQuality& q) {
    EXPECT_TRUE(q.audioCatons.empty());  // the first call's figures went into its document
    q.condition.sessionId = 22;
    q.audioCatons[200] = caton(300, 10000, {300});
  });
  release();
  ASSERT_TRUE(hxtest::waitUntil([&] { return pending() == 0; }, 20000));
  onQueue([&](ZRMCallQuality& q) {
    EXPECT_EQ(q.condition.sessionId, 22);
    EXPECT_EQ(q.audioCatons.count(200), 1u);
  });
  cq->reportCallData(api_, account_);
  ASSERT_TRUE(server_.waitForRequests(2, 20000));
  const auto sent = bodies(kCallDataPath);
  ASSERT_EQ(sent[1].size(), 1u);
  EXPECT_EQ(sent[1][0]["condition"]["sessionid"], 22);
  EXPECT_EQ(sent[1][0]["core"]["audio_caton_rate"]["max"], 3.0);
}

TEST_F(CallQualityDeliveryTest, PendingListIsCappedAndPermanentRefusalDrops) {
  hxtest::LogCapture logs;
  statuses_.assign(12, 500);
  // One report at a time: requests may travel in parallel, and the last one
  // to arrive must be the last one sent.
  for (int i = 1; i <= 12; ++i) {
    endCall(100 + i, 0);
    ASSERT_TRUE(server_.waitForRequests(static_cast<size_t>(i), 20000)) << i;
  }
  ASSERT_TRUE(hxtest::waitUntil([&] { return logs.count("status:500") == 12; }, 20000));
  EXPECT_EQ(pending(), ZRMCallQuality::kMaxPendingDocuments);
  const auto sent = bodies(kCallDataPath);
  EXPECT_EQ(sent.back().size(), 10u);
  EXPECT_EQ(sent.back()[0]["condition"]["sessionid"], 103);  // the oldest went first

  {
    std::lock_guard<std::mutex> lock(m_);
    statuses_ = {400};
  }
  endCall(0, 0);
  ASSERT_TRUE(hxtest::waitUntil([&] { return pending() == 0; }, 20000));
  EXPECT_TRUE(logs.contains("call data refused with 400, 10 documents dropped"));
}

TEST_F(CallQualityDeliveryTest, FrameLogsGoOutGroupedBySession) {
  cq->setSessionId(31);
  cq->reportAudioLog(100, "a1");
  cq->reportVideoLog(200, "v1");
  cq->reportAudioLog(100, "a2");
  cq->setSessionId(0);
  cq->reportAudioLog(100, "x");
  cq->reportAudioLog(100, "y");
  cq->reportFrameDataToServer(api_, account_);
  ASSERT_TRUE(server_.waitForRequests(1, 20000));
  const auto req = server_.requests().front();
  EXPECT_EQ(req.raw.path, kFrameDataPath);
  EXPECT_TRUE(req.signatureOk);
  EXPECT_EQ(req.raw.body,
            R"([{"audio":[{"log":"a1","uid":"100"},{"log":"a2","uid":"100"}],"session_id":31,)"
            R"("video":[{"log":"v1","uid":"200"}]},{"audio":[{"log":"x","uid":"100"}],"session_id":0},)"
            R"({"audio":[{"log":"y","uid":"100"}],"session_id":0}])");
  ASSERT_TRUE(hxtest::waitUntil(
      [&] {
        size_t n = 1;
        onQueue([&](ZRMCallQuality& q) { n = q.frameLogs.size(); });
        return n == 0;
      },
      20000));
}
