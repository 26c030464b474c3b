#pragma once
// Receivers of app commands and their registry. The registry is the client's
// one call-manager delegate for app commands; it hands each received message
// to every registered receiver, on the library thread that delivered it.
#include <QString>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "zrmkit/call/ZRMBaseDelegate.h"

class QLWebNativeCaller {
 public:
  // The message text and the member id the call delivered it from. Runs
  // on a library thread.
  virtual void onReceiveProtocol(const QString& json, int64_t senderUid) = 0;
  virtual ~QLWebNativeCaller() = default;
};

class QLWebNativeCallerManager : public ZRMBaseDelegate,
                                 public std::enable_shared_from_this<QLWebNativeCallerManager> {
 public:
  using CallerList = std::list<std::shared_ptr<QLWebNativeCaller>>;

  // GUI thread (first use creates it).
  static std::shared_ptr<QLWebNativeCallerManager> instance();
  // Shutdown: leaves the call manager and drops the instance.
  static void destroyInstance();
  // Before a join / on leave and logout; the receivers stay.
  static void registerToCallManager();
  static void unregisterFromCallManager();

  void addCaller(std::shared_ptr<QLWebNativeCaller> caller);
  // The first entry of that object; nothing when there is none.
  void removeCaller(const std::shared_ptr<QLWebNativeCaller>& caller);
  void dispatchProtocol(const QString& json, int64_t senderUid);

  void onAppCommandReceived(const uint8_t* data, int length, int64_t sender) override;
  ~QLWebNativeCallerManager() override;

  QLWebNativeCallerManager();

 private:
  std::shared_ptr<CallerList> callers_;
  std::mutex mu_;
};
