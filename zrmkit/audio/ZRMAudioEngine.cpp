#include "zrmkit/audio/ZRMAudioEngine.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "zrmkit/DebugConfig.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int kLevelTable[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                 7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
constexpr int64_t kSlowMixMs = 8;
std::atomic<int> gMutedPlaybackCount{0};

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int frameMsOfMode(int mode, int current) {
  switch (mode) {
    case ZRMCallAudioPreferredMode5ms:
      return 5;
    case ZRMCallAudioPreferredMode10ms:
      return 10;
    case ZRMCallAudioPreferredMode20ms:
      return 20;
    default:
      return current;
  }
}

uint8_t durationFlag(int ms) {
  switch (ms) {
    case 5:
      return ZRMAudioFrameMs5;
    case 10:
      return ZRMAudioFrameMs10;
    case 40:
      return ZRMAudioFrameMs40;
    default:
      return ZRMAudioFrameMs20;
  }
}

std::mutex gDebugLock;
std::function<bool(const std::string&)> gDebugGetBool;  // guarded by gDebugLock
std::function<std::string()> gDebugLogPrefix;         // guarded by gDebugLock

// A new dump file readable by the owner only; never follows a link.
std::FILE* openDump(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

// Device work still running on detached threads. Never destroyed: a thread
// finishing while the process exits must find it intact.
struct DetachedDeviceWork {
  std::mutex mu;
  std::condition_variable cv;
  int pending = 0;
};
DetachedDeviceWork& detachedDeviceWork() {
  static DetachedDeviceWork* work = new DetachedDeviceWork;
  return *work;
}

// Process exit waits for device work still running: a device closing while
// exit tears down the process-wide services it uses (the endpoint managers,
// the logger, the sound library's state) calls into what is already gone.
// Made at the first detached run, so exit destroys it before those services,
// which the device set up earlier.
struct WaitForDeviceWorkAtExit {
  ~WaitForDeviceWorkAtExit() { ZRMAudioEngine::waitForDetachedDeviceWork(10000); }
};

// Runs fn on a new detached thread and returns once that thread has started.
void runDetached(std::function<void()> fn) {
  static WaitForDeviceWorkAtExit waitAtExit;
  DetachedDeviceWork& work = detachedDeviceWork();
  {
    std::lock_guard<std::mutex> g(work.mu);
    ++work.pending;
  }
  auto startedFlag = std::make_shared<std::promise<void>>();
  auto startedFuture = startedFlag->get_future();
  try {
    std::thread([startedFlag, fn = std::move(fn), &work]() mutable {
      startedFlag->set_value();
      fn();
      fn = nullptr;  // what fn holds (the device) goes before the count does
      std::lock_guard<std::mutex> g(work.mu);
      --work.pending;
      work.cv.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> g(work.mu);
    --work.pending;
    work.cv.notify_all();
    throw;
  }
  startedFuture.wait();
}

}  // namespace

// ---------------------------------------------------------------------------
// Level meter
// ---------------------------------------------------------------------------

void ZRMAudioDeviceVolumeDelegate::init(int n) {
  counter = 0;
  peak = 0;
  interval = n;
}

void ZRMAudioDeviceVolumeDelegate::init(int a, int b) { init(a / (b == 0 ? 1 : b)); }

int ZRMAudioDeviceVolumeDelegate::levelOfPeak(int p) { return kLevelTable[std::clamp(p / 1000, 0, 32)]; }

void ZRMAudioDeviceVolumeDelegate::setAudioFrameVolume(const char* pcm, int bytes) {
  if (pcm && bytes > 0) {
    const auto* s = reinterpret_cast<const int16_t*>(pcm);
    for (int i = 0; i < bytes / 2; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(s[i])));
  }
  if (counter++ < interval) return;
  onVolume(levelOfPeak(peak));
  peak /= 4;
  counter = 0;
}

// ---------------------------------------------------------------------------
// Mixer
// ---------------------------------------------------------------------------

void ZRMAudioMixer::mix(const std::vector<shared_const_buffer>& sources, char* data, int len) {
  auto* out = reinterpret_cast<int16_t*>(data);
  const size_t n = len > 0 ? static_cast<size_t>(len / 2) : 0;
  // Source by source into 32-bit sums (the inner loops vectorise); a short
  // source adds only the samples it has. One sum buffer per playback thread.
  thread_local std::vector<int32_t> sums;
  sums.assign(n, 0);
  for (const auto& src : sources) {
    const size_t m = std::min(n, src.size() / 2);
    const auto* s = reinterpret_cast<const int16_t*>(src.data());
    for (size_t i = 0; i < m; ++i) sums[i] += s[i];
  }
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::clamp(sums[i], -32767, 32767));
}

