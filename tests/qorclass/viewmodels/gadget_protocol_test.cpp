// The web tools' view model without a web view: page addresses and their
// start messages, what a page message does (acted on, relayed, passed on),
// what a received message does on a student and on a teacher, the tool
// receivers on the registry, and the script that hands a text to a page,
// run in a JavaScript engine standing in for the page.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJSEngine>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/log/QLLogger.h"
#include "qorclass/viewmodels/WebNativeCallerViewModel.h"
#include "support/test_paths.h"
#include "qorclass/viewmodels/gadget_rig.h"

namespace {

using gadgettest::Rig;
using gadgettest::startQuery;
using gadgettest::SignalLog;
using json = nlohmann::json;

TEST(GadgetAddresses, ByRoleTypeAndSide) {
  struct Case {
    const char* name;
    int role;
    int type;
    bool caller;
    const char* prefix;  // "" : empty address
    const char* suffix;
  };
  const char* tok = "?token=tok%2B%2F%3D1&q=";
  const std::vector<Case> cases = {
      {"student caller QR", 2, 0, true, "", ""},
      {"student caller countdown", 2, 1, true, "", ""},
      {"student caller multiple choice", 2, 3, true, "", ""},
      {"student caller class test", 2, 4, true, "", ""},
      {"student caller cloud storage", 2, 5, true, "http://127.0.0.1:8000/edu_h5/#/cloudstorage", "&language=zh"},
      {"no user caller responder", -1, 2, true, "", ""},
      {"teacher caller multiple choice", 1, 3, true, "file:///opt/qorlen/resources/html/MultipleChoice.html", ""},
      {"assistant caller multiple choice", 3, 3, true, "file:///opt/qorlen/resources/html/MultipleChoice.html", ""},
      {"teacher caller class test", 1, 4, true, "http://127.0.0.1:8000/edu_h5/#/classroomtest", ""},
      {"teacher caller outer", 1, 6, true, "http://127.0.0.1:8000/edu_h5/#/cloudstorageouter", "&language=zh"},
      {"teacher caller QR", 1, 0, true, "", ""},
      {"teacher caller playback", 1, 7, true, "", ""},
      {"teacher caller chat type", 1, 8, true, "", ""},
      {"student listener countdown", 2, 1, false, "file:///opt/qorlen/resources/html/CountDown.html", ""},
      {"student listener class test", 2, 4, false, "http://127.0.0.1:8000/edu_h5/#/qrcode", ""},
      {"student listener cloud storage", 2, 5, false, "http://127.0.0.1:8000/edu_h5/#/cloudstorage", ""},
      {"listener QR", 2, 0, false, "", ""},
  };
  for (const auto& c : cases) {
    Rig rig(c.role);
    const QString url = c.caller ? rig.vm.getGadgetCallerUrl(c.type) : rig.vm.getGadgetListenerUrl(c.type);
    if (!*c.prefix) {
      EXPECT_EQ(url, QString()) << c.name;
      continue;
    }
    EXPECT_TRUE(url.startsWith(QString(c.prefix) + tok)) << c.name << " " << url.toStdString();
    if (*c.suffix) EXPECT_TRUE(url.endsWith(c.suffix)) << c.name;
    else EXPECT_FALSE(url.contains("&language=")) << c.name;
  }
}

TEST(GadgetAddresses, LanguageChatAddressIdsAndStartMessages) {
  Rig rig(1);
  rig.language = -1;  // the system's language counts as English
  EXPECT_TRUE(rig.vm.getGadgetCallerUrl(5).endsWith("&language=en"));
  rig.language = 1;
  EXPECT_TRUE(rig.vm.getGadgetCallerUrl(5).endsWith("&language=en"));

  const QString chat = rig.vm.openAllUserTool(8);
  EXPECT_TRUE(chat.startsWith("http://127.0.0.1:8000/edu_h5/#/group?token=tok%2B%2F%3D1 &q=")) << chat.toStdString();
  const json im = startQuery(rig.vm, chat.left(chat.lastIndexOf("&language")));
  EXPECT_EQ(im["c"], "im");
  EXPECT_EQ(im["wid"], 8895);
  EXPECT_EQ(im["schoolid"], "S3");
  EXPECT_EQ(im["local"]["chatGroupId"], "G7");
  EXPECT_EQ(rig.vm.openAllUserTool(1), QString());

  for (int t : {0, 6, 7, 8, -1, 99}) EXPECT_EQ(rig.vm.getToolWndId(t), 0) << t;
  for (int t = 1; t <= 5; ++t) EXPECT_EQ(rig.vm.getToolWndId(t), 8888 + t);
  EXPECT_EQ(rig.vm.getToolTitleName(1), QString::fromUtf8("计时器"));
  EXPECT_EQ(rig.vm.getToolTitleName(6), QString());

  // q comes back as the packed start message, with this client's envelope.
  const json mq = startQuery(rig.vm, rig.vm.getGadgetCallerUrl(3));
  EXPECT_EQ(mq["c"], "mq");
  EXPECT_EQ(mq["a"], "in");
  EXPECT_EQ(mq["wid"], 8891);
  EXPECT_EQ(mq["local"]["uid"], "1201");
  const json cs = startQuery(rig.vm, rig.vm.getGadgetCallerUrl(6));
  EXPECT_EQ(cs["wid"], 8893);  // although getToolWndId(6) is 0
  const QString odd = QString::fromUtf8("a b&c=d%/é😀\n");
  EXPECT_EQ(rig.vm.decodeString(rig.vm.encodeString(odd)), odd);
  // A NUL inside the text travels like any other character.
  for (const QString& withNul : {QString::fromUtf8("a\0b", 3), QString(QChar(0)), QString::fromUtf8("\0\0x%00", 6)}) {
    EXPECT_EQ(rig.vm.decodeString(rig.vm.encodeString(withNul)), withNul);
    EXPECT_EQ(rig.vm.decodeString(rig.vm.encodeString(withNul)).size(), withNul.size());
  }
  EXPECT_EQ(rig.vm.decodeString("x%00y"), QString::fromUtf8("x\0y", 3));
  EXPECT_EQ(rig.vm.encodeString("aZ0-._~ +"), "aZ0-._~%20%2B");

  // Pages live beside the program on Windows and Linux alike.
  rig.os = QLEnum::OSWin;
  EXPECT_TRUE(rig.vm.getGadgetListenerUrl(2).startsWith("file:///opt/qorlen/resources/html/Responder.html?token="));
  rig.os = QLEnum::OSMac;
  EXPECT_TRUE(rig.vm.getGadgetListenerUrl(2).startsWith("file:///opt/qorlen/../Resources/html/Responder.html"));
  EXPECT_EQ(QLEnum::currentOS(), QLEnum::OSLinux);
}

TEST(GadgetAddresses, LoggedAddressesHideTheToken) {
  const std::string dir = hxtest::makeTempDir("gadgetlog");
  const QString path = QLLog::initLogger(QString::fromStdString(dir), "Gadget", QDateTime::currentDateTime());
  {
    Rig rig(1);
    rig.token = QStringLiteral("SECRET-TOKEN");
    rig.vm.getGadgetCallerUrl(5);
    rig.vm.getGadgetListenerUrl(1);
    rig.vm.openAllUserTool(8);
  }
  ILog4zManager::getInstance()->flush();
  const std::string text = hxtest::readFile(path.toStdString());
  QLLog::stopLogger();
  std::filesystem::remove_all(dir);
  EXPECT_NE(text.find("/edu_h5/#/cloudstorage?token=***&q="), std::string::npos);
  EXPECT_NE(text.find("open chatWindow:url:"), std::string::npos);
  EXPECT_EQ(text.find("SECRET-TOKEN"), std::string::npos);
}

// ---- Page messages

struct PageCase {
  const char* name;
  int role;
  const char* message;
  const char* expect;  // what the model raised, in order
  int frames;           // sent to the class (0 or 1)
  int64_t to;           // 0 broadcast, else the member
};

TEST(GadgetPageMessages, ActRelayAndPassOn) {
  const std::string cloud =
      R"({"c":"cs","a":"ou","b":1,"p":{"type":"pdf","sourceId":"s1","sourceName":"n","sourceList":["u1"]}})";
  const std::vector<PageCase> cases = {
      {"b 1 relayed unchanged", 1, R"({"c":"cd","a":"sy","b":1,"wid":8889,"p":{"t":5}})", "transmitJSData", 1, 0},
      {"b 2 to the uid", 1, R"({"c":"mq","a":"sd","b":2,"uid":"1202"})", "transmitJSData", 1, 1202},
      {"b 2 with a numeric uid aborts", 1, R"({"c":"mq","a":"sd","b":2,"uid":1202})", "transmitJSData", 0, 0},
      {"b 2 without uid", 1, R"({"c":"mq","a":"sd","b":2})", "transmitJSData", 0, 0},
      {"b 3 stays", 1, R"({"c":"mq","a":"sd","b":3})", "transmitJSData", 0, 0},
      {"not JSON", 1, R"({"c":)", "transmitJSData", 0, 0},
      {"array", 1, R"([1,2])", "transmitJSData", 0, 0},
      {"class test closed", 1, R"({"c":"ct","a":"cw"})", "closeTeacherClassroomtest() closeGadgetWindow(4,8892) transmitJSData",
       0, 0},
      {"close self true", 1, R"({"c":"mq","a":"cw","wid":8891,"p":{"self":true}})",
       "closeGadgetWindow(3,8891) transmitJSData", 0, 0},
      {"close self 2", 1, R"({"c":"cd","a":"cw","wid":8889,"p":{"self":2}})", "closeGadgetWindow(1,8889) transmitJSData",
       0, 0},
      {"close self 0", 1, R"({"c":"rp","a":"cw","wid":8890,"p":{"self":0}})", "transmitJSData", 0, 0},
      {"close self false", 1, R"({"c":"rp","a":"cw","wid":8890,"p":{"self":false}})", "transmitJSData", 0, 0},
      {"close without wid", 1, R"({"c":"rp","a":"cw","p":{"self":1}})", "transmitJSData", 0, 0},
      {"resize", 1, R"({"c":"rp","a":"rw","wid":8890,"p":{"subTitleShow":true,"pc":{"tx":1,"ty":2,"tWidth":3,"tHeight":4}}})",
       "resizeGadgetWindow(2,8890,1,2,3,4,1) transmitJSData", 0, 0},
      {"resize without subtitle", 1, R"({"c":"mq","a":"rw","wid":8891,"b":1,"p":{"pc":{"tx":1,"ty":2,"tWidth":3,"tHeight":4}}})",
       "resizeGadgetWindow(3,8891,1,2,3,4,0) transmitJSData", 1, 0},
      {"resize with a text subtitle aborts", 1,
       R"({"c":"mq","a":"rw","wid":8891,"b":1,"p":{"subTitleShow":"yes","pc":{"tx":1,"ty":2,"tWidth":3,"tHeight":4}}})",
       "transmitJSData", 0, 0},
      {"resize missing a side", 1, R"({"c":"mq","a":"rw","wid":8891,"p":{"pc":{"tx":1,"ty":2,"tWidth":3}}})",
       "transmitJSData", 0, 0},
      {"cloud storage opening not relayed", 1, cloud.c_str(), "cloudDiskSourceListOpened(0,0) transmitJSData", 0, 0},
      {"cloud storage opening with an empty list relayed", 1,
       R"({"c":"cs","a":"ou","b":1,"p":{"type":"pdf","sourceId":"s1","sourceName":"n","sourceList":[]}})",
       "transmitJSData", 1, 0},
  };
  for (const auto& c : cases) {
    Rig rig(c.role);
    SignalLog log(rig.vm);
    QLClock::freeze(1765000000000ull);
    rig.vm.recvJsDataAndSendOut(QString::fromUtf8(c.message));
    EXPECT_EQ(log.joined().toStdString(), c.expect) << c.name;
    const auto frames = rig.sink->frames();
    ASSERT_EQ(static_cast<int>(frames.size()), c.frames) << c.name;
    if (c.frames) {
      // The page's text goes out as it came, with the sender's envelope.
      EXPECT_EQ(frames[0].bytes, QLWebNativeProtocol::packProtocol(QString::fromUtf8(c.message), true, {})) << c.name;
      EXPECT_EQ(frames[0].to, c.to) << c.name;
    }
    QLClock::unfreeze();
  }
}

TEST(GadgetPageMessages, StageRequestsTakeOnlyTextUids) {
  Rig rig(1);
  rig.vm.recvJsDataAndSendOut(R"({"c":"mq","a":"os","p":{"uids":["1202","1203"]}})");
  rig.vm.recvJsDataAndSendOut(R"({"c":"rp","a":"ds","p":{"uids":["1204"]}})");
  rig.vm.recvJsDataAndSendOut(R"({"c":"rp","a":"ds","p":{"uids":["1205",1206]}})");  // aborted whole
  rig.vm.recvJsDataAndSendOut(R"({"c":"cd","a":"ds","p":{"uids":["1207"]}})");       // not a stage tool
  const std::vector<std::pair<QString, bool>> expected = {{"1202", true}, {"1203", true}, {"1204", false}};
  EXPECT_EQ(rig.stage, expected);
}

// ---- Received messages

struct RecvCase {
  const char* message;
  qint64 sender;
  const char* expect;
};

void runReceived(int role, const std::vector<RecvCase>& steps, const char* table) {
  Rig rig(role);
  SignalLog log(rig.vm);
  int i = 0;
  for (const auto& s : steps) {
    log.clear();
    if (role == 2) rig.vm.receiveTeacherData(QString::fromUtf8(s.message), s.sender);
    else rig.vm.recvStudentData(QString::fromUtf8(s.message), s.sender);
    EXPECT_EQ(log.joined().toStdString(), s.expect) << table << " step " << i << ": " << s.message;
    ++i;
  }
}

TEST(GadgetReceived, OnAStudent) {
  runReceived(2, {
      {R"({"c":"cd","a":"st","wid":8889})", Rig::kTeacher, "openCountdownListener(2) transmitSyncData"},
      {R"({"c":"cd","a":"st","wid":8889})", Rig::kTeacher, "recvDataAndSyncToJs(2) transmitSyncData"},
      {R"({"c":"rp","a":"st"})", Rig::kAssistant, "openResponderListener(2) transmitSyncData"},
      {R"({"c":"mq","a":"st"})", Rig::kPainter, "openMultiplechoiceListener(2) transmitSyncData"},
      {R"({"c":"ct","a":"st"})", Rig::kTeacher, "openStudentClassroomtest() transmitSyncData"},
      {R"({"c":"ct","a":"st"})", Rig::kTeacher, "recvDataAndSyncToJs(16) transmitSyncData"},
      {R"({"c":"mq","a":"sy"})", Rig::kTeacher, "recvDataAndSyncToJs(8) transmitSyncData"},
      {R"({"c":"ct","a":"sy"})", Rig::kTeacher, "recvDataAndSyncToJs(16) transmitSyncData"},
      {R"({"c":"rp","a":"xx"})", Rig::kStudent, "recvDataAndSyncToJs(4) transmitSyncData"},
      {R"({"c":"ct","a":"xx"})", Rig::kTeacher, "transmitSyncData"},
      {R"({"c":"cd","a":"cw"})", Rig::kTeacher, "closeGadgetWindow(1,8889) transmitSyncData"},
      {R"({"c":"cd","a":"st"})", Rig::kTeacher, "openCountdownListener(2) transmitSyncData"},  // opens again
      {R"({"c":"ct","a":"cw"})", Rig::kTeacher, "closeGadgetWindow(4,8892) transmitSyncData"},
      {R"({"c":"media","a":"sy","wid":5})", Rig::kTeacher, ""},
      // Only the teacher, the assistant or a paint-authority holder drives the tools.
      {R"({"c":"rp","a":"st"})", Rig::kStudent, ""},
      {R"({"c":"rp","a":"cw"})", Rig::kStudent, ""},
      {R"({"c":"rp","a":"sy"})", 4444, ""},
      {R"({"c":"rp","a":"sy"})", Rig::kPainter, "recvDataAndSyncToJs(4) transmitSyncData"},
      {R"({"c":"im","a":"x"})", Rig::kStudent, "transmitSyncData"},
      {R"({"c":)", Rig::kTeacher, ""},
      {R"({"c":1,"a":"st"})", Rig::kTeacher, ""},
      {R"({"c":"cs","a":"cw","wid":"x"})", Rig::kTeacher, ""},
  }, "student");
}

TEST(GadgetReceived, OnATeacher) {
  runReceived(1, {
      {R"({"c":"mq","a":"st"})", Rig::kStudent, "openMultiplechoiceListener(1) transmitSyncData"},
      {R"({"c":"mq","a":"st"})", Rig::kStudent, "recvDataAndSyncToJs(8) transmitSyncData"},
      {R"({"c":"mq","a":"sd"})", Rig::kStudent, "recvDataAndSyncToJs(8) transmitSyncData"},
      {R"({"c":"rp","a":"sd"})", Rig::kStudent, "transmitSyncData"},
      {R"({"c":"cd","a":"sy"})", Rig::kStudent, "recvDataAndSyncToJs(2) transmitSyncData"},
      {R"({"c":"mq","a":"cw"})", Rig::kStudent, "closeGadgetWindow(3,8891) transmitSyncData"},
      {R"({"c":"mq","a":"st"})", Rig::kStudent, "openMultiplechoiceListener(1) transmitSyncData"},
      {R"({"c":"ct","a":"cw"})", Rig::kStudent, "transmitSyncData"},
      {R"({"c":"ct","a":"st"})", Rig::kStudent, "transmitSyncData"},
      {R"({"c":"rp","a":"xx"})", Rig::kStudent, "recvDataAndSyncToJs(4) transmitSyncData"},
      {R"({"c":"media","a":"sy"})", Rig::kTeacher, ""},
      {R"(nope)", Rig::kStudent, ""},
  }, "teacher");
}

TEST(GadgetReceived, MemberNoticesReachEveryPage) {
  Rig rig(1);
  QSignalSpy spy(&rig.vm, &WebNativeProtocolViewModel::recvDataAndSyncToJs);
  rig.vm.handleMemberStageChanged({"1202", "1203"}, QLEnum::StageRefreshPushBack);
  rig.vm.handleGetFirstSyncData("1202");
  ASSERT_EQ(spy.size(), 2);
  EXPECT_EQ(spy[0][0].toInt(), -1);
  const json os = json::parse(spy[0][1].toString().toStdString());
  EXPECT_EQ(os["c"], "cm");
  EXPECT_EQ(os["a"], "os");
  EXPECT_EQ(os["p"]["uids"], json::array({"1202", "1203"}));
  EXPECT_TRUE(os.contains("local"));
  EXPECT_EQ(spy[1][0].toInt(), 2);
  const json sy = json::parse(spy[1][1].toString().toStdString());
  EXPECT_EQ(sy["a"], "sy");
  EXPECT_EQ(sy["wid"], 8889);
  EXPECT_EQ(sy["uid"], "1202");
  for (int t = 0; t <= 8; ++t) EXPECT_TRUE(WebNativeProtocolViewModel::toolBitSet(-1, t));
  EXPECT_TRUE(WebNativeProtocolViewModel::toolBitSet(8, 3));
  EXPECT_FALSE(WebNativeProtocolViewModel::toolBitSet(8, 2));
}

TEST(GadgetReceived, BadMessagesAreLogged) {
  const std::string dir = hxtest::makeTempDir("gadgetbad");
  const QString path = QLLog::initLogger(QString::fromStdString(dir), "Gadget", QDateTime::currentDateTime());
  {
    Rig student(2);
    student.vm.receiveTeacherData("{", Rig::kTeacher);
    student.vm.receiveTeacherData(R"({"c":"rp","a":"st"})", Rig::kStudent);
    Rig teacher(1);
    teacher.vm.recvStudentData("[", Rig::kStudent);
    teacher.vm.recvJsDataAndSendOut("{{");
  }
  ILog4zManager::getInstance()->flush();
  const std::string text = hxtest::readFile(path.toStdString());
  QLLog::stopLogger();
  std::filesystem::remove_all(dir);
  EXPECT_NE(text.find("[receiveTeacherData] catch parse json data error: "), std::string::npos);
  EXPECT_NE(text.find("[recvStudentData] parse json data error: "), std::string::npos);
  EXPECT_NE(text.find("[WebNativeProtocolViewModel::recvJsDataAndSendOut] parse json failed."), std::string::npos);
  EXPECT_NE(text.find("rp/st from 1202 dropped"), std::string::npos);
}

// ---- The tool receivers

void gpDeliver(QLWebNativeCallerManager& reg, const std::string& text, int64_t from) {
  reg.onAppCommandReceived(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), from);
}

