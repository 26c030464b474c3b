#include "support/facade_call.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/audio/HXAudioDeviceC.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMServerClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace hxtest {

using nlohmann::json;

namespace {

// The platform device table with creation and destruction counted: devices
// are released on threads of their own, and a run waits for them before the
// process-wide device services go at exit.
HXAudioDeviceCImpl g_real;
std::atomic<int> g_created{0};
std::atomic<int> g_destroyed{0};

HXAudioDeviceC* countedCreate(void* owner) {
  HXAudioDeviceC* d = g_real.createObject(owner);
  if (d) ++g_created;
  return d;
}

void countedDestroy(HXAudioDeviceC* header) {
  g_real.destroyObject(header);
  ++g_destroyed;
}

// Called after each facade's construction, which installs the platform table.
void installCountedDeviceTable(const HXAudioDeviceCImpl* base) {
  g_real = base ? *base : getFFMpegHXAudioDeviceCImpl();
  static HXAudioDeviceCImpl table;
  table = g_real;
  table.createObject = countedCreate;
  table.destroyObject = countedDestroy;
  setHXAudioDeviceCImpl(&table);
}

}  // namespace

bool FacadeCall::devicesReleased(int timeoutMs) {
  return waitUntil([] { return g_destroyed.load() == g_created.load(); }, timeoutMs);
}

void RecordingBoard::receiveCommand(std::shared_ptr<ZRMWhiteboardCommand> cmd) {
  std::lock_guard<std::mutex> g(mu_);
  got_.push_back(std::move(cmd));
  threads_.push_back(ZRMUtils::threadName());
  arrivals_.push_back(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::vector<int64_t> RecordingBoard::arrivals() const {
  std::lock_guard<std::mutex> g(mu_);
  return arrivals_;
}

std::vector<std::shared_ptr<ZRMWhiteboardCommand>> RecordingBoard::commands() const {
  std::lock_guard<std::mutex> g(mu_);
  return got_;
}

std::vector<std::string> RecordingBoard::threads() const {
  std::lock_guard<std::mutex> g(mu_);
  return threads_;
}

size_t RecordingBoard::count() const {
  std::lock_guard<std::mutex> g(mu_);
  return got_.size();
}

void HostDelegate::onAppCommandReceived(const uint8_t* p, int n, int64_t from) {
  std::lock_guard<std::mutex> g(mu2_);
  app_.push_back({p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string(), from});
}

void HostDelegate::onCallStatus(std::shared_ptr<ZRMCallStatus> status) {
  std::lock_guard<std::mutex> g(mu2_);
  status_ = std::move(status);
  ++statuses_;
}

void HostDelegate::onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                                      std::shared_ptr<ZRMVideoFrameContext> context) {
  RecordingCallDelegate::onRemoteVideoFrame(image, context);
  const auto now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  std::lock_guard<std::mutex> g(mu2_);
  ++video_.frames;
  if (context && context->isIFrame()) ++video_.keyFrames;
  const HXVideoSize size = image ? image->getImageSize() : HXVideoSize{};
  const size_t want = static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 3 / 2;
  if (!image || size.width <= 0 || size.height <= 0 || image->getRawBufferSize() < want) {
    ++video_.badFrames;
  } else if (isBlackFrame(image->getRawBuffer(), size.width * size.height)) {
    ++video_.blackFrames;
  }
  video_.lastSize = size;
  video_.lastAtUs = now;
  ++remoteFrames_;
}

void HostDelegate::onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> image,
                                          std::shared_ptr<ZRMVideoFrameContext> context) {
  RecordingCallDelegate::onLocalVideoFrameReady(image, context);
  ++localFrames_;
}

HostDelegate::VideoSeen HostDelegate::remoteVideo() const {
  std::lock_guard<std::mutex> g(mu2_);
  return video_;
}

std::vector<HostDelegate::AppCommand> HostDelegate::appCommands() const {
  std::lock_guard<std::mutex> g(mu2_);
  return app_;
}

