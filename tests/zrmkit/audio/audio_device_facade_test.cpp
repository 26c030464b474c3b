#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "zrmkit/audio/HXAudioDevice.h"

namespace {

// A table that records what the facade asks of it. Its entries are plain C
// functions, so their state is file-wide; Fake::reset() starts each test.
struct Fake {
  static Fake& get() {
    static Fake f;
    return f;
  }
  void reset() { *this = Fake(); }

  int objectsCreated = 0, objectsDestroyed = 0, createDeviceCalls = 0, restarts = 0;
  int startCalls = 0, stopCalls = 0;
  bool createDeviceResult = true;
  void* startOwner = nullptr;
  HXAudioDeviceC* lastHeader = nullptr;
  ZRMDeviceId selectedMic, selectedSpeaker;
  std::vector<ZRMDeviceId> micList;
};

char* dup(const char* s) { return s ? strdup(s) : nullptr; }

HXAudioDeviceC* fakeCreateObject(void*) {
  auto* h = static_cast<HXAudioDeviceC*>(calloc(1, sizeof(HXAudioDeviceC)));
  Fake::get().objectsCreated++;
  Fake::get().lastHeader = h;
  return h;
}
void fakeDestroyObject(HXAudioDeviceC* h) {
  Fake::get().objectsDestroyed++;
  free(h);
}
bool fakeCreateDevice(HXAudioDeviceC* h, int32_t rate) {
  Fake::get().createDeviceCalls++;
  if (Fake::get().createDeviceResult) h->sampleRate = rate;
  return Fake::get().createDeviceResult;
}
bool fakeCreateByName(HXAudioDeviceC*, int32_t, bool, const char*) { return true; }
void fakeStart(HXAudioDeviceC*, void* owner) {
  Fake::get().startCalls++;
  Fake::get().startOwner = owner;
}
void fakeStop(HXAudioDeviceC*) { Fake::get().stopCalls++; }
void fakeRestart(HXAudioDeviceC*, void*) { Fake::get().restarts++; }
bool fakeIsRunning(HXAudioDeviceC*) { return false; }
void fakeGetMic(HXAudioDeviceRecord* r) {
  // Name only: the other strings stay null and must read as empty.
  r->nameUtf8 = dup("Mic One");
  r->isDefault = 1;
}
void fakeGetMicList(HXAudioDeviceRecord** list, int32_t* count) {
  const auto& src = Fake::get().micList;
  *count = static_cast<int32_t>(src.size());
  if (src.empty()) return;
  *list = static_cast<HXAudioDeviceRecord*>(calloc(src.size(), sizeof(HXAudioDeviceRecord)));
  for (size_t i = 0; i < src.size(); ++i) deviceIdToRecord(src[i], (*list)[i]);
}
void fakeSetMic(const HXAudioDeviceRecord* r) { Fake::get().selectedMic = deviceIdFromRecord(*r); }
void fakeSetSpeaker(const HXAudioDeviceRecord* r) { Fake::get().selectedSpeaker = deviceIdFromRecord(*r); }
void fakeGetSpeaker(HXAudioDeviceRecord*) {}
void fakeList(HXAudioDeviceRecord**, int32_t* count) { *count = 0; }
int32_t fakeVolume() { return 7; }
void fakeSetVolume(HXAudioDeviceC*, int32_t) {}
void fakeUpdate() {}

HXAudioDeviceCImpl fullFakeTable() {
  HXAudioDeviceCImpl t{};
  t.createObject = fakeCreateObject;
  t.destroyObject = fakeDestroyObject;
  t.createDevice = fakeCreateDevice;
  t.createDeviceByName = fakeCreateByName;
  t.start = fakeStart;
  t.stop = fakeStop;
  t.restart = fakeRestart;
  t.sendPlaybackData = nullptr;
  t.isRunning = fakeIsRunning;
  t.getMicrophone = fakeGetMic;
  t.getMicrophoneList = fakeGetMicList;
  t.setMicrophone = fakeSetMic;
  t.getMicrophoneVolume = fakeVolume;
  t.setMicrophoneVolume = fakeSetVolume;
  t.getSpeaker = fakeGetSpeaker;
  t.getSpeakerList = fakeList;
  t.getSpeakerList2 = fakeList;
  t.setSpeaker = fakeSetSpeaker;
  t.getSpeakerVolume = fakeVolume;
  t.setSpeakerVolume = fakeSetVolume;
  t.updateDeviceInfo = fakeUpdate;
  return t;
}

class RecordingConsumer : public ZRMAudioGraphDelegate {
 public:
  void onNewAudioRecordingData(HXAudioBuffer& b) override {
    recorded.push_back(b);
  }
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& b, HXAudioBuffer*) override {
    memset(b.data, 0x11, static_cast<size_t>(b.size));
    b.timestamp = 999;  // must not travel back to the device
    return static_cast<unsigned>(b.size);
  }
  void onAudioDeviceRestart() override { restarts++; }
  std::vector<HXAudioBuffer> recorded;
  int restarts = 0;
};

class AudioDeviceFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override { Fake::get().reset(); }
  // The installed table is process-wide: leave the do-nothing one behind.
  void TearDown() override { ASSERT_TRUE(setHXAudioDeviceCImpl(getNoopImpl())); }
};

}  // namespace

// Runs first in its own process under ctest: nothing is installed yet.
TEST_F(AudioDeviceFacadeTest, WithoutInstalledTableTheNoopDeviceWorks) {
  testing::internal::CaptureStdout();
  auto dev = HXAudioDevice::init();
  const std::string out = testing::internal::GetCapturedStdout();
  size_t prints = 0;
  for (size_t pos = out.find("create noop obj:"); pos != std::string::npos; pos = out.find("create noop obj:", pos + 1))
    ++prints;
  EXPECT_EQ(prints, 1u);

  EXPECT_TRUE(dev->Create(48000));
  EXPECT_FALSE(dev->Create(16000));
  EXPECT_EQ(dev->sampleRate(), 48000);
  EXPECT_EQ(dev->isRunning(), 1);
  EXPECT_TRUE(dev->getMicrophoneList().empty());
  EXPECT_TRUE(dev->getSpeakerList().empty());
  EXPECT_EQ(dev->getMicrophone(), ZRMDeviceId());
  EXPECT_EQ(dev->getMicrophoneVolume(), 0);
  HXAudioBuffer b;
  EXPECT_FALSE(dev->sendAudioPlaybackDataToDevice(b));  // no sendPlaybackData entry
  EXPECT_FLOAT_EQ(HXAudioDevice::GetCPULoad(), -1.0f);
  EXPECT_FLOAT_EQ(HXAudioDevice::GetMaxCPULoad(), -1.0f);
}

TEST_F(AudioDeviceFacadeTest, InstallRefusesTablesMissingRequiredEntries) {
  HXAudioDeviceCImpl t = fullFakeTable();
  t.restart = nullptr;
  t.sendPlaybackData = nullptr;
  ASSERT_TRUE(setHXAudioDeviceCImpl(&t));

  struct Case {
    const char* what;
    void (*clear)(HXAudioDeviceCImpl&);
  };
  const Case cases[] = {
      {"createObject", [](HXAudioDeviceCImpl& x) { x.createObject = nullptr; }},
      {"isRunning", [](HXAudioDeviceCImpl& x) { x.isRunning = nullptr; }},
      {"getSpeakerList2", [](HXAudioDeviceCImpl& x) { x.getSpeakerList2 = nullptr; }},
      {"updateDeviceInfo", [](HXAudioDeviceCImpl& x) { x.updateDeviceInfo = nullptr; }},
  };
  for (const auto& c : cases) {
    HXAudioDeviceCImpl bad = fullFakeTable();
    c.clear(bad);
    EXPECT_FALSE(setHXAudioDeviceCImpl(&bad)) << c.what;
  }
  EXPECT_FALSE(setHXAudioDeviceCImpl(nullptr));

  // The earlier table is still the one devices are made on.
  auto dev = HXAudioDevice::init();
  EXPECT_EQ(Fake::get().objectsCreated, 1);
  EXPECT_EQ(dev->getMicrophoneVolume(), 7);
  // The installed copy is independent of the caller's table.
  t.getMicrophoneVolume = [] { return int32_t{-3}; };
  EXPECT_EQ(dev->getMicrophoneVolume(), 7);
  dev.reset();
  EXPECT_EQ(Fake::get().objectsDestroyed, 1);
}

// A device works on the table installed when it was made, to its end:
// installing another one later (a new facade) changes only later devices.
TEST_F(AudioDeviceFacadeTest, LiveDeviceKeepsItsTableWhenAnotherIsInstalled) {
  HXAudioDeviceCImpl first = fullFakeTable();
  ASSERT_TRUE(setHXAudioDeviceCImpl(&first));
  auto dev = HXAudioDevice::init();
  ASSERT_EQ(Fake::get().objectsCreated, 1);

  HXAudioDeviceCImpl second = fullFakeTable();
  second.getMicrophoneVolume = [] { return int32_t{9}; };
  second.destroyObject = [](HXAudioDeviceC* h) {
    Fake::get().objectsDestroyed += 100;
    free(h);
  };
  ASSERT_TRUE(setHXAudioDeviceCImpl(&second));
  EXPECT_EQ(dev->getMicrophoneVolume(), 7);
  EXPECT_EQ(HXAudioDevice::init()->getMicrophoneVolume(), 9);
  EXPECT_EQ(Fake::get().objectsDestroyed, 100);
  dev.reset();
  EXPECT_EQ(Fake::get().objectsDestroyed, 101);  // its own table's destroy
}

