// The uploads list of the recording settings page against the application
// server fixture's upload server: a recording waits, is sent in 5 MiB pieces
// with its progress shown, and is done once the server merged it, the
// merged bytes' SHA-256 being the file's; a file given up after its tries
// shows Retry, which sends it again; a task left in the task file by an
// earlier run is taken up and shown.
#include "qorclass/recordwnd/recordwnd_case.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <random>
#include <string>

#include "support/appserver_fixture/upload_server.h"

namespace {

using qortest::UploadServer;

class UploadList : public recwndtest::WindowCase {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WindowCase::SetUp());
    upload_ = std::make_unique<UploadServer>(apitest::server());
    up_ = app_->recordUploadController();
    QDir().mkpath(storage_ + "/record");
  }
  void TearDown() override {
    WindowCase::TearDown();
    upload_.reset();
  }
  // A recording of random bytes in the recordings folder.
  QString makeRecording(const QString& name, qint64 size) {
    const QString path = storage_ + "/record/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    std::mt19937_64 rng(static_cast<uint64_t>(size));
    std::vector<uint64_t> chunk(1 << 13);
    for (qint64 done = 0; done < size;) {
      const qint64 n = std::min<qint64>(static_cast<qint64>(chunk.size() * sizeof(uint64_t)), size - done);
      for (auto& w : chunk) w = rng();
      f.write(reinterpret_cast<const char*>(chunk.data()), n);
      done += n;
    }
    return path;
  }
  void add(const QString& path) {
    up_->addRecording(path, QFileInfo(path).size(), rectest::kRecSession, "L1", "S1", 1000, 61000);
  }
  QString stateOf(QQuickWindow* w, const QString& path) {
    return recwndtest::textOf(w, "recordUpload_" + QFileInfo(path).fileName() + "State");
  }
  // The server merged the file and its merged bytes are the file's.
  bool mergedAsRecorded(const QString& path) {
    for (const auto& t : upload_->tasks())
      if (t.path == path.toStdString())
        return t.merged && t.mergedSha256 == UploadServer::fileSha256Hex(path.toStdString());
    return false;
  }

  std::unique_ptr<UploadServer> upload_;
  QLRecordUploadController* up_ = nullptr;
};

TEST_F(UploadList, RecordingIsShownWaitingUploadingAndDone) {
  const QString path = makeRecording("Math_1.mp4", 2 * QLRecordUploadController::kPieceLength + 1000);
  QQuickWindow* w = openPage("QLRecordOutputPage.qml", QSize(640, 480));
  ASSERT_NE(w, nullptr);
  EXPECT_NE(recwndtest::shown(w, "recordUploadsEmpty"), nullptr);
  upload_->hold(UploadServer::Piece);
  add(path);
  ASSERT_TRUE(qortest::waitFor([&] { return upload_->waiting(UploadServer::Piece) == 1; }));
  ASSERT_TRUE(qortest::waitFor([&] { return stateOf(w, path) == recwndtest::tr("QLRecordUploadList", "上传中 %1/%2").arg(0).arg(3); }))
      << stateOf(w, path).toStdString();
  recwndtest::keepShot(w, "uploads_uploading.png");
  upload_->release(UploadServer::Piece);
  ASSERT_TRUE(qortest::waitFor([&] { return stateOf(w, path) == recwndtest::tr("QLRecordUploadList", "已上传"); }))
      << stateOf(w, path).toStdString();
  EXPECT_TRUE(mergedAsRecorded(path));
  recwndtest::keepShot(w, "uploads_done.png");
}

TEST_F(UploadList, GivenUpFileIsSentAgainByRetry) {
  const QString path = makeRecording("Math_2.mp4", QLRecordUploadController::kPieceLength + 10);
  QQuickWindow* w = openPage("QLRecordOutputPage.qml", QSize(640, 480));
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < QLRecordUploadController::kTries; ++i)
    upload_->fault(UploadServer::Piece, UploadServer::httpError(500));
  add(path);
  ASSERT_TRUE(qortest::waitFor([&] { return stateOf(w, path) == recwndtest::tr("QLRecordUploadList", "上传失败"); }))
      << stateOf(w, path).toStdString();
  ASSERT_TRUE(qortest::waitFor([&] { return !up_->isUploading(); }));
  recwndtest::keepShot(w, "uploads_failed.png");
  EXPECT_FALSE(up_->retryUpload(storage_ + "/record/other.mp4"));
  ASSERT_TRUE(recwndtest::click(w, "recordUpload_Math_2.mp4Retry"));
  ASSERT_TRUE(qortest::waitFor([&] { return stateOf(w, path) == recwndtest::tr("QLRecordUploadList", "已上传"); }))
      << stateOf(w, path).toStdString();
  EXPECT_TRUE(mergedAsRecorded(path));
  EXPECT_EQ(recwndtest::shown(w, "recordUpload_Math_2.mp4Retry"), nullptr);
}

TEST_F(UploadList, TaskOfAnEarlierRunIsTakenUpAndShown) {
  const QString path = makeRecording("Math_3.mp4", 3000);
  upload_->adopt("task-left", path.toStdString(), 3000);
  UploadData left;
  left.taskId = "task-left";
  left.filePath = path.toUtf8().toStdString();
  left.appId = "app";
  left.uid = rectest::kRecMe;
  left.sessionId = rectest::kRecSession;
  left.lessonId = "L1";
  left.orgId = "S1";
  left.startTime = 1000;
  left.endTime = 61000;
  QJsonObject root;
  root.insert(QString::number(rectest::kRecMe), QJsonArray{QLRecordUploadController::taskObject(left)});
  QFile f(up_->taskFilePath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QJsonDocument(root).toJson());
  f.close();

  QQuickWindow* w = openPage("QLRecordOutputPage.qml", QSize(640, 480));
  ASSERT_NE(w, nullptr);
  up_->checkProcessLeaveUploadTask();
  ASSERT_TRUE(qortest::waitFor([&] { return stateOf(w, path) == recwndtest::tr("QLRecordUploadList", "已上传"); }))
      << stateOf(w, path).toStdString();
  EXPECT_TRUE(mergedAsRecorded(path));
}

}  // namespace
