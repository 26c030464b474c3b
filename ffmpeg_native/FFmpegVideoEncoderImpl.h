#pragma once
// H.264/H.265 encoder on FFmpeg behind ZRMVideoEncoderImpl. Every instance
// owns a task thread running its own io_context; the interface is called on
// the video engine's threads and everything that touches the codec runs on
// the task thread.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "ffmpeg_native/HXCodecCostTimeMetrix.h"
#include "ffmpeg_native/HXVideoCodecTypes.h"
#include "ffmpeg_native/NALUnitUtil.h"
#include "zrmkit/video/ZRMVideoEncoder.h"
#include "zrmsdwan/utils/hx_export.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// --- process-wide encoder selection (also used by the decoder) ---
HX_EXPORT bool HX_listEncoders();
HX_EXPORT bool hasHardwareEncoder(int codecId);
bool isHardwareEncoder(const AVCodec* codec);
EncoderType getEncoderType(const AVCodecContext* ctx);
EncoderType getEncoderTypeByName(const char* name);
bool tryCreate(const AVCodec* codec);
// Empty when no usable hardware encoder of the codec is found.
std::string find_specified_encoder(bool is264, bool useCache, const char* skipName);
// -1 unknown, 0 none, 1 a hardware encoder opens. Tests may reset them.
HX_EXPORT int hardwareEncoderFlag(bool h265);
HX_EXPORT void resetHardwareEncoderProbeForTest();

// Byte size of an image of that FFmpeg format and size, alignment 1.
HX_EXPORT int getBufferSize(int pixelFormat, int width, int height);

// Where encoder output dumps go and whether they are written. By default the
// debug configuration's "encoder_output_debug" and the registered transport's
// log path prefix; tests replace them (null: the defaults). Without a prefix
// no dump is written.
struct HX_EXPORT HXEncoderDumpHooks {
  static void set(std::function<bool(const char* key)> debugFlag, std::function<std::string()> logDir);
};

extern "C" HX_EXPORT void* FFmpegVideoEncoderImplFactory(ZRMVideoEncoder* encoder);

class HX_EXPORT FFmpegVideoEncoderImpl : public ZRMVideoEncoderImpl {
 public:
  explicit FFmpegVideoEncoderImpl(ZRMVideoEncoder* encoder);
  ~FFmpegVideoEncoderImpl() override;

  // --- ZRMVideoEncoderImpl ---
  bool setOutputSize(int width, int height) override;
  bool setMaxBitRate(unsigned bitRate) override;
  void setAverageBitRate(unsigned bitRate) override;
  void setExpectedFrameRate(unsigned fps) override;
  void setGopSize(int frames) override;
  VideoCodecCategory getVideoCodecCategory() override { return m_codec_category.load(); }
  bool setVideoCodecCategory(VideoCodecCategory category) override;
  ZRMPublicIndicator getCodecCostTimeMetrix() override;
  void encode(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext> context) override;
  int64_t forceIFrame() override;
  void invalidEncodeConfig() override;
  void setStop(bool stop) override;
  VideoCodecSupport queryCodecSupport(VideoCodecCategory category) override;
  bool isHardwareAccelerated() override;
  void prepareEncodeContext(HXPixelFormat format, const HXVideoSize& size) override;
  std::string detailTimeCost() override;
  int pendingFrameCnt() override;
  void flush(int intervalMs, int countLimit) override;
  bool isReady() override;
  bool setRateControlMethod(RateControlMethod method) override;
  RateControlMethod getRateControlMethod() override { return m_rate_control_method.load(); }
  bool setVideoContentType(VideoContentType type) override;
  VideoContentType getVideoContentType() override { return m_content_type.load(); }
  bool SetMaxDelayTasks(int count) override;
  int getPendingTasks() override { return m_unfinished_tasks.load(); }
  void destroy() override;

  // The bitrate rule of the current encoder (bit/s in, bit/s out).
  int adjustedBitrate(int bitRate) const;
  // The rule itself: hardware caps, and for x264/x265 a raise when fewer
  // frames arrive than expected (expected / hint).
  static int adjustBitrate(int bitRate, EncoderType type, int codecId, bool haveCodec, int expectedFps,
                           unsigned frameRateHint);
  // First supported format equal to key or wanted (-1: key), else the first
  // software format of the codec.
  static int getFormatMostSuitable(int key, int wanted, const AVCodecContext* ctx);

 private:
  using Task = std::function<void()>;

  const char* streamName() const;
  int64_t uid() const;
  bool isThumb() const;
  unsigned frameRateHint() const;
  std::shared_ptr<ZRMVideoEncoderDelegate> delegate() const;

