// Outgoing video session at 720p: the whole encode step of one frame
// through the session (hand-in, thinning, bitrate follow-up, libx264 encode,
// numbered hand-out), and the cost of a frame the session thins out before
// any encoder work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "support/log_capture.h"
#include "support/video_fixture.h"
#include "zrmkit/video/HXCodecMetrix.h"
#include "zrmkit/video/ZRMVideoSessionOut.h"

namespace {

class CountingDelegate : public ZRMVideoSessionOutDelegate {
 public:
  void outputVideoData(shared_const_buffer, std::shared_ptr<ZRMVideoFrameContext>, int16_t, int) override {
    frames.fetch_add(1, std::memory_order_release);
  }
  std::atomic<int> frames{0};
};

std::vector<std::shared_ptr<HXVideoImageBuffer>> makeFrames(int n) {
  std::vector<std::shared_ptr<HXVideoImageBuffer>> v;
  for (int i = 0; i < n; ++i) {
    auto img = std::make_shared<FFMpegVideoImageBuffer>(hxtest::makePatternBytes(1280, 720, AV_PIX_FMT_YUV420P, i));
    img->setImageSize(1280, 720);
    img->setPixelFormat(HXPixelFormat_YUV420P);
    v.push_back(img);
  }
  return v;
}

// 720p frames through the session as fast as the encoder takes them (each
// frame waits for room in the encoder's queue, so none is skipped): wall
// time per frame; the encoder's delayed output is drained at the end.
void BM_SessionEncodeStep720p(benchmark::State& state) {
  hxtest::LogCapture quiet;
  auto frames = makeFrames(30);
  auto session = ZRMVideoSessionOut::init(FFmpegVideoEncoderImplFactory);
  auto out = std::make_shared<CountingDelegate>();
  session->setDelegate(out);
  session->setUid(1);
  session->setVideoCodecCategory(VideoCodecCategory_H264);
  session->getEncoder()->setOutputSize(HXVideoSize{1280, 720});
  uint64_t ts = 0;
  size_t index = 0;
  auto step = [&] {
    auto encoder = session->getEncoder();
    while (encoder->getPendingTasks() > 1) std::this_thread::yield();
    session->suggestedBitrate = 1500;
    auto img = std::make_shared<FFMpegVideoImageBuffer>(
        static_cast<FFMpegVideoImageBuffer*>(frames[index++ % frames.size()].get())->buffer());
    img->setImageSize(1280, 720);
    img->setPixelFormat(HXPixelFormat_YUV420P);
    img->setTs(ts);
    ts += 33;
    session->processNewVideoCaptureData(img, std::make_shared<ZRMVideoFrameContext>());
  };
  for (int i = 0; i < 10; ++i) step();  // opening the encoder is not part of a step
  int64_t fed = 10;
  for (auto _ : state) {
    step();
    ++fed;
  }
  session->getEncoder()->flush(0, -1);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(fed - out->frames.load());
  session->handleEnterBackground();
}
BENCHMARK(BM_SessionEncodeStep720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame dropped by the frame-rate ladder (15 kbps: 3 of 30 fps pass).
void BM_SessionThinnedFrame720p(benchmark::State& state) {
  hxtest::LogCapture quiet;
  auto frames = makeFrames(1);
  auto session = ZRMVideoSessionOut::init(nullptr);
  auto out = std::make_shared<CountingDelegate>();
  session->setDelegate(out);
  // Output seen in the current second: no stall override, so nine frames
  // in ten end at the thinning counter (the tenth goes to an encoder
  // without implementation).
  session->getMetrix()->bitrate.add(1000);
  auto ctx = std::make_shared<ZRMVideoFrameContext>();
  for (auto _ : state) {
    session->suggestedBitrate = 15;
    session->processNewVideoCaptureData(frames[0], ctx);
  }
  session->handleEnterBackground();
}
BENCHMARK(BM_SessionThinnedFrame720p);

}  // namespace
