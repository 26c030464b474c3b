#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ffmpeg_native/GPUCodecCaps.h"
#include "ffmpeg_native/platform/nvenc_api.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// A fake /sys/bus/pci/devices: one folder per device with class and vendor.
struct PciDevice {
  const char* address;
  uint32_t pciClass;
  uint32_t vendor;
};

std::string makePciTree(const std::vector<PciDevice>& devices) {
  const std::string root = hxtest::makeTempDir("pci");
  for (const auto& d : devices) {
    const fs::path dir = fs::path(root) / d.address;
    fs::create_directories(dir);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06x\n", d.pciClass);
    std::ofstream(dir / "class") << buf;
    std::snprintf(buf, sizeof buf, "0x%04x\n", d.vendor);
    std::ofstream(dir / "vendor") << buf;
  }
  return root;
}

// ---------------------------------------------------------------------------
// Fake vendor runtimes

struct FakeDriver {
  uint32_t nvencApiVersion = 145;
  // Codecs offered per CUDA device.
  std::vector<std::vector<nvapi::GUID>> devices;
  uint64_t amfVersion = nvapi::amfVersion(1, 4, 16, 0);
  int amfInitResult = 0;
  int openSessions = 0;
  int destroyedSessions = 0;
};
FakeDriver* gDriver = nullptr;

int fInit(unsigned) { return 0; }
int fCount(int* n) {
  *n = static_cast<int>(gDriver->devices.size());
  return 0;
}
int fGet(nvapi::CUdevice* d, int i) {
  *d = i;
  return 0;
}
int fName(char* name, int len, nvapi::CUdevice d) { return std::snprintf(name, static_cast<size_t>(len), "fake %d", d) > 0 ? 0 : 1; }
int fCtxCreate(nvapi::CUcontext* c, unsigned, nvapi::CUdevice d) {
  *c = reinterpret_cast<nvapi::CUcontext>(static_cast<intptr_t>(d + 1));
  return 0;
}
int fPop(nvapi::CUcontext* c) {
  *c = nullptr;
  return 0;
}
int fDestroy(nvapi::CUcontext) { return 0; }

int fOpen(nvapi::OpenEncodeSessionExParams* p, void** enc) {
  if (p->version != nvapi::kOpenSessionParamsVersion || p->apiVersion != nvapi::kApiVersion) return 1;
  ++gDriver->openSessions;
  *enc = p->device;  // the device index + 1
  return 0;
}
const std::vector<nvapi::GUID>& guidsOf(void* enc) {
  return gDriver->devices[static_cast<size_t>(reinterpret_cast<intptr_t>(enc) - 1)];
}
int fGuidCount(void* enc, uint32_t* n) {
  *n = static_cast<uint32_t>(guidsOf(enc).size());
  return 0;
}
int fGuids(void* enc, nvapi::GUID* out, uint32_t size, uint32_t* n) {
  const auto& g = guidsOf(enc);
  *n = 0;
  for (uint32_t i = 0; i < g.size() && i < size; ++i) out[(*n)++] = g[i];
  return 0;
}
int fDestroyEncoder(void*) {
  ++gDriver->destroyedSessions;
  return 0;
}
int fCreateInstance(nvapi::FunctionList* l) {
  if (l->version != nvapi::kFunctionListVersion) return 1;
  l->nvEncOpenEncodeSessionEx = fOpen;
  l->nvEncGetEncodeGUIDCount = fGuidCount;
  l->nvEncGetEncodeGUIDs = fGuids;
  l->nvEncDestroyEncoder = fDestroyEncoder;
  return 0;
}
int fMaxVersion(uint32_t* v) {
  *v = gDriver->nvencApiVersion;
  return 0;
}
int fAmfQuery(uint64_t* v) {
  *v = gDriver->amfVersion;
  return 0;
}
int fAmfInit(uint64_t, void**) { return gDriver->amfInitResult; }

class FakeLoader : public GPUCodecCaps::Loader {
 public:
  // Libraries present: soname -> symbols.
  std::map<std::string, std::map<std::string, void*>> libs;
  std::vector<std::string> opened;
  int closes = 0;

  void* open(const char* soname) override {
    opened.emplace_back(soname);
    auto it = libs.find(soname);
    return it == libs.end() ? nullptr : &it->second;
  }
  void* symbol(void* h, const char* name) override {
    auto& syms = *static_cast<std::map<std::string, void*>*>(h);
    auto it = syms.find(name);
    return it == syms.end() ? nullptr : it->second;
  }
  void close(void*) override { ++closes; }

