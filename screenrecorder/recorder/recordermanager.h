#pragma once
// Local recording of the class: the screen (or a window) through a capture
// of its own, and either the call's audio (what the user hears mixed with
// what the user sends) or the computer's sound, into one file written by
// ZRMMuxerAdapter. The audio goes to the file in 10 ms frames on an audio
// clock that stays within 80 ms of the wall clock: gaps become silence,
// audio arriving too early is dropped.
//
//   auto rec = RecorderManagerProtocol::init(callManager);
//   rec->setDelegate(delegate);
//   rec->option(1.0f, 500000, 24, 6, 1);
//   rec->start("/rec/class.mp4", "");      // onRecordStarted(1)
//   rec->SwitchAudioSource(true);          // computer's sound from now on
//   rec->stop();                           // onRecordStopped(3, path)
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screenrecorder/recorder/exportscreencapture.h"
#include "screenrecorder/screengrabprotocol.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/ZRMAudioRecorderDelegate.h"
#include "zrmkit/audio/ZRMRingBuffer.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmsdwan/utils/hx_export.h"

class DetectorImpl;
class ZRMCallManagerProtocol;
class ZRMMuxerAdapter;
class ZRMScreenCapture;
class ZRMScreenCaptureImpl;

class HX_EXPORT RecorderManagerDelegate {
 public:
  virtual ~RecorderManagerDelegate() = default;
  // 1: the recording is set up; -1: it could not be.
  virtual void onRecordStarted(int code) = 0;
  // 3: stopped with a file at path; -1: stopped without one.
  virtual void onRecordStopped(int code, std::string path) = 0;
};

class HX_EXPORT RecorderManagerProtocol : public ScreenGrabProtocol {
 public:
  static std::shared_ptr<RecorderManagerProtocol> init(std::shared_ptr<ZRMCallManagerProtocol> callManager);
  ~RecorderManagerProtocol() override = default;

  // scale is not used; bitrate in bit/s; preset 4: 640x480, 6: 1920x1080,
  // 7: 3840x2160, else 1280x720; codec: VideoCodecCategory.
  virtual void option(float scale, int64_t bitrate, int frameRate, int preset, int codecCategory) = 0;
  virtual void start(const std::string& path, const std::string& title) = 0;
  virtual void stop() = 0;
  virtual bool isStarted() = 0;
  virtual void setDelegate(std::shared_ptr<RecorderManagerDelegate> delegate) = 0;
  // true: the computer's sound; false: the call's audio.
  virtual void SwitchAudioSource(bool useSystemAudio) = 0;
};

// The call's two directions summed in frames: what it plays and what it sends.
class HX_EXPORT RecorderAudioMixer : public ZRMAudioMixer {
 public:
  RecorderAudioMixer(std::weak_ptr<ZRMAudioMixerDelegate> delegate, int frameBytes);
  void putPlayback(const shared_const_buffer& pcm);
  void putMicrophone(const shared_const_buffer& pcm);
  // One frame of each when the playback side has one and the microphone
  // side more than one.
  bool takeFrames(std::vector<shared_const_buffer>& sources);
  void clean();
  // A playback frame and more than one microphone frame are queued.
  bool ready();
  int frameBytes() const { return frameBytes_; }

 private:
  std::mutex lock_;  // the two rings: device, session and mixing threads
  ZRMRingBuffer playback_;
  ZRMRingBuffer microphone_;
  const int frameBytes_;
};

