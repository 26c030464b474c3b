#include "screenrecorder/platform/linux/audio/capturemixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zrmkit/audio/ZRMAudioFilterAEC3.h"
#include "zrmkit/audio/ZRMAudioFilterRnnoise.h"
#include "zrmsdwan/utils/fn_log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// ---------------------------------------------------------------------------
// Signal and device queue
// ---------------------------------------------------------------------------

void CaptureDataSignal::notify() {
  { std::lock_guard<std::mutex> g(lock_); }
  cv_.notify_all();
}

void CaptureDataSignal::waitFor(int timeoutMs, const std::function<bool()>& pred) {
  std::unique_lock<std::mutex> g(lock_);
  cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
}

void CaptureReBuffer::write(const void* data, size_t length) {
  if (length == 0) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (length > capacity_) {
      // Only the newest bytes can stay.
      if (data) data = static_cast<const uint8_t*>(data) + (length - capacity_);
      length = capacity_;
    }
    if (bytes_.size() + length > capacity_) {
      const size_t drop = std::min(bytes_.size(), length);
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    const size_t at = bytes_.size();
    bytes_.resize(at + length, 0);
    if (data) std::memcpy(bytes_.data() + at, data, length);
    written_ = true;
    event_ = true;
  }
  if (signal_) signal_->notify();
}

size_t CaptureReBuffer::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return bytes_.size();
}

