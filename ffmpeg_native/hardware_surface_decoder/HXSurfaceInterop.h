#pragma once
// Surface interop: the registry of the client's interop builders, the
// per-decoder interop resources and the per-frame interops of the Direct3D 11
// and Direct3D 9 families. The library holds the contract (names, flags,
// forwarding); the actual sharing with the renderer is the client's, in its
// subclasses of the resources and builders.
#include <memory>
#include <string>

#include "ffmpeg_native/HXPixelFormat.h"
#include "ffmpeg_native/hardware_surface_decoder/VideoSurfaceInterop.h"
#include "platform/directx/d3d_types.h"
#include "zrmsdwan/utils/hx_export.h"

namespace d3d11 {

// 0 automatic (EGL first, then GL), 1 EGL, 2 GL.
enum InteropType : int32_t { InteropAuto = 0, InteropEGL = 1, InteropGL = 2 };

// One per decoder, shared by all its frames; the client derives its EGL and
// GL resources from it. Flags only go from clear to set.
class HX_EXPORT InteropResource {
 public:
  InteropResource() = default;
  InteropResource(const InteropResource&) = default;
  InteropResource& operator=(const InteropResource&) = default;
  virtual ~InteropResource() = default;

  static bool isSupported(int type) { return type >= 0 && type <= 2; }

  // The decoder texture's DXGI format as an own pixel format.
  virtual HXPixelFormatEx::PixelFormat format(DXGI_FORMAT dxgiFormat) = 0;
  // True when the GL texture now shows the surface.
  virtual bool map(ComPtr<ID3D11Texture2D> texture, int arrayIndex, unsigned glTexture, int width, int height,
                   int plane) = 0;
  virtual bool unmap(unsigned /*glTexture*/) { return true; }
  virtual void set_is_starting_close() { startingClose_ = true; }
  virtual void set_is_starting_close_ui() { startingCloseUi_ = true; }

  void setDevice(ComPtr<ID3D11Device> dev) { device_ = std::move(dev); }
  const ComPtr<ID3D11Device>& device() const { return device_; }
  bool get_surface_map_failed() const { return surfaceMapFailed_; }
  // Only while the decoder is not closing: a closing decoder's failures are
  // expected and must not switch its last frames to host copies.
  void set_surface_map_failed() {
    if (!startingClose_) surfaceMapFailed_ = true;
  }
  bool is_starting_close() const { return startingClose_; }
  bool is_starting_close_ui() const { return startingCloseUi_; }

 protected:
  int value1 = 0;  // for the subclasses
  int value2 = 0;

 private:
  ComPtr<ID3D11Device> device_;
  bool surfaceMapFailed_ = false;
  bool startingClose_ = false;
  bool startingCloseUi_ = false;
};

// One decoded frame in a slice of the decoder's texture array.
class HX_EXPORT SurfaceInterop : public VideoSurfaceInterop {
 public:
  explicit SurfaceInterop(std::shared_ptr<InteropResource> resource) : resource_(std::move(resource)) {}
  ~SurfaceInterop() override = default;

  void* map(SurfaceType type, const HXPixelFormatEx& format, void* handle, int plane) override;
  void unmap(void* handle) override;
  void set_hardware_surface_share_failed() override;
  void set_display_closing_in_uithread() override;

  void setSurface(ComPtr<ID3D11Texture2D> texture, int arraySlice, int width, int height) {
    texture_ = std::move(texture);
    slice_ = arraySlice;
    width_ = width;
    height_ = height;
  }
  const std::shared_ptr<InteropResource>& resource() const { return resource_; }

 private:
  ComPtr<ID3D11Texture2D> texture_;
  int slice_ = 0;
  std::shared_ptr<InteropResource> resource_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace d3d11

namespace d3d9 {

enum InteropType : int32_t { InteropAuto = 0, InteropEGL = 1, InteropGL = 2 };

class HX_EXPORT InteropResource {
 public:
  explicit InteropResource(ComPtr<IDirect3DDevice9> device) : device_(std::move(device)) {}
  InteropResource(const InteropResource&) = default;
  InteropResource& operator=(const InteropResource&) = default;
  virtual ~InteropResource() = default;

  static bool isSupported(int type) { return type >= 0 && type <= 2; }

  virtual bool map(IDirect3DSurface9* surface, unsigned glTexture, int width, int height, int plane) = 0;
  virtual bool unmap(unsigned /*glTexture*/) { return true; }
  virtual void set_is_starting_close() { startingClose_ = true; }
  virtual void set_is_starting_close_ui() { startingCloseUi_ = true; }

