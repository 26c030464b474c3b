// The window helper's services that ask the media library's screen front:
// the library's id of the class window's screen and one-shot grabs.
#include <QScreen>

#include "platform/log4z/log4z.h"
#include "qorclass/utils/QLWindowHelper.h"
#include "screenrecorder/screengrabprotocol.h"

int QLWindowHelper::mainClassWinScreenId(const std::vector<int>& ids, const std::vector<std::string>& names) const {
  for (size_t i = 0; i < names.size() && i < ids.size(); ++i) {
    const QScreen* screen = mainClassWin_ ? mainClassWin_->screen() : nullptr;
    const std::string name = screen ? screen->name().toStdString() : std::string();
    LOGFMTD("mainClassName: %s", name.c_str());
    if (name == names[i]) return ids[i];
  }
  return -1;
}

QImage QLWindowHelper::grabImage(int mode, int id) {
  HXGrabbedImage* grabbed = nullptr;
  if (mode == 0) grabbed = ScreenGrabProtocol::GrabWindow(id);
  else if (mode == 1) grabbed = ScreenGrabProtocol::GrabScreen(id);
  if (!grabbed) return QImage();
  QImage image;
  if (grabbed->pixels && grabbed->width > 0 && grabbed->height > 0)
    // X pictures carry no alpha worth keeping: opaque BGRA rows.
    image = QImage(grabbed->pixels, grabbed->width, grabbed->height, grabbed->stride, QImage::Format_RGB32).copy();
  ScreenGrabProtocol::FreeImage(grabbed);
  return image;
}
