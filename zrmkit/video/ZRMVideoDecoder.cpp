#include "zrmkit/video/ZRMVideoDecoder.h"

std::shared_ptr<ZRMVideoDecoder> ZRMVideoDecoder::init(ZRMVideoDecoderImplFactory factory) {
  std::shared_ptr<ZRMVideoDecoder> d(new ZRMVideoDecoder());
  if (factory != nullptr) d->impl_ = static_cast<ZRMVideoDecoderImpl*>(factory(d.get()));
  return d;
}

ZRMVideoDecoder::~ZRMVideoDecoder() {
  if (impl_ == nullptr) return;
  impl_->setStop(true);
  impl_->destroy();
  impl_ = nullptr;
}

std::shared_ptr<ZRMVideoDecoderDelegate> ZRMVideoDecoder::getDelegate() const {
  std::lock_guard<std::mutex> g(lock_);
  return delegate_;
}

void ZRMVideoDecoder::setDelegate(std::shared_ptr<ZRMVideoDecoderDelegate> d) {
  std::lock_guard<std::mutex> g(lock_);
  delegate_ = std::move(d);
}

int64_t ZRMVideoDecoder::getUid() const {
  std::lock_guard<std::mutex> g(lock_);
  return uid_;
}

void ZRMVideoDecoder::setUid(int64_t uid) {
  std::lock_guard<std::mutex> g(lock_);
  uid_ = uid;
}

void ZRMVideoDecoder::decode(shared_const_buffer frame, std::shared_ptr<ZRMVideoFrameContext> context) {
  if (impl_ != nullptr) impl_->decode(std::move(frame), std::move(context));
}
void ZRMVideoDecoder::invalidate() {
  if (impl_ != nullptr) impl_->invalidate();
}
void ZRMVideoDecoder::setStop(bool stop) {
  if (impl_ != nullptr) impl_->setStop(stop);
}
bool ZRMVideoDecoder::isLastFrameDecoded() { return impl_ == nullptr || impl_->isLastFrameDecoded(); }
std::string ZRMVideoDecoder::detailTimeCost() { return impl_ != nullptr ? impl_->detailTimeCost() : std::string(); }
int32_t ZRMVideoDecoder::lastAvgFrameTimeCost() { return impl_ != nullptr ? impl_->lastAvgFrameTimeCost() : -1; }
ZRMPublicIndicator ZRMVideoDecoder::getCodecCostTimeMetrix() {
  return impl_ != nullptr ? impl_->getCodecCostTimeMetrix() : ZRMPublicIndicator();
}
VideoCodecSupport ZRMVideoDecoder::queryCodecSupport(VideoCodecCategory category) {
  return impl_ != nullptr ? impl_->queryCodecSupport(category) : VideoCodecSupport{};
}
VideoDecoderHardwareAcceleratedLevel ZRMVideoDecoder::isHardwareAccelerated() {
  return impl_ != nullptr ? impl_->isHardwareAccelerated() : VideoDecoderHardwareAccelerated_None;
}
