#pragma once
// The audio device of this platform: microphone capture through FFmpeg's
// PulseAudio input, playback through SDL2, behind the C function table of
// HXAudioDeviceC.h. getFFMpegHXAudioDeviceCImpl() gives the table.
//
// Threads per started device: two I/O threads "QorVSN_Audio_0/1" running the
// capture rounds (round strand) and the delivery of captured audio (delivery
// strand); one silent-drain thread per device object; SDL's audio thread;
// short detached reopen threads.
#include <SDL2/SDL.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/core/noncopyable.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_native/audio/AudioCapturePaths.h"
#include "ffmpeg_native/audio/AudioDeviceNotification.h"
#include "ffmpeg_native/audio/AudioTask.h"
#include "zrmkit/audio/HXAudioDeviceC.h"
#include "zrmsdwan/utils/hx_export.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

extern "C" {
// The FFmpeg capture / SDL playback table.
HX_EXPORT HXAudioDeviceCImpl getFFMpegHXAudioDeviceCImpl(void);
}

class AudioDeviceNotificationManager;

class ffmepg_audio_device_impl : public AudioDeviceNotification,
                                 public HXAudioDeviceC,
                                 private boost::noncopyable,
                                 public AudioTaskDevice {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  // --- table entries on one object ------------------------------------------
  static HXAudioDeviceC* create_impl(void* owner);
  static void dector_impl(HXAudioDeviceC* header);
  static ffmepg_audio_device_impl* from(HXAudioDeviceC* header) {
    return static_cast<ffmepg_audio_device_impl*>(header);
  }

  bool create_device(int rate);
  bool create_device_2(int rate, bool isInput, const std::string& name);
  void start(void* owner);
  void stop();
  // requestNs: clock time of the request (0: now). A restart that completed
  // after the request makes this one unnecessary.
  void restart(void* owner, int64_t requestNs = 0);
  bool isRunning() const { return running_.load(); }

  ~ffmepg_audio_device_impl() override;

  // Default-device changes (debounced, reopen on a new thread).
  void onDefaultInputChange() override;
  void onDefaultOutputChange() override;

  // AudioTaskDevice
  bool taskDeviceRunning() const override { return running_.load(); }
  void taskRestartDevice(int64_t requestNs) override;

  // --- state visible to tests ----------------------------------------------
  bool inputCreated() const { return inputCreated_.load(); }
  bool outputCreated() const { return outputCreated_.load(); }
  bool hasInputResampler() const { return inputSwr_ != nullptr; }
  bool hasOutputResampler() const { return outputSwr_.load() != nullptr; }
  std::shared_ptr<AudioTask> currentTask() const;
  int restartsCompleted() const { return restartsCompleted_.load(); }
  bool restarting() const { return restarting_.load(); }
  bool reopenPending() const { return reopenPending_.load(); }

  // Test seam: capture from this FFmpeg input instead of the selected
  // PulseAudio source (for example "lavfi" with a sine source). Empty format
  // restores normal operation.
  static void setInputOverrideForTest(const std::string& format, const std::string& url);
  // Test seam: runs inside restart once the device is closed, before the
  // reopen.
  static void setRestartHookForTest(std::function<void()> hook);
  // Test seam: the open-order memory shared by all devices.
  static AudioOpenHistory openHistory();
  static void setOpenHistoryForTest(const AudioOpenHistory& h);

  // Process-wide play/record byte counters.
  static int64_t playedBytes();
  static int64_t recordedBytes();
  static int inputSkippedCount();

 private:
  ffmepg_audio_device_impl();

  std::shared_ptr<ffmepg_audio_device_impl> lockSelf() const;
  bool find_input_audio_device(int rate, const std::string& name);
  bool openInputOnce(const char* format, const std::string& url, int rate, int* result);
  bool init_after_found_input_audio(int rate);
  void create_input_decoder();
  bool find_output_audio_device_sdl(int rate, const std::string& name);
  void closeInput();
  // The open speaker, taken out of the device under its lock and closed
  // after the lock is released.
  struct OpenOutput {
    SDL_AudioDeviceID id = 0;
    SwrContext* swr = nullptr;
    std::unique_ptr<SDL_AudioSpec> spec;
  };
  OpenOutput takeOutput();
  static void closeOutput(OpenOutput out);
  void endWatchdog();
  void watchdogBody(bool runningAtStart);
  void startIoThreads();
  void ioThreadBody(int index);
  void slient_thread();

  void fake_input_task(AudioTask& task);
  void input_task(AudioTask& task);
  void captureRound(int tickMs);
  bool captureAttempt(int retryDelayMs);
  // Reads further packets while the capture is behind real time.
  void drainBacklog(int tickMs);
  bool captureBehind(int64_t tickSamples) const;
  bool captureAhead(int tickMs) const;
  // Whether the last packet read shows another one queued behind it.
  bool packetsQueued(int tickMs) const;
  // Samples the wall clock says the source has made since captureStartNs_.
  int64_t dueSamples() const;
  void rebaseCaptureClock(int64_t nowNs);
  void deliver(uint8_t* data, int size, int64_t timestamp, bool stampOnRun);
  static void sdl_audio_callback_direct(void* userdata, Uint8* stream, int len);
  void onSdlPlayback(Uint8* stream, int len);
  void triggerFakeRestart();
  void restartOnNewThread(const char* why);
  void onDefaultChange(bool input);
  void callRestartCallback();
  static int interruptCallback(void* opaque);

  // Set in create_impl; dropped by dector_impl. Reopen threads hold strong
  // references taken from it, so a device destroyed during a restart is
  // deleted when the restart ends.
  mutable std::mutex selfMutex_;
  std::shared_ptr<ffmepg_audio_device_impl> self_;

  std::atomic<bool> inputCreated_{false};
  std::atomic<bool> outputCreated_{false};
  std::atomic<bool> running_{false};
  std::atomic<void*> owner_{nullptr};

  // Input side: touched by opens/closes (device lock, device stopped) and by
  // capture rounds (round strand, device running).
  AVFormatContext* inputCtx_ = nullptr;
  int streamIndex_ = -1;
  AVCodecContext* decoderCtx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwrContext* inputSwr_ = nullptr;
  int64_t lastPts_ = 0;
  bool haveDecodedFrame_ = false;
  // Capture clock (round strand): samples read from the source since
  // captureStartNs_, compared with what the wall clock says is due. Moved to
  // "now" whenever a read shows the source has nothing queued.
  int64_t captureStartNs_ = 0;
  int64_t capturedSamples_ = 0;
  // Of the last packet read: whether the read had to wait for data, whether
  // its timestamps are wall-clock times, and then how old its last sample
  // was when read (us; below zero when the source stamps a little ahead).
  bool lastReadWaited_ = false;
  // The task whose round is reading (round strand), told of reads that
  // waited for their source.
  AudioTask* roundTask_ = nullptr;
  bool lastPacketStamped_ = false;
  int64_t lastPacketAgeUs_ = 0;
  // The lowest packet age seen since the start (us; may be below zero when a
  // source stamps a little ahead): the age of a packet read as soon as it
  // was complete, the source's own latency. A packet a tick older than this
  // shows a further packet queued behind it. A slow read only raises an age,
  // so no read raises this: a read that lost the processor would keep the
  // capture that much behind for good.
  bool haveAgeFloor_ = false;
  int64_t packetAgeFloorUs_ = 0;
  int64_t captureLatencyUs_ = 0;  // smoothed, reported to the echo canceller

  // Output side.
  std::unique_ptr<SDL_AudioSpec> obtainedSpec_;
  // What SDL granted, for the playback callback (SDL's thread).
  std::atomic<int> grantedChannels_{1};
  std::atomic<int> grantedFreq_{0};
  SDL_AudioDeviceID sdlDevice_ = 0;
  // Read by the playback callback; freed only after SDL's device is closed.
  std::atomic<SwrContext*> outputSwr_{nullptr};
  // The speaker's latency for the echo canceller is SDL's buffer plus, on
  // PulseAudio, what the server reports for SDL's stream (its buffer there
  // and the sink's latency), asked twice a second while the device runs.
  void startLatencyWatch();
  void stopLatencyWatch();
  std::atomic<int> sdlBufferMs_{0};
  std::string playbackStreamName_;  // empty: not on PulseAudio
  std::thread latencyThread_;
  std::mutex latencyMutex_;
  std::condition_variable latencyCv_;
  bool latencyStop_ = false;  // guarded by latencyMutex_

  boost::asio::io_context io_;
  Strand roundStrand_;
  Strand deliveryStrand_;
  std::shared_ptr<WorkGuard> work_;
  std::shared_ptr<AudioTask> task_;  // guarded by deviceMutex_
  std::vector<std::thread> ioThreads_;
  mutable std::recursive_mutex deviceMutex_;

  std::unique_ptr<AudioDeviceNotificationManager> notifications_;
  std::atomic<int64_t> lastDefaultChangeMs_{0};
  std::atomic<int64_t> openDeadlineMs_{0};  // 0: no open in progress

  std::thread silentThread_;
  std::mutex silentMutex_;
  std::condition_variable silentCv_;
  std::atomic<bool> inputInitDone_{false};
  std::thread watchdog_;
  std::mutex watchdogMutex_;
  std::condition_variable watchdogCv_;
  bool watchdogStop_ = false;  // guarded by watchdogMutex_

  std::atomic<bool> restarting_{false};
  std::recursive_mutex restartMutex_;
  std::atomic<int64_t> lastRestartDoneNs_{0};
  std::atomic<int> restartsCompleted_{0};
  std::atomic<bool> reopenPending_{false};
  // Serialises callbacks made outside the I/O threads with the end of the
  // owner's life (quit).
  std::mutex ownerMutex_;
  std::atomic<bool> quit_{false};

  friend class AudioDeviceNotificationManager;
};