int ZRMAudioMixer::requestData(char* data, int len) {
  std::vector<shared_const_buffer> sources;
  if (auto d = delegate.lock()) sources = d->requestDataFromAudioInsOfSize(len);
  mix(sources, data, len);
  return 1;
}

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

std::shared_ptr<ZRMAudioEngine> ZRMAudioEngine::init() {
  std::shared_ptr<ZRMAudioEngine> engine(new ZRMAudioEngine());
  engine->preferredMode = ZRMCallAudioPreferredMode20ms;  // stored without changing the frame length
  return engine;
}

ZRMAudioEngine::ZRMAudioEngine() {
  preferredMode = 0;
  setAudioPreferredMode(ZRMCallAudioPreferredMode10ms);
}

ZRMAudioEngine::~ZRMAudioEngine() {
  closeDebugDumps();
  if (device) {
    device->Stop();
    device->setDelegate(nullptr);
  }
}

void ZRMAudioEngine::setTransportSession(std::shared_ptr<ZRMAudioEngineTransport> t) {
  HXLOGI("set transport %p audio delegate to self:%p\n", static_cast<void*>(t.get()), static_cast<void*>(this));
  if (t) t->setAudioMuted(muted != 0);
  std::atomic_store(&transport, std::move(t));
}

void ZRMAudioEngine::setNetQuality(std::shared_ptr<ZRMCallQuality> quality) {
  std::atomic_store(&callQuality, std::move(quality));
}

std::shared_ptr<HXAudioDevice> ZRMAudioEngine::makeDeviceLocked() {
  if (device) return device;
  const int64_t begin = ZRMClock::nowMs();
  device = deviceTable ? HXAudioDevice::init(deviceTable) : HXAudioDevice::init();
  device->setDelegate(shared_from_this());
  HXLOGI("init audio device takes %d ms.", static_cast<int>(ZRMClock::nowMs() - begin));
  return device;
}

bool ZRMAudioEngine::createAudioDevice() {
  std::shared_ptr<HXAudioDevice> dev = getDevice();
  if (!dev) return false;
  const int64_t begin = ZRMClock::nowMs();
  const bool ok = dev->Create(sampleRate);
  HXLOGI("create audio device takes %d ms", static_cast<int>(ZRMClock::nowMs() - begin));
  return ok;
}

bool ZRMAudioEngine::PrepareAudioSession() {
  HXLOGI("parepare");
  if (prepared) {
    HXLOGI("prepare_audio_sesscion::is_prepared.\n");
    return true;
  }
  {
    std::lock_guard<std::recursive_mutex> g(engineLock);
    if (prepared) {
      HXLOGI("prepare_audio_sesscion::is_prepared.\n");
      return true;
    }
    makeDeviceLocked();
    prepared = 1;
  }
  const bool ok = createAudioDevice();
  if (!ok) prepared = 0;
  return ok;
}

void ZRMAudioEngine::CloseAudioSession() {
  if (started) return;
  HXLOGI("close");
  std::shared_ptr<HXAudioDevice> dev;
  {
    std::lock_guard<std::recursive_mutex> g(engineLock);
    dev = std::move(device);
    device.reset();
    prepared = 0;
  }
  if (!dev) return;
  // Outside the engine lock: stopping waits for callbacks that take it.
  dev->Stop();
  dev->setDelegate(nullptr);
  releaseOnDetachedThread(std::move(dev));
}

std::shared_ptr<ZRMAudioFilterAEC3> ZRMAudioEngine::makeEchoCanceller(const HXDefAudioFilterConfig& config) {
  auto aec = std::make_shared<ZRMAudioFilterAEC3>(sampleRate);
  aec->enableAgc(config.agcEnabled);
  if (config.fixGain > 0.01f) aec->setFixGain(config.fixGain);
  return aec;
}

// Noise suppression runs unless a one-to-one call has no echo canceller.
void ZRMAudioEngine::applyNoiseRule() {
  auto out = getSessionOut();
  if (!out || !noiseSuppressor) return;
  const int level = filterConfig.denoiseLevel;
  if (callMode != ZRMCallModeMulti && aecActive == 0) {
    out->removeFilter(noiseSuppressor);
  } else if (level != -1 && !out->hasFilter(noiseSuppressor)) {
    out->addFilter(noiseSuppressor);
    HXLOGI("addFilter:rnnoise in level %d", level);
  }
}