  void addCuda() {
    libs[GPUCodecCaps::kCudaRuntime] = {{"cuInit", reinterpret_cast<void*>(fInit)},
                                        {"cuDeviceGetCount", reinterpret_cast<void*>(fCount)},
                                        {"cuDeviceGet", reinterpret_cast<void*>(fGet)},
                                        {"cuDeviceGetName", reinterpret_cast<void*>(fName)},
                                        {"cuCtxCreate_v2", reinterpret_cast<void*>(fCtxCreate)},
                                        {"cuCtxPopCurrent_v2", reinterpret_cast<void*>(fPop)},
                                        {"cuCtxDestroy_v2", reinterpret_cast<void*>(fDestroy)}};
  }
  void addNvenc() {
    libs[GPUCodecCaps::kNvencRuntime] = {
        {"NvEncodeAPICreateInstance", reinterpret_cast<void*>(fCreateInstance)},
        {"NvEncodeAPIGetMaxSupportedVersion", reinterpret_cast<void*>(fMaxVersion)}};
  }
  void addAmf() {
    libs[GPUCodecCaps::kAmfRuntime] = {{"AMFQueryVersion", reinterpret_cast<void*>(fAmfQuery)},
                                       {"AMFInit", reinterpret_cast<void*>(fAmfInit)}};
  }
};

struct CapsCase {
  const char* name;
  std::vector<PciDevice> pci;
  bool cuda, nvenc, amf;
  uint32_t nvencApi;
  std::vector<std::vector<nvapi::GUID>> cudaDevices;
  bool wantIntel, wantAmd, wantNvidia, wantH264, wantHevc;
  const char* wantLog;
};

class Caps : public ::testing::TestWithParam<CapsCase> {};

TEST_P(Caps, FlagsFollowTheAdaptersAndRuntimes) {
  const CapsCase& c = GetParam();
  FakeDriver driver;
  driver.nvencApiVersion = c.nvencApi;
  driver.devices = c.cudaDevices;
  gDriver = &driver;
  FakeLoader loader;
  if (c.cuda) loader.addCuda();
  if (c.nvenc) loader.addNvenc();
  if (c.amf) loader.addAmf();
  hxtest::LogCapture logs;
  GPUCodecCaps::Environment env;
  env.pciDevicesDir = makePciTree(c.pci);
  env.loader = &loader;
  const GPUCodecCaps caps(env);

  EXPECT_EQ(caps.has_intel_gpu, c.wantIntel);
  EXPECT_EQ(caps.has_amd_gpu, c.wantAmd);
  EXPECT_EQ(caps.has_nvidia_gpu, c.wantNvidia);
  EXPECT_EQ(caps.nvenc_h264, c.wantH264);
  EXPECT_EQ(caps.nvenc_hevc, c.wantHevc);
  const bool want[7] = {false, true, true, c.wantIntel, c.wantNvidia && (c.wantH264 || c.wantHevc), c.wantAmd, false};
  for (int t = 0; t <= 6; ++t) EXPECT_EQ(caps.IsSupportCodec(t), want[t]) << "type " << t;
  if (c.wantLog != nullptr) { EXPECT_TRUE(logs.contains(c.wantLog)) << c.wantLog; }
  EXPECT_TRUE(logs.contains("Initialize duration: "));
  // The runtimes are unloaded after the probe; every session was closed.
  EXPECT_EQ(driver.openSessions, driver.destroyedSessions);
  for (const auto& so : loader.opened) EXPECT_EQ(so.find('/'), std::string::npos) << so;
  gDriver = nullptr;
}

const PciDevice kIntel{"0000:00:02.0", 0x030000, 0x8086};
const PciDevice kIntel2{"0000:03:00.0", 0x038000, 0x8086};
const PciDevice kNvidia{"0000:01:00.0", 0x030000, 0x10de};
const PciDevice kAmd{"0000:02:00.0", 0x030000, 0x1002};
const PciDevice kIntelBridge{"0000:00:1f.0", 0x060100, 0x8086};  // not a display controller
const PciDevice kVirtio{"0000:00:01.0", 0x030000, 0x1af4};

