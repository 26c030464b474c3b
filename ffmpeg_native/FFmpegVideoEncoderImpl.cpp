#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <boost/asio/post.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_native/FFmpegEncoderFamily.h"
#include "ffmpeg_native/FFmpegLogBridge.h"
#include "zrmkit/DebugConfig.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

int64_t encoderNowMs() { return ZRMClock::nowMs(); }

std::mutex gDumpHookLock;
std::function<bool(const char*)> gDebugFlag;
std::function<std::string()> gLogDir;

std::string avErr(int ret) {
  char buf[64] = {};
  av_strerror(ret, buf, sizeof buf);
  return buf;
}

constexpr int64_t kPtsModulo = INT64_MAX;  // 2^63 - 1

}  // namespace

void HXEncoderDumpHooks::set(std::function<bool(const char*)> debugFlag, std::function<std::string()> logDir) {
  std::lock_guard<std::mutex> g(gDumpHookLock);
  gDebugFlag = std::move(debugFlag);
  gLogDir = std::move(logDir);
}

void* FFmpegVideoEncoderImplFactory(ZRMVideoEncoder* encoder) {
  return static_cast<ZRMVideoEncoderImpl*>(new FFmpegVideoEncoderImpl(encoder));
}

// ===========================================================================
// Construction, task thread, teardown

FFmpegVideoEncoderImpl::FFmpegVideoEncoderImpl(ZRMVideoEncoder* encoder)
    : m_encoder(encoder),
      m_encoder_addr(encoder),
      m_io_context(std::make_shared<boost::asio::io_context>()),
      m_last_iframe_ms(encoderNowMs() - 5000),
      m_video_codecID(AV_CODEC_ID_H264) {}

const char* FFmpegVideoEncoderImpl::streamName() const { return isThumb() ? "thumb" : "main"; }

int64_t FFmpegVideoEncoderImpl::uid() const {
  std::lock_guard<std::mutex> g(m_facade_lock);
  return m_encoder != nullptr ? m_encoder->getUid() : 0;
}

bool FFmpegVideoEncoderImpl::isThumb() const {
  std::lock_guard<std::mutex> g(m_facade_lock);
  return m_encoder != nullptr && m_encoder->isThumb();
}

unsigned FFmpegVideoEncoderImpl::frameRateHint() const {
  std::lock_guard<std::mutex> g(m_facade_lock);
  return m_encoder != nullptr ? m_encoder->getActualFilteredInFrameRateHint() : 0;
}

std::shared_ptr<ZRMVideoEncoderDelegate> FFmpegVideoEncoderImpl::delegate() const {
  std::lock_guard<std::mutex> g(m_facade_lock);
  return m_encoder != nullptr ? m_encoder->getDelegate() : nullptr;
}

void FFmpegVideoEncoderImpl::startThreadIfNeed() {
  bool expected = false;
  if (!m_thread_started.compare_exchange_strong(expected, true)) return;
  auto guard = std::make_shared<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      m_io_context->get_executor());
  {
    std::lock_guard<std::mutex> g(m_task_lock);
    m_work_guard = guard;
  }
  // The metrics exist before the thread can run a task that samples them.
  std::weak_ptr<boost::asio::io_context> weakIo = m_io_context;
  auto metrix = std::make_shared<HXCodecCostTimeMetrix>(
      [this, weakIo]() -> std::shared_ptr<ZRMTimer> {
        // A timer only while the work guard is held (the thread is running).
        std::lock_guard<std::mutex> g(m_task_lock);
        auto io = weakIo.lock();
        if (!io || !m_work_guard) return nullptr;
        return std::make_shared<ZRMTimer>(*io);
      },
      nullptr);
  metrix->setDetailText("Not run yet");
  metrix->setWindowCallback([this](HXCodecCostTimeMetrix& m) { buildDetailText(m); });
  m_cost_metrix = metrix;
  m_metrix_ready.store(true, std::memory_order_release);
  m_thread_stopped.store(false);
  std::thread(&FFmpegVideoEncoderImpl::threadBody, this, m_io_context, guard).detach();
}

void FFmpegVideoEncoderImpl::threadBody(
    std::shared_ptr<boost::asio::io_context> io,
    std::shared_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard) {
  const std::string name = std::string("QorVSNEncoder_") + streamName();
  ZRMUtils::nameThread(name);
  const int64_t id = uid();
  HXLOGI("video encoder thread started - this: %p, encoder: %p, uid: %lld", static_cast<void*>(this),
         const_cast<void*>(m_encoder_addr), static_cast<long long>(id));
  for (int round = 0; round < 2; ++round) {
    try {
      io->run();
      break;
    } catch (const std::exception& e) {
      HXLOGW("io_context for video encoder throws exception. %s", e.what());
      bool held;
      {
        std::lock_guard<std::mutex> g(m_task_lock);
        held = m_work_guard != nullptr;
      }
      if (!held) break;
      io->restart();
    }
  }
  guard.reset();
  HXLOGI("video encoder thread stopped - this: %p, name: %s, uid: %lld", static_cast<void*>(this), name.c_str(),
         static_cast<long long>(id));
  // Last touch of this instance: destroy() may delete it from here on.
  m_thread_stopped.store(true);
}

void FFmpegVideoEncoderImpl::postTask(Task work) {
  startThreadIfNeed();
  if (m_destroying.load()) return;
  auto task = std::make_shared<std::packaged_task<void()>>([this, work = std::move(work)] {
    m_unfinished_tasks.fetch_sub(1);
    work();
    m_last_task_finish_ms.store(encoderNowMs());
  });
  {
    std::lock_guard<std::mutex> g(m_task_lock);
    m_last_task = task->get_future().share();
  }
  m_unfinished_tasks.fetch_add(1);
  boost::asio::post(*m_io_context, [task] { (*task)(); });
}

bool FFmpegVideoEncoderImpl::hangs(int limit) const {
  const int64_t last = m_last_task_finish_ms.load();
  return m_unfinished_tasks.load() > limit && last > 0 && encoderNowMs() - last > 2000;
}

