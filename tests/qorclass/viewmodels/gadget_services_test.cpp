// Late joiners, cloud storage windows, media players and the page services
// of the web tools' view model: recover messages from the join's lists, the
// teacher's window operations carried to a student's model frame by frame,
// the 300 ms rule on the client clock, downloads from the loopback
// application server and the status reports.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <filesystem>

#include "qorbasekits/utils/QLClock.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"
#include "qorclass/viewmodels/gadget_rig.h"

namespace {

using gadgettest::Rig;
using gadgettest::startQuery;
using gadgettest::SignalLog;
using json = nlohmann::json;

// ---- Late joiners

TEST(GadgetRecovery, RecoverListsStartMessagesAndClosing) {
  Rig teacher(1);
  teacher.recover[3] = {7001};
  const json first = startQuery(teacher.vm, teacher.vm.getGadgetCallerUrl(3));
  EXPECT_EQ(first["a"], "sr");
  EXPECT_EQ(first["wid"], 7001);
  EXPECT_EQ(first["c"], "mq");
  EXPECT_EQ(first["b"], 0);
  EXPECT_TRUE(first.contains("local"));
  const json second = startQuery(teacher.vm, teacher.vm.getGadgetCallerUrl(3));
  EXPECT_EQ(second["a"], "in");
  EXPECT_EQ(second["wid"], 8891);
  // A listener address consumes a window id as well; types past 4 get no "c".
  teacher.recover[5] = {7100, 7101};
  const json cs = startQuery(teacher.vm, teacher.vm.getGadgetListenerUrl(5));
  EXPECT_EQ(cs["wid"], 7101);
  EXPECT_FALSE(cs.contains("c"));
  EXPECT_EQ(teacher.recover[5].size(), 1u);
  teacher.recover[2] = {0};  // a zero id recovers nothing
  EXPECT_EQ(teacher.vm.packGadgetRecoverJsonToJS(2), QString());
  EXPECT_EQ(teacher.vm.packGadgetRecoverJsonToJS(4), QString());

  Rig student(2);
  EXPECT_EQ(student.vm.packGadgetStartJsonToJSListener(1), QString());  // nothing stored: an empty text packed
  const QString start = QString::fromUtf8(R"({"a":"st","c":"cd","p":{"left":9},"remote":{"uid":"1201"},"wid":8889})");
  student.vm.receiveTeacherData(start, Rig::kTeacher);
  const json listener = json::parse(student.vm.packGadgetStartJsonToJSListener(1).toStdString());
  EXPECT_EQ(listener["p"]["left"], 9);
  EXPECT_EQ(listener["remote"]["uid"], "1201");
  EXPECT_EQ(listener["local"]["lessonId"], "L9");

  // A page closing its own window: "self" true removes the stored message.
  SignalLog log(student.vm);
  student.vm.recvJsDataAndSendOut(R"({"c":"cd","a":"cw","wid":8889,"p":{"self":0}})");
  student.vm.recvJsDataAndSendOut(R"({"c":"cd","a":"cw","wid":8889,"p":{"self":false}})");
  EXPECT_TRUE(student.vm.recvDataMap().contains(1));
  student.vm.recvJsDataAndSendOut(R"({"c":"cd","a":"cw","wid":8889,"p":{"self":true}})");
  EXPECT_FALSE(student.vm.recvDataMap().contains(1));
  EXPECT_EQ(log.joined(), "transmitJSData transmitJSData closeGadgetWindow(1,8889) transmitJSData");

  // A new join starts from nothing: the next start opens the window again.
  student.vm.receiveTeacherData(R"({"c":"rp","a":"st"})", Rig::kTeacher);
  log.clear();
  student.vm.resetRecvData();
  EXPECT_TRUE(student.vm.recvDataMap().isEmpty());
  student.vm.receiveTeacherData(R"({"c":"rp","a":"st"})", Rig::kTeacher);
  EXPECT_EQ(log.joined(), "openResponderListener(2) transmitSyncData");
}

// ---- Cloud storage windows and media players between two models

// The teacher's frames handed to a student's model as received messages.
void gsCarry(Rig& from, Rig& to, qint64 sender = Rig::kTeacher) {
  for (const auto& f : from.sink->frames())
    to.vm.receiveTeacherData(QString::fromUtf8(f.bytes.data(), static_cast<int>(f.bytes.size())), sender);
  from.sink->clear();
}

TEST(GadgetCloudStorage, WindowOperationsRoundTrip) {
  Rig student(2);
  Rig teacher(1);  // the last one made sends (its frames, its envelope)
  SignalLog log(student.vm);
  struct Case {
    const char* name;
    std::function<void()> send;
    const char* arrives;
  };
  auto& t = teacher.vm;
  const std::vector<Case> cases = {
      {"show", [&] { t.showCloudstorageWin(41); }, "show(41) transmitSyncData"},
      {"hide", [&] { t.hideCloudstorageWin(41); }, "hide(41) transmitSyncData"},
      {"close", [&] { t.closeCloudstorageWin(41); }, "close(41) transmitSyncData"},
      {"page 0 is sent as 1", [&] { t.gotoPageTeacherCloudstorageWin(41, 0); }, "page(41,0) transmitSyncData"},
      {"page 4", [&] { t.gotoPageTeacherCloudstorageWin(41, 4); }, "page(41,4) transmitSyncData"},
      {"maximise", [&] { t.maximizedCloudstorageWin(41, true, 0.1, 0.2, 0.5, 0.5); },
       "scale(41,0,0.1,0.2,0.5,0.5) transmitSyncData"},
      {"resize", [&] { t.resizeCloudstorageWin(41, 0.1, 0.2, 0.3, 0.4); }, "scale(41,0,0.1,0.2,0.3,0.4) transmitSyncData"},
      {"move", [&] { t.moveCloudstorageWin(41, 0.1, 0.2, 0.3, 0.4); }, "move(41,0.1,0.2,0.3,0.4) transmitSyncData"},
      {"move with width 0", [&] { t.moveCloudstorageWin(41, 0.1, 0.2, 0, 0.4); }, "transmitSyncData"},
      {"pause without a position", [&] { t.syncMediaPlayerOperation(41, "pause", -1); }, "media(41,pause,-1) transmitSyncData"},
      {"play at 1500", [&] { t.syncMediaPlayerOperation(41, "play", 1500); }, "media(41,play,1500) transmitSyncData"},
  };
  teacher.paint = true;
  for (const auto& c : cases) {
    log.clear();
    c.send();
    ASSERT_EQ(teacher.sink->frames().size(), 1u) << c.name;
    gsCarry(teacher, student);
    EXPECT_EQ(log.joined().toStdString(), c.arrives) << c.name;
  }
  // What the frames hold.
  t.maximizedCloudstorageWin(5, true, 0, 0, 1, 1);
  t.maximizedCloudstorageWin(5, false, 0, 0, 1, 1);
  t.syncMediaPlayerOperation(5, "pause", -1);
  const auto frames = teacher.sink->frames();
  ASSERT_EQ(frames.size(), 3u);
  const json max = json::parse(frames[0].bytes), restore = json::parse(frames[1].bytes), pause = json::parse(frames[2].bytes);
  EXPECT_EQ(max["p"]["type"], 2);
  EXPECT_EQ(restore["p"]["type"], 1);
  EXPECT_TRUE(max["p"]["ratio"].is_number_integer());
  EXPECT_EQ(max["p"]["ratio"], 0);
  EXPECT_FALSE(pause["p"].contains("progress"));
  EXPECT_TRUE(pause.contains("local") && pause.contains("remote"));  // both envelopes
  teacher.sink->clear();

  // Without paint authority the window operations send nothing; media sync
  // does not ask for it.
  teacher.paint = false;
  t.showCloudstorageWin(1);
  t.gotoPageTeacherCloudstorageWin(1, 1);
  t.sendCloudDiskProtocol(1, 0, 0, 1, 1);
  EXPECT_TRUE(teacher.sink->frames().empty());
}

TEST(GadgetCloudStorage, ReceivedOperationsReadTheirDefaults) {
  Rig student(2);
  SignalLog log(student.vm);
  struct Case {
    const char* message;
    qint64 sender;
    const char* expect;
  };
  const std::vector<Case> cases = {
      {R"({"c":"cs","a":"rw","wid":7,"p":{"tx":1,"ty":2,"tWidth":3,"tHeight":4}})", Rig::kTeacher,
       "scale(7,0.6,1,2,3,4) transmitSyncData"},
      {R"({"c":"cs","a":"rw","wid":7,"p":{"ratio":0,"tx":1,"ty":2,"tWidth":3}})", Rig::kTeacher,
       "scale(7,0,0,0,0,0) transmitSyncData"},
      {R"({"c":"cs","a":"ct","wid":7})", Rig::kTeacher, "page(7,0) transmitSyncData"},
      {R"({"c":"cs","a":"ct","wid":7,"p":{"page":1}})", Rig::kTeacher, "page(7,0) transmitSyncData"},
      {R"({"c":"cs","a":"mv","wid":7,"p":{"tx":1,"ty":2,"tWidth":3,"tHeight":0}})", Rig::kTeacher, "transmitSyncData"},
      {R"({"c":"cs","a":"sw"})", Rig::kTeacher, ""},  // no window id
      {R"({"c":"media","a":"sy","p":{}})", Rig::kTeacher, "media(-1,,-1) transmitSyncData"},
      // Only the teacher, the assistant or a paint-authority holder.
      {R"({"c":"cs","a":"sw","wid":7})", Rig::kStudent, ""},
      {R"({"c":"media","a":"sy","wid":7,"p":{"type":"play"}})", Rig::kStudent, ""},
      {R"({"c":"cs","a":"hw","wid":7})", Rig::kPainter, "hide(7) transmitSyncData"},
      {R"({"c":"cs","a":"hw","wid":7})", Rig::kAssistant, "hide(7) transmitSyncData"},
  };
  for (const auto& c : cases) {
    log.clear();
    student.vm.receiveTeacherData(QString::fromUtf8(c.message), c.sender);
    EXPECT_EQ(log.joined().toStdString(), c.expect) << c.message;
  }
  Rig teacher(1);
  SignalLog tlog(teacher.vm);
  teacher.vm.recvStudentData(R"({"c":"cs","a":"sw","wid":7})", Rig::kStudent);
  teacher.vm.recvStudentData(R"({"c":"cs","a":"ou","p":{}})", Rig::kTeacher);  // no window id: nothing opened
  EXPECT_EQ(tlog.joined(), "transmitSyncData");
}

TEST(GadgetCloudStorage, PageOpeningsTheRuleAndTheResend) {
  Rig student(2);
  Rig teacher(1);
  teacher.paint = true;
  SignalLog log(teacher.vm);
  QVariant map;
  QObject::connect(&student.vm, &WebNativeProtocolViewModel::cloudDiskSourceListOpened,
                   [&map](const QVariant& m, bool, qlonglong) { map = m; });
  const QString open = QString::fromUtf8(
      R"({"c":"cs","a":"ou","b":1,"p":{"type":"pdf","sourceId":"c-1","sourceName":"课件","sourceList":["u1","u2"],"w":800,"h":null}})");

  // Nothing opened yet: nothing to re-send.
  teacher.vm.sendCloudDiskProtocol(9, 0, 0, 1, 1);
  EXPECT_TRUE(teacher.sink->frames().empty());

  QLClock::freeze(1765000000000ull);
  teacher.vm.recvJsDataAndSendOut(open);
  QLClock::advance(299);
  teacher.vm.recvJsDataAndSendOut(open);  // dropped entirely
  QLClock::advance(1);
  teacher.vm.recvJsDataAndSendOut(open, true);  // 300 ms after the accepted one
  QLClock::unfreeze();
  EXPECT_EQ(log.joined(), "cloudDiskSourceListOpened(0,0) transmitJSData openOuterCloudDiskSourceList() transmitJSData");
  EXPECT_TRUE(teacher.sink->frames().empty());  // never relayed
  ASSERT_EQ(teacher.reports.size(), 2u);
  EXPECT_EQ(teacher.reports[0], std::make_pair(true, QString("c-1")));

  // The class window placed it: the opening goes to the class with its
  // window id and geometry, and opens there synchronised.
  teacher.vm.sendCloudDiskProtocol(9, 0.1, 0.2, 0.5, 0.7);
  ASSERT_EQ(teacher.sink->frames().size(), 1u);
  const json sent = json::parse(teacher.sink->frames()[0].bytes);
  EXPECT_EQ(sent["wid"], 9);
  EXPECT_EQ(sent["p"]["ratio"], 0.6);
  gsCarry(teacher, student);
  const QVariantMap m = map.toMap();
  EXPECT_EQ(m["wid"].toLongLong(), 9);
  EXPECT_EQ(m["sourceName"].toString(), QString::fromUtf8("课件"));
  EXPECT_EQ(m["w"].toInt(), 800);
  EXPECT_EQ(m["h"].toInt(), 0);
  EXPECT_EQ(m["tWidth"].toDouble(), 0.5);
  EXPECT_EQ(m["sourceList"].userType(), qMetaTypeId<QStringList>());
  EXPECT_EQ(m["sourceList"].toStringList(), QStringList({"u1", "u2"}));

  // A list with a non-string element ends the opening: nothing raised.
  map = QVariant();
  student.vm.receiveTeacherData(R"({"c":"cs","a":"ou","wid":3,"p":{"type":"a","sourceId":"b","sourceName":"c","sourceList":["x",5]}})",
                                Rig::kTeacher);
  EXPECT_FALSE(map.isValid());
}

// ---- Page services

class GadgetServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    auto cas = ssl.caCertificates();
    cas += QSslCertificate::fromPath(QString::fromStdString(qortest::AppServer::caFile()));
    ssl.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(ssl);
  }
  void SetUp() override { dir_ = QString::fromStdString(hxtest::makeTempDir("gadgetdl")); }
  void TearDown() override { std::filesystem::remove_all(dir_.toStdString()); }
  QString dir_;
  qortest::AppServer server_;
};

