// The client program as a process on the private X server: start links
// that end it at once, the first window, one client per role, and the crash
// child (dump read back with gdb, notes for the next start). Each run has a
// fresh home and runtime folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>

#include "qorclass/QLEntry.h"
#include "qorclass/crash/QLCrashHandler.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLSettings.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

// Xlib last (its macros clash with Qt's names).
#include "support/qt/x_screen.h"

namespace {

QString brandCompany() { return QLSettings::instance()->brand()->company(); }
QString brandProduct() { return QLSettings::instance()->brand()->product(); }


// One run of the client program.
class Client {
 public:
  explicit Client(QString home = QString(), QString runtime = QString())
      : home_(home.isEmpty() ? QString::fromStdString(hxtest::makeTempDir("qorlen-home")) : home),
        runtime_(runtime.isEmpty() ? QString::fromStdString(hxtest::makeTempDir("qorlen-run")) : runtime) {
    QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  ~Client() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished(10000);
    }
  }
  void start(const QStringList& args, const QString& program = QStringLiteral(QORLEN_PROGRAM),
             const QProcessEnvironment& extra = QProcessEnvironment()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_);
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    env.insert("XDG_RUNTIME_DIR", runtime_);
    env.insert("QORLEN_TEST_QUIT_FILE", home_ + "/quit");
    env.remove("QT_QPA_PLATFORM");
    // Mesa unloads its renderer at exit, so the few blocks it keeps would be
    // leaks of an unknown module: the program's own leak checks are the
    // in-process tests'.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    for (const QString& k : extra.keys()) env.insert(k, extra.value(k));
    proc_.setProcessEnvironment(env);
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(program, args);
    ASSERT_TRUE(proc_.waitForStarted(10000));
  }
  // Exit code of a normal end within the bound, else -1.
  int finish(int maxMs = 120000) {
    if (!proc_.waitForFinished(maxMs)) return -1;
    return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
  }
  int quit() {
    QFile f(home_ + "/quit");
    f.open(QIODevice::WriteOnly);
    f.close();
    return finish();
  }
  QString home() const { return home_; }
  QString runtime() const { return runtime_; }
  QString dataDir() const { return home_ + "/.local/share/" + brandCompany() + "/" + brandProduct(); }
  QString confFile() const { return home_ + "/.config/" + brandCompany() + "/" + brandProduct() + ".conf"; }
  QStringList logs(const QString& dir) const { return QDir(dir + "/log").entryList({"*.log"}, QDir::Files); }
  QString onlyLogText(const QString& dir) const {
    const QStringList l = logs(dir);
    if (l.size() != 1) return QString();
    QFile f(dir + "/log/" + l.first());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
  }
  QProcess& process() { return proc_; }
  // The crash child of this run while the client runs (0 when none).
  long childPid() const {
    if (proc_.processId() <= 0) return 0;
    const QString self = QString::number(proc_.processId());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
      QFile stat("/proc/" + pid + "/stat");
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QString text = QString::fromLatin1(stat.readAll());
      const QStringList f = text.mid(text.lastIndexOf(')') + 2).split(' ');
      if (f.size() > 1 && f[1] == self) return pid.toLong();
    }
    return 0;
  }

 private:
  QString home_, runtime_;
  QProcess proc_;
};

// A process that ended (gone, or a zombie nobody reaps here).
bool processGone(long pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QString text = QString::fromLatin1(stat.readAll());
  return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

const QString kThirdAccount = "qorlen://app.qorlen?qlcTypeCode=1001&userId=u7&name=Ann&role=1&sign=abc";

// Waits until the screen shows the colour over a block of pixels.
bool waitForColour(const QColor& colour, QImage& shot, int maxMs = 90000) {
  return qortest::waitFor(
      [&] {
        shot = qortest::grabXScreen();
        if (shot.isNull()) return false;
        int hits = 0;
        for (int y = 0; y < shot.height() && hits < 400; y += 8)
          for (int x = 0; x < shot.width() && hits < 400; x += 8)
            if (shot.pixelColor(x, y) == colour) ++hits;
        return hits >= 400;
      },
      maxMs);
}

}  // namespace

// ---- Starts that end before any window

