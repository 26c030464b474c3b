#pragma once
// The few CUDA driver and NVENC API 9.1 declarations the encoder probe uses.
// Both runtimes are loaded at run time; nothing links against them.
#include <cstdint>

namespace nvapi {

using CUresult = int;
using CUdevice = int;
struct CUctx_st;
using CUcontext = CUctx_st*;

using tcuInit = CUresult (*)(unsigned flags);
using tcuDeviceGetCount = CUresult (*)(int* count);
using tcuDeviceGet = CUresult (*)(CUdevice* device, int ordinal);
using tcuDeviceGetName = CUresult (*)(char* name, int len, CUdevice dev);
using tcuCtxCreate = CUresult (*)(CUcontext* ctx, unsigned flags, CUdevice dev);
using tcuCtxPopCurrent = CUresult (*)(CUcontext* ctx);
using tcuCtxDestroy = CUresult (*)(CUcontext ctx);

using NVENCSTATUS = int;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

constexpr GUID kCodecH264 = {0x6bc82762, 0x4e63, 0x4ca4, {0xaa, 0x85, 0x1e, 0x50, 0xf3, 0x21, 0xf6, 0xbf}};
constexpr GUID kCodecHEVC = {0x790cdc88, 0x4522, 0x4d7b, {0x94, 0x25, 0xbd, 0xa9, 0x97, 0x5f, 0x76, 0x03}};

constexpr uint32_t kApiVersion = 0x01000009;               // 9.1
constexpr uint32_t kOpenSessionParamsVersion = 0x71010009;
constexpr uint32_t kFunctionListVersion = 0x71020009;
constexpr uint32_t kMinDriverApiVersion = 145;             // (9 << 4) | 1
constexpr uint32_t kDeviceTypeCuda = 1;

struct OpenEncodeSessionExParams {
  uint32_t version;
  uint32_t deviceType;
  void* device;
  void* reserved;
  uint32_t apiVersion;
  uint32_t reserved1[253];
  void* reserved2[64];
};

using PFN = void*;
using tOpenEncodeSessionEx = NVENCSTATUS (*)(OpenEncodeSessionExParams* params, void** encoder);
using tGetEncodeGUIDCount = NVENCSTATUS (*)(void* encoder, uint32_t* count);
using tGetEncodeGUIDs = NVENCSTATUS (*)(void* encoder, GUID* guids, uint32_t size, uint32_t* count);
using tDestroyEncoder = NVENCSTATUS (*)(void* encoder);

// NV_ENCODE_API_FUNCTION_LIST of API 9.1: entries in the API's order.
struct FunctionList {
  uint32_t version;
  uint32_t reserved;
  PFN nvEncOpenEncodeSession;
  tGetEncodeGUIDCount nvEncGetEncodeGUIDCount;
  PFN nvEncGetEncodeProfileGUIDCount;
  PFN nvEncGetEncodeProfileGUIDs;
  tGetEncodeGUIDs nvEncGetEncodeGUIDs;
  PFN nvEncGetInputFormatCount;
  PFN nvEncGetInputFormats;
  PFN nvEncGetEncodeCaps;
  PFN nvEncGetEncodePresetCount;
  PFN nvEncGetEncodePresetGUIDs;
  PFN nvEncGetEncodePresetConfig;
  PFN nvEncInitializeEncoder;
  PFN nvEncCreateInputBuffer;
  PFN nvEncDestroyInputBuffer;
  PFN nvEncCreateBitstreamBuffer;
  PFN nvEncDestroyBitstreamBuffer;
  PFN nvEncEncodePicture;
  PFN nvEncLockBitstream;
  PFN nvEncUnlockBitstream;
  PFN nvEncLockInputBuffer;
  PFN nvEncUnlockInputBuffer;
  PFN nvEncGetEncodeStats;
  PFN nvEncGetSequenceParams;
  PFN nvEncRegisterAsyncEvent;
  PFN nvEncUnregisterAsyncEvent;
  PFN nvEncMapInputResource;
  PFN nvEncUnmapInputResource;
  tDestroyEncoder nvEncDestroyEncoder;
  PFN nvEncInvalidateRefFrames;
  tOpenEncodeSessionEx nvEncOpenEncodeSessionEx;
  PFN nvEncRegisterResource;
  PFN nvEncUnregisterResource;
  PFN nvEncReconfigureEncoder;
  PFN reserved1;
  PFN nvEncCreateMVBuffer;
  PFN nvEncDestroyMVBuffer;
  PFN nvEncRunMotionEstimationOnly;
  PFN nvEncGetLastErrorString;
  PFN nvEncSetIOCudaStreams;
  PFN reserved2[279];
};

using tNvEncodeAPICreateInstance = NVENCSTATUS (*)(FunctionList* list);
using tNvEncodeAPIGetMaxSupportedVersion = NVENCSTATUS (*)(uint32_t* version);

// AMF runtime entry points.
using tAMFQueryVersion = int (*)(uint64_t* version);
using tAMFInit = int (*)(uint64_t version, void** factory);
constexpr uint64_t amfVersion(uint64_t major, uint64_t minor, uint64_t release, uint64_t build) {
  return (major << 48) | (minor << 32) | (release << 16) | build;
}

}  // namespace nvapi