bool FFmpegVideoEncoderImpl::stop() {
  const int64_t start = encoderNowMs();
  if (m_metrix_ready.load()) m_cost_metrix->pause();
  std::shared_future<void> last;
  {
    std::lock_guard<std::mutex> g(m_task_lock);
    m_work_guard.reset();
    last = m_last_task;
  }
  if (!m_io_context->stopped()) m_io_context->stop();
  // The stopped context runs no task that had not begun: once the thread has
  // left it, the last task either ran or never will.
  auto lastDone = [&](std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (last.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      if (m_thread_stopped.load()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
    }
    return true;
  };
  if (last.valid()) {
    if (!lastDone(std::chrono::seconds(1))) {
      HXLOGE("too long to wait Video Encoder last task to finish - this: %p, encoder: %p\n", static_cast<void*>(this),
             const_cast<void*>(m_encoder_addr));
      if (!lastDone(std::chrono::seconds(3))) {
        HXLOGE("HANG... Too long to wait Video Encoder last task to finish - this: %p, encoder: %p, unfinished "
               "tasks: %d\n",
               static_cast<void*>(this), const_cast<void*>(m_encoder_addr), m_unfinished_tasks.load());
      }
    }
  }
  HXLOGI("this: %p, duration: %lld, unfinished task: %d", static_cast<void*>(this),
         static_cast<long long>(encoderNowMs() - start), m_unfinished_tasks.load());
  return m_thread_stopped.load();
}

void FFmpegVideoEncoderImpl::destroy() {
  m_destroying.store(true);
  {
    std::lock_guard<std::mutex> g(m_facade_lock);
    m_encoder = nullptr;
  }
  const int64_t start = encoderNowMs();
  const bool ended = stop();
  if (ended && m_rescues.load() == 0) {
    HXLOGI("normal destroy - %p", static_cast<void*>(this));
    delete this;
    return;
  }
  HXLOGI("thread destroy - %p", static_cast<void*>(this));
  // The instance is deleted once its task thread and any hang-reset thread
  // have let go of it; the caller does not wait.
  std::thread(&FFmpegVideoEncoderImpl::waitFinish, this, start).detach();
}

void FFmpegVideoEncoderImpl::waitFinish(FFmpegVideoEncoderImpl* self, int64_t startMs) {
  while (!self->m_thread_stopped.load() || self->m_rescues.load() > 0) {
    if (!self->m_io_context->stopped()) self->m_io_context->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  HXLOGI("this: %p, duration: %lld", static_cast<void*>(self), static_cast<long long>(encoderNowMs() - startMs));
  delete self;
}

FFmpegVideoEncoderImpl::~FFmpegVideoEncoderImpl() {
  if (m_metrix_ready.load()) {
    // A tick running on the encoder's thread right now must not reach back
    // into this encoder.
    m_cost_metrix->clearWindowCallback();
    const auto& m = *m_cost_metrix;
    if (m.stage(HXCodecCostTimeMetrix::Total).history().count > 0) {
      using S = HXCodecCostTimeMetrix;
      auto h = [&](S::Stage s) { return m.stage(s).history(); };
      auto opt = [&](S::Stage s) {
        auto st = h(s);
        if (st.count == 0) {
          st.min = st.max = -1;
          st.avg = st.median = -1.0;
        }
        return st;
      };
      const auto send = h(S::Send), recv = h(S::Recv), conv = opt(S::Conv), copy = opt(S::Copy), total = h(S::Total),
                 create = h(S::Create);
      HXLOGI("encoder of user %lld %s costtime history (min,max,avg,median): send: %d,%d,%.1f,%.1f; recv: "
             "%d,%d,%.1f,%.1f; conv: %d,%d,%.1f,%.1f; copy: %d,%d,%.1f,%.1f; total: %d,%d,%.1f,%.1f; create: "
             "%d,%d,%.1f,%.1f; %p,%p",
             static_cast<long long>(uid()), streamName(), send.min, send.max, send.avg, send.median, recv.min,
             recv.max, recv.avg, recv.median, conv.min, conv.max, conv.avg, conv.median, copy.min, copy.max, copy.avg,
             copy.median, total.min, total.max, total.avg, total.median, create.min, create.max, create.avg,
             create.median, static_cast<void*>(this), const_cast<void*>(m_encoder_addr));
    }
    m_cost_metrix->stop();
    m_cost_metrix.reset();
  }
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  freeAll();
  closeDebugOutput();
  m_csd0.reset();
  std::lock_guard<std::mutex> t(m_task_lock);
  m_last_task = std::shared_future<void>();
  m_work_guard.reset();
}

// ===========================================================================
// Settings

bool FFmpegVideoEncoderImpl::setOutputSize(int width, int height) {
  if (width <= 0 || height <= 0 || width % 4 != 0) return false;
  if (m_context_open.load() && m_video_codecID == AV_CODEC_ID_H264 &&
      static_cast<int64_t>(width) * height > 3840 * 2160) {
    return false;
  }
  if (m_output_w.load() == width && m_output_h.load() == height) return true;
  if (!m_context_open.load()) {
    m_output_w = width;
    m_output_h = height;
    return true;
  }
  postTask([this, width, height] {
    bool wasOpen;
    {
      std::lock_guard<std::recursive_mutex> g(m_mutex);
      wasOpen = m_codec_context != nullptr;
      const HXVideoSize input = m_input_size;
      invalidEncodeInThread();
      m_output_w = width;
      m_output_h = height;
      if (wasOpen) m_input_size = input;
    }
    if (wasOpen) prepareEncodeContextInThread(m_pixel_format.load(), HXVideoSize{width, height});
  });
  return true;
}

bool FFmpegVideoEncoderImpl::setMaxBitRate(unsigned bitRate) {
  m_max_bitrate = static_cast<int>(bitRate);
  if (!m_context_open.load()) return true;
  if (hangs(5)) {
    HXLOGE("Task hangs!!! Unfinished task cnt: %d, last task finish:%lld for user %lld. skip this config function.",
           m_unfinished_tasks.load(), static_cast<long long>(m_last_task_finish_ms.load()),
           static_cast<long long>(uid()));
    return true;
  }
  postTask([this] { applyRates(false); });
  return true;
}

void FFmpegVideoEncoderImpl::setAverageBitRate(unsigned bitRate) {
  m_average_bitrate = static_cast<int>(bitRate);
  if (hangs(5)) {
    HXLOGE("Task hangs!!! Unfinished task cnt: %d, last task finish:%lld for user %lld. skip this config function.",
           m_unfinished_tasks.load(), static_cast<long long>(m_last_task_finish_ms.load()),
           static_cast<long long>(uid()));
    return;
  }
  if (m_context_open.load()) postTask([this] { applyRates(true); });
}

void FFmpegVideoEncoderImpl::applyRates(bool averageTask) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  if (m_codec_context == nullptr) return;
  const int avg = m_average_bitrate.load();
  const int max = m_max_bitrate.load();
  if (!averageTask && max < avg) return;
  AVCodecContext* c = m_codec_context;
  c->bit_rate = adjustedBitrate(avg);
  if (averageTask && max < avg) {
    c->rc_max_rate = static_cast<int64_t>(static_cast<double>(c->bit_rate) * 1.2);
  } else {
    c->rc_max_rate = adjustedBitrate(max);
    if (c->rc_max_rate < c->bit_rate) c->rc_max_rate = static_cast<int64_t>(static_cast<double>(c->bit_rate) * 1.2);
  }
  c->rc_buffer_size = static_cast<int>(static_cast<double>(c->rc_max_rate) * 0.84);
  const bool ok = change_encoder_config_hw(this, c, static_cast<EncoderType>(m_encoder_type.load()));
  if (!averageTask || ok) return;
  const int64_t since = encoderNowMs() - m_last_iframe_ms.load();
  if ((nextRandom() & 3) == 0 && since > 1500) {
    HXLOGI("Because we try reconfig encoder failed. And we passed %d after last iframe, we invalid encoder to apply "
           "new config.",
           static_cast<int>(since));
    invalidEncodeInThread();
  }
}

void FFmpegVideoEncoderImpl::setExpectedFrameRate(unsigned fps) {
  if (fps < 2) {
    HXLOGE("video framerate should not <2: %d\n", static_cast<int>(fps));
    return;
  }
  m_expected_frame_rate = static_cast<int>(fps);
}

void FFmpegVideoEncoderImpl::setGopSize(int frames) {
  if (m_gop_size.load() == frames) return;
  if (!m_context_open.load()) {
    m_gop_size = frames;
    return;
  }
  if (hangs(5)) {
    HXLOGE("Task hangs!!! Unfinished task cnt: %d, last task finish:%lld for user %lld. skip this config function.",
           m_unfinished_tasks.load(), static_cast<long long>(m_last_task_finish_ms.load()),
           static_cast<long long>(uid()));
    return;
  }
  postTask([this, frames] {
    if (m_gop_size.exchange(frames) != frames) invalidEncodeInThread();
  });
}

bool FFmpegVideoEncoderImpl::setVideoCodecCategory(VideoCodecCategory category) {
  if (m_codec_category.load() == category) return true;
  if (!m_context_open.load()) {
    m_codec_category = category;
    return true;
  }
  postTask([this, category] {
    if (m_codec_category.exchange(category) != category) invalidEncodeInThread();
  });
  return true;
}

bool FFmpegVideoEncoderImpl::setVideoContentType(VideoContentType type) {
  if (m_content_type.load() == type) return true;
  if (!m_context_open.load()) {
    m_content_type = type;
    return true;
  }
  postTask([this, type] {
    if (m_content_type.exchange(type) != type) invalidEncodeInThread();
  });
  return true;
}

bool FFmpegVideoEncoderImpl::setRateControlMethod(RateControlMethod method) {
  m_rate_control_method = method;
  return true;
}

bool FFmpegVideoEncoderImpl::SetMaxDelayTasks(int count) {
  m_max_delay_tasks = count;
  return true;
}

ZRMPublicIndicator FFmpegVideoEncoderImpl::getCodecCostTimeMetrix() {
  if (!m_metrix_ready.load()) {
    ZRMPublicIndicator r;
    return r;
  }
  return m_cost_metrix->publicIndicator();
}

int64_t FFmpegVideoEncoderImpl::forceIFrame() {
  const int64_t elapsed = encoderNowMs() - m_last_iframe_ms.load();
  if (elapsed >= 1000) m_force_iframe = true;
  return elapsed;
}

void FFmpegVideoEncoderImpl::setStop(bool stop) {
  m_stop = stop;
  if (!m_metrix_ready.load()) return;
  if (stop) m_cost_metrix->pause();
  else m_cost_metrix->resume();
}

bool FFmpegVideoEncoderImpl::isHardwareAccelerated() {
  const int t = m_encoder_type.load();
  return m_context_open.load() && t != EncoderType_Unsupported && t != EncoderType_Software;
}

void FFmpegVideoEncoderImpl::prepareEncodeContext(HXPixelFormat format, const HXVideoSize& size) {
  postTask([this, format, size] { prepareEncodeContextInThread(format, size); });
}

std::string FFmpegVideoEncoderImpl::detailTimeCost() {
  if (!m_metrix_ready.load()) {
    HXLOGI("detail time cost is null when get encoder %p %lld %s", static_cast<void*>(this),
           static_cast<long long>(uid()), streamName());
    return std::string();
  }
  if (m_cost_metrix->isPaused()) {
    HXLOGI("detail time cost is stopped when get encoder %p %lld %s", static_cast<void*>(this),
           static_cast<long long>(uid()), streamName());
    return std::string();
  }
  return m_cost_metrix->detailText();
}

void FFmpegVideoEncoderImpl::buildDetailText(HXCodecCostTimeMetrix& m) {
  using S = HXCodecCostTimeMetrix;
  char buf[128];
  std::string text = "costtime (max,median) : ";
  if (m.stage(S::Copy).windowHadValue()) {
    const auto s = m.stage(S::Copy).window();
    std::snprintf(buf, sizeof buf, "copy: %d, %.1f; ", s.max, s.median);
    text += buf;
  }
  if (m.stage(S::Conv).windowHadValue()) {
    const auto s = m.stage(S::Conv).window();
    std::snprintf(buf, sizeof buf, "conv: %d, %.1f; ", s.max, s.median);
    text += buf;
  }
  const auto send = m.stage(S::Send).window(), recv = m.stage(S::Recv).window(), total = m.stage(S::Total).window();
  std::snprintf(buf, sizeof buf, "send : %d, %.1f; recv: %d, %.1f; total: %d, %.1f, %.1f; ", send.max, send.median,
                recv.max, recv.median, total.max, total.median, total.avg);
  text += buf;
  if (m.stage(S::Create).windowHadValue()) {
    const auto s = m.stage(S::Create).window();
    std::snprintf(buf, sizeof buf, "create: %d, %.1f; ", s.max, s.median);
    text += buf;
  }
  std::snprintf(buf, sizeof buf, " expected avg bitrate: %d. ", m_average_bitrate.load());
  text += buf;
  m.setDetailText(std::move(text));
}

int FFmpegVideoEncoderImpl::pendingFrameCnt() {
  std::lock_guard<std::mutex> g(m_pending_lock);
  return static_cast<int>(m_pending_contexts.size());
}

bool FFmpegVideoEncoderImpl::isReady() {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  if (m_codec_context == nullptr) return false;
  if (m_encoded_frames > 0) return true;
  return m_encode_pkt != nullptr;
}

VideoCodecSupport FFmpegVideoEncoderImpl::queryCodecSupport(VideoCodecCategory category) {
  if (hardwareEncoderFlag(false) == -1 || hardwareEncoderFlag(true) == -1) {
    setFFmpegProbing(true);
    HX_listEncoders();
    setFFmpegProbing(false);
  }
  switch (category) {
    case VideoCodecCategory_Auto:
    case VideoCodecCategory_H264:
      return hardwareEncoderFlag(false) == 1 ? VideoCodecSupport_Both : VideoCodecSupport_Software;
    case VideoCodecCategory_H265:
      return hardwareEncoderFlag(true) == 1 ? VideoCodecSupport_Hardware : VideoCodecSupport_None;
    case VideoCodecCategory_VP8:
    case VideoCodecCategory_VP9:
    case VideoCodecCategory_AV1: {
      const AVCodecID id = category == VideoCodecCategory_VP8   ? AV_CODEC_ID_VP8
                           : category == VideoCodecCategory_VP9 ? AV_CODEC_ID_VP9
                                                                : AV_CODEC_ID_AV1;
      const AVCodec* c = avcodec_find_encoder(id);
      return c != nullptr && tryCreate(c) ? VideoCodecSupport_Software : VideoCodecSupport_None;
    }
    default:
      return VideoCodecSupport_None;
  }
}

// ===========================================================================
// Reset, hang rescue, flush

void FFmpegVideoEncoderImpl::invalidEncodeInThread() {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  if (m_codec_context == nullptr) return;
  HXLOGI("free codec context - this: %p, context: %p", static_cast<void*>(this), static_cast<void*>(m_codec_context));
  avcodec_free_context(&m_codec_context);
  m_context_open = false;
  {
    std::lock_guard<std::mutex> p(m_pending_lock);
    m_pending_contexts.clear();
  }
  m_encoded_frames = 0;
  m_failure_cnt = 0;
  m_last_task_finish_ms = 0;
  m_input_size = HXVideoSize{0, 0};
  m_wait_iframe_cnt = 0;
  if (m_metrix_ready.load()) m_cost_metrix->pause();
  closeDebugOutput();
}

void FFmpegVideoEncoderImpl::invalidEncodeConfig() {
  if (!m_context_open.load()) return;
  if (hangs(3)) {
    HXLOGE("Task hangs!!! Unfinished task cnt: %d, last task finish:%lld for user %lld. Force invalid encoder in new "
           "thread.",
           m_unfinished_tasks.load(), static_cast<long long>(m_last_task_finish_ms.load()),
           static_cast<long long>(uid()));
    if (m_destroying.load()) return;
    // Counted, so that the instance is not deleted while the rescue runs.
    m_rescues.fetch_add(1);
    std::thread([this] {
      invalidEncodeInThread();
      m_rescues.fetch_sub(1);
    }).detach();
    return;
  }
  postTask([this] { invalidEncodeInThread(); });
}

void FFmpegVideoEncoderImpl::flush(int intervalMs, int countLimit) {
  if (!m_context_open.load()) return;
  postTask([this, intervalMs, countLimit] {
    {
      std::lock_guard<std::recursive_mutex> g(m_mutex);
      if (m_codec_context == nullptr) return;
    }
    setStop(true);
    const int n = flushInThread(intervalMs, countLimit);
    HXLOGI("encoder %lld %s flushed %d frames. %p,%p", static_cast<long long>(uid()), streamName(), n,
           static_cast<void*>(this), const_cast<void*>(m_encoder_addr));
    invalidEncodeInThread();
  });
  std::shared_future<void> last;
  {
    std::lock_guard<std::mutex> g(m_task_lock);
    last = m_last_task;
  }
  if (!last.valid()) {
    HXLOGE("Video Encoder flush task is invalid.%p.%p\n", static_cast<void*>(this), const_cast<void*>(m_encoder_addr));
    return;
  }
  if (last.wait_for(std::chrono::seconds(1)) == std::future_status::ready) return;
  HXLOGE("Too long to wait Video Encoder flush task to finish.%p.%p\n", static_cast<void*>(this),
         const_cast<void*>(m_encoder_addr));
  if (last.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return;
  HXLOGE("Hang.... Too long to wait Video Encoder flush task to finish.%p.%p\n", static_cast<void*>(this),
         const_cast<void*>(m_encoder_addr));
  if (last.wait_for(std::chrono::seconds(26)) == std::future_status::ready) return;
  HXLOGE("!!!Hang.... Too long to wait Video Encoder flush task to finish!!! %p.%p\n", static_cast<void*>(this),
         const_cast<void*>(m_encoder_addr));
}

int FFmpegVideoEncoderImpl::flushInThread(int intervalMs, int countLimit) {
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  if (m_codec_context == nullptr) return 0;
  closeDebugOutput();
  HXLOGI("this: %p, interval: %d, cnt_limit: %d", static_cast<void*>(this), intervalMs, countLimit);
  int ret = avcodec_send_frame(m_codec_context, nullptr);
  if (ret < 0 && ret != AVERROR_EOF) {
    HXLOGW("Error flush the encoder. ret:%d, uid:%lld. %s\n", ret, static_cast<long long>(uid()), avErr(ret).c_str());
  }
  int count = 0;
  int errors = 0;
  while (countLimit == -1 || countLimit > 0) {
    if (m_codec_context == nullptr || m_destroying.load()) {
      HXLOGW("invalid encode context or destroying - this: %p, context: %p, destroying: %d", static_cast<void*>(this),
             static_cast<void*>(m_codec_context), m_destroying.load() ? 1 : 0);
      break;
    }
    const int64_t t = encoderNowMs();
    ret = avcodec_receive_packet(m_codec_context, m_encode_pkt);
    if (ret == AVERROR_EOF) break;
    if (ret == AVERROR(EAGAIN)) {
      HXLOGW("Waiting more input before output, but we are in flush\n");
      break;
    }
    if (ret < 0 || m_encode_pkt->size <= 0) {
      HXLOGE("Error encoding video frame. ret:%d. %s. size:%d\n", ret, avErr(ret).c_str(), m_encode_pkt->size);
      av_packet_unref(m_encode_pkt);
      // A drained encoder that keeps failing would spin for ever.
      if (++errors > 100) break;
      if (intervalMs > 0) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        lock.lock();
      }
      continue;
    }
    ++m_encoded_frames;
    ++count;
    Delivery out = after_encode(t, false, nullptr);
    lock.unlock();
    deliver(out);
    if (countLimit == 1) break;
    const int64_t took = encoderNowMs() - t;
    if (took < intervalMs) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs - took));
    lock.lock();
    if (countLimit > 1) --countLimit;
  }
  return count;
}

