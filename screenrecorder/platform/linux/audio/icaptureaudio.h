#pragma once
// Capture of the computer's sound: what the speakers play (loopback of a
// playback device) and, optionally, microphones, mixed into one stream of
// 16-bit signed interleaved PCM handed out in blocks of about 20 ms.
//
//   std::unique_ptr<ICaptureAudio> cap = createCaptureAudio();
//   cap->setCaptureDefault(false);            // follow the default playback device
//   cap->setOutputFormat(48000, 1);
//   cap->setCapturedCallback([](char* pcm, int bytes) { ... });   // capture loop thread
//   cap->start();
//   ...
//   cap->stop();
//
// Configuration calls are made while stopped. Every operation has an empty
// default so that owners can hold a stand-in.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ICaptureAudio {
 public:
  virtual ~ICaptureAudio() = default;
  // False when already started or when there is nothing to capture.
  virtual bool start() { return false; }
  // Harmless when not started; returns once the loop thread has ended.
  virtual void stop() {}
  // True while at least one device is open.
  virtual bool running() { return false; }
  // Devices by their display names (descriptions), in the given order;
  // unknown names are skipped. Stops following the defaults.
  virtual void setCaptureDevice(const std::vector<std::string>& names) { (void)names; }
  // Follows the default microphone (true) or the default playback device,
  // captured in loopback (false).
  virtual void setCaptureDefault(bool capture) { (void)capture; }
  // Follows both defaults: the playback device in loopback and the microphone.
  virtual void setCaptureDefaultAll() {}
  // Output rate and channel count; takes effect at the next (re)start.
  virtual void setOutputFormat(int sampleRate, int channels) {
    (void)sampleRate;
    (void)channels;
  }
  virtual void setCapturedCallback(std::function<void(char* data, int length)> cb) { (void)cb; }
  // Called with 0 when no device could be opened; the loop then ends.
  virtual void setErrorCallback(std::function<void(int code)> cb) { (void)cb; }
  // Called each time the devices have been opened.
  virtual void setStartedCallback(std::function<void()> cb) { (void)cb; }
};

// The PulseAudio implementation.
std::unique_ptr<ICaptureAudio> createCaptureAudio();
