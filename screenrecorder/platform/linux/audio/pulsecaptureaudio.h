#pragma once
// ICaptureAudio over PulseAudio. Playback devices (sinks) are captured in
// loopback through their monitor source, with a silent playback stream into
// the sink so that the monitor keeps delivering while nothing plays;
// microphones are sources that are not monitors. Device names are the
// PulseAudio descriptions. Following the defaults, a change of the server's
// default sink or source (server events) restarts the capture on the new
// device; so does a device that disappears while captured.
//
// Threads: the caller's (configuration, start, stop); the capture loop,
// which opens the devices, runs the 20 ms mixing cycles and calls the
// callbacks; the PulseAudio main loop of the open devices, which fills the
// device queues and reports server events.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screenrecorder/platform/linux/audio/capturemixer.h"
#include "screenrecorder/platform/linux/audio/icaptureaudio.h"

class PulseCaptureAudio : public ICaptureAudio {
 public:
  struct Device {
    std::string id;    // PulseAudio object name
    std::string name;  // description
    bool isCapture = false;
    bool isRender = false;
  };

  PulseCaptureAudio();
  ~PulseCaptureAudio() override;
  PulseCaptureAudio(const PulseCaptureAudio&) = delete;
  PulseCaptureAudio& operator=(const PulseCaptureAudio&) = delete;

  bool start() override;
  void stop() override;
  bool running() override { return capturing_.load(); }
  void setCaptureDevice(const std::vector<std::string>& names) override;
  void setCaptureDefault(bool capture) override;
  void setCaptureDefaultAll() override;
  void setOutputFormat(int sampleRate, int channels) override;
  void setCapturedCallback(std::function<void(char*, int)> cb) override;
  void setErrorCallback(std::function<void(int)> cb) override;
  void setStartedCallback(std::function<void()> cb) override;

  // --- inspection ---
  std::vector<Device> endpointList() const;
  std::vector<Device> selection() const;
  // Times the devices were opened since construction.
  int openCount() const { return openCount_.load(); }

  // Folder whose "debugconfig.json" turns on the raw dump of the output
  // (null: the transport's data folder).
  static void setDumpFolderSource(std::function<std::string()> source);

  struct PulseDevice;  // one open device (defined in the source)
  struct Connection;   // the loop's server connection

 private:
  void enumerate();
  void setCaptureDeviceLocked(const std::vector<std::string>& names);
  void resolveDefaults();
  void captureLoop();
  bool openDevices(Connection& conn, std::vector<std::unique_ptr<PulseDevice>>& opened);
  std::unique_ptr<PulseDevice> openDevice(Connection& conn, const Device& dev, CaptureFormat request);
  void closeDevices(Connection& conn, std::vector<std::unique_ptr<PulseDevice>>& opened);
  void deliver(char* data, int length);
  void openDump();

 public:
  // Server side events (PulseAudio thread).
  void onDefaults(const std::string& sink, const std::string& source);
  void requestRestart(const char* why);

 private:
  mutable std::mutex config_;  // everything below up to the callbacks
  std::vector<Device> endpoints_;
  std::vector<Device> selection_;
  bool followDefault_ = false;
  bool followDefaultFlow_ = false;
  bool followDefaultAll_ = false;
  int targetRate_ = 48000;
  int targetChannels_ = 2;
  std::string lastSink_, lastSource_;  // defaults last seen on the server

  std::mutex callbackLock_;
  std::function<void(char*, int)> captured_;  // callbackLock_
  std::function<void(int)> error_;            // callbackLock_
  std::function<void()> startedCb_;           // callbackLock_

  std::atomic<bool> started_{false};
  std::atomic<bool> restartRequested_{false};
  std::atomic<bool> capturing_{false};
  std::atomic<int> openCount_{0};
  std::thread loop_;
  // start and stop one at a time: the call's end and a hang-up stop the
  // device from two threads, and two joins of one thread are undefined.
  std::mutex lifeLock_;
  std::atomic<std::thread::id> loopThread_{};  // the running capture loop's
  std::shared_ptr<CaptureDataSignal> signal_ = std::make_shared<CaptureDataSignal>();
  CaptureMixer mixer_;                          // loop thread
  std::unique_ptr<CaptureFilterChain> filters_;  // set by start, used by the loop
  std::mutex dumpLock_;
  std::FILE* dump_ = nullptr;  // dumpLock_
};
