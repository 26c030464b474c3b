#include "ffmpeg_native/audio/NativeAudioManager.h"

#include <cstdio>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Texts that differ between the two directions.
struct Words {
  const char* pseudoUtf8;
  const char* apiLine;
  const char* selectLine;
  const char* selectSetLine;
  const char* setAudioLine;
  const char* beginLine;
  const char* endLine;
  const char* shortName;
  const char* defaultLogName;
  size_t nameSlot, idSlot;
};

const Words kMic{kPseudoMicNameUtf8,
                 "mic api:%d mode:%d\n",
                 "select mic name %s\n",
                 "select set mic\n",
                 "set mic audio\n",
                 "win update microphone list begin.\n",
                 "win update microphone list end.\n",
                 "mic",
                 "mic",
                 devconf::kMicName,
                 devconf::kMicId};
const Words kSpeaker{kPseudoSpeakerNameUtf8,
                     "speaker api:%d mode:%d\n",
                     "select speaker name %s\n",
                     "select set speaker\n",
                     "set speaker audio\n",
                     "win update speaker list begin.\n",
                     "win update speaker list end.\n",
                     "speaker",
                     "audio",
                     devconf::kSpeakerName,
                     devconf::kSpeakerId};

const Words& words(bool capture) { return capture ? kMic : kSpeaker; }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The record keeps at most this many bytes of an id: a stored id of exactly
// this length may be the start of a longer one.
constexpr size_t kStoredIdBytes = devconf::kSlotSize - 1;

// How a stored id names one of the enumerated endpoints.
enum class StoredMatch { kFound, kGone, kAmbiguous };

// An equal id wins; a stored id cut to the slot size names the one endpoint
// whose id starts with it. Two or more such endpoints cannot be told apart.
template <class InfoPtr>
StoredMatch findStored(const std::vector<InfoPtr>& list, const std::string& stored, ZRMDeviceId& out) {
  const InfoPtr* prefixMatch = nullptr;
  int prefixMatches = 0;
  for (const auto& info : list) {
    if (info->index < 0) continue;
    if (info->deviceId.id == stored) {
      out = info->deviceId;
      return StoredMatch::kFound;
    }
    if (stored.size() == kStoredIdBytes && info->deviceId.id.size() > stored.size() &&
        info->deviceId.id.compare(0, stored.size(), stored) == 0) {
      prefixMatch = &info;
      ++prefixMatches;
    }
  }
  if (prefixMatches == 1) {
    out = (*prefixMatch)->deviceId;
    return StoredMatch::kFound;
  }
  // A cut id that names no endpoint, or several, is still the user's choice:
  // the device may come back or be told apart later.
  return stored.size() == kStoredIdBytes ? StoredMatch::kAmbiguous : StoredMatch::kGone;
}

template <class Info>
std::shared_ptr<Info> pseudoEntry(bool capture) {
  auto info = std::make_shared<Info>();
  info->index = -1;
  info->deviceId.name = kPseudoDeviceName;
  info->deviceId.nameUtf8 = words(capture).pseudoUtf8;
  info->deviceId.id = kPseudoDeviceId;
  info->deviceId.isDefault = false;
  return info;
}

}  // namespace

ZRMDeviceId getDefaultEndpoint(bool capture) {
  ZRMDeviceId d = audioEndpointEnumerator()->defaultEndpoint(capture);
  HXLOGI("%s %s", d.nameUtf8.c_str(), words(capture).defaultLogName);
  return d;
}

template <class Info, bool Capture>
NativeAudioEndpointManager<Info, Capture>::NativeAudioEndpointManager() {
  char record[devconf::kRecordSize];
  read_dev_set(record);
  const std::string name = devconf::slot(record, words(Capture).nameSlot);
  const std::string id = devconf::slot(record, words(Capture).idSlot);
  if (!name.empty() && !id.empty()) defaultMode_ = id == kPseudoDeviceId;
}

template <class Info, bool Capture>
std::vector<typename NativeAudioEndpointManager<Info, Capture>::InfoPtr>
NativeAudioEndpointManager<Info, Capture>::enumerate() const {
  const Words& w = words(Capture);
  HXLOGI("%s", w.beginLine);
  std::vector<InfoPtr> out;
  out.push_back(pseudoEntry<Info>(Capture));
  std::vector<ZRMDeviceId> found;
  audioEndpointEnumerator()->enumerate(Capture, found);
  int index = 0;
  for (auto& d : found) {
    const int i = index++;
    // Legacy aliases of the default render device are not real endpoints.
    if (!Capture && (startsWith(d.name, "Default DirectSound Device") || startsWith(d.name, "Default WaveOut Device") ||
                     startsWith(d.name, "DirectSound: ")))
      continue;
    auto info = std::make_shared<Info>();
    info->index = i;
    info->deviceId = d;
    info->deviceId.isDefault = false;
    out.push_back(std::move(info));
  }
  HXLOGI("%s", w.endLine);
  return out;
}

