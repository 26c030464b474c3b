#include "zrmkit/audio/HXAudioDevice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// Installed table and the do-nothing table
// ---------------------------------------------------------------------------
namespace {

HXAudioDeviceCImpl g_installedTable{};
std::mutex g_tableMutex;
std::recursive_mutex g_createMutex;  // serialises device opening process-wide

HXAudioDeviceC* noopCreateObject(void*) {
  auto* header = static_cast<HXAudioDeviceC*>(calloc(1, sizeof(HXAudioDeviceC)));
  printf("create noop obj:%p\n", static_cast<void*>(header));
  fflush(stdout);
  return header;
}
void noopDestroyObject(HXAudioDeviceC* header) { free(header); }
bool noopCreateDevice(HXAudioDeviceC* header, int32_t rate) {
  if (header) header->sampleRate = rate;
  return true;
}
bool noopCreateDeviceByName(HXAudioDeviceC* header, int32_t rate, bool, const char*) {
  if (header) header->sampleRate = rate;
  return true;
}
void noopStart(HXAudioDeviceC*, void*) {}
void noopStop(HXAudioDeviceC*) {}
void noopRestart(HXAudioDeviceC*, void*) {}
bool noopIsRunning(HXAudioDeviceC* header) { return header != nullptr; }
void noopRecord(HXAudioDeviceRecord*) {}
void noopList(HXAudioDeviceRecord**, int32_t*) {}
void noopSetRecord(const HXAudioDeviceRecord*) {}
int32_t noopVolume() { return 0; }
void noopSetVolume(HXAudioDeviceC*, int32_t) {}
void noopUpdate() {}

bool tableComplete(const HXAudioDeviceCImpl& t) {
  // Every entry except restart (6) and sendPlaybackData (7) is required.
  return t.createObject && t.destroyObject && t.createDevice && t.createDeviceByName && t.start && t.stop &&
         t.isRunning && t.getMicrophone && t.getMicrophoneList && t.setMicrophone && t.getMicrophoneVolume &&
         t.setMicrophoneVolume && t.getSpeaker && t.getSpeakerList && t.getSpeakerList2 && t.setSpeaker &&
         t.getSpeakerVolume && t.setSpeakerVolume && t.updateDeviceInfo;
}

char* dupOrNull(const std::string& s) {
  if (s.empty()) return nullptr;
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (!p) return nullptr;
  memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

}  // namespace

extern "C" bool setHXAudioDeviceCImpl(const HXAudioDeviceCImpl* table) {
  if (!table || !tableComplete(*table)) return false;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_installedTable = *table;
  return true;
}

namespace {
HXAudioDeviceCImpl makeNoopTable() {
  HXAudioDeviceCImpl t{};
  t.createObject = noopCreateObject;
  t.destroyObject = noopDestroyObject;
  t.createDevice = noopCreateDevice;
  t.createDeviceByName = noopCreateDeviceByName;
  t.start = noopStart;
  t.stop = noopStop;
  t.restart = noopRestart;
  t.sendPlaybackData = nullptr;
  t.isRunning = noopIsRunning;
  t.getMicrophone = noopRecord;
  t.getMicrophoneList = noopList;
  t.setMicrophone = noopSetRecord;
  t.getMicrophoneVolume = noopVolume;
  t.setMicrophoneVolume = noopSetVolume;
  t.getSpeaker = noopRecord;
  t.getSpeakerList = noopList;
  t.getSpeakerList2 = noopList;
  t.setSpeaker = noopSetRecord;
  t.getSpeakerVolume = noopVolume;
  t.setSpeakerVolume = noopSetVolume;
  t.updateDeviceInfo = noopUpdate;
  return t;
}
}  // namespace

// Filled once (thread-safe static); later calls hand out the same table
// without writing to it, so devices made on it may be in use on any thread.
extern "C" HXAudioDeviceCImpl* getNoopImpl(void) {
  static HXAudioDeviceCImpl noopTable = makeNoopTable();
  return &noopTable;
}

// ---------------------------------------------------------------------------
// Record conversions
// ---------------------------------------------------------------------------
ZRMDeviceId deviceIdFromRecord(const HXAudioDeviceRecord& record) {
  ZRMDeviceId id;
  if (record.name) id.name = record.name;
  if (record.nameUtf8) id.nameUtf8 = record.nameUtf8;
  if (record.id) id.id = record.id;
  id.isDefault = record.isDefault != 0;
  return id;
}

void deviceIdToRecord(const ZRMDeviceId& id, HXAudioDeviceRecord& record) {
  free(record.name);
  free(record.nameUtf8);
  free(record.id);
  record.name = dupOrNull(id.name);
  record.nameUtf8 = dupOrNull(id.nameUtf8);
  record.id = dupOrNull(id.id);
  record.isDefault = id.isDefault ? 1 : 0;
}

void clearDeviceRecord(HXAudioDeviceRecord& record) {
  free(record.name);
  free(record.nameUtf8);
  free(record.id);
  record.name = record.nameUtf8 = record.id = nullptr;
  record.isDefault = 0;
}

// ---------------------------------------------------------------------------
// HXAudioDevice
// ---------------------------------------------------------------------------
std::shared_ptr<HXAudioDevice> HXAudioDevice::init(const HXAudioDeviceCImpl* table) {
  if (!table) return init();
  std::shared_ptr<HXAudioDevice> dev(new HXAudioDevice(table));
  HXLOGI("ctor hxdevice2 %p", static_cast<void*>(dev.get()));
  return dev;
}

std::shared_ptr<HXAudioDevice> HXAudioDevice::init() {
  // The device works on its own copy of the installed table: installing
  // another table later must not rewrite entries a live device is calling.
  HXAudioDeviceCImpl snapshot;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (g_installedTable.createObject == nullptr) g_installedTable = *getNoopImpl();
    snapshot = g_installedTable;
  }
  std::shared_ptr<HXAudioDevice> dev(new HXAudioDevice(snapshot));
  HXLOGI("ctor hxdevice %p", static_cast<void*>(dev.get()));
  return dev;
}

