#include "support/login_fixture.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <thread>

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using json = nlohmann::json;

using hxtest::hexOf;

std::string sha256HexOf(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return hexOf(d, sizeof d);
}

std::string sha256B64Of(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  unsigned char out[64] = {};
  int n = EVP_EncodeBlock(out, d, sizeof d);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// The server side of the account key: AES-256 ECB over the two blocks with
// key SHA-256(pass phrase), as hex.
std::string encryptKey(const std::vector<uint8_t>& key, const std::string& passPhrase) {
  unsigned char k[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(passPhrase.data()), passPhrase.size(), k);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, k, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  unsigned char out[64];
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out, &n, key.data(), static_cast<int>(key.size()));
  EVP_EncryptFinal_ex(ctx, out + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  return hexOf(out, static_cast<size_t>(n + m));
}

int64_t realNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace hxtest {

LoginServer::LoginServer() {
  for (int i = 0; i < 32; ++i) key_.push_back(static_cast<uint8_t>(0x5A ^ (i * 13)));
  ZRMCrypto::setRefreshWord(kRefreshWord);
  api_.handle("/AccountMgr/app/login", [this](const ApiRequest& r) { return loginReply(r, false); });
  api_.handle("/AccountMgr/app/directLogin", [this](const ApiRequest& r) { return loginReply(r, true); });
  api_.handle("/AccountMgr/app/specialAccountLogin", [this](const ApiRequest& r) { return loginReply(r, true); });
  api_.handle("/AccountMgr/app/refreshToken", [this](const ApiRequest& r) { return refreshReply(r); });
  api_.handle("/AccountMgr/app/loginout", [this](const ApiRequest& r) {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = overrides_.find(r.raw.path);
    if (it != overrides_.end()) return it->second;
    return ApiServer::envelope(200, json::object());
  });
}

LoginServer::~LoginServer() { ZRMCrypto::setRefreshWord(ZRMCrypto::defaultRefreshWord()); }

void LoginServer::override(const std::string& path, ScriptedReply r) {
  std::lock_guard<std::mutex> l(mutex_);
  overrides_[path] = std::move(r);
}

void LoginServer::clearOverride(const std::string& path) {
  std::lock_guard<std::mutex> l(mutex_);
  overrides_.erase(path);
}

size_t LoginServer::count(const std::string& path) const {
  size_t n = 0;
  for (const auto& r : api_.requests()) n += r.raw.path == path;
  return n;
}

ScriptedReply LoginServer::loginReply(const ApiRequest& r, bool withUid) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = overrides_.find(r.raw.path);
    if (it != overrides_.end()) return it->second;
  }
  if (!r.signatureOk) return ApiServer::envelope(401, json::object());
  json body = json::parse(r.raw.body);
  const std::string pass = body.at("rid").get<std::string>() + std::to_string(body.at("ctimestamp").get<int64_t>());
  json resp = {{"ikey", encryptKey(key_, pass)},
               {"atoken", "atk-" + std::to_string(++tokenCounter_) + "-9f3c2b7e5d"},
               {"activated", true},
               {"expire", expireSec.load()},
               {"stimestamp", realNowMs() + skewMs.load()}};
  if (withUid) resp["uid"] = directUid.load();
  return ApiServer::envelope(200, resp);
}

ScriptedReply LoginServer::refreshReply(const ApiRequest& r) {
  ++refreshes_;
  json body = json::parse(r.raw.body);
  const std::string t = body.at("ctimestamp").get<std::string>();
  const std::string proof = sha256B64Of(sha256HexOf(hexOf(key_.data(), key_.size()) + kRefreshWord) + t);
  if (!r.signatureOk || body.at("verifyIKEY") != proof) {
    proofsOk_ = false;
    return ApiServer::envelope(401, json::object());
  }
  {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = overrides_.find(r.raw.path);
    if (it != overrides_.end()) return it->second;
  }
  json resp = {{"atoken", "atk-r" + std::to_string(++tokenCounter_) + "-77aa01"},
               {"activated", 1},
               {"expire", expireSec.load()},
               {"stimestamp", realNowMs() + skewMs.load()}};
  return ApiServer::envelope(200, resp);
}

// ---------------------------------------------------------------------------

void RecordingDelegate::add(Event e) {
  e.thread = ZRMUtils::threadName();
  std::lock_guard<std::mutex> l(m_);
  events_.push_back(std::move(e));
  cv_.notify_all();
}

void RecordingDelegate::onKick(const ZRMKickInfo& info) {
  Event e{'K', 0, info, ""};
  add(e);
}
void RecordingDelegate::onLogin(int step) { add({'L', step, {}, ""}); }
void RecordingDelegate::onLoginFailed(int code) { add({'F', code, {}, ""}); }
void RecordingDelegate::onLogout() { add({'O', 0, {}, ""}); }

std::vector<RecordingDelegate::Event> RecordingDelegate::events() const {
  std::lock_guard<std::mutex> l(m_);
  return events_;
}

std::optional<RecordingDelegate::Event> RecordingDelegate::waitFor(char kind, std::optional<int> value,
                                                                   int timeoutMs) const {
  std::unique_lock<std::mutex> l(m_);
  std::optional<Event> found;
  cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& e : events_) {
      if (e.kind == kind && (!value || e.value == *value)) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

size_t RecordingDelegate::count(char kind, std::optional<int> value) const {
  std::lock_guard<std::mutex> l(m_);
  size_t n = 0;
  for (const auto& e : events_) n += e.kind == kind && (!value || e.value == *value);
  return n;
}

void RecordingDelegate::clear() {
  std::lock_guard<std::mutex> l(m_);
  events_.clear();
}

ZRMLoginCallback CallbackProbe::cb() {
  auto s = s_;
  return [s](int code) {
    std::lock_guard<std::mutex> l(s->m);
    s->code = code;
    s->thread = ZRMUtils::threadName();
    s->cv.notify_all();
  };
}

std::optional<int> CallbackProbe::wait(int timeoutMs) const {
  std::unique_lock<std::mutex> l(s_->m);
  s_->cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return s_->code.has_value(); });
  return s_->code;
}

std::string CallbackProbe::thread() const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->thread;
}

// ---------------------------------------------------------------------------

RegistrationHarness::RegistrationHarness(ZRMRegisterOption options, std::string dataDir, bool screenRecorder)
    : options_(std::move(options)), dataDir_(std::move(dataDir)) {
  ZRMDispatch::sharedInst.init(2);
  networkChanged_ = std::make_shared<ZRMNetworkChangeSignal>();
  api_ = std::make_shared<ZRMHttpApi>(&options_);
  api_->init();
  if (screenRecorder) {
    manager_ = std::make_shared<ScreenRecorderLoginManager>(&options_, api_, networkChanged_, &dataDir_);
  } else {
    manager_ = std::make_shared<ZRMLoginManagerImpl>(&options_, api_, networkChanged_, &dataDir_);
  }
  entry_ = std::make_shared<RecordingDelegate>();
  manager_->addDelegate(entry_);
  manager_->init();
}

RegistrationHarness::~RegistrationHarness() {
  // The manager reads the options and the data directory through pointers:
  // wait (bounded) until requests in flight have let it go.
  std::weak_ptr<ZRMLoginManagerImpl> weak = manager_;
  manager_.reset();
  api_.reset();
  for (int i = 0; i < 2500 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace hxtest