TEST_F(AudioDeviceFacadeTest, CreateOpensOnceAndKeepsFailuresRetryable) {
  const HXAudioDeviceCImpl t = fullFakeTable();
  auto dev = HXAudioDevice::init(&t);
  EXPECT_EQ(Fake::get().lastHeader->table, &t);

  Fake::get().createDeviceResult = false;
  EXPECT_FALSE(dev->Create(16000));
  EXPECT_EQ(dev->sampleRate(), 48000);
  Fake::get().createDeviceResult = true;
  EXPECT_TRUE(dev->Create(16000));
  EXPECT_TRUE(dev->Create(16000));
  EXPECT_FALSE(dev->Create(48000));
  EXPECT_EQ(Fake::get().createDeviceCalls, 2);
  EXPECT_EQ(dev->sampleRate(), 16000);

  dev->Start();
  EXPECT_EQ(Fake::get().startOwner, dev.get());
  dev->Stop();
  EXPECT_EQ(Fake::get().stopCalls, 1);
}

TEST_F(AudioDeviceFacadeTest, CallbacksReachTheConsumerOnlyWhileOneIsSet) {
  const HXAudioDeviceCImpl t = fullFakeTable();
  auto dev = HXAudioDevice::init(&t);
  HXAudioDeviceC* h = Fake::get().lastHeader;
  EXPECT_EQ(h->recordingCallback, nullptr);  // not before Create
  ASSERT_TRUE(dev->Create(48000));
  ASSERT_NE(h->playbackCallback, nullptr);

  int16_t pcm[480] = {};
  HXAudioBufferC c{1, sizeof pcm, pcm, 1234};
  EXPECT_EQ(h->playbackCallback(dev.get(), c), 0u);  // no consumer yet
  h->recordingCallback(dev.get(), c);
  h->restartCallback(dev.get());

  auto consumer = std::make_shared<RecordingConsumer>();
  dev->setDelegate(consumer);
  h->recordingCallback(dev.get(), c);
  ASSERT_EQ(consumer->recorded.size(), 1u);
  EXPECT_EQ(consumer->recorded[0].data, pcm);
  EXPECT_EQ(consumer->recorded[0].size, 960);
  EXPECT_EQ(consumer->recorded[0].timestamp, 1234);
  EXPECT_EQ(consumer->recorded[0].channels, 1);

  EXPECT_EQ(h->playbackCallback(dev.get(), c), 960u);
  EXPECT_EQ(static_cast<uint16_t>(pcm[0]), 0x1111);
  EXPECT_EQ(c.timestamp, 1234);
  h->restartCallback(dev.get());
  EXPECT_EQ(consumer->restarts, 1);
  h->recordingCallback(nullptr, c);  // a device without owner is ignored
  EXPECT_EQ(consumer->recorded.size(), 1u);
}

TEST_F(AudioDeviceFacadeTest, RecordsConvertBothWaysAndAreFreedByTheFacade) {
  const HXAudioDeviceCImpl t = fullFakeTable();
  auto dev = HXAudioDevice::init(&t);

  ZRMDeviceId full{"Mic A", "Mic A utf8", "id-a", true};
  ZRMDeviceId nameless{"", "", "id-b", false};
  Fake::get().micList = {full, nameless};
  const auto list = dev->getMicrophoneList();  // ASan reports what the facade leaks
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], full);
  EXPECT_EQ(list[1], nameless);

  const ZRMDeviceId mic = dev->getMicrophone();
  EXPECT_EQ(mic.nameUtf8, "Mic One");
  EXPECT_TRUE(mic.name.empty());
  EXPECT_TRUE(mic.id.empty());
  EXPECT_TRUE(mic.isDefault);

  // Writing over a filled record frees the old strings; empty strings give null.
  HXAudioDeviceRecord rec{};
  deviceIdToRecord(full, rec);
  deviceIdToRecord(nameless, rec);
  EXPECT_EQ(rec.name, nullptr);
  EXPECT_EQ(rec.nameUtf8, nullptr);
  ASSERT_NE(rec.id, nullptr);
  EXPECT_STREQ(rec.id, "id-b");
  clearDeviceRecord(rec);
  EXPECT_EQ(rec.id, nullptr);
  EXPECT_EQ(deviceIdFromRecord(rec), ZRMDeviceId());
}

TEST_F(AudioDeviceFacadeTest, SelectingADeviceRestartsWhenTheTableCan) {
  HXAudioDeviceCImpl t = fullFakeTable();
  auto dev = HXAudioDevice::init(&t);
  hxtest::LogCapture logs;

  dev->setDefaultSpeaker();
  EXPECT_TRUE(dev->isDefaultSpeaker());
  const ZRMDeviceId spk{"Spk", "Spk", "sink-1", false};
  dev->setSpeaker(spk);
  EXPECT_EQ(Fake::get().selectedSpeaker, spk);
  EXPECT_FALSE(dev->isDefaultSpeaker());
  EXPECT_EQ(Fake::get().restarts, 1);
  EXPECT_TRUE(logs.contains("prepare restarting audiodevice by set speaker"));

  // Without a restart entry the selection still happens.
  t.restart = nullptr;
  const ZRMDeviceId mic{"Mic", "Mic", "src-1", false};
  dev->setMicrophone(mic);
  EXPECT_EQ(Fake::get().selectedMic, mic);
  EXPECT_EQ(Fake::get().restarts, 1);
}
