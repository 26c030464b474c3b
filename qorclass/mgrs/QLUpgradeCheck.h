#pragma once
// The client's upgrade offer: asks the application server (at most once an
// hour unless the user asks) whether a newer client exists, decides between
// no update, an optional and a forced one, remembers an offer the user
// skipped, and on acceptance starts the Updater program (incremental
// upgrade) or opens the full package's address in the browser, then quits.
// GUI thread only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

class QLHttpApi;

// The last successful upgrade reply.
struct QLUpgradeRecord {
  QString appType, confKey;
  QString targetVersion, minVersion, versionStr, url, urlPart, zipMd5, zhText, enText, deviceModel, deviceLevel,
      increReqMinVe;
  bool incremental = false;
};

class QLUpgradeCheck : public QObject {
  Q_OBJECT
 public:
  QLUpgradeCheck(std::shared_ptr<QLHttpApi> api, int startupType, QObject* parent = nullptr);

  // The third number of a version text a.b.c.d; -1 with fewer than three.
  static int fixedVersion(const QString& versionText);

  void requestCheck(bool bShow, bool bManual);
  // A reply of the upgrade request (status, the reply's data).
  void handleReply(int status, const nlohmann::json& data, int fixed, bool bShow, bool bManual);
  void setSkipVersion(bool flag);
  // Incremental: the Updater with its arguments; full: the address in the
  // browser. Quits when that started; false (and the client keeps running)
  // when not.
  bool requestUpdateNow();
  // The offer's text in the user's language.
  QString promptText() const;
  QStringList updaterArguments() const;
  QString updaterProgram() const;
  const QLUpgradeRecord& record() const { return record_; }

  // Test seams: the version text, the Updater's folder, how a program
  // starts, how an address opens, how the client quits.
  void setVersionText(const QString& text) { versionText_ = text; }
  void setUpdaterDir(const QString& dir) { updaterDir_ = dir; }
  void setProcessStarter(std::function<bool(const QString&, const QStringList&)> fn) { startProcess_ = std::move(fn); }
  void setUrlOpener(std::function<bool(const QString&)> fn) { openUrl_ = std::move(fn); }
  void setQuit(std::function<void()> fn) { quit_ = std::move(fn); }

 signals:
  void upgradeInfoResponsed(bool bNeedUpdate, bool bForceUpdate, bool bShow, QString qsUpdateText,
                            QString qsNewVersion);

 private:
  void respond(bool need, bool force, bool show, const QString& text, const QString& version);

  std::shared_ptr<QLHttpApi> api_;
  const int startupType_;
  qint64 lastCheck_ = 0;  // seconds since the epoch
  QLUpgradeRecord record_;
  QString versionText_;
  QString updaterDir_;
  std::function<bool(const QString&, const QStringList&)> startProcess_;
  std::function<bool(const QString&)> openUrl_;
  std::function<void()> quit_;
};
