#include "ffmpeg_native/hardware_surface_decoder/HXHardwareVideoImageBuffer.h"

#include "zrmsdwan/utils/fn_log.h"

HXHardwareVideoImageBuffer::HXHardwareVideoImageBuffer(const HXVideoSize& size, const HXPixelFormatEx& format)
    : format_(format), size_(size) {
  const size_t n = static_cast<size_t>(format_.planeCount());
  pitches_.assign(n, 0);
  planes_.assign(n, nullptr);
  // Nothing to give back: the surface belongs to the decoder.
  markReleased();
}

HXHardwareVideoImageBuffer::~HXHardwareVideoImageBuffer() { releaseOrFreeBuf(); }

uint64_t HXHardwareVideoImageBuffer::getTs() const { return static_cast<uint64_t>(timestamp_ * 1000.0); }

int HXHardwareVideoImageBuffer::channelCount() const {
  return format_.pixelFormat() == HXPixelFormatEx::Format_Invalid ? 0 : format_.channels();
}

bool HXHardwareVideoImageBuffer::planeInRange(int plane) const {
  if (plane >= 0 && plane < planeCount()) return true;
  HXLOGW("Invalid plane! Valid range is [0, %d)", planeCount());
  return false;
}

uint8_t* HXHardwareVideoImageBuffer::bits(int plane) {
  return planeInRange(plane) ? planes_[static_cast<size_t>(plane)] : nullptr;
}

const uint8_t* HXHardwareVideoImageBuffer::constBits(int plane) const {
  return planeInRange(plane) ? planes_[static_cast<size_t>(plane)] : nullptr;
}

int HXHardwareVideoImageBuffer::bytesPerLine(int plane) const {
  return planeInRange(plane) ? pitches_[static_cast<size_t>(plane)] : 0;
}

void HXHardwareVideoImageBuffer::setBits(uint8_t* p, int plane) {
  if (planeInRange(plane)) planes_[static_cast<size_t>(plane)] = p;
}

void HXHardwareVideoImageBuffer::setBytesPerLine(int pitch, int plane) {
  if (planeInRange(plane)) pitches_[static_cast<size_t>(plane)] = pitch;
}

void HXHardwareVideoImageBuffer::setBytesPerLine(const int* pitches) {
  if (pitches == nullptr) return;
  for (size_t i = 0; i < pitches_.size(); ++i) pitches_[i] = pitches[i];
}

void HXHardwareVideoImageBuffer::setBytesPerLine(const std::vector<int>& pitches) {
  pitches_ = pitches;
  if (pitches_.size() < static_cast<size_t>(planeCount())) pitches_.resize(static_cast<size_t>(planeCount()), 0);
}

float HXHardwareVideoImageBuffer::displayAspectRatio() const {
  if (aspect_ > 0) return aspect_;
  if (size_.width > 0 && size_.height > 0) return static_cast<float>(size_.width) / static_cast<float>(size_.height);
  return 0;
}

void* HXHardwareVideoImageBuffer::map(SurfaceType type, void* handle, const HXPixelFormatEx& format, int plane) {
  // plane == planeCount passes: interops may map a whole-surface view there.
  if (!interop_ || plane > planeCount()) return nullptr;
  return interop_->map(type, format, handle, plane);
}

void HXHardwareVideoImageBuffer::unmap(void* handle) {
  if (interop_) interop_->unmap(handle);
}

void* HXHardwareVideoImageBuffer::createInteropHandle(void* handle, SurfaceType type, int plane) {
  if (!interop_ || plane > planeCount()) return nullptr;
  const int w = plane > 0 ? format_.chromaWidth(size_.width) : size_.width;
  const int h = plane != 0 ? format_.chromaHeight(size_.height) : size_.height;
  return interop_->createHandle(handle, type, format_, plane, w, h);
}
