#include "ffmpeg_native/hardware_surface_decoder/HXSurfaceInterop.h"

#include <atomic>

#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// Direct3D 11 interop

void* d3d11::SurfaceInterop::map(SurfaceType type, const HXPixelFormatEx& /*format*/, void* handle, int plane) {
  if (!handle || !texture_) return nullptr;
  if (type != SurfaceType_GLTexture || !resource_) return nullptr;
  const unsigned glTexture = *static_cast<const unsigned*>(handle);
  return resource_->map(texture_, slice_, glTexture, width_, height_, plane) ? handle : nullptr;
}

void d3d11::SurfaceInterop::unmap(void* handle) {
  if (handle && resource_) resource_->unmap(*static_cast<const unsigned*>(handle));
}

void d3d11::SurfaceInterop::set_hardware_surface_share_failed() {
  VideoSurfaceInterop::set_hardware_surface_share_failed();
  if (resource_ && !resource_->is_starting_close()) resource_->set_surface_map_failed();
}

void d3d11::SurfaceInterop::set_display_closing_in_uithread() {
  VideoSurfaceInterop::set_display_closing_in_uithread();
  if (resource_) resource_->set_is_starting_close_ui();
}

// ---------------------------------------------------------------------------
// Direct3D 9 interop

void* d3d9::SurfaceInterop::map(SurfaceType type, const HXPixelFormatEx& format, void* handle, int plane) {
  if (!handle || !surface_) return nullptr;
  if (type != SurfaceType_GLTexture || !resource_ || !format.isRGB()) return nullptr;
  const unsigned glTexture = *static_cast<const unsigned*>(handle);
  return resource_->map(surface_.Get(), glTexture, width_, height_, plane) ? handle : nullptr;
}

void d3d9::SurfaceInterop::unmap(void* handle) {
  if (handle && resource_) resource_->unmap(*static_cast<const unsigned*>(handle));
}

void d3d9::SurfaceInterop::set_hardware_surface_share_failed() {
  VideoSurfaceInterop::set_hardware_surface_share_failed();
  if (resource_ && !resource_->is_starting_close()) resource_->set_surface_map_failed();
}

void d3d9::SurfaceInterop::set_display_closing_in_uithread() {
  VideoSurfaceInterop::set_display_closing_in_uithread();
  if (resource_) resource_->set_is_starting_close_ui();
}

// ---------------------------------------------------------------------------
// Builders and registry

namespace {

constexpr int kTypes = 5;
const char* const kNames[kTypes] = {"CVSurfaceInterOpBuilder", "D3D11SurfaceInterOpBuilder",
                                    "D3D9SurfaceInterOpBuilder", "CUDASurfaceInterOpBuilder",
                                    "VAAPISurfaceInterOpBuilder"};
const char* const kTypeNames[kTypes] = {"INTEROP_CV", "INTEROP_D3D11", "INTEROP_D3D9", "INTEROP_CUDA",
                                        "INTEROP_VAAPI"};

// Written at client start-up, before any decoder exists; read afterwards.
std::atomic<HXSurfaceInterop::SurfaceInterOpBuilder*> gBuilders[kTypes] = {};

}  // namespace

const char* HXSurfaceInterop::requiredBuilderName(int type) {
  return type >= 0 && type < kTypes ? kNames[type] : "";
}

bool HXSurfaceInterop::set_creator(int type, SurfaceInterOpBuilder* builder) {
  if (type < 0 || type >= kTypes) return false;
  if (builder && builder->name() != kNames[type]) {
    HXLOGE("type %s builder should be %s", kTypeNames[type], kNames[type]);
    return false;
  }
  gBuilders[type].store(builder, std::memory_order_release);
  return true;
}

HXSurfaceInterop::SurfaceInterOpBuilder* HXSurfaceInterop::get_creator(int type) {
  if (type < 0 || type >= kTypes) return nullptr;
  return gBuilders[type].load(std::memory_order_acquire);
}

d3d11::InteropResource* HXSurfaceInterop::D3D11SurfaceInterOpBuilder::create(d3d11::InteropType type) {
  if (type == d3d11::InteropAuto || type == d3d11::InteropEGL) {
    if (d3d11::InteropResource* r = CreateInteropEGL()) return r;
  }
  if (type == d3d11::InteropAuto || type == d3d11::InteropGL) return CreateInteropGL();
  return nullptr;
}

d3d9::InteropResource* HXSurfaceInterop::D3D9SurfaceInterOpBuilder::create(IDirect3DDevice9* device,
                                                                          d3d9::InteropType type) {
  if (type == d3d9::InteropAuto || type == d3d9::InteropEGL) {
    const bool ex = device && dynamic_cast<IDirect3DDevice9Ex*>(device) != nullptr;
    HXLOGD("using D3D9Ex: %d", ex ? 1 : 0);
    if (!ex) {
      HXLOGW("IDirect3DDevice9Ex is required to share d3d resource. It's available in vista and later. d3d9 can not "
             "CreateTexture with shared handle");
    }
    if (d3d9::InteropResource* r = CreateInteropEGL(device)) return r;
  }
  if (type == d3d9::InteropAuto || type == d3d9::InteropGL) return CreateInteropGL(device);
  return nullptr;
}
