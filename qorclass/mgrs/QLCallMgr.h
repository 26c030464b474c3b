#pragma once
// The client's one holder of the media library's facade. Every client part
// that needs the library reaches the same HXKit through instance(). The
// holder also registers the library for the current environment and joins
// and leaves the current classroom's call.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class HXKit;
class ZRMCallManagerProtocol;

class QLCallMgr {
 public:
  using KitFactory = std::function<std::unique_ptr<HXKit>()>;
  using SessionIdSource = std::function<int64_t()>;

  // The process-wide holder; the first call creates it and its kit (GUI
  // thread, at start-up).
  static QLCallMgr* instance();
  // Shutdown: deletes the kit, then the holder; instance() makes a new one.
  static void destroyInstance();
  // Test seam: how the next holder makes its kit (nullptr: the library's
  // own HXKit).
  static void setKitFactory(KitFactory factory);
  // The current classroom session's id (-1 when none); the central
  // controller installs it. Without one there is never a session.
  static void setSessionIdSource(SessionIdSource source);
  // Application key of the registered environment (for a second
  // participant of this process). Never log it.
  static QString appKey();

  // The library's data folder for an application-data folder: "/" after a
  // non-empty folder, then "dev_/" off the production line.
  static QString sdkDataFolder(const QString& dataDir, const QString& env);

  HXKit* kit() const { return kit_.get(); }
  // The current kit's call manager; null without a kit or before the
  // library is registered (the facade refuses then).
  static std::shared_ptr<ZRMCallManagerProtocol> currentCallManager();

  // Any thread: hands the file to the current kit's log upload; false when
  // there is no kit or it refused (done is then never called).
  static bool uploadLog(const std::string& path, std::function<void(int)> done);

  // Registers the library with the environment's application id and key
  // (QLCache::appEnv decides) and the data folder.
  void registerWithOption(const QString& dataDir);
  // Joins the current session's call with audio and video; -1 without a
  // session (nothing sent, nothing logged). Without a call manager nothing
  // is sent either.
  int joinMultiparty();
  void hangup();

  QLCallMgr(const QLCallMgr&) = delete;
  QLCallMgr& operator=(const QLCallMgr&) = delete;

 private:
  QLCallMgr();
  ~QLCallMgr();

  std::unique_ptr<HXKit> kit_;
};
