#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/NativeAudioManager.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "support/log_capture.h"
#include "support/pulse_fixture.h"
#include "support/test_paths.h"

namespace {

// Endpoints as a table; tests edit it to plug and unplug devices.
class FakeEnumerator : public AudioEndpointEnumerator {
 public:
  bool enumerate(bool capture, std::vector<ZRMDeviceId>& out) override {
    const auto& src = capture ? mics : speakers;
    out.insert(out.end(), src.begin(), src.end());
    return true;
  }
  ZRMDeviceId defaultEndpoint(bool capture) override {
    ZRMDeviceId d = capture ? defaultMic : defaultSpeaker;
    d.isDefault = !d.nameUtf8.empty();
    return d;
  }
  std::vector<ZRMDeviceId> mics, speakers;
  ZRMDeviceId defaultMic, defaultSpeaker;
};

ZRMDeviceId dev(const std::string& name, const std::string& id) { return ZRMDeviceId{name, name, id, false}; }

class EndpointManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = hxtest::makeTempDir("devconf");
    set_dev_conf_dir(dir_);
    fake_ = std::make_shared<FakeEnumerator>();
    fake_->mics = {dev("Built-in Mic", "alsa_input.builtin"), dev("USB Headset", "alsa_input.usb")};
    fake_->speakers = {dev("Speakers", "alsa_output.builtin"), dev("DirectSound: Speakers", "ds.alias"),
                       dev("HDMI", "alsa_output.hdmi")};
    fake_->defaultMic = fake_->mics[0];
    fake_->defaultSpeaker = fake_->speakers[0];
    setAudioEndpointEnumerator(fake_);
  }
  void TearDown() override { setAudioEndpointEnumerator(nullptr); }

  std::string record() const { return hxtest::readFile(dir_ + "/dev_conf"); }
  static std::string slot(const std::string& rec, size_t off) {
    return rec.size() < 600 ? std::string() : devconf::slot(rec.data(), off);
  }
  void writeRaw(const std::string& bytes) const {
    std::ofstream(dir_ + "/dev_conf", std::ios::binary) << bytes;
  }

  std::string dir_;
  std::shared_ptr<FakeEnumerator> fake_;
};

}  // namespace

TEST_F(EndpointManagerTest, ListsStartWithThePseudoEntryAndMarkTheDefault) {
  NativeSpeakerManager spk;
  EXPECT_TRUE(spk.getDeviceInfoList().empty());
  spk.updateDeviceInfoList();
  const auto list = spk.getDeviceInfoList();
  ASSERT_EQ(list.size(), 3u);  // the DirectSound alias is left out
  EXPECT_EQ(list[0]->index, -1);
  EXPECT_EQ(list[0]->deviceId, (ZRMDeviceId{"DEFAULT_DEVICE", "default_speaker_device", "zrmkit-99", false}));
  EXPECT_EQ(list[1]->deviceId.id, "alsa_output.builtin");
  EXPECT_TRUE(list[1]->deviceId.isDefault);
  EXPECT_EQ(list[2]->index, 2);  // position in the system enumeration
  EXPECT_FALSE(list[2]->deviceId.isDefault);
  EXPECT_EQ(list[2]->testToString(), "SPK Name: HDMI, ID: alsa_output.hdmi");

  NativeMicrophoneManager mic;
  mic.updateDeviceInfoList();
  EXPECT_EQ(mic.getDeviceInfoList()[0]->deviceId.nameUtf8, "default_mic_device");
  EXPECT_EQ(mic.getDeviceInfoList()[1]->testToString(), "MIC Name: Built-in Mic, ID: alsa_input.builtin");
}

TEST_F(EndpointManagerTest, WithoutFileTheDefaultIsUsedAndPersisted) {
  NativeMicrophoneManager mic;
  mic.updateDeviceInfoList();
  EXPECT_TRUE(mic.defaultMode());
  EXPECT_EQ(mic.getSelectedDevice(true)->index, -1);
  EXPECT_TRUE(record().empty());  // showing the pseudo entry writes nothing

  auto chosen = mic.getSelectedDevice(false);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->deviceId.id, "alsa_input.builtin");
  const std::string rec = record();
  ASSERT_EQ(rec.size(), 600u);
  EXPECT_EQ(slot(rec, devconf::kMicName), "default_mic_device");
  EXPECT_EQ(slot(rec, devconf::kMicId), "zrmkit-99");
  EXPECT_EQ(slot(rec, devconf::kSpeakerName), "");
}