size_t CaptureReBuffer::read(void* out, size_t length) {
  std::lock_guard<std::mutex> g(lock_);
  const size_t n = std::min(length, bytes_.size());
  if (n > 0) {
    std::memcpy(out, bytes_.data(), n);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (bytes_.empty()) event_ = false;
  return n;
}

CaptureEndpoint::CaptureEndpoint(std::string n, bool capture, CaptureFormat f,
                                 std::shared_ptr<CaptureDataSignal> signal)
    : name(std::move(n)),
      isCapture(capture),
      format(f),
      // A cycle of a many-channel or high-rate device is larger than 9600
      // bytes; its queue holds two cycles so that the cycle can ever fill.
      buffer(std::move(signal),
             std::max(CaptureReBuffer::kCapacity, static_cast<size_t>(f.rate > 0 && f.channels > 0
                                                                          ? static_cast<int64_t>(f.rate) * f.channels *
                                                                                (f.bits / 8) * 40 / 1000
                                                                          : 0))) {
  channelMap = format.channels == 2 ? std::vector<int>{0, 1} : std::vector<int>{0};
}

// ---------------------------------------------------------------------------
// Microphone filters
// ---------------------------------------------------------------------------

namespace {

class MicrophoneFilterChain : public CaptureFilterChain {
 public:
  explicit MicrophoneFilterChain(int rate) : noise_(rate), echo_(rate) { echo_.enableAgc(true); }

  void filterCapture(char* block, int bytes) override {
    noise_.filterAudio(block, bytes);
    echo_.filterAudio(block, bytes);
  }
  void putReference(char* block, int bytes) override { echo_.putReferenceAudio(block, bytes, 0); }

 private:
  ZRMAudioFilterRnnoise noise_;
  ZRMAudioFilterAEC3 echo_;
};

}  // namespace

std::unique_ptr<CaptureFilterChain> makeMicrophoneFilters(int sampleRate) {
  return std::make_unique<MicrophoneFilterChain>(sampleRate);
}

// ---------------------------------------------------------------------------
// Mixer
// ---------------------------------------------------------------------------

CaptureMixer::~CaptureMixer() { reset(); }

void CaptureMixer::reset() {
  if (swr_) swr_free(&swr_);
  resampling_ = false;
  cycleFrames_ = 0;
  working_ = CaptureFormat{};
}

bool CaptureMixer::configure(CaptureFormat working, int targetRate, int targetChannels, bool resampling) {
  reset();
  if (working.rate <= 0 || working.channels <= 0 || targetRate <= 0 || targetChannels <= 0) return false;
  working_ = working;
  targetRate_ = targetRate;
  targetChannels_ = targetChannels;
  cycleFrames_ = targetRate / 1000 * 20;
  if (resampling) {
    AVChannelLayout outLayout, inLayout;
    av_channel_layout_default(&outLayout, targetChannels);
    av_channel_layout_default(&inLayout, working.channels);
    const int rc = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_S16, targetRate, &inLayout,
                                       AV_SAMPLE_FMT_S16, working.rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    if (rc < 0 || !swr_ || swr_init(swr_) < 0) {
      std::printf("swr_init failed\n");
      if (swr_) swr_free(&swr_);
      return false;
    }
    std::printf("swr_init success\n");
    resampling_ = true;
    cycleFrames_ = static_cast<int>(
        std::ceil(static_cast<double>(working.rate) / static_cast<double>(targetRate) * cycleFrames_));
  }
  return true;
}

bool CaptureMixer::ready(const std::vector<CaptureEndpoint*>& endpoints) const {
  if (endpoints.empty() || cycleFrames_ <= 0) return false;
  size_t minimum = 0;
  for (CaptureEndpoint* ep : endpoints) {
    const int frameBytes = ep->format.channels * (ep->format.bits / 8);
    const size_t frames = frameBytes > 0 ? ep->buffer.size() / static_cast<size_t>(frameBytes) : 0;
    if (frames < minimum || minimum == 0) minimum = frames;
    // Wait for new data from a device that holds too little.
    if (minimum < static_cast<size_t>(cycleFrames_) && frames > 0) ep->buffer.resetEvent();
  }
  return minimum >= static_cast<size_t>(cycleFrames_);
}

int CaptureMixer::mixOnce(const std::vector<CaptureEndpoint*>& endpoints, CaptureFilterChain* filters,
                          const std::function<void(char*, int)>& deliver) {
  const int n = cycleFrames_;
  if (n <= 0) return 0;
  channelBlocks_.clear();
  for (CaptureEndpoint* ep : endpoints) {
    const CaptureFormat& f = ep->format;
    const size_t bytes = static_cast<size_t>(f.channels) * static_cast<size_t>(f.bits) * static_cast<size_t>(n) / 8;
    block_.assign(bytes, 0);
    ep->buffer.read(block_.data(), bytes);
    // The filters work on mono 16-bit audio at the output rate.
    if (filters && f.bits == 16 && f.rate == targetRate_ && f.channels == 1) {
      if (ep->isCapture) {
        filters->filterCapture(reinterpret_cast<char*>(block_.data()), static_cast<int>(bytes));
      } else {
        filters->putReference(reinterpret_cast<char*>(block_.data()), static_cast<int>(bytes));
      }
    }
    for (int c : ep->channelMap) {
      std::vector<float> ch(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(i) * static_cast<size_t>(f.channels) + static_cast<size_t>(c);
        if (f.bits == 16) {
          int16_t s;
          std::memcpy(&s, block_.data() + at * 2, 2);
          ch[static_cast<size_t>(i)] = static_cast<float>(s) * (1.0f / 32768.0f);
        } else {
          float s;
          std::memcpy(&s, block_.data() + at * 4, 4);
          ch[static_cast<size_t>(i)] = s;
        }
      }
      channelBlocks_.push_back(std::move(ch));
    }
  }

  const int channels = working_.channels;
  mix_.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(n), 0.0f));
  if (static_cast<int>(channelBlocks_.size()) == channels) {
    for (int k = 0; k < channels; ++k) mix_[static_cast<size_t>(k)] = channelBlocks_[static_cast<size_t>(k)];
  } else {
    std::vector<bool> received(static_cast<size_t>(channels), false);
    for (const auto& blockCh : channelBlocks_) {
      const bool audible =
          std::any_of(blockCh.begin(), blockCh.end(), [](float x) { return std::fabs(x) > kSilence; });
      if (!audible) continue;
      for (int k = 0; k < channels; ++k) {
        auto& dst = mix_[static_cast<size_t>(k)];
        if (!received[static_cast<size_t>(k)]) {
          dst = blockCh;
          received[static_cast<size_t>(k)] = true;
        } else {
          for (int i = 0; i < n; ++i) dst[static_cast<size_t>(i)] += blockCh[static_cast<size_t>(i)];
        }
      }
    }
  }

  interleaved_.resize(static_cast<size_t>(n) * static_cast<size_t>(channels));
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < channels; ++k) {
      const double v = std::trunc(static_cast<double>(mix_[static_cast<size_t>(k)][static_cast<size_t>(i)]) * 32768.0);
      interleaved_[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(k)] =
          static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
  }

  if (!deliver) return 0;
  if (!resampling_) {
    const int bytes = static_cast<int>(interleaved_.size() * 2);
    deliver(reinterpret_cast<char*>(interleaved_.data()), bytes);
    return bytes;
  }
  const int bytes = convert(interleaved_.data(), n);
  if (bytes < 1) return 0;
  deliver(reinterpret_cast<char*>(resampled_.data()), bytes);
  return bytes;
}

int CaptureMixer::convert(const int16_t* in, int frames) {
  if (!swr_) return 0;
  const int64_t delay = swr_get_delay(swr_, working_.rate);
  const int out = static_cast<int>(
      std::ceil(static_cast<double>(delay + frames) * targetRate_ / static_cast<double>(working_.rate)));
  const int size = av_samples_get_buffer_size(nullptr, targetChannels_, out, AV_SAMPLE_FMT_S16, 0);
  if (size <= 0) return 0;
  resampled_.assign(static_cast<size_t>(size), 0);
  const int frameBytes = targetChannels_ * 2;
  uint8_t* dst = resampled_.data();
  const uint8_t* src = reinterpret_cast<const uint8_t*>(in);
  // One conversion per cycle; what the resampler holds back comes out with
  // the next block. Draining it with empty input would pad its filter as at
  // the end of a stream and put a click into every block.
  const int got = swr_convert(swr_, &dst, out, &src, frames);
  if (got < 0) return 0;
  const int total = got;
  return total * frameBytes;
}
