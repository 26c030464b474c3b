// The class schedule against the loopback application server: listing
// pages of booked classes with the first class of each day marked, local
// removal, booking, editing and deleting with their toasts, the proposed
// settings and resolutions, and the QR-code picture of a class link.
#include "qorclass/schedule/QLClassScheduleMgr.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qzxing/QZXing.h>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/utils/QmlObjectListModel.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

using nlohmann::json;
using Mgr = QLClassScheduleMgr;

namespace schedtest {

const std::string kList = "/edu_appserver/prearrange/list";
const std::string kCreate = "/edu_appserver/prearrange/create";
const std::string kUpdate = "/edu_appserver/prearrange/update";
const std::string kDelete = "/edu_appserver/prearrange/delete";
const std::string kSetting = "/edu_appserver/classroom/findUserSetting";

qortest::AppReply reply(int status, const std::string& response = "{}") {
  qortest::AppReply r;
  r.body = apitest::envelope(status, response);
  return r;
}

// Local noon of a date, in ms.
qint64 noon(const char* date, int minutes = 0) {
  return QDateTime::fromString(QString(date) + " 12:00", "yyyy-MM-dd hh:mm").addSecs(minutes * 60).toMSecsSinceEpoch();
}

json booked(const std::string& id, qint64 start) {
  return json{{"id", id},           {"music", "1"},          {"screen", "1"},       {"resolutionType", "RESOLUTION_720P"},
              {"title", "T " + id}, {"classroomNum", "8800"}, {"joinUrl", "https://join/" + id},
              {"scene", "0"},       {"startTime", start},    {"duration", 2700000}, {"realStartTime", 0},
              {"realEndTime", 0},   {"currentTime", 1700000000000LL}, {"creator", 880055}, {"noLimit", 0}};
}

class ClassSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::server().reset();
    QLCache::appEnv = "dev";
    QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir("schedule-data"));
    api_ = std::make_shared<QLHttpApi>();
    mgr_ = std::make_unique<Mgr>(api_);
    QObject::connect(mgr_.get(), &Mgr::winToastToShow, [this](const QString& t) { toasts_ << t; });
    mgr_->setToastSink([this](const QString& t) { appToasts_ << t; });
  }
  void TearDown() override {
    mgr_.reset();
    api_->stop();
    api_.reset();
  }
  QLClassInfoItem* item(int i) const { return qobject_cast<QLClassInfoItem*>(mgr_->listModelScheduleClass()->get(i)); }
  int count() const { return mgr_->listModelScheduleClass()->count(); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (int i = 0; i < count(); ++i) out.push_back(item(i)->classID().toStdString());
    return out;
  }
  std::vector<bool> firsts() const {
    std::vector<bool> out;
    for (int i = 0; i < count(); ++i) out.push_back(item(i)->isFirstClassOneDay());
    return out;
  }
  // One list request answered with page (a JSON array); waits for n items.
  void listPage(bool append, const json& page, int expectCount) {
    apitest::server().script("POST", kList, reply(200, json{{"data", page}}.dump()));
    const size_t sent = apitest::server().countFor(kList);
    mgr_->refreshClassList(append);
    ASSERT_TRUE(qortest::waitFor([&] { return apitest::server().countFor(kList) == sent + 1; }));
    ASSERT_TRUE(qortest::waitFor([&] { return count() == expectCount; })) << count();
  }
  static json lastBody(const std::string& path) {
    auto rs = apitest::server().requestsFor(path);
    return rs.empty() ? json() : json::parse(rs.back().body, nullptr, false);
  }

  std::shared_ptr<QLHttpApi> api_;
  std::unique_ptr<Mgr> mgr_;
  QStringList toasts_, appToasts_;
};

