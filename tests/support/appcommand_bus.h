#pragma once
// Two clients' app-command paths joined in one process: each side has its
// own registry, envelope context and recording call manager; what one side
// sends reaches the other side's registry on a thread of the bus (as the
// media library delivers it on its own thread), in order, with the sender's
// uid. A unicast reaches the other side only when it names that side's uid.
//
// The envelope's sources are process-wide, so a side sends inside as():
//
//   hxtest::AppCommandBus bus(teacherContext, studentContext);
//   bus.side(1).registry->addCaller(receiver);
//   bus.as(0, [] { QLWebNativeProtocol::sendProtocol(R"({"c":"im"})"); });
//   ASSERT_TRUE(bus.drain());
//
// A frame sent outside as() (a timer firing later) goes out as whichever
// side was installed last.
//
// A side may be a whole client of its own: setRegistry hands its frames to
// that client's registry, and a client that installs its own envelope
// source keeps it (it only has to send through the side's call manager,
// side(i).calls). A side may also live in another process: setOutbox takes
// what reaches it, and send() puts in what it sent. sendAs() delivers a
// frame of a class member with no client here, under that member's uid.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "support/call_manager_fake.h"

namespace hxtest {

class AppCommandBus {
 public:
  // One delivered (or undeliverable) frame.
  struct Delivery {
    int from = 0;       // side index; -1: a member without a side (sendAs)
    int to = -1;        // side index; -1: nobody is that uid
    int64_t target = 0; // 0: the whole class
    int64_t sender = 0; // the uid the call delivers it from
    std::string bytes;
  };
  // Takes a frame that reached a side living elsewhere, on the bus thread.
  using Outbox = std::function<void(int64_t sender, const std::string& bytes)>;

  class SideCalls : public FrameRecordingCallManager {
   public:
    SideCalls(AppCommandBus* bus, int side) : bus_(bus), side_(side) {}
    void sendCustomData(const std::vector<uint8_t>& d, int64_t uid) override {
      FrameRecordingCallManager::sendCustomData(d, uid);
      bus_->post(side_, uid, std::string(d.begin(), d.end()));
    }
    void broadcastCustomData(const std::vector<uint8_t>& d) override {
      FrameRecordingCallManager::broadcastCustomData(d);
      bus_->post(side_, 0, std::string(d.begin(), d.end()));
    }

   private:
    AppCommandBus* bus_;
    int side_;
  };

  struct Side {
    int64_t uid = 0;             // the member id the call knows this side by (the first context's uid)
    QLWebNativeContext context;  // what this side's envelope says; see setContext
    std::shared_ptr<QLWebNativeCallerManager> registry = std::make_shared<QLWebNativeCallerManager>();
    std::shared_ptr<SideCalls> calls;  // the frames this side sent
  };

  AppCommandBus(QLWebNativeContext a, QLWebNativeContext b) {
    sides_[0].context = std::move(a);
    sides_[1].context = std::move(b);
    for (int i = 0; i < 2; ++i) {
      sides_[i].uid = sides_[i].context.uid;
      sides_[i].calls = std::make_shared<SideCalls>(this, i);
    }
    worker_ = std::thread([this] { run(); });
    install(0);
  }
  ~AppCommandBus() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
    QLWebNativeProtocol::setContextSource(nullptr);
    QLWebNativeProtocol::setCallManagerSource(nullptr);
  }
  AppCommandBus(const AppCommandBus&) = delete;
  AppCommandBus& operator=(const AppCommandBus&) = delete;

  Side& side(int i) { return sides_[i & 1]; }
  // Side i's frames go to this registry from now on.
  void setRegistry(int i, std::shared_ptr<QLWebNativeCallerManager> registry) {
    std::lock_guard<std::mutex> g(mu_);
    sides_[i & 1].registry = std::move(registry);
  }
  // Side i lives elsewhere: what reaches it goes to out, in order.
  void setOutbox(int i, Outbox out) {
    std::lock_guard<std::mutex> g(mu_);
    outbox_[i & 1] = std::move(out);
  }
  // A frame side i sent outside this process (to 0: the whole class).
  void send(int from, int64_t target, std::string bytes) { post(from & 1, target, std::move(bytes)); }
  // A frame from a class member that is neither side, to side i.
  void sendAs(int64_t sender, int to, std::string bytes) {
    {
      std::lock_guard<std::mutex> g(mu_);
      Delivery d;
      d.from = -1;
      d.to = to & 1;
      d.target = 0;
      d.sender = sender;
      d.bytes = std::move(bytes);
      queue_.push_back(std::move(d));
    }
    cv_.notify_all();
  }
  // What side i's envelope says from its next as() on; the call still knows
  // the side by its first uid (an envelope naming another is a forgery).
  void setContext(int i, QLWebNativeContext ctx) {
    std::lock_guard<std::mutex> g(mu_);
    sides_[i & 1].context = std::move(ctx);
  }

  // Runs fn with side i's envelope context and call manager installed.
  void as(int i, const std::function<void()>& fn) {
    install(i & 1);
    fn();
  }

  // True once every frame posted so far has been handed to its registry.
  bool drain(int timeoutMs = 10000) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty() && !busy_; });
  }

  std::vector<Delivery> deliveries() const {
    std::lock_guard<std::mutex> g(mu_);
    return done_;
  }

 private:
  void install(int i) {
    QLWebNativeContext ctx;
    {
      std::lock_guard<std::mutex> g(mu_);
      ctx = sides_[i].context;
    }
    QLWebNativeProtocol::setContextSource([ctx](QLWebNativeContext& out) {
      out = ctx;
      return true;
    });
    std::shared_ptr<ZRMCallManagerProtocol> cm = sides_[i].calls;
    QLWebNativeProtocol::setCallManagerSource([cm] { return cm; });
  }

  void post(int from, int64_t target, std::string bytes) {
    {
      std::lock_guard<std::mutex> g(mu_);
      Delivery d;
      d.from = from;
      d.target = target;
      d.sender = sides_[from].uid;
      d.bytes = std::move(bytes);
      const int other = 1 - from;
      if (target == 0 || target == sides_[other].uid) d.to = other;
      queue_.push_back(std::move(d));
    }
    cv_.notify_all();
  }

  void run() {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      cv_.wait(g, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Delivery d = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      Outbox out = d.to >= 0 ? outbox_[d.to] : nullptr;
      std::shared_ptr<QLWebNativeCallerManager> to = d.to >= 0 && !out ? sides_[d.to].registry : nullptr;
      g.unlock();
      if (out) out(d.sender, d.bytes);
      if (to) to->onAppCommandReceived(reinterpret_cast<const uint8_t*>(d.bytes.data()), static_cast<int>(d.bytes.size()), d.sender);
      g.lock();
      done_.push_back(std::move(d));
      busy_ = false;
      cv_.notify_all();
    }
  }

  Side sides_[2];
  Outbox outbox_[2];
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Delivery> queue_;
  std::vector<Delivery> done_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace hxtest
