#include "livebroadcast/livebroadcast/livemuexer.h"

#include <algorithm>
#include <clocale>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "screenrecorder/recorder/exportscreencapture.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/http/ZRMHttpApi.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMServerClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int kFailed = 867;

// A missing server status counts as the generic failure.
int reported(int status) { return status <= 0 ? kFailed : status; }

// The reply's "response" object, or null.
const nlohmann::json* responseOf(const ZRMApiBody& body) {
  const auto* j = std::get_if<std::shared_ptr<nlohmann::json>>(&body);
  return j && *j ? j->get() : nullptr;
}

using RoomCallback = QorLiveRoomMgr::RoomCallback;

void answer(const RoomCallback& cb, std::vector<std::string> result, int status) {
  if (cb) cb(std::move(result), status);
}

// Runs a reply reader for a 200 reply; a reply whose fields have other types
// than expected is logged and reported as the generic failure.
template <typename Read>
void onReply(const char* what, int status, const ZRMApiBody& body, const RoomCallback& cb, Read read) {
  if (status != 200) {
    HXLOG_AS(4, what, "resq error code:%d\n", status);
    answer(cb, {}, reported(status));
    return;
  }
  std::vector<std::string> result;
  try {
    const nlohmann::json* r = responseOf(body);
    if (!r) throw std::runtime_error("reply without \"response\"");
    result = read(*r);
  } catch (const std::exception& e) {
    HXLOG_AS(4, what, "bad reply: %s", e.what());
    answer(cb, {}, kFailed);
    return;
  }
  answer(cb, std::move(result), status);
}

// Every manager alive, for the kit's going (they live to exit).
std::mutex& managersLock() {
  static auto* m = new std::mutex();
  return *m;
}
std::vector<LiveMuexer*>& managers() {
  static auto* v = new std::vector<LiveMuexer*>();
  return *v;
}

}  // namespace

std::shared_ptr<LiveMuexer> LiveMuexer::create(HXKit* kit) { return std::make_shared<LiveMuexer>(kit); }

LiveMuexer::LiveMuexer(HXKit* kit) : kit_(kit) {
  if (!fifo_.init_ffmpeg_audio_fifo(1, 1, 1)) HXLOGE("init_ffmpeg_audio_fifo error\n");
  std::lock_guard<std::mutex> g(managersLock());
  managers().push_back(this);
}

LiveMuexer::~LiveMuexer() {
  {
    std::lock_guard<std::mutex> g(managersLock());
    auto& all = managers();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
  // A stop still running ends first; a push nobody stopped is ended here.
  joinStopWorker();
  running_.store(false);
  releasekitNativeAudioOutput();
  wake();
  if (pushThread_.joinable()) {
    packetQueue().Push(nullptr);
    pushThread_.join();
  }
  fifo_.free_ffmpeg_audio_fifo();
}

void LiveMuexer::releaseKit(HXKit* kit) {
  if (!kit) return;
  std::vector<std::shared_ptr<LiveMuexer>> bound;
  {
    std::lock_guard<std::mutex> g(managersLock());
    for (LiveMuexer* m : managers()) {
      {
        std::lock_guard<std::mutex> k(m->kitLock_);
        if (m->kit_ != kit) continue;
        m->kit_ = nullptr;
      }
      // A manager nobody holds any more is being destroyed: its destructor
      // ends its push.
      if (auto held = m->weak_from_this().lock()) bound.push_back(std::move(held));
    }
  }
  if (!bound.empty()) HXLOGI("kit going: %d live push manager(s) stop", static_cast<int>(bound.size()));
  for (auto& m : bound) m->StopPushStreamAndWait();
}

bool LiveMuexer::hasKit() const {
  std::lock_guard<std::mutex> g(kitLock_);
  return kit_ != nullptr;
}

bool LiveMuexer::server(Server& out) const {
  std::lock_guard<std::mutex> g(kitLock_);
  if (!kit_) return false;
  std::shared_ptr<ZRMCallManagerProtocol> cm;
  std::shared_ptr<ZRMLoginManager> login;
  try {
    cm = kit_->getCallManager();
    login = kit_->getLoginManager();
  } catch (const char*) {
    return false;  // not registered
  }
  auto call = std::dynamic_pointer_cast<ZRMCallManager>(cm);
  if (!call || !login) return false;
  auto sdwan = call->getSdwan();
  if (!sdwan || !sdwan->httpApi) return false;
  auto account = std::make_shared<ZRMAccount>(login->account());
  if (account->uid == 0) return false;  // not signed in
  out.api = sdwan->httpApi;
  out.account = std::move(account);
  return true;
}

std::shared_ptr<LiveCallback> LiveMuexer::callback() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return callback_;
}