std::shared_ptr<ZRMCallStatus> HostDelegate::lastStatus() const {
  std::lock_guard<std::mutex> g(mu2_);
  return status_;
}

std::shared_ptr<ZRMCallManager> FacadeHost::manager() const {
  HXKit* f = facade();
  return f ? std::dynamic_pointer_cast<ZRMCallManager>(f->getCallManager()) : nullptr;
}

FacadeCall::FacadeCall(uint32_t seed, const HXAudioDeviceCImpl* devices) : devices_(devices) {
  // No sound card here: the speakers play into a file of SDL's disk driver.
  dirs_.push_back(makeTempDir("facade_call_audio"));
  for (auto& e : savedEnv_) {
    const char* v = std::getenv(e.name);
    e.had = v != nullptr;
    if (v) e.value = v;
  }
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dirs_.back() + "/played.raw").c_str(), 1);
  ZRMAccountArchive::clearRestoredForTest();
  ZRMCallManager::setLoopbackRelaysAllowed(true);
  // The codec probe runs once per process; doing it now keeps the
  // registrations' probe threads short.
  HX_listEncoders();
  server_ = std::make_unique<LoginServer>();
  signal_ = std::make_unique<SignalRelay>(seed);
  media_ = std::make_unique<TurnRelay>(seed);
  server_->api().reply("/relay/list/sessionrelay", ApiServer::envelope(200, json::array({signal_->address()})));
  server_->api().reply("/relay/list/udprelay", ApiServer::envelope(200, json::array({media_->address()})));
}

FacadeCall::~FacadeCall() {
  for (auto& h : hosts_) {
    if (h->kit) destroyHost(*h);
  }
  hosts_.clear();
  devicesReleased(20000);
  media_.reset();
  signal_.reset();
  server_.reset();
  ZRMAccountArchive::clearRestoredForTest();
  hxSetServerDelta(0);
  for (const auto& d : dirs_) std::filesystem::remove_all(d);
  for (const auto& e : savedEnv_) {
    if (e.had)
      setenv(e.name, e.value.c_str(), 1);
    else
      unsetenv(e.name);
  }
}

FacadeHost& FacadeCall::addHost(int64_t uid, std::string& error) {
  hosts_.push_back(std::make_unique<FacadeHost>());
  FacadeHost& h = *hosts_.back();
  h.uid = uid;
  h.kit = std::make_unique<HXKit>();
  return setUpHost(h, error);
}

FacadeHost& FacadeCall::adoptHost(int64_t uid, HXKit* kit, std::string& error) {
  hosts_.push_back(std::make_unique<FacadeHost>());
  FacadeHost& h = *hosts_.back();
  h.uid = uid;
  h.borrowed = kit;
  return setUpHost(h, error);
}

FacadeHost& FacadeCall::setUpHost(FacadeHost& h, std::string& error) {
  const int64_t uid = h.uid;
  h.dir = makeTempDir("facade_call_" + std::to_string(uid)) + "/";
  dirs_.push_back(h.dir);
  installCountedDeviceTable(devices_);
  const ZRMRegisterOption options = server_->options();
  h.facade()->registerWithOption(options.appId, options.appKey, options.env, h.dir);
  h.facade()->setUIApplication(std::make_shared<ZRMUIApplication>());

  CallbackProbe done;
  h.facade()->getLoginManager()->login(uid, 77, "pa55", {}, done.cb());
  const auto code = done.wait(60000);
  if (code != 0) {
    error = "login of " + std::to_string(uid) + " failed: " + (code ? std::to_string(*code) : "no reply");
    return h;
  }
  const bool up = waitUntil(
      [&] {
        auto sdwan = h.manager() ? h.manager()->getSdwan() : nullptr;
        return signal_->endpointOf(static_cast<uint64_t>(uid)).has_value() && sdwan && sdwan->signalManager &&
               sdwan->signalManager->isReady();
      },
      20000);
  if (!up) {
    error = "signalling of " + std::to_string(uid) + " did not come up";
    return h;
  }
  h.manager()->addDelegate(h.delegate);
  error.clear();
  return h;
}

