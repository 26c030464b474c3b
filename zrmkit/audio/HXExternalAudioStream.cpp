#include "zrmkit/audio/HXExternalAudioStream.h"

namespace {
std::atomic<int32_t> ex_stream_idx{1};
}

HXExternalAudioStream::HXExternalAudioStream(int outRate, int inRate, int inChannels,
                                             HXExternalAudioStreamImplFactory factory)
    : outRate_(outRate),
      inRate_(inRate),
      inChannels_(inChannels),
      ring_((2 * outRate / 10) * 100),
      impl_(factory ? factory(this) : nullptr),
      streamIndex_(ex_stream_idx.fetch_add(1)) {
  ring_.setSampleRate(outRate);
}

HXExternalAudioStream::~HXExternalAudioStream() { destroySelf(); }

void HXExternalAudioStream::destroySelf() { impl_.reset(); }

unsigned HXExternalAudioStream::inputDurationByByteSize(unsigned bytes) const {
  if (inChannels_ < 1 || inRate_ < 1) return 0;
  return bytes / 2 / static_cast<unsigned>(inChannels_) * 1000 / static_cast<unsigned>(inRate_);
}

bool HXExternalAudioStream::append(const uint8_t* data, unsigned len) {
  std::lock_guard<std::mutex> g(implLock_);
  if (!isValid() || !data || outRate_ < 1) return false;
  const int free = ring_.get_buffer_size() - ring_.availableDataSize();
  // Milliseconds of room, less 5, against milliseconds of input.
  const long long roomMs = static_cast<long long>(free / 2) * 1000 / outRate_ - 5;
  if (roomMs < static_cast<long long>(inputDurationByByteSize(len))) return false;
  if (!impl_->resample_inited()) {
    impl_->make_sure_buffer_size(static_cast<unsigned>(ring_.get_buffer_size()));
    impl_->init_resample(outRate_, 1, inRate_, inChannels_);
  }
  const unsigned n = impl_->resample(static_cast<unsigned>(free), data, len);
  impl_->applyVolume();
  if (n == 0) return true;  // nothing produced yet (or no resampler): nothing to store
  const char* out = impl_->getBufferPtr();
  if (!out) return false;
  // The ring keeps one byte free; a block it refuses is reported, not lost silently.
  return ring_.putData(out, static_cast<int>(n));
}

bool HXExternalAudioStream::getData(char* out, unsigned len) {
  if (!out) return false;
  return ring_.getData(out, static_cast<int>(len)) == 1;
}

bool HXExternalAudioStream::setVolume(float volume) {
  std::lock_guard<std::mutex> g(implLock_);
  return impl_ && impl_->setVolume(volume);
}

void HXExternalAudioStream::clean() {
  std::lock_guard<std::mutex> g(implLock_);
  ring_.clean();
  if (impl_) impl_->clean();
}

void HXExternalAudioStream::close() {
  std::lock_guard<std::mutex> g(implLock_);
  if (impl_) impl_->close();
}

bool HXExternalAudioStream::isValid() { return impl_ && impl_->isValid(); }
