#include "qorclass/record/QLRecordUploadController.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QPointer>
#include <QSaveFile>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonText.h"
#include "qorclass/record/QLRecordHandOff.h"
#include "qorclass/record/QLRecordUploads.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/QLAppController.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLDisPatch.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "qorclass/utils/QLIntCasts.h"

using nlohmann::json;

namespace {

using qlint::ll;
const char* cstr(const std::string& s) { return s.c_str(); }

bool decimal(const QJsonObject& o, const char* key, int64_t& out) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return false;
  bool ok = false;
  out = v.toString().toLongLong(&ok);
  return ok;
}

bool text(const QJsonObject& o, const char* key, std::string& out) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return false;
  out = v.toString().toStdString();
  return true;
}

int64_t fileSize(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  return info.isFile() ? info.size() : 0;
}

}  // namespace

QLRecordUploadController::QLRecordUploadController(QLAppController* appController)
    : QObject(appController),
      appController_(appController),
      taskFilePath_(QLCache::appDataPath + QStringLiteral("/upload.j")),
      alive_(std::make_shared<QLOwnerLink<QLRecordUploadController>>(this)),
      handOff_(new QLRecordHandOff(this)),
      uploads_(new QLRecordUploads(this)) {
  qRegisterMetaType<uploadStructPtr>("uploadStructPtr");
  qRegisterMetaType<std::shared_ptr<QLPrepareUploadData_t>>("std::shared_ptr<QLPrepareUploadData_t>");
  connect(this, &QLRecordUploadController::_prepareUploadFileFailed, this,
          &QLRecordUploadController::handlePrepareUploadFileFailed);
  connect(this, &QLRecordUploadController::_uploadRecordFileAppended, this, &QLRecordUploadController::uploadReady);
  connect(this, &QLRecordUploadController::_uploadOnePieceFinished, this,
          &QLRecordUploadController::handleUploadOnePieceFinished);
  connect(this, &QLRecordUploadController::_mergeOneRecordFileFinished, this,
          &QLRecordUploadController::handleMergeOneRecordFileFinished);
  connect(this, &QLRecordUploadController::_uploadFileGone, this, &QLRecordUploadController::handleUploadFileGone);
}

QLRecordUploadController::~QLRecordUploadController() { alive_->release(); }

int64_t QLRecordUploadController::loginUid() const {
  HXKit* kit = QLCallMgr::instance()->kit();
  if (!kit) return 0;
  try {
    auto login = kit->getLoginManager();
    return login ? login->uid() : 0;
  } catch (const char* t) {
    LOGFMTW("[%s] %s", "QLRecordUploadController::loginUid", t);
    return 0;
  }
}

std::string QLRecordUploadController::appId() const {
  HXKit* kit = QLCallMgr::instance()->kit();
  return kit ? kit->appID() : std::string();
}

int64_t QLRecordUploadController::piecesOf(int64_t size) {
  return size <= 0 ? 0 : (size + kPieceLength - 1) / kPieceLength;
}

std::pair<int64_t, int64_t> QLRecordUploadController::rangeOf(int64_t piece, int64_t pieces, int64_t size) {
  const int64_t start = (piece - 1) * kPieceLength;
  const int64_t end = piece == pieces ? size - 1 : piece * kPieceLength - 1;
  return {start, end};
}

// ---- Registration

void QLRecordUploadController::addRecording(const QString& path, qint64 size, qint64 sessionId,
                                            const QString& lessonId, const QString& orgId, qint64 startTime,
                                            qint64 endTime) {
  auto p = std::make_shared<QLPrepareUploadData_t>();
  p->filePath = path.toUtf8().toStdString();
  p->totalSize = size;
  p->orgId = orgId.toStdString();
  p->lessonId = lessonId.toStdString();
  p->sessionId = sessionId;
  p->startTime = startTime;
  p->endTime = endTime;
  uploads_->track(path, piecesOf(size));
  known_[p->filePath] = Known{p, nullptr};
  {
    std::lock_guard<std::mutex> g(preparingMutex_);
    preparingFiles_[p->filePath] = p;
  }
  if (!isPreparing_.exchange(true)) emit isPreparingChanged();
  prepareUploadFile(p);
}

