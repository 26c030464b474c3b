#pragma once
// Start links and their hand-over between processes.
//
// A link ("qorclass://app.qorclass?..." or "qorlen://app.qorlen?...") calls
// the user into a class (type code 1003) or starts a third-account client
// (1001). Its query text, the part after the last "?", is what is parsed,
// handed to a running client and logged.
//
// Hand-over frame, little-endian, built in a zero-filled 1030-byte area:
//   0  1  0xA5
//   1  1  0x5A
//   2  2  n, UTF-8 length of the query text, at most 1024
//   4  n  the query text, no terminator
//   4+n 2 check field
// The check value is the MD5 of the whole 1024-byte payload area read as a
// decimal number (0 for practically every payload), truncated to 16 bits and
// stored at offset 1028 of the area; only the first n + 6 bytes are sent, so
// for short texts the check field on the wire is zero. The receiver copies
// the n + 6 bytes into a fresh area and compares the value at 1028.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class QLocalSocket;

struct QLUrlParamsData_t {
  QString url;  // the query text
  int typeCode = -1;
  qint64 classroomNum = -1;
  QString userId;
  QString name;
  QString role;
  QString sign;
  bool valid = true;  // cleared once the linked class was joined
};

class QLUrlProtocolController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxPayload = 1024;
  static constexpr int kAreaSize = 1030;
  // Blocks this long or longer are dropped whole.
  static constexpr int kMaxBlock = 2049;
  // Links longer than this are refused (their query could not be handed
  // over anyway).
  static constexpr int kMaxLinkLength = 4096;

  explicit QLUrlProtocolController(QObject* parent = nullptr);

  // The query text of an accepted link, or empty.
  Q_INVOKABLE static QString parseParamUrl(const QString& url);
  // A command-line argument as a link: empty unless it is valid UTF-8.
  static QString linkFromArgument(const QByteArray& arg);
  // "userId", "name", "role" and "sign" all present and not empty.
  Q_INVOKABLE static bool checkNecessaryParam(const QString& query);
  static std::shared_ptr<QLUrlParamsData_t> parseUrlParamsData(const QString& query);
  // The query text with the values of "sign" and "userId" masked, for logs.
  static QString maskedQuery(const QString& query);

  // Socket names, one per role.
  Q_INVOKABLE static QString getManualQorclassServerKey() { return QStringLiteral("qorlenLocal.pc"); }
  Q_INVOKABLE static QString getCalledQorclassServerKey() { return QStringLiteral("called.qorlen.local.pc"); }
  Q_INVOKABLE static QString getCalledThirdAccountServerKey() { return QStringLiteral("qorlenRemote.pc"); }
  // The name a client of this start type listens on.
  static QString serverKeyForStartupType(int startupType);
  // Where a socket name lives: $XDG_RUNTIME_DIR/<name>, else a folder of
  // this user's only (0700) in the temporary folder. Empty when no such
  // folder can be had.
  static QString socketPath(const QString& serverKey);

  // The frame for a query text; empty when it is longer than kMaxPayload.
  static QByteArray buildFrame(const QString& query);
  // The check value of a frame's area (header and payload; the length
  // field says how many payload bytes count).
  static quint16 urlFrameCheckValue(const QByteArray& area);
  // Takes the complete frames off the front of a connection's buffer, as
  // raw bytes; garbage in front of a frame and frames with a length field
  // above kMaxPayload are skipped; an incomplete frame stays.
  static QList<QByteArray> takeFrames(QByteArray& buffer);
  // The query texts of the frames of one block that pass the check test.
  static QStringList decodeBlock(const QByteArray& block);

 public slots:
  void setParamUrl(const QString& url);
  // Sends one frame on a connected socket and closes it; false (logged at
  // ERROR) when the query is too long or not every byte went out.
  bool transferParamAndSendUrl(QLocalSocket& socket, const QString& query, const QString& serverKey);
  // The receiving end (the local server's thread): every frame of the block
  // that passes the test is announced.
  void processUrlProtoParamData(const QByteArray& data);

 signals:
  void urlProtocolParamReceived(const QString& query);
};