  const ComPtr<IDirect3DDevice9>& device() const { return device_; }
  bool get_surface_map_failed() const { return surfaceMapFailed_; }
  void set_surface_map_failed() {
    if (!startingClose_) surfaceMapFailed_ = true;
  }
  bool is_starting_close() const { return startingClose_; }
  bool is_starting_close_ui() const { return startingCloseUi_; }

 protected:
  // Releases the shared surface, then the shared texture; keeps the device.
  void releaseDX() {
    sharedSurface.Reset();
    sharedTexture.Reset();
  }
  ComPtr<IDirect3DTexture9> sharedTexture;
  ComPtr<IDirect3DSurface9> sharedSurface;
  int value1 = 0;
  int value2 = 0;

 private:
  ComPtr<IDirect3DDevice9> device_;
  bool surfaceMapFailed_ = false;
  bool startingClose_ = false;
  bool startingCloseUi_ = false;
};

class HX_EXPORT SurfaceInterop : public VideoSurfaceInterop {
 public:
  explicit SurfaceInterop(std::shared_ptr<InteropResource> resource) : resource_(std::move(resource)) {}
  ~SurfaceInterop() override = default;

  // Shared Direct3D 9 textures are RGB: other formats are not mapped.
  void* map(SurfaceType type, const HXPixelFormatEx& format, void* handle, int plane) override;
  void unmap(void* handle) override;
  void set_hardware_surface_share_failed() override;
  void set_display_closing_in_uithread() override;

  void setSurface(ComPtr<IDirect3DSurface9> surface, int width, int height) {
    surface_ = std::move(surface);
    width_ = width;
    height_ = height;
  }
  const std::shared_ptr<InteropResource>& resource() const { return resource_; }

 private:
  ComPtr<IDirect3DSurface9> surface_;
  std::shared_ptr<InteropResource> resource_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace d3d9

namespace HXSurfaceInterop {

enum Type : int32_t {
  INTEROP_CV = 0,
  INTEROP_D3D11 = 1,
  INTEROP_D3D9 = 2,
  INTEROP_CUDA = 3,
  INTEROP_VAAPI = 4,
};

// The name a builder of each type must report.
HX_EXPORT const char* requiredBuilderName(int type);

class HX_EXPORT SurfaceInterOpBuilder {
 public:
  virtual VideoSurfaceInterop* build() { return nullptr; }
  virtual std::string name() const = 0;
  virtual ~SurfaceInterOpBuilder() = default;
};

class HX_EXPORT D3D11SurfaceInterOpBuilder : public SurfaceInterOpBuilder {
 public:
  VideoSurfaceInterop* build() override { return nullptr; }
  std::string name() const override { return "D3D11SurfaceInterOpBuilder"; }
  ~D3D11SurfaceInterOpBuilder() override = default;
  // Automatic tries EGL, then GL; EGL never falls back to GL; GL never tries EGL.
  virtual d3d11::InteropResource* create(d3d11::InteropType type);
  virtual d3d11::InteropResource* CreateInteropGL() = 0;
  virtual d3d11::InteropResource* CreateInteropEGL() { return nullptr; }
  virtual std::shared_ptr<d3d11::SurfaceInterop> build(std::shared_ptr<d3d11::InteropResource> resource) {
    return std::make_shared<d3d11::SurfaceInterop>(std::move(resource));
  }
};

class HX_EXPORT D3D9SurfaceInterOpBuilder : public SurfaceInterOpBuilder {
 public:
  VideoSurfaceInterop* build() override { return nullptr; }
  std::string name() const override { return "D3D9SurfaceInterOpBuilder"; }
  ~D3D9SurfaceInterOpBuilder() override = default;
  virtual d3d9::InteropResource* create(IDirect3DDevice9* device, d3d9::InteropType type);
  virtual d3d9::InteropResource* CreateInteropGL(IDirect3DDevice9* device) = 0;
  virtual d3d9::InteropResource* CreateInteropEGL(IDirect3DDevice9* /*device*/) { return nullptr; }
  virtual std::shared_ptr<d3d9::SurfaceInterop> build(std::shared_ptr<d3d9::InteropResource> resource) {
    return std::make_shared<d3d9::SurfaceInterop>(std::move(resource));
  }
};

// Registers (or, with null, clears) the builder of a type. Refused for a
// type outside 0..4 and for a builder that does not report its type's name.
// The builder must outlive every decoder.
HX_EXPORT bool set_creator(int type, SurfaceInterOpBuilder* builder);
// The registered builder; null when none or for an unknown type.
HX_EXPORT SurfaceInterOpBuilder* get_creator(int type);

}  // namespace HXSurfaceInterop
