#pragma once
// Diagnostic upload: the client's log, the updater's log, the media
// library's logs and the newest crash dump go into one zip, which the media
// library uploads. Requests come on the GUI thread, the zip is written on
// the dispatcher, and the library answers on a thread of its own.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "qorclass/utils/QLEnum.h"

class QLHttpLog : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isRunning READ isRunning CONSTANT)

 public:
  // Statuses besides the library's own.
  enum Status {
    StatusOk = 200,
    StatusBusy = -1,
    StatusNoDataFolder = -2,
    StatusZipFailed = -3,
    // The library did not answer in time (or could not be asked at all).
    StatusNoAnswer = -4,
  };
  // How long an upload may wait for the library's answer.
  static constexpr int kAnswerBoundMs = 120000;
  // Logs and dumps older than this are removed after an upload.
  static constexpr qint64 kKeepMs = 7LL * 24 * 3600 * 1000;

  explicit QLHttpLog(QObject* parent = nullptr);
  ~QLHttpLog() override;

  bool isRunning() const;

  // The running program's file name without folder and extension: the name
  // the media library gives its log.
  static QString programName();
  // When a file came into being: its birth time where the file system keeps
  // one, else its last modification (ms since 1970; 0 when unreadable).
  static qint64 fileCreationMs(const QString& path);

  // The media library's side, installed by its holder: the upload (false
  // when it cannot be asked; done is then never called) and the offset of
  // the server's clock in ms. Without them uploads end with StatusNoAnswer.
  using UploadFn = std::function<bool(const std::string& path, std::function<void(int)> done)>;
  static void setLibrary(UploadFn upload, std::function<qint64()> serverDeltaMs);

  // Test seams: the program name, and how a file's creation time is read
  // (nullptr: the defaults above).
  static void setProgramNameForTest(const QString& name);
  static void setCreationTimeSource(std::function<qint64(const QString&)> source);

 public slots:
  void uploadLog(QLEnum::UploadLogType type);
  void uploadLog(bool isShowTips = true);
  void upLoadLastLog(bool isLast = true);
  void uploadReturnDesktop();
  void uploadDumpLog() {}
  Q_INVOKABLE void qUploadLog(int type) { uploadLog(static_cast<QLEnum::UploadLogType>(type)); }

 signals:
  void uploadResponse(int status);
  void uploadResponse_logout(int status);
  void customUploadResponse(int status);
  void logoutDesktop();

 public:
  struct Core;

 private:
  enum class Entry { Typed, Flag, Last, ReturnDesktop };
  void request(Entry entry, int value);

  std::shared_ptr<Core> core_;
};
