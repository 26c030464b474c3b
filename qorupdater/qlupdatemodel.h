#pragma once
// One update run as a chain of steps: the version check and the verified
// download (GUI thread), extraction, hash check and installation (tasks on
// the global thread pool), then the restart of the client and the hand-back.
// Each step is announced with updateStepChanged; the model's own slot starts
// the work of the announced step, so the steps never overlap.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <nlohmann/json_fwd.hpp>

class QLHttpManager;
class QLHttpRequest;

// Ends the first process of this user that runs exactly this executable
// (SIGTERM, then SIGKILL after a grace period): 0 when one was ended, else -1.
int killProcessByName(const QString& executablePath);

// What the update needs of the program's options and installation.
struct QLUpdateOptions {
  QString appDir;        // the client's installation folder (the updater's own folder)
  QString productName;   // the client executable's name in appDir
  QString companyName;   // organisation of the client's settings
  QString brandCode;     // channel of the upgrade request
  int langType = 0;      // 0 Chinese, else English
  QString caBundlePath;  // empty: appDir + "/ca_bundle.pem"
  // Bounds of a package's archive: entries, bytes once extracted, and the
  // ratio of those bytes to the package's size (a package beyond any of
  // them is refused before anything is written).
  int maxEntries = 65535;
  qint64 maxExtractedBytes = qint64{4} << 30;
  int maxRatio = 100;
  // A package download larger than this (announced or received) is cut off
  // and refused.
  qint64 maxPackageBytes = qint64{1} << 30;
};

// Whether signatureB64 (base64 of 64 bytes) is the Ed25519 signature, by the
// key publicKeyB64 (base64 of 32 bytes), of the SHA-256 digest of the file.
// Any unreadable key, signature or file is a failure.
bool verifyPackageSignature(const QString& filePath, const QString& signatureB64, const QString& publicKeyB64);

struct QLUpgradeInfo {
  QString appType;
  QString confKey;
  QString target_version;
  QString min_version;
  QString version_str;
  QString url;
  QString url_part;
  QString zip_md5;
  QString zip_sign;  // base64 Ed25519 signature over the package's SHA-256
  QString zhHans;
  QString en;
  QString device_model;
  QString device_level;
  QString increReqMinVe;
  bool type = true;
};

// Owner of the updater's HTTP client.
class QLUpdateHttpApi {
 public:
  using ConfCallback = std::function<void(int status, std::shared_ptr<nlohmann::json> json)>;
  using FinishedCallback = std::function<void(int status, int libCode)>;
  using ProgressCallback = std::function<void(qint64 received, qint64 total)>;

  QLUpdateHttpApi(const QString& caBundlePath, const QStringList& acceptedDigests);
  ~QLUpdateHttpApi();
  QLUpdateHttpApi(const QLUpdateHttpApi&) = delete;
  QLUpdateHttpApi& operator=(const QLUpdateHttpApi&) = delete;

  // Production base when QLCache::appEnv is "prod", else the development base.
  static QString serverBase();
  void requestConfBeforeLogin(const QString& appType, const QString& channel, ConfCallback callback);
  void downloadFile(const QString& url, const QString& filePath, FinishedCallback finished,
                    ProgressCallback progress);
  void cancelDownload();

 private:
  QLHttpManager* manager_;
  std::shared_ptr<QLHttpRequest> currentDownload_;
};

class QLUpdateModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString currentVersion READ currentVersion NOTIFY currentVersionChanged)
  Q_PROPERTY(QString newVersion READ newVersion NOTIFY newVersionChanged)
  Q_PROPERTY(QString upgradeContent READ upgradeContent NOTIFY upgradeContentChanged)

 public:
  enum UPDATE_STEP {
    STEP_DEFAULT = 0,
    STEP_DOWNLOAD_STARTED = 1,
    STEP_DOWNLOAD_FAILED = 2,
    STEP_DOWNLOAD_CANCELED = 3,
    STEP_EXTRACT_STARTED = 4,
    STEP_EXTRACT_FAILED = 5,
    STEP_CHECK_STARTED = 6,
    STEP_CHECK_FAILED = 7,
    STEP_INSTALL_STARTED = 8,
    STEP_INSTALL_FAILED = 9,
    STEP_FINISH = 10,
  };
  Q_ENUM(UPDATE_STEP)

  // The client's local-server names, probed in this order.
  static const QStringList kClientServerNames;
  static constexpr int kProbeAttempts = 30;
  static constexpr int kProbeSpacingMs = 1000;

  explicit QLUpdateModel(const QLUpdateOptions& options, QObject* parent = nullptr);
  ~QLUpdateModel() override;
  bool event(QEvent* e) override;

  QString currentVersion() const { return currentVersion_; }
  QString newVersion() const { return newVersion_; }
  QString upgradeContent() const { return upgradeContent_; }
  QLUpgradeInfo upgradeInfo() const { return info_; }
  // Last step the model's slot received (GUI thread).
  UPDATE_STEP step() const { return step_; }
  // Whether a step's task (extraction, check, installation) is running, and
  // a wait for it to end (GUI thread).
  bool taskRunning() const { return taskActive_.load(); }
  void waitForTask();

  QString downloadFilePath() const { return downloadFilePath_; }
  // The package the extraction takes (the download sets it).
  void setDownloadFilePath(const QString& path) { downloadFilePath_ = path; }
  QString hashFilePath() const { return hashFilePath_; }
  QString packageRootDir() const { return packageRootDir_; }
  QString extractDir() const { return extractDir_; }
  QStringList packageFiles() const { return packageFiles_; }
  QStringList deleteFiles() const { return deleteFiles_; }
  QString backupDir() const { return options_.appDir + QStringLiteral("/backup"); }
  // The installation's journal and the copies of the new files waiting for
  // their switch, both in the backup folder (names a package cannot use:
  // its top-level entries starting with "." are not installed).
  QString journalPath() const { return backupDir() + QStringLiteral("/.journal"); }
  QString stagingDir() const { return backupDir() + QStringLiteral("/.staging"); }

  void startUpdate();
  void handleConfReply(int status, const std::shared_ptr<nlohmann::json>& json);
  static int getFixedVersionNum(const QString& version);
  void startDownload();
  void handleDownloadFinished(const QString& url, int status, int libCode);
  static bool checkFileMd5(const QString& filePath, const QString& expectedHex);
  // The package file name for a URL: its decoded last segment when that is a
  // plain name, else a generated one; always ending ".zip".
  static QString packageFileName(const QString& url);

  void startExtract();
  bool startCheck();
  // Installs the checked package: the new files and the originals they
  // replace or delete are copied into the backup folder first, then the
  // journal is written and the new files are renamed into place one by one.
  // Nothing in appDir changes before the journal is on disk.
  bool startInstall();
  // Puts back what the journal lists (or, before there is one, drops the
  // backup folder's copies): appDir is the installed version again.
  bool restoreFiles();
  // Completes what an earlier run left: an installation whose journal is
  // not closed is rolled back, a closed one is kept. False when a journal
  // exists that cannot be read or undone (its backup then stays).
  bool recoverInterruptedInstall();
  void killTargetProcess();
  bool startTargetProcess();
  static bool checkSocketServerExists(const QString& serverName, int waitMs);

  Q_INVOKABLE void requestExit();
  Q_INVOKABLE void requestCancel();
  Q_INVOKABLE void requestReDownload();
  Q_INVOKABLE void requestStartNewVersion();
  Q_INVOKABLE void requestRestore();

 signals:
  void currentVersionChanged();
  void newVersionChanged();
  void upgradeContentChanged();
  void updateModelStarted();
  void updateStepChanged(QLUpdateModel::UPDATE_STEP iStep, const QString& qsMsg = QString());
  void updateProgressChanged(double rPercent);
  void startNewVersionFailed();
  void downloadProgressUpdated(double rPercent);
  // The run is over; the application quits on it.
  void quitRequested();
  // One probe attempt of the hand-back finished (attempt from 1).
  void probeAttempted(int attempt, bool found);

 public slots:
  void slotUpdateStepChanged(QLUpdateModel::UPDATE_STEP iStep, const QString& qsMsg = QString());
  void slotDownloadProgressUpdated(double rPercent);

 private:
  // Announces a step; from a pool thread the announcement is handed to the
  // GUI thread, which emits it.
  void announce(UPDATE_STEP step);
  void emitProgress(double percent);
  // Runs fn on the model's (GUI) thread: at once there, else through an
  // event posted to the model.
  void onGuiThread(std::function<void()> fn);
  // Starts a step's work on the task thread (after the previous task has
  // ended).
  void runTask(std::function<void()> fn);
  // Announces from the GUI thread's next turn: for a step decided while the
  // current announcement is still being delivered.
  void announceLater(UPDATE_STEP step);
  void quitApplication();
  void setCurrentVersion(const QString& v);
  void setNewVersion(const QString& v);
  void setUpgradeContent(const QString& v);
  void probeTick();
  // One installed file of the journal: what the switch does to it.
  struct JournalEntry {
    QString rel;
    enum Op { Replace, Add, Delete } op;
  };
  bool stageFiles(QList<JournalEntry>* entries);
  bool switchFiles();
  bool rollBack(const QList<JournalEntry>& entries);
  bool writeJournal(const QString& state, const QList<JournalEntry>& entries);
  // 0 no journal, 1 read, -1 unreadable.
  int readJournal(QString* state, QList<JournalEntry>* entries) const;
  void closeJournal(bool keepBackup);

  QLUpdateOptions options_;
  QLUpgradeInfo info_;
  QString currentVersion_;
  QString newVersion_;
  QString upgradeContent_;
  QString downloadFilePath_;
  QString hashFilePath_;
  QString packageRootDir_;
  QString extractDir_;
  QStringList packageFiles_;
  QStringList deleteFiles_;
  QLUpdateHttpApi* httpApi_;
  UPDATE_STEP step_ = STEP_DEFAULT;  // GUI thread
  // Each download gets a number; results of an earlier (cancelled) download
  // are dropped. GUI thread.
  int downloadSerial_ = 0;
  // Hand-back probe (GUI thread): a short timer checks whether the next
  // attempt is due on the kits' clock.
  QTimer probeTimer_;
  // One thread per step task; the steps are serial, so at most one runs.
  std::thread task_;
  std::atomic<bool> taskActive_{false};
  int probeAttempt_ = 0;
  quint64 probeStartMs_ = 0;
};

Q_DECLARE_METATYPE(QLUpdateModel::UPDATE_STEP)
