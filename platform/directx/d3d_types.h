#pragma once
// Stand-ins for the Direct3D, DXGI and COM types the surface decoders and
// their interop classes name. There is no Direct3D on this platform: the
// library never makes an object of these types; tests derive fakes from them.
#include <cstdint>
#include <cstring>
#include <utility>

using HRESULT = int32_t;
using ULONG = uint32_t;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Reference counting of COM objects.
struct IUnknown {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

struct ID3D11Device : IUnknown {};
struct ID3D11Texture2D : IUnknown {};
struct IDirect3DDevice9 : IUnknown {};
struct IDirect3DDevice9Ex : IDirect3DDevice9 {};
struct IDirect3DSurface9 : IUnknown {};
struct IDirect3DTexture9 : IUnknown {};

enum DXGI_FORMAT : int32_t {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  DXGI_FORMAT_NV12 = 103,
  DXGI_FORMAT_P010 = 104,
  DXGI_FORMAT_P016 = 105,
};

// Holds one reference to a COM object (the WRL ComPtr's rules).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }  // NOLINT: implicit like WRL's
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr o) {
    std::swap(p_, o.p_);
    return *this;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // QueryInterface: an empty pointer when the object is not a U.
  template <class U>
  ComPtr<U> As() const {
    return ComPtr<U>(dynamic_cast<U*>(p_));
  }

 private:
  T* p_ = nullptr;
};