TEST(Entry, LinksThatEndTheProgramAtOnce) {
  const QStringList cases[] = {
      {"--crash-handle", "extra"},
      {"qorlen://app.qorlen?qlcTypeCode=1001&userId=u7&name=Ann&role=1&sign="},
      {"qorclass://app.qorclass?qlcTypeCode=1002&classroomNum=5"},
      {"qorclass://app.qorclass?classroomNum=5"},
      {"qorclass://app.qorclass?"},
      {"not a link"},
      {"qorclass://app.qorclass?qlcTypeCode=1003&classroomNum=" + QString(6000, '7')},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').left(80).toStdString());
    Client c;
    c.start(args);
    EXPECT_EQ(c.finish(), 0);
    EXPECT_FALSE(QDir(c.dataDir() + "/log").exists());
    EXPECT_FALSE(QDir(c.dataDir() + "/thirdAccount").exists());
  }
  // Bytes that are not UTF-8 (the shell passes them through unchanged).
  Client c;
  c.start({"-c", "exec \"$0\" \"$(printf 'qorlen://app.qorlen?qlcTypeCode=1003&classroomNum=\\377\\376')\"",
           QStringLiteral(QORLEN_PROGRAM)},
          "/bin/sh");
  EXPECT_EQ(c.finish(), 0);
  EXPECT_FALSE(QDir(c.dataDir() + "/log").exists());
}

// ---- The client's first window and its files

TEST(Entry, ManualStartShowsTheSplashThenTheLoginAndStopsCleanly) {
  Client c;
  c.start({});
  QImage shot;
  // The login window's light background.
  ASSERT_TRUE(waitForColour(QColor("#f4f6f9"), shot));
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/entry_first_window.png"));
  // The crash child waits beside the client.
  EXPECT_NE(c.childPid(), 0);
  EXPECT_EQ(c.quit(), 0);
  // Start type 0: no suffix; the log is named product + "App_" + stamp.
  const QStringList logs = c.logs(c.dataDir());
  ASSERT_EQ(logs.size(), 1);
  EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(brandProduct()) + "App_\\d{8}_\\d{6}\\.log$")
                  .match(logs.first())
                  .hasMatch())
      << logs.first().toStdString();
  const QString log = c.onlyLogText(c.dataDir());
  EXPECT_TRUE(log.contains("current startup type is StartupManual."));
  // Without the font file the start goes on.
  EXPECT_TRUE(log.contains("Qt font load, fail to find path:"));
  EXPECT_TRUE(log.contains("shutdown: media library kit"));
  EXPECT_FALSE(QDir(c.dataDir() + "/thirdAccount").exists());
  EXPECT_TRUE(QFile::exists(c.confFile()));
  EXPECT_TRUE(QFile::exists(c.dataDir() + "/conf"));
  EXPECT_TRUE(QDir(c.dataDir() + "/dump").entryList({"*.dmp"}).isEmpty());
  // The data folder is the user's alone.
  const auto mode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  EXPECT_EQ(mode(c.dataDir()), 0700);
  EXPECT_EQ(mode(c.dataDir() + "/log"), 0700);
  EXPECT_EQ(mode(c.dataDir() + "/log/" + logs.first()), 0600);
  EXPECT_EQ(mode(c.dataDir() + "/conf"), 0600);
}

TEST(Entry, ThirdAccountKeepsItsFilesApartButSharesConf) {
  Client c;
  c.start({kThirdAccount});
  ASSERT_TRUE(qortest::waitFor([&] { return !c.logs(c.dataDir() + "/thirdAccount").isEmpty(); }, 90000));
  EXPECT_EQ(c.quit(), 0);
  EXPECT_TRUE(c.logs(c.dataDir()).isEmpty());
  EXPECT_TRUE(c.onlyLogText(c.dataDir() + "/thirdAccount").contains("current startup type is StartupCalledThirdAccount."));
  EXPECT_TRUE(QFile::exists(c.dataDir() + "/conf"));
  EXPECT_FALSE(QFile::exists(c.dataDir() + "/thirdAccount/conf"));
}

// ---- One client per role