TEST(GadgetReceivers, RegisteredOnceFollowingTheRole) {
  Rig rig(2);
  QSignalSpy synced(&rig.vm, &WebNativeProtocolViewModel::transmitSyncData);
  rig.vm.starStudentToolCaller();
  rig.vm.starStudentToolCaller();  // a repeated start
  rig.vm.starTeacherToolCaller();  // not a teacher: nothing
  EXPECT_EQ(rig.vm.teacherToolCaller(), nullptr);
  gpDeliver(*rig.registry, R"({"c":"im","a":"x"})", Rig::kTeacher);
  QCoreApplication::processEvents();
  ASSERT_EQ(synced.size(), 1);  // once, on this thread
  const json got = json::parse(synced[0][0].toString().toStdString());
  EXPECT_EQ(got["local"]["lessonId"], "L9");  // re-packed with this client's envelope

  // The student becomes the assistant: the student receiver goes, the
  // teacher receiver comes.
  QSignalSpy openedAsTeacher(&rig.vm, &WebNativeProtocolViewModel::openResponderListener);
  rig.role = 3;
  rig.vm.handleAssistantSetted();
  EXPECT_EQ(rig.vm.studentToolCaller(), nullptr);
  ASSERT_NE(rig.vm.teacherToolCaller(), nullptr);
  gpDeliver(*rig.registry, R"({"c":"rp","a":"st"})", Rig::kTeacher);
  QCoreApplication::processEvents();
  ASSERT_EQ(openedAsTeacher.size(), 1);
  EXPECT_EQ(openedAsTeacher[0][0].toInt(), 1);
  EXPECT_EQ(synced.size(), 2);

  // And back to student.
  rig.role = 2;
  rig.vm.handleAssistantSetted();
  EXPECT_EQ(rig.vm.teacherToolCaller(), nullptr);
  EXPECT_NE(rig.vm.studentToolCaller(), nullptr);
  rig.vm.closeStudentToolCaller();
  gpDeliver(*rig.registry, R"({"c":"im","a":"x"})", Rig::kTeacher);
  QCoreApplication::processEvents();
  EXPECT_EQ(synced.size(), 2);
}