void ZRMAudioEngine::Start() {
  auto t = std::atomic_load(&transport);
  {
    std::lock_guard<std::recursive_mutex> g(engineLock);
    activeParticipants = t ? t->activeParticipants() : nullptr;
  }
  if (!prepared) PrepareAudioSession();
  if (started) return;

  std::unique_lock<std::recursive_mutex> g(engineLock);
  makeDeviceLocked();
  sessionsIn.clear();

  auto out = ZRMAudioSessionOut::init(sampleRate, frameMs);
  out->setDelegate(shared_from_this());
  out->setSilenceSuppression(false, 1.0f);
  out->setCallQuality(std::atomic_load(&callQuality));
  std::atomic_store(&sessionOut, out);
  std::atomic_store(&mixer, std::make_shared<ZRMAudioMixer>(weak_from_this()));

  if (filterConfig.aecEnabled) {
    auto aec = makeEchoCanceller(filterConfig);
    out->addFilter(aec);
    std::atomic_store(&echoCanceller, aec);
    aecActive = 1;
  } else {
    aecActive = 0;
  }
  noiseSuppressor = std::make_shared<ZRMAudioFilterRnnoise>(sampleRate);
  if (filterConfig.denoiseLevel >= 0) noiseSuppressor->setLevel(filterConfig.denoiseLevel);
  applyNoiseRule();
  setAudioQuality(audioQuality);
  std::shared_ptr<HXAudioDevice> dev = device;
  g.unlock();

  // The device's callbacks take the engine lock: open and start it outside.
  const bool created = createAudioDevice();
  if (dev) dev->Start();
  HXLOGI("audio device started\n");
  muted = created ? 0 : 1;
  out->setMuted(muted != 0);
  if (t) t->setAudioMuted(muted != 0);

  {
    std::lock_guard<std::recursive_mutex> relock(engineLock);
    acceptList.reset();
  }
  started = 1;

  std::function<bool(const std::string&)> getBool;
  std::function<std::string()> logPrefix;
  {
    std::lock_guard<std::mutex> d(gDebugLock);
    getBool = gDebugGetBool;
    logPrefix = gDebugLogPrefix;
  }
  if (!getBool) getBool = [](const std::string& key) { return DebugConfig::Instance().GetBool(key); };
  if (!logPrefix) {
    logPrefix = [] {
      auto sdk = ZRMSdwan::sharedSDKPtr();
      return sdk && sdk->registered ? sdk->dataDir : std::string();
    };
  }
  {
    const bool inout = getBool("audio_engine_inout_file");
    const bool aec = getBool("audio_engine_aec_file");
    if (inout || aec) openDebugDumps(logPrefix(), t ? t->localUid() : 0, inout, aec);
  }
}

void ZRMAudioEngine::setDebugSwitches(std::function<bool(const std::string&)> getBool,
                                      std::function<std::string()> logPathPrefix) {
  std::lock_guard<std::mutex> d(gDebugLock);
  gDebugGetBool = std::move(getBool);
  gDebugLogPrefix = std::move(logPathPrefix);
}

void ZRMAudioEngine::openDebugDumps(const std::string& prefix, int64_t uid, bool inout, bool aec) {
  // Only into the log directory: no prefix, no dump (never the working directory).
  if (prefix.empty()) return;
  const std::string tail = std::to_string(uid) + ".pcm";
  const auto ll = static_cast<long long>(uid);
  if (inout) {
    std::lock_guard<std::mutex> d(dumpLock);
    if (!playbackDump) {
      playbackDump = openDump(prefix + "audioplay_" + tail);
      HXLOGI("opening playback output file for uid:%lld : %d\n", ll, playbackDump ? 1 : 0);
    }
    if (!captureDump) {
      captureDump = openDump(prefix + "audiorecord_" + tail);
      HXLOGI("opening record output file for uid:%lld : %d \n", ll, captureDump ? 1 : 0);
    }
    HXLOGW("audio debug dump started: %saudioplay_%s, %saudiorecord_%s", prefix.c_str(), tail.c_str(),
           prefix.c_str(), tail.c_str());
  }
  auto canceller = getEchoCanceller();
  if (aec && canceller) {
    std::FILE* play = openDump(prefix + "aec_audioplay_" + tail);
    HXLOGI("opening aec playback output file for uid:%lld : %d\n", ll, play ? 1 : 0);
    std::FILE* rec = openDump(prefix + "aec_audiorecord_" + tail);
    HXLOGI("opening aec record output file for uid:%lld : %d \n", ll, rec ? 1 : 0);
    std::FILE* after = openDump(prefix + "aec_afterfilter_" + tail);
    HXLOGI("opening aec after-filter output file for uid:%lld : %d \n", ll, after ? 1 : 0);
    HXLOGW("audio debug dump started: %saec_*_%s", prefix.c_str(), tail.c_str());
    canceller->setDumpFiles(play, rec, after);
  }
}

void ZRMAudioEngine::closeDebugDumps() {
  std::lock_guard<std::mutex> d(dumpLock);
  if (playbackDump) {
    HXLOGI("closing playback output file\n");
    std::fclose(playbackDump);
    playbackDump = nullptr;
  }
  if (captureDump) {
    HXLOGI("closing audiorecord output file\n");
    std::fclose(captureDump);
    captureDump = nullptr;
  }
}

