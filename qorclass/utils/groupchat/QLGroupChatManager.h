#pragma once
// The native end of the class chat. The chat is a web page in the class
// window; what the page sends (handleTransmitJSData) and what other members'
// clients sent (handleTransmitSyncData) arrive here as small JSON messages
// ("c" channel, "a" action, "p" payload). The manager forwards chat lines to
// the class and back into the page, opens the photo viewer and the notice
// board, raises the new-message marker, puts chat pictures on the board,
// saves chat photos to the storage folder one at a time, publishes the class
// notice and hands the page's refused login to the login manager.
// While the user is in a breakout room, the room has a chat of its own: a
// second page whose lines carry "room" and go to the room's other members
// only; lines of a room the user is not in are dropped.
// GUI thread only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

class QLClassManCtlController;
class QLClassroomSession;
class QLFileDownload;
class QLHttpApi;

class QLGroupChatManager : public QObject {
  Q_OBJECT

 public:
  // What the manager uses of the rest of the client; each is taken on the
  // first setupBuddies only, and what is missing does nothing.
  struct Buddies {
    QLClassManCtlController* classCtl = nullptr;
    std::shared_ptr<QLClassroomSession> session;
    std::shared_ptr<QLHttpApi> api;
    std::function<void()> sdkLogout;
    std::function<void(const QString& param, const QString& ip, const QString& deviceName, qint64 kickTime)> kickOut;
    // The user's storage folder.
    std::function<QString()> storageFolder;
    // Whether the user is in a breakout room now; `others` gets the room's
    // other members (uids).
    std::function<bool(QStringList& others)> room;
  };

  explicit QLGroupChatManager(QObject* parent = nullptr);
  ~QLGroupChatManager() override;

  void setupBuddies(const Buddies& buddies);
  // Lets QML read the manager from the central controller's property.
  static void registerQmlTypes();

  Q_INVOKABLE void saveLocalPhoto(const QString& url);
  Q_INVOKABLE void updateNoticeContent(const QString& content);
  // A message of the breakout room's chat page.
  Q_INVOKABLE void handleRoomJSData(const QString& json);

  // A chat picture onto the board: from the cache folder when it is there,
  // else downloaded first.
  void openGroupSources(const QString& json, bool toBlackboard);
  // The page's login was refused ("te").
  void handleTokenError(const nlohmann::json& payload);

  // Where board pictures are kept; where saved photos go.
  static QString imFilesFolder();
  QString photoFolder() const;
  // Percent of a chat file for the page: 0-100, -1 when there is none to
  // report (an unknown total).
  static int progressPercent(qint64 received, qint64 total);
  // A course name made fit for a file name.
  static QString fileNamePart(const QString& text);

  // The chat files in progress (ids) and the photos waiting (addresses).
  QStringList chatFilesInProgress() const { return chatFilesInProgress_; }
  QStringList photoQueue() const { return photoQueue_; }

 public slots:
  void handleTransmitJSData(const QString& json);
  void handleTransmitSyncData(const QString& json);
  void handleDownloadFinished(const QString& remoteFile, const QString& localFile);

 signals:
  void photoUrlRefreshed(QString url);
  void photoOnBlackboardDrawed(QString filePath);
  void recvDataAndSyncToJS(QString json);
  void noticeBoardOpened(QString content);
  void unreadMsgCountChanged(int num);
  void blackboardToastTrigged();
  void updateIMFilesDownloadProgress(QString strJson);
  void openAllUserGroupFile(QVariant sourceList);
  void photoDownloaded();
  // A text for the breakout room's chat page.
  void recvRoomDataAndSyncToJS(QString json);

 private:
  void handlePhotoError(const QString& message);
  // "file" and "sy" of either page.
  bool handlePageCommon(const std::string& a, const nlohmann::json& p);
  // A room line from another member: into the room's page when this user is
  // in the room with its sender.
  void receiveRoomLine(const nlohmann::json& j, const QString& text);
  void startNextPhoto();
  void finishChatFile(const QString& id, const QString& target, const QString& localFile);
  void chatFileProgress(const QString& id, qint64 received, qint64 total);
  void dropChatFileDownloader();

  Buddies buddies_;
  bool hasBuddies_ = false;
  QLFileDownload* photoDownloader_ = nullptr;     // child
  QStringList photoQueue_;                         // head: downloading
  QLFileDownload* chatFileDownloader_ = nullptr;  // owned, no parent
  QString chatFileId_;                            // what it downloads
  QStringList chatFilesInProgress_;
};
