#include "screenrecorder/platform/linux/screen/screencapturemanager.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "screenrecorder/platform/linux/screen/screencapturedx.h"
#include "screenrecorder/platform/linux/screen/screencapturegdi.h"
#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

struct CaptureManagerState {
  std::mutex lock;
  std::shared_ptr<ScreenCaptureBase> dx;                        // lock
  std::shared_ptr<ScreenCaptureBase> desktop_gdi;               // lock
  std::map<WindowHandle, std::shared_ptr<ScreenCaptureBase>> windows;  // lock
  std::map<const ScreenCaptureBase*, int> holders;              // lock: sessions holding each capturer
};

CaptureManagerState& CaptureManager() {
  static CaptureManagerState state;
  return state;
}

std::mutex gCaptureManagerSupportLock;
int gCaptureManagerSupport = -1;  // gCaptureManagerSupportLock; -1 not asked yet

std::shared_ptr<ScreenCaptureBase> CaptureManagerHandOut(CaptureManagerState& s,
                                                         const std::shared_ptr<ScreenCaptureBase>& c) {
  ++s.holders[c.get()];
  return c;
}

}  // namespace

bool ScreenCaptureManager::IsDuplicationSupported() {
  std::lock_guard<std::mutex> g(gCaptureManagerSupportLock);
  if (gCaptureManagerSupport < 0) {
    XConnection conn;
    int a = 0;
    int b = 0;
    gCaptureManagerSupport = conn.display() && XShmQueryExtension(conn.display()) &&
                                     XDamageQueryExtension(conn.display(), &a, &b) &&
                                     XFixesQueryExtension(conn.display(), &a, &b)
                                 ? 1
                                 : 0;
  }
  return gCaptureManagerSupport == 1;
}

void ScreenCaptureManager::ResetDuplicationSupportForTest() {
  std::lock_guard<std::mutex> g(gCaptureManagerSupportLock);
  gCaptureManagerSupport = -1;
}

int ScreenCaptureManager::HoldersForTest(const ScreenCaptureBase* capturer) {
  auto& s = CaptureManager();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.holders.find(capturer);
  return it == s.holders.end() ? 0 : it->second;
}

std::shared_ptr<ScreenCaptureBase> ScreenCaptureManager::GetNew(int preference, ScreenSource* source) {
  if (!source) return nullptr;
  auto& s = CaptureManager();
  std::lock_guard<std::mutex> g(s.lock);
  HXLOGI("mode: %d, title: %s, fps: %d", static_cast<int>(source->type), source->title.c_str(), source->frame_rate);
  if (source->IsWindowSource()) {
    auto it = s.windows.find(source->window);
    if (it != s.windows.end()) {
      HXLOGI("get gdi capture - title: %s, capturer: %p", source->title.c_str(), static_cast<void*>(it->second.get()));
      return CaptureManagerHandOut(s, it->second);
    }
    auto capturer = std::make_shared<ScreenCaptureGDI>();
    if (!capturer->Create(*source)) return nullptr;
    HXLOGI("create gdi capture - title: %s, capturer: %p", source->title.c_str(), static_cast<void*>(capturer.get()));
    s.windows[source->window] = capturer;
    return CaptureManagerHandOut(s, capturer);
  }
  const int type = ReadCaptureType();
  bool fast = false;
  if (type == 1) {
    fast = true;
  } else if (type == 0) {
    fast = IsWindows10OrGreater() && IsDuplicationSupported() && preference != 2;
  } else if (type != 2) {
    return nullptr;
  }
  if (fast) {
    if (s.dx) {
      HXLOGI("get dx capture - capturer: %p", static_cast<void*>(s.dx.get()));
      return CaptureManagerHandOut(s, s.dx);
    }
    auto capturer = std::make_shared<ScreenCaptureDX>();
    if (!capturer->Create(*source)) return nullptr;
    HXLOGI("create dx capture - capturer: %p", static_cast<void*>(capturer.get()));
    s.dx = capturer;
    return CaptureManagerHandOut(s, capturer);
  }
  if (s.desktop_gdi) {
    HXLOGI("get desktop mode gdi capture - capturer: %p", static_cast<void*>(s.desktop_gdi.get()));
    return CaptureManagerHandOut(s, s.desktop_gdi);
  }
  auto capturer = std::make_shared<ScreenCaptureGDI>();
  if (!capturer->Create(*source)) return nullptr;
  HXLOGI("create desktop mode gdi capture - capturer: %p", static_cast<void*>(capturer.get()));
  s.desktop_gdi = capturer;
  return CaptureManagerHandOut(s, capturer);
}

int ScreenCaptureManager::Release(std::shared_ptr<ScreenCaptureBase>& capturer, ScreenSource* source) {
  if (!capturer || !source) return 0;
  auto& s = CaptureManager();
  std::shared_ptr<ScreenCaptureBase> last;  // destroyed after the lock is released
  int remain = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.holders.find(capturer.get());
    const int held = it == s.holders.end() ? 0 : it->second;
    remain = held > 0 ? held - 1 : 0;
    HXLOGI("decrease screen capture ref count - remain: %d, capturer: %p, type: %d, source: %s", remain,
           static_cast<void*>(capturer.get()), capturer->GetType(), source->ToString().c_str());
    if (held <= 1) {
      if (it != s.holders.end()) s.holders.erase(it);
      if (s.dx == capturer) {
        last = std::move(s.dx);
      } else if (s.desktop_gdi == capturer) {
        last = std::move(s.desktop_gdi);
      } else {
        for (auto w = s.windows.begin(); w != s.windows.end(); ++w) {
          if (w->second == capturer) {
            last = std::move(w->second);
            s.windows.erase(w);
            break;
          }
        }
      }
    } else {
      it->second = remain;
    }
    capturer.reset();
  }
  return remain;
}
