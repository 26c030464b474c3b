#include "ffmpeg_native/GPUCodecCaps.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ffmpeg_native/platform/nvenc_api.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Resolves plain sonames through the system library path only: a name with a
// path separator (relative or absolute) is refused, so the probe can never
// load a library from the working directory.
class SystemLoader : public GPUCodecCaps::Loader {
 public:
  void* open(const char* soname) override {
    if (soname == nullptr || std::strchr(soname, '/') != nullptr) {
      HXLOG_AS(4, "GPUCodecCaps::load", "refusing to load %s: not a plain soname", soname ? soname : "(null)");
      return nullptr;
    }
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  }
  void* symbol(void* handle, const char* name) override { return dlsym(handle, name); }
  void close(void* handle) override {
    if (handle != nullptr) dlclose(handle);
  }
};

template <typename F>
F sym(GPUCodecCaps::Loader* l, void* h, const char* name) {
  return reinterpret_cast<F>(l->symbol(h, name));
}

// Hex text of a sysfs attribute ("0x8086\n"); 0 when unreadable.
uint32_t readHex(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s;
  if (!(in >> s)) return 0;
  try {
    return static_cast<uint32_t>(std::stoul(s, nullptr, 16));
  } catch (...) {
    return 0;
  }
}

}  // namespace

struct GPUCodecCaps::CudaFunctions {
  void* lib = nullptr;
  nvapi::tcuInit cuInit = nullptr;
  nvapi::tcuDeviceGetCount cuDeviceGetCount = nullptr;
  nvapi::tcuDeviceGet cuDeviceGet = nullptr;
  nvapi::tcuDeviceGetName cuDeviceGetName = nullptr;
  nvapi::tcuCtxCreate cuCtxCreate = nullptr;
  nvapi::tcuCtxPopCurrent cuCtxPopCurrent = nullptr;
  nvapi::tcuCtxDestroy cuCtxDestroy = nullptr;
};

struct GPUCodecCaps::NvencFunctions {
  void* lib = nullptr;
  nvapi::tNvEncodeAPICreateInstance createInstance = nullptr;
  nvapi::tNvEncodeAPIGetMaxSupportedVersion getMaxSupportedVersion = nullptr;
  nvapi::FunctionList list{};
};

std::unique_ptr<GPUCodecCaps::Loader> GPUCodecCaps::systemLoader() { return std::make_unique<SystemLoader>(); }

GPUCodecCaps& GPUCodecCaps::Instance() {
  static GPUCodecCaps caps{Environment{}};
  return caps;
}

GPUCodecCaps::GPUCodecCaps(const Environment& env) : env_(env) {
  if (env_.loader != nullptr) {
    loader_ = env_.loader;
  } else {
    ownLoader_ = systemLoader();
    loader_ = ownLoader_.get();
  }
  const int64_t start = ZRMClock::steadyMs();
  Initialize();
  HXLOGI("Initialize duration: %lldms", static_cast<long long>(ZRMClock::steadyMs() - start));
}

GPUCodecCaps::~GPUCodecCaps() { Uninitialize(); }

void GPUCodecCaps::Uninitialize() {
  has_intel_gpu = has_amd_gpu = has_nvidia_gpu = false;
  nvenc_h264 = nvenc_hevc = false;
}

bool GPUCodecCaps::Initialize() {
  std::vector<uint32_t> gpus;
  if (!GetGPUList(gpus)) return false;
  auto has = [&](uint32_t v) { return std::find(gpus.begin(), gpus.end(), v) != gpus.end(); };
  has_intel_gpu = has(kVendorIntel) && CheckQSVEncode();
  has_amd_gpu = has(kVendorAMD);
  if (has_amd_gpu) has_amd_gpu = CheckAMFEncode();
  has_nvidia_gpu = has(kVendorNVIDIA);
  if (has_nvidia_gpu) has_nvidia_gpu = CheckNVEncode();
  HXLOGI("has_intel_gpu: %d, has_amd_gpu: %d, has_nvidia_gpu: %d", has_intel_gpu, has_amd_gpu, has_nvidia_gpu);
  HXLOGI("nvenc_h264: %d, nvenc_hevc: %d", nvenc_h264, nvenc_hevc);
  return true;
}

