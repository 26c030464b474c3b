#pragma once
// Turns one captured desktop image (BGRA) into an output frame: the capture
// area is scaled into the output size with its aspect ratio kept (centred,
// black borders) and converted to the output pixel format (BGRA or I420).
//
// There is no Direct3D here: adapter discovery finds none, so both factories
// make the system-memory processor (VideoProcessorGDI), which works with
// swscale (full-range RGB in, BT.601 limited-range I420 out).
#include <cstdint>
#include <memory>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "platform/directx/d3d_types.h"
#include "screenrecorder/platform/linux/screen/desktoprect.h"
#include "zrmsdwan/utils/frame_storage_pool.h"

struct SwsContext;

// The Direct3D device of one display adapter; no adapter exists on this
// platform, so the record carries nothing.
struct D3dDevice {
  // Every adapter with a usable device: always empty here.
  static std::vector<D3dDevice> EnumDevices();
};

class VideoProcessor {
 public:
  VideoProcessor() = default;
  virtual ~VideoProcessor();
  VideoProcessor(const VideoProcessor&) = delete;
  VideoProcessor& operator=(const VideoProcessor&) = delete;

  // 1 Direct3D, 2 system memory.
  virtual int GetType() = 0;
  virtual bool IsInitialized() = 0;
  virtual bool Initialize(int srcFormat, int dstFormat, const HXVideoSize& srcSize, const HXVideoSize& dstSize) = 0;
  // True at once when nothing changed; otherwise Uninitialize and Initialize.
  virtual bool ReInitialize(int srcFormat, int dstFormat, const HXVideoSize& srcSize,
                            const HXVideoSize& dstSize) = 0;
  virtual void Uninitialize() = 0;
  virtual std::shared_ptr<HXVideoImageBuffer> Process(ID3D11Texture2D* texture, const DesktopRect& rect) = 0;
  // bits: first pixel of the capture area, rows stride bytes apart.
  virtual std::shared_ptr<HXVideoImageBuffer> Process(const uint8_t* bits, int stride, const DesktopRect& rect) = 0;

  // A frame of the given size and format (0 I420, 28 BGRA) from BGRA pixels.
  std::shared_ptr<HXVideoImageBuffer> CreateVideoBuffer(const HXVideoSize& size, const uint8_t* bits, int stride,
                                                        int format);

  // The processor for GDI-style (memory) capture.
  static std::unique_ptr<VideoProcessor> Create();

 protected:
  int src_format_ = 28;
  int dst_format_ = 0;
  int64_t frame_count_ = 1;
  int64_t total_duration_ = 1;

 private:
  SwsContext* convert_ = nullptr;  // BGRA to I420, cached across frames
  // Two frames in the encoder's hands and one being written.
  std::shared_ptr<FrameStoragePool> storage_ = std::make_shared<FrameStoragePool>(3);
};

// The processor for one Direct3D device (desktop duplication's).
std::unique_ptr<VideoProcessor> CreateVideoProcessorFromDevice(const D3dDevice& device);

class VideoProcessorGDI : public VideoProcessor {
 public:
  VideoProcessorGDI() = default;
  ~VideoProcessorGDI() override;

  int GetType() override { return 2; }
  bool IsInitialized() override { return true; }
  bool Initialize(int srcFormat, int dstFormat, const HXVideoSize& srcSize, const HXVideoSize& dstSize) override;
  bool ReInitialize(int srcFormat, int dstFormat, const HXVideoSize& srcSize,
                    const HXVideoSize& dstSize) override;
  void Uninitialize() override;
  std::shared_ptr<HXVideoImageBuffer> Process(ID3D11Texture2D* texture, const DesktopRect& rect) override;
  std::shared_ptr<HXVideoImageBuffer> Process(const uint8_t* bits, int stride, const DesktopRect& rect) override;

  const DesktopRect& fit_rect() const { return fit_rect_; }

 private:
  HXVideoSize src_size_;
  HXVideoSize dst_size_;
  DesktopRect fit_rect_;
  std::vector<uint8_t> canvas_;    // destination BGRA, black outside fit_rect_
  SwsContext* scale_ = nullptr;    // source into fit_rect_, cached
};
