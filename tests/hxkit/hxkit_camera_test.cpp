#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HXKit.h"
#include "ffmpeg_native/FFmpegVideoCaptureForceFormat.h"
#include "ffmpeg_native/ZRMDeviceId.h"
#include "support/log_capture.h"
#include "support/video_capture_fake.h"
#include "support/video_engine_fake.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMException.h"

namespace {

using hxtest::FakeCaptureImpl;
using hxtest::RecordingVideoEngine;

ZRMDeviceId camera(const std::string& name, const std::string& id, const std::string& utf8 = "") {
  ZRMDeviceId d;
  d.name = name;
  d.nameUtf8 = utf8.empty() ? name : utf8;
  d.id = id;
  return d;
}

// A registered facade whose call manager has the given video engine (or
// none) and no audio or data engine.
std::unique_ptr<HXKit> kitWith(std::shared_ptr<ZRMVideoEngine> video) {
  return std::make_unique<HXKit>([video] {
    auto sdwan = ZRMSdwan::createWithServiceFactory(nullptr, ZRMRegisterOption::fromAppId("camera-test"), "");
    return ZRMCallManager::createWithSdwan(sdwan, nullptr, video, nullptr);
  });
}

// A video engine whose capture lists two cameras and has the first selected.
struct CameraRig {
  CameraRig() {
    capture = ZRMVideoCapture::init(FakeCaptureImpl::factory);
    fake = FakeCaptureImpl::of(*capture);
    fake->cameras = {camera("USB Cam", "/dev/video0"), camera("Front Cam", "/dev/video2")};
    fake->selected = fake->cameras[0];
    video->setDevice(capture);
    kit = kitWith(video);
  }
  std::shared_ptr<RecordingVideoEngine> video = std::make_shared<RecordingVideoEngine>();
  std::shared_ptr<ZRMVideoCapture> capture;
  FakeCaptureImpl* fake;
  std::unique_ptr<HXKit> kit;
};

TEST(HXKitCameras, GuardComesAfterTheBeginLine) {
  HXKit kit;  // never registered
  const std::pair<const char*, std::function<void()>> ops[] = {
      {"begin_select_camera.", [&] { kit.selectCamera(camera("c", "/dev/video0")); }},
      {"begin_select_default_camera.", [&] { kit.selectDefaultCamera(); }},
      {"begin_get_camera_list.", [&] { kit.getCameraList(); }},
      {"begin_get_select_camera.", [&] { kit.getSelectedCamera(); }},
      {"begin_set_camera_on.", [&] { kit.setCameraOn(); }},
      {"begin_set_camera_off.", [&] { kit.setCameraOff(); }},
      {"begin_get_camera_on.", [&] { kit.getCameraOn(); }},
  };
  for (const auto& [begin, call] : ops) {
    hxtest::LogCapture logs;
    try {
      call();
      ADD_FAILURE() << begin << " did not throw";
    } catch (const char* text) {
      EXPECT_STREQ(text, HXKit::kNotRegisteredText) << begin;
    }
    EXPECT_TRUE(logs.contains(begin)) << begin;
  }
}

TEST(HXKitCameras, WithoutVideoEngineNothingIsOn) {
  auto kit = kitWith(nullptr);
  hxtest::LogCapture logs;
  EXPECT_FALSE(kit->selectCamera(camera("c", "/dev/video0")));
  EXPECT_TRUE(logs.contains("select_camera::no_engine."));
  EXPECT_TRUE(kit->getCameraList().empty());
  EXPECT_TRUE(logs.contains("get_camera_list::no_engine_or_device."));
  EXPECT_EQ(kit->getSelectedCamera(), ZRMDeviceId{});
  EXPECT_TRUE(logs.contains("get_select_camera::no_engine_or_device."));
  EXPECT_FALSE(kit->setCameraOn());
  EXPECT_TRUE(logs.contains("set_camera_on::no_engine."));
  EXPECT_TRUE(logs.contains("end_set_camera_on."));
  logs.clear();
  kit->setCameraOff();
  EXPECT_TRUE(logs.contains("set_camera_on::no_engine."));
  EXPECT_TRUE(logs.contains("end_set_camera_off."));
  EXPECT_FALSE(kit->getCameraOn());
  EXPECT_TRUE(logs.contains("end_get_camera_on::false"));
  EXPECT_FALSE(kit->selectDefaultCamera());
  EXPECT_TRUE(logs.contains("select_default_camera::can_not_find_default_camera."));
}

TEST(HXKitCameras, EngineWithoutCaptureListsNothing) {
  auto video = std::make_shared<RecordingVideoEngine>();
  auto kit = kitWith(video);
  hxtest::LogCapture logs;
  EXPECT_TRUE(kit->getCameraList().empty());
  EXPECT_TRUE(logs.contains("get_camera_list::no_engine_or_device."));
  EXPECT_EQ(kit->getSelectedCamera(), ZRMDeviceId{});
  // Selecting goes to the engine, which keeps the id for its next capture.
  video->cameraIdResult = false;
  EXPECT_FALSE(kit->selectCamera(camera("USB Cam", "/dev/video0")));
  EXPECT_TRUE(logs.contains("end_select_camera::res:false, name:USB Cam, id:/dev/video0"));
  EXPECT_EQ(video->count("setCameraId /dev/video0"), 1u);
}

TEST(HXKitCameras, ListAndSelectionComeFromTheCapture) {
  CameraRig rig;
  hxtest::LogCapture logs;
  const auto list = rig.kit->getCameraList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, "/dev/video2");
  EXPECT_TRUE(logs.contains("end_get_camera_list::2."));
  EXPECT_EQ(rig.kit->getSelectedCamera().id, "/dev/video0");
  EXPECT_TRUE(logs.contains("end_get_select_camera::name:USB Cam, id:/dev/video0"));
  EXPECT_TRUE(rig.kit->selectCamera(list[1]));
  EXPECT_TRUE(logs.contains("end_select_camera::res:true, name:Front Cam, id:/dev/video2"));
  EXPECT_EQ(rig.video->count("setCameraId /dev/video2"), 1u);
}