void LiveMuexer::setRoomId(const std::string& id) {
  std::lock_guard<std::mutex> g(stateLock_);
  roomId_ = id;
}

std::string LiveMuexer::getRoomId() {
  std::lock_guard<std::mutex> g(stateLock_);
  return roomId_;
}

void LiveMuexer::setLiveCallback(std::shared_ptr<LiveCallback> cb) {
  if (!cb) return;
  std::lock_guard<std::mutex> g(stateLock_);
  callback_ = std::move(cb);
}

void LiveMuexer::localeForThread() {
  // Only the character type follows the user: numeric formatting stays "C"
  // so JSON and log lines keep their decimal points.
  std::setlocale(LC_CTYPE, "");
}

void LiveMuexer::applyPreset(int preset) {
  preset_.store(preset);
  int w = 1280, h = 720, bitrate = 1500000;
  switch (preset) {
    case 4:
      w = 856, h = 480, bitrate = 600000;
      break;
    case 6:
      w = 1920, h = 1080, bitrate = 2000000;
      break;
    case 7:
      w = 3840, h = 2160, bitrate = 4000000;
      break;
    default:
      break;
  }
  width_.store(w);
  height_.store(h);
  pushBitrate_.store(bitrate);
}

void LiveMuexer::configurePush(int audioBitrate) {
  setAudioFormat(AudioFormat(1, 48000));
  setVideoFormat(VideoFormat(0, width_.load(), height_.load(), kFrameRate));
  setAudioCodecId(86018);
  setVideoCodecId(27);
  setAudioBitrate(audioBitrate);
  setVideoBitrate(pushBitrate_.load());
}

void LiveMuexer::ReqPushURL(std::string roomId) {
  setRoomId(roomId);
  localeForThread();
  configurePush(128000);
  const bool kit = hasKit();
  if (!kit) HXLOGE("Not initialized use ZRMKit....");
  Server s;
  if (!server(s)) {
    // Nobody to ask: the caller hears the failure instead of waiting.
    if (kit) HXLOGE("get push url failed .. not signed in");
    if (auto cb = callback()) cb->ConnectCallback(kFailed);
    return;
  }
  std::weak_ptr<LiveMuexer> weak = weak_from_this();
  s.api->newPushUrl(*s.account, roomId,
                    [weak](std::shared_ptr<nlohmann::json>, int32_t status, ZRMApiBody body, int32_t) {
                      auto self = weak.lock();
                      if (!self) return;
                      auto cb = self->callback();
                      std::string url;
                      if (status == 200) {
                        const nlohmann::json* r = responseOf(body);
                        if (r && r->is_object() && r->contains("url") && (*r)["url"].is_string())
                          url = (*r)["url"].get<std::string>();
                        if (url.empty()) {
                          HXLOG_AS(4, "LiveMuexer::ReqPushURL", "get push url failed .. reply without url");
                          if (cb) cb->ConnectCallback(kFailed);
                          return;
                        }
                        HXLOG_AS(2, "LiveMuexer::ReqPushURL", "push stream url - %s",
                                 MuxerImpl::redactUrl(url).c_str());
                        self->setUrl(url.c_str());
                        if (cb) cb->ConnectCallback(0);
                        return;
                      }
                      if (cb) cb->ConnectCallback(reported(status));
                      HXLOG_AS(4, "LiveMuexer::ReqPushURL", "get push url failed .. ");
                    });
}