TEST_F(GadgetServices, QrPhotoLandsInTheDownloadsFolder) {
  Rig rig(2);
  rig.dataPath = dir_;
  server_.handle("GET", "/photos/", [](const hxtest::RecordedRequest&) {
    qortest::AppReply r;
    r.body = "PNG";
    r.contentType = "image/png";
    return r;
  });
  QStringList ready;
  QObject::connect(&rig.vm, &WebNativeProtocolViewModel::qrcodePhotoReady, [&](const QString& f) { ready << f; });
  auto upload = [&](const std::string& address) {
    const json m = {{"c", "qr"}, {"a", "ou"}, {"p", {{"sourceId", address}}}};
    rig.vm.recvJsDataWithQRCodeInfo(QString::fromStdString(m.dump()));
  };
  upload(server_.url("/photos/a.png"));
  ASSERT_TRUE(qortest::waitFor([&] { return ready.size() == 1; }, 20000));
  EXPECT_EQ(QFileInfo(ready[0]).absolutePath(), QDir(dir_ + "/downloads").absolutePath());
  upload(server_.url("/photos/p%2F..%2F..%2Fx.png"));
  ASSERT_TRUE(qortest::waitFor([&] { return ready.size() == 2; }, 20000));
  EXPECT_EQ(QFileInfo(ready[1]).absolutePath(), QDir(dir_ + "/downloads").absolutePath());
  upload("file:///etc/passwd");  // refused by the downloader
  rig.vm.recvJsDataWithQRCodeInfo(R"({"c":"qr","a":"ou","p":{"sourceId":7}})");  // logged, nothing
  qortest::drainEvents(50);
  EXPECT_EQ(ready.size(), 2);
  EXPECT_FALSE(QFileInfo::exists(dir_ + "/x.png"));

  // The avatar goes to whoever keeps it.
  SignalLog log(rig.vm);
  rig.vm.recvJsDataWithQRCodeAvatarInfo(R"({"c":"pu","a":"ou","p":{"sourceId":"https://a/b.png"}})");
  rig.vm.recvJsDataWithQRCodeAvatarInfo(R"({"c":"qr","a":"ou","p":{"sourceId":"https://a/c.png"}})");
  EXPECT_EQ(log.joined(), "avatar(https://a/b.png)");
  // The start messages of the upload pages.
  EXPECT_EQ(json::parse(rig.vm.packQRCodeJson(true).toStdString())["remote"]["uid"], "1201");
  const json avatar = json::parse(rig.vm.getQRCodeUploadAvatarUrl().toStdString());
  EXPECT_EQ(avatar["c"], "pu");
  EXPECT_EQ(avatar["wid"], 8888);
}

TEST_F(GadgetServices, PageDownloadsByRole) {
  qortest::AppReply file;
  file.body = "PDF";
  file.contentType = "application/pdf";
  server_.script("GET", "/files/a.pdf", file);
  server_.script("GET", "/files/b.pdf", file);
  const std::string req = json({{"c", "ct"}, {"a", "df"}, {"p", {{"sourceList", {server_.url("/files/a.pdf")}}}}}).dump();
  for (int role : {3, 2}) {
    Rig rig(role);
    rig.dataPath = dir_ + "/r" + QString::number(role);
    rig.vm.recvJsDataAndSendOut(QString::fromStdString(req));
    // A non-string element ends the request; what started goes on.
    rig.vm.recvJsDataAndSendOut(QString::fromStdString(
        json({{"c", "ct"}, {"a", "df"}, {"p", {{"sourceList", {server_.url("/files/b.pdf"), 5}}}}}).dump()));
    if (role == 3) {
      qortest::drainEvents(50);
      EXPECT_FALSE(QDir(rig.dataPath + "/downloads").exists());  // an assistant's request is ignored
      continue;
    }
    EXPECT_TRUE(qortest::waitFor([&] {
      return QFileInfo::exists(rig.dataPath + "/downloads/a.pdf") && QFileInfo::exists(rig.dataPath + "/downloads/b.pdf");
    }, 20000));
  }
}

TEST(GadgetStatusReports, LogoutAndKickOut) {
  Rig rig(2);
  const char* reports[] = {
      R"({"c":"x","a":"te","p":{"status":867}})",
      R"({"c":"x","a":"te","p":{"status":869}})",
      R"({"c":"x","a":"te","p":{"status":870,"msg":{"ip":"1.2.3.4","deviceName":"pc","kickTime":5}}})",
      R"({"c":"x","a":"te","p":{"status":871,"msg":{"ip":"1.2.3.4","deviceName":"pc","kickTime":1765000000000}}})",
      R"({"c":"x","a":"te","p":{"status":871,"msg":{"ip":"1.2.3.4","deviceName":"pc"}}})",
      R"({"c":"x","a":"te","p":{"status":"867"}})",
      R"({"c":"x","a":"te","p":{"status":868}})",
  };
  for (const char* r : reports) rig.vm.recvJsDataAndSendOut(QString::fromUtf8(r));
  EXPECT_EQ(rig.logouts, 1);
  ASSERT_EQ(rig.kicks.size(), 4u);
  for (const auto& k : rig.kicks) EXPECT_EQ(k.param, "sdk/kick");
  EXPECT_EQ(rig.kicks[0].ip, "");
  EXPECT_EQ(rig.kicks[1].ip, "");  // 870 takes no details
  EXPECT_EQ(rig.kicks[2].ip, "1.2.3.4");
  EXPECT_EQ(rig.kicks[2].device, "pc");
  EXPECT_EQ(rig.kicks[2].time, 1765000000000);
  EXPECT_EQ(rig.kicks[3].device, "");  // without kickTime: empty details
  EXPECT_EQ(rig.kicks[3].time, 0);
}

// Numbers that do not fit the field they are read into (past the integer
// types, or a fraction below zero for an unsigned window id) drop the message
// as a bad field; a sender without the right is dropped before any field of
// its message is read.
TEST(GadgetBadNumbers, OutOfRangeFieldsDropTheMessage) {
  struct Case {
    const char* message;
    qint64 sender;  // 0: from the page
    const char* expect;
    int refused;  // bad fields counted
  };
  const std::vector<Case> cases = {
      {R"({"c":"cs","a":"ct","wid":7,"p":{"page":-2147483648}})", Rig::kTeacher, "", 1},
      {R"({"c":"cs","a":"ct","wid":7,"p":{"page":-2147483647}})", Rig::kTeacher, "page(7,-2147483648) transmitSyncData", 0},
      {R"({"c":"cs","a":"ct","wid":7,"p":{"page":1e300}})", Rig::kTeacher, "", 1},
      {R"({"c":"cs","a":"sw","wid":1e300})", Rig::kTeacher, "", 1},
      {R"({"c":"cs","a":"hw","wid":-1e19})", Rig::kTeacher, "", 1},
      {R"({"c":"cs","a":"cw","wid":9.3e18})", Rig::kTeacher, "", 1},
      {R"({"c":"cs","a":"ou","wid":1e300,"p":{}})", Rig::kTeacher, "", 1},
      {R"({"c":"media","a":"sy","wid":7,"p":{"type":"play","progress":1e300}})", Rig::kTeacher, "", 1},
      {R"({"c":"media","a":"sy","wid":7.9,"p":{"type":"play","progress":-2.5}})", Rig::kTeacher,
       "media(7,play,-2) transmitSyncData", 0},
      // No right: nothing of the message is read.
      {R"({"c":"cs","a":"sw","wid":1e300})", Rig::kStudent, "", 0},
      {R"({"c":"media","a":"sy","wid":1e300})", 4444, "", 0},
      // From the page.
      {R"({"c":"mq","a":"cw","wid":-1.5,"p":{"self":1}})", 0, "transmitJSData", 1},
      {R"({"c":"mq","a":"cw","wid":8891,"p":{"self":1e300}})", 0, "transmitJSData", 1},
      {R"({"c":"mq","a":"rw","wid":1e300,"p":{"pc":{"tx":1,"ty":2,"tWidth":3,"tHeight":4}}})", 0, "transmitJSData", 1},
      {R"({"c":"x","a":"te","p":{"status":1e300}})", 0, "transmitJSData", 1},
      {R"({"c":"x","a":"te","p":{"status":871,"msg":{"ip":"i","deviceName":"d","kickTime":1e300}}})", 0,
       "transmitJSData", 1},
  };
  for (const auto& c : cases) {
    Rig rig(c.sender == 0 ? 1 : 2);
    SignalLog log(rig.vm);
    const uint64_t before = qljson::badFieldCount();
    const QString text = QString::fromUtf8(c.message);
    if (c.sender == 0) rig.vm.recvJsDataAndSendOut(text);
    else rig.vm.receiveTeacherData(text, c.sender);
    EXPECT_EQ(log.joined().toStdString(), c.expect) << c.message;
    EXPECT_EQ(qljson::badFieldCount() - before, static_cast<uint64_t>(c.refused)) << c.message;
    EXPECT_TRUE(rig.kicks.empty()) << c.message;
    EXPECT_EQ(rig.logouts, 0) << c.message;
  }
}

}  // namespace
