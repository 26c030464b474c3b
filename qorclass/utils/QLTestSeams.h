#pragma once
// Points where the test variants of the client and the updater step in. The
// programs users run leave every one empty: the code that fills them (and
// the names of the environment it reads) lives in test-only objects that
// only the test variants and the test programs link (qorlen_test_hooks,
// qorlen_test_driver), so a shipped program cannot be steered through them.
#include <QString>
#include <functional>

class QLApplication;

struct QLTestSeams {
  // Each returns what the test asks for, or an empty value / 0 for the
  // built-in behaviour; they are asked lazily, at the first use.
  std::function<QString()> deployFile;     // JSON file replacing deployment values
  std::function<QString()> caBundle;       // CA bundle of the client's and updater's HTTPS
  std::function<QString()> updaterAppDir;  // folder the updater installs into
  std::function<int()> monitorPeriodS;     // picture monitor period in seconds
  // The updater's installation passes named points ("staged", "file-applied-1",
  // ...); a test may stop the process at one of them.
  std::function<void(const QString& point)> updaterInstallPoint;
  // The client's entry: before the application object, before the media
  // library registers, and right before the event loop.
  std::function<void()> entryStarting;
  std::function<void()> beforeLibraryRegister;
  std::function<void(QLApplication*)> beforeExec;

  static QLTestSeams& instance();

  QString deployFileOrEmpty() const { return deployFile ? deployFile() : QString(); }
  QString caBundleOrEmpty() const { return caBundle ? caBundle() : QString(); }
  QString updaterAppDirOrEmpty() const { return updaterAppDir ? updaterAppDir() : QString(); }
  int monitorPeriodSOrZero() const { return monitorPeriodS ? monitorPeriodS() : 0; }
  void updaterInstallPointReached(const QString& point) const {
    if (updaterInstallPoint) updaterInstallPoint(point);
  }
};