TEST(GadgetReceivers, AReceiverOfAnotherModelDrops) {
  auto reg = std::make_shared<QLWebNativeCallerManager>();
  viewModel other;
  auto caller = std::make_shared<QLStudentToolCaller>(&other);
  reg->addCaller(caller);
  gpDeliver(*reg, R"({"c":"cd","a":"st"})", Rig::kTeacher);  // nothing to hand it to, no crash
  auto orphan = std::make_shared<QLTeacherToolCaller>(nullptr);
  orphan->onReceiveProtocol("{}", 1);
  SUCCEED();
}

// Messages arrive on a library thread while the GUI thread opens and closes
// tools: the stored tool messages are only touched on the GUI thread.
TEST(GadgetReceivers, TenThousandMessagesWhileToolsOpenAndClose) {
  Rig rig(2);
  QSignalSpy synced(&rig.vm, &WebNativeProtocolViewModel::transmitSyncData);
  rig.vm.starStudentToolCaller();
  constexpr int kMessages = 10000;
  std::atomic<bool> done{false};
  std::thread library([&] {
    const char* texts[] = {R"({"c":"cd","a":"st"})", R"({"c":"cd","a":"cw"})", R"({"c":"cd","a":"sy"})"};
    for (int i = 0; i < kMessages; ++i) gpDeliver(*rig.registry, texts[i % 3], Rig::kTeacher);
    done = true;
  });
  for (int round = 0; round < 1000000 && (!done || synced.size() < kMessages); ++round) {
    rig.vm.getGadgetListenerUrl(1);
    rig.vm.recvJsDataAndSendOut(R"({"c":"cd","a":"cw","wid":8889,"p":{"self":1}})");
    QCoreApplication::processEvents();
  }
  library.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(synced.size(), kMessages);
  rig.vm.closeStudentToolCaller();
}

