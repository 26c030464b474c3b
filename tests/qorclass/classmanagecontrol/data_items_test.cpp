// Member and course items, the call statistics item and the call-quality
// summary; and QML binding to every item property by its exact name.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qorclass/classmanagecontrol/QLCallQualitySummary.h"
#include "qorclass/classmanagecontrol/QLCallStatusDataItem.h"
#include "qorclass/classmanagecontrol/QLClassManCtlTypes.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "support/qt/qt_wait.h"
#include "zrmkit/call/ZRMCallStatus.h"

namespace {

using Log = std::vector<std::string>;
#define QL_LOG(obj, Cls, sig) QObject::connect(obj, &Cls::sig, [&log] { log.push_back(#sig); })

void record(QLUserDataItem* i, Log& log) {
  QL_LOG(i, QLUserDataItem, userRoleChanged);
  QL_LOG(i, QLUserDataItem, nameChanged);
  QL_LOG(i, QLUserDataItem, uidChanged);
  QL_LOG(i, QLUserDataItem, micStateChanged);
  QL_LOG(i, QLUserDataItem, cameraStateChanged);
  QL_LOG(i, QLUserDataItem, inBoardChanged);
  QL_LOG(i, QLUserDataItem, isOnstateChanged);
  QL_LOG(i, QLUserDataItem, paintAuthChanged);
  QL_LOG(i, QLUserDataItem, speakerStateChanged);
  QL_LOG(i, QLUserDataItem, stageRefreshStrategyChanged);
  QL_LOG(i, QLUserDataItem, avatarUrlChanged);
  QL_LOG(i, QLUserDataItem, joinTimeChanged);
  QL_LOG(i, QLUserDataItem, allowSelfOperaMicChanged);
  QL_LOG(i, QLUserDataItem, rewardCountChanged);
  QL_LOG(i, QLUserDataItem, handupChanged);
  QL_LOG(i, QLUserDataItem, inSubClassroomChanged);
}

void record(QLCourseDataItem* i, Log& log) {
  QL_LOG(i, QLCourseDataItem, validChanged);
  QL_LOG(i, QLCourseDataItem, teacherUidChanged);
  QL_LOG(i, QLCourseDataItem, nameChanged);
  QL_LOG(i, QLCourseDataItem, creatorNameChanged);
  QL_LOG(i, QLCourseDataItem, readyTimeChanged);
  QL_LOG(i, QLCourseDataItem, extraTimeChanged);
  QL_LOG(i, QLCourseDataItem, attendStuCountChanged);
  QL_LOG(i, QLCourseDataItem, startTimeChanged);
  QL_LOG(i, QLCourseDataItem, endTimeChanged);
  QL_LOG(i, QLCourseDataItem, resolutionTypeChanged);
  QL_LOG(i, QLCourseDataItem, bitrateChanged);
  QL_LOG(i, QLCourseDataItem, decodeModeChanged);
  QL_LOG(i, QLCourseDataItem, classroomNameChanged);
  QL_LOG(i, QLCourseDataItem, platformCountChanged);
  QL_LOG(i, QLCourseDataItem, picMonitorEnableChanged);
  QL_LOG(i, QLCourseDataItem, recordTypeChanged);
  QL_LOG(i, QLCourseDataItem, carouselIntervalChanged);
  QL_LOG(i, QLCourseDataItem, carouselSwitchChanged);
  QL_LOG(i, QLCourseDataItem, carouselStartUidChanged);
}

void record(QLCallStatusDataItem* i, Log& log) {
  QL_LOG(i, QLCallStatusDataItem, trafficInChanged);
  QL_LOG(i, QLCallStatusDataItem, trafficOutChanged);
  QL_LOG(i, QLCallStatusDataItem, bandwidthUpChanged);
  QL_LOG(i, QLCallStatusDataItem, bandwidthDownChanged);
  QL_LOG(i, QLCallStatusDataItem, rttChanged);
  QL_LOG(i, QLCallStatusDataItem, repairRateChanged);
  QL_LOG(i, QLCallStatusDataItem, audioQualityChanged);
  QL_LOG(i, QLCallStatusDataItem, voiceRatioChanged);
  QL_LOG(i, QLCallStatusDataItem, denoiseOnChanged);
  QL_LOG(i, QLCallStatusDataItem, jitterCountChanged);
  QL_LOG(i, QLCallStatusDataItem, lossRateDownChanged);
  QL_LOG(i, QLCallStatusDataItem, lossRateUpChanged);
  QL_LOG(i, QLCallStatusDataItem, jitterBufferLossRateChanged);
  QL_LOG(i, QLCallStatusDataItem, networkReachableChanged);
}
#undef QL_LOG

TEST(UserDataItem, InitialValuesPerRole) {
  struct Case {
    int role;
    bool paintAuth;
    int camera;
    QString name;
  };
  const Case cases[] = {
      {QLUserDataItem::ROLE_STUDENT, false, -1, QString()},
      {QLUserDataItem::ROLE_TEACHER, true, -1, QString()},
      {QLUserDataItem::ROLE_ASSISTANT, true, -1, QString()},
      {QLUserDataItem::ROLE_UNKNOW, false, -1, QString()},
      {QLUserDataItem::ROLE_SHARESCREEN, false, 1, QLUserDataItem::tr("共享屏幕")},
      {42, false, -1, QString()},  // out of range: stored as given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    QLUserDataItem item(c.role);
    EXPECT_EQ(item.userRole(), c.role);
    EXPECT_EQ(item.paintAuth(), c.paintAuth);
    EXPECT_EQ(item.cameraState(), c.camera);
    EXPECT_EQ(item.name(), c.name);
    EXPECT_EQ(item.micState(), -1);
    EXPECT_EQ(item.speakerState(), 1);
    EXPECT_EQ(item.stageRefreshStrategy(), 2);
    EXPECT_TRUE(item.allowSelfOperaMic());
    EXPECT_EQ(item.joinTimeString(), "0");
    EXPECT_FALSE(item.inClass());
  }
  QLUserDataItem share(QLUserDataItem::ROLE_SHARESCREEN);
  EXPECT_FALSE(share.name().isEmpty());
}

TEST(UserDataItem, SettersNotifyOnlyOnChange) {
  QLUserDataItem item(QLUserDataItem::ROLE_STUDENT);
  Log log;
  record(&item, log);
  item.setMicState(-1);  // unchanged: logged, not signalled
  item.setMicState(1);
  item.setMicState(1);
  item.setIsOnStage(true);
  item.setJoinTime(9007199254740993);
  item.setJoinTime(9007199254740993);
  item.setUid("42");
  item.setUid("42");
  EXPECT_EQ(log, (Log{"micStateChanged", "isOnstateChanged", "joinTimeChanged", "uidChanged"}));
  EXPECT_EQ(item.joinTimeString(), "9007199254740993");
}

TEST(CourseDataItem, InvalidationResetsEverythingButTheCarouselInterval) {
  QLCourseDataItem item;
  Log log;
  record(&item, log);
  item.setValid(false);  // already invalid: nothing
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(item.platformCount(), 7);
  item.setValid(true);
  item.setName("Maths");
  item.setBitrate(800);
  item.setCarouselInterval(45);
  item.setCarouselSwitch(true);
  log.clear();
  item.setValid(false);
  EXPECT_EQ(log, (Log{"validChanged", "nameChanged", "bitrateChanged", "platformCountChanged",
                      "carouselSwitchChanged"}));
  EXPECT_EQ(item.platformCount(), 0);
  EXPECT_EQ(item.carouselInterval(), 45);
  EXPECT_EQ(item.name(), "");
  EXPECT_EQ(item.recordType(), QLCourseDataItem::RECORD_NONE);
  log.clear();
  item.setValid(false);
  EXPECT_TRUE(log.empty());
}

TEST(CallStatusDataItem, TextsWithTheirUnits) {
  struct Case {
    const char* what;
    std::function<void(QLCallStatusDataItem&)> set;
    std::function<QString(const QLCallStatusDataItem&)> text;
    const char* expected;
  };
  using I = QLCallStatusDataItem;
  const Case cases[] = {
      {"bandwidth 999", [](I& i) { i.setBandwidthUp(999); }, [](const I& i) { return i.formatBandwidthUp(); }, "999Kbps"},
      {"bandwidth 1000", [](I& i) { i.setBandwidthUp(1000); }, [](const I& i) { return i.formatBandwidthUp(); }, "1.0Mbps"},
      {"bandwidth 10000", [](I& i) { i.setBandwidthDown(10000); }, [](const I& i) { return i.formatBandwidthDown(); }, "10.0Mbps"},
      {"bandwidth 10001", [](I& i) { i.setBandwidthDown(10001); }, [](const I& i) { return i.formatBandwidthDown(); }, ">10.0Mbps"},
      {"bandwidth 12345", [](I& i) { i.setBandwidthDown(12345); }, [](const I& i) { return i.formatBandwidthDown(); }, ">12.3Mbps"},
      {"bandwidth 1000000", [](I& i) { i.setBandwidthUp(1000000); }, [](const I& i) { return i.formatBandwidthUp(); }, "1.0Gbps"},
      {"bandwidth -1", [](I& i) { i.setBandwidthUp(-2); }, [](const I& i) { return i.formatBandwidthUp(); }, "--"},
      {"rtt 999", [](I& i) { i.setRtt(999); }, [](const I& i) { return i.formatRtt(); }, "999ms"},
      {"rtt 1500", [](I& i) { i.setRtt(1500); }, [](const I& i) { return i.formatRtt(); }, "1.5s"},
      {"traffic 1023", [](I& i) { i.setTrafficIn(1023); }, [](const I& i) { return i.formatTrafficIn(); }, "1023KB"},
      {"traffic 1024", [](I& i) { i.setTrafficIn(1024); }, [](const I& i) { return i.formatTrafficIn(); }, "1.00"},
      {"traffic 1536", [](I& i) { i.setTrafficOut(1536); }, [](const I& i) { return i.formatTrafficOut(); }, "1.50"},
      {"loss -1", [](I& i) { i.setLossRateUp(5); i.setLossRateUp(-1); }, [](const I& i) { return i.formatLossRateUp(); }, "--"},
      {"loss 7", [](I& i) { i.setLossRateDown(7); }, [](const I& i) { return i.formatLossRateDown(); }, "7%"},
      {"repair 3", [](I& i) { i.setRepairRate(3); }, [](const I& i) { return i.formatRepairRate(); }, "3%"},
      {"jitter-buffer loss 4", [](I& i) { i.setJitterBufferLossRate(4); }, [](const I& i) { return i.formatJitterBufferLossRate(); }, "4"},
  };
  for (const auto& c : cases) {
    I item;
    c.set(item);
    EXPECT_EQ(c.text(item), c.expected) << c.what;
  }
}

TEST(CallStatusDataItem, SameValueOnceAndResetToZero) {
  QLCallStatusDataItem item;
  Log log;
  record(&item, log);
  item.setRtt(20);
  item.setRtt(20);
  EXPECT_EQ(log, Log{"rttChanged"});
  QLCallStatusDataItem fresh;
  log.clear();
  record(&fresh, log);
  fresh.reset();
  EXPECT_EQ(log, (Log{"trafficInChanged", "trafficOutChanged", "bandwidthUpChanged", "bandwidthDownChanged",
                      "rttChanged", "repairRateChanged", "audioQualityChanged", "voiceRatioChanged",
                      "jitterCountChanged", "lossRateDownChanged", "lossRateUpChanged",
                      "jitterBufferLossRateChanged"}));
  EXPECT_EQ(fresh.formatTrafficIn(), "0KB");
  EXPECT_EQ(fresh.formatBandwidthDown(), "0Kbps");
  EXPECT_EQ(fresh.formatRtt(), "0ms");
  EXPECT_EQ(fresh.formatLossRateUp(), "0%");
  EXPECT_EQ(fresh.formatJitterBufferLossRate(), "0");
  log.clear();
  fresh.reset();
  EXPECT_TRUE(log.empty());
}

std::shared_ptr<ZRMCallStatus> status(int rtt) {
  auto s = std::make_shared<ZRMCallStatus>();
  s->trafficIn = 1;
  s->trafficOut = 2;
  s->bandwidthDown = 3;
  s->bandwidthUp = 4;
  s->rtt = rtt;
  s->repairRate = 5;
  s->audioQuality = 6;
  s->voiceRatio = 0;
  s->denoiseOn = 1;
  s->jitterCount = 7;
  s->lossRateDown = 8;
  s->lossRateUp = 9;
  s->jitterBufferLossRate = 10;
  s->networkReachable = 1;
  return s;
}

std::string statusText(int rtt) {
  return R"({"RTT":)" + std::to_string(rtt) +
         R"(,"audioQuality":6,"bandwidthDown":3,"bandwidthUp":4,"denoiseOn":1,"jitterBufferLossRate":10,"jitterCount":7,"lossRateDown":8,"lossRateUp":9,"networkReachable":1,"repairRate":5,"trafficIn":1,"trafficOut":2,"voiceRatio":0})";
}

TEST(CallQualitySummary, WindowTexts) {
  QLCallQualitySummary s;
  EXPECT_EQ(s.toJsonString(),
            R"({"lastQuality":-1,"maxCallStatus":null,"maxQuality":-1,"minCallStatus":null,"minQuality":-1,"waveCount":0})");
  s.record(status(100), 80, false);
  s.record(status(200), 40, true);
  s.record(status(300), 90, true);
  EXPECT_EQ(s.toJsonString(), R"({"lastQuality":90,"maxCallStatus":)" + statusText(300) +
                                  R"(,"maxQuality":90,"minCallStatus":)" + statusText(200) +
                                  R"(,"minQuality":40,"waveCount":2})");
  // A window falling all the way: no maximum of its own, the earlier status.
  s.endWindow();
  s.record(status(400), 70, false);
  s.record(status(500), 60, true);
  EXPECT_EQ(s.toJsonString(), R"({"lastQuality":60,"maxCallStatus":)" + statusText(300) +
                                  R"(,"maxQuality":-1,"minCallStatus":)" + statusText(500) +
                                  R"(,"minQuality":60,"waveCount":1})");
  // No maximum ever recorded: null.
  QLCallQualitySummary falling;
  falling.record(status(1), 50, false);
  falling.record(status(2), 30, true);
  const std::string text = falling.toJsonString();
  EXPECT_NE(text.find(R"("maxCallStatus":null)"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
}

TEST(CallQualitySummary, ScoresOfTheLibrarysStatus) {
  // The library's own score of a perfect and of an unreachable call.
  ZRMCallStatus::setConnectivityProbe([] { return true; });
  auto good = std::make_shared<ZRMCallStatus>();
  good->rtt = 20;
  good->bandwidthDown = 5000;
  good->bandwidthUp = 5000;
  const int high = good->getNetworkQuality();
  ZRMCallStatus::setConnectivityProbe([] { return false; });
  auto lost = std::make_shared<ZRMCallStatus>();
  lost->networkReachable = -2;
  const int low = lost->getNetworkQuality();
  ZRMCallStatus::setConnectivityProbe(nullptr);
  ASSERT_GT(high, low);
  QLCallQualitySummary s;
  s.record(good, high, false);
  s.record(lost, low, true);
  const auto j = nlohmann::json::parse(s.toJsonString());
  EXPECT_EQ(j["minQuality"], low);
  EXPECT_EQ(j["lastQuality"], low);
  EXPECT_EQ(j["minCallStatus"]["networkReachable"], -2);
}

// QML binds to every property and change signal by its exact name
// (misspellings included); a property or signal QML cannot find fails the
// component.
TEST(DataItemsInQml, EveryPropertyBindsByName) {
  QLClassManCtlTypes::registerQmlTypes();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQml 2.15
import QLClassManCtl 1.0
QtObject {
  property QtObject user
  property var userValues: [user.userRole, user.name, user.uid, user.micState, user.cameraState, user.inBoard,
    user.isOnStage, user.paintAuth, user.speakerState, user.stageRefreshStrategy, user.avatarUrl,
    user.seatAreaUserState, user.joinTimeString, user.allowSelfOperaMic, user.rewardCount, user.handup,
    user.inClass, user.inSubClassroom]
  property int stageChanges: 0
  property Connections userSignals: Connections {
    target: user
    function onIsOnstateChanged() { stageChanges++ }
  }
  property QLCourseDataItem course: QLCourseDataItem {}
  property var courseValues: [course.valid, course.teacherUid, course.name, course.creatorName, course.readyTime,
    course.extraTime, course.attendStuCount, course.startTime, course.endTime, course.resolutionType,
    course.bitrate, course.decodeMode, course.classroomName, course.platformCount, course.picMonitorEnable,
    course.recordType, course.carouselInterval, course.carouselSwitch, course.carouselStartBySelf,
    course.carouselStartUid]
  property QLCallStatusDataItem stats: QLCallStatusDataItem {}
  property var statsValues: [stats.trafficIn, stats.formatTrafficIn, stats.trafficOut, stats.formatTrafficOut,
    stats.bandwidthUp, stats.formatBandwidthUp, stats.bandwithDown, stats.formatBandwidthDown, stats.rtt,
    stats.formatRtt, stats.repairRate, stats.formatRepairRate, stats.audioQuality, stats.voiceRatio,
    stats.denoiseOn, stats.jitterCount, stats.lossRateDown, stats.formatLossRateDown, stats.lossRateUp,
    stats.formatLossRateUp, stats.jitterBufferLossRate, stats.formatJitterBufferLossRate, stats.networkReachable]
  property string downText: stats.formatBandwidthDown
  property int down: stats.bandwithDown
  property int downChanges: 0
  property Connections statsSignals: Connections {
    target: stats
    function onBandwidthDownChanged() { downChanges++ }
  }
  property QtObject session
  property int boardVideos: session ? session.maxBoardVideoNum : -1
  property int boardChanges: 0
  property Connections sessionSignals: Connections {
    target: session
    function onMaxBoardVieoNumChanged() { boardChanges++ }
  }
}
)",
                    QUrl("qrc:/test/items.qml"));
  QLUserDataItem user(QLUserDataItem::ROLE_STUDENT);
  std::unique_ptr<QObject> root(component.beginCreate(engine.rootContext()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  QLClassroomSession session;
  root->setProperty("user", QVariant::fromValue<QObject*>(&user));
  root->setProperty("session", QVariant::fromValue<QObject*>(&session));
  component.completeCreate();
  ASSERT_TRUE(component.errors().isEmpty()) << component.errorString().toStdString();
  EXPECT_EQ(root->property("userValues").toList().size(), 18);
  EXPECT_EQ(root->property("courseValues").toList().size(), 20);
  EXPECT_EQ(root->property("statsValues").toList().size(), 23);
  user.setIsOnStage(true);
  EXPECT_EQ(root->property("stageChanges").toInt(), 1);
  auto* stats = qvariant_cast<QLCallStatusDataItem*>(root->property("stats"));
  ASSERT_NE(stats, nullptr);
  stats->setBandwidthDown(12345);
  EXPECT_EQ(root->property("downText").toString(), ">12.3Mbps");
  EXPECT_EQ(root->property("down").toInt(), 12345);
  EXPECT_EQ(root->property("downChanges").toInt(), 1);
  session.setMaxBoardVideoNum(6);
  EXPECT_EQ(root->property("boardVideos").toInt(), 6);
  EXPECT_EQ(root->property("boardChanges").toInt(), 1);
}

}  // namespace
