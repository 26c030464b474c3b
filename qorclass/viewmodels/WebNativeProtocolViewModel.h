#pragma once
// The web class tools (QR code, countdown, responder, multiple choice, class
// test, cloud storage, outer cloud storage, playback, group chat) as QML
// drives them: page addresses with their start messages, every message a
// tool page sends (acted on, relayed to the class or one member), messages
// of the other members (handed back to the pages and the tool windows), the
// last message of each tool for members who join late, cloud storage window
// and media player sync, and the small services the pages ask for (photo and
// avatar uploads, downloads, status reports).
//
// What it reads of the rest of the client comes through Services, so the
// model runs in tests without a class controller or a web view; the central
// controller fills them from its own objects.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <list>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "qorclass/utils/QLEnum.h"
#include "qorclass/viewmodels/viewModel.h"

class QLFileDownload;
class QLStudentToolCaller;
class QLTeacherToolCaller;
class QLUserDataItem;
class QLWebNativeCallerManager;

class WebNativeProtocolViewModel : public viewModel {
  Q_OBJECT

 public:
  // An empty member reads as "none" (role -1, no authority, empty text, no
  // recover list) or does nothing.
  struct Services {
    std::function<int()> currentRole;
    std::function<bool()> currentPaintAuth;
    // Role and paint authority of a class member (-1 / false: unknown).
    std::function<int(qint64 uid)> memberRole;
    std::function<bool(qint64 uid)> memberPaintAuth;
    std::function<QString()> token;
    std::function<QString()> lessonId;
    std::function<QString()> schoolId;
    std::function<QString()> chatGroupId;
    std::function<QString()> serverBase;  // application server base address
    std::function<int()> languageType;    // QLEnum::QLLanguageType
    std::function<int()> currentOS;       // QLEnum::OSType
    std::function<QString()> appDir;
    std::function<int(int type)> recoverCount;
    std::function<qint64(int type)> takeRecoverWid;
    std::function<void(const QString& uid, bool onStage)> requestStuUpDown;
    std::function<void()> sdkLogout;
    std::function<void(const QString& param, const QString& ip, const QString& deviceName, qint64 kickTime)> kickOut;
    std::function<void(bool open, const QString& coursewareId, quint64 timestamp)> reportCoursewareEvent;
    std::function<QString()> dataPath;  // the client's data folder
    // Objects initConnections() connects to: the class controller (member
    // notices) and the class view model (first-sync requests).
    std::function<QObject*()> classController;
    std::function<QObject*()> classViewModel;
    // The registry the tool receivers join (empty: the process-wide one).
    std::function<std::shared_ptr<QLWebNativeCallerManager>()> registry;
  };

  // Fixed window ids of the tools (0 QR code ... 8 group chat).
  static constexpr int kQrCodeWid = 8888;
  static constexpr int kGroupChatWid = 8895;
  static constexpr qint64 kCloudDiskOpenGapMs = 300;

  explicit WebNativeProtocolViewModel(QObject* parent = nullptr);
  ~WebNativeProtocolViewModel() override;

  void setServices(Services services) { services_ = std::move(services); }
  const Services& services() const { return services_; }

  // The script that hands a message to a page: the text goes in as a
  // string literal the page reads back unchanged.
  Q_INVOKABLE static QString send2JsScript(const QString& originData);
  // Is the tool bit of type set in nType (-1: every tool page).
  Q_INVOKABLE static bool toolBitSet(int nType, int toolType);

