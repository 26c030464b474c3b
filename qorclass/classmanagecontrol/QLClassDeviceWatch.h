#pragma once
// Keeps the class's own devices in step with the machine while a class runs:
//
// - Sound: every probe asks the sound server for its capture and playback
//   endpoints. A server that had endpoints and no longer has (or is gone):
//   the microphone and speaker count as lost. (Devices that use no sound
//   server, as a test's, are never taken for lost.) Endpoints again after that (a
//   device plugged in, the server back): the call's audio device is opened
//   again (created when it never opened, restarted on the new server when it
//   had been running) and started; it counts as back once it runs.
// - Camera: a camera missing at the join is asked to start again at every
//   probe; once it starts, the member's camera state is applied to the call.
//   A running camera that delivers no local frame for kCameraSilentMs while
//   it is on counts as lost (the capture reopens itself); its next frame
//   brings it back.
//
// What it finds goes to the class's connection state, which shows it. The
// probes run one at a time on a thread of their own (opening a device can
// take seconds); their results come back to the GUI thread through the
// owner link, so a probe that outlives the watch is dropped.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "qorbasekits/utils/QLOwnerLink.h"

class QLClassConnectionState;
class QLClassDeviceWatch;
class ZRMCallManager;
class QLLocalFrameCounter;

class QLClassDeviceWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr int kProbeMs = 1000;
  static constexpr int kCameraSilentMs = 5000;

  struct Hooks {
    std::function<bool()> cameraWanted;  // the member's camera is on in the class
    // A device opened in class: the class applies the member's states.
    std::function<void()> audioOpened;
    std::function<void()> cameraStarted;
  };
  QLClassDeviceWatch(QLClassConnectionState* state, Hooks hooks, QObject* parent = nullptr);
  ~QLClassDeviceWatch() override;

  // Watching starts with the class (after the join's own device results)
  // and stops when it ends.
  void start();
  void stop();
  bool running() const { return watching_; }
  // Probes that completed since start (tests wait on it).
  int probes() const { return probes_; }

 private:
  struct Snapshot {
    bool audioMissing = false;
    bool cameraMissing = false;
    bool soundSeen = false;  // the last probe found sound endpoints
  };
  struct Result {
    bool audioAvailable = false;
    bool soundEndpoints = false;
    bool audioReopened = false;
    bool cameraStarted = false;
    bool cameraCheck = false;  // cameraStarted is an answer
  };
  using Link = QLOwnerLink<QLClassDeviceWatch>;

  void probe();
  static Result runProbe(const std::shared_ptr<ZRMCallManager>& cm, const Snapshot& s);
  void applyResult(const Result& r);
  void checkLocalFrames();
  bool cameraWanted() const { return hooks_.cameraWanted && hooks_.cameraWanted(); }

  QLClassConnectionState* state_;  // borrowed: the controller's
  Hooks hooks_;
  QTimer timer_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<QLLocalFrameCounter> frames_;  // added to the call while watching
  // The call the counter is on; weak, so the watch never keeps the media
  // library's call manager past the kit at shutdown.
  std::weak_ptr<ZRMCallManager> callManager_;
  bool watching_ = false;
  bool probing_ = false;
  int probes_ = 0;
  // Local frames counted at the last frame check, and when they last grew.
  uint64_t lastFrames_ = 0;
  qint64 lastFrameAtMs_ = 0;
  bool soundSeen_ = false;
};
