#pragma once
// Enumerations the QML interface shares with the controllers, and the user
// texts that belong to them.
#include <QObject>
#include <QString>

class QLEnum : public QObject {
  Q_OBJECT
 public:
  // How this process was started: without a link, by a third-account link
  // (type code 1001) or by a called-class link (type code 1003).
  enum StartupType {
    StartupManual = 0,
    StartupCalledThirdAccount = 1,
    StartupCalled = StartupCalledThirdAccount,
    StartupCalledQorclass = 2,
  };
  Q_ENUM(StartupType)

  // Type codes of start links.
  enum UrlProtocolType {
    UrlThirdAccountJoin = 1001,
    UrlCalledClassJoin = 1003,
  };
  Q_ENUM(UrlProtocolType)

  // Who asked for a log upload.
  enum UploadLogType {
    UploadLog_Manual = 0,
    UploadLog_Backend = 1,
    UploadLog_Logout = 2,
    UploadLog_Quit = 3,
    UploadLog_Login = 4,
  };
  Q_ENUM(UploadLogType)

  // Classroom modes and participant counts of a classroom's configuration.
  enum ClassroomMode { GeneralMode = 0, MusicMode = 1 };
  Q_ENUM(ClassroomMode)
  enum PlatFormCount { OneOnOne = 2, OneOnSix = 7 };
  Q_ENUM(PlatFormCount)

  // Why joining a class failed; the codes above 99 are the application
  // server's statuses.
  enum JoiningClassFlowError {
    JoiningErrorNetwork = 0,
    JoiningErrorNoError = 1,
    JoiningErrorAudioInputDeviceInitFailed = 2,
    JoiningErrorAudioOutputDeviceInitFailed = 3,
    JoiningErrorVideoDeviceInitFailed = 4,
    JoiningErrorUnknow = 99,
    JoiningError709 = 709,
    JoiningError713 = 713,
    JoiningError717 = 717,
    JoiningError732 = 732,
    JoiningError733 = 733,
    JoiningError901 = 901,
    JoiningError927 = 927,
    JoiningError935 = 935,
    JoiningError974 = 974,
    JoiningError1009 = 1009,
    JoiningError2011 = 2011,
  };
  Q_ENUM(JoiningClassFlowError)

  // The user's text for a join error, translated in this class's context;
  // server statuses carry their code as a suffix.
  static QString joiningErrorText(int code);
};
