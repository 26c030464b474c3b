#include "support/https_fixture.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "support/test_paths.h"

namespace {

struct KeyCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

EVP_PKEY* newKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("EC key generation failed");
  return k;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for cn signed by issuer (self-signed when issuer is null).
KeyCert makeCert(const std::string& cn, const KeyCert* issuer, bool isCa, const std::string& san) {
  static long serial = 1000;
  KeyCert kc;
  kc.key = newKey();
  kc.cert = X509_new();
  X509_set_version(kc.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(kc.cert), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(kc.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(kc.cert), 7L * 24 * 3600);
  X509_set_pubkey(kc.cert, kc.key);
  X509_NAME* name = X509_get_subject_name(kc.cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("halvoran tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509* issuerCert = issuer ? issuer->cert : kc.cert;
  X509_set_issuer_name(kc.cert, X509_get_subject_name(issuerCert));
  if (isCa) {
    addExt(kc.cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExt(kc.cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(kc.cert, issuerCert, NID_subject_key_identifier, "hash");
  } else {
    addExt(kc.cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExt(kc.cert, issuerCert, NID_key_usage, "critical,digitalSignature");
    addExt(kc.cert, issuerCert, NID_ext_key_usage, "serverAuth");
    addExt(kc.cert, issuerCert, NID_subject_alt_name, san.c_str());
    addExt(kc.cert, issuerCert, NID_authority_key_identifier, "keyid");
  }
  if (!X509_sign(kc.cert, issuer ? issuer->key : kc.key, EVP_sha256())) throw std::runtime_error("sign failed");
  return kc;
}

struct Pki {
  KeyCert ca, otherCa, good, wrongCa, wrongHost;
  std::string caFile;

  Pki() {
    ca = makeCert("halvoran test CA", nullptr, true, "");
    otherCa = makeCert("halvoran untrusted CA", nullptr, true, "");
    good = makeCert("localhost", &ca, false, "DNS:localhost,IP:127.0.0.1");
    wrongCa = makeCert("localhost", &otherCa, false, "DNS:localhost,IP:127.0.0.1");
    wrongHost = makeCert("other.invalid", &ca, false, "DNS:other.invalid");
    caFile = hxtest::makeTempDir("testca") + "/ca.pem";
    FILE* f = std::fopen(caFile.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write test CA");
    PEM_write_X509(f, ca.cert);
    std::fclose(f);
  }
};

Pki& pki() {
  static Pki p;
  return p;
}

}  // namespace

const std::string& hxtest::trustTestCa() {
  static const std::string path = [] {
    const std::string& f = pki().caFile;
    if (ZRMHttpClient::addExtraCaFile(f) != 1) throw std::runtime_error("test CA not accepted");
    return f;
  }();
  return path;
}

void hxtest::useGoodServerCertificate(SSL_CTX* ctx) {
  if (SSL_CTX_use_certificate(ctx, pki().good.cert) != 1 || SSL_CTX_use_PrivateKey(ctx, pki().good.key) != 1)
    throw std::runtime_error("test server certificate not usable");
}

std::string hxtest::RecordedRequest::header(const std::string& name) const {
  for (const auto& kv : headers)
    if (strcasecmp(kv.first.c_str(), name.c_str()) == 0) return kv.second;
  return {};
}

size_t hxtest::RecordedRequest::headerCount(const std::string& name) const {
  size_t n = 0;
  for (const auto& kv : headers)
    if (strcasecmp(kv.first.c_str(), name.c_str()) == 0) ++n;
  return n;
}

struct hxtest::HttpsServer::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  Handler fallback;
  std::vector<RecordedRequest> requests;
  // Set first by the destructor: streaming replies end.
  bool stopping = false;  // mutex
  std::condition_variable stopCv;

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    size_t q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& kv : req.headers) r.headers.emplace(kv.first, kv.second);
    r.body = req.body;
    for (const auto& kv : req.files)
      r.files.push_back({kv.second.name, kv.second.content, kv.second.filename, kv.second.content_type});
    Handler h;
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(r);
      auto it = handlers.find({r.method, r.path});
      if (it != handlers.end()) h = it->second;
      else h = fallback;
    }
    ScriptedReply reply;
    if (h) {
      reply = h(r);
    } else {
      reply.status = 404;
      reply.body = "no handler";
    }
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    if (reply.drop) {
      // The provider fails before the first body byte: the server closes the
      // connection after the headers.
      res.set_content_provider(
          reply.body.size() + 1, reply.contentType.c_str(),
          [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (!reply.contentEncoding.empty()) res.set_header("Content-Encoding", reply.contentEncoding);
    if (!reply.chunks) {
      res.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    auto chunks = reply.chunks;
    const auto delay = std::chrono::milliseconds(reply.chunkDelayMs);
    if (reply.contentLength > 0) {
      res.set_content_provider(reply.contentLength, reply.contentType.c_str(),
                               [this, chunks, delay](size_t, size_t, httplib::DataSink& sink) {
                                 std::string chunk;
                                 if (!chunks(chunk)) return false;
                                 if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
                                 std::unique_lock<std::mutex> lock(mutex);
                                 if (delay.count() > 0) stopCv.wait_for(lock, delay, [this] { return stopping; });
                                 return !stopping;
                               });
      return;
    }
    res.set_chunked_content_provider(reply.contentType, [this, chunks, delay](size_t, httplib::DataSink& sink) {
      std::string chunk;
      if (!chunks(chunk)) {
        sink.done();
        return true;
      }
      if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
      std::unique_lock<std::mutex> lock(mutex);
      if (delay.count() > 0) stopCv.wait_for(lock, delay, [this] { return stopping; });
      return !stopping;
    });
  }
};

hxtest::HttpsServer::HttpsServer(Cert cert) : impl_(std::make_unique<Impl>()) {
  trustTestCa();
  const KeyCert& kc = cert == Cert::kGood ? pki().good : cert == Cert::kOtherCa ? pki().wrongCa : pki().wrongHost;
  impl_->server = std::make_unique<httplib::SSLServer>(kc.cert, kc.key);
  if (!impl_->server->is_valid()) throw std::runtime_error("SSL server setup failed");
  auto cb = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server->Get(".*", cb);
  impl_->server->Post(".*", cb);
  impl_->server->Put(".*", cb);
  impl_->server->Delete(".*", cb);
  port_ = impl_->server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("bind failed");
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  // Bounded wait until the accept loop runs.
  for (int i = 0; i < 500 && !impl_->server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

hxtest::HttpsServer::~HttpsServer() { stop(); }

void hxtest::HttpsServer::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopCv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void hxtest::HttpsServer::on(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handlers[{method, path}] = std::move(h);
}

void hxtest::HttpsServer::onAny(Handler h) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->fallback = std::move(h);
}

std::vector<hxtest::RecordedRequest> hxtest::HttpsServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

void hxtest::HttpsServer::clearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->requests.clear();
}

int hxtest::closedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}