bool ZRMAudioEngine::waitForDetachedDeviceWork(int timeoutMs) {
  DetachedDeviceWork& work = detachedDeviceWork();
  std::unique_lock<std::mutex> g(work.mu);
  return work.cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return work.pending == 0; });
}

void ZRMAudioEngine::releaseOnDetachedThread(std::shared_ptr<HXAudioDevice> dev) {
  if (!dev) return;
  // The device may take a while to close: never on the caller's thread.
  runDetached([dev = std::move(dev)]() mutable {
    HXLOGI("audio device dector starting in thread %d\n", static_cast<int>(gettid()));
    dev.reset();
  });
}

void ZRMAudioEngine::Stop() {
  HXLOGI("Stop audio engine");
  if (!started) return;
  std::shared_ptr<ZRMAudioFilterAEC3> aec;
  std::shared_ptr<HXAudioDevice> dev;
  {
    std::lock_guard<std::recursive_mutex> g(engineLock);
    started = 0;
    prepared = 0;
    activeParticipants.reset();
    acceptList.reset();
    dev = device;
  }
  // Outside the engine lock: stopping waits for the device's callbacks,
  // which take that lock. Callbacks from now on see a stopped engine.
  if (dev) {
    dev->Stop();
    dev->setDelegate(nullptr);
  }
  {
    // The sessions go even when the device went first (a facade closing the
    // audio session while the call is being cleaned up): they hold the
    // engine as their delegate.
    std::lock_guard<std::recursive_mutex> g(engineLock);
    sessionsIn.clear();
    auto out = getSessionOut();
    aec = std::atomic_exchange(&echoCanceller, std::shared_ptr<ZRMAudioFilterAEC3>());
    if (out) {
      if (noiseSuppressor) out->removeFilter(noiseSuppressor);
      if (aec) out->removeFilter(aec);
    }
    noiseSuppressor.reset();
    std::atomic_store(&sessionOut, std::shared_ptr<ZRMAudioSessionOut>());
    std::atomic_store(&mixer, std::shared_ptr<ZRMAudioMixer>());
    device.reset();
  }
  releaseOnDetachedThread(std::move(dev));
  closeDebugDumps();
  if (aec) {
    HXLOGI("closing aec playback output file\n");
    HXLOGI("closing aec audiorecord output file\n");
    HXLOGI("closing aec after-filter output file\n");
    aec->setDumpFiles(nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> g(echoLock);
    aec.reset();
  }
  muted = 0;
  speakerMuted = 0;
  {
    std::lock_guard<std::recursive_mutex> g(engineLock);
    for (auto& [index, stream] : externalStreams) stream->close();
    externalStreams.clear();
  }
  std::atomic_store(&transport, std::shared_ptr<ZRMAudioEngineTransport>());
}

std::shared_ptr<HXExternalAudioStreamProtocol> ZRMAudioEngine::addExternalAudioStream(int rate, int channels) {
  auto stream = std::make_shared<HXExternalAudioStream>(sampleRate, rate, channels, streamFactory.load());
  if (!stream->isValid()) return nullptr;
  std::lock_guard<std::recursive_mutex> g(engineLock);
  const int index = stream->getStreamIndex();
  auto it = externalStreams.find(index);
  if (it != externalStreams.end()) {
    HXLOGE("should not happen: created new external stream idx found in map. %d. created :%p. exists:%p", index,
           static_cast<void*>(stream.get()), static_cast<void*>(it->second.get()));
    return nullptr;
  }
  externalStreams.emplace(index, stream);
  return stream;
}

void ZRMAudioEngine::removeExternalAudioStream(int index) {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  auto it = externalStreams.find(index);
  if (it == externalStreams.end()) return;
  it->second->close();
  externalStreams.erase(it);
}

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

void ZRMAudioEngine::setCallMode(ZRMCallMode m) {
  callMode = m;
  std::lock_guard<std::recursive_mutex> g(engineLock);
  if (started && getSessionOut()) applyNoiseRule();
}

void ZRMAudioEngine::setMute(int m) {
  if (!prepared) return;
  muted = m;
  if (auto out = getSessionOut()) out->setMuted(m != 0);
  if (auto t = std::atomic_load(&transport)) t->setAudioMuted(m != 0);
}

void ZRMAudioEngine::setAudioSampleRate(int rate) {
  if (started) {
    HXLOGD("Can not change sampleRate when running");
    return;
  }
  sampleRate = rate;
}

int ZRMAudioEngine::getAudioQuality() {
  if (auto out = getSessionOut()) audioQuality = out->getAudioQuality();
  return audioQuality;
}

void ZRMAudioEngine::setAudioQuality(int q) {
  audioQuality = q;
  if (auto out = getSessionOut()) out->setAudioQuality(q);
}

void ZRMAudioEngine::setMaxMixNum(int n) {
  if (n < 1 || n > 20) {
    HXLOGW("error maxMixNum:%d, should between 1-20", n);
    return;
  }
  HXLOGI("set max min audio peer cnt from %d to %d.", maxMixNum.load(), n);
  maxMixNum = n;
}

void ZRMAudioEngine::setAudioPreferredMode(ZRMCallAudioPreferredMode m) {
  if (m == preferredMode) return;
  preferredMode = m;
  frameMs = frameMsOfMode(m, frameMs);
}

int ZRMAudioEngine::getDenoiseLevel() {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  return filterConfig.denoiseLevel;
}

void ZRMAudioEngine::setDenoiseLevel(int level) {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  if (level == filterConfig.denoiseLevel || level < -1 || level > 3) return;
  HXLOGI("Setting denoise level to %d", level);
  filterConfig.denoiseLevel = level;
  auto out = getSessionOut();
  if (level >= 0) {
    if (noiseSuppressor) {
      noiseSuppressor->setLevel(level);
      if (out && !out->hasFilter(noiseSuppressor)) out->addFilter(noiseSuppressor);
    }
  } else if (noiseSuppressor && out) {
    out->removeFilter(noiseSuppressor);
  }
}

HXDefAudioFilterConfig ZRMAudioEngine::getDefaultAudioFilterConfig() {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  return filterConfig;
}

void ZRMAudioEngine::setDefaultAudioFilterConfig(const HXDefAudioFilterConfig& config) {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  if (config.denoiseLevel != filterConfig.denoiseLevel) setDenoiseLevel(config.denoiseLevel);
  auto aec = getEchoCanceller();
  if (std::abs(config.fixGain - filterConfig.fixGain) > 0.01f && aec) aec->setFixGain(config.fixGain);
  if (config.agcEnabled != filterConfig.agcEnabled && aec) {
    aec->enableAgc(config.agcEnabled);
    if (config.fixGain > 0.01f) aec->setFixGain(config.fixGain);
  }
  auto out = getSessionOut();
  if (config.aecEnabled != filterConfig.aecEnabled && out) {
    if (config.aecEnabled) {
      auto fresh = makeEchoCanceller(config);
      if (!aec || !out->replaceFilter(aec, fresh)) out->addFilter(fresh);
      std::atomic_store(&echoCanceller, fresh);
      out->cleanInputTimestamp();
    } else if (aec) {
      out->removeFilter(aec);
      std::atomic_store(&echoCanceller, std::shared_ptr<ZRMAudioFilterAEC3>());
    }
  }
  const int32_t level = filterConfig.denoiseLevel;  // setDenoiseLevel kept only valid levels
  filterConfig = config;
  filterConfig.denoiseLevel = level;
  aecConfigured = config.aecEnabled;
}

void ZRMAudioEngine::setRecordDelegate(std::shared_ptr<ZRMAudioGraphDelegate> graph,
                                       std::shared_ptr<ZRMAudioRecorderDelegate> recorder) {
  if (auto out = getSessionOut()) out->setRecorderTap(std::move(recorder));
  std::lock_guard<std::recursive_mutex> g(engineLock);
  if (device) device->setDelegate(std::move(graph));
}

void ZRMAudioEngine::setExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter> f) {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  externalFilter = std::move(f);
}

