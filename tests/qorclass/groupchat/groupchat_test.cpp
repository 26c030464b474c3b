// The class chat's native end with the central controller, a recording call
// manager and the loopback application server (pictures, the notice edit):
// where each chat message goes, the class notice, saved photos and board
// pictures, and addresses or names that try to leave their folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <mutex>
#include <nlohmann/json.hpp>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"
#include "qorclass/groupchat/chat_rows.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "support/call_manager_fake.h"
#include "support/qt/client_log.h"
#include "support/test_paths.h"

using nlohmann::json;
using qortest::AppReply;

namespace groupchat_test {

constexpr int64_t kSession = 7001;
constexpr int64_t kTeacher = 1000;
constexpr int64_t kStudent = 2001;
// The manager's lines in the client log.
const QString kSource = QStringLiteral("QLGroupChatManager.cpp");
const std::string kEditNotice = std::string(qortest::AppServer::kImServer) + "chat-group/editNotice";

class ChatFrames : public hxtest::RecordingCallManager {
 public:
  void broadcastCustomData(const std::vector<uint8_t>& d) override {
    std::lock_guard<std::mutex> g(fmu_);
    frames_.push_back(json::parse(d.begin(), d.end(), nullptr, false));
  }
  std::vector<json> frames() const {
    std::lock_guard<std::mutex> g(fmu_);
    return frames_;
  }

 private:
  mutable std::mutex fmu_;
  std::vector<json> frames_;
};

// Everything the manager emitted or asked for.
struct Seen {
  QStringList toPage, photos, notices, drawn, progress;
  int unread = 0, saved = 0, logouts = 0;
  QStringList kicks;  // "ip|device|time"
};

class GroupChat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    auto cas = ssl.caCertificates();
    cas += QSslCertificate::fromPath(QString::fromStdString(qortest::AppServer::caFile()));
    ssl.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(ssl);
  }
  void start(int64_t me, bool joined = true) {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    QLAccount::instance()->setUid(me);
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    auto* cc = app_->classManCtlController();
    auto s = app_->getClassroomSession();
    s->setSessionId(joined ? kSession : -1);
    s->setTeacherUid(kTeacher);
    s->setCourseName("Maths");
    s->setChatGroupId("g-77");
    if (joined) {
      cc->addDelegateToCallManager();
      std::vector<int64_t> uids{kTeacher, kStudent};
      cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 2, kSession); });
      ASSERT_TRUE(qortest::waitFor([&] { return cc->currentUserDataItem() != nullptr; }));
    }
    storage_ = QString::fromStdString(hxtest::makeTempDir("chat-storage"));
    chat_ = std::make_unique<QLGroupChatManager>();
    QLGroupChatManager::Buddies b;
    b.classCtl = cc;
    b.session = s;
    b.api = app_->httpApi();
    b.sdkLogout = [this] { ++seen_.logouts; };
    b.kickOut = [this](const QString& param, const QString& ip, const QString& device, qint64 t) {
      seen_.kicks << QStringLiteral("%1|%2|%3|%4").arg(param, ip, device).arg(t);
    };
    b.storageFolder = [this] { return storage_; };
    chat_->setupBuddies(b);
    auto* c = chat_.get();
    QObject::connect(c, &QLGroupChatManager::recvDataAndSyncToJS, [this](const QString& t) { seen_.toPage << t; });
    QObject::connect(c, &QLGroupChatManager::photoUrlRefreshed, [this](const QString& t) { seen_.photos << t; });
    QObject::connect(c, &QLGroupChatManager::noticeBoardOpened, [this](const QString& t) { seen_.notices << t; });
    QObject::connect(c, &QLGroupChatManager::photoOnBlackboardDrawed, [this](const QString& t) { seen_.drawn << t; });
    QObject::connect(c, &QLGroupChatManager::updateIMFilesDownloadProgress,
                     [this](const QString& t) { seen_.progress << t; });
    QObject::connect(c, &QLGroupChatManager::unreadMsgCountChanged, [this](int n) { seen_.unread += n; });
    QObject::connect(c, &QLGroupChatManager::photoDownloaded, [this] { ++seen_.saved; });
  }
  void TearDown() override {
    chat_.reset();
    app_.reset();
    QLWebNativeCallerManager::destroyInstance();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  static QString url(const std::string& path) { return QString::fromStdString(apitest::server().url(path)); }
  static QString board(const std::string& id, const std::string& name, const QString& address) {
    json p = {{"id", id}, {"url", address.toStdString()}};
    if (!name.empty()) p["name"] = name;
    return QString::fromStdString(json{{"a", "blackboard"}, {"c", "im"}, {"p", p}}.dump());
  }
  QStringList imFiles() const { return QDir(QLGroupChatManager::imFilesFolder()).entryList(QDir::Files); }
  QStringList photoFiles() const { return QDir(storage_ + "/chatfile").entryList(QDir::Files, QDir::Name); }

  std::shared_ptr<ChatFrames> cm_ = std::make_shared<ChatFrames>();
  std::unique_ptr<QLAppController> app_;
  std::unique_ptr<QLGroupChatManager> chat_;
  QString storage_;
  Seen seen_;
};