void LiveMuexer::setPushUrl(std::string url) {
  configurePush(64000);
  setUrl(url.c_str());
}

void LiveMuexer::DisconnectLiveRoom(std::string) {
  StopPushStream();
  Server s;
  if (!server(s)) return;
  s.api->destroyLive(*s.account, getRoomId(), [](std::shared_ptr<nlohmann::json>, int32_t status, ZRMApiBody, int32_t) {
    if (status == 200) {
      HXLOG_AS(4, "LiveMuexer::DisconnectLiveRoom", "live close .. ");
    } else {
      HXLOG_AS(4, "LiveMuexer::DisconnectLiveRoom", "stop live failed .. ");
    }
  });
}

void LiveMuexer::createLiveRoom(RoomCallback cb, const std::string& title, const std::string& details,
                                const int64_t& startTime, const int64_t& endTime, const int& playback,
                                bool enableChat, bool allowWatcherChat, bool allowAnonymousChat,
                                bool messageNeedsCheck, int resolution, std::vector<std::string> allowedAccounts,
                                std::string password, bool foreign, bool replayTranscode) {
  Server s;
  if (!server(s)) return;
  std::weak_ptr<LiveMuexer> weak = weak_from_this();
  s.api->createLiveRoom(
      *s.account,
      [weak, cb](std::shared_ptr<nlohmann::json>, int32_t status, ZRMApiBody body, int32_t) {
        onReply("LiveMuexer::createLiveRoom", status, body, cb, [&](const nlohmann::json& r) {
          std::vector<std::string> out{r.at("roomId").get<std::string>(), r.at("watchUrl").get<std::string>()};
          if (auto self = weak.lock()) self->setRoomId(out[0]);
          return out;
        });
      },
      title, details, startTime, endTime, playback, enableChat, allowWatcherChat, allowAnonymousChat,
      messageNeedsCheck, resolution, allowedAccounts, password, foreign, replayTranscode);
}

void LiveMuexer::getLiveRoomPushUrl(const std::string& roomId, RoomCallback cb) {
  setRoomId(roomId);
  Server s;
  if (!server(s)) return;
  s.api->getPushUrl(*s.account, roomId,
                    [cb](std::shared_ptr<nlohmann::json>, int32_t status, ZRMApiBody body, int32_t) {
                      onReply("LiveMuexer::getLiveRoomPushUrl", status, body, cb, [](const nlohmann::json& r) {
                        const auto& type = r.at("resolutionType");
                        return std::vector<std::string>{r.at("url").get<std::string>(),
                                                        type.is_string() ? type.get<std::string>() : type.dump()};
                      });
                    });
}

void LiveMuexer::getLiveRoomPullUrl(const std::string& roomId, RoomCallback cb, std::string password) {
  Server s;
  if (!server(s)) return;
  s.api->watchLive(
      *s.account, roomId,
      [cb](std::shared_ptr<nlohmann::json>, int32_t status, ZRMApiBody body, int32_t) {
        onReply("LiveMuexer::getLiveRoomPullUrl", status, body, cb, [](const nlohmann::json& r) {
          return r.at("pullUrls").get<std::vector<std::string>>();
        });
      },
      password);
}

void LiveMuexer::endLiveRoom(const std::string& roomId, RoomCallback cb) {
  Server s;
  if (!server(s)) return;
  StopPushStream();
  s.api->stopLive(*s.account, roomId, [cb](std::shared_ptr<nlohmann::json>, int32_t status, ZRMApiBody, int32_t) {
    if (status != 200) HXLOG_AS(4, "LiveMuexer::endLiveRoom", "resq error code:%d\n", status);
    answer(cb, {}, reported(status));
  });
}