TEST_F(EndpointManagerTest, SelectingARealDeviceWritesOnlyItsOwnSlots) {
  ASSERT_TRUE(write_file("Speakers", "alsa_output.builtin", false));
  ASSERT_TRUE(write_camera_set("Cam", "video0"));

  NativeMicrophoneManager mic;
  mic.updateDeviceInfoList();
  mic.selectDevice(mic.getDeviceInfoList()[2]);
  EXPECT_FALSE(mic.defaultMode());
  const std::string rec = record();
  EXPECT_EQ(slot(rec, devconf::kMicName), "USB Headset");
  EXPECT_EQ(slot(rec, devconf::kMicId), "alsa_input.usb");
  EXPECT_EQ(slot(rec, devconf::kSpeakerName), "Speakers");
  EXPECT_EQ(slot(rec, devconf::kSpeakerId), "alsa_output.builtin");
  std::string camName, camId;
  EXPECT_TRUE(read_camera_set(camName, camId));
  EXPECT_EQ(camName, "Cam");
  EXPECT_EQ(camId, "video0");

  EXPECT_EQ(mic.getSelectedDevice(false)->deviceId.id, "alsa_input.usb");
  EXPECT_EQ(mic.getSelectedDevice(true)->deviceId.id, "alsa_input.usb");

  // A new manager (next process start) reads the choice back.
  NativeMicrophoneManager again;
  EXPECT_FALSE(again.defaultMode());

  // Selecting the pseudo entry goes back to default mode.
  mic.selectDevice(mic.getDeviceInfoList()[0]);
  EXPECT_TRUE(mic.defaultMode());
  EXPECT_EQ(slot(record(), devconf::kMicId), "zrmkit-99");
}

TEST_F(EndpointManagerTest, UnpluggedDeviceFallsBackToTheDefaultAndRewritesTheFile) {
  NativeMicrophoneManager mic;
  mic.updateDeviceInfoList();
  mic.selectDevice(mic.getDeviceInfoList()[2]);
  ASSERT_EQ(slot(record(), devconf::kMicId), "alsa_input.usb");

  fake_->mics.pop_back();  // the headset is gone
  mic.updateDeviceInfoList();
  auto chosen = mic.getSelectedDevice(false);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->deviceId.id, "alsa_input.builtin");
  EXPECT_TRUE(mic.defaultMode());
  EXPECT_EQ(slot(record(), devconf::kMicName), "default_mic_device");
  EXPECT_EQ(slot(record(), devconf::kMicId), "zrmkit-99");
}

TEST_F(EndpointManagerTest, StoredTextNamesADeviceOnlyWhenItIsEnumerated) {
  // A hand-edited file naming something that is not an endpoint (here an
  // FFmpeg filter graph) never comes back as the device to open.
  std::string rec(600, '\0');
  devconf::setSlot(&rec[0], devconf::kMicName, "sine");
  devconf::setSlot(&rec[0], devconf::kMicId, "lavfi:sine=frequency=1");
  writeRaw(rec);
  NativeMicrophoneManager mic;
  EXPECT_FALSE(mic.defaultMode());
  mic.updateDeviceInfoList();
  auto chosen = mic.getSelectedDevice(false);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->deviceId.id, "alsa_input.builtin");
  EXPECT_EQ(slot(record(), devconf::kMicId), "zrmkit-99");
}

// The record keeps 99 bytes of an id. A cut id opens the one device whose id
// starts with it; when several do, the system default opens this time and
// the saved choice stays (it is not replaced by the pseudo values).
TEST_F(EndpointManagerTest, CutIdsMatchByPrefixOnlyWhenOneDeviceFits) {
  const std::string stem = "alsa_input.usb-" + std::string(84, 'x');  // 99 bytes
  ASSERT_EQ(stem.size(), 99u);
  struct Case {
    const char* label;
    std::vector<std::string> ids;  // the long-named microphones plugged in
    size_t chosen;                 // index into ids
    const char* opens;             // id expected to open; nullptr: the system default
  };
  const std::vector<Case> cases = {
      {"one long id", {stem + "-analog-stereo"}, 0, "long"},
      {"long id beside a short one", {"alsa_input.other", stem + "-analog-stereo"}, 1, "long"},
      {"two ids share the first 99 bytes", {stem + "-a", stem + "-b"}, 1, nullptr},
      {"an id of exactly 99 bytes wins over a longer one", {stem + "-b", stem}, 1, "exact"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake_->mics = {dev("Built-in Mic", "alsa_input.builtin")};
    for (const auto& id : c.ids) fake_->mics.push_back(dev("Mic " + id.substr(id.size() - 2), id));
    const std::string chosenId = c.ids[c.chosen];
    NativeMicrophoneManager mic;
    mic.updateDeviceInfoList();
    mic.selectDevice(mic.getDeviceInfoList()[c.chosen + 2]);
    ASSERT_EQ(slot(record(), devconf::kMicId), chosenId.substr(0, 99));

    // Next start: the stored (cut) id is resolved against the devices.
    NativeMicrophoneManager next;
    next.updateDeviceInfoList();
    EXPECT_FALSE(next.defaultMode());
    auto opened = next.getSelectedDevice(false);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->deviceId.id, c.opens ? chosenId : std::string("alsa_input.builtin"));
    // Found or not, the user's choice is what the file still holds.
    EXPECT_EQ(slot(record(), devconf::kMicId), chosenId.substr(0, 99));
    EXPECT_FALSE(next.defaultMode());
  }
}