HXAudioDevice::HXAudioDevice(const HXAudioDeviceCImpl* table) { initSelf(table); }

HXAudioDevice::HXAudioDevice(const HXAudioDeviceCImpl& snapshot) : ownTable_(snapshot) { initSelf(&ownTable_); }

HXAudioDevice::~HXAudioDevice() {
  HXLOGI("dtor hxdevice %p", static_cast<void*>(this));
  destroySelf();
  std::atomic_store(&consumer_, std::shared_ptr<ZRMAudioGraphDelegate>());
}

void HXAudioDevice::initSelf(const HXAudioDeviceCImpl* table) {
  header_ = table->createObject(this);
  if (header_) {
    header_->table = table;
    header_->recordingCallback = nullptr;
    header_->playbackCallback = nullptr;
    header_->restartCallback = nullptr;
  } else {
    HXLOGE("audio device object could not be created");
  }
  sampleRate_ = 48000;
}

void HXAudioDevice::destroySelf() {
  if (header_) {
    header_->table->destroyObject(header_);
    header_ = nullptr;
  }
}

void HXAudioDevice::installCallbacks() {
  // Written once: a later Create must not store into fields the device's
  // threads are reading.
  if (header_->recordingCallback != &HXAudioDevice::onRecording) header_->recordingCallback = &HXAudioDevice::onRecording;
  if (header_->playbackCallback != &HXAudioDevice::onPlayback) header_->playbackCallback = &HXAudioDevice::onPlayback;
  if (header_->restartCallback != &HXAudioDevice::onRestart) header_->restartCallback = &HXAudioDevice::onRestart;
}

bool HXAudioDevice::Create(int sampleRate) {
  if (!header_) return false;
  installCallbacks();
  if (created_.load()) return sampleRate == sampleRate_;
  std::lock_guard<std::recursive_mutex> lock(g_createMutex);
  if (created_.load()) return sampleRate == sampleRate_;
  if (!header_->table->createDevice || !header_->table->createDevice(header_, sampleRate)) return false;
  sampleRate_ = sampleRate;
  created_.store(true);
  return true;
}

bool HXAudioDevice::Create(bool input, const std::string& name, int sampleRate) {
  if (!header_) return false;
  installCallbacks();
  if (!header_->table->createDeviceByName ||
      !header_->table->createDeviceByName(header_, sampleRate, input, name.c_str()))
    return false;
  sampleRate_ = sampleRate;
  return true;
}

void HXAudioDevice::Start() {
  if (header_ && header_->table->start) header_->table->start(header_, this);
}
void HXAudioDevice::Stop() {
  if (header_ && header_->table->stop) header_->table->stop(header_);
}
int HXAudioDevice::isRunning() {
  return header_ && header_->table->isRunning && header_->table->isRunning(header_) ? 1 : 0;
}

bool HXAudioDevice::sendAudioPlaybackDataToDevice(HXAudioBuffer& buffer) {
  if (!header_ || !header_->table->sendPlaybackData) return false;
  HXAudioBufferC c{buffer.channels, buffer.size, buffer.data, 0};
  return header_->table->sendPlaybackData(header_, c);
}