  Q_INVOKABLE QString encodeString(const QString& originData) const;
  Q_INVOKABLE QString decodeString(const QString& originData) const;
  Q_INVOKABLE QString getToken() const;
  Q_INVOKABLE QString getLessonID() const;
  Q_INVOKABLE int getToolWndId(int toolType) const;
  Q_INVOKABLE QString getToolTitleName(int toolType) const;
  Q_INVOKABLE QString getGadgetCallerUrl(int toolType);
  Q_INVOKABLE QString getGadgetListenerUrl(int toolType);
  Q_INVOKABLE QString openAllUserTool(int toolType);
  Q_INVOKABLE QString getTeacherPlaybackTitle() const { return playbackTitle_; }
  Q_INVOKABLE void closeTeacherTools() {}
  Q_INVOKABLE QString getQRCodeUploadAvatarUrl();
  Q_INVOKABLE QString packQRCodeJson(bool remote);
  // The application server's photo upload page for the QR code tool, its
  // start message (packQRCodeJson(false)) in the address. Its result goes to
  // recvJsDataWithQRCodeInfo.
  Q_INVOKABLE QString getQRCodePhotoPageUrl();
  // The video playback tool's source: a local media file this member picked.
  // Afterwards getGadgetCallerUrl(7) gives its address and
  // getTeacherPlaybackTitle() its name, and playbackOpened is raised; in
  // class (music mode) its sound goes through the call's audio. Anything
  // but an existing local file is refused.
  Q_INVOKABLE bool openPlayback(const QUrl& file, bool inClass);

  Q_INVOKABLE void showCloudstorageWin(qlonglong winid);
  Q_INVOKABLE void hideCloudstorageWin(qlonglong winid);
  Q_INVOKABLE void closeCloudstorageWin(qlonglong winid);
  Q_INVOKABLE void gotoPageTeacherCloudstorageWin(qlonglong winid, int pagenum);
  Q_INVOKABLE void maximizedCloudstorageWin(qlonglong winid, bool max, double x, double y, double w, double h);
  Q_INVOKABLE void resizeCloudstorageWin(qlonglong winid, double x, double y, double w, double h);
  Q_INVOKABLE void moveCloudstorageWin(qlonglong winid, double x, double y, double w, double h);
  Q_INVOKABLE void sendCloudDiskProtocol(qlonglong wid, double tx, double ty, double twidth, double theight);
  Q_INVOKABLE void syncMediaPlayerOperation(qlonglong wid, const QString& type, qlonglong progress);

  Q_INVOKABLE void starStudentToolCaller();
  Q_INVOKABLE void closeStudentToolCaller();
  Q_INVOKABLE void starTeacherToolCaller();
  Q_INVOKABLE void closeTeacherToolCaller();
  // The class controller's member signals (and the class view model's
  // first-sync request when given).
  Q_INVOKABLE void initConnections();
  void initConnections(QObject* classController, QObject* classViewModel);
  Q_INVOKABLE void resetRecvData() { recvDataMap_.clear(); }

  Q_INVOKABLE void recvJsDataAndSendOut(const QString& json, bool isOuterCloudDisk = false);
  // The pages a tool or chat view may show, and whose messages may reach
  // the client: the tool pages of the resource folder (file addresses under
  // "<resources>/html/"), the application server's origin and the playback
  // tool's origin. Anything else is refused (a link the user clicked opens
  // in the system browser).
  Q_INVOKABLE bool pageAllowed(const QUrl& url) const;
  // A page's message, with the address of the page that sent it: dropped
  // with a log line unless that page is allowed.
  Q_INVOKABLE void recvPageDataAndSendOut(const QUrl& pageUrl, const QString& json, bool isOuterCloudDisk = false);
  Q_INVOKABLE void recvJsDataWithQRCodeInfo(const QString& json);
  Q_INVOKABLE void recvJsDataWithQRCodeAvatarInfo(const QString& json);

  // Start, listener and recover messages of a tool.
  QString packGadgetStartJsonToJSCaller(int toolType);
  QString packGadgetStartJsonToJSListener(int toolType);
  QString packGadgetRecoverJsonToJS(int toolType);

  // Received messages (local envelope added), GUI thread. senderUid is the
  // member the call delivered it from.
  void receiveTeacherData(const QString& json, qint64 senderUid);
  void recvStudentData(const QString& json, qint64 senderUid);
  // Any thread: queues a received message to this object's thread.
  void postReceived(const QString& json, qint64 senderUid, bool student);