// Display controllers (PCI class 0x03xxxx) of the three vendors, in the
// order of their bus addresses, duplicates kept.
bool GPUCodecCaps::GetGPUList(std::vector<uint32_t>& list) {
  list.clear();
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> devices;
  for (fs::directory_iterator it(env_.pciDevicesDir, ec), end; !ec && it != end; it.increment(ec)) {
    devices.push_back(it->path());
  }
  if (ec && devices.empty()) {
    HXLOGI("no PCI device list at %s", env_.pciDevicesDir.c_str());
    return false;
  }
  std::sort(devices.begin(), devices.end());
  for (const auto& d : devices) {
    if ((readHex(d / "class") >> 16) != 0x03) continue;
    const uint32_t vendor = readHex(d / "vendor");
    if (vendor == kVendorIntel || vendor == kVendorAMD || vendor == kVendorNVIDIA) list.push_back(vendor);
  }
  return !list.empty();
}

bool GPUCodecCaps::CheckAMFEncode() {
  void* lib = loader_->open(kAmfRuntime);
  if (lib == nullptr) return false;
  bool ok = false;
  do {
    auto queryVersion = sym<nvapi::tAMFQueryVersion>(loader_, lib, "AMFQueryVersion");
    if (queryVersion == nullptr) {
      HXLOGE("Incompatible AMF Runtime (could not find '%s'), error code %ld.", "AMFQueryVersion", 0L);
      break;
    }
    uint64_t v = 0;
    const int r = queryVersion(&v);
    if (r != 0) {
      HXLOGE("Querying Version failed, error code %d.", r);
      break;
    }
    HXLOGI("current AMF runtime version: %d.%d.%d.%d", static_cast<int>(v >> 48), static_cast<int>((v >> 32) & 0xffff),
           static_cast<int>((v >> 16) & 0xffff), static_cast<int>(v & 0xffff));
    if (v < nvapi::amfVersion(1, 4, 16, 0)) {
      HXLOGW("The detected AMF runtime is too old, please update your drivers. suggest minimum version: %d.%d.%d.%d", 1,
             4, 16, 0);
      if (v < nvapi::amfVersion(1, 4, 4, 0)) {
        HXLOGE("Too older drivers(less than 1.4.4.0), maybe crash");
        break;
      }
    }
    auto init = sym<nvapi::tAMFInit>(loader_, lib, "AMFInit");
    if (init == nullptr) {
      HXLOGE("Incompatible AMF Runtime (could not find '%s'), error code %ld.", "AMFInit", 0L);
      break;
    }
    void* factory = nullptr;
    const int ir = init(nvapi::amfVersion(1, 4, 16, 0), &factory);
    if (ir != 0) {
      HXLOGE("Initializing AMF Library failed, error code %d.", ir);
      break;
    }
    ok = true;
  } while (false);
  loader_->close(lib);
  return ok;
}