namespace {
ZRMDeviceId takeRecord(void (*fn)(HXAudioDeviceRecord*)) {
  HXAudioDeviceRecord rec{};
  if (!fn) return ZRMDeviceId();
  fn(&rec);
  ZRMDeviceId id = deviceIdFromRecord(rec);
  clearDeviceRecord(rec);
  return id;
}
std::vector<ZRMDeviceId> takeList(void (*fn)(HXAudioDeviceRecord**, int32_t*)) {
  HXAudioDeviceRecord* list = nullptr;
  int32_t count = 0;
  std::vector<ZRMDeviceId> out;
  if (!fn) return out;
  fn(&list, &count);
  if (!list) return out;
  for (int32_t i = 0; i < count; ++i) {
    out.push_back(deviceIdFromRecord(list[i]));
    clearDeviceRecord(list[i]);
  }
  free(list);
  return out;
}
}  // namespace

ZRMDeviceId HXAudioDevice::getMicrophone() { return header_ ? takeRecord(header_->table->getMicrophone) : ZRMDeviceId(); }
ZRMDeviceId HXAudioDevice::getSpeaker() { return header_ ? takeRecord(header_->table->getSpeaker) : ZRMDeviceId(); }
std::vector<ZRMDeviceId> HXAudioDevice::getMicrophoneList() {
  return header_ ? takeList(header_->table->getMicrophoneList) : std::vector<ZRMDeviceId>();
}
std::vector<ZRMDeviceId> HXAudioDevice::getSpeakerList() {
  return header_ ? takeList(header_->table->getSpeakerList) : std::vector<ZRMDeviceId>();
}

void HXAudioDevice::setMicrophone(const ZRMDeviceId& device) {
  if (!header_ || !header_->table->setMicrophone) return;
  HXAudioDeviceRecord rec{};
  deviceIdToRecord(device, rec);
  header_->table->setMicrophone(&rec);
  clearDeviceRecord(rec);
  HXLOGI("prepare restarting audiodevice by set microphone");
  if (header_->table->restart) header_->table->restart(header_, this);
}

void HXAudioDevice::setSpeaker(const ZRMDeviceId& device) {
  if (!header_ || !header_->table->setSpeaker) return;
  HXAudioDeviceRecord rec{};
  deviceIdToRecord(device, rec);
  header_->table->setSpeaker(&rec);
  clearDeviceRecord(rec);
  followDefaultSpeaker_ = false;
  HXLOGI("prepare restarting audiodevice by set speaker");
  if (header_->table->restart) header_->table->restart(header_, this);
}

int HXAudioDevice::getMicrophoneVolume() {
  return header_ && header_->table->getMicrophoneVolume ? header_->table->getMicrophoneVolume() : 0;
}
int HXAudioDevice::getSpeakerVolume() {
  return header_ && header_->table->getSpeakerVolume ? header_->table->getSpeakerVolume() : 0;
}
void HXAudioDevice::setMicrophoneVolume(int volume) {
  if (header_ && header_->table->setMicrophoneVolume) header_->table->setMicrophoneVolume(header_, volume);
}
void HXAudioDevice::setSpeakerVolume(int volume) {
  if (header_ && header_->table->setSpeakerVolume) header_->table->setSpeakerVolume(header_, volume);
}
void HXAudioDevice::updateDeviceInfo() {
  if (header_ && header_->table->updateDeviceInfo) header_->table->updateDeviceInfo();
}

AudioDevicePlaybackDataRequestMode HXAudioDevice::getPlaybackDataMode() const {
  return static_cast<AudioDevicePlaybackDataRequestMode>(header_ ? header_->playbackDataMode : 0);
}

void HXAudioDevice::setDelegate(std::shared_ptr<ZRMAudioGraphDelegate> delegate) {
  std::atomic_store(&consumer_, std::move(delegate));
}
std::shared_ptr<ZRMAudioGraphDelegate> HXAudioDevice::delegate() const { return std::atomic_load(&consumer_); }

// Callbacks from the implementation's threads.
void HXAudioDevice::onRecording(void* owner, HXAudioBufferC c) {
  auto* self = static_cast<HXAudioDevice*>(owner);
  if (!self) return;
  auto consumer = self->delegate();
  if (!consumer) return;
  HXAudioBuffer b;
  b.channels = c.channels;
  b.data = c.data;
  b.size = c.size;
  b.timestamp = c.timestamp;
  consumer->onNewAudioRecordingData(b);
}

unsigned HXAudioDevice::onPlayback(void* owner, HXAudioBufferC c) {
  auto* self = static_cast<HXAudioDevice*>(owner);
  if (!self) return 0;
  auto consumer = self->delegate();
  if (!consumer) return 0;
  HXAudioBuffer b;
  b.channels = c.channels;
  b.data = c.data;
  b.size = c.size;
  b.timestamp = c.timestamp;
  return consumer->onRequestAudioPlaybackData(b, nullptr);
}

void HXAudioDevice::onRestart(void* owner) {
  auto* self = static_cast<HXAudioDevice*>(owner);
  if (!self) return;
  if (auto consumer = self->delegate()) consumer->onAudioDeviceRestart();
}