bool FacadeCall::join(int64_t sessionId, std::string& error, int timeoutMs, int media) {
  for (auto& h : hosts_) h->manager()->joinMultiparty(sessionId, media, nullptr, nullptr);
  return acceptJoins(sessionId, error, timeoutMs, media);
}

void FacadeCall::sendMemberList(int64_t sessionId, const std::vector<int64_t>& inCall,
                                const std::vector<int64_t>& left) {
  json states = json::object();
  for (size_t i = 0; i < inCall.size(); ++i) states[std::to_string(inCall[i])] = {{"state", 4}, {"i", i}};
  for (int64_t uid : left) states[std::to_string(uid)] = {{"state", 0}};
  const json members = {{"lastChangeTime", ZRMClock::serverNowMs()}, {"states", states}};
  for (int64_t uid : inCall)
    signal_->sendServerSignal(static_cast<uint64_t>(uid), ZRMCallSignal::kMemberState, sessionId, json::object(),
                              members);
}

bool FacadeCall::answerJoins(const std::vector<int64_t>& uids, int64_t sessionId, std::string& error,
                             int timeoutMs) {
  // A member may send its join before its registration reached the relay
  // (it sends it again meanwhile): a join counts once the relay knows where
  // the member is.
  const auto joined = [&](int64_t uid, const std::vector<SignalRelay::Signal>& received) {
    if (!signal_->endpointOf(static_cast<uint64_t>(uid))) return false;
    for (const auto& s : received) {
      if (s.from == static_cast<uint64_t>(uid) && s.packet.is_object() && s.packet.value("g", 0) == 1 &&
          s.packet.value("s", int64_t{0}) == sessionId) {
        return true;
      }
    }
    return false;
  };
  // Joins are answered in the order they arrive: a join left unanswered
  // times out on the member's side (after 10 s in a multiparty call), so a
  // member that is slow to start must not hold up the answers to the others.
  std::vector<int64_t> waiting = uids;
  while (!waiting.empty()) {
    auto next = waiting.end();
    const bool asked = waitUntil(
        [&] {
          // One copy of the relay's log a round, for every member waiting.
          const auto received = signal_->signals();
          next = std::find_if(waiting.begin(), waiting.end(), [&](int64_t uid) { return joined(uid, received); });
          return next != waiting.end();
        },
        timeoutMs);
    if (!asked) {
      error = "no join from " + std::to_string(waiting.front());
      return false;
    }
    const int64_t uid = *next;
    waiting.erase(next);
    if (!signal_->sendServerSignal(static_cast<uint64_t>(uid), ZRMCallSignal::kAccept, sessionId, json::object(),
                                   json{{"relays", json::array({media_->address()})}})) {
      error = "the accept could not be sent to " + std::to_string(uid);
      return false;
    }
  }
  return true;
}

bool FacadeCall::registeredAtMediaRelay(int64_t uid, std::string& error, int timeoutMs) {
  const bool registered = waitUntil(
      [&] {
        for (const auto& r : media_->registrations()) {
          if (r.from == static_cast<uint64_t>(uid)) return true;
        }
        return false;
      },
      timeoutMs);
  if (!registered) error = std::to_string(uid) + "'s session did not register at the media relay";
  return registered;
}

bool FacadeCall::acceptRemoteJoins(int64_t sessionId, const std::vector<int64_t>& uids, std::string& error,
                                   int timeoutMs) {
  if (!answerJoins(uids, sessionId, error, timeoutMs)) return false;
  for (int64_t uid : uids)
    if (!registeredAtMediaRelay(uid, error, timeoutMs)) return false;
  error.clear();
  return true;
}