// ===========================================================================
// Frames in

void FFmpegVideoEncoderImpl::encode(std::shared_ptr<HXVideoImageBuffer> image,
                                    std::shared_ptr<ZRMVideoFrameContext> context) {
  if (m_stop.load() || !image) return;
  if (!delegate()) {
    HXLOGI("no video encode delegate set. skip encode. uid:%lld. isThumb:%d\n", static_cast<long long>(uid()),
           isThumb() ? 1 : 0);
    return;
  }
  if (image->isDMA()) {
    HXLOGW("Cannot handle DMA video image buffer in ffmpeg codec.\n");
    return;
  }
  const int waiting = m_unfinished_tasks.load();
  if (waiting > m_max_delay_tasks.load()) {
    HXLOGW("Unfinished video encoding task > %d: %d. skip current encode. this:%p. uid:%lld. isThumb:%d\n",
           m_max_delay_tasks.load(), waiting, static_cast<void*>(this), static_cast<long long>(uid()),
           isThumb() ? 1 : 0);
    return;
  }
  const uint8_t* data = image->getRawBuffer();
  size_t size = image->getRawBufferSize();
  if (data == nullptr || size == 0) return;
  std::shared_ptr<shared_const_buffer> copy;
  if (image->isHardwareOwnedBuffer()) {
    // The hardware may reuse its memory once we return: the task owns a copy.
    copy = std::make_shared<shared_const_buffer>(data, size);
    data = copy->data();
  }
  postTask([this, data, size, image, context, copy] { encodeTask(data, size, image, context); });
}