void ZRMAudioEngine::setScreenShareOpened(bool open, uint64_t id) {
  screenShareId = id;
  screenShareOpen = open;
}

std::shared_ptr<HXAudioDevice> ZRMAudioEngine::getDevice() {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  return device;
}

std::shared_ptr<ZRMAudioSessionOut> ZRMAudioEngine::getSessionOut() { return std::atomic_load(&sessionOut); }

std::shared_ptr<ZRMAudioFilterAEC3> ZRMAudioEngine::getEchoCanceller() { return std::atomic_load(&echoCanceller); }

std::shared_ptr<ZRMAudioFilterRnnoise> ZRMAudioEngine::getNoiseSuppressor() {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  return noiseSuppressor;
}

std::shared_ptr<ZRMAudioSessionIn> ZRMAudioEngine::getSessionIn(int64_t uid) {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  auto it = sessionsIn.find(uid);
  return it == sessionsIn.end() ? nullptr : it->second;
}

size_t ZRMAudioEngine::sessionInCount() {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  return sessionsIn.size();
}

std::shared_ptr<const std::set<int64_t>> ZRMAudioEngine::getAudioAcceptList() {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  return acceptList;
}

// ---------------------------------------------------------------------------
// Capture and send
// ---------------------------------------------------------------------------

ZRMAudioEngine::CaptureChoice ZRMAudioEngine::chooseCapture(int f, int p, int mode, bool aec) {
  CaptureChoice c{0, 40};
  if (f < 30) {
    c = {0, 40};
  } else if (f < 60) {
    c = {1, p > 20 ? p : 20};
  } else if (f < 80) {
    c = {1, 20};
  } else if (f < 100) {
    c = {1, p > 10 ? 20 : 10};
  } else if (f < 120) {
    c = {2, 10};
  } else if (f < 140) {
    c = {3, 10};
  } else {
    c = {std::min(f / 40, 10), 10};
  }
  if (mode == ZRMCallModeMulti) c.quality = std::min(c.quality, 8);
  if (mode == ZRMCallModeOneToOne && !aec && (f > 300 || (f > 240 && p == 5))) c.frameMs = 5;
  return c;
}

