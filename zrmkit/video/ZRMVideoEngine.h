#pragma once
// The video engine as the call layer and the facade see it: one per facade,
// it owns the camera capture, the main and thumbnail outgoing streams and one
// incoming stream per remote sender, sits between the call's transport
// session and the call manager, and delivers decoded remote frames and local
// preview frames to its delegate on the dispatch main queue.
//
// This header fixes the engine's operations and their order; the transport
// session's video delegate (received frames, key-frame requests, layout
// changes) comes first through the base class.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "ffmpeg_native/HXVideoCodecTypes.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "ffmpeg_native/ZRMDeviceId.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/utils/hx_export.h"

class HXVideoImageBuffer;
class ZRMAudioEngine;
class ZRMCallQuality;
class ZRMGLView;
class ZRMVideoCapture;
class ZRMVideoFrameContext;
class ZRMVideoSessionIn;
struct HXMemberUIOfMeInfo;

// Capture size presets: 1 = 320x240, 4 = 848x480, 5 = 1280x720,
// 6 = 1920x1080, 7 = 3840x2160 (0 = none of these).
enum ZRMCallVideoPreset : int32_t {};
// 1 and 2 are the two selectable camera positions.
enum ZRMVideoCameraPosition : int32_t {};
enum ZRMVideoOrientation : int32_t {};
enum VirtualBackgroundAlgorithm : int32_t {};

// Implemented by the call manager; called on the dispatch main queue.
class HX_EXPORT ZRMVideoEngineDelegate {
 public:
  virtual void onRemoteVideoFrameReady(int64_t uid, std::shared_ptr<HXVideoImageBuffer> frame,
                                       std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  virtual void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> frame,
                                      std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  virtual void onStopAcceptVideoForLowBandwidth(bool stop) = 0;
  virtual ~ZRMVideoEngineDelegate() = default;
};

class HX_EXPORT ZRMVideoEngine : public ZRMTransportSessionVideoDelegate {
 public:
  using Participants = std::shared_ptr<const std::unordered_map<int64_t, int32_t>>;

  // ---- the transport session's side (besides the base class) ----
  // True when a host view is registered for the user; the outputs stay as
  // they are.
  virtual bool requestUIInfoViewPos(std::shared_ptr<ZRMTransportSession> session, int16_t* x, int16_t* y,
                                    int16_t* width, int16_t* height, int64_t uid) = 0;
  virtual void stopAcceptVideoForLowBandwidth(std::shared_ptr<ZRMTransportSession> session, bool stop) = 0;
  ~ZRMVideoEngine() override = default;

  // ---- call ----
  virtual std::shared_ptr<ZRMTransportSession> getTransportSession() = 0;
  virtual void setTransportSession(std::shared_ptr<ZRMTransportSession> session) = 0;
  virtual Participants getActiveParticipants() = 0;
  virtual void setActiveParticipants(Participants participants) = 0;
  virtual void setNetQuality(std::shared_ptr<ZRMCallQuality> quality) = 0;
  virtual bool StartPreview() = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;

  // ---- settings ----
  virtual ZRMVideoCameraPosition getCameraPosition() = 0;
  virtual void setCameraPosition(ZRMVideoCameraPosition position) = 0;
  virtual unsigned getVideoAverageBitrate() = 0;
  virtual void setVideoAverageBitrate(unsigned bitrate) = 0;
  virtual int getVideoFramerate() = 0;
  virtual void setVideoFramerate(int framerate) = 0;
  virtual ZRMCallVideoPreset getVideoPreset() = 0;
  virtual void setVideoPreset(ZRMCallVideoPreset preset) = 0;
  // Does nothing.
  virtual void setVideoPreferredMode(int mode) = 0;
  virtual const HXVideoSize& getMaxVideoSize() = 0;
  virtual bool SetMaxVideoSize(const HXVideoSize& size) = 0;
  virtual VideoCodecCategory getVideoCodecCategory() = 0;
  virtual bool setVideoCodecCategory(VideoCodecCategory category) = 0;
  virtual unsigned getVideoMaxAvergeBitrate() = 0;
  virtual bool setVideoMaxAvergeBitrate(unsigned bitrate) = 0;
  virtual int isCameraOn() = 0;
  virtual bool setCameraOn(int on) = 0;
  virtual bool setCameraId(const ZRMDeviceId& id) = 0;
  virtual void setAudioEngine(std::shared_ptr<ZRMAudioEngine> engine) = 0;
  virtual std::shared_ptr<ZRMVideoCapture> getDevice() = 0;
  virtual void registerGLView(std::shared_ptr<ZRMGLView> view, int64_t uid) = 0;
  virtual void unRegisterGLView(std::shared_ptr<ZRMGLView> view, int64_t uid) = 0;
  virtual ZRMVideoOrientation getCurrentDeviceOrientation() = 0;
  virtual bool SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm algorithm) = 0;
  virtual VirtualBackgroundAlgorithm GetVirtualBackgroundAlgorithm() = 0;
  virtual bool SetVirtualBackgroundBackground(const std::string& path) = 0;
  virtual std::string GetVirtualBackgroundBackground() = 0;

  // ---- application state (the argument is not used) ----
  virtual void handleEnterBackground(void* unused) = 0;
  virtual void handleEnterForeground(void* unused) = 0;
  virtual void handleResignActive(void* unused) = 0;
  virtual void handleBecameActive(void* unused) = 0;
  virtual void handleRotation(int position) = 0;

  // ---- load control and codec choice ----
  virtual void checkGpuLoad() = 0;
  virtual VideoCodecCategory decideVideoCodecForUser(int64_t uid, std::shared_ptr<HXMemberUIOfMeInfo> info) = 0;
  virtual void onMemberUIOfMeInfoChanged(int64_t uid, std::shared_ptr<ZRMVideoSessionIn> session,
                                         std::shared_ptr<HXMemberUIOfMeInfo> info) = 0;

  // ---- written by the call manager ----
  // Receiver of remote and local frames; set when video starts.
  std::shared_ptr<ZRMVideoEngineDelegate> delegate() const { return std::atomic_load(&delegate_); }
  void setDelegate(std::shared_ptr<ZRMVideoEngineDelegate> d) { std::atomic_store(&delegate_, std::move(d)); }
  // A copy of the call info's call type.
  std::atomic<int32_t> callType{0};

  // GPU decode load flag of the load check; the outgoing sessions read it.
  bool isGpuLoadHigh() const { return gpuLoadHigh_.load(); }

 protected:
  std::atomic<bool> gpuLoadHigh_{false};

 private:
  std::shared_ptr<ZRMVideoEngineDelegate> delegate_;  // atomic load/store
};