void FFmpegVideoEncoderImpl::encodeTask(const uint8_t* data, size_t size, std::shared_ptr<HXVideoImageBuffer> image,
                                        std::shared_ptr<ZRMVideoFrameContext> context) {
  auto d = delegate();
  if (!d) return;
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  if (m_encoded_frames == 0) HXLOGI("First frame enter encode task");
  const HXVideoSize sz = image->getImageSize();
  const int w = sz.width, h = sz.height;
  const int imageFormat = image->getPixelFormat();
  const int f = getFormatMostSuitable(imageFormat, m_pixel_format.load(), m_codec_context);

  if (m_codec_context != nullptr) {
    if ((f != m_pixel_format.load() && f != m_codec_context->pix_fmt) || m_output_w.load() != m_codec_context->width ||
        m_output_h.load() != m_codec_context->height) {
      HXLOGI("input video stream differ. need re-create encoder. need fmt:%d, curr:%d, img:%d. need video size:%d*%d, "
             "last output:%d*%d\n",
             f, m_pixel_format.load(), imageFormat, w, h, m_codec_context->width, m_codec_context->height);
      invalidEncodeInThread();
      m_pixel_format = f;
    }
  } else {
    m_pixel_format = f;
    if (m_output_w.load() == 0) {
      m_output_w = w;
      m_output_h = h;
    }
  }

  if (w != m_input_size.width || h != m_input_size.height) {
    if (m_sws_context != nullptr) {
      HXLOGI("encoder input size changed from %d*%d to %d*%d. free converter first.", m_input_size.width,
             m_input_size.height, w, h);
      sws_freeContext(m_sws_context);
      m_sws_context = nullptr;
    }
    m_input_size = HXVideoSize{w, h};
    const int ow = m_output_w.load(), oh = m_output_h.load();
    if (w > 0 && h > 0 && ow > 0 && oh > 0) {
      const double rin = static_cast<double>(w) / h;
      const double rout = static_cast<double>(ow) / oh;
      HXVideoSize fit{ow, oh};
      if (rin > rout) fit.height = ((static_cast<int>(ow / rin) + 7) / 8) * 8;
      else fit.width = ((static_cast<int>(oh * rin) + 7) / 8) * 8;
      if (fit.width != ow || fit.height != oh) {
        HXLOGW("encode video size from %d*%d to %d*%d. Force re-create encoder", ow, oh, fit.width, fit.height);
        invalidEncodeInThread();
        m_pixel_format = f;
        m_output_w = fit.width;
        m_output_h = fit.height;
        m_input_size = HXVideoSize{w, h};
      }
      if (w < m_output_w.load() - 8 || h < m_output_h.load() - 8) {
        HXLOGW("input video size %d*%d less than output size: %d*%d. Force re-create encoder", w, h, m_output_w.load(),
               m_output_h.load());
        invalidEncodeInThread();
        m_pixel_format = f;
        m_output_w = w;
        m_output_h = h;
        m_input_size = HXVideoSize{w, h};
      }
    }
  }

  if (m_codec_context != nullptr) {
    if (m_sws_context == nullptr) {
      if (!create_sws_context(imageFormat)) invalidEncodeInThread();
    } else if (m_input_size.width == m_output_w.load() && m_input_size.height == m_output_h.load() &&
               imageFormat == m_codec_context->pix_fmt) {
      sws_freeContext(m_sws_context);
      m_sws_context = nullptr;
    }
  }

  if (m_codec_context == nullptr) {
    const int64_t t0 = encoderNowMs();
    // The opening creates the scaler for m_pixel_format; an image of another
    // format than the one chosen cannot use it.
    if (!openContext()) {
      HXLOGE("create encode context failed\n");
      return;
    }
    m_force_iframe = false;
    const int64_t t1 = encoderNowMs();
    // The delegate hears of the new format outside the lock, so that a hang
    // reset never waits for it.
    lock.unlock();
    announceOpened(t0, t1, false);
    lock.lock();
    if (m_codec_context == nullptr) return;
    if (encoderNowMs() - t1 >= 10) {
      HXLOGW("after create encode takes more than 10ms: %lld. total:%lld", static_cast<long long>(encoderNowMs() - t1),
             static_cast<long long>(encoderNowMs() - t0));
    }
  }

  bool force = m_force_iframe.load();
  if (force && m_wait_iframe_cnt > 0) {
    HXLOGI("encoder of %lld thumb:%d is in waiting iframe state. %d. skip current force iframe.",
           static_cast<long long>(uid()), isThumb() ? 1 : 0, m_wait_iframe_cnt);
    m_force_iframe = false;
    force = false;
  }

  int64_t pts = static_cast<int64_t>(image->getTs() % static_cast<uint64_t>(kPtsModulo));
  if (context) {
    if (pts == 0 && context->captureTimeMs > 0) pts = context->captureTimeMs;
    if (pts != 0 && context->captureTimeMs == 0) context->captureTimeMs = pts;
  }
  if (pts == 0) {
    pts = encoderNowMs();
    if (context) context->captureTimeMs = pts;
  }
  if (context) {
    std::lock_guard<std::mutex> p(m_pending_lock);
    m_pending_contexts.push_back(context);
  }
  const bool ok = m_codec_context != nullptr && realEncode(imageFormat, data, size, pts);
  if (!ok) {
    if (m_encode_pkt != nullptr) av_packet_unref(m_encode_pkt);
    return;
  }
  Delivery out = after_encode(pts, force, context);
  lock.unlock();
  deliver(out);
}

