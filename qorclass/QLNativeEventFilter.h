#pragma once
// Platform events the client follows: after the computer wakes from sleep
// the media library rebuilds its sockets. This platform reports the wake-up
// as logind's PrepareForSleep(false) on the system bus; without a bus there
// is no hook (one log line).
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <functional>

class QLNativeEventFilter : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  // resume: the media library's resume call (HXKit::onResumeApplication of
  // the kit the application holds); empty when there is no kit. Taken as a
  // function so this class needs no link to the library.
  explicit QLNativeEventFilter(std::function<void()> resume, QObject* parent = nullptr);
  ~QLNativeEventFilter() override;

  // Never consumes a message.
  bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
  bool sleepHookInstalled() const { return hooked_; }

 private slots:
  void onPrepareForSleep(bool sleeping);

 private:
  std::function<void()> resume_;
  QString busName_;
  bool hooked_ = false;
};