void LiveMuexer::getNotEndLiveRoomList(RoomCallback cb) {
  Server s;
  if (!server(s)) return;
  const int64_t uid = s.account->uid;
  s.api->getAllNotEndLives(
      *s.account, [cb, uid](std::shared_ptr<nlohmann::json>, int32_t status, ZRMApiBody body, int32_t) {
        onReply("LiveMuexer::getNotEndLiveRoomList", status, body, cb, [uid](const nlohmann::json& rooms) {
          if (!rooms.is_array()) throw std::runtime_error("rooms are not a list");
          const uint64_t since = static_cast<uint64_t>(ZRMClock::nowMs()) - gDeltaOfTimestampWithServer;
          for (const auto& room : rooms) {
            if (room.at("creator").get<int64_t>() != uid) continue;
            if (room.at("status").get<std::string>() != "SUSPEND") continue;
            if (room.at("endTime").get<uint64_t>() <= since) continue;
            return std::vector<std::string>{room.at("roomId").get<std::string>(),
                                            room.at("watchUrl").get<std::string>()};
          }
          return std::vector<std::string>{};
        });
      });
}

void LiveMuexer::setCaptureType(int type) { captureType_.store(type); }

bool LiveMuexer::SetDesignatedWindowTitle(std::string title) {
  const int type = captureType_.load();
  if (type != 2 || title.empty()) {
    HXLOGE("invalid state - type: %d, title: %s", type, title.c_str());
    return false;
  }
  std::lock_guard<std::mutex> g(stateLock_);
  if (!capture_) {
    capture_ = QorVision::createVideCaptrue();
    HXLOGI("Get VideoCapure : %p", static_cast<void*>(capture_.get()));
  }
  const bool ok = capture_ && QorVision::setRecordWndTitle(capture_, title);
  if (ok) {
    windowTitle_ = title;
  } else if (capture_) {
    capture_->setDelegate(nullptr);
    capture_.reset();
  }
  HXLOGI("wnd title:%s,%d", windowTitle_.c_str(), type);
  return ok;
}

bool LiveMuexer::SetDesignatedHwnd(int handle) {
  const int type = captureType_.load();
  if (type != 3 || handle <= 0) {
    HXLOGE("invalid state - type: %d, title: %d", type, handle);
    return false;
  }
  std::lock_guard<std::mutex> g(stateLock_);
  if (!capture_) {
    capture_ = QorVision::createVideCaptrue();
    HXLOGI("Get VideoCapure : %p", static_cast<void*>(capture_.get()));
  }
  const bool ok = capture_ && QorVision::setRecordWndHwnd(capture_, handle);
  if (ok) {
    windowHandle_.store(handle);
  } else if (capture_) {
    capture_->setDelegate(nullptr);
    capture_.reset();
  }
  HXLOGI("wnd hwnd:%d", windowHandle_.load());
  return ok;
}

bool LiveMuexer::SelectScreen(int id) {
  if (captureType_.load() == 1) return false;
  std::shared_ptr<ZRMVideoCapture> cap;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    cap = capture_;
  }
  const bool ok = QorVision::SelectScreen(cap, id);
  HXLOGI("ret %d\n", ok ? 1 : 0);
  return ok;
}

bool LiveMuexer::SelectWindow(int handle) {
  if (captureType_.load() == 1) return false;
  std::shared_ptr<ZRMVideoCapture> cap;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    cap = capture_;
  }
  return QorVision::SelectWindow(cap, handle);
}

bool LiveMuexer::writeVideoImageNow(const uint8_t* data, int length) {
  return writeVideoImage(data, length, ZRMClock::nowMs());
}

bool LiveMuexer::writeAudioSamplesNow(const uint8_t* data, int length) {
  return writeAudioSamples(data, length, ZRMClock::nowMs());
}

// ---------------------------------------------------------------------------
// Factories
// ---------------------------------------------------------------------------

std::shared_ptr<Muxer> CreateMuxer() { return LiveMuexer::create(nullptr); }