void FFmpegVideoEncoderImpl::deliver(Delivery& d) {
  if (!d.ready) return;
  if (auto del = delegate()) del->encodeOutput(std::move(d.data), std::move(d.context), d.pts, d.dts);
}

bool FFmpegVideoEncoderImpl::openContext() {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  if (m_codec_context != nullptr) return true;
  return createEncodeCont(HXVideoSize{m_output_w.load(), m_output_h.load()});
}

void FFmpegVideoEncoderImpl::announceOpened(int64_t t0, int64_t t1, bool withThis) {
  if (m_metrix_ready.load()) m_cost_metrix->addSample(HXCodecCostTimeMetrix::Create, static_cast<int>(t1 - t0));
  std::shared_ptr<ZRMVideoFormat> format;
  {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    int kind = 1;
    if (m_video_codecID == AV_CODEC_ID_HEVC) {
      kind = 2;
    } else if (m_video_codecID != AV_CODEC_ID_H264) {
      HXLOGW("unknown video codec id:%d. name:%s\n", m_video_codecID.load(), m_codec != nullptr ? m_codec->name : "");
    }
    format = std::make_shared<ZRMVideoFormat>(kind, m_output_w.load(), m_output_h.load(), this);
    const char* fmt = withThis ? "created video codec %s for pixel format %d in size:%d*%d. uid:%lld. isThumb:%d. "
                                 "bitrate:%lld. takes:%lld. %p\n"
                               : "created video codec %s for pixel format %d in size:%d*%d. uid:%lld. isThumb:%d. "
                                 "bitrate:%lld. takes:%lld\n";
    HXLOG_AS(2, "FFmpegVideoEncoderImpl::getVideoFormat", fmt, m_codec != nullptr ? m_codec->name : "",
             m_codec_context->pix_fmt, m_output_w.load(), m_output_h.load(), static_cast<long long>(uid()),
             isThumb() ? 1 : 0, static_cast<long long>(m_codec_context->bit_rate),
             static_cast<long long>(t1 - t0), static_cast<void*>(this));
    openDebugOutput();
  }
  if (auto d = delegate()) d->onVideoFormatChange(format);
}

void FFmpegVideoEncoderImpl::prepareEncodeContextInThread(int format, HXVideoSize size) {
  int64_t t0, t1;
  bool opened;
  {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_codec_context != nullptr) return;
    m_pixel_format = format;
    m_output_w = size.width;
    m_output_h = size.height;
    t0 = encoderNowMs();
    opened = openContext();
    t1 = encoderNowMs();
  }
  if (!opened) {
    HXLOGE("create encode context failed\n");
    return;
  }
  announceOpened(t0, t1, true);
}

void FFmpegVideoEncoderImpl::countFailure(int ret) {
  if ((ret == AVERROR(EINVAL) || ret == AVERROR(ENOMEM)) && (nextRandom() & 1) != 0) return;
  ++m_failure_cnt;
}

