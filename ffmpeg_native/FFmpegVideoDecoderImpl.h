#pragma once
// The video decoder of one remote user's stream: H.264 or H.265 access units
// (start codes or 4-byte big-endian length prefixes) decoded with libavcodec
// on the shared decode pool, converted to the preferred output format when
// the decoder produces another one, and handed to the facade's delegate.
//
// Every task of one decoder runs on its own strand of the pool: context
// creation, decoding, conversion and all delegate calls happen there, one at
// a time and in posting order. decode() and invalidate() only post.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg_native/HXCodecCostTimeMetrix.h"
#include "ffmpeg_native/NALUnitUtil.h"
#include "zrmkit/video/ZRMVideoDecoder.h"
#include "zrmsdwan/utils/hx_export.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;
class VideoDecoderD3D;
class decode_thread_pool;

// A new decoder on the process-wide decode pool (null when memory runs out).
HX_EXPORT void* FFmpegVideoDecoderImplFactory(ZRMVideoDecoder* owner);
// The same on a caller's pool, which must outlive the decoder.
HX_EXPORT void* FFmpegVideoDecoderImplFactoryWithSpecifiedPool(ZRMVideoDecoder* owner, decode_thread_pool* pool);
// Lets new contexts try the hardware surface decoders (needs the client's
// surface-interop builders).
HX_EXPORT void setSupportHardwareSurfaceOutput(bool on);

class HX_EXPORT FFmpegVideoDecoderImpl : public ZRMVideoDecoderImpl {
 public:
  // Frames allowed to wait on the strand; beyond this every frame is dropped
  // and the stream waits for a new key frame.
  static constexpr int32_t kMaxPendingTasks = 64;

  void decode(shared_const_buffer frame, std::shared_ptr<ZRMVideoFrameContext> context) override;
  void invalidate() override;
  void setStop(bool stop) override;
  bool isLastFrameDecoded() override { return lastFrameDecoded_.load(); }
  std::string detailTimeCost() override;
  int32_t lastAvgFrameTimeCost() override;
  ZRMPublicIndicator getCodecCostTimeMetrix() override;
  VideoCodecSupport queryCodecSupport(VideoCodecCategory category) override;
  VideoDecoderHardwareAcceleratedLevel isHardwareAccelerated() override;
  void destroy() override;

  int32_t pendingTasks() const { return pendingTasks_.load(); }
  // Per-stage costs over the decoder's life (read by measurements).
  const HXCodecCostTimeMetrix& costMetrix() const { return *costMetrix_; }

  // Rewrites 4-byte big-endian length prefixes from offset on into start
  // codes, unless the bytes at offset already are a start code. Only a chain
  // of lengths that ends exactly at the end is rewritten; any other buffer
  // is left untouched.
  static void rewriteLengthPrefixes(uint8_t* data, size_t size, size_t offset);

 private:
  friend void* FFmpegVideoDecoderImplFactoryWithSpecifiedPool(ZRMVideoDecoder*, decode_thread_pool*);
  FFmpegVideoDecoderImpl(ZRMVideoDecoder* owner, decode_thread_pool* pool);
  ~FFmpegVideoDecoderImpl() override;

  std::shared_ptr<ZRMVideoDecoderDelegate> delegate() const;
  int64_t uid() const;
  void post(std::function<int()> task);
  void postInvalidate();
  int decodeTask(int32_t id, shared_const_buffer frame, std::shared_ptr<ZRMVideoFrameContext> context);
  bool splitKeyFrame(const shared_const_buffer& frame);
  void createDecodeCont();
  void prepareHwOutputDecoder();
  bool realDecode(const shared_const_buffer& frame, const std::shared_ptr<ZRMVideoFrameContext>& context,
                  int retries);
  // Hands one received picture (decodedFrame_) to the delegate.
  bool outputPicture(const shared_const_buffer& frame, const std::shared_ptr<ZRMVideoFrameContext>& context,
                     int retries, int64_t t0, int64_t t1);
  // Receives and hands on every further picture the context has ready.
  void receiveMore(const shared_const_buffer& frame, const std::shared_ptr<ZRMVideoFrameContext>& context,
                   int retries);
  // Hands on the pictures the context still holds back; it takes no packet
  // afterwards and is to be destroyed next.
  void drainContext();
  std::shared_ptr<ZRMVideoFrameContext> takeContext(int64_t stamp,
                                                    const std::shared_ptr<ZRMVideoFrameContext>& fallback);
  bool reCreateAndDecode(const shared_const_buffer& frame, const std::shared_ptr<ZRMVideoFrameContext>& context,
                         int retries);
  bool createConvertorIfNeed();
  void destroyContext(bool rebuild);
  void releaseAll();
  void giveUp();
  void announceFormat();
  int outputPixelFormat() const;
  const char* codecName() const;
  void buildDetailText(HXCodecCostTimeMetrix& m);
  void dumpInput(const shared_const_buffer& frame);