// Where each message goes, from the page and from other members, on a
// student's client, and the debug line each leaves (bad input: dropped,
// nothing reaches anyone, one line naming the handler).
TEST_F(GroupChat, MessagesReachTheirPlaces) {
  start(kStudent);
  qortest::ClientLog clientLog;
  for (const chat_rows::Row& r : chat_rows::routingRows()) {
    SCOPED_TRACE(r.name);
    seen_ = Seen{};
    clientLog.mark();
    const size_t frames = cm_->frames().size();
    if (r.fromPage) chat_->handleTransmitJSData(r.text);
    else chat_->handleTransmitSyncData(r.text);
    EXPECT_EQ(seen_.toPage.size(), r.toPage);
    EXPECT_EQ(seen_.photos.size(), r.photos);
    EXPECT_EQ(seen_.notices.size(), r.notices);
    EXPECT_EQ(seen_.unread, r.unread);
    EXPECT_EQ(cm_->frames().size() - frames, static_cast<size_t>(r.frames));
    EXPECT_EQ(seen_.logouts, r.logouts);
    EXPECT_EQ(seen_.kicks, r.kicks);
    if (r.toPage) {
      EXPECT_EQ(seen_.toPage.first(), QString(r.text));  // the text as it came
    }
    EXPECT_EQ(clientLog.texts("DEBUG", kSource), r.debug ? QStringList{r.debug} : QStringList{});
  }
  // The chat line went to the class as typed, with the sender's envelope.
  json sent = cm_->frames().at(0);
  EXPECT_EQ(sent["remote"]["uid"], std::to_string(kStudent));
  sent.erase("remote");
  EXPECT_EQ(sent.dump(), R"({"a":"speak","c":"im","p":{"t":"hi"}})");
  EXPECT_EQ(cm_->frames().size(), 1u);
}