  // Test view of the stored tool messages and the receivers.
  QMap<int, QString> recvDataMap() const { return recvDataMap_; }
  std::shared_ptr<QLStudentToolCaller> studentToolCaller() const { return studentToolCaller_; }
  std::shared_ptr<QLTeacherToolCaller> teacherToolCaller() const { return teacherToolCaller_; }
  QString lastCloudDiskJson() const { return lastCloudDiskJson_; }
  // Process-wide time of the last accepted courseware opening (tests reset it).
  static void resetCloudDiskOpenTime();

 public slots:
  void handleMemberDataChanged(QLUserDataItem* userItem);
  void handleMemberWillLeave(QLUserDataItem* userItem);
  void handleMemberStageChanged(QStringList uids, QLEnum::StageRefreshStrategy s);
  void handleGetFirstSyncData(QString uid);
  // The class controller's assistant change: the receivers follow the role.
  void handleAssistantSetted();

 signals:
  void qrcodePhotoReady(QString img);
  void openCountdownListener(int role);
  void openResponderListener(int role);
  void openMultiplechoiceListener(int role);
  void openStudentClassroomtest();
  void closeTeacherAllTool();
  void closeTeacherClassroomtest();
  void closeGadgetWindow(int type, qulonglong wid);
  void cloudDiskSourceListOpened(QVariant sourceList, bool beSynced, qlonglong wid);
  void openOuterCloudDiskSourceList(QVariant sourceList);
  void openAllUserGroupFile(QVariant sourceList);
  void updateIMFilesDownloadProgress(QString strJson);
  void resizeGadgetWindow(int type, qulonglong wid, double x, double y, double width, double height, bool bSubTitle);
  void cloudstorageWinShowBeSynced(qlonglong winid);
  void cloudstorageWinHideBeSynced(qlonglong winid);
  void cloudstorageWinCloseBeSynced(qlonglong winid);
  void cloudstorageWinPageBeSynced(qlonglong winid, int pagenum);
  void cloudstorageWinScaleBeSynced(qlonglong winid, double fRatio, double x, double y, double w, double h);
  void cloudstorageWinMoveBeSynced(qlonglong winid, double x, double y, double w, double h);
  void recvDataAndSyncToJs(int nType, QString originData);
  void qrcodeAvatarUploaded(QString avatarUrl);
  void mediaPlayerOperationSyncRecved(qlonglong wid, QString type, qlonglong progress);
  void playbackOpened(bool inClass);
  void transmitJSData(QString json);
  void transmitSyncData(QString json);

 protected:
  bool event(QEvent* e) override;

 private:
  int role() const;
  bool paintAuth() const;
  bool senderMayDrive(qint64 senderUid) const;
  QString resourceDir() const;
  QString languageSuffix() const;
  QString serverBase() const;
  QString downloadDir() const;
  std::shared_ptr<QLWebNativeCallerManager> registry() const;
  QString pack(const std::string& payload, const QMap<QString, QString>& extra = {}) const;
  void logAddress(const char* func, const char* side, int toolType, const QString& url) const;
  void closeGadgetFromJs(int type, qulonglong wid, const nlohmann::json& p);
  void openCloudDiskSources(const QString& json, bool isOuter, qlonglong wid, bool beSynced);
  void downloadSourceListFiles(const nlohmann::json& p);
  void handleJsStatusReport(const nlohmann::json& p);
  void sendWindowOperation(const std::string& payload);
  bool receivedCloudDiskOperation(const std::string& a, const nlohmann::json& msg, const QString& json, bool teacher);
  bool receivedMediaSync(const nlohmann::json& msg);

  Services services_;
  QLFileDownload* qrcodeFileDownload_ = nullptr;  // owned
  std::list<QLFileDownload*> sourceFileDownloads_;  // owned
  std::shared_ptr<QLTeacherToolCaller> teacherToolCaller_;
  std::shared_ptr<QLStudentToolCaller> studentToolCaller_;
  QMap<int, QString> recvDataMap_;  // GUI thread
  QString playbackTitle_;
  QString playbackUrl_;
  QString lastCloudDiskJson_;
  QList<QMetaObject::Connection> connections_;
};