TEST(Entry, SecondStartQuitsAndAHandedLinkReachesTheRunningClient) {
  Client first;
  first.start({});
  ASSERT_TRUE(qortest::waitFor([&] { return first.onlyLogText(first.dataDir()).contains("set local server name"); },
                               90000));
  // A second manual start: quits, its log explains why in its last lines.
  Client second(QString(), first.runtime());
  second.start({});
  EXPECT_EQ(second.finish(), 0);
  const QStringList secondLines = second.onlyLogText(second.dataDir()).trimmed().split('\n');
  ASSERT_GE(secondLines.size(), 3);
  EXPECT_TRUE(secondLines[secondLines.size() - 3].contains("##################### Description Start"));
  EXPECT_TRUE(secondLines[secondLines.size() - 2].contains(
      "Please ignore this log file because of a ManualQorclass/CalledQorclass Server is detected."));
  EXPECT_TRUE(secondLines.last().contains("##################### Description End"));
  // A called-class link: handed over intact, then the new process ends.
  Client called(QString(), first.runtime());
  called.start({"qorclass://app.qorclass?qlcTypeCode=1003&classroomNum=123456"});
  EXPECT_EQ(called.finish(), 0);
  EXPECT_EQ(first.quit(), 0);
  EXPECT_TRUE(first.onlyLogText(first.dataDir()).contains("local socket server get url :qlcTypeCode=1003&classroomNum=123456"));
}

// ---- The crash child

