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

  // The classroom's layout (only the horizontal one is used).
  enum ClassroomLayout { CLayoytHorizontal = 0 };
  Q_ENUM(ClassroomLayout)
  // The class type of a session ("sessionType" of the join reply).
  enum ClassroomType { UnknowClassroom = 0 };
  Q_ENUM(ClassroomType)
  // Class tools whose windows can be recovered after a rejoin.
  enum QLToolType {
    TT_COUTDOWN = 1,
    TT_RESPONDER = 2,
    TT_MULTICHOICE = 3,
    TT_CLASSTEST = 4,
    TT_CLOUDDISK = 5,
    TT_CLOUDDISK_OUTER = 6,
    TT_PLAYBACK = 7,
  };
  Q_ENUM(QLToolType)

  enum ScreenRecordType { RecordType_Cloud = 0, RecordType_Local = 1, RecordType_Forbid = 2 };
  Q_ENUM(ScreenRecordType)
  // The class window's bubbles.
  enum ClassInnerMsgType {
    MsgType_Handup = 0,
    MsgType_JoinClass = 1,
    MsgType_LeaveClass = 2,
    MsgType_Statistics = 3,
    MsgType_BlackboardOn = 4,
    MsgType_BlackboardOff = 5,
    MsgType_ClassApply = 6,
  };
  Q_ENUM(ClassInnerMsgType)
  // How the stage list takes a member.
  enum StageRefreshStrategy {
    StageRefreshPushFront = 1,
    StageRefreshPushBack = 2,
    StageRefreshReplaceAll = 3,
    StageRefreshExchange = 4,
  };
  Q_ENUM(StageRefreshStrategy)
  // A member's place in the seat area.
  enum SeatAreaUserState {
    SeatAreaReadyState = 0,
    SeatAreaNotInClassState = 1,
    SeatAreaCameraOffState = 2,
    SeatAreaInSeatState = 3,
    SeatAreaInBoardState = 4,
  };
  Q_ENUM(SeatAreaUserState)

  // Steps of joining a class, and how an attempt ended.
  enum JoiningClassFlowState {
    JoiningIdle = 0,
    JoiningStarted = 1,
    JoiningPrepareClassData = 2,
    JoiningPrepareMultiDevice = 3,
    JoiningJoinSession = 4,
    JoiningSyncingClassData = 5,
  };
  Q_ENUM(JoiningClassFlowState)
  enum JoiningClassFlowResult { JoiningRetOk = 0, JoiningRetAudioDevicesError = 1, JoiningRetUnknow = 2 };
  Q_ENUM(JoiningClassFlowResult)

  // The call's network quality as the class window shows it.
  enum NetworkQualityLevel {
    NetworkQualityNone = 0,
    NetworkQualityBad = 1,
    NetworkQualityNotStable = 2,
    NetworkQualityStable = 3,
  };
  Q_ENUM(NetworkQualityLevel)
  // Why a class ended; the first cause recorded wins.
  enum CourseEndReason {
    CourseEndUnknow = 0,
    CourseEndBySdk = 1,
    CourseEndActiveBySelf = 2,
    CourseEndActiveByOthers = 3,
    CourseEndBeRemoved = 4,
    CourseEndKick = 5,
    CourseEndAuto = 6,
    CourseEndBusy = 7,
  };
  Q_ENUM(CourseEndReason)

  // Events reported to the application server (client events to the
  // monitor path, class events to the classroom path).
  enum ReportEventId {
    ReportEventUnknow = 0,
    ReportEventJoinClassFailed = 1000,
    ReportEventCloudLoadFailed = 1001,
    ReportEventSendSmsFailed = 1002,
    ReportEventLoginFailed = 1003,
    ReportEventThirdAccountLoginFailed = 1003,
    ReportEventRefreshTokenFailed = 1004,
    ReportEventLocalRecordFailed = 1005,
    ReportEventCloudRecordFailed = 1006,
    ReportEventThirdAccountLoginBegan = 1007,
    ReportEventNetStateError = 3000,
    ReportEventOthersError = 4000,
    ReportEventHttpRespLongtime = 4001,
    ReportEventServerError = 4002,
    ReportEventHandup = 5017,
    ReportEventInBoard = 5018,
    ReportEventOutBoard = 5019,
    ReportEventOpenCourseware = 5020,
    ReportEventCloseCourseware = 5021,
    ReportEventClientCrash = 6001,
    ReportEventSwitchMediaDevice = 6002,
    ReportEventPlayMediaFailed = 10011,
    ReportEventPlayMediaFailedInClass = 10012,
    ReportEventSendEmailCodeFailed = 10021,
    ReportEventEnterLoginView = 10031,
    ReportEventManualLoginSuccess = 10032,
    ReportEventPhoneVerifyLoginSuccess = 10032,
    ReportEventPhonePassLoginSuccess = 10033,
    ReportEventEmailPassLoginSuccess = 10034,
    ReportEventPhoneRegLoginSuccess = 10035,
    ReportEventEmailRegLoginSuccess = 10036,
    ReportEventAutoLoginBegan = 10041,
    ReportEventAutoLoginSuccess = 10042,
    ReportEventThirdAccountLoginSuccess = 10071,
  };
  Q_ENUM(ReportEventId)

  // The user's text for a join error, translated in this class's context;
  // server statuses carry their code as a suffix.
  static QString joiningErrorText(int code);

  // The system the program runs on (QLApplication::currentOS).
  enum OSType { OSWin = 1, OSMac = 2, OSLinux = 3 };
  Q_ENUM(OSType)
  static int currentOS() {
#if defined(_WIN32)
    return OSWin;
#elif defined(__APPLE__)
    return OSMac;
#else
    return OSLinux;
#endif
  }
};
