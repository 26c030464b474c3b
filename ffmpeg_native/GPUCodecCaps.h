#pragma once
// Which hardware encoder families this machine may try: display adapters by
// PCI vendor, and the vendor runtimes found by their sonames. Probed once per
// process; nothing is stored. Callers may switch families on or off later.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_native/HXVideoCodecTypes.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT GPUCodecCaps {
 public:
  // Loads shared libraries for the probe. The default loader only accepts a
  // plain soname (no path) and resolves it through the system library path.
  class Loader {
   public:
    virtual ~Loader() = default;
    virtual void* open(const char* soname) = 0;
    virtual void* symbol(void* handle, const char* name) = 0;
    virtual void close(void* handle) = 0;
  };

  // Where the probe looks. Tests point it at a fake PCI tree and loader.
  struct Environment {
    std::string pciDevicesDir = "/sys/bus/pci/devices";
    Loader* loader = nullptr;  // null: the system loader
  };

  static GPUCodecCaps& Instance();
  // The loader the probe uses by default.
  static std::unique_ptr<Loader> systemLoader();

  // A probe of the given environment (for tests and tools; production uses
  // Instance()).
  explicit GPUCodecCaps(const Environment& env);
  ~GPUCodecCaps();
  GPUCodecCaps(const GPUCodecCaps&) = delete;
  GPUCodecCaps& operator=(const GPUCodecCaps&) = delete;

  bool IsSupportCodec(EncoderType type) const;
  bool IsSupportCodec(int type) const { return IsSupportCodec(static_cast<EncoderType>(type)); }
  void EnableCodec(EncoderType type, VideoCodecCategory category);
  void DisableCodec(EncoderType type, VideoCodecCategory category);
  void DisalbeAllCodec();

  bool has_intel_gpu = false;
  bool has_amd_gpu = false;
  bool has_nvidia_gpu = false;
  bool nvenc_h264 = false;
  bool nvenc_hevc = false;

  static constexpr uint32_t kVendorIntel = 0x8086;
  static constexpr uint32_t kVendorAMD = 0x1002;
  static constexpr uint32_t kVendorNVIDIA = 0x10DE;

  // Runtime sonames.
  static constexpr const char* kAmfRuntime = "libamfrt64.so.1";
  static constexpr const char* kCudaRuntime = "libcuda.so.1";
  static constexpr const char* kNvencRuntime = "libnvidia-encode.so.1";

 private:
  struct CudaFunctions;
  struct NvencFunctions;

  bool Initialize();
  void Uninitialize();
  bool GetGPUList(std::vector<uint32_t>& list);
  bool CheckAMFEncode();
  bool CheckNVEncode();
  bool CheckNVEncode(void* cudaContext);
  bool CheckQSVEncode() { return true; }
  bool NVEncLoadLibrary();
  void NVEncUnloadLibrary();

  Environment env_;
  std::unique_ptr<Loader> ownLoader_;
  Loader* loader_;
  std::unique_ptr<CudaFunctions> cuda_;    // present only during the NVENC probe
  std::unique_ptr<NvencFunctions> nvenc_;  // present only during the NVENC probe
};