TEST(Entry, CrashLeavesANamedDumpGdbCanReadAndNotesForTheNextStart) {
  Client c;
  {
    QSettings pre(c.confFile(), QSettings::IniFormat);
    pre.setValue("acc/uid", "77001");
    pre.setValue("acc/phone", "13800000000");
  }
  QProcessEnvironment env;
  env.insert("QORLEN_TEST_CRASH_AFTER_MS", "3000");
  c.start({}, QStringLiteral(QORLEN_PROGRAM), env);
  long child = 0;
  ASSERT_TRUE(qortest::waitFor([&] { return (child = c.childPid()) != 0; }, 90000));
  ASSERT_TRUE(c.process().waitForFinished(120000));
  EXPECT_EQ(c.process().exitStatus(), QProcess::CrashExit);
  const QStringList dumps = QDir(c.dataDir() + "/dump").entryList({"*.dmp"}, QDir::Files);
  ASSERT_EQ(dumps.size(), 1);
  EXPECT_TRUE(QRegularExpression("^crash_1\\.0\\.0\\.1_\\d{8}_\\d{6}\\.dmp$").match(dumps.first()).hasMatch()
              || QRegularExpression("^crash_[^_]+_\\d{8}_\\d{6}\\.dmp$").match(dumps.first()).hasMatch())
      << dumps.first().toStdString();
  const QString dump = c.dataDir() + "/dump/" + dumps.first();
  struct stat st {};
  ASSERT_EQ(stat(dump.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // gdb finds the trigger in the crashing thread.
  QProcess gdb;
  gdb.start("gdb", {"-batch", "-nx", "-ex", "bt 3", QStringLiteral(QORLEN_PROGRAM), dump});
  ASSERT_TRUE(gdb.waitForFinished(120000));
  const QString bt = QString::fromUtf8(gdb.readAllStandardOutput());
  EXPECT_TRUE(bt.contains(QRegularExpression("#0 .*seeGod"))) << bt.toStdString();
  // The notes (the child ends after them).
  ASSERT_TRUE(qortest::waitFor([&] { return processGone(child); }, 60000));
  QSettings notes(c.confFile(), QSettings::IniFormat);
  EXPECT_EQ(notes.value("uploadCrash").toInt(), 1);
  EXPECT_EQ(notes.value("acc/crash/uid").toString(), "77001");
  EXPECT_EQ(notes.value("acc/crash/phone").toString(), "13800000000");
  EXPECT_EQ(notes.value("dumpLogPath").toString(), dump);
  EXPECT_TRUE(QFile::exists(notes.value("appLogPath").toString()));
}

TEST(Entry, KilledClientLeavesNoDumpAndNoChild) {
  Client c;
  c.start({});
  long child = 0;
  ASSERT_TRUE(qortest::waitFor([&] { return (child = c.childPid()) != 0; }, 90000));
  ::kill(static_cast<pid_t>(c.process().processId()), SIGKILL);
  ASSERT_TRUE(c.process().waitForFinished(30000));
  ASSERT_TRUE(qortest::waitFor([&] { return processGone(child); }, 30000));
  EXPECT_TRUE(QDir(c.dataDir() + "/dump").entryList({"*.dmp"}).isEmpty());
}

// SIGTERM (and the program's own quit) end the client within its deadlines
// in every state: a live window, a GUI thread that no longer answers, a
// shutdown that never finishes; a second SIGTERM ends it at once.
TEST(Entry, TermSignalAndQuitEndTheClientInEveryState) {
  struct Case {
    const char* name;
    const char* hangEnv;  // test hook that makes the state, or null
    bool quitFile;        // the program's own quit instead of SIGTERM
    bool secondSignal;
    int exitCode;
    int boundMs;          // a hang, not a speed check
    const char* logLine;  // in the program's log, or null
  };
  const Case cases[] = {
      {"login window, SIGTERM", nullptr, false, false, 0, 20000, "signal 15 received: the program quits"},
      {"GUI thread blocked, SIGTERM", "QORLEN_TEST_HANG_GUI_AFTER_MS", false, false, 0, 25000, nullptr},
      {"GUI thread blocked, SIGTERM twice", "QORLEN_TEST_HANG_GUI_AFTER_MS", false, true, 128 + SIGTERM, 20000,
       nullptr},
      {"shutdown hangs, SIGTERM", "QORLEN_TEST_HANG_AT_QUIT", false, false, 0, 25000, "event loop ends: shutdown"},
      {"shutdown hangs, own quit", "QORLEN_TEST_HANG_AT_QUIT", true, false, 0, 25000, "event loop ends: shutdown"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c;
    QProcessEnvironment env;
    const QString stamp = c.home() + "/hang.stamp";
    if (k.hangEnv) {
      env.insert(k.hangEnv, QString::fromLatin1(std::strcmp(k.hangEnv, "QORLEN_TEST_HANG_AT_QUIT") == 0 ? "1" : "2000"));
      env.insert("QORLEN_TEST_HANG_STAMP_FILE", stamp);
    }
    c.start({}, QStringLiteral(QORLEN_PROGRAM), env);
    if (k.hangEnv && std::strcmp(k.hangEnv, "QORLEN_TEST_HANG_GUI_AFTER_MS") == 0) {
      ASSERT_TRUE(qortest::waitFor([&] { return QFile::exists(stamp); }, 90000));
    } else {
      QImage shot;
      ASSERT_TRUE(waitForColour(QColor("#f4f6f9"), shot));
    }
    long child = 0;
    ASSERT_TRUE(qortest::waitFor([&] { return (child = c.childPid()) != 0; }, 30000));
    QElapsedTimer t;
    t.start();
    if (k.quitFile) {
      QFile f(c.home() + "/quit");
      f.open(QIODevice::WriteOnly);
      f.close();
    } else {
      ::kill(static_cast<pid_t>(c.process().processId()), SIGTERM);
      if (k.secondSignal) {
        qortest::runEventsFor(300);
        ::kill(static_cast<pid_t>(c.process().processId()), SIGTERM);
      }
    }
    EXPECT_EQ(c.finish(k.boundMs), k.exitCode);
    std::printf("exit: %s ended after %lld ms\n", k.name, static_cast<long long>(t.elapsed()));
    EXPECT_TRUE(qortest::waitFor([&] { return processGone(child); }, 30000)) << "the crash child stayed";
    if (k.logLine) {
      EXPECT_TRUE(c.onlyLogText(c.dataDir()).contains(k.logLine));
    }
    EXPECT_TRUE(QDir(c.dataDir() + "/dump").entryList({"*.dmp"}).isEmpty());
  }
}

TEST(Entry, ProgramFolderWithSpacesStillStartsOneChild) {
  const QString dir = QString::fromStdString(hxtest::makeTempDir("qorlen prog")) + "/program folder";
  QDir().mkpath(dir);
  const QString program = dir + "/Qorlen";
  ASSERT_TRUE(QFile::link(QStringLiteral(QORLEN_PROGRAM), program) || QFile::copy(QStringLiteral(QORLEN_PROGRAM), program));
  Client c;
  QProcessEnvironment env;
  env.insert("QORLEN_TEST_CRASH_AFTER_MS", "3000");
  c.start({}, program, env);
  ASSERT_TRUE(c.process().waitForFinished(120000));
  EXPECT_EQ(QDir(c.dataDir() + "/dump").entryList({"*.dmp"}, QDir::Files).size(), 1);
}

TEST(Entry, UnwritableDumpFolderStillLeavesTheNotes) {
  Client c;
  // A file where the dump folder would be.
  QDir().mkpath(c.dataDir());
  QFile blocker(c.dataDir() + "/dump");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QProcessEnvironment env;
  env.insert("QORLEN_TEST_CRASH_AFTER_MS", "3000");
  c.start({}, QStringLiteral(QORLEN_PROGRAM), env);
  long child = 0;
  ASSERT_TRUE(qortest::waitFor([&] { return (child = c.childPid()) != 0; }, 90000));
  ASSERT_TRUE(c.process().waitForFinished(120000));
  ASSERT_TRUE(qortest::waitFor([&] { return processGone(child); }, 60000));
  QSettings notes(c.confFile(), QSettings::IniFormat);
  EXPECT_EQ(notes.value("uploadCrash").toInt(), 1);
  EXPECT_FALSE(notes.contains("dumpLogPath"));
}

// ---- In-process pieces

TEST(CrashRecord, VersionOfSixtyFourBytesLeavesTheFieldEmpty) {
  const CrashHandOffRecord ok = QLCrash::prepareRecord("/data/x", QString(63, 'v'), "Org", "App");
  EXPECT_EQ(std::string(ok.version), std::string(63, 'v'));
  const CrashHandOffRecord longer = QLCrash::prepareRecord("/data/x", QString(64, 'v'), "Org", "App");
  EXPECT_EQ(std::string(longer.version, sizeof(longer.version)), std::string(64, '\0'));
  EXPECT_EQ(QString::fromUtf16(longer.dataPath), "/data/x");
  EXPECT_EQ(std::string(longer.organization), "Org");
  struct tm t {};
  t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 15, t.tm_hour = 9, t.tm_min = 30, t.tm_sec = 12;
  EXPECT_EQ(QLCrash::dumpFileName(longer.version, t), "crash__20240315_093012.dmp");
  EXPECT_EQ(QLCrash::dumpFileName("2.1.819.0709", t), "crash_2.1.819.0709_20240315_093012.dmp");
  // The record's numbers are 8 bytes wide, ahead of the texts.
  EXPECT_EQ(offsetof(CrashHandOffRecord, dataPath), 32u);
}

TEST(CrashRecord, NewestFileOfAFolder) {
  const QString dir = QString::fromStdString(hxtest::makeTempDir("newest"));
  EXPECT_TRUE(QLCrash::findNewestFile(dir + "/missing", "*.log").isEmpty());
  EXPECT_TRUE(QLCrash::findNewestFile(dir, "*.log").isEmpty());
  for (const char* name : {"a.log", "b.log", "c.txt"}) {
    QFile f(dir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
  for (auto [name, age] : {std::pair{"a.log", 10}, std::pair{"b.log", 50}, std::pair{"c.txt", 90}}) {
    QFile f(dir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(base.addSecs(age), QFileDevice::FileModificationTime));
  }
  EXPECT_EQ(QLCrash::findNewestFile(dir, "*.log"), dir + "/b.log");
}

TEST(AppEventFilter, SwallowsTabletEventsOnly) {
  QObject target;
  QLAppEventFilter filter;
  target.installEventFilter(&filter);
  for (QEvent::Type type : {QEvent::TabletMove, QEvent::TabletPress, QEvent::TabletRelease}) {
    QTabletEvent e(type, QPointF(1, 1), QPointF(1, 1), QTabletEvent::Stylus, QTabletEvent::Pen, 0.5, 0, 0, 0, 0, 0,
                   Qt::NoModifier, 1, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(filter.eventFilter(&target, &e)) << type;
  }
  QEvent other(QEvent::User);
  EXPECT_FALSE(filter.eventFilter(&target, &other));
}