void QLRecordUploadController::prepareUploadFile(const std::shared_ptr<QLPrepareUploadData_t>& p) {
  QPointer<QLRecordUploadController> self(this);
  appController_->httpApi()->requestUploadMerge(
      QString::fromStdString(appId()), loginUid(), QString::fromUtf8(p->filePath.c_str()), p->sessionId,
      QString::fromStdString(p->lessonId), p->totalSize, p->endTime - p->startTime, p->startTime, p->endTime,
      QString::fromStdString(p->orgId), [self, p](int status, const std::shared_ptr<json>& data, int, int) {
        if (!self) return;
        if (status == 200) {
          std::string taskId;
          if (data && data->is_object()) {
            const auto it = data->find("taskId");
            if (it != data->end() && it->is_string()) taskId = it->get<std::string>();
          }
          if (!taskId.empty()) {
            auto task = std::make_shared<UploadData>();
            task->taskId = taskId;
            task->filePath = p->filePath;
            task->sessionId = p->sessionId;
            task->lessonId = p->lessonId;
            task->startTime = p->startTime;
            task->endTime = p->endTime;
            task->orgId = p->orgId;
            task->appId = self->appId();
            task->uid = self->loginUid();
            self->removePreparing(p);
            emit self->_uploadRecordFileAppended(task);
            return;
          }
          // Without a task id the file cannot go on: a failed try.
          LOGFMTW("taskId is empty from server");
        }
        // 867: the reply's kicked callback has already dealt with the token.
        emit self->_prepareUploadFileFailed(p);
      });
}

void QLRecordUploadController::handlePrepareUploadFileFailed(std::shared_ptr<QLPrepareUploadData_t> p) {
  LOGFMTW("prepare upload to get taskId failed, filePath = %s, sessionId = %lld", cstr(p->filePath),
          ll(p->sessionId));
  p->retryCount += 1;
  if (p->retryCount < kTries) {
    LOGFMTD("retry prepare upload to get taskId, filePath = %s, sessionId = %lld", cstr(p->filePath),
            ll(p->sessionId));
    prepareUploadFile(p);
    return;
  }
  LOGFMTE("prepare upload to get taskId failed 3 times, filePath = %s, sessionId = %lld", cstr(p->filePath),
          ll(p->sessionId));
  removePreparing(p);
  uploads_->setState(QString::fromUtf8(p->filePath.c_str()), QLRecordUploads::Failed);
}

void QLRecordUploadController::removePreparing(const std::shared_ptr<QLPrepareUploadData_t>& p) {
  bool empty = false;
  {
    std::lock_guard<std::mutex> g(preparingMutex_);
    preparingFiles_.erase(p->filePath);
    empty = preparingFiles_.empty();
  }
  if (isPreparing_.exchange(!empty) != !empty) emit isPreparingChanged();
}

// ---- Task file

QJsonObject QLRecordUploadController::taskObject(const UploadData& t) {
  QJsonObject o;
  o.insert("taskId", QString::fromStdString(t.taskId));
  o.insert("filePath", QString::fromUtf8(t.filePath.c_str()));
  o.insert("appId", QString::fromStdString(t.appId));
  o.insert("uid", QString::number(t.uid));
  o.insert("sessionId", QString::number(t.sessionId));
  o.insert("lessonId", QString::fromStdString(t.lessonId));
  o.insert("startTime", QString::number(t.startTime));
  o.insert("endTime", QString::number(t.endTime));
  o.insert("orgId", QString::fromStdString(t.orgId));
  o.insert("piece", static_cast<double>(t.piece));
  o.insert("pieces", static_cast<double>(t.pieces));
  return o;
}

uploadStructPtr QLRecordUploadController::parseTask(const QJsonObject& o, int64_t pieces) {
  auto t = std::make_shared<UploadData>();
  const bool ok = text(o, "taskId", t->taskId) && text(o, "filePath", t->filePath) && text(o, "appId", t->appId) &&
                  text(o, "orgId", t->orgId) && text(o, "lessonId", t->lessonId) && decimal(o, "uid", t->uid) &&
                  decimal(o, "sessionId", t->sessionId) && decimal(o, "startTime", t->startTime) &&
                  decimal(o, "endTime", t->endTime) && !t->taskId.empty() && !t->filePath.empty();
  if (!ok) return nullptr;
  t->piece = 0;
  t->pieces = pieces;
  return t;
}