  void postTask(Task work);
  void startThreadIfNeed();
  void threadBody(std::shared_ptr<boost::asio::io_context> io,
                  std::shared_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard);
  bool hangs(int limit) const;
  bool stop();
  static void waitFinish(FFmpegVideoEncoderImpl* self, int64_t startMs);

  // task thread
  void encodeTask(const uint8_t* data, size_t size, std::shared_ptr<HXVideoImageBuffer> image,
                  std::shared_ptr<ZRMVideoFrameContext> context);
  bool realEncode(int imageFormat, const uint8_t* data, size_t size, int64_t pts);
  // One packet for the delegate; built under m_mutex, delivered outside it.
  struct Delivery {
    bool ready = false;
    shared_const_buffer data;
    std::shared_ptr<ZRMVideoFrameContext> context;
    int64_t pts = 0, dts = 0;
  };
  Delivery after_encode(int64_t inputPts, bool isForceIframe, std::shared_ptr<ZRMVideoFrameContext> context);
  void deliver(Delivery& d);
  void prepareEncodeContextInThread(int format, HXVideoSize size);
  int flushInThread(int intervalMs, int countLimit);
  void invalidEncodeInThread();
  void applyRates(bool averageTask);
  bool openContext();
  void announceOpened(int64_t t0, int64_t t1, bool withThis);
  void openDebugOutput();
  void closeDebugOutput();
  void countFailure(int ret);
  void freeAll();

  // selection and opening (task thread, under m_mutex)
  bool createEncodeCont(HXVideoSize size);
  bool trySpecified(HXVideoSize size, bool is265);
  bool createEncodeCont_impl(HXVideoSize size, bool softOnly, bool is265, const std::string& name);
  bool create_sws_context(int inputFormat);
  void buildDetailText(HXCodecCostTimeMetrix& m);

  // --- passed in ---
  // The facade. destroy() detaches it under m_facade_lock: a task still
  // running after destroy() returned (the facade is gone then) reads nothing
  // from it any more.
  mutable std::mutex m_facade_lock;
  ZRMVideoEncoder* m_encoder;
  const void* const m_encoder_addr;  // for log lines only

  // --- task machinery ---
  std::shared_ptr<boost::asio::io_context> m_io_context;
  std::shared_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work_guard;
  std::atomic<bool> m_thread_started{false};
  std::atomic<bool> m_thread_stopped{true};
  std::atomic<bool> m_destroying{false};
  mutable std::mutex m_task_lock;  // guards m_last_task and m_work_guard
  std::shared_future<void> m_last_task;
  std::atomic<int> m_unfinished_tasks{0};
  std::atomic<int64_t> m_last_task_finish_ms{0};
  std::atomic<int> m_max_delay_tasks{3};
  std::atomic<int> m_rescues{0};  // hang-reset threads still running

  // --- settings (written by callers, read by the task thread) ---
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_force_iframe{false};
  std::atomic<int64_t> m_last_iframe_ms;
  std::atomic<int> m_output_w{0}, m_output_h{0};
  std::atomic<int> m_pixel_format{-1};
  std::atomic<int> m_average_bitrate{1000000};
  std::atomic<int> m_max_bitrate{0};
  std::atomic<int> m_expected_frame_rate{30};
  std::atomic<VideoCodecCategory> m_codec_category{VideoCodecCategory_Auto};
  std::atomic<RateControlMethod> m_rate_control_method{RateControlMethod_VBR};
  std::atomic<VideoContentType> m_content_type{VideoContentType_Normal};
  std::atomic<int> m_gop_size{-1};
  std::atomic<bool> m_context_open{false};  // mirrors m_codec_context for other threads
  std::atomic<int> m_encoder_type{EncoderType_Unsupported};

  // --- codec state (task thread, under m_mutex) ---
  mutable std::recursive_mutex m_mutex;
  int64_t m_encoded_frames = 0;
  int m_wait_iframe_cnt = 0;
  const AVCodec* m_codec = nullptr;
  AVCodecContext* m_codec_context = nullptr;
  AVFrame* m_encode_frame = nullptr;
  AVPacket* m_encode_pkt = nullptr;
  std::atomic<int> m_video_codecID;  // read by setOutputSize on caller threads
  SwsContext* m_sws_context = nullptr;
  HXVideoSize m_input_size;
  std::vector<uint8_t> m_convert_buffer;
  int m_failure_cnt = 0;
  std::FILE* m_debug_output = nullptr;
  std::shared_ptr<HXCodecCostTimeMetrix> m_cost_metrix;  // set once by startThreadIfNeed
  std::atomic<bool> m_metrix_ready{false};
  std::unique_ptr<NALUnitSplitInfo> m_csd0;
  mutable std::mutex m_pending_lock;  // guards m_pending_contexts
  std::deque<std::shared_ptr<ZRMVideoFrameContext>> m_pending_contexts;
};