// The breakout room's chat on a student's client in the room with the
// teacher (the central controller's own chat manager and room manager): what
// each page and each member's line does, and the same once the room ended.
TEST_F(GroupChat, RoomChatKeepsToTheRoom) {
  start(kStudent);
  QLGroupChatManager* chat = app_->groupChatMgr();
  QSignalSpy roomPage(chat, &QLGroupChatManager::recvRoomDataAndSyncToJS);
  QSignalSpy classPage(chat, &QLGroupChatManager::recvDataAndSyncToJS);
  QSignalSpy photos(chat, &QLGroupChatManager::photoUrlRefreshed);
  QSignalSpy notices(chat, &QLGroupChatManager::noticeBoardOpened);
  enum From { ClassPage, RoomPage, Member };
  struct Row {
    const char* name;
    From from;
    const char* text;
    int roomPage, classPage, photos, frames;
  };
  auto play = [&](const Row& r) {
    SCOPED_TRACE(r.name);
    roomPage.clear();
    classPage.clear();
    photos.clear();
    notices.clear();
    const size_t frames = cm_->frames().size();
    if (r.from == ClassPage) chat->handleTransmitJSData(r.text);
    else if (r.from == RoomPage) chat->handleRoomJSData(r.text);
    else chat->handleTransmitSyncData(r.text);
    EXPECT_EQ(roomPage.size(), r.roomPage);
    EXPECT_EQ(classPage.size(), r.classPage);
    EXPECT_EQ(photos.size(), r.photos);
    EXPECT_EQ(notices.size(), 0);
    EXPECT_EQ(cm_->frames().size() - frames, static_cast<size_t>(r.frames));
  };
  app_->subClassroomMgr()->requestCreateSubRoom({QString::number(kTeacher), QString::number(kStudent)}, true);
  ASSERT_TRUE(app_->subClassroomMgr()->isCurrentUserInSubClassroom());
  const Row inRoom[] = {
      // A class page's line never passes for a room line.
      {"class page line marked as the room's", ClassPage, R"({"a":"speak","c":"im","p":{"t":"hi"},"room":1})", 0, 1, 0, 1},
      {"room page line", RoomPage, R"({"a":"speak","c":"im","p":{"t":"us"}})", 1, 0, 0, 0},
      {"room page photo", RoomPage, R"({"a":"file","c":"im","p":{"url":"https://127.0.0.1/p.png"}})", 0, 0, 1, 0},
      {"room page notice edit", RoomPage, R"({"a":"notice","c":"im","p":{"content":"x"}})", 0, 0, 0, 0},
      {"room page line of another channel", RoomPage, R"({"a":"speak","c":"mq","p":{"t":"us"}})", 0, 0, 0, 0},
      {"room page text not JSON", RoomPage, "{speak", 0, 0, 0, 0},
      {"the teacher's room line", Member, R"({"a":"speak","c":"im","p":{"t":"ok"},"room":1,"remote":{"uid":"1000"}})", 1, 0, 0, 0},
      {"a room line without its sender", Member, R"({"a":"speak","c":"im","p":{"t":"ok"},"room":1})", 0, 0, 0, 0},
      {"a room line of a member outside", Member, R"({"a":"speak","c":"im","p":{"t":"ok"},"room":1,"remote":{"uid":"2002"}})", 0, 0, 0, 0},
      {"a class line", Member, R"({"a":"speak","c":"im","p":{"t":"all"},"remote":{"uid":"2002"}})", 0, 1, 0, 0},
  };
  for (const Row& r : inRoom) play(r);
  // The class line went out without the mark.
  json sent = cm_->frames().at(0);
  sent.erase("remote");
  EXPECT_EQ(sent.dump(), R"({"a":"speak","c":"im","p":{"t":"hi"}})");

  app_->subClassroomMgr()->requestDestroySubRoom(true);
  const Row ended[] = {
      {"room page line after the end", RoomPage, R"({"a":"speak","c":"im","p":{"t":"late"}})", 0, 0, 0, 0},
      {"the teacher's room line after the end", Member,
       R"({"a":"speak","c":"im","p":{"t":"late"},"room":1,"remote":{"uid":"1000"}})", 0, 0, 0, 0},
  };
  for (const Row& r : ended) play(r);
}

TEST_F(GroupChat, PowerReachesOnlyAStudentsPage) {
  start(kTeacher);
  chat_->handleTransmitSyncData(R"({"a":"power","c":"im","p":{}})");
  EXPECT_TRUE(seen_.toPage.isEmpty());
}

// The class notice: the own page at once (local envelope), the class, and
// the server's group record; before joining nothing at all.
TEST_F(GroupChat, NoticeGoesToPageClassAndServer) {
  start(kStudent, false);
  chat_->updateNoticeContent("early");
  EXPECT_TRUE(seen_.toPage.isEmpty());
  EXPECT_TRUE(cm_->frames().empty());

  TearDown();
  seen_ = Seen{};
  start(kTeacher);
  qortest::ClientLog clientLog;
  apitest::server().script("POST", kEditNotice, apitest::ok());
  chat_->updateNoticeContent("Read p. 4");
  const std::string notice = R"({"a":"notice","b":1,"c":"im","p":{"content":"Read p. 4"},"wid":"123"})";
  ASSERT_EQ(seen_.toPage.size(), 1);
  json page = json::parse(seen_.toPage[0].toStdString());
  EXPECT_TRUE(page.contains("local"));
  page.erase("local");
  EXPECT_EQ(page.dump(), notice);
  ASSERT_EQ(cm_->frames().size(), 1u);
  json sent = cm_->frames()[0];
  sent.erase("remote");
  EXPECT_EQ(sent.dump(), notice);
  ASSERT_TRUE(qortest::waitFor([] { return apitest::server().countFor(kEditNotice) == 1; }));
  const json body = json::parse(apitest::server().requestsFor(kEditNotice)[0].body);
  EXPECT_EQ(body["groupId"], "g-77");
  EXPECT_EQ(body["notice"], "Read p. 4");
  ASSERT_TRUE(qortest::waitFor([&] { return !clientLog.texts("DEBUG", kSource).isEmpty(); }));
  EXPECT_EQ(clientLog.texts("DEBUG", kSource), QStringList{"request chat edit notice success!"});
}

// Photos are saved one at a time, in order, named after the course; one
// that cannot be fetched (404, a local address) is given up and the next
// one starts.
TEST_F(GroupChat, PhotosAreSavedOneAtATime) {
  start(kStudent);
  auto& srv = apitest::server();
  AppReply slow = apitest::reply(200, std::string(70000, 'a'));
  slow.contentType = "image/png";
  slow.delayMs = 300;
  srv.script("GET", "/photos/one.png", slow);
  srv.script("GET", "/photos/two.jpg", apitest::reply(200, "jpeg-bytes"));
  size_t twoAskedWhenOneSaved = 99;
  QObject::connect(chat_.get(), &QLGroupChatManager::photoDownloaded, [&] {
    if (seen_.saved == 1) twoAskedWhenOneSaved = srv.countFor("/photos/two.jpg");
  });
  chat_->saveLocalPhoto(url("/photos/one.png"));
  chat_->saveLocalPhoto("file:///etc/hostname");
  chat_->saveLocalPhoto(url("/photos/missing.png"));
  chat_->saveLocalPhoto("qrc:/x.png");
  chat_->saveLocalPhoto(url("/photos/two.jpg"));
  EXPECT_EQ(chat_->photoQueue().size(), 5);
  ASSERT_TRUE(qortest::waitFor([&] { return seen_.saved == 2 && chat_->photoQueue().isEmpty(); }));
  EXPECT_EQ(twoAskedWhenOneSaved, 0u);
  const QStringList files = photoFiles();
  ASSERT_EQ(files.size(), 2) << files.join(",").toStdString();
  QStringList suffixes;
  for (const QString& f : files) {
    EXPECT_TRUE(QRegExp(R"(Maths_\d{14}\.(png|jpg))").exactMatch(f)) << f.toStdString();
    suffixes << QFileInfo(f).suffix();
  }
  suffixes.sort();
  EXPECT_EQ(suffixes, (QStringList{"jpg", "png"}));
}

// A course name that names a path stays a name inside the photo folder.
TEST_F(GroupChat, CourseNameCannotMoveAPhoto) {
  start(kStudent);
  app_->getClassroomSession()->setCourseName("../x");
  apitest::server().script("GET", "/photos/p.png", apitest::reply(200, "png"));
  chat_->saveLocalPhoto(url("/photos/p.png"));
  ASSERT_TRUE(qortest::waitFor([&] { return seen_.saved == 1; }));
  const QStringList files = photoFiles();
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(files[0].startsWith("___x_")) << files[0].toStdString();
  EXPECT_EQ(QDir(storage_).entryList(QDir::Files), QStringList{});
  const QStringList cases[][2] = {{{"a/b\\c:d"}, {"a_b_c_d"}}, {{".hidden"}, {"_hidden"}}, {{"x\ty"}, {"x_y"}}};
  for (const auto& c : cases) EXPECT_EQ(QLGroupChatManager::fileNamePart(c[0][0]), c[1][0]);
}

// Board pictures: downloaded once with progress into Downloads/IMFiles,
// drawn from there afterwards.
TEST_F(GroupChat, BoardPicturesDownloadOnceAndDrawFromTheCache) {
  start(kStudent);
  auto& srv = apitest::server();
  // A large picture in pieces, so progress is reported along the way.
  AppReply large = apitest::reply(200, "");
  large.contentType = "image/png";
  constexpr size_t total = 4u << 20;
  auto sent = std::make_shared<size_t>(0);
  large.contentLength = total;
  large.chunks = [sent](std::string& chunk) {
    if (*sent >= total) return false;
    chunk.assign(256u << 10, 'p');
    *sent += chunk.size();
    return true;
  };
  srv.script("GET", "/im/big.png", large);
  const QString folder = QLGroupChatManager::imFilesFolder();

  qortest::ClientLog clientLog;
  srv.closeGate();
  chat_->handleTransmitJSData(board("p1", "big.png", url("/im/big.png")));
  chat_->handleTransmitJSData(board("p1", "big.png", url("/im/big.png")));  // in flight: ignored
  // Held at the gate (other requests of the client may be held there too).
  ASSERT_TRUE(qortest::waitFor([&] { return srv.countFor("/im/big.png") == 1; }));
  EXPECT_EQ(chat_->chatFilesInProgress(), QStringList{"p1"});
  srv.openGate();
  // 4 MiB through the loopback server: a generous bound for a loaded machine.
  ASSERT_TRUE(qortest::waitFor([&] { return seen_.drawn.size() == 1; }, 120000));
  EXPECT_EQ(seen_.drawn[0], folder + "p1_big.png");
  EXPECT_EQ(QFileInfo(folder + "p1_big.png").size(), static_cast<qint64>(total));
  EXPECT_EQ(srv.countFor("/im/big.png"), 1u);
  EXPECT_TRUE(chat_->chatFilesInProgress().isEmpty());
  ASSERT_GE(seen_.progress.size(), 2);
  int last = -1;
  for (const QString& p : seen_.progress) {
    const json j = json::parse(p.toStdString());
    EXPECT_EQ(j["a"], "progress");
    EXPECT_EQ(j["p"]["id"], "p1");
    EXPECT_GE(j["p"]["progress"].get<int>(), last);
    last = j["p"]["progress"].get<int>();
  }
  EXPECT_EQ(seen_.progress.last().toStdString(), R"({"a":"progress","c":"im","p":{"id":"p1","progress":100}})");
  // Each request names its address; each progress step is logged as sent,
  // except the final 100 of the finished file.
  const QString asked = "parseOutlookPhoto-url: " + url("/im/big.png");
  QStringList debug{asked, asked};
  for (int i = 0; i + 1 < seen_.progress.size(); ++i) debug << "progress json: " + seen_.progress[i];
  EXPECT_EQ(clientLog.texts("DEBUG", kSource), debug);

  // Cached: drawn at once, nothing fetched.
  chat_->handleTransmitJSData(board("p1", "big.png", url("/im/big.png")));
  EXPECT_EQ(seen_.drawn.size(), 2);
  EXPECT_EQ(srv.countFor("/im/big.png"), 1u);

  // No name: "temp" and the address's extension, its query cut off.
  srv.script("GET", "/im/shot.jpeg", apitest::reply(200, "jpeg"));
  chat_->handleTransmitJSData(board("p2", "", url("/im/shot.jpeg?sig=a.b")));
  ASSERT_TRUE(qortest::waitFor([&] { return seen_.drawn.size() == 3; }));
  EXPECT_EQ(seen_.drawn[2], folder + "p2_temp.jpeg");
  EXPECT_TRUE(QFileInfo::exists(folder + "p2_temp.jpeg"));
}

// Ids and names that lead out of the folder, and addresses that are not web
// addresses: nothing is written outside, nothing is fetched; a failed
// download frees its id.
TEST_F(GroupChat, BoardPicturesStayInTheirFolder) {
  start(kStudent);
  auto& srv = apitest::server();
  srv.script("GET", "/im/ok.png", apitest::reply(200, "png"));
  const QString folder = QLGroupChatManager::imFilesFolder();
  const QString outside = QFileInfo(folder + "../..").absoluteFilePath();
  const QStringList before = QDir(outside).entryList(QDir::Files);
  chat_->handleTransmitJSData(board("../e", "x.png", url("/im/ok.png")));
  chat_->handleTransmitJSData(board("a/b", "x.png", url("/im/ok.png")));
  chat_->handleTransmitJSData(board("a\\b", "x.png", url("/im/ok.png")));
  qortest::ClientLog clientLog;
  chat_->handleTransmitJSData(board("", "x.png", url("/im/ok.png")));
  chat_->handleTransmitJSData(board("n0", "x.png", ""));
  EXPECT_EQ(clientLog.texts("DEBUG", kSource),
            (QStringList{"parseOutlookPhoto-url: " + url("/im/ok.png"), "openGroupSources parse Json failed.",
                         "parseOutlookPhoto-url: ", "openGroupSources parse Json failed."}));
  EXPECT_EQ(srv.countFor("/im/ok.png"), 0u);
  EXPECT_TRUE(chat_->chatFilesInProgress().isEmpty());

  chat_->handleTransmitJSData(board("f1", "x.png", "file:///etc/hostname"));
  chat_->handleTransmitJSData(board("f2", "x.png", "qrc:/qml/main.qml"));
  EXPECT_TRUE(chat_->chatFilesInProgress().isEmpty());
  chat_->handleTransmitJSData(board("n1", "x.png", url("/im/missing.png")));  // 404
  ASSERT_TRUE(qortest::waitFor([&] { return chat_->chatFilesInProgress().isEmpty(); }));

  chat_->handleTransmitJSData(board("ok", "../../evil.png", url("/im/ok.png")));
  ASSERT_TRUE(qortest::waitFor([&] { return seen_.drawn.size() == 1; }));
  EXPECT_EQ(seen_.drawn[0], folder + "ok_evil.png");
  EXPECT_EQ(imFiles(), QStringList{"ok_evil.png"});
  EXPECT_EQ(QDir(outside).entryList(QDir::Files), before);
}

TEST(GroupChatProgress, PercentInSixtyFourBits) {
  const qint64 gb3 = 3LL << 30;
  const struct {
    qint64 received, total;
    int percent;
  } rows[] = {{0, 0, 0}, {5, 0, 0}, {gb3 / 2, gb3, 50}, {gb3, gb3, 100}, {gb3 + 1, gb3, 100}, {10, -1, -1},
              {0, -1, 0}, {gb3 - 1, gb3, 99}};
  for (const auto& r : rows) EXPECT_EQ(QLGroupChatManager::progressPercent(r.received, r.total), r.percent);
}

TEST(GroupChatWiring, TheCentralControllerOwnsBothManagers) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  QLGroupChatManager::registerQmlTypes();
  QLSubClassroomMgr::registerQmlTypes();
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  EXPECT_EQ(app->property("subClassroomMgr").value<QLSubClassroomMgr*>(), app->subClassroomMgr());
  ASSERT_NE(app->groupChatMgr(), nullptr);
  ASSERT_NE(app->subClassroomMgr(), nullptr);
  EXPECT_EQ(app->property("groupChatMgr").value<QLGroupChatManager*>(), app->groupChatMgr());

  // The tools' view model hands the chat what the pages send and what the
  // other members sent: a page's photo opens the viewer, a received chat
  // line goes into the chat page; a tool message of no chat action reaches
  // the chat and changes nothing there.
  auto vm = app->getWebNativeProtocolViewModel();
  ASSERT_NE(vm, nullptr);
  QSignalSpy photos(app->groupChatMgr(), &QLGroupChatManager::photoUrlRefreshed);
  QSignalSpy toPage(app->groupChatMgr(), &QLGroupChatManager::recvDataAndSyncToJS);
  vm->recvJsDataAndSendOut(R"({"a":"file","c":"im","p":{"url":"https://img.example/p.png"}})");
  ASSERT_EQ(photos.size(), 1);
  EXPECT_EQ(photos[0][0].toString(), "https://img.example/p.png");
  const QString line = R"({"a":"speak","c":"im","p":{"text":"hello"}})";
  vm->receiveTeacherData(line, 0);
  vm->recvStudentData(line, 0);
  ASSERT_EQ(toPage.size(), 2);
  EXPECT_EQ(toPage[0][0].toString(), line);
  EXPECT_EQ(toPage[1][0].toString(), line);
  vm->recvJsDataAndSendOut(R"({"a":"cw","c":"mq","p":{}})");
  EXPECT_EQ(photos.size(), 1);
  EXPECT_EQ(toPage.size(), 2);
  app.reset();
  QLCallMgr::destroyInstance();
}

}  // namespace groupchat_test