// Two devices of one name: the one chosen (by id) opens.
TEST_F(EndpointManagerTest, SameNamedDevicesOpenByTheirId) {
  fake_->mics = {dev("USB Mic", "alsa_input.usb-1"), dev("USB Mic", "alsa_input.usb-2")};
  fake_->defaultMic = fake_->mics[0];
  NativeMicrophoneManager mic;
  mic.updateDeviceInfoList();
  mic.selectDevice(mic.getDeviceInfoList()[2]);
  auto opened = mic.getSelectedDevice(false);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->deviceId.id, "alsa_input.usb-2");
}

TEST_F(EndpointManagerTest, SlotsKeepAtMost99Bytes) {
  const std::string longName(120, 'n');
  ASSERT_TRUE(write_file(longName, "id", true));
  const std::string rec = record();
  ASSERT_EQ(rec.size(), 600u);
  EXPECT_EQ(slot(rec, devconf::kMicName), longName.substr(0, 99));
  EXPECT_EQ(rec[99], '\0');
  EXPECT_EQ(slot(rec, devconf::kMicId), "id");

  EXPECT_FALSE(write_file("", "id", true));
  EXPECT_FALSE(write_file("name", "", false));
  EXPECT_FALSE(write_camera_set("", "x"));
}

TEST_F(EndpointManagerTest, ShortOrUnterminatedFilesReadSafely) {
  hxtest::LogCapture logs;
  std::string rec(599, 'x');
  writeRaw(rec);
  char buf[600];
  read_dev_set(buf);
  EXPECT_EQ(std::string(buf, 600), std::string(600, '\0'));
  EXPECT_TRUE(logs.contains("read_dev_conf_file_size_fail::need 600."));
  NativeMicrophoneManager mic;
  EXPECT_TRUE(mic.defaultMode());

  // A full record without any NUL still gives terminated slots.
  writeRaw(std::string(600, 'y'));
  read_dev_set(buf);
  EXPECT_EQ(devconf::slot(buf, devconf::kCameraId), std::string(99, 'y'));
  NativeSpeakerManager spk;
  EXPECT_FALSE(spk.defaultMode());
}

TEST_F(EndpointManagerTest, OverlongDirectoryIsRefusedAndThePathKept) {
  hxtest::LogCapture logs;
  const std::string before = devconf::path();
  set_dev_conf_dir(std::string(250, 'd'));  // 259 bytes with "/dev_conf"
  EXPECT_EQ(devconf::path(), before);
  EXPECT_TRUE(logs.contains("dev_conf path too long"));
  set_dev_conf_dir(std::string(246, 'd'));  // exactly 255 bytes
  EXPECT_EQ(devconf::path(), std::string(246, 'd') + "/dev_conf");
}

TEST_F(EndpointManagerTest, AutoJobQueueRunsEveryJobInItsOrder) {
  hxtest::LogCapture logs;
  std::string order;
  {
    auto_job_queue q(true);
    q.add_job([&] { order += "a"; });
    q.add_job([] { throw std::runtime_error("x"); });
    q.add_job(nullptr);
    q.add_job([&] { order += "b"; });
  }
  EXPECT_EQ(order, "ba");
  EXPECT_EQ(logs.count("~auto_job_queue catch an ... exception."), 2u);
  {
    auto_job_queue q(false);
    q.add_job([&] { order += "c"; });
    q.add_job([&] { order += "d"; });
  }
  EXPECT_EQ(order, "bacd");
}

// Against a real (private) PulseAudio daemon.
TEST(PulseEndpointsTest, ListsTheNullSinkAndSourceAndHidesMonitors) {
  hxtest::PrivatePulseServer pulse;
  std::string why;
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio binary missing: no smoke test";
  ASSERT_TRUE(pulse.start(&why)) << why;

  PulseAudioEndpointEnumerator e;
  std::vector<ZRMDeviceId> sinks, sources;
  ASSERT_TRUE(e.enumerate(false, sinks));
  ASSERT_TRUE(e.enumerate(true, sources));
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_EQ(sinks[0].id, "hxtest_null");
  EXPECT_EQ(sinks[0].nameUtf8, "HxTest_Null_Sink");
  ASSERT_EQ(sources.size(), 1u);  // hxtest_null.monitor is hidden
  EXPECT_EQ(sources[0].id, "hxtest_mic");

  const ZRMDeviceId defMic = e.defaultEndpoint(true);
  EXPECT_EQ(defMic.id, "hxtest_mic");
  EXPECT_TRUE(defMic.isDefault);
  EXPECT_EQ(e.defaultEndpoint(false).id, "hxtest_null");

  const std::string dir = hxtest::makeTempDir("devconf_pulse");
  set_dev_conf_dir(dir);
  NativeMicrophoneManager mic;
  mic.updateDeviceInfoList();
  const auto list = mic.getDeviceInfoList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1]->deviceId.isDefault);
  EXPECT_EQ(mic.getSelectedDevice(false)->deviceId.id, "hxtest_mic");

  pulse.stop();
  std::vector<ZRMDeviceId> none;
  EXPECT_FALSE(PulseAudioEndpointEnumerator(500).enumerate(false, none));
  EXPECT_EQ(PulseAudioEndpointEnumerator(500).defaultEndpoint(false), ZRMDeviceId());
}