class HX_EXPORT RecorderManager : public RecorderManagerProtocol,
                                  public ZRMVideoCaptureDelegate,
                                  public ZRMAudioGraphDelegate,
                                  public ZRMAudioRecorderDelegate,
                                  public ZRMAudioMixerDelegate,
                                  public ScreenAudioCapturDelegate,
                                  public std::enable_shared_from_this<RecorderManager> {
 public:
  using CaptureFactory = std::function<ZRMScreenCaptureImpl*(ZRMVideoCaptureInternalDelegate*)>;
  using WriterFactory = std::function<std::shared_ptr<ZRMMuxerAdapter>()>;
  using SystemAudioFactory = std::function<std::shared_ptr<ScreenAudioCapture>()>;
  using DetectorFactory = std::function<std::shared_ptr<DetectorImpl>()>;

  explicit RecorderManager(std::shared_ptr<ZRMCallManagerProtocol> callManager);
  ~RecorderManager() override;

  // --- ScreenGrabProtocol ---
  bool SetExcludeWindows(std::vector<WindowHandle>& windows) override;
  bool SelectWindow(int32_t window) override;
  bool SelectScreen(int id) override;

  // --- RecorderManagerProtocol ---
  void option(float scale, int64_t bitrate, int frameRate, int preset, int codecCategory) override;
  void start(const std::string& path, const std::string& title) override;
  void stop() override;
  bool isStarted() override { return started_.load(); }
  void setDelegate(std::shared_ptr<RecorderManagerDelegate> delegate) override;
  void SwitchAudioSource(bool useSystemAudio) override;

  // --- ZRMVideoCaptureDelegate (capture thread) ---
  void onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                             std::shared_ptr<ZRMVideoFrameContext> context) override;
  // --- ZRMAudioGraphDelegate (audio device threads) ---
  void onNewAudioRecordingData(HXAudioBuffer& buffer) override;
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& buffer, HXAudioBuffer* copy) override;
  void onAudioDeviceRestart() override;
  // --- ZRMAudioRecorderDelegate (what the call sends) ---
  void onRecordedAudio(const shared_const_buffer& pcm) override;
  // --- ZRMAudioMixerDelegate ---
  std::vector<shared_const_buffer> requestDataFromAudioInsOfSize(int len) override;
  // --- ScreenAudioCapturDelegate (system sound, 48000 Hz mono) ---
  void onCapturedCallback(char* data, int length) override;

  // Test seams: what start makes (null: the real ones).
  void setCaptureFactoryForTest(CaptureFactory f) { captureFactory_ = std::move(f); }
  void setWriterFactoryForTest(WriterFactory f) { writerFactory_ = std::move(f); }
  void setSystemAudioFactoryForTest(SystemAudioFactory f) { systemAudioFactory_ = std::move(f); }
  void setDetectorFactoryForTest(DetectorFactory f) { detectorFactory_ = std::move(f); }

  // What the last start chose.
  struct Chosen {
    int width = 0, height = 0, frameRate = 0, gopSize = 0;
    int64_t bitrate = 0;
    int sampleRate = 0;
  };
  Chosen chosen();
  std::shared_ptr<ZRMMuxerAdapter> writer();
  int64_t audioClockMs();

 private:
  std::shared_ptr<ZRMAudioEngine> callAudioEngine();
  int callSampleRate();
  void initKitNativeAudioOutput();
  void releasekitNativeAudioOutput();
  void initPluginAudioOutput();
  void releasePluginAudioOutput();
  void processAudio();
  // Under audioLock_: queue PCM (or silence when data is null) and write
  // every whole frame at the audio clock.
  void appendLocked(const char* data, int64_t bytes);
  void flushLocked();
  void fillGapLocked(int64_t now);
  void stopLocked();

  std::shared_ptr<ZRMScreenCapture> capture_;            // startStopLock_
  std::shared_ptr<ZRMCallManagerProtocol> callManager_;
  std::shared_ptr<RecorderAudioMixer> mixer_;            // atomic load/store
  int64_t audioClock_ = 0;                               // audioLock_
  std::shared_ptr<DetectorImpl> detector_;               // startStopLock_
  std::atomic<bool> started_{false};
  std::atomic<bool> mixingFinished_{false};
  std::shared_ptr<RecorderManagerDelegate> delegate_;    // atomic load/store
  std::string path_;                                     // startStopLock_
  std::shared_ptr<ZRMMuxerAdapter> writer_;              // atomic load/store
  std::vector<shared_const_buffer> mixerSources_;        // sourcesLock_
  std::atomic<int> frameBytes_{960};
  CaptureFactory captureFactory_;
  std::thread mixingThread_;                             // startStopLock_ / switch
  std::atomic<float> scale_{1.0f};
  std::atomic<int64_t> bitrate_{307200};
  std::atomic<int> frameRate_{24};
  std::atomic<int> preset_{0};
  std::atomic<int> codecCategory_{0};
  std::recursive_mutex startStopLock_;
  std::shared_ptr<ScreenAudioCapture> systemAudio_;      // sourceLock_
  std::atomic<bool> tapInstalled_{false};
  std::atomic<bool> useSystemAudio_{false};
  ZRMRingBuffer ring_;                                   // audioLock_
  std::mutex audioLock_;    // the audio clock, the ring and frame writing
  std::mutex sourcesLock_;
  std::recursive_mutex sourceLock_;  // installing and removing sources
  std::vector<char> playbackCopy_;   // device playback thread
  WriterFactory writerFactory_;
  SystemAudioFactory systemAudioFactory_;
  DetectorFactory detectorFactory_;
  Chosen chosen_;  // startStopLock_
};
