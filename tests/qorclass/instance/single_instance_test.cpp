// Two processes of the probe program apply the single-instance rule against
// each other, each role case with a private XDG_RUNTIME_DIR; the raw frame
// cases talk to a server thread of this process over a real socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QLocalSocket>
#include <QProcess>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/log4z/log4z.h"
#include "qorclass/utils/QLLocalServer.h"
#include "qorclass/utils/QLUrlProtocolController.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

using C = QLUrlProtocolController;

QString privateRuntimeDir() {
  const QString dir = QString::fromStdString(hxtest::makeTempDir("runtime"));
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir;
}

// One probe process; its output lines are collected as they come.
class Probe {
 public:
  Probe(const QString& runtimeDir, const QStringList& args) {
    logDir_ = QString::fromStdString(hxtest::makeTempDir("probelog"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    env.insert("QORLEN_PROBE_LOG", logDir_);
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&p_, &QProcess::readyReadStandardOutput, [this] {
      out_ += QString::fromUtf8(p_.readAllStandardOutput());
    });
    p_.start(QStringLiteral(QORLEN_INSTANCE_PROBE), args);
  }
  ~Probe() { finish(); }

  QStringList lines() const { return out_.split('\n', Qt::SkipEmptyParts); }
  bool waitLine(const QString& line) {
    return qortest::waitFor([&] { return lines().contains(line); }, 30000);
  }
  // Closes the probe's input (a listening probe ends then) and waits.
  int finish() {
    if (p_.state() != QProcess::NotRunning) {
      p_.closeWriteChannel();
      qortest::waitFor([&] { return p_.state() == QProcess::NotRunning; }, 30000);
    }
    out_ += QString::fromUtf8(p_.readAllStandardOutput());
    return p_.exitCode();
  }
  bool finished() const { return p_.state() == QProcess::NotRunning; }
  // The client log the probe wrote.
  QString log() const {
    QString all;
    QDirIterator it(logDir_, {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
    }
    return all;
  }

 private:
  QProcess p_;
  QString out_;
  QString logDir_;
};

const QString kCalled = "qorclass://app.qorclass?qlcTypeCode=1003&classroomNum=123456&userId=u77&sign=s3cr3t";
const QString kCalledQuery = "qlcTypeCode=1003&classroomNum=123456&userId=u77&sign=s3cr3t";
const QString kThird = "qorlen://app.qorlen?qlcTypeCode=1001&userId=u1&name=n&role=r&sign=z";

// The four role cases: who runs, who starts, what the new process does and
// what the running one hears.
TEST(SingleInstance, RoleCases) {
  struct Case {
    const char* name;
    QStringList running;  // arguments of the running client
    QStringList starting;
    QString outcome;   // the new process's first line
    QString received;  // what the running client hears ("" nothing)
  };
  const Case cases[] = {
      {"called-class link while a manual client runs", {}, {kCalled}, "QUIT ManualQorclass 1",
       "RECEIVED " + kCalledQuery},
      {"called-class link while a called-class client runs", {kCalled}, {kCalled}, "QUIT CalledQorclass 1",
       "RECEIVED " + kCalledQuery},
      {"called-class link while only a third-account client runs", {kThird}, {kCalled}, "LISTENING", ""},
      {"manual start while a called-class client runs", {kCalled}, {}, "QUIT ManualQorclass/CalledQorclass 0", ""},
      {"third-account link while a third-account client runs", {kThird}, {kThird}, "QUIT CalledThirdAccount 0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString runtime = privateRuntimeDir();
    Probe running(runtime, c.running);
    ASSERT_TRUE(running.waitLine("LISTENING")) << running.lines().join('|').toStdString();
    Probe starting(runtime, c.starting);
    ASSERT_TRUE(starting.waitLine(c.outcome)) << starting.lines().join('|').toStdString();
    if (c.outcome.startsWith("QUIT")) {
      EXPECT_EQ(starting.finish(), 0);
      EXPECT_TRUE(starting.log().contains("Please ignore this log file because of a "));
    }
    if (!c.received.isEmpty()) {
      ASSERT_TRUE(running.waitLine(c.received)) << running.lines().join('|').toStdString();
      // The log lines of both ends mask the user and the signature.
      for (const QString& log : {starting.log(), running.log()}) {
        EXPECT_TRUE(log.contains("userId=***")) << log.toStdString();
        EXPECT_FALSE(log.contains("s3cr3t")) << log.toStdString();
        EXPECT_FALSE(log.contains("u77")) << log.toStdString();
      }
    }
    starting.finish();
    running.finish();
    if (c.received.isEmpty()) {
      EXPECT_EQ(running.lines().filter("RECEIVED").size(), 0) << running.lines().join('|').toStdString();
    }
  }
}

TEST(SingleInstance, LongestLinkIsHandedOverOneByteMoreIsNot) {
  const QString head = "qlcTypeCode=1003&classroomNum=5&pad=";
  for (int size : {1024, 1025}) {
    SCOPED_TRACE(size);
    const QString query = head + QString(size - head.size(), 'p');
    const QString runtime = privateRuntimeDir();
    Probe running(runtime, {});
    ASSERT_TRUE(running.waitLine("LISTENING"));
    Probe starting(runtime, {"qorclass://app.qorclass?" + query});
    const bool fits = size <= 1024;
    ASSERT_TRUE(starting.waitLine(fits ? "QUIT ManualQorclass 1" : "QUIT ManualQorclass 0"))
        << starting.lines().join('|').toStdString();
    EXPECT_EQ(starting.finish(), 0);
    if (fits) {
      EXPECT_TRUE(running.waitLine("RECEIVED " + query));
    } else {
      EXPECT_TRUE(starting.log().contains("ERROR")) << starting.log().toStdString();
      EXPECT_TRUE(starting.log().contains("too long to hand over")) << starting.log().toStdString();
    }
    running.finish();
    if (!fits) {
      EXPECT_EQ(running.lines().filter("RECEIVED").size(), 0);
    }
  }
}

// A server thread of this process and a socket of the test.
class HandOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", privateRuntimeDir().toUtf8());
    server_ = std::make_unique<QLLocalServer>();
    server_->setServerName(C::getManualQorclassServerKey());
    server_->setDataCallback([this](const QByteArray& data) { controller_.processUrlProtoParamData(data); });
    QObject::connect(&controller_, &C::urlProtocolParamReceived, &controller_,
                     [this](const QString& q) { received_ << q; }, Qt::QueuedConnection);
    server_->start();
    ASSERT_TRUE(qortest::waitFor([&] { return server_->isListening(); }));
  }
  void TearDown() override {
    server_.reset();
    qputenv("XDG_RUNTIME_DIR", oldRuntime_);
  }
  std::unique_ptr<QLocalSocket> connectSocket() {
    auto s = std::make_unique<QLocalSocket>();
    s->connectToServer(C::socketPath(C::getManualQorclassServerKey()));
    EXPECT_TRUE(s->waitForConnected(5000));
    return s;
  }
  void send(QLocalSocket& s, const QByteArray& bytes) {
    const quint64 before = server_->bytesReceived();
    s.write(bytes);
    ASSERT_TRUE(s.waitForBytesWritten(5000) || s.bytesToWrite() == 0);
    ASSERT_TRUE(qortest::waitFor([&] { return server_->bytesReceived() >= before + quint64(bytes.size()); }));
  }

  QByteArray oldRuntime_;
  C controller_;
  QStringList received_;
  std::unique_ptr<QLLocalServer> server_;
};

TEST_F(HandOverSocket, FramesInPiecesAfterGarbageAndSeveralAtOnce) {
  auto s = connectSocket();
  const QByteArray frame = C::buildFrame("qlcTypeCode=1003&classroomNum=77");
  // Written in two parts, the second after the first was read.
  send(*s, frame.left(5));
  send(*s, frame.mid(5));
  ASSERT_TRUE(qortest::waitFor([&] { return received_.size() == 1; }));
  EXPECT_EQ(received_[0], "qlcTypeCode=1003&classroomNum=77");
  // Garbage before a frame, then two frames in one write.
  send(*s, QByteArray("\x00\xa5\xa5zz\x5a", 6) + C::buildFrame("a=1") + C::buildFrame("b=2"));
  ASSERT_TRUE(qortest::waitFor([&] { return received_.size() == 3; }));
  EXPECT_EQ(received_[1], "a=1");
  EXPECT_EQ(received_[2], "b=2");
  // Half a frame goes with its connection.
  send(*s, C::buildFrame("c=3").left(6));
  s->disconnectFromServer();
  auto s2 = connectSocket();
  send(*s2, C::buildFrame("d=4").mid(0));
  ASSERT_TRUE(qortest::waitFor([&] { return received_.size() == 4; }));
  EXPECT_EQ(received_[3], "d=4");
  // A length above 1024 and a flood of random bytes are dropped without harm.
  send(*s2, QByteArray::fromHex("a55a0104") + QByteArray(5000, '\x5a'));
  send(*s2, C::buildFrame("e=5"));
  ASSERT_TRUE(qortest::waitFor([&] { return received_.size() == 5; }));
  EXPECT_EQ(received_[4], "e=5");
}

TEST_F(HandOverSocket, AnotherUserCannotConnect) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QByteArray path = QFile::encodeName(C::socketPath(C::getManualQorclassServerKey()));
  const pid_t pid = fork();
  if (pid == 0) {
    // Only system calls in the child of a threaded process.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof(addr.sun_path) - 1));
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    _exit(rc == 0 ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's connect was accepted";
  // This user still gets through.
  auto s = connectSocket();
  EXPECT_EQ(s->state(), QLocalSocket::ConnectedState);
}

}  // namespace
