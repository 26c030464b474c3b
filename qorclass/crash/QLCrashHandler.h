#pragma once
// The crash-dump child and its hand-off.
//
// A running client keeps a second copy of its own program ("--crash-handle")
// waiting beside it. When the client crashes, its signal handler writes a
// small record into a memory file the child inherited and wakes the child
// through an event descriptor; the healthy child traces the client and
// writes a small ELF core (thread registers, stack windows, the list of
// mapped files; no heap) into <data>/dump, wakes the crashing thread again
// and notes the crash in the user settings for the next start.
//
// The child dies with the client (parent-death signal), and only the child
// may trace the client.
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <cstddef>
#include <cstdint>

// The record the crashing thread hands over, at offset 0 of the memory
// file. Every number is 8 bytes wide.
struct CrashHandOffRecord {
  uint64_t exceptionPointers;  // address of the crashing thread's ucontext_t, in the client
  uint64_t threadId;           // kernel id of the crashing thread
  uint64_t processId;
  uint64_t signal;             // the signal that stopped it
  char16_t dataPath[1024];     // the client's data folder, NUL-terminated when shorter
  char version[64];            // product version, NUL-terminated; all zero when 64 bytes or longer
  char organization[256];      // the settings store of the notes (UTF-8, NUL-terminated)
  char application[256];
};

namespace QLCrash {

// Fixed descriptors of the child: the memory file, the crash event (client
// to child) and the done event (child to client).
constexpr int kRecordFd = 3;
constexpr int kCrashEventFd = 4;
constexpr int kDoneEventFd = 5;
constexpr size_t kMappingSize = 4000;
// The longest the crashing thread waits for the child.
constexpr int kChildWaitMs = 60000;

// The record's fixed part: data path, version (all zero when 64 bytes or
// longer) and the settings names.
CrashHandOffRecord prepareRecord(const QString& dataPath, const QString& version, const QString& organization,
                                 const QString& application);

// Client side: starts the child with the product version and installs the
// crash handlers; false (and no handlers) when the child could not start.
bool startCrashHandler(const QString& version);
// The child's process id (0 when none).
long childPid();

// Child side: the child's life ("--crash-handle"): returns when it ends.
int runCrashChild(int argc, char** argv);

// The dump file's name for a version and a local time.
QString dumpFileName(const char* version, const struct tm& local);
// The newest file of a folder matching the filter; empty when none.
QString findNewestFile(const QString& folder, const QString& nameFilter);

}  // namespace QLCrash

class QLCrashApplication : public QCoreApplication {
  Q_OBJECT
 public:
  QLCrashApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}

 public slots:
  void onDumpFinished();
};

class QLCrashThread : public QThread {
  Q_OBJECT
 public:
  using Main = int (*)();
  explicit QLCrashThread(Main main, QObject* parent = nullptr) : QThread(parent), main_(main) {}

 protected:
  void run() override {
    main_();
    msleep(20);
  }

 private:
  Main main_;
};