bool FFmpegVideoEncoderImpl::realEncode(int imageFormat, const uint8_t* data, size_t size, int64_t pts) {
  const int64_t t0 = encoderNowMs();
  AVCodecContext* c = m_codec_context;
  const bool direct = imageFormat == c->pix_fmt && m_input_size.width == m_output_w.load() &&
                      m_input_size.height == m_output_h.load() && m_input_size.width == c->width &&
                      m_input_size.height == c->height;
  // The image must hold a whole picture of its size and format.
  const int need = av_image_get_buffer_size(static_cast<AVPixelFormat>(imageFormat), m_input_size.width,
                                            m_input_size.height, 1);
  if (need <= 0 || static_cast<size_t>(need) > size) {
    HXLOGE("image of %d bytes is too small for %d*%d fmt:%d (%d bytes)\n", static_cast<int>(size), m_input_size.width,
           m_input_size.height, imageFormat, need);
    return false;
  }
  int prepTime = 0;
  if (direct) {
    const int r = av_image_fill_arrays(m_encode_frame->data, m_encode_frame->linesize, data, c->pix_fmt, c->width,
                                       c->height, 1);
    if (r <= 0) {
      HXLOGE("Could not av_image_fill_arrays. ret:%d\n", r);
      return false;
    }
    prepTime = static_cast<int>(encoderNowMs() - t0);
  } else {
    if (m_sws_context == nullptr) {
      // Encoding the frame's stale planes would send garbage: drop it.
      HXLOGE("cannot handle src img format:%d. need:%d when convert context is NULL.\n", imageFormat,
             m_pixel_format.load());
      return false;
    }
    AVFrame* tmp = av_frame_alloc();
    if (tmp == nullptr) {
      HXLOGE("av_frame_alloc failed - this: %p", static_cast<void*>(this));
      return false;
    }
    int r = av_image_fill_arrays(m_encode_frame->data, m_encode_frame->linesize, data,
                                 static_cast<AVPixelFormat>(imageFormat), m_input_size.width, m_input_size.height, 1);
    if (r <= 0) {
      HXLOGE("Could not av_image_fill_arrays i . ret:%d\n", r);
      av_frame_free(&tmp);
      return false;
    }
    r = av_image_fill_arrays(tmp->data, tmp->linesize, m_convert_buffer.data(), c->pix_fmt, c->width, c->height, 1);
    if (r <= 0) {
      HXLOGE("Could not av_image_fill_arrays o. ret:%d\n", r);
      av_frame_free(&tmp);
      return false;
    }
    r = sws_scale(m_sws_context, m_encode_frame->data, m_encode_frame->linesize, 0, m_input_size.height, tmp->data,
                  tmp->linesize);
    if (r <= 0) {
      HXLOGE("error sws_scale:%d. input data: %p, line:%p, output data:%p, line:%p\n", r,
             static_cast<void*>(m_encode_frame->data[0]), static_cast<void*>(m_encode_frame->linesize),
             static_cast<void*>(tmp->data[0]), static_cast<void*>(tmp->linesize));
      av_frame_free(&tmp);
      return false;
    }
    av_frame_free(&tmp);
    r = av_image_fill_arrays(m_encode_frame->data, m_encode_frame->linesize, m_convert_buffer.data(), c->pix_fmt,
                             c->width, c->height, 1);
    if (r <= 0) {
      HXLOGE("Could not av_image_fill_arrays e. ret:%d\n", r);
      return false;
    }
    prepTime = static_cast<int>(encoderNowMs() - t0);
  }
  m_encode_frame->width = c->width;
  m_encode_frame->height = c->height;
  m_encode_frame->format = c->pix_fmt;

  if (m_force_iframe.load() && m_encoded_frames > 0) {
    const bool r = force_encode_iframe(c, m_encode_frame, static_cast<EncoderType>(m_encoder_type.load()));
    HXLOGI("force_encode_iframe_hw %s result: %d, size: %dx%d, gop size: %d, frame rate: %d\xA3\xAC"
           "bitrate: %lld, max bitrate: %lld",
           streamName(), r ? 1 : 0, c->width, c->height, c->gop_size, m_expected_frame_rate.load(),
           static_cast<long long>(c->bit_rate), static_cast<long long>(c->rc_max_rate));
  } else if (!m_force_iframe.load()) {
    m_encode_frame->key_frame = 0;
    m_encode_frame->pict_type = AV_PICTURE_TYPE_NONE;
  }
  m_force_iframe = false;

  if (pts == 0) pts = encoderNowMs() % kPtsModulo;
  m_encode_frame->pts = av_rescale_q_rnd(pts, AVRational{1, 1000}, c->time_base, AV_ROUND_NEAR_INF);
  m_encode_frame->pkt_dts = m_encode_frame->pts;

  const int64_t ts = encoderNowMs();
  int ret = avcodec_send_frame(c, m_encode_frame);
  const int sendTime = static_cast<int>(encoderNowMs() - ts);
  if (ret == AVERROR(EAGAIN)) return false;
  if (ret == AVERROR_EOF) {
    HXLOGE("EOF return as sending the m_encode_frame to the encoder. uid:%lld. WILL reset encoder.",
           static_cast<long long>(uid()));
    invalidEncodeInThread();
    return false;
  }
  if (ret < 0) {
    countFailure(ret);
    HXLOGE("Error sending the m_encode_frame to the encoder. ret:%d, uid:%lld. %s\n", ret,
           static_cast<long long>(uid()), avErr(ret).c_str());
    if (m_failure_cnt > 5) {
      HXLOGI("too many encoder failure, invalid encoder. %lld\n", static_cast<long long>(uid()));
      invalidEncodeInThread();
    }
    return false;
  }
  const int64_t tr = encoderNowMs();
  ret = avcodec_receive_packet(c, m_encode_pkt);
  const int recvTime = static_cast<int>(encoderNowMs() - tr);
  if (m_metrix_ready.load()) {
    auto& m = *m_cost_metrix;
    m.addSample(m_sws_context != nullptr ? HXCodecCostTimeMetrix::Conv : HXCodecCostTimeMetrix::Copy, prepTime);
    m.addSample(HXCodecCostTimeMetrix::Send, sendTime);
    m.addSample(HXCodecCostTimeMetrix::Recv, recvTime);
    m.addSample(HXCodecCostTimeMetrix::Total, static_cast<int>(encoderNowMs() - t0));
  }
  if (ret == AVERROR(EAGAIN)) {
    HXLOGI("waiting more input before output\n");
    return false;
  }
  if (ret == AVERROR_EOF) {
    HXLOGE("EOF return as receiving the m_encode_pkt from the encoder. uid:%lld. WILL reset encoder.",
           static_cast<long long>(uid()));
    invalidEncodeInThread();
    return false;
  }
  if (ret >= 0 && m_encode_pkt->size >= 1) {
    ++m_encoded_frames;
    return true;
  }
  if (ret < 0) countFailure(ret);
  HXLOGE("Error encoding video frame. ret:%d. %s. size:%d\n", ret, avErr(ret).c_str(), m_encode_pkt->size);
  if (m_failure_cnt > 5) {
    HXLOGI("too many encoder failure, invalid encoder. %lld\n", static_cast<long long>(uid()));
    invalidEncodeInThread();
  }
  return false;
}

// ===========================================================================
// Packets out

FFmpegVideoEncoderImpl::Delivery FFmpegVideoEncoderImpl::after_encode(int64_t /*inputPts*/, bool isForceIframe,
                                                                       std::shared_ptr<ZRMVideoFrameContext> context) {
  Delivery out;
  AVCodecContext* c = m_codec_context;
  AVPacket* pkt = m_encode_pkt;
  const int64_t ptsMs = av_rescale_q_rnd(pkt->pts, c->time_base, AVRational{1, 1000}, AV_ROUND_NEAR_INF);
  const int64_t dtsMs = av_rescale_q_rnd(pkt->dts, c->time_base, AVRational{1, 1000}, AV_ROUND_NEAR_INF);

  // Frames held back by the encoder come out later: pair the packet with the
  // queued context whose timestamp is closest to it.
  {
    std::lock_guard<std::mutex> p(m_pending_lock);
    std::shared_ptr<ZRMVideoFrameContext> current;
    while (!m_pending_contexts.empty() && !current) {
      current = m_pending_contexts.front();
      m_pending_contexts.pop_front();
    }
    if (current) {
      while (current->captureTimeMs < ptsMs && !m_pending_contexts.empty()) {
        const auto& next = m_pending_contexts.front();
        if (!next) break;
        if (next->captureTimeMs > ptsMs && ptsMs - current->captureTimeMs <= next->captureTimeMs - ptsMs) break;
        current = next;
        m_pending_contexts.pop_front();
      }
      context = current;
    }
  }

  bool prepend = false;
  if ((pkt->flags & AV_PKT_FLAG_KEY) != 0) {
    if (context) context->setFlag(1);
    HXLOGI("encoder of %lld %s output Iframe. isForceIframe:%d, wait iframe cnt:%d, frame idx:%lld, size:%d, "
           "lastIframe:%lld, size: (%dx%d), bitrate: %lld, max bitrate: %lld",
           static_cast<long long>(uid()), streamName(), isForceIframe ? 1 : 0, m_wait_iframe_cnt,
           static_cast<long long>(m_encoded_frames), pkt->size, static_cast<long long>(m_last_iframe_ms.load()),
           c->width, c->height, static_cast<long long>(c->bit_rate), static_cast<long long>(c->rc_max_rate));
    m_last_iframe_ms = encoderNowMs();
    m_wait_iframe_cnt = 0;
    if (m_codec != nullptr && std::strstr(m_codec->name, "amf") != nullptr) {
      const size_t n = std::min<size_t>(static_cast<size_t>(pkt->size), 10000);
      const NALUnitSplitInfo info = NALUnitUtil::splitInfoFromIFrame(shared_const_buffer(pkt->data, n));
      const bool wantH264 = m_video_codecID == AV_CODEC_ID_H264;
      const bool valid = info.isH264 == wantH264 && !info.sps.empty() && !info.pps.empty() &&
                         (wantH264 || !info.vps.empty());
      if (valid) {
        if (!m_csd0) {
          m_csd0 = std::make_unique<NALUnitSplitInfo>(info);
          HXLOGI("set first csd0 for %s. size: %d . %d, %d", streamName(), static_cast<int>(info.csd0.size()),
                 static_cast<int>(info.sps.size()), static_cast<int>(info.pps.size()));
        } else if (m_csd0->csd0 != info.csd0) {
          HXLOGI("update csd0 . size: %d to size:%d. %d,%d", static_cast<int>(m_csd0->csd0.size()),
                 static_cast<int>(info.csd0.size()), static_cast<int>(info.sps.size()),
                 static_cast<int>(info.pps.size()));
          *m_csd0 = info;
        }
      } else if (m_csd0) {
        prepend = true;
      } else {
        HXLOGE("bad iframe csd0 and we havn't found a valid csd0 before.");
      }
    }
  } else if (isForceIframe || m_wait_iframe_cnt > 0) {
    ++m_wait_iframe_cnt;
    const int maxWait = force_iframe_max_wait_count(c, 0);
    if (m_wait_iframe_cnt > maxWait) {
      HXLOGW("encoder of %lld %s output pframe when we set forceIframe. frame idx:%lld, size:%d, lastIframe:%lld. "
             "flag:%d. wait cnt:%d,max_wait_cnt:%d",
             static_cast<long long>(uid()), streamName(), static_cast<long long>(m_encoded_frames), pkt->size,
             static_cast<long long>(m_last_iframe_ms.load()), pkt->flags, m_wait_iframe_cnt, maxWait);
      const NALUnitSplitInfo info =
          NALUnitUtil::splitInfoFromIFrame(shared_const_buffer(pkt->data, static_cast<size_t>(pkt->size)));
      HXLOGI("try assume pframe is iframe, parse csd0 as: pps size:%d, sps size:%d", static_cast<int>(info.pps.size()),
             static_cast<int>(info.sps.size()));
      if ((nextRandom() & 3) == 0 || m_encoded_frames == 1) {
        av_packet_unref(pkt);
        invalidEncodeInThread();
        return out;
      }
      m_force_iframe = true;
    }
  }

  if (m_debug_output != nullptr) {
    if (prepend) std::fwrite(m_csd0->csd0.data(), 1, m_csd0->csd0.size(), m_debug_output);
    std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), m_debug_output);
  }
  if (delegate()) {
    std::vector<uint8_t> bytes;
    bytes.reserve((prepend ? m_csd0->csd0.size() : 0) + static_cast<size_t>(pkt->size));
    if (prepend) bytes.insert(bytes.end(), m_csd0->csd0.begin(), m_csd0->csd0.end());
    bytes.insert(bytes.end(), pkt->data, pkt->data + pkt->size);
    out.ready = true;
    out.data = shared_const_buffer(std::move(bytes));
    out.context = context;
    out.pts = ptsMs;
    out.dts = dtsMs;
  }
  av_packet_unref(pkt);
  return out;
}