  // --- owner ---
  ZRMVideoDecoder* owner_;  // ownerLock_; cleared by destroy()
  mutable std::mutex ownerLock_;
  mutable int64_t lastUid_ = 0;  // ownerLock_; still logged after destroy()
  decode_thread_pool* pool_;
  std::shared_ptr<boost::asio::io_context> ioContext_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;

  // --- tasks ---
  std::mutex taskLock_;
  std::shared_future<int> lastTaskFuture_;  // taskLock_
  std::atomic<int32_t> pendingTasks_{0};
  std::atomic<int32_t> lastTaskId_{0};
  std::atomic<bool> finishing_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> lastFrameDecoded_{true};
  // Set when frames were dropped for a full queue: later non-key frames are
  // dropped too until a key frame gets through.
  std::atomic<bool> floodDropping_{false};
  std::atomic<uint32_t> floodDropCount_{0};
  std::atomic<bool> hasContext_{false};  // mirrors context_ != nullptr for callers
  bool poolCounted_ = false;             // this decoder counts as live in the pool

  // --- codec (strand) ---
  NALUnitSplitInfo splitInfo_;
  std::recursive_mutex contextLock_;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVFrame* decodedFrame_ = nullptr;
  int32_t codecId_ = 27;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t decoderFormat_ = -1;
  int32_t outputFormat_ = -1;
  int32_t failCount_ = 0;
  SwsContext* converter_ = nullptr;
  int32_t* hwTryList_ = nullptr;
  int32_t hwTryIndex_ = 0;
  VideoDecoderD3D* hwDecoder_ = nullptr;
  VideoDecoderD3D* parkedHwDecoder_ = nullptr;
  int64_t parkedTime_ = 0;
  int64_t lastOutputTime_ = 0;
  // The pictures' memory, reused: a slot the receiver still holds is passed
  // over, never overwritten under it. The hold ends (release) when the last
  // copy of the picture's bytes goes; the decoder reads it (acquire) before
  // reusing. A receiver keeps a picture or two (on screen, next to paint):
  // the pool grows to what it holds, up to kMaxOutputSlots, so that a
  // picture's memory is not allocated anew every frame. Past that a slot is
  // replaced in turn (the pool keeps its slots, so it stays small).
  struct OutputSlot {
    std::shared_ptr<std::vector<uint8_t>> bytes;
    std::shared_ptr<std::atomic<bool>> held;
  };
  static constexpr size_t kMaxOutputSlots = 4;
  OutputSlot& takeOutputSlot(size_t size);
  std::vector<OutputSlot> outputSlots_;
  // Frame contexts of the packets sent and not yet out as pictures, by the
  // stamp the packet carried.
  static constexpr size_t kMaxPicturesInFlight = 64;
  std::deque<std::pair<int64_t, std::shared_ptr<ZRMVideoFrameContext>>> inFlight_;
  int64_t nextPacketStamp_ = 0;
  uint32_t outputRingCounter_ = 0;
  std::FILE* dumpFile_ = nullptr;
  std::shared_ptr<HXCodecCostTimeMetrix> costMetrix_;
  std::atomic<int32_t> lastAvgFrameTimeCost_{-1};
};
