// Class pictures: each picture pair the library's monitor reports is sent to
// the loopback upload server as two multipart parts and then deleted; pairs
// that cannot be sent are deleted too.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>
#include <thread>

#include "qorclass/api/QLHttpApi.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/mgrs/QLMonitorMgr.h"
#include "support/test_paths.h"

namespace monitor_test {

const std::string kUploadPath = std::string(qortest::AppServer::kUpload) + "monitor/upload";

class PictureMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();  // first: the API reads the server's deployment
    api_ = std::make_shared<QLHttpApi>();
    apitest::server().script("POST", kUploadPath, apitest::ok());
    dir_ = QString::fromStdString(hxtest::makeTempDir("monitor"));
    session_->setSessionId(8001);
    session_->setLessonId("L-3");
    session_->setSchoolId("school-5");
    QLMonitorMgr::Sources s;
    s.session = [this] { return session_; };
    s.api = [this] { return api_; };
    s.identity = [] { return QLMonitorMgr::Identity{"app-9", 77}; };
    QLMonitorMgr::setSources(s);
  }
  void TearDown() override { QLMonitorMgr::setSources({}); }
  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(dir_ + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }

  QString dir_;
  std::shared_ptr<QLClassroomSession> session_ = std::make_shared<QLClassroomSession>(nullptr);
  std::shared_ptr<QLHttpApi> api_;
  std::shared_ptr<QLMonitorMgr> mgr_ = std::make_shared<QLMonitorMgr>();
};

TEST_F(PictureMonitor, PairIsUploadedAsTwoPartsAndDeleted) {
  const QByteArray picture(3000, 'P'), thumb(200, 't');
  const QString p = write("monitor1.jpg", picture), t = write("thumb_monitor0.jpg", thumb);
  mgr_->onSnapshot(p.toStdString(), t.toStdString());
  EXPECT_FALSE(QFileInfo::exists(p));
  EXPECT_FALSE(QFileInfo::exists(t));
  ASSERT_TRUE(qortest::waitFor([] { return apitest::server().countFor(kUploadPath) == 1; }));
  const auto r = apitest::server().requestsFor(kUploadPath)[0];
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].name, "qorle_file_1");
  EXPECT_EQ(r.files[0].filename, "qorle_file_1");
  EXPECT_EQ(r.files[0].contentType, "image/jpeg");
  EXPECT_EQ(r.files[0].content, picture.toStdString());
  EXPECT_EQ(r.files[1].name, "qorle_file_2");
  EXPECT_EQ(r.files[1].filename, "qorle_file_2");
  EXPECT_EQ(r.files[1].contentType, "image/jpeg");
  EXPECT_EQ(r.files[1].content, thumb.toStdString());
  QStringList keys;
  const QUrlQuery q(QString::fromStdString(r.query));
  for (const auto& item : q.queryItems()) keys << item.first;
  EXPECT_EQ(keys, (QStringList{"appId", "uid", "orgId", "sessionId", "lessonId", "totalSize", "createTime"}));
  EXPECT_EQ(q.queryItemValue("appId"), "app-9");
  EXPECT_EQ(q.queryItemValue("uid"), "77");
  EXPECT_EQ(q.queryItemValue("orgId"), "school-5");
  EXPECT_EQ(q.queryItemValue("sessionId"), "8001");
  EXPECT_EQ(q.queryItemValue("lessonId"), "L-3");
  EXPECT_EQ(q.queryItemValue("totalSize"), "3000");  // the picture only
  EXPECT_GT(q.queryItemValue("createTime").toLongLong(), 0);
}

// Pairs that are not sent leave nothing behind.
TEST_F(PictureMonitor, PairsThatCannotBeSentAreDeleted) {
  struct Row {
    const char* name;
    QByteArray picture, thumb;
    bool pictureExists;
    QString school;
  };
  const Row rows[] = {
      {"empty thumbnail", QByteArray(50, 'p'), QByteArray(), true, "school-5"},
      {"empty picture", QByteArray(), QByteArray(50, 't'), true, "school-5"},
      {"missing picture", QByteArray(), QByteArray(50, 't'), false, "school-5"},
      {"no school id", QByteArray(50, 'p'), QByteArray(50, 't'), true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session_->setSchoolId(r.school);
    const QString p = r.pictureExists ? write("monitor1.jpg", r.picture) : dir_ + "/monitor1.jpg";
    const QString t = write("thumb_monitor0.jpg", r.thumb);
    mgr_->onSnapshot(p.toStdString(), t.toStdString());
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files), QStringList{});
  }
  qortest::drainEvents();
  EXPECT_EQ(apitest::server().countFor(kUploadPath), 0u);
}

// Pictures arrive on the library's monitor thread while the GUI thread
// installs the sources.
TEST_F(PictureMonitor, PairsFromTheMonitorThread) {
  const QString p1 = write("monitor1.jpg", QByteArray(100, 'a')), t1 = write("thumb_monitor0.jpg", "t");
  const QString p2 = write("monitor3.jpg", QByteArray(100, 'b')), t2 = write("thumb_monitor2.jpg", "u");
  std::thread monitorThread([&] {
    mgr_->onSnapshot(p1.toStdString(), t1.toStdString());
    mgr_->onSnapshot(p2.toStdString(), t2.toStdString());
  });
  QLMonitorMgr::Sources s;
  s.session = [session = session_] { return session; };
  s.api = [api = api_] { return api; };
  s.identity = [] { return QLMonitorMgr::Identity{"app-9", 77}; };
  QLMonitorMgr::setSources(s);
  monitorThread.join();
  ASSERT_TRUE(qortest::waitFor([] { return apitest::server().countFor(kUploadPath) == 2; }));
  EXPECT_EQ(QDir(dir_).entryList(QDir::Files), QStringList{});
}

TEST_F(PictureMonitor, StopBeforeStartOnlyLogs) {
  EXPECT_FALSE(mgr_->running());
  mgr_->stopMonitor();
  EXPECT_FALSE(mgr_->running());
  EXPECT_FALSE(mgr_->selectScreen(0));  // no library monitor on this object
}

}  // namespace monitor_test