void ZRMAudioEngine::onNewAudioRecordingData(HXAudioBuffer& buffer) {
  if (prepared) {
    if (auto meter = std::atomic_load(&microphoneMeter)) {
      meter->setAudioFrameVolume(static_cast<const char*>(buffer.data), buffer.size);
    }
  }
  if (!started) return;
  auto t = std::atomic_load(&transport);
  auto out = getSessionOut();
  if (!t || !out) return;
  auto self = shared_from_this();
  auto ctx = std::make_shared<ZRMAudioFrameContext>();

  t->suggestedBitrate();
  int f = t->suggestedAudioBitrate();
  if (mediaType == 1) f *= 2;
  const CaptureChoice c = chooseCapture(f, captureFrameMs, callMode, aecActive != 0);
  ctx->setFlag(durationFlag(c.frameMs));
  captureFrameMs = c.frameMs;
  out->setAudioQuality(c.quality);

  {
    std::lock_guard<std::mutex> d(dumpLock);
    if (captureDump && buffer.data && buffer.size > 0) {
      std::fwrite(buffer.data, 1, static_cast<size_t>(buffer.size), captureDump);
    }
  }
  if (!out->processNewAudioCaptureData(buffer, ctx)) {
    HXLOGI("restarting audio device by mic timestamp wrong.");
    if (auto dev = getDevice()) {
      runDetached([dev] { dev->setMicrophone(dev->getMicrophone()); });
    }
  }
}

void ZRMAudioEngine::onAudioDeviceRestart() {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  auto out = getSessionOut();
  if (!out || !filterConfig.aecEnabled) return;
  auto fresh = makeEchoCanceller(filterConfig);
  auto old = getEchoCanceller();
  if (!old || !out->replaceFilter(old, fresh)) {
    if (old) out->removeFilter(old);
    out->addFilter(fresh);
  }
  {
    std::lock_guard<std::mutex> e(echoLock);
    std::atomic_store(&echoCanceller, fresh);
  }
  out->cleanInputTimestamp();
  HXLOGI("audio device restart notify.");
}

int ZRMAudioEngine::outputAudioData(shared_const_buffer payload, std::shared_ptr<ZRMAudioFrameContext> ctx,
                                    short seqid) {
  if (!started) return -1;
  auto t = std::atomic_load(&transport);
  if (!t) return -1;
  const shared_const_buffer context = ctx ? ctx->toData() : ZRMAudioFrameContext().toData();
  return t->sendAudioData(payload, context, static_cast<uint16_t>(seqid));
}

void ZRMAudioEngine::reportAudioVolumeOfSelf(int level) {
  if (!started) return;
  ZRMDispatch::sharedInst.asyncOnMainQueue([self = shared_from_this(), level] {
    if (auto d = std::atomic_load(&self->delegate)) d->onSelfAudioVolume(level);
  });
}

int16_t ZRMAudioEngine::getCurrentRecordingSeqid() {
  auto out = getSessionOut();
  return out ? out->getCurrentSeqid() : 0;
}

// ---------------------------------------------------------------------------
// Receive
// ---------------------------------------------------------------------------