template <class Info, bool Capture>
void NativeAudioEndpointManager<Info, Capture>::updateDeviceInfoList() {
  auto fresh = enumerate();
  const ZRMDeviceId def = audioEndpointEnumerator()->defaultEndpoint(Capture);
  if (!def.nameUtf8.empty()) {
    for (auto& info : fresh)
      if (info->deviceId.nameUtf8 == def.nameUtf8) info->deviceId.isDefault = true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  list_ = std::move(fresh);
}

template <class Info, bool Capture>
ZRMDeviceId NativeAudioEndpointManager<Info, Capture>::resolveSelectedDevice() {
  const Words& w = words(Capture);
  if (!defaultMode_) {
    char record[devconf::kRecordSize];
    read_dev_set(record);
    const std::string name = devconf::slot(record, w.nameSlot);
    const std::string id = devconf::slot(record, w.idSlot);
    if (!name.empty() && !id.empty() && id != kPseudoDeviceId) {
      // Only an endpoint that exists now is answered: the stored text never
      // names a device by itself.
      ZRMDeviceId found;
      switch (findStored(enumerate(), id, found)) {
        case StoredMatch::kFound:
          return found;
        case StoredMatch::kAmbiguous: {
          // The system default opens this time; the saved choice stays.
          ZRMDeviceId d = getDefaultEndpoint(Capture);
          HXLOGW("stored %s id %s names no single device; using the system default %s this time", w.shortName,
                 id.c_str(), d.nameUtf8.c_str());
          return d;
        }
        case StoredMatch::kGone:
          break;
      }
    }
  }
  ZRMDeviceId d = getDefaultEndpoint(Capture);
  HXLOGI("get system default device %s\n", d.nameUtf8.c_str());
  printf("set %s to default mode\n", w.shortName);
  defaultMode_ = true;
  write_file(w.pseudoUtf8, kPseudoDeviceId, Capture);
  return d;
}

template <class Info, bool Capture>
typename NativeAudioEndpointManager<Info, Capture>::InfoPtr
NativeAudioEndpointManager<Info, Capture>::getSelectedDevice(bool api) {
  const Words& w = words(Capture);
  HXLOGI(Capture ? "mic api:%d mode:%d\n" : "speaker api:%d mode:%d\n", api ? 1 : 0, defaultMode_.load() ? 1 : 0);
  printf(w.apiLine, api ? 1 : 0, defaultMode_.load() ? 1 : 0);
  const auto list = getDeviceInfoList();
  if (api && defaultMode_) return list.empty() ? nullptr : list.front();
  const ZRMDeviceId resolved = resolveSelectedDevice();
  if (api && defaultMode_) return list.empty() ? nullptr : list.front();
  HXLOGI(Capture ? "select mic name %s\n" : "select speaker name %s\n", resolved.nameUtf8.c_str());
  printf(w.selectLine, resolved.nameUtf8.c_str());
  // The id tells apart devices of the same name; the name is the fallback.
  for (auto& info : list)
    if (info->index >= 0 && !resolved.id.empty() && info->deviceId.id == resolved.id) return info;
  for (auto& info : list)
    if (info->deviceId.nameUtf8 == resolved.nameUtf8) return info;
  return nullptr;
}

template <class Info, bool Capture>
void NativeAudioEndpointManager<Info, Capture>::selectDevice(const InfoPtr& info) {
  if (!info) return;
  const Words& w = words(Capture);
  if (info->deviceId.id == kPseudoDeviceId) {
    defaultMode_ = true;
    printf("%s", w.selectSetLine);
    const auto list = getDeviceInfoList();
    if (!list.empty()) write_file(list.front()->deviceId.nameUtf8, list.front()->deviceId.id, Capture);
    return;
  }
  defaultMode_ = false;
  selectById(info->deviceId.id);
}

template <class Info, bool Capture>
void NativeAudioEndpointManager<Info, Capture>::selectById(const std::string& id) {
  const Words& w = words(Capture);
  for (auto& info : enumerate()) {
    if (info->index >= 0 && info->deviceId.id == id) {
      printf("%s", w.setAudioLine);
      write_file(info->deviceId.nameUtf8, info->deviceId.id, Capture);
      return;
    }
  }
  defaultMode_ = true;
}

template class NativeAudioEndpointManager<NativeMicrophoneInfo, true>;
template class NativeAudioEndpointManager<NativeSpeakerInfo, false>;

std::shared_ptr<NativeMicrophoneManager> NativeMicrophoneManager::getInstance() {
  static std::shared_ptr<NativeMicrophoneManager> inst = std::make_shared<NativeMicrophoneManager>();
  return inst;
}

std::shared_ptr<NativeSpeakerManager> NativeSpeakerManager::getInstance() {
  static std::shared_ptr<NativeSpeakerManager> inst = std::make_shared<NativeSpeakerManager>();
  return inst;
}
