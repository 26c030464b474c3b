#include "zrmkit/video/ZRMVideoEncoder.h"

std::shared_ptr<ZRMVideoEncoder> ZRMVideoEncoder::init(ZRMVideoEncoderImplFactory factory) {
  std::shared_ptr<ZRMVideoEncoder> e(new ZRMVideoEncoder());
  if (factory != nullptr) e->impl_ = static_cast<ZRMVideoEncoderImpl*>(factory(e.get()));
  return e;
}

ZRMVideoEncoder::~ZRMVideoEncoder() {
  if (impl_ == nullptr) return;
  impl_->setStop(true);
  setDelegate(nullptr);
  impl_->destroy();
  impl_ = nullptr;
}

std::shared_ptr<ZRMVideoEncoderDelegate> ZRMVideoEncoder::getDelegate() const {
  std::lock_guard<std::mutex> g(delegateLock_);
  return delegate_;
}

void ZRMVideoEncoder::setDelegate(std::shared_ptr<ZRMVideoEncoderDelegate> d) {
  std::shared_ptr<ZRMVideoEncoderDelegate> previous;
  {
    std::lock_guard<std::mutex> g(delegateLock_);
    previous = std::move(delegate_);
    delegate_ = std::move(d);
  }
  // The previous delegate may be released here; its destructor can take the
  // encoder's own locks (an encoder thread takes them before delegateLock_),
  // so it must not run under delegateLock_.
}

bool ZRMVideoEncoder::setOutputSize(const HXVideoSize& size) {
  return impl_ != nullptr && impl_->setOutputSize(size.width, size.height);
}
bool ZRMVideoEncoder::setMaxBitRate(unsigned b) { return impl_ != nullptr && impl_->setMaxBitRate(b); }
void ZRMVideoEncoder::setAverageBitRate(unsigned b) {
  averageBitRate_ = b;
  if (impl_ != nullptr) impl_->setAverageBitRate(b);
}
void ZRMVideoEncoder::setExpectedFrameRate(unsigned fps) {
  expectedFrameRate_ = fps;
  if (impl_ == nullptr) return;
  impl_->setExpectedFrameRate(fps);
  frameRateHint_ = fps;
}
void ZRMVideoEncoder::setGopSize(int frames) {
  if (frames == gopSize_) return;
  gopSize_ = frames;
  if (impl_ != nullptr) impl_->setGopSize(frames);
}
int ZRMVideoEncoder::getVideoCodecCategory() { return impl_ != nullptr ? impl_->getVideoCodecCategory() : -1; }
bool ZRMVideoEncoder::setVideoCodecCategory(VideoCodecCategory c) {
  return impl_ != nullptr && impl_->setVideoCodecCategory(c);
}
ZRMPublicIndicator ZRMVideoEncoder::getCodecCostTimeMetrix() {
  return impl_ != nullptr ? impl_->getCodecCostTimeMetrix() : ZRMPublicIndicator();
}
void ZRMVideoEncoder::encode(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext> ctx) {
  if (impl_ != nullptr) impl_->encode(std::move(image), std::move(ctx));
}
void ZRMVideoEncoder::forceIFrame() {
  if (impl_ != nullptr) impl_->forceIFrame();
}
void ZRMVideoEncoder::handleEnterBackground() {
  if (impl_ != nullptr) impl_->setStop(true);
}
void ZRMVideoEncoder::handleEnterForeground() {
  if (impl_ == nullptr) return;
  impl_->invalidEncodeConfig();
  impl_->setStop(false);
}
VideoCodecSupport ZRMVideoEncoder::queryCodecSupport(VideoCodecCategory c) {
  return impl_ != nullptr ? impl_->queryCodecSupport(c) : VideoCodecSupport_None;
}
bool ZRMVideoEncoder::isHardwareAccelerated() { return impl_ != nullptr && impl_->isHardwareAccelerated(); }
void ZRMVideoEncoder::prepareEncodeContext(HXPixelFormat f, const HXVideoSize& s) {
  if (impl_ != nullptr) impl_->prepareEncodeContext(f, s);
}
std::string ZRMVideoEncoder::detailTimeCost() { return impl_ != nullptr ? impl_->detailTimeCost() : std::string(); }
int ZRMVideoEncoder::pendingFrameCnt() { return impl_ != nullptr ? impl_->pendingFrameCnt() : -1; }
void ZRMVideoEncoder::flush(int interval, int limit) {
  if (impl_ != nullptr) impl_->flush(interval, limit);
}
bool ZRMVideoEncoder::isReady() { return impl_ != nullptr && impl_->isReady(); }
bool ZRMVideoEncoder::setRateControlMethod(RateControlMethod m) {
  return impl_ != nullptr && impl_->setRateControlMethod(m);
}
RateControlMethod ZRMVideoEncoder::getRateControlMethod() {
  return impl_ != nullptr ? impl_->getRateControlMethod() : RateControlMethod_VBR;
}
bool ZRMVideoEncoder::setVideoContentType(VideoContentType t) { return impl_ != nullptr && impl_->setVideoContentType(t); }
VideoContentType ZRMVideoEncoder::getVideoContentType() {
  return impl_ != nullptr ? impl_->getVideoContentType() : VideoContentType_Normal;
}
bool ZRMVideoEncoder::SetMaxDelayTasks(int n) { return impl_ != nullptr && impl_->SetMaxDelayTasks(n); }
int ZRMVideoEncoder::getPendingTasks() { return impl_ != nullptr ? impl_->getPendingTasks() : 0; }
