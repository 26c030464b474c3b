#pragma once
// The client program's entry: one executable, two lives. With the single
// argument "--crash-handle" it is the crash-dump child of a running client;
// otherwise it is the client: start link, application object, data folder
// and log, single-instance rule, start-up, crash child, font, event loop,
// shutdown. Every path returns 0.
#include <QEvent>
#include <QObject>

int qorlenMain(int argc, char** argv);

namespace QLEntry {

// The data folder (QLCache::appDataPath) for a start type, its "log"
// folder, the deferred settings and the log file.
void initLogger(int startupType);
// The program folder's font file, for the QML interface.
void loadAppFont();

}  // namespace QLEntry

// Swallows tablet events for every object of the application: a pen must
// not drive the interface.
class QLAppEventFilter : public QObject {
  Q_OBJECT
 public:
  explicit QLAppEventFilter(QObject* parent = nullptr) : QObject(parent) {}
  bool eventFilter(QObject* watched, QEvent* event) override;
};