TEST_F(ClassSchedule, ListPagesAndFirstOfDay) {
  json third = booked("c3", noon("2024-04-30", 30));
  third.erase("joinUrl");
  json page1 = json::array({booked("c1", noon("2024-04-30")), booked("c2", noon("2024-04-30", 10)), third,
                            booked("c4", noon("2024-05-01")), "junk", booked("c5", noon("2024-05-01", 5))});
  page1[5]["creator"] = "880055";  // a number expected: skipped too
  listPage(false, page1, 3);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c2", "c4"}));
  EXPECT_EQ(firsts(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(lastBody(kList), (json{{"pageSize", 20}, {"id", ""}}));
  const QLClassInfoItem* c1 = item(0);
  EXPECT_EQ(c1->className(), "T c1");
  EXPECT_EQ(c1->classNumber(), "8800");
  EXPECT_EQ(c1->classURL(), "https://join/c1");
  EXPECT_EQ(c1->audioType(), Mgr::AudioMusic);
  EXPECT_EQ(c1->optimizeType(), Mgr::OptimizedNormal);
  EXPECT_EQ(c1->screenType(), Mgr::ScreenHorizontal);
  EXPECT_EQ(c1->resolutionType(), Mgr::Resolution_720p);
  EXPECT_EQ(c1->classDuration(), 2700000);
  EXPECT_EQ(c1->creatorID(), "880055");
  EXPECT_FALSE(c1->noLimited());
  // The server clock's offset is kept.
  EXPECT_GT(mgr_->serverTimeOffset(), 0);

  // The next page continues the day of the last listed class.
  listPage(true, json::array({booked("c6", noon("2024-05-01", 20)), booked("c7", noon("2024-05-02"))}), 5);
  EXPECT_EQ(lastBody(kList), (json{{"pageSize", 20}, {"id", "c4"}}));
  EXPECT_EQ(firsts(), (std::vector<bool>{true, false, true, false, true}));

  // Dropping the first class of a day marks the next one.
  mgr_->deleteScheduledClassLocalOnly("c4");
  EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c2", "c6", "c7"}));
  EXPECT_EQ(firsts(), (std::vector<bool>{true, false, true, true}));
  mgr_->deleteScheduledClassLocalOnly("nope");
  EXPECT_EQ(count(), 4);
  // Editing a listed class starts from its values.
  mgr_->setDefaultClassSettingsByClassID("c6");
  EXPECT_EQ(mgr_->defaultClassSettings()->classID(), "c6");
  EXPECT_EQ(mgr_->defaultClassSettings()->startTime(), noon("2024-05-01", 20));
  EXPECT_FALSE(mgr_->defaultClassSettings()->isFirstClassOneDay());

  // A full reload starts over; a refused one keeps the list and shows why.
  listPage(false, json::array({booked("n1", noon("2024-06-01"))}), 1);
  EXPECT_EQ(firsts(), (std::vector<bool>{true}));
  apitest::server().script("POST", kList, reply(911));
  mgr_->refreshClassList(false);
  ASSERT_TRUE(qortest::waitFor([&] { return toasts_.size() == 1; }));
  EXPECT_EQ(toasts_[0], QString::fromUtf8("无操作权限"));
  EXPECT_EQ(count(), 1);
  // A reply whose data is not a list changes nothing.
  apitest::server().script("POST", kList, reply(200, R"({"data":{"id":"x"}})"));
  mgr_->refreshClassList(false);
  ASSERT_TRUE(qortest::waitFor([&] { return apitest::server().countFor(kList) == 5; }));
  EXPECT_FALSE(qortest::waitFor([&] { return count() != 1; }, 300));
}

TEST_F(ClassSchedule, ServerValueMapping) {
  struct Row {
    const char* text;
    int scene, music, screen, resolution;
  };
  const Row rows[] = {{"0", 0, 0, 0, 2}, {"1", 1, 1, 2, 2}, {"2", 0, 0, 2, 2}, {"RESOLUTION_480P", 0, 0, 2, 0},
                      {"RESOLUTION_720P", 0, 0, 2, 1}, {"", 0, 0, 2, 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(Mgr::sceneFromText(r.text), r.scene);
    EXPECT_EQ(Mgr::musicFromText(r.text), r.music);
    EXPECT_EQ(Mgr::screenFromText(r.text), r.screen);
    EXPECT_EQ(Mgr::resolutionFromText(r.text), r.resolution);
  }
  EXPECT_EQ(Mgr::resolutionToText(0), "RESOLUTION_480P");
  EXPECT_EQ(Mgr::resolutionToText(1), "RESOLUTION_720P");
  EXPECT_EQ(Mgr::resolutionToText(2), "RESOLUTION_1080P");
  EXPECT_EQ(Mgr::resolutionToText(7), "RESOLUTION_1080P");
}

TEST_F(ClassSchedule, CreateEditDeleteAnswersAndToasts) {
  struct Case {
    const char* name;
    int op;  // 0 create, 1 edit, 2 delete
    int status;
    bool success;
    const char* toast;  // "" none
  };
  const Case cases[] = {
      {"create ok", 0, 200, true, ""},
      {"create over the limit", 0, 969, false, "预约教室数量已达上限，您最多可预约100个教室"},
      {"edit open class", 1, 971, false, "当前教室已开放，预约信息不可编辑"},
      {"edit ok", 1, 200, true, ""},
      {"delete unknown", 2, 4242, false, "未知错误，错误码: 4242"},
      {"delete ok", 2, 200, true, ""},
  };
  QSignalSpy created(mgr_.get(), &Mgr::classCreateResponded);
  QSignalSpy edited(mgr_.get(), &Mgr::classEditResponded);
  QSignalSpy deleted(mgr_.get(), &Mgr::classDeleteResponded);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toasts_.clear();
    QSignalSpy* spy = c.op == 0 ? &created : c.op == 1 ? &edited : &deleted;
    spy->clear();
    // The toast comes before the false answer of create and edit, after it
    // for delete.
    int toastsAtAnswer = -1;
    auto conn = QObject::connect(mgr_.get(), c.op == 0 ? &Mgr::classCreateResponded
                                             : c.op == 1 ? &Mgr::classEditResponded
                                                         : &Mgr::classDeleteResponded,
                                 [&](bool) { toastsAtAnswer = toasts_.size(); });
    const std::string path = c.op == 0 ? kCreate : c.op == 1 ? kUpdate : kDelete;
    apitest::server().script("POST", path, reply(c.status));
    if (c.op == 0) mgr_->createScheduledClass(1, 0, 0, 1, "Maths", 1717236000000LL, true, 3600000, false);
    else if (c.op == 1) mgr_->editScheduledClass("c9", 0, 1, 2, 2, "Physics", 1717236000000LL, false, 1800000, true);
    else mgr_->deleteScheduledClass("c9");
    ASSERT_TRUE(qortest::waitFor([&] { return spy->count() == 1; }));
    QObject::disconnect(conn);
    EXPECT_EQ(spy->at(0).at(0).toBool(), c.success);
    if (*c.toast) {
      ASSERT_TRUE(qortest::waitFor([&] { return toasts_.size() == 1; }));
      EXPECT_EQ(toasts_[0], QString::fromUtf8(c.toast));
      EXPECT_EQ(toastsAtAnswer, c.op == 2 ? 0 : 1);
    } else {
      EXPECT_TRUE(toasts_.isEmpty());
    }
  }
  EXPECT_EQ(lastBody(kCreate), (json{{"scene", "1"}, {"music", "0"}, {"screen", "0"}, {"resolutionType", "RESOLUTION_720P"},
                                     {"title", "Maths"}, {"startTime", 1717236000000LL}, {"noLimit", 1},
                                     {"duration", 3600000}, {"follow", 0}}));
  const json edit = lastBody(kUpdate);
  EXPECT_EQ(edit.value("id", ""), "c9");
  EXPECT_EQ(edit.value("screen", ""), "2");
  EXPECT_EQ(edit.value("resolutionType", ""), "RESOLUTION_1080P");
  EXPECT_EQ(edit.value("follow", -1), 1);
  EXPECT_EQ(lastBody(kDelete), (json{{"id", "c9"}}));
}

TEST_F(ClassSchedule, ProposedSettingsAndAbilities) {
  const std::string full =
      R"({"setting":{"scene":"1","music":"1","screen":"0","resolutionType":"RESOLUTION_480P","follow":1,"noLimit":1,)"
      R"("duration":5400000,"title":"Proposed"},"permission":{"resolutionType":["RESOLUTION_480P",7,"RESOLUTION_720P","X"]}})";
  QSignalSpy answered(mgr_.get(), &Mgr::classSettingsAndAbilityResponded);
  QLClassInfoItem* t = mgr_->defaultClassSettings();
  t->setStartTime(99);

  // Booking: the template and the abilities.
  apitest::server().script("POST", kSetting, reply(200, full));
  mgr_->requestScheduledClassConfig(Mgr::Reason_Booking);
  ASSERT_TRUE(qortest::waitFor([&] { return answered.count() == 1; }));
  EXPECT_EQ(answered.at(0).at(0).toInt(), Mgr::Reason_Booking);
  EXPECT_EQ(lastBody(kSetting), (json{{"qkcTypeCode", 1003}}));
  EXPECT_EQ(t->optimizeType(), Mgr::OptimizedMusic);
  EXPECT_EQ(t->audioType(), Mgr::AudioMusic);
  EXPECT_EQ(t->screenType(), Mgr::ScreenVertical);
  EXPECT_EQ(t->resolutionType(), Mgr::Resolution_480p);
  EXPECT_TRUE(t->inherited());
  EXPECT_TRUE(t->noLimited());
  EXPECT_EQ(t->classDuration(), 5400000);
  EXPECT_TRUE(t->containsClassName());
  EXPECT_EQ(t->className(), "Proposed");
  EXPECT_EQ(t->startTime(), 0);
  EXPECT_EQ(mgr_->classAbilityResolution(), (QList<int>{0, 1, 2}));

  // Editing: only the abilities change.
  apitest::server().script("POST", kSetting, reply(200, R"({"setting":{"scene":"0","music":"0","screen":"1",)"
                                                  R"("resolutionType":"RESOLUTION_720P","follow":0,"noLimit":0,)"
                                                  R"("duration":1},"permission":{"resolutionType":["RESOLUTION_720P"]}})"));
  mgr_->requestScheduledClassConfig(Mgr::Reason_Edit, false);
  ASSERT_TRUE(qortest::waitFor([&] { return answered.count() == 2; }));
  EXPECT_EQ(answered.at(1).at(0).toInt(), Mgr::Reason_Edit);
  EXPECT_EQ(lastBody(kSetting), (json{{"qkcTypeCode", 1000}}));
  EXPECT_EQ(t->className(), "Proposed");
  EXPECT_EQ(t->classDuration(), 5400000);
  EXPECT_EQ(mgr_->classAbilityResolution(), (QList<int>{1}));

  // Incomplete or wrong-typed replies, refusals and network failures leave
  // everything; only a network failure shows the application's toast.
  struct Bad {
    const char* name;
    qortest::AppReply r;
    int appToasts;
  };
  qortest::AppReply noPermission = reply(200, R"({"setting":{"scene":"1","music":"1","screen":"0",)"
                                              R"("resolutionType":"RESOLUTION_480P","follow":1,"noLimit":1,"duration":5}})");
  qortest::AppReply stringDuration = reply(200, R"({"setting":{"scene":"1","music":"1","screen":"0",)"
                                                R"("resolutionType":"RESOLUTION_480P","follow":1,"noLimit":1,"duration":"5"},)"
                                                R"("permission":{"resolutionType":[]}})");
  qortest::AppReply refused = reply(905);
  qortest::AppReply network;
  network.status = 502;  // no usable reply: status 0
  const Bad bads[] = {{"no permission", noPermission, 0},
                      {"duration as text", stringDuration, 0},
                      {"refused", refused, 0},
                      {"network", network, 1}};
  for (const auto& b : bads) {
    SCOPED_TRACE(b.name);
    appToasts_.clear();
    apitest::server().script("POST", kSetting, b.r);
    const size_t sent = apitest::server().countFor(kSetting);
    mgr_->requestScheduledClassConfig(Mgr::Reason_Create);
    ASSERT_TRUE(qortest::waitFor([&] { return apitest::server().countFor(kSetting) == sent + 1; }));
    if (b.appToasts) {
      ASSERT_TRUE(qortest::waitFor([&] { return appToasts_.size() == 1; }));
      EXPECT_EQ(appToasts_[0], QString::fromUtf8("网络异常,请稍后重试"));
    } else {
      EXPECT_FALSE(qortest::waitFor([&] { return answered.count() > 2 || !appToasts_.isEmpty(); }, 300));
    }
    EXPECT_EQ(answered.count(), 2);
    EXPECT_EQ(t->className(), "Proposed");
    EXPECT_EQ(mgr_->classAbilityResolution(), (QList<int>{1}));
    EXPECT_TRUE(toasts_.isEmpty());
  }
}

TEST_F(ClassSchedule, QrCodeOfAClassLink) {
  const QString link = "https://join.example/class/8800?code=a1b2";
  const QString fileUrl = mgr_->encodeAndReturnQRCodePath(link);
  const QString path = QUrl(fileUrl).toLocalFile();
  ASSERT_FALSE(path.isEmpty()) << fileUrl.toStdString();
  EXPECT_EQ(path, QLCache::appDataPath + "/temp/" +
                      QCryptographicHash::hash(link.toLocal8Bit(), QCryptographicHash::Md5).toHex() + ".png");
  // Written by the picture's alpha channel (WebP with, JPEG without),
  // whatever the name says.
  const QImage encoded = QZXing::encodeData(link, QZXing::EncoderFormat_QR_CODE, QSize(240, 240),
                                            QZXing::EncodeErrorCorrectionLevel_L, false, false);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray head = f.read(12);
  f.close();
  if (encoded.hasAlphaChannel()) EXPECT_TRUE(head.startsWith("RIFF") && head.mid(8, 4) == "WEBP");
  else EXPECT_TRUE(head.startsWith("\xFF\xD8\xFF"));
  const QImage image(path);
  ASSERT_EQ(image.size(), QSize(240, 240));
  QZXing decoder;
  decoder.setDecoder(QZXing::DecoderFormat_QR_CODE);
  EXPECT_EQ(decoder.decodeImage(image), link);
  // The same link: the same file, written again.
  QFile::remove(path);
  EXPECT_EQ(mgr_->encodeAndReturnQRCodePath(link), fileUrl);
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_NE(mgr_->encodeAndReturnQRCodePath(link + "x"), fileUrl);
}

}  // namespace schedtest