// ===========================================================================
// Debug dump

void FFmpegVideoEncoderImpl::openDebugOutput() {
  std::function<bool(const char*)> flag;
  std::function<std::string()> dir;
  {
    std::lock_guard<std::mutex> g(gDumpHookLock);
    flag = gDebugFlag;
    dir = gLogDir;
  }
  // Defaults: the debug configuration and the registered transport's log
  // path prefix.
  if (!flag) flag = [](const char* key) { return DebugConfig::Instance().GetBool(key); };
  if (!dir) {
    dir = [] {
      auto sdk = ZRMSdwan::sharedSDKPtr();
      return sdk && sdk->registered ? sdk->dataDir : std::string();
    };
  }
  if (!flag("encoder_output_debug")) return;
  closeDebugOutput();
  char name[256];
  std::snprintf(name, sizeof name, "%lld_%d_%d_%s.%d", static_cast<long long>(uid()), m_output_w.load(),
                m_output_h.load(), streamName(), m_video_codecID == AV_CODEC_ID_H264 ? 264 : 265);
  const std::string prefix = dir ? dir() : std::string();
  if (prefix.empty()) {
    HXLOGI("Failed to open output file for encoder output:%s", name);
    return;
  }
  // Only in the log directory, readable by the user alone; never follows a
  // planted link.
  const std::string path = prefix + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    m_debug_output = ::fdopen(fd, "wb");
    if (m_debug_output == nullptr) ::close(fd);
  }
  HXLOGI("open output file for encoder output:%s :%s", path.c_str(), m_debug_output != nullptr ? "ok" : "failed");
}

void FFmpegVideoEncoderImpl::closeDebugOutput() {
  if (m_debug_output == nullptr) return;
  std::fclose(m_debug_output);
  m_debug_output = nullptr;
}

// ===========================================================================
// Selection and opening

int FFmpegVideoEncoderImpl::adjustedBitrate(int bitRate) const {
  return adjustBitrate(bitRate, static_cast<EncoderType>(m_encoder_type.load()), m_video_codecID, m_codec != nullptr,
                       m_expected_frame_rate.load(), frameRateHint());
}

int FFmpegVideoEncoderImpl::adjustBitrate(int bitRate, EncoderType type, int codecId, bool haveCodec, int expectedFps,
                                          unsigned frameRateHint) {
  if (bitRate < 120) return bitRate;
  if (type == EncoderType_NVENC && codecId == AV_CODEC_ID_H264 && bitRate >= 37000000) return 37000000;
  if (!haveCodec || type != EncoderType_Software) return bitRate;
  // A hint of 0 gives an infinite ratio, as the division does.
  const float r = frameRateHint == 0 ? 1e30f
                                     : static_cast<float>(static_cast<double>(expectedFps) /
                                                          static_cast<double>(frameRateHint));
  float k = 1.0f;
  if (r >= 6.0f) k = 2.0f;
  else if (r >= 4.0f) k = 1.5f;
  else if (r >= 3.0f) k = 1.3f;
  else if (r >= 2.0f) k = 1.25f;
  else if (r >= 1.5f) k = 1.2f;
  else if (r > 1.1f) k = 1.1f;
  return static_cast<int>(static_cast<float>(bitRate) * k);
}

void FFmpegVideoEncoderImpl::freeAll() {
  {
    std::lock_guard<std::mutex> p(m_pending_lock);
    m_pending_contexts.clear();
  }
  if (m_codec_context != nullptr) avcodec_free_context(&m_codec_context);
  m_context_open = false;
  if (m_sws_context != nullptr) {
    sws_freeContext(m_sws_context);
    m_sws_context = nullptr;
  }
  m_convert_buffer.clear();
  m_convert_buffer.shrink_to_fit();
  if (m_encode_frame != nullptr) av_frame_free(&m_encode_frame);
  if (m_encode_pkt != nullptr) av_packet_free(&m_encode_pkt);
}

bool FFmpegVideoEncoderImpl::createEncodeCont(HXVideoSize size) {
  const int category = m_codec_category.load();
  if (m_pixel_format.load() == -1) {
    HXLOGE("to create encoder fmt should not be none\n");
    return false;
  }
  if (m_output_w.load() <= 0 || m_output_h.load() <= 0) {
    HXLOGE("to create encoder output size should not be less or equal zero\n");
    return false;
  }
  if (category < 0) {
    HXLOGE("invalid video codec\n");
    return false;
  }
  if (category >= 3) {
    HXLOGE("current unsupport video codec %d\n", category);
    return false;
  }
  HX_listEncoders();
  const int has265 = hardwareEncoderFlag(true), has264 = hardwareEncoderFlag(false);
  HXLOGI("has265Encoder: %d, has264Encoder: %d, codec: %d\n", has265, has264, category);
  bool ok = false;
  if (category == VideoCodecCategory_Auto) {
    if (has265 == 1) {
      ok = trySpecified(size, true) || (has264 == 1 && trySpecified(size, false));
    } else if (has264 == 1) {
      ok = trySpecified(size, false);
    }
    if (!ok) ok = createEncodeCont_impl(size, true, false, std::string());
  } else {
    const bool is265 = category == VideoCodecCategory_H265;
    if ((is265 ? has265 : has264) == 1) ok = trySpecified(size, is265);
    if (!ok) ok = createEncodeCont_impl(size, true, is265, std::string());
  }
  if (ok && m_metrix_ready.load()) m_cost_metrix->resume();
  return ok;
}