namespace {
// The task file's object; empty (with a warning) when it is missing, not
// JSON or not an object.
QJsonObject readTaskFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QJsonParseError err{};
  const QJsonDocument doc = qljson::parseDocument(f.readAll(), &err);
  if (doc.isNull() || !doc.isObject()) {
    // A key written twice is no file of ours either.
    if (f.size() > 0) LOGFMTW("[%s] upload.j is not a JSON object, ignored", "QLRecordUploadController::readTaskFile");
    return {};
  }
  return doc.object();
}
}  // namespace

bool QLRecordUploadController::writeTaskFile(const QByteArray& content) {
  // Written beside the old file and renamed over it: a crash or a full disk
  // leaves the old content.
  QSaveFile f(taskFilePath_);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  // QSaveFile buffers small writes and, when the flush inside commit() fails,
  // still renames the cut temporary file over the old one: flush first.
  if (f.write(content) != content.size() || !f.flush()) {
    f.cancelWriting();  // the temporary file goes with f
    return false;
  }
  return f.commit();
}

QString QLRecordUploadController::recordingsFolder() const {
  if (!recordingsFolder_.isEmpty()) return recordingsFolder_;
  return QLSettings::instance()->storageFolder() + QStringLiteral("/record");
}

bool QLRecordUploadController::insideRecordings(const QString& path) const {
  // Both resolved: neither ".." nor a link leads a task out of the folder.
  const QString folder = QFileInfo(recordingsFolder()).canonicalFilePath();
  const QString file = QFileInfo(path).canonicalFilePath();
  return !folder.isEmpty() && !file.isEmpty() && file.startsWith(folder + QLatin1Char('/'));
}

std::vector<uploadStructPtr> QLRecordUploadController::loadTasks(int64_t uid) {
  std::vector<uploadStructPtr> out;
  const QJsonObject root = readTaskFile(taskFilePath_);
  const QJsonValue list = root.value(QString::number(uid));
  if (!list.isArray()) {
    if (!list.isUndefined()) LOGFMTW("[%s] tasks of %lld are not a list", "QLRecordUploadController::loadTasks", ll(uid));
    return out;
  }
  for (const QJsonValue& v : list.toArray()) {
    if (!v.isObject()) {
      LOGFMTW("[%s] task is not an object, skipped", "QLRecordUploadController::loadTasks");
      continue;
    }
    std::string path;
    text(v.toObject(), "filePath", path);
    const int64_t pieces = piecesOf(fileSize(path));
    uploadStructPtr t = parseTask(v.toObject(), pieces);
    if (!t) {
      LOGFMTW("[%s] task with missing or wrongly typed members, skipped", "QLRecordUploadController::loadTasks");
      continue;
    }
    if (!insideRecordings(QString::fromStdString(t->filePath))) {
      LOGFMTE("[%s] task names a file outside the recordings folder, dropped", "QLRecordUploadController::loadTasks");
      continue;
    }
    if (pieces <= 0) {
      LOGFMTE("[%s] record file missing or empty, dropped: %s", "QLRecordUploadController::loadTasks",
              cstr(t->filePath));
      continue;
    }
    if (isQueued(*t)) continue;  // a run already has it
    uploads_->track(QString::fromUtf8(t->filePath.c_str()), pieces);
    known_[t->filePath].task = t;
    out.push_back(t);
    addTotalPieces(pieces);
  }
  emit totalPiecesNumChanged();
  LOGFMTD("getupload data , size: %d", static_cast<int>(out.size()));
  return out;
}

void QLRecordUploadController::saveTask(const uploadStructPtr& task) {
  QJsonObject root = readTaskFile(taskFilePath_);
  const QString key = QString::number(task->uid);
  QJsonArray list = root.value(key).toArray();
  list.append(taskObject(*task));
  root.insert(key, list);
  if (!writeTaskFile(QJsonDocument(root).toJson(QJsonDocument::Indented)))
    LOGFMTE("[%s] upload.j not written", "QLRecordUploadController::saveTask");
}

