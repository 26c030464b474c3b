#pragma once
// Uploads finished local recordings to the recording-upload server: each
// recording is registered ("upload/merge" gives a task id), kept in the
// task file "upload.j" under the user's uid, sent in pieces of 5 MiB one at a
// time ("upload/fileUpload") and merged ("upload/prepare"). Each step is
// tried three times, then the file is given up. Tasks left by an earlier run
// are taken up again by checkProcessLeaveUploadTask.
//
// GUI thread; pieces are read on the dispatcher's worker. Sizes, offsets and
// piece counts are 64-bit.
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorbasekits/utils/QLOwnerLink.h"

class QLAppController;
class QJsonObject;
class QLRecordHandOff;
class QLRecordUploads;

struct UploadData {
  std::string taskId;
  std::string filePath;  // UTF-8
  std::string appId;
  int64_t uid = 0;
  int64_t sessionId = 0;
  std::string lessonId;
  int64_t startTime = 0;
  int64_t endTime = 0;
  std::string orgId;
  int64_t piece = 0;   // 1-based piece being sent; 0 as read from the file
  int64_t pieces = 0;
};
using uploadStructPtr = std::shared_ptr<UploadData>;

struct QLPrepareUploadData_t {
  std::string filePath;
  int64_t totalSize = 0;
  std::string orgId;
  std::string lessonId;
  int64_t sessionId = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
  uint8_t retryCount = 0;
};

Q_DECLARE_METATYPE(uploadStructPtr)
Q_DECLARE_METATYPE(std::shared_ptr<QLPrepareUploadData_t>)

class QLRecordUploadController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int totalPiecesNum READ totalPiecesNum NOTIFY totalPiecesNumChanged)
  Q_PROPERTY(int uploadedPiecesNum READ uploadedPiecesNum NOTIFY uploadedPiecesNumChanged)
  Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)
  Q_PROPERTY(bool isUploading READ isUploading NOTIFY isUploadingChanged)
  // Every recording this run has in hand, with its state and progress.
  Q_PROPERTY(QLRecordUploads* uploads READ uploads CONSTANT)

 public:
  static constexpr int64_t kPieceLength = 5242880;
  static constexpr int kTries = 3;

  explicit QLRecordUploadController(QLAppController* appController);
  ~QLRecordUploadController() override;

  int totalPiecesNum() const { return totalPiecesNum_; }
  int uploadedPiecesNum() const { return uploadedPiecesNum_; }
  bool isPreparing() const { return isPreparing_.load(); }
  bool isUploading() const { return isUploading_.load(); }
  QString taskFilePath() const { return taskFilePath_; }
  // The folder the task file's recordings must lie in (the storage folder's
  // "record"); a task naming any other file is dropped.
  QString recordingsFolder() const;
  void setRecordingsFolder(const QString& folder) { recordingsFolder_ = folder; }
  uploadStructPtr currentTask() const { return nowUpload_; }
  size_t pendingCount() const { return pendingTasks_.size(); }

  // Pieces of a file of that size (0 for an empty one).
  static int64_t piecesOf(int64_t size);
  // (startPos, endPos) of a piece of a file of that size.
  static std::pair<int64_t, int64_t> rangeOf(int64_t piece, int64_t pieces, int64_t size);
  // A task's record in the task file, and a record read back (null when a
  // field is missing or of another type).
  static QJsonObject taskObject(const UploadData& task);
  static uploadStructPtr parseTask(const QJsonObject& object, int64_t pieces);

  Q_INVOKABLE void checkProcessLeaveUploadTask();
  // A recording whose upload was given up is tried again from its start;
  // false when the file's upload did not fail.
  Q_INVOKABLE bool retryUpload(const QString& path);
  QLRecordUploads* uploads() const { return uploads_; }

  // A finished local recording: registered, then uploaded.
  void addRecording(const QString& path, qint64 size, qint64 sessionId, const QString& lessonId,
                    const QString& orgId, qint64 startTime, qint64 endTime);
  void prepareUploadFile(const std::shared_ptr<QLPrepareUploadData_t>& p);
  std::vector<uploadStructPtr> loadTasks(int64_t uid);
  void saveTask(const uploadStructPtr& task);
  bool rewriteTasks(const std::vector<uploadStructPtr>& tasks);

 signals:
  void totalPiecesNumChanged();
  void uploadedPiecesNumChanged();
  void isPreparingChanged();
  void isUploadingChanged();
  void uploadComplete();
  void uploadFailed();
  void _prepareUploadFileFailed(std::shared_ptr<QLPrepareUploadData_t> prepareData);
  void _uploadRecordFileAppended(uploadStructPtr uploadPtr);
  void _uploadOnePieceFinished(bool ret, uploadStructPtr uploadPtr);
  void _mergeOneRecordFileFinished(bool ret, uploadStructPtr uploadPtr);
  // The task's file is missing or empty (read on the worker).
  void _uploadFileGone(uploadStructPtr uploadPtr);

 private slots:
  void handlePrepareUploadFileFailed(std::shared_ptr<QLPrepareUploadData_t> prepareData);
  void uploadReady(uploadStructPtr task);
  void handleUploadOnePieceFinished(bool ret, uploadStructPtr task);
  void handleMergeOneRecordFileFinished(bool ret, uploadStructPtr task);
  void handleUploadFileGone(uploadStructPtr task);

 private:
  // The file, resolved, lies inside the recordings folder.
  bool insideRecordings(const QString& path) const;
  int64_t loginUid() const;
  std::string appId() const;
  // Starts a run with every task of the user's task file.
  void startFromFile();
  void startFirstTask();
  void uploadOnePiece(const uploadStructPtr& task);
  void sendPiece(const uploadStructPtr& task, const QByteArray& bytes, int64_t startPos, int64_t endPos);
  void mergeRecordFile(const uploadStructPtr& task);
  bool moveToNextTask();
  // True (and logged) for a reply that arrives when no run is active.
  bool isLateReply(const uploadStructPtr& task) const;
  void finishUpload(bool ok);
  void removePreparing(const std::shared_ptr<QLPrepareUploadData_t>& p);
  void setUploading(bool on);
  void setUploadedPiecesNum(int n);
  void addTotalPieces(int64_t n);
  bool isQueued(const UploadData& task) const;
  bool writeTaskFile(const QByteArray& content);

  QLAppController* appController_;  // parent
  QString taskFilePath_;
  QString recordingsFolder_;  // empty: the storage folder's "record"
  std::atomic<int> failureCount_{0};
  int totalPiecesNum_ = 0;
  int uploadedPiecesNum_ = 0;
  std::atomic<bool> isUploading_{false};
  std::vector<uploadStructPtr> pendingTasks_;
  uploadStructPtr nowUpload_;
  std::atomic<bool> isPreparing_{false};
  std::mutex preparingMutex_;
  std::unordered_map<std::string, std::shared_ptr<QLPrepareUploadData_t>> preparingFiles_;  // under preparingMutex_
  // Lets the dispatcher's jobs reach this controller only while it lives.
  std::shared_ptr<QLOwnerLink<QLRecordUploadController>> alive_;
  QLRecordHandOff* handOff_;  // child: pieces read on the worker to this thread
  QLRecordUploads* uploads_;  // child
  // What a failed file is tried again with: its registration data and,
  // once registered, its task (by UTF-8 path).
  struct Known {
    std::shared_ptr<QLPrepareUploadData_t> prepare;
    uploadStructPtr task;
  };
  std::unordered_map<std::string, Known> known_;
};
