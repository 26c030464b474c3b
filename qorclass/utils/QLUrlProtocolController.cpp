#include "qorclass/utils/QLUrlProtocolController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTextCodec>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

#include "platform/log4z/log4z.h"
#include "qorclass/utils/QLEnum.h"

namespace {

constexpr quint8 kHead0 = 0xA5;
constexpr quint8 kHead1 = 0x5A;
constexpr int kHeader = 4;

quint16 lengthField(const QByteArray& b) {
  return static_cast<quint16>(static_cast<quint8>(b[2]) | (static_cast<quint8>(b[3]) << 8));
}

// A per-user folder in the temporary folder, 0700 and ours, or empty.
QString privateTempFolder() {
  const QString dir = QDir::tempPath() + QStringLiteral("/qorlen-%1").arg(getuid());
  const QByteArray native = QFile::encodeName(dir);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return QString();
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return QString();
  if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) return QString();
  return dir;
}

}  // namespace

QLUrlProtocolController::QLUrlProtocolController(QObject* parent) : QObject(parent) {}

QString QLUrlProtocolController::parseParamUrl(const QString& url) {
  static const QRegularExpression first(QStringLiteral("^qorclass://app.qorclass?.*$"),
                                        QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression second(QStringLiteral("^qorlen://app.qorlen?.*$"),
                                         QRegularExpression::DotMatchesEverythingOption);
  if (url.isEmpty() || url.size() > kMaxLinkLength) return QString();
  if (!first.match(url).hasMatch() && !second.match(url).hasMatch()) return QString();
  const int q = url.lastIndexOf(QLatin1Char('?'));
  return q < 0 ? url : url.mid(q + 1);
}

QString QLUrlProtocolController::linkFromArgument(const QByteArray& arg) {
  if (arg.size() > kMaxLinkLength * 4) return QString();
  QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
  QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
  const QString text = utf8->toUnicode(arg.constData(), arg.size(), &state);
  if (state.invalidChars > 0 || state.remainingChars > 0) return QString();
  return text;
}

bool QLUrlProtocolController::checkNecessaryParam(const QString& query) {
  const QUrlQuery q(query);
  for (const char* key : {"userId", "name", "role", "sign"}) {
    if (q.queryItemValue(QLatin1String(key)).isEmpty()) return false;
  }
  return true;
}

std::shared_ptr<QLUrlParamsData_t> QLUrlProtocolController::parseUrlParamsData(const QString& query) {
  auto d = std::make_shared<QLUrlParamsData_t>();
  d->url = query;
  const QUrlQuery q(query);
  bool ok = false;
  if (q.hasQueryItem("qlcTypeCode")) {
    const int v = q.queryItemValue("qlcTypeCode").toInt(&ok);
    if (ok) d->typeCode = v;
  }
  if (q.hasQueryItem("classroomNum")) {
    const qint64 v = q.queryItemValue("classroomNum").toLongLong(&ok);
    if (ok) d->classroomNum = v;
  }
  d->userId = q.queryItemValue("userId");
  d->name = q.queryItemValue("name");
  d->role = q.queryItemValue("role");
  d->sign = q.queryItemValue("sign");
  return d;
}

// Keys are compared as QUrlQuery reads them, percent-decoded: "%73ign" is
// "sign" to the reader, so it is masked too.
QString QLUrlProtocolController::maskedQuery(const QString& query) {
  QStringList items = query.split(QLatin1Char('&'));
  for (QString& item : items) {
    const int eq = item.indexOf(QLatin1Char('='));
    const QString rawKey = eq < 0 ? item : item.left(eq);
    const QString key = QUrl::fromPercentEncoding(rawKey.toUtf8());
    if (key == QLatin1String("sign") || key == QLatin1String("userId")) item = rawKey + QStringLiteral("=***");
  }
  return items.join(QLatin1Char('&'));
}

QString QLUrlProtocolController::serverKeyForStartupType(int startupType) {
  switch (startupType) {
    case QLEnum::StartupCalledThirdAccount:
      return getCalledThirdAccountServerKey();
    case QLEnum::StartupCalledQorclass:
      return getCalledQorclassServerKey();
    default:
      return getManualQorclassServerKey();
  }
}

QString QLUrlProtocolController::socketPath(const QString& serverKey) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  QString dir;
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
    dir = runtime;
  } else {
    dir = privateTempFolder();
    if (dir.isEmpty()) return QString();
  }
  return dir + QLatin1Char('/') + serverKey;
}