TEST(HXKitCameras, DefaultCameraIsTheSelectedOneWhileListed) {
  struct Case {
    const char* name;
    ZRMDeviceId selected;
    bool result;
  };
  const Case cases[] = {
      {"listed", camera("Front Cam", "/dev/video2"), true},
      // name and id decide; the UTF-8 name does not
      {"other utf-8 name", camera("Front Cam", "/dev/video2", "Front Cam (utf8)"), true},
      {"unplugged", camera("Old Cam", "/dev/video4"), false},
      {"same id, other name", camera("USB Cam 2", "/dev/video0"), false},
      {"nothing selected", ZRMDeviceId{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraRig rig;
    rig.fake->selected = c.selected;
    hxtest::LogCapture logs;
    EXPECT_EQ(rig.kit->selectDefaultCamera(), c.result);
    if (c.result) {
      EXPECT_TRUE(logs.contains("select_default_camera::name:Front Cam, id:/dev/video2"));
      EXPECT_EQ(rig.video->count("setCameraId /dev/video2"), 1u);
    } else {
      EXPECT_TRUE(logs.contains("select_default_camera::can_not_find_default_camera."));
      EXPECT_TRUE(logs.contains("end_select_default_camera::false."));
      EXPECT_EQ(rig.video->count("setCameraId " + c.selected.id), 0u);
    }
  }
}

TEST(HXKitCameras, CameraOnOpensThePreviewFirst) {
  {
    CameraRig rig;
    EXPECT_TRUE(rig.kit->setCameraOn());
    EXPECT_EQ(rig.video->calls(), (std::vector<std::string>{"setAudioEngine", "setNetQuality", "StartPreview",
                                                             "setCameraOn 1"}));
    rig.kit->setCameraOff();
    EXPECT_EQ(rig.video->count("setCameraOn 0"), 1u);
    EXPECT_EQ(rig.video->calls().back(), "Stop");
    rig.video->cameraOn = 0;
    EXPECT_FALSE(rig.kit->getCameraOn());
    rig.video->cameraOn = 2;
    EXPECT_TRUE(rig.kit->getCameraOn());
  }
  {
    CameraRig rig;
    rig.video->previewResult = false;
    hxtest::LogCapture logs;
    EXPECT_FALSE(rig.kit->setCameraOn());
    EXPECT_TRUE(logs.contains("set_camera_on::StartPreview::fail."));
    EXPECT_EQ(rig.video->count("setCameraOn 1"), 0u);
  }
}

TEST(HXKitCameras, ForcedCaptureFormatReachesLaterCaptures) {
  {
    HXKit kit;
    EXPECT_EQ(FFmpegVideoCaptureGetForceOutputPixelFormat(), 0) << "the facade asks for YUV 4:2:0";
    kit.setForceVideoCaptureOutputPixelFormat(23);  // no registration needed
    EXPECT_EQ(FFmpegVideoCaptureGetForceOutputPixelFormat(), 23);
    kit.setForceVideoCaptureOutputPixelFormat(-1);
    EXPECT_EQ(FFmpegVideoCaptureGetForceOutputPixelFormat(), -1);
  }
  FFmpegVideoCaptureSetForceOutputPixelFormat(0);
}

}  // namespace