void ZRMAudioEngine::didReceiveAudioData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                         int16_t seqid, int64_t from) {
  if (!started) return;
  auto ctx = ZRMAudioFrameContext::initWithData(context);
  std::shared_ptr<ZRMAudioSessionIn> in;
  ZRMAudioEngineTransport::Participants members;
  size_t count = 0;
  {
    std::lock_guard<std::recursive_mutex> g(engineLock);
    auto it = sessionsIn.find(from);
    if (it != sessionsIn.end()) in = it->second;
    members = activeParticipants;
    count = sessionsIn.size();
  }
  if (!in) {
    // Only call members get a receive session.
    const bool member = members && members->count(from) != 0;
    if (!member) {
      if (nextRandom() % 5 == 0) {
        HXLOGI("audio engine active-participants cannot find audio from :%lld. size:%ld. \n",
               static_cast<long long>(from), static_cast<long>(members ? members->size() : 0));
        std::string all;
        if (members) {
          for (const auto& [uid, v] : *members) all += std::to_string(uid) + ",";
        }
        HXLOGI("and all participants:%s\n", all.c_str());
      }
      return;
    }
    if (count >= kMaxReceiveSessions) {
      if (nextRandom() % 50 == 0) {
        HXLOGW("(1/50) audio from %lld dropped: %d receive sessions already", static_cast<long long>(from),
               static_cast<int>(count));
      }
      return;
    }
    in = ZRMAudioSessionIn::init(sampleRate, frameMs, from, std::atomic_load(&callQuality));
    in->setJitterMode(preferredMode);
    in->setDelegate(shared_from_this());
    if (screenShareOpen && static_cast<uint64_t>(from) == screenShareId) in->setExcluded(true);
    std::lock_guard<std::recursive_mutex> g(engineLock);
    if (!started) return;
    if (sessionsIn.size() >= kMaxReceiveSessions && sessionsIn.count(from) == 0) return;
    in->setAccepted(!acceptList || acceptList->count(from) != 0);
    sessionsIn[from] = in;
  }
  in->processReceiveAudioData(payload, ctx, seqid, from);
}

void ZRMAudioEngine::setActiveParticipants(ZRMAudioEngineTransport::Participants participants) {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  activeParticipants = participants;
  if (!participants || participants->empty() || !started) return;
  for (auto it = sessionsIn.begin(); it != sessionsIn.end();) {
    if (participants->count(it->first) == 0) {
      it = sessionsIn.erase(it);
    } else {
      ++it;
    }
  }
  if (auto out = getSessionOut()) out->setSilenceSuppression(false, 1.0f);
}

void ZRMAudioEngine::setAudioAcceptList(std::shared_ptr<const std::set<int64_t>> list) {
  if (!started) return;
  std::lock_guard<std::recursive_mutex> g(engineLock);
  acceptList = list;
  for (auto& [uid, in] : sessionsIn) in->setAccepted(!list || list->count(uid) != 0);
}

int ZRMAudioEngine::requestJitterBufferAudioRepeatFactorOf(int64_t from) {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  auto it = sessionsIn.find(from);
  if (it == sessionsIn.end()) return 0;
  auto& in = it->second;
  if (!in->isRunning()) {
    in->setRepeatFactor(0);
    return 0;
  }
  const int r = in->isExcluded() ? 0 : in->getJitterBuffer()->getLossRate();
  const int factor = nextRepeatFactor(in->getRepeatFactor(), r);
  in->setRepeatFactor(factor);
  return factor;
}

int ZRMAudioEngine::getJitterBuffersAverageLossRateIns() {
  std::lock_guard<std::recursive_mutex> g(engineLock);
  int sum = 0, n = 0;
  for (auto& [uid, in] : sessionsIn) {
    if (!in->isRunning()) continue;
    sum += in->getJitterBuffer()->getLossRate() + 5 * in->getRepeatFactor();
    ++n;
  }
  return n ? sum / n : 0;
}

int16_t ZRMAudioEngine::getCurrentPlayingSeqidOf(int64_t uid) {
  auto in = getSessionIn(uid);
  return in ? in->getCurrentPlayingSeqid() : 0;
}

int ZRMAudioEngine::getAudioFrameMsOf(int64_t uid) {
  auto in = getSessionIn(uid);
  return in ? in->getFrameMs() : 10;
}

void ZRMAudioEngine::setVideoDelayExtra(int extra, int64_t uid) {
  if (auto in = getSessionIn(uid)) in->setExtraForVideoDelay(extra);
}

void ZRMAudioEngine::reportAudioVolume(int volume, int64_t from) {
  if (!started) return;
  ZRMDispatch::sharedInst.asyncOnMainQueue([self = shared_from_this(), volume, from] {
    if (auto d = std::atomic_load(&self->delegate)) d->onAudioVolume(volume, from);
  });
}

// ---------------------------------------------------------------------------
// Mix and playback
// ---------------------------------------------------------------------------

int ZRMAudioEngine::mixThreshold(std::vector<int> levels, int n) {
  if (n < 1 || static_cast<int>(levels.size()) <= n) return 1;
  // The n-th largest level: the n loudest senders (and any tied with the
  // last of them) are mixed.
  std::nth_element(levels.begin(), levels.begin() + (n - 1), levels.end(), std::greater<int>());
  const int t = levels[static_cast<size_t>(n - 1)];
  return t == 0 ? 1 : t;
}

int ZRMAudioEngine::nextRepeatFactor(int current, int lossRate) {
  if (lossRate <= 3) return std::max(current - 1, 0);
  if (lossRate > 10) return std::min(current + 1, 5);
  return current;
}

