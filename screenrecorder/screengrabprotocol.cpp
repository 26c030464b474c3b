#include "screenrecorder/screengrabprotocol.h"

#include <cstring>
#include <memory>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "screenrecorder/platform/linux/screen/imagefile.h"
#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/screen/screencaptureimpl.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

void* GrabProtocolPtr(int id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

std::shared_ptr<HXVideoImageBuffer> GrabProtocolImage(bool isWindow, int id) {
  auto session = std::make_shared<ScreenCaptureImpl>(nullptr);
  const bool selected =
      isWindow ? session->SelectWindow(static_cast<WindowHandle>(static_cast<uint32_t>(id))) : session->SelectScreen(id);
  if (!selected) {
    HXLOG_AS(4, "GrabImage", "select target failed - window: %d, id: %p", isWindow ? 1 : 0, GrabProtocolPtr(id));
    return nullptr;
  }
  // One picture never starts the fast capturer.
  session->setCapturerPreference(2);
  const HXPixelFormat bgra = HXPixelFormat_BGRA;
  session->setOutputPixelFormat(&bgra);
  session->setCaptureFrameRate(1);
  if (!session->createCaptureSession()) {
    HXLOG_AS(4, "GrabImage", "grab image failed - window: %d, id: %p", isWindow ? 1 : 0, GrabProtocolPtr(id));
    return nullptr;
  }
  const auto size = session->getCaptureVideoSize();
  session->setCaptureVideoSize(size.first, size.second);
  std::shared_ptr<HXVideoImageBuffer> frame;
  if (!session->Grab(frame) || !frame) {
    HXLOG_AS(4, "GrabImage", "grab image failed - window: %d, id: %p", isWindow ? 1 : 0, GrabProtocolPtr(id));
    return nullptr;
  }
  return frame;
}

HXGrabbedImage* GrabProtocolToImage(const std::shared_ptr<HXVideoImageBuffer>& frame) {
  if (!frame) return nullptr;
  const HXVideoSize size = frame->getImageSize();
  if (size.width <= 0 || size.height <= 0 ||
      frame->getRawBufferSize() != static_cast<unsigned>(size.width) * static_cast<unsigned>(size.height) * 4) {
    return nullptr;
  }
  auto* image = new HXGrabbedImage;
  image->width = size.width;
  image->height = size.height;
  image->stride = size.width * 4;
  image->pixels = new uint8_t[frame->getRawBufferSize()];
  std::memcpy(image->pixels, frame->getRawBuffer(), frame->getRawBufferSize());
  return image;
}

bool GrabProtocolToFile(const std::string& path, bool isWindow, int id) {
  auto frame = GrabProtocolImage(isWindow, id);
  if (!frame) return false;
  const HXVideoSize size = frame->getImageSize();
  if (!SaveImageFile(path, size, size, frame->getRawBuffer())) {
    HXLOG_AS(4, "GrabImageToFile", "path: %s, window: %d, id: %lld", path.c_str(), isWindow ? 1 : 0,
             static_cast<long long>(id));
    return false;
  }
  return true;
}

}  // namespace

bool ScreenGrabProtocol::GetScreens(std::vector<int>& ids, std::vector<std::string>& names) {
  std::vector<SourceEntry> entries;
  if (!GetScreenList(&entries) || entries.empty()) return false;
  for (const auto& e : entries) {
    ids.push_back(e.id);
    names.push_back(e.name);
  }
  return true;
}

bool ScreenGrabProtocol::GetWindows(std::vector<int>& ids, std::vector<std::string>& names) {
  std::vector<SourceEntry> entries;
  if (!GetWindowList(entries) || entries.empty()) return false;
  for (const auto& e : entries) {
    ids.push_back(e.id);
    names.push_back(e.name);
  }
  return true;
}

bool ScreenGrabProtocol::WindowExists(int id) {
  return id > 0 && IsWindowExists(static_cast<WindowHandle>(static_cast<unsigned int>(id)));
}

HXGrabbedImage* ScreenGrabProtocol::GrabScreen(int id) { return GrabProtocolToImage(GrabProtocolImage(false, id)); }

HXGrabbedImage* ScreenGrabProtocol::GrabWindow(int id) { return GrabProtocolToImage(GrabProtocolImage(true, id)); }

void ScreenGrabProtocol::FreeImage(HXGrabbedImage* image) {
  if (!image) return;
  delete[] image->pixels;
  delete image;
}

bool ScreenGrabProtocol::GrabScreen(const std::string& path, int id) { return GrabProtocolToFile(path, false, id); }

bool ScreenGrabProtocol::GrabWindow(const std::string& path, int id) { return GrabProtocolToFile(path, true, id); }