bool GPUCodecCaps::NVEncLoadLibrary() {
  cuda_ = std::make_unique<CudaFunctions>();
  cuda_->lib = loader_->open(kCudaRuntime);
  const char* missing = nullptr;
  if (cuda_->lib == nullptr) {
    missing = kCudaRuntime;
  } else {
    struct Entry {
      const char* name;
      void** slot;
    };
    const Entry entries[] = {
        {"cuInit", reinterpret_cast<void**>(&cuda_->cuInit)},
        {"cuDeviceGetCount", reinterpret_cast<void**>(&cuda_->cuDeviceGetCount)},
        {"cuDeviceGet", reinterpret_cast<void**>(&cuda_->cuDeviceGet)},
        {"cuDeviceGetName", reinterpret_cast<void**>(&cuda_->cuDeviceGetName)},
        {"cuCtxCreate_v2", reinterpret_cast<void**>(&cuda_->cuCtxCreate)},
        {"cuCtxPopCurrent_v2", reinterpret_cast<void**>(&cuda_->cuCtxPopCurrent)},
        {"cuCtxDestroy_v2", reinterpret_cast<void**>(&cuda_->cuCtxDestroy)},
    };
    for (const auto& e : entries) {
      *e.slot = loader_->symbol(cuda_->lib, e.name);
      if (*e.slot == nullptr) {
        missing = e.name;
        break;
      }
    }
  }
  if (missing != nullptr) {
    std::fprintf(stderr, "Cannot load %s\n", missing);
    HXLOGE("cuda_load_functions error: %d", -1);
    return false;
  }

  nvenc_ = std::make_unique<NvencFunctions>();
  nvenc_->lib = loader_->open(kNvencRuntime);
  missing = nvenc_->lib == nullptr ? kNvencRuntime : nullptr;
  if (missing == nullptr) {
    nvenc_->createInstance = sym<nvapi::tNvEncodeAPICreateInstance>(loader_, nvenc_->lib, "NvEncodeAPICreateInstance");
    if (nvenc_->createInstance == nullptr) missing = "NvEncodeAPICreateInstance";
  }
  if (missing == nullptr) {
    nvenc_->getMaxSupportedVersion =
        sym<nvapi::tNvEncodeAPIGetMaxSupportedVersion>(loader_, nvenc_->lib, "NvEncodeAPIGetMaxSupportedVersion");
    if (nvenc_->getMaxSupportedVersion == nullptr) missing = "NvEncodeAPIGetMaxSupportedVersion";
  }
  if (missing != nullptr) {
    std::fprintf(stderr, "Cannot load %s\n", missing);
    if (nvenc_->lib != nullptr) loader_->close(nvenc_->lib);
    nvenc_.reset();
    HXLOGE("nvenc_load_functions error: %d", -1);
    return false;
  }
  uint32_t v = 0;
  const int r = nvenc_->getMaxSupportedVersion(&v);
  if (r != 0) {
    HXLOGE("NvEncodeAPIGetMaxSupportedVersion error: %d", r);
    return false;
  }
  if (v < nvapi::kMinDriverApiVersion) {
    HXLOGE("Driver does not support the required nvenc API version. Required: %d.%d Found: %d.%d", 9, 1,
           static_cast<int>(v >> 4), static_cast<int>(v & 15));
    return false;
  }
  nvenc_->list.version = nvapi::kFunctionListVersion;
  const int cr = nvenc_->createInstance(&nvenc_->list);
  if (cr != 0) {
    HXLOGE("NvEncodeAPICreateInstance error: %d", cr);
    return false;
  }
  HXLOGI("Loaded Nvenc version %d.%d", static_cast<int>(v >> 4), static_cast<int>(v & 15));
  return true;
}

void GPUCodecCaps::NVEncUnloadLibrary() {
  if (nvenc_) {
    if (nvenc_->lib != nullptr) loader_->close(nvenc_->lib);
    nvenc_.reset();
  }
  if (cuda_) {
    if (cuda_->lib != nullptr) loader_->close(cuda_->lib);
    cuda_.reset();
  }
}