std::vector<shared_const_buffer> ZRMAudioEngine::requestDataFromAudioInsOfSize(int len) {
  std::vector<shared_const_buffer> sources;
  if (!started) return sources;
  const int64_t entry = steadyMs();
  std::lock_guard<std::recursive_mutex> g(engineLock);
  // Sized from the session count (no fixed table).
  std::vector<int> levels;
  levels.reserve(sessionsIn.size());
  for (auto& [uid, in] : sessionsIn) levels.push_back(in->isAccepted() ? in->getIncomingLevel() : 0);
  const int threshold = mixThreshold(std::move(levels), maxMixNum);

  std::vector<std::pair<int64_t, int64_t>> timing{{-1, steadyMs() - entry}};
  for (auto& [uid, in] : sessionsIn) {
    auto pcm = in->requestDataOfSize(len, threshold);
    if (!pcm.empty()) {
      sources.push_back(pcm);
      timing.emplace_back(uid, steadyMs() - entry);
    }
  }
  if (!externalStreams.empty()) {
    std::vector<uint8_t> block(static_cast<size_t>(len));
    for (auto& [index, stream] : externalStreams) {
      if (!stream->isValid()) continue;
      if (stream->getData(reinterpret_cast<char*>(block.data()), static_cast<unsigned>(len))) {
        sources.emplace_back(std::move(block));
        timing.emplace_back(index, steadyMs() - entry);
        block.assign(static_cast<size_t>(len), 0);
      } else if (nextRandom() % 10 == 0) {
        HXLOGW("(1/10) external audio stream %d %p is valid, but there's no enough data. size:%d",
               static_cast<int>(index), static_cast<void*>(stream.get()), len);
      }
    }
  }
  const int64_t took = steadyMs() - entry;
  if (took >= kSlowMixMs) {
    std::string details;
    for (const auto& [id, ms] : timing) details += std::to_string(id) + " : " + std::to_string(ms) + " , ";
    HXLOGW("audio engine get to mix and play audio takes more than 8ms: %lld. details:%s",
           static_cast<long long>(took), details.c_str());
  }
  return sources;
}

unsigned ZRMAudioEngine::onRequestAudioPlaybackData(HXAudioBuffer& buffer, HXAudioBuffer* copy) {
  if (buffer.size <= 0 || !buffer.data) {
    auto t = std::atomic_load(&transport);
    HXLOGE("REQUEST playback buffer: wrong buffer size: 0.%lld\n", static_cast<long long>(t ? t->localUid() : 0));
    return 0;
  }
  const auto size = static_cast<unsigned>(buffer.size);
  auto m = std::atomic_load(&mixer);
  if (!started || !m) {
    std::memset(buffer.data, 0, size);
    if (nextRandom() % 50 == 0) HXLOGI("(1/50) audioEngine Stopped");
    return size;
  }
  m->requestData(static_cast<char*>(buffer.data), buffer.size);
  buffer.timestamp = ZRMClock::nowMs();
  if (aecActive) {
    auto aec = getEchoCanceller();
    if (aec && aecConfigured) {
      std::lock_guard<std::mutex> e(echoLock);
      aec->putReferenceAudio(static_cast<const char*>(buffer.data), buffer.size, buffer.timestamp);
    } else {
      HXLOGW("webrtcAEC3 is nullptr");
    }
  }
  if (copy && copy->data && copy->size >= buffer.size) {
    copy->channels = buffer.channels;
    std::memcpy(copy->data, buffer.data, size);
  }
  if (speakerMuted) {
    std::memset(buffer.data, 0, size);
    if (gMutedPlaybackCount++ % 100 == 0) HXLOGI("check_speaker_muted.");
  } else {
    {
      std::lock_guard<std::mutex> d(dumpLock);
      if (playbackDump) std::fwrite(buffer.data, 1, size, playbackDump);
    }
    if (!screenShareOpen) return size;
    std::shared_ptr<ZRMExternalAudioFilter> f;
    {
      std::lock_guard<std::recursive_mutex> g(engineLock);
      f = externalFilter.lock();
    }
    if (f) f->onRecvExternalPlaybackbuffer(static_cast<char*>(buffer.data), buffer.size);
  }
  return size;
}

void ZRMAudioEngine::onRecvExternalPlaybackbuffer(char* data, int len) {
  std::lock_guard<std::mutex> e(echoLock);
  auto aec = getEchoCanceller();
  if (!aec) return;
  aec->putReferenceAudio(data, len, 0);
  std::lock_guard<std::mutex> d(dumpLock);
  if (playbackDump && data && len > 0) std::fwrite(data, 1, static_cast<size_t>(len), playbackDump);
}