bool FFmpegVideoEncoderImpl::trySpecified(HXVideoSize size, bool is265) {
  const std::string name = find_specified_encoder(!is265, true, nullptr);
  if (name.empty()) return false;
  if (createEncodeCont_impl(size, false, is265, name)) return true;
  HXLOGI("failed to create encoder using last saved specified string, try find new one.");
  const std::string name2 = find_specified_encoder(!is265, false, nullptr);
  if (name2.empty()) return false;
  if (createEncodeCont_impl(size, false, is265, name2)) return true;
  const std::string name3 = find_specified_encoder(!is265, false, name2.c_str());
  if (name3.empty()) return false;
  return createEncodeCont_impl(size, false, is265, name3);
}

bool FFmpegVideoEncoderImpl::createEncodeCont_impl(HXVideoSize size, bool softOnly, bool is265,
                                                   const std::string& name) {
  if (softOnly || name.empty()) {
    m_video_codecID = is265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    m_codec = avcodec_find_encoder(static_cast<AVCodecID>(m_video_codecID.load()));
    if (m_codec == nullptr) {
      HXLOGE("Codec not found m_video_codecID : %d\n", m_video_codecID.load());
      m_encoder_type = EncoderType_Unsupported;
      return false;
    }
  } else {
    const AVCodec* codec = find_encoder_by_name(name.c_str());
    if (codec == nullptr) return false;
    m_codec = codec;
    m_video_codecID = codec->id;
  }
  HXLOGI("this: %p, width: %d, height: %d, soft only: %d, is265: %d, specified: %s, codec name: %s\n",
         static_cast<void*>(this), size.width, size.height, softOnly ? 1 : 0, is265 ? 1 : 0,
         name.empty() ? "(null)" : name.c_str(), m_codec->name);
  if (m_encode_pkt != nullptr) av_packet_free(&m_encode_pkt);
  AVCodecContext* c = avcodec_alloc_context3(m_codec);
  if (c == nullptr) {
    HXLOGE("Could not allocate video codec context\n");
    m_encoder_type = EncoderType_Unsupported;
    return false;
  }
  m_encoder_type = getEncoderType(c);
  m_codec_context = c;
  const int ow = m_output_w.load(), oh = m_output_h.load();
  if (m_input_size.width == 0 || m_input_size.height == 0) m_input_size = HXVideoSize{ow, oh};
  c->bit_rate = adjustedBitrate(m_average_bitrate.load());
  c->width = ow;
  c->height = oh;
  c->pix_fmt = static_cast<AVPixelFormat>(getFormatMostSuitable(m_pixel_format.load(), -1, c));
  // Every picture reaching the encoder was made with swscale's BT.601
  // matrix in limited range (cameras, the screen and the converter below
  // alike); the stream says so, or a receiver would guess BT.709 for HD.
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_range = AVCOL_RANGE_MPEG;
  c->time_base = AVRational{1, 1000};
  const int fps = m_expected_frame_rate.load();
  c->framerate = AVRational{fps, 1};
  const int gop = m_gop_size.load();
  c->gop_size = gop >= 1 ? gop : 5 * fps;
  c->max_b_frames = 0;
  c->thread_count = 2;
  c->rc_min_rate = c->bit_rate / 8;
  if (m_max_bitrate.load() < m_average_bitrate.load()) {
    c->rc_max_rate = static_cast<int64_t>(static_cast<double>(c->bit_rate) * 1.2);
  } else {
    c->rc_max_rate = adjustedBitrate(m_max_bitrate.load());
    if (c->rc_max_rate < c->bit_rate) c->rc_max_rate = static_cast<int64_t>(static_cast<double>(c->bit_rate) * 1.2);
  }
  c->rc_buffer_size = static_cast<int>(static_cast<double>(c->rc_max_rate) * 0.84);
  if (m_video_codecID == AV_CODEC_ID_H264) {
    c->profile = FF_PROFILE_H264_HIGH;
    c->level = 30;
  }
  const auto type = static_cast<EncoderType>(m_encoder_type.load());
  const int method = m_rate_control_method.load(), content = m_content_type.load();
  pre_open_encoder_hw(c, type, method, content);
  const int ret = avcodec_open2(c, m_codec, nullptr);
  if (ret < 0) {
    HXLOGE("Could not open codec - name: %s, rc method: %d, video content: %d. ret:%d. str:%s.\n", m_codec->name,
           method, content, ret, avErr(ret).c_str());
    freeAll();
    return false;
  }
  m_context_open = true;
  post_open_encoder(c, type, method, content);
  if (!create_sws_context(m_pixel_format.load())) {
    freeAll();
    return false;
  }
  if (m_encode_frame != nullptr) av_frame_free(&m_encode_frame);
  m_encode_frame = av_frame_alloc();
  if (m_encode_frame == nullptr) {
    HXLOGE("Could not allocate video m_encode_frame\n");
    freeAll();
    return false;
  }
  m_encode_frame->format = c->pix_fmt;
  m_encode_frame->width = c->width;
  m_encode_frame->height = c->height;
  const int fr = av_frame_get_buffer(m_encode_frame, 0);
  if (fr < 0) {
    HXLOGE("Could not allocate video data buffers m_encode_frame.ret:%d\n", fr);
    freeAll();
    return false;
  }
  // The planes are pointed at the caller's bytes per frame; the frame's own
  // buffers are only its first storage.
  av_frame_unref(m_encode_frame);
  m_encode_frame->format = c->pix_fmt;
  m_encode_frame->width = c->width;
  m_encode_frame->height = c->height;
  m_encode_pkt = av_packet_alloc();
  if (m_encode_pkt == nullptr) {
    HXLOGE("could not allocate the m_encode_pkt\n");
    freeAll();
    return false;
  }
  VideoCodecCategory cat = m_codec_category.load();
  switch (m_video_codecID.load()) {
    case AV_CODEC_ID_H264: cat = VideoCodecCategory_H264; break;
    case AV_CODEC_ID_HEVC: cat = VideoCodecCategory_H265; break;
    case AV_CODEC_ID_VP8: cat = VideoCodecCategory_VP8; break;
    case AV_CODEC_ID_VP9: cat = VideoCodecCategory_VP9; break;
    case AV_CODEC_ID_AV1: cat = VideoCodecCategory_AV1; break;
    default: HXLOGE("Unknown ffmpeg video codec id:%d", m_video_codecID.load()); break;
  }
  const VideoCodecCategory old = m_codec_category.exchange(cat);
  if (old != cat) {
    HXLOGI("video codec changed from %d to %d for %lld isThumb: %d", old, cat, static_cast<long long>(uid()),
           isThumb() ? 1 : 0);
  }
  return true;
}

bool FFmpegVideoEncoderImpl::create_sws_context(int inputFormat) {
  AVCodecContext* c = m_codec_context;
  if (inputFormat != c->pix_fmt || m_input_size.width != c->width || m_input_size.height != c->height) {
    SwsContext* s = sws_getContext(m_input_size.width, m_input_size.height, static_cast<AVPixelFormat>(inputFormat),
                                   c->width, c->height, c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (s == nullptr) {
      HXLOGE("create conversion context failed for %lld. pfmt:%d,context fmt:%d\n", static_cast<long long>(uid()),
             m_pixel_format.load(), c->pix_fmt);
      return false;
    }
    if (m_sws_context != nullptr) sws_freeContext(m_sws_context);
    m_sws_context = s;
    HXLOGI("create encode converter from %d*%d fmt:%d to %d*%d, fmt:%d success.", m_input_size.width,
           m_input_size.height, m_pixel_format.load(), c->width, c->height, c->pix_fmt);
  }
  const size_t need = static_cast<size_t>(c->width) * static_cast<size_t>(c->height) * 3;
  if (m_sws_context != nullptr && m_convert_buffer.size() < need) m_convert_buffer.assign(need, 0);
  return true;
}