bool QLRecordUploadController::rewriteTasks(const std::vector<uploadStructPtr>& tasks) {
  QJsonObject root = readTaskFile(taskFilePath_);
  const QString key = QString::number(loginUid());
  QJsonArray list;
  for (const auto& t : tasks)
    if (t) list.append(taskObject(*t));
  root.insert(key, list);
  if (!writeTaskFile(QJsonDocument(root).toJson(QJsonDocument::Indented))) {
    LOGFMTE("clear cache failed");
    return false;
  }
  LOGFMTD("clear cache success");
  return true;
}

// ---- Runs

bool QLRecordUploadController::isQueued(const UploadData& task) const {
  for (const auto& t : pendingTasks_)
    if (t && t->taskId == task.taskId && t->filePath == task.filePath) return true;
  return false;
}

void QLRecordUploadController::setUploading(bool on) {
  isUploading_.store(on);
  emit isUploadingChanged();
}

void QLRecordUploadController::addTotalPieces(int64_t n) {
  totalPiecesNum_ += static_cast<int>(n);
}

void QLRecordUploadController::setUploadedPiecesNum(int n) {
  uploadedPiecesNum_ = n;
  emit uploadedPiecesNumChanged();
  LOGFMTD("success upload one piece");
}

void QLRecordUploadController::uploadReady(uploadStructPtr task) {
  known_[task->filePath].task = task;
  LOGFMTD("uploadReady=========");
  saveTask(task);
  if (isUploading_.load()) {
    task->pieces = piecesOf(fileSize(task->filePath));
    if (task->pieces <= 0) {
      LOGFMTE("[%s] record file missing or empty: %s", "QLRecordUploadController::uploadReady", cstr(task->filePath));
      return;  // dropped from the file when the run ends
    }
    if (isQueued(*task)) return;
    addTotalPieces(task->pieces);
    emit totalPiecesNumChanged();
    pendingTasks_.push_back(task);
    return;
  }
  startFromFile();
}

void QLRecordUploadController::checkProcessLeaveUploadTask() {
  if (isUploading_.load()) {
    // Only tasks not yet queued (loadTasks skips those).
    for (auto& t : loadTasks(loginUid())) pendingTasks_.push_back(t);
    return;
  }
  startFromFile();
}

void QLRecordUploadController::startFromFile() {
  setUploading(true);
  pendingTasks_ = loadTasks(loginUid());
  startFirstTask();
}

void QLRecordUploadController::startFirstTask() {
  if (pendingTasks_.empty()) {
    // Tasks that could not be read or whose files are gone leave the file.
    finishUpload(true);
    return;
  }
  nowUpload_ = pendingTasks_.front();
  nowUpload_->piece = 1;
  uploads_->setSent(QString::fromUtf8(nowUpload_->filePath.c_str()), 0, nowUpload_->pieces);
  uploadOnePiece(nowUpload_);
}

void QLRecordUploadController::uploadOnePiece(const uploadStructPtr& task) {
  std::weak_ptr<QLOwnerLink<QLRecordUploadController>> weak = alive_;
  QLDisPatch::instance()->addTask([weak, task] {
    // Dispatcher's worker: read the piece, hand it to the controller.
    const QString path = QString::fromUtf8(task->filePath.c_str());
    QFile f(path);
    const int64_t size = QFileInfo(path).isFile() ? QFileInfo(path).size() : 0;
    auto post = [&weak](std::function<void(QLRecordUploadController&)> fn) {
      auto alive = weak.lock();
      if (!alive) return;
      alive->with([&fn](QLRecordUploadController& owner) {
        owner.handOff_->post([owner = &owner, fn] { fn(*owner); });
      });
    };
    if (size <= 0) {
      post([task](QLRecordUploadController& c) { emit c._uploadFileGone(task); });
      return;
    }
    if (task->piece > task->pieces) {
      post([task](QLRecordUploadController& c) {
        c.failureCount_ += 1;
        LOGFMTE("current upload piece = %lld > total pieces = %lld", ll(task->piece), ll(task->pieces));
        emit c._uploadOnePieceFinished(true, task);
      });
      return;
    }
    const auto range = rangeOf(task->piece, task->pieces, size);
    const int64_t length = range.second - range.first + 1;
    LOGFMTD("startPos: %lld this->pieceLength;%lld this->nowUpload.piece:%lld", ll(range.first), ll(kPieceLength),
            ll(task->piece));
    QByteArray bytes;
    if (f.open(QIODevice::ReadOnly) && f.seek(range.first)) bytes = f.read(length);
    if (bytes.size() != length) {
      post([task](QLRecordUploadController& c) {
        c.failureCount_ += 1;
        emit c._uploadOnePieceFinished(false, task);
      });
      return;
    }
    post([task, bytes, range](QLRecordUploadController& c) { c.sendPiece(task, bytes, range.first, range.second); });
  });
}