bool GPUCodecCaps::CheckNVEncode() {
  do {
    if (!NVEncLoadLibrary()) break;
    int r = cuda_->cuInit(0);
    if (r != 0) {
      HXLOGE("cuInit error: %d", r);
      break;
    }
    int count = 0;
    r = cuda_->cuDeviceGetCount(&count);
    if (r != 0) {
      HXLOGE("cuDeviceGetCount error: %d", r);
      break;
    }
    HXLOGI("device count: %d", count);
    for (int i = 0; i < count; ++i) {
      nvapi::CUdevice dev = 0;
      r = cuda_->cuDeviceGet(&dev, i);
      if (r != 0) {
        HXLOGE("cuDeviceGet error: %d, device index: %d", r, i);
        continue;
      }
      char name[256] = {};
      r = cuda_->cuDeviceGetName(name, sizeof name, dev);
      if (r != 0) {
        HXLOGE("cuDeviceGetName error: %d, device index: %d", r, i);
        continue;
      }
      name[sizeof name - 1] = '\0';
      HXLOGI("device index: %d, name: %s", i, name);
      nvapi::CUcontext ctx = nullptr;
      r = cuda_->cuCtxCreate(&ctx, 0, dev);
      if (r != 0) {
        HXLOGE("cuCtxCreate error: %d, device index: %d", r, i);
        continue;
      }
      nvapi::CUcontext popped = nullptr;
      if (cuda_->cuCtxPopCurrent(&popped) == 0) CheckNVEncode(ctx);
      cuda_->cuCtxDestroy(ctx);
    }
  } while (false);
  NVEncUnloadLibrary();
  return true;
}

bool GPUCodecCaps::CheckNVEncode(void* cudaContext) {
  const auto& f = nvenc_->list;
  if (f.nvEncOpenEncodeSessionEx == nullptr || f.nvEncGetEncodeGUIDCount == nullptr ||
      f.nvEncGetEncodeGUIDs == nullptr || f.nvEncDestroyEncoder == nullptr) {
    return false;
  }
  nvapi::OpenEncodeSessionExParams params{};
  params.version = nvapi::kOpenSessionParamsVersion;
  params.deviceType = nvapi::kDeviceTypeCuda;
  params.device = cudaContext;
  params.apiVersion = nvapi::kApiVersion;
  void* encoder = nullptr;
  if (f.nvEncOpenEncodeSessionEx(&params, &encoder) != 0) return false;
  uint32_t count = 0;
  f.nvEncGetEncodeGUIDCount(encoder, &count);
  // A driver reporting an absurd count is not trusted with an allocation.
  count = std::min<uint32_t>(count, 256);
  std::vector<nvapi::GUID> guids(count);
  uint32_t got = 0;
  if (count > 0) f.nvEncGetEncodeGUIDs(encoder, guids.data(), count, &got);
  got = std::min(got, count);
  for (uint32_t i = 0; i < got; ++i) {
    if (guids[i] == nvapi::kCodecH264) {
      nvenc_h264 = true;
    } else if (guids[i] == nvapi::kCodecHEVC) {
      nvenc_hevc = true;
    }
  }
  f.nvEncDestroyEncoder(encoder);
  return true;
}

bool GPUCodecCaps::IsSupportCodec(EncoderType type) const {
  switch (type) {
    case EncoderType_Software:
    case EncoderType_VideoToolbox:
      return true;
    case EncoderType_QSV:
      return has_intel_gpu;
    case EncoderType_NVENC:
      return has_nvidia_gpu && (nvenc_h264 || nvenc_hevc);
    case EncoderType_AMF:
      return has_amd_gpu;
    default:
      return false;
  }
}

void GPUCodecCaps::EnableCodec(EncoderType type, VideoCodecCategory) {
  switch (type) {
    case EncoderType_QSV:
      has_intel_gpu = true;
      break;
    case EncoderType_NVENC:
      has_nvidia_gpu = nvenc_h264 = nvenc_hevc = true;
      break;
    case EncoderType_AMF:
      has_amd_gpu = true;
      break;
    default:
      break;
  }
}

void GPUCodecCaps::DisableCodec(EncoderType type, VideoCodecCategory category) {
  switch (type) {
    case EncoderType_QSV:
      has_intel_gpu = false;
      break;
    case EncoderType_NVENC:
      has_nvidia_gpu = false;
      if (category == VideoCodecCategory_H264) nvenc_h264 = false;
      if (category == VideoCodecCategory_H265) nvenc_hevc = false;
      break;
    case EncoderType_AMF:
      has_amd_gpu = false;
      break;
    default:
      break;
  }
}

void GPUCodecCaps::DisalbeAllCodec() { has_intel_gpu = has_amd_gpu = has_nvidia_gpu = false; }