INSTANTIATE_TEST_SUITE_P(
    Machines, Caps,
    ::testing::Values(
        CapsCase{"NoAdapter", {kIntelBridge, kVirtio}, true, true, true, 145, {}, false, false, false, false, false,
                 nullptr},
        CapsCase{"Intel", {kIntel}, false, false, false, 145, {}, true, false, false, false, false,
                 "has_intel_gpu: 1, has_amd_gpu: 0, has_nvidia_gpu: 0"},
        CapsCase{"TwoIntel", {kIntel, kIntel2}, false, false, false, 145, {}, true, false, false, false, false,
                 nullptr},
        CapsCase{"NvidiaWithoutEncodeLibrary", {kNvidia}, true, false, false, 145, {{nvapi::kCodecH264}}, false, false,
                 true, false, false, "nvenc_load_functions error: -1"},
        CapsCase{"NvidiaWithoutCuda", {kNvidia}, false, true, false, 145, {}, false, false, true, false, false,
                 "cuda_load_functions error: -1"},
        CapsCase{"NvencApi90", {kNvidia}, true, true, false, 144, {{nvapi::kCodecH264}}, false, false, true, false,
                 false, "Required: 9.1 Found: 9.0"},
        CapsCase{"NvencSecondDeviceHevc", {kNvidia}, true, true, false, 145,
                 {{nvapi::kCodecH264}, {nvapi::kCodecHEVC}}, false, false, true, true, true, "device count: 2"},
        CapsCase{"AmdWithRuntime", {kAmd, kIntel}, false, false, true, 145, {}, true, true, false, false, false,
                 "current AMF runtime version: 1.4.16.0"},
        CapsCase{"AmdWithoutRuntime", {kAmd}, false, false, false, 145, {}, false, false, false, false, false,
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct AmfVersionCase {
  uint64_t version;
  int initResult;
  bool wantAmd, wantTooOld, wantError;
};

class AmfVersion : public ::testing::TestWithParam<AmfVersionCase> {};

TEST_P(AmfVersion, OldRuntimesWarnAndVeryOldOnesAreRefused) {
  const auto c = GetParam();
  FakeDriver driver;
  driver.amfVersion = c.version;
  driver.amfInitResult = c.initResult;
  gDriver = &driver;
  FakeLoader loader;
  loader.addAmf();
  hxtest::LogCapture logs;
  GPUCodecCaps::Environment env;
  env.pciDevicesDir = makePciTree({kAmd});
  env.loader = &loader;
  const GPUCodecCaps caps(env);
  EXPECT_EQ(caps.has_amd_gpu, c.wantAmd);
  EXPECT_EQ(logs.contains("The detected AMF runtime is too old"), c.wantTooOld);
  EXPECT_EQ(logs.contains("Too older drivers(less than 1.4.4.0), maybe crash"), c.wantError);
  EXPECT_EQ(loader.closes, 1);  // unloaded on every path
  gDriver = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Versions, AmfVersion,
                         ::testing::Values(AmfVersionCase{nvapi::amfVersion(1, 4, 10, 0), 0, true, true, false},
                                           AmfVersionCase{nvapi::amfVersion(1, 4, 3, 0), 0, false, true, true},
                                           AmfVersionCase{nvapi::amfVersion(1, 5, 0, 0), 0, true, false, false},
                                           AmfVersionCase{nvapi::amfVersion(1, 5, 0, 0), 7, false, false, false}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(GpuCaps, DisablingOneNvencCodecDisablesTheFamilyUntilEnabledAgain) {
  FakeLoader loader;
  GPUCodecCaps::Environment env;
  env.pciDevicesDir = makePciTree({});
  env.loader = &loader;
  GPUCodecCaps caps(env);
  caps.EnableCodec(EncoderType_NVENC, VideoCodecCategory_H264);
  EXPECT_TRUE(caps.nvenc_h264 && caps.nvenc_hevc && caps.IsSupportCodec(EncoderType_NVENC));
  caps.DisableCodec(EncoderType_NVENC, VideoCodecCategory_H264);
  EXPECT_FALSE(caps.IsSupportCodec(EncoderType_NVENC));
  EXPECT_FALSE(caps.nvenc_h264);
  EXPECT_TRUE(caps.nvenc_hevc);
  caps.EnableCodec(EncoderType_NVENC, VideoCodecCategory_H265);
  EXPECT_TRUE(caps.nvenc_h264 && caps.nvenc_hevc && caps.IsSupportCodec(EncoderType_NVENC));

  caps.EnableCodec(EncoderType_QSV, VideoCodecCategory_Auto);
  caps.EnableCodec(EncoderType_AMF, VideoCodecCategory_Auto);
  caps.EnableCodec(EncoderType_LibVPX, VideoCodecCategory_Auto);
  EXPECT_FALSE(caps.IsSupportCodec(EncoderType_LibVPX));
  caps.DisalbeAllCodec();
  for (int t = 3; t <= 5; ++t) EXPECT_FALSE(caps.IsSupportCodec(t)) << t;
  EXPECT_TRUE(caps.nvenc_h264);  // the codec flags keep their values
  EXPECT_TRUE(caps.IsSupportCodec(EncoderType_Software));
}

TEST(GpuCaps, SystemLoaderTakesOnlyPlainSonames) {
  hxtest::LogCapture logs;
  auto loader = GPUCodecCaps::systemLoader();
  for (const char* bad : {"./libcuda.so.1", "/usr/lib/x86_64-linux-gnu/libc.so.6", "lib/libcuda.so.1"}) {
    EXPECT_EQ(loader->open(bad), nullptr) << bad;
  }
  EXPECT_EQ(logs.count("not a plain soname"), 3u);
  void* libc = loader->open("libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(loader->symbol(libc, "strlen"), nullptr);
  loader->close(libc);
}

TEST(GpuCaps, ProbeOfThisMachineLeavesSoftwareUsable) {
  // Whatever this machine has, software families always answer true.
  const GPUCodecCaps& caps = GPUCodecCaps::Instance();
  EXPECT_TRUE(caps.IsSupportCodec(EncoderType_Software));
  EXPECT_FALSE(caps.IsSupportCodec(EncoderType_Unsupported));
  EXPECT_EQ(&caps, &GPUCodecCaps::Instance());
}

}  // namespace