void QLRecordUploadController::sendPiece(const uploadStructPtr& task, const QByteArray& bytes, int64_t startPos,
                                         int64_t endPos) {
  QLHttpApi::Parts parts;
  parts << std::make_shared<QLHttpPart>(QStringLiteral("qorle_file"), bytes, QStringLiteral("qorle_file"),
                                        QStringLiteral("video/x-mpeg"));
  QPointer<QLRecordUploadController> self(this);
  const int64_t piece = task->piece;
  appController_->httpApi()->requestUploadFilePiece(
      QString::fromStdString(task->taskId), endPos - startPos + 1, startPos, endPos, static_cast<int>(piece),
      static_cast<int>(task->pieces), parts, [self, task, piece](int status, const std::shared_ptr<json>&, int, int) {
        if (!self) return;
        if (status == 200) {
          LOGFMTD("upload success piece %lld", ll(piece));
          self->failureCount_ = 0;
          emit self->_uploadOnePieceFinished(true, task);
        } else {
          LOGFMTW("upload failed piece %lld", ll(piece));
          self->failureCount_ += 1;
          emit self->_uploadOnePieceFinished(false, task);
        }
      });
}

bool QLRecordUploadController::isLateReply(const uploadStructPtr& task) const {
  if (nowUpload_) return false;
  // No run: a reply of a run already ended must not end it again (that would
  // write an empty queue over the tasks the end wrote back).
  LOGFMTW("[%s] reply for %s after its run ended, ignored", "QLRecordUploadController",
          task ? cstr(task->taskId) : "(null)");
  return true;
}

void QLRecordUploadController::handleUploadOnePieceFinished(bool ret, uploadStructPtr task) {
  if (isLateReply(task)) return;
  if (!task || task != nowUpload_) {
    LOGFMTE("current upload struct is %p, my cache upload struct is %p", static_cast<void*>(task.get()),
            static_cast<void*>(nowUpload_.get()));
    finishUpload(false);
    return;
  }
  if (ret) {
    setUploadedPiecesNum(uploadedPiecesNum_ + 1);
    uploads_->setSent(QString::fromUtf8(nowUpload_->filePath.c_str()), std::min(nowUpload_->piece, nowUpload_->pieces),
                      nowUpload_->pieces);
    if (nowUpload_->piece < nowUpload_->pieces) {
      nowUpload_->piece += 1;
      uploadOnePiece(nowUpload_);
    } else {
      mergeRecordFile(nowUpload_);
    }
    return;
  }
  LOGFMTW("upload one piece failed, filePath = %s, piece = %lld, total pieces = %lld, sessionId = %lld",
          cstr(task->filePath), ll(task->piece), ll(task->pieces), ll(task->sessionId));
  if (failureCount_.load() >= kTries) {
    LOGFMTE("upload one piece failed 3 times, the file will be lost, filePath = %s, sessionId = %lld",
            cstr(task->filePath), ll(task->sessionId));
    failureCount_ = 0;
    uploads_->setState(QString::fromUtf8(task->filePath.c_str()), QLRecordUploads::Failed);
    if (!moveToNextTask()) return;
  }
  LOGFMTW("retry upload one piece, filePath = %s, piece = %lld, total pieces = %lld, sessionId = %lld",
          cstr(task->filePath), ll(task->piece), ll(task->pieces), ll(task->sessionId));
  uploadOnePiece(nowUpload_);
}

void QLRecordUploadController::handleUploadFileGone(uploadStructPtr task) {
  if (isLateReply(task)) return;
  if (!task || task != nowUpload_) {
    finishUpload(false);
    return;
  }
  LOGFMTE("[%s] record file missing or empty, dropped: %s", "QLRecordUploadController::handleUploadFileGone",
          cstr(task->filePath));
  failureCount_ = 0;
  uploads_->setState(QString::fromUtf8(task->filePath.c_str()), QLRecordUploads::Failed);
  if (moveToNextTask()) uploadOnePiece(nowUpload_);
}