// ---- Handing a text to a page

// A page stand-in: the bridge keeps what it is handed, alert() marks a run.
QString gpRunInPage(const QString& script, bool* ran) {
  QJSEngine js;
  js.evaluate(R"(var got = null; var ran = false; function alert() { ran = true; }
                 var window = { HXBridge: { send2Js: function (s) { got = s; } } };)");
  const QJSValue r = js.evaluate(script);
  *ran = js.globalObject().property("ran").toBool();
  if (r.isError()) return QStringLiteral("<error>");
  return js.globalObject().property("got").toString();
}

TEST(GadgetPageScript, PeerTextArrivesUnchangedAndRunsNothing) {
  const QString hostile = QString::fromUtf8(R"({"p":"it's \\ ');alert(1);//</script>)") + QChar(0x2028) +
                          QChar(0x2029) + QString::fromUtf8("😀\n\"\"}");
  bool ran = false;
  const QString script = WebNativeProtocolViewModel::send2JsScript(hostile);
  EXPECT_EQ(gpRunInPage(script, &ran), hostile);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(script.contains("</")) << "cannot end a script element";
  EXPECT_FALSE(script.contains(QChar(0x2028)));
  // The text put verbatim between quotes would have run the peer's code.
  gpRunInPage(QStringLiteral("window.HXBridge.send2Js('{\"p\":\"');alert(1);//\"}')"), &ran);
  EXPECT_TRUE(ran);
}

}  // namespace

