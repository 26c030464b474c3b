#pragma once
// The client's log while a case runs: logger 0 writes into a temporary
// folder and Qt's own messages reach it through the program's message
// handler, as in the program. Cases read back the messages written since
// the last mark(), each without its stamp, level, thread and source, so a
// line can be compared whole. One at a time per process.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/log4z/log4z.h"
#include "qorclass/log/QLLogger.h"
#include "support/test_paths.h"

// Failed comparisons of log texts print the texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace qortest {

class ClientLog {
 public:
  struct Line {
    QString level;   // "DEBUG", "INFO", "WARN", ...
    QString text;    // the message as the code wrote it
    QString source;  // the writing source file's name, "QLFoo.cpp"
  };

  ClientLog() : dir_(hxtest::makeTempDir("client-log")) {
    path_ = QLLog::initLogger(QString::fromStdString(dir_), QStringLiteral("Capture"), QDateTime::currentDateTime());
    previous_ = qInstallMessageHandler(QLLog::msgOutput);
  }
  ~ClientLog() {
    qInstallMessageHandler(previous_);
    QLLog::stopLogger();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ClientLog(const ClientLog&) = delete;
  ClientLog& operator=(const ClientLog&) = delete;

  // Every message written since the last mark(), in order.
  std::vector<Line> lines() const {
    std::vector<Line> all = readAll();
    return std::vector<Line>(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
  }
  // The texts of one level ("DEBUG", "WARN" ...) written by one source
  // file; an empty level or source matches all.
  QStringList texts(const QString& level = QString(), const QString& source = QString()) const {
    QStringList out;
    for (const Line& l : lines())
      if ((level.isEmpty() || l.level == level) && (source.isEmpty() || l.source == source)) out << l.text;
    return out;
  }
  // Later reads start after what is written now.
  void mark() { seen_ = readAll().size(); }

 private:
  // A record: "yyyy-MM-dd hh:mm:ss.zzz LEVEL [tid] message [file:line]"; a
  // message may run over several lines.
  std::vector<Line> readAll() const {
    ILog4zManager::getInstance()->flush();
    const QString content = QString::fromUtf8(QByteArray::fromStdString(hxtest::readFile(path_.toStdString())));
    static const QRegularExpression head(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\w+) +\[\d+\] )"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression tail(QStringLiteral(R"( \[([^\[\]]*):\d+\]\n?$)"));
    std::vector<Line> out;
    QRegularExpressionMatchIterator it = head.globalMatch(content);
    QRegularExpressionMatch cur = it.hasNext() ? it.next() : QRegularExpressionMatch();
    while (cur.hasMatch()) {
      const QRegularExpressionMatch next = it.hasNext() ? it.next() : QRegularExpressionMatch();
      const int end = next.hasMatch() ? next.capturedStart() : content.size();
      QString body = content.mid(cur.capturedEnd(), end - cur.capturedEnd());
      const QRegularExpressionMatch where = tail.match(body);
      QString source;
      if (where.hasMatch()) {
        source = where.captured(1);
        body.truncate(where.capturedStart());
      }
      out.push_back({cur.captured(1), body, source});
      cur = next;
    }
    return out;
  }

  std::string dir_;
  QString path_;
  QtMessageHandler previous_ = nullptr;
  size_t seen_ = 0;
};

}  // namespace qortest