void QLRecordUploadController::mergeRecordFile(const uploadStructPtr& task) {
  QPointer<QLRecordUploadController> self(this);
  const std::string taskId = task->taskId;
  appController_->httpApi()->requestUploadPrepare(
      QString::fromStdString(taskId), [self, task, taskId](int status, const std::shared_ptr<json>&, int, int) {
        if (!self) return;
        if (status == 200) {
          self->failureCount_ = 0;
          LOGFMTD("merge success %s, delete success", cstr(taskId));
        } else {
          self->failureCount_ += 1;
          LOGFMTW("merge fail %s, no delete", cstr(taskId));
        }
        emit self->_mergeOneRecordFileFinished(status == 200, task);
      });
}

void QLRecordUploadController::handleMergeOneRecordFileFinished(bool ret, uploadStructPtr task) {
  if (isLateReply(task)) return;
  if (!task || task != nowUpload_) {
    LOGFMTE("current upload struct is %p, my cache upload struct is %p", static_cast<void*>(task.get()),
            static_cast<void*>(nowUpload_.get()));
    finishUpload(false);
    return;
  }
  if (ret) {
    uploads_->setState(QString::fromUtf8(task->filePath.c_str()), QLRecordUploads::Done);
    known_.erase(task->filePath);
    if (moveToNextTask()) uploadOnePiece(nowUpload_);
    return;
  }
  LOGFMTW("merge failed, taskId = %s, filePath = %s, sessionId = %lld", cstr(task->taskId), cstr(task->filePath),
          ll(task->sessionId));
  if (failureCount_.load() < kTries) {
    LOGFMTD("retry merge, taskId = %s, filePath = %s, sessionId = %lld", cstr(task->taskId), cstr(task->filePath),
            ll(task->sessionId));
    mergeRecordFile(nowUpload_);
    return;
  }
  LOGFMTW("merge failed 3 times, the file will be lost, taskId = %s, filePath = %s, sessionId = %lld",
          cstr(task->taskId), cstr(task->filePath), ll(task->sessionId));
  failureCount_ = 0;
  uploads_->setState(QString::fromUtf8(task->filePath.c_str()), QLRecordUploads::Failed);
  if (moveToNextTask()) uploadOnePiece(nowUpload_);
}

bool QLRecordUploadController::moveToNextTask() {
  if (!pendingTasks_.empty()) pendingTasks_.erase(pendingTasks_.begin());
  if (pendingTasks_.empty()) {
    finishUpload(true);
    return false;
  }
  nowUpload_ = pendingTasks_.front();
  nowUpload_->piece = 1;
  uploads_->setSent(QString::fromUtf8(nowUpload_->filePath.c_str()), 0, nowUpload_->pieces);
  return true;
}

bool QLRecordUploadController::retryUpload(const QString& path) {
  if (uploads_->stateOf(path) != QLRecordUploads::Failed) return false;
  const auto it = known_.find(path.toUtf8().toStdString());
  if (it == known_.end()) return false;
  const Known k = it->second;
  if (k.task) {
    // Registered already: its pieces go again under the same task.
    k.task->piece = 0;
    uploads_->track(path, k.task->pieces);
    uploadReady(k.task);
    return true;
  }
  if (!k.prepare) return false;
  addRecording(path, k.prepare->totalSize, k.prepare->sessionId, QString::fromStdString(k.prepare->lessonId),
               QString::fromStdString(k.prepare->orgId), k.prepare->startTime, k.prepare->endTime);
  return true;
}

void QLRecordUploadController::finishUpload(bool ok) {
  LOGFMTD("upload all record files finished, result = %d", ok ? 1 : 0);
  nowUpload_.reset();
  setUploading(false);
  if (ok) emit uploadComplete();
  else emit uploadFailed();
  rewriteTasks(pendingTasks_);
  pendingTasks_.clear();
  totalPiecesNum_ = 0;
  uploadedPiecesNum_ = 0;
  failureCount_ = 0;
}