// ---- Which pages may reach the client

TEST(GadgetPagePolicy, OnlyToolPagesAndTheServersOriginAreAllowed) {
  Rig rig(1);  // tool pages under /opt/qorlen/resources/html, server http://127.0.0.1:8000
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"file:///opt/qorlen/resources/html/CountDown.html?token=t&q=x", true},
      {"http://127.0.0.1:8000/edu_h5/#/group?token=t", true},
      {"HTTP://127.0.0.1:8000/edu_h5/", true},
      {"file:///opt/qorlen/resources/html/../../secret.html", false},
      {"file:///opt/qorlen/resources/htmlx/a.html", false},
      {"file:///tmp/page.html", false},
      {"http://127.0.0.1:8001/edu_h5/", false},
      {"https://127.0.0.1:8000/edu_h5/", false},
      {"http://127.0.0.2:8000/edu_h5/", false},
      {"http://evil.example/edu_h5/", false},
      {"http://127.0.0.1:8000@evil.example/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.vm.pageAllowed(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;
  rig.serverBase.clear();
  EXPECT_FALSE(rig.vm.pageAllowed(QUrl("http://127.0.0.1:8000/edu_h5/")));
}

// A page of a foreign origin (a tool page redirected elsewhere) does none of
// the native actions; the same message from the allowed page does each.
TEST(GadgetPagePolicy, ForeignPagesReachNoNativeAction) {
  const QUrl allowed("http://127.0.0.1:8000/edu_h5/#/classroomtest");
  const QUrl foreign[] = {QUrl("http://evil.example/edu_h5/"), QUrl("http://127.0.0.1:9999/edu_h5/"),
                          QUrl("file:///tmp/evil.html")};
  struct Action {
    const char* name;
    int role;
    const char* message;
    std::function<int(Rig&)> done;  // how often the action happened
  } actions[] = {
      {"logout", 2, R"({"c":"x","a":"te","p":{"status":867}})", [](Rig& r) { return r.logouts; }},
      {"kick notice", 2, R"({"c":"x","a":"te","p":{"status":871,"msg":{"ip":"1.2.3.4","deviceName":"pc","kickTime":5}}})",
       [](Rig& r) { return static_cast<int>(r.kicks.size()); }},
      {"student on stage", 1, R"({"c":"mq","a":"os","p":{"uids":["1202"]}})",
       [](Rig& r) { return static_cast<int>(r.stage.size()); }},
      {"app command to the class", 1, R"({"c":"mq","a":"sd","b":1})",
       [](Rig& r) { return static_cast<int>(r.sink->frames().size()); }},
  };
  for (const auto& a : actions) {
    Rig rig(a.role);
    for (const QUrl& f : foreign) rig.vm.recvPageDataAndSendOut(f, QString::fromUtf8(a.message));
    EXPECT_EQ(a.done(rig), 0) << a.name;
    rig.vm.recvPageDataAndSendOut(allowed, QString::fromUtf8(a.message));
    EXPECT_EQ(a.done(rig), 1) << a.name;
  }
}
