// Uploading recordings against the application-server fixture's upload
// server: registration, pieces, merge, retries, the task file and taking up
// tasks left by an earlier run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <atomic>
#include <random>
#include <vector>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/record/QLRecordUploadController.h"
#include "qorclass/record/record_fakes.h"
#include "qorclass/settings/QLSettings.h"
#include "support/appserver_fixture/upload_server.h"

using apitest::server;
using qortest::UploadServer;

namespace {

constexpr int64_t kUplPiece = QLRecordUploadController::kPieceLength;

class UploadCase : public ::testing::Test {
 public:
  void SetUp() override {
    QLSettings::instance()->environmentConfig();
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    auto cm = std::make_shared<rectest::VideoCallManager>();
    auto login = std::make_shared<rectest::SignedInLogin>();
    QLCallMgr::setKitFactory([cm, login] { return std::unique_ptr<HXKit>(new rectest::SignedInKit(cm, login)); });
    server().script("POST", apitest::kClientReport, apitest::ok());
    upload_ = std::make_unique<UploadServer>(server());
    dir_ = QString::fromStdString(hxtest::makeTempDir("upl-files"));
    makeApp();
  }
  void TearDown() override {
    app_.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  void makeApp() {
    app_.reset();
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    QLAppController::Hooks h;
    h.sdkLogout = [this] { ++sdkLogouts_; };
    app_->setHooks(h);
    up_ = app_->recordUploadController();
    up_->setRecordingsFolder(dir_);
  }
  // A file of random bytes.
  std::string makeFile(const QString& name, int64_t size) {
    const QString path = dir_ + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Eight random bytes a draw, written straight into the buffer: files of
    // several pieces are made many times, in unoptimised test code.
    std::mt19937_64 rng(static_cast<uint64_t>(size));
    std::vector<uint64_t> chunk(1 << 13);
    const int64_t chunkBytes = static_cast<int64_t>(chunk.size() * sizeof(uint64_t));
    for (int64_t done = 0; done < size;) {
      const int64_t n = std::min<int64_t>(chunkBytes, size - done);
      for (auto& word : chunk) word = rng();
      f.write(reinterpret_cast<const char*>(chunk.data()), n);
      done += n;
    }
    f.close();
    return path.toStdString();
  }
  void add(const std::string& path) {
    up_->addRecording(QString::fromStdString(path), QFileInfo(QString::fromStdString(path)).size(), 5001, "L1",
                      "S1", 1000, 61000);
  }
  QJsonObject taskFile() {
    QFile f(up_->taskFilePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  bool waitIdle(QSignalSpy& done) {
    return qortest::waitFor([&] { return done.count() >= 1 && !up_->isUploading(); }, 60000);
  }
  // The file paths of the user's tasks in the task file, in order.
  std::vector<std::string> taskPaths() {
    std::vector<std::string> out;
    for (const auto& v : taskFile().value("1001").toArray())
      out.push_back(v.toObject().value("filePath").toString().toStdString());
    return out;
  }
  std::vector<std::string> pieceStarts() {
    std::vector<std::string> out;
    for (const auto& r : server().requestsFor(UploadServer::kPiece))
      out.push_back(UploadServer::query(r.query)["startPos"]);
    return out;
  }

  std::unique_ptr<UploadServer> upload_;
  std::unique_ptr<QLAppController> app_;
  QLRecordUploadController* up_ = nullptr;
  QString dir_;
  int sdkLogouts_ = 0;
};

// Files of this process cannot grow beyond the given size while it lives
// (writes past it fail as on a full disk; root is not exempt).
class UplFileSizeLimit {
 public:
  explicit UplFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~UplFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  sighandler_t oldSignal_ = SIG_DFL;
};

TEST(UploadPieces, PiecesAndRanges) {
  struct Case {
    int64_t size, pieces;
    std::vector<std::pair<int64_t, int64_t>> ranges;  // first and last
  };
  const Case cases[] = {
      {10485760, 2, {{0, 5242879}, {5242880, 10485759}}},
      {5242881, 2, {{0, 5242879}, {5242880, 5242880}}},
      {1, 1, {{0, 0}, {0, 0}}},
      {0, 0, {}},
      {2147483649LL, 410, {{0, 5242879}, {2144337920LL, 2147483648LL}}},
      {5368709120LL, 1024, {{0, 5242879}, {5363466240LL, 5368709119LL}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(QLRecordUploadController::piecesOf(c.size), c.pieces);
    if (c.pieces == 0) continue;
    EXPECT_EQ(QLRecordUploadController::rangeOf(1, c.pieces, c.size), c.ranges.front());
    EXPECT_EQ(QLRecordUploadController::rangeOf(c.pieces, c.pieces, c.size), c.ranges.back());
  }
}

TEST_F(UploadCase, RecordingIsRegisteredSentInPiecesAndMerged) {
  const std::string path = makeFile("Math_1.mp4", 2 * kUplPiece + 1000);
  QSignalSpy done(up_, &QLRecordUploadController::uploadComplete);
  QSignalSpy preparing(up_, &QLRecordUploadController::isPreparingChanged);
  add(path);
  EXPECT_TRUE(up_->isPreparing());
  ASSERT_TRUE(waitIdle(done));
  EXPECT_FALSE(up_->isPreparing());
  EXPECT_EQ(preparing.count(), 2);
  const auto t = upload_->taskFor(path);
  EXPECT_TRUE(t.merged);
  EXPECT_EQ(t.mergedSha256, UploadServer::fileSha256Hex(path));
  EXPECT_EQ(t.piecesReceived, 3);
  const auto reg = UploadServer::query(server().requestsFor(UploadServer::kMerge).at(0).query);
  EXPECT_EQ(reg.at("appId"), "app-1");
  EXPECT_EQ(reg.at("uid"), "1001");
  EXPECT_EQ(reg.at("sessionId"), "5001");
  EXPECT_EQ(reg.at("recordTime"), "60000");
  EXPECT_EQ(reg.at("totalSize"), std::to_string(2 * kUplPiece + 1000));
  const auto last = UploadServer::query(server().requestsFor(UploadServer::kPiece).back().query);
  EXPECT_EQ(last.at("piece"), "3");
  EXPECT_EQ(last.at("pieces"), "3");
  EXPECT_EQ(last.at("length"), "1000");
  EXPECT_EQ(server().requestsFor(UploadServer::kPiece).back().files.at(0).name, "qorle_file");
  EXPECT_EQ(server().requestsFor(UploadServer::kPiece).back().files.at(0).contentType, "video/x-mpeg");
  // Done: gone from the task file, counters back to 0.
  EXPECT_EQ(taskFile().value("1001").toArray().size(), 0);
  EXPECT_EQ(up_->totalPiecesNum(), 0);
  EXPECT_EQ(up_->uploadedPiecesNum(), 0);
}

TEST_F(UploadCase, InterruptedRunIsTakenUpFromPieceOne) {
  const std::string path = makeFile("Long_1.mp4", 4 * kUplPiece + 7);
  add(path);
  ASSERT_TRUE(qortest::waitFor([&] { return up_->uploadedPiecesNum() >= 3; }, 60000));
  makeApp();  // the program quits and starts again
  ASSERT_TRUE(server().waitInFlight(0));
  EXPECT_EQ(taskFile().value("1001").toArray().size(), 1);
  const size_t before = server().requestsFor(UploadServer::kPiece).size();
  QSignalSpy done(up_, &QLRecordUploadController::uploadComplete);
  up_->checkProcessLeaveUploadTask();
  ASSERT_TRUE(waitIdle(done));
  EXPECT_EQ(pieceStarts().at(before), "0");
  const auto t = upload_->taskFor(path);
  EXPECT_TRUE(t.merged);
  EXPECT_EQ(t.mergedSha256, UploadServer::fileSha256Hex(path));
  EXPECT_EQ(server().requestsFor(UploadServer::kMerge).size(), 1u);  // registered once
}

TEST_F(UploadCase, StepFailures) {
  struct Case {
    const char* name;
    std::vector<UploadServer::Step> faults;
    bool firstMerged;  // the first of two recordings
  };
  const Case cases[] = {
      {"two piece failures then success", {UploadServer::Piece, UploadServer::Piece}, true},
      {"three piece failures drop the file", {UploadServer::Piece, UploadServer::Piece, UploadServer::Piece}, false},
      {"two merge failures then success", {UploadServer::Merge, UploadServer::Merge}, true},
      {"three merge failures drop the file", {UploadServer::Merge, UploadServer::Merge, UploadServer::Merge}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = makeFile(QString("A_%1.mp4").arg(++n), kUplPiece + 10);
    const std::string b = makeFile(QString("B_%1.mp4").arg(n), 10);
    for (auto step : c.faults) upload_->fault(step, step == UploadServer::Piece ? UploadServer::httpError(500)
                                                                                : UploadServer::status(500));
    // The first recording's run has started when the second is registered.
    add(a);
    ASSERT_TRUE(qortest::waitFor([&] { return up_->isUploading(); }, 30000));
    add(b);
    ASSERT_TRUE(qortest::waitFor([&] { return upload_->taskFor(b).merged && !up_->isUploading(); }, 60000));
    EXPECT_EQ(upload_->taskFor(a).merged, c.firstMerged);
    EXPECT_TRUE(upload_->taskFor(b).merged);
    EXPECT_EQ(upload_->taskFor(b).mergedSha256, UploadServer::fileSha256Hex(b));
    EXPECT_EQ(taskFile().value("1001").toArray().size(), 0);
  }
}

TEST_F(UploadCase, RegistrationFailures) {
  struct Case {
    const char* name;
    int replies500, omitted, status867;
    bool registered;
  };
  const Case cases[] = {
      {"500 three times", 3, 0, 0, false},
      {"no task id three times", 0, 3, 0, false},
      {"no task id once", 0, 1, 0, true},
      {"867 twice", 0, 0, 2, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sdkLogouts_ = 0;
    const size_t regs = server().requestsFor(UploadServer::kMerge).size();
    for (int i = 0; i < c.replies500; ++i) upload_->fault(UploadServer::Register, UploadServer::httpError(500));
    for (int i = 0; i < c.status867; ++i) upload_->fault(UploadServer::Register, UploadServer::status(867));
    upload_->omitTaskId(c.omitted);
    const std::string path = makeFile(QString("R_%1.mp4").arg(++n), 100);
    QSignalSpy done(up_, &QLRecordUploadController::uploadComplete);
    add(path);
    ASSERT_TRUE(qortest::waitFor([&] { return !up_->isPreparing(); }, 30000));
    if (c.registered) {
      ASSERT_TRUE(waitIdle(done));
      EXPECT_TRUE(upload_->taskFor(path).merged);
    } else {
      EXPECT_EQ(server().requestsFor(UploadServer::kMerge).size(), regs + 3);
      EXPECT_FALSE(up_->isUploading());
    }
    // Only the kicked callback of each 867 reply; the uploader adds none.
    EXPECT_EQ(sdkLogouts_, c.status867);
  }
}

TEST_F(UploadCase, TaskFileBadInputAndOtherUsers) {
  const std::string good = makeFile(QString::fromUtf8("a&b#c 课.mp4"), 300);
  QJsonObject other;
  other.insert("taskId", "t-9");
  QJsonObject mine;
  mine.insert("taskId", "task-x");
  mine.insert("filePath", QString::fromStdString(good));
  mine.insert("appId", "app-1");
  mine.insert("uid", "1001");
  mine.insert("sessionId", "5001");
  mine.insert("lessonId", "L");
  mine.insert("startTime", "1");
  mine.insert("endTime", "2");
  mine.insert("orgId", "S");
  mine.insert("piece", 3);
  mine.insert("pieces", 1);
  QJsonObject wrongType = mine;
  wrongType.insert("sessionId", 5001);
  QJsonObject missing = mine;
  missing.insert("filePath", dir_ + "/gone.mp4");
  // Files outside the recordings folder, named outright, through ".." or
  // through a link inside the folder: never uploaded.
  const QString outsideDir = QString::fromStdString(hxtest::makeTempDir("upl-outside"));
  QFile secret(outsideDir + "/secret.mp4");
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write(QByteArray(300, 's'));
  secret.close();
  ASSERT_TRUE(QFile::link(secret.fileName(), dir_ + "/link.mp4"));
  QJsonArray mineList{wrongType, missing, 7};
  for (const QString& p : {secret.fileName(), dir_ + "/../" + QFileInfo(outsideDir).fileName() + "/secret.mp4",
                           dir_ + "/link.mp4"}) {
    QJsonObject outside = mine;
    outside.insert("taskId", "task-outside");
    outside.insert("filePath", p);
    mineList.append(outside);
  }
  mineList.append(mine);
  QJsonObject root;
  root.insert("1001", mineList);
  root.insert("2002", QJsonArray{other});

  struct Case {
    const char* name;
    QByteArray content;
    bool uploads;
  };
  const Case cases[] = {
      {"corrupt", "{not json", false},
      {"not an object", "[1,2]", false},
      // A key written twice is no file of ours: refused before Qt reads it.
      {"a user twice", "{\"1001\":" + QJsonDocument(QJsonArray{mine}).toJson() + ",\"1001\":[{}]}", false},
      {"mixed tasks", QJsonDocument(root).toJson(), true},
  };
  upload_->adopt("task-x", good, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile f(up_->taskFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.content);
    f.close();
    const size_t before = server().requestsFor(UploadServer::kPiece).size();
    QSignalSpy done(up_, &QLRecordUploadController::uploadComplete);
    up_->checkProcessLeaveUploadTask();
    ASSERT_TRUE(waitIdle(done));
    EXPECT_EQ(server().requestsFor(UploadServer::kPiece).size() - before, c.uploads ? 1u : 0u);
    if (c.uploads) {
      const auto q = UploadServer::query(server().requestsFor(UploadServer::kPiece).back().query);
      EXPECT_EQ(q.at("taskId"), "task-x");
      EXPECT_EQ(taskFile().value("2002").toArray().size(), 1);  // another user's task kept
      EXPECT_EQ(taskFile().value("1001").toArray().size(), 0);
    }
  }
}

TEST_F(UploadCase, NonAsciiAndReservedCharactersInThePathTravelIntact) {
  const std::string path = makeFile(QString::fromUtf8("x&y=z#课 1.mp4"), 50);
  QSignalSpy done(up_, &QLRecordUploadController::uploadComplete);
  add(path);
  ASSERT_TRUE(waitIdle(done));
  const auto t = upload_->taskFor(path);
  EXPECT_EQ(t.path, path);
  EXPECT_TRUE(t.merged);
}

TEST_F(UploadCase, StaleReplyEndsTheRunAndALateOneKeepsTheQueue) {
  using Signal = void (QLRecordUploadController::*)(bool, uploadStructPtr);
  struct Case {
    const char* name;
    UploadServer::Step held;  // the step whose reply comes late
    Signal reply;
  };
  const Case cases[] = {
      {"piece", UploadServer::Piece, &QLRecordUploadController::_uploadOnePieceFinished},
      {"merge", UploadServer::Merge, &QLRecordUploadController::_mergeOneRecordFileFinished},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = makeFile(QString("St_A%1.mp4").arg(++n), kUplPiece + 10);
    const std::string b = makeFile(QString("St_B%1.mp4").arg(n), 10);
    upload_->hold(c.held);
    add(a);
    ASSERT_TRUE(qortest::waitFor([&] { return up_->isUploading(); }, 30000));
    add(b);
    // A's step waits at the server with B queued behind it.
    ASSERT_TRUE(qortest::waitFor([&] { return upload_->waiting(c.held) == 1 && up_->pendingCount() == 2; }, 30000));

    QSignalSpy failed(up_, &QLRecordUploadController::uploadFailed);
    auto stranger = std::make_shared<UploadData>();
    stranger->taskId = "task-of-nobody";
    // A reply for no task of this run.
    if (c.held == UploadServer::Piece) {
      emit up_->_uploadOnePieceFinished(true, stranger);
    } else {
      emit up_->_mergeOneRecordFileFinished(true, stranger);
    }
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(up_->isUploading());
    EXPECT_EQ(taskPaths(), (std::vector<std::string>{a, b}));  // current task first

    // The held reply belongs to the run that ended: it ends nothing more and
    // leaves the written-back queue alone.
    std::atomic<int> late{0};
    const auto counter = QObject::connect(up_, c.reply, [&late](bool, uploadStructPtr) { ++late; });
    upload_->release(c.held);
    ASSERT_TRUE(qortest::waitFor([&] { return late.load() >= 1; }, 30000));
    QCoreApplication::processEvents();  // its queued handling
    QObject::disconnect(counter);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(taskPaths(), (std::vector<std::string>{a, b}));

    // Taken up again, both arrive whole.
    QSignalSpy done(up_, &QLRecordUploadController::uploadComplete);
    up_->checkProcessLeaveUploadTask();
    ASSERT_TRUE(waitIdle(done));
    EXPECT_EQ(upload_->taskFor(a).mergedSha256, UploadServer::fileSha256Hex(a));
    EXPECT_EQ(upload_->taskFor(b).mergedSha256, UploadServer::fileSha256Hex(b));
    EXPECT_TRUE(taskPaths().empty());
  }
}

TEST_F(UploadCase, FailedTaskFileWriteKeepsTheOldContent) {
  auto task = [this](const char* id) {
    auto t = std::make_shared<UploadData>();
    t->taskId = id;
    t->filePath = (dir_ + "/w.mp4").toStdString();
    t->appId = "app-1";
    t->uid = 1001;
    t->sessionId = 5001;
    t->lessonId = "L";
    t->orgId = "S";
    return t;
  };
  struct Case {
    const char* name;
    std::function<bool()> write;  // false when it reports a failure
    bool reports;
  };
  const Case cases[] = {
      {"new task", [&] {
         up_->saveTask(task("task-new"));
         return true;
       },
       false},
      {"run end", [&] { return up_->rewriteTasks({task("t-1"), task("t-2"), task("t-3")}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonObject other;
    other.insert("taskId", "t-9");
    QJsonObject root;
    root.insert("2002", QJsonArray{other});
    root.insert("1001", QJsonArray{});
    const QByteArray old = QJsonDocument(root).toJson();
    {
      QFile f(up_->taskFilePath());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(old);
    }
    {
      // Room for no more than the old content, as on a disk that fills up.
      UplFileSizeLimit limit(static_cast<rlim_t>(old.size()));
      const bool reported = c.write();
      if (c.reports) {
        EXPECT_FALSE(reported);
      }
    }
    QFile f(up_->taskFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    f.close();
    const QStringList left = QFileInfo(up_->taskFilePath()).dir().entryList({"upload.j*"}, QDir::Files);
    EXPECT_EQ(left, QStringList{"upload.j"});  // no temporary file left behind
    // With room the same write goes through.
    EXPECT_TRUE(c.write());
    EXPECT_FALSE(taskPaths().empty());
    EXPECT_EQ(taskFile().value("2002").toArray().size(), 1);
  }
}

}  // namespace