// The first two bytes of the MD5 digest of the n payload bytes the length
// field names, as a little-endian value. Both ends compute it over exactly the
// bytes that travel, and it travels in the two bytes right behind them.
quint16 QLUrlProtocolController::urlFrameCheckValue(const QByteArray& area) {
  if (area.size() < kHeader) return 0;
  const int n = std::min<int>(lengthField(area), area.size() - kHeader);
  const QByteArray digest = QCryptographicHash::hash(area.mid(kHeader, n), QCryptographicHash::Md5);
  return static_cast<quint16>(static_cast<quint8>(digest[0]) | (static_cast<quint8>(digest[1]) << 8));
}

QByteArray QLUrlProtocolController::buildFrame(const QString& query) {
  const QByteArray payload = query.toUtf8();
  const int n = payload.size();
  if (n > kMaxPayload) return QByteArray();
  QByteArray area(kAreaSize, '\0');
  area[0] = static_cast<char>(kHead0);
  area[1] = static_cast<char>(kHead1);
  area[2] = static_cast<char>(n & 0xFF);
  area[3] = static_cast<char>((n >> 8) & 0xFF);
  std::copy(payload.begin(), payload.end(), area.begin() + kHeader);
  const quint16 check = urlFrameCheckValue(area);
  area[kHeader + n] = static_cast<char>(check & 0xFF);
  area[kHeader + n + 1] = static_cast<char>((check >> 8) & 0xFF);
  return area.left(n + 6);
}

QList<QByteArray> QLUrlProtocolController::takeFrames(QByteArray& buffer) {
  QList<QByteArray> frames;
  int pos = 0;
  const int size = buffer.size();
  while (size - pos >= 3) {
    if (static_cast<quint8>(buffer[pos]) != kHead0 || static_cast<quint8>(buffer[pos + 1]) != kHead1) {
      ++pos;
      continue;
    }
    if (size - pos < kHeader) break;
    const int n = static_cast<quint8>(buffer[pos + 2]) | (static_cast<quint8>(buffer[pos + 3]) << 8);
    if (n > kMaxPayload) {
      pos += kHeader;
      continue;
    }
    if (size - pos < n + 6) break;
    frames << buffer.mid(pos, n + 6);
    pos += n + 6;
  }
  buffer.remove(0, pos);
  return frames;
}

QStringList QLUrlProtocolController::decodeBlock(const QByteArray& block) {
  QStringList out;
  if (block.size() >= kMaxBlock) return out;
  QByteArray buffer = block;
  for (const QByteArray& frame : takeFrames(buffer)) {
    QByteArray area(kAreaSize, '\0');
    std::copy(frame.begin(), frame.end(), area.begin());
    const int n = lengthField(area);
    const quint16 stored = static_cast<quint16>(static_cast<quint8>(area[kHeader + n]) |
                                                (static_cast<quint8>(area[kHeader + n + 1]) << 8));
    if (urlFrameCheckValue(area) != stored) continue;
    out << QString::fromUtf8(area.mid(kHeader, lengthField(area)));
  }
  return out;
}

void QLUrlProtocolController::setParamUrl(const QString& url) { emit urlProtocolParamReceived(parseParamUrl(url)); }

bool QLUrlProtocolController::transferParamAndSendUrl(QLocalSocket& socket, const QString& query,
                                                      const QString& serverKey) {
  const QByteArray frame = buildFrame(query);
  if (frame.isEmpty()) {
    LOGFMTE("[%s] link of %d bytes is too long to hand over to %s", "QLUrlProtocolController::transferParamAndSendUrl",
            query.toUtf8().size(), serverKey.toUtf8().constData());
    return false;
  }
  const qint64 written = socket.write(frame);
  bool sent = written == frame.size();
  while (sent && socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(30000)) sent = false;
  }
  if (!sent) {
    LOGFMTE("[%s] handing the link over to %s failed: %s", "QLUrlProtocolController::transferParamAndSendUrl",
            serverKey.toUtf8().constData(), socket.errorString().toUtf8().constData());
  }
  socket.disconnectFromServer();
  if (socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(30000)) {
    LOGFMTD("[%s] Disconnected!", "QLUrlProtocolController::transferParamAndSendUrl");
  }
  socket.close();
  LOGFMTD("[%s] socket client send url :%s", "QLUrlProtocolController::transferParamAndSendUrl",
          maskedQuery(query).toUtf8().constData());
  return sent;
}

void QLUrlProtocolController::processUrlProtoParamData(const QByteArray& data) {
  for (const QString& query : decodeBlock(data)) {
    LOGFMTD("[%s] local socket server get url :%s", "QLUrlProtocolController::processUrlProtoParamData",
            maskedQuery(query).toUtf8().constData());
    emit urlProtocolParamReceived(query);
  }
}