bool FacadeCall::acceptJoins(int64_t sessionId, std::string& error, int timeoutMs, int media) {
  // The stand-in server answers each join with the call's media relay.
  std::vector<int64_t> uids;
  for (auto& h : hosts_) uids.push_back(h->uid);
  if (!answerJoins(uids, sessionId, error, timeoutMs)) return false;
  for (auto& h : hosts_) {
    auto cm = h->manager();
    const bool inCall = waitUntil(
        [&] {
          auto data = cm->getDataEngine();
          auto video = cm->getVideoEngine();
          const bool videoUp = media != 2 || (video && video->getTransportSession());
          return cm->getCallState() == "InCall" && cm->transportSession() && data && data->isStarted() &&
                 data->get_transportSession() && videoUp;
        },
        timeoutMs);
    if (!inCall) {
      error = std::to_string(h->uid) + " is not in the call (" + cm->getCallState() + ")";
      return false;
    }
    if (!registeredAtMediaRelay(h->uid, error, timeoutMs)) return false;
    h->board = std::make_shared<RecordingBoard>(kBoardId);
    h->board->registerWhiteboard(h->facade());
  }
  // As the server does once a member is in: the member list (who is in the
  // call, with each member's index) to every member.
  json states = json::object();
  for (size_t i = 0; i < hosts_.size(); ++i) states[std::to_string(hosts_[i]->uid)] = {{"state", 4}, {"i", i}};
  const json members = {{"lastChangeTime", ZRMClock::serverNowMs()}, {"states", states}};
  for (auto& h : hosts_) {
    signal_->sendServerSignal(static_cast<uint64_t>(h->uid), ZRMCallSignal::kMemberState, sessionId, json::object(),
                              members);
  }
  for (auto& h : hosts_) {
    const bool listed = waitUntil(
        [&] {
          const auto calls = h->delegate->calls();
          return std::find(calls.begin(), calls.end(), "onMemberStateChange()") != calls.end();
        },
        timeoutMs);
    if (!listed) {
      error = std::to_string(h->uid) + " did not take the member list";
      return false;
    }
  }
  error.clear();
  return true;
}

bool FacadeCall::destroyHost(FacadeHost& host, int timeoutMs, const std::function<void()>& destroyOwned,
                             const std::function<void()>& idle) {
  if (!host.kit && !(host.borrowed && destroyOwned)) return true;
  std::weak_ptr<ZRMCallManager> cm = host.manager();
  auto strong = cm.lock();
  std::weak_ptr<ZRMSdwan> sdwan = strong ? strong->getSdwan() : nullptr;
  std::weak_ptr<ZRMAudioEngine> audio = strong ? strong->getAudioEngine() : nullptr;
  std::weak_ptr<ZRMDataEngine> data = strong ? strong->getDataEngine() : nullptr;
  std::weak_ptr<ZRMVideoEngine> video = strong ? strong->getVideoEngine() : nullptr;
  std::weak_ptr<ZRMTransportSession> session = strong ? strong->transportSession() : nullptr;
  strong.reset();
  if (host.kit) {
    host.kit.reset();
  } else {
    destroyOwned();
    host.borrowed = nullptr;
  }
  if (host.board) host.board->whiteboardDelegate.reset();
  const bool released = waitUntil(
      [&] {
        if (idle) idle();
        return cm.expired() && sdwan.expired() && audio.expired() && data.expired() && video.expired() &&
               session.expired();
      },
      timeoutMs);
  if (!released) {
    std::fprintf(stderr, "host %lld still holds: %s%s%s%s%s%s\n", static_cast<long long>(host.uid),
                 cm.expired() ? "" : "call manager ", sdwan.expired() ? "" : "transport ",
                 audio.expired() ? "" : "audio engine ", data.expired() ? "" : "data engine ",
                 video.expired() ? "" : "video engine ", session.expired() ? "" : "session");
  }
  return released;
}

}  // namespace hxtest
