#pragma once
// A small machine of named states and named events. Callbacks ("blocks") run
// at fixed points of every firing:
//
//   shouldFire -> willFire -> [old willExit -> new willEnter -> current = new
//   -> didChangeState -> old didExit -> new didEnter | current didStay]
//   -> didFire
//
// Building (add states, add events, set the initial state) happens before
// activation; once active the sets never change. Activation and every firing
// hold one recursive mutex, so firings from different threads are serialised
// and a block may fire another event on the same thread. A refused firing
// returns false and writes "msg" and "reason" into the caller's user info.
//
//   auto m = ZRMStateMachine::create();
//   auto idle = ZRMState::stateWithName("Idle");
//   auto busy = ZRMState::stateWithName("Busy");
//   m->addStates({idle, busy});
//   m->addEvent(ZRMEvent::eventWithName("start", {"Idle"}, busy));
//   auto info = std::make_shared<nlohmann::json>(nlohmann::json::object());
//   if (!m->fireEvent("start", info)) log((*info)["reason"]);
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "zrmsdwan/utils/hx_export.h"

class ZRMState;
class ZRMEvent;
class ZRMTransition;
class ZRMStateMachine;

class HX_EXPORT ZRMState {
  struct Token {};

 public:
  using Block = std::function<void(std::shared_ptr<ZRMState>, std::shared_ptr<ZRMTransition>)>;

  // Empty pointer (and an error line) for an empty name.
  static std::shared_ptr<ZRMState> stateWithName(const std::string& name,
                                                 std::shared_ptr<void> userInfo = nullptr);
  ZRMState(Token, std::string name, std::shared_ptr<void> userInfo);

  const std::string name;
  // Stored for the creator; the machine never reads it.
  const std::shared_ptr<void> userInfo;

  // Each block gets this state and the transition (empty during activation).
  Block willEnterStateBlock;
  Block didEnterStateBlock;
  Block willExitStateBlock;
  Block didExitStateBlock;
  Block didStayInStateBlock;
};

class HX_EXPORT ZRMEvent {
  struct Token {};

 public:
  using ShouldFireBlock = std::function<bool(std::shared_ptr<ZRMEvent>, std::shared_ptr<ZRMTransition>)>;
  using Block = std::function<void(std::shared_ptr<ZRMEvent>, std::shared_ptr<ZRMTransition>)>;

  // Empty pointer (and an error line) for an empty name. An empty set of
  // source states lets the event fire from any state; an empty destination
  // never changes the state.
  static std::shared_ptr<ZRMEvent> eventWithName(const std::string& name,
                                                 const std::unordered_set<std::string>& sourceStates,
                                                 std::shared_ptr<ZRMState> destinationState);
  ZRMEvent(Token, std::string name, std::unordered_set<std::string> sourceStates,
           std::shared_ptr<ZRMState> destinationState);

  const std::string name;
  const std::unordered_set<std::string> sourceStates;
  const std::shared_ptr<ZRMState> destinationState;

  // Asked before any other block; false declines the firing.
  ShouldFireBlock shouldFireEventBlock;
  Block willFireEventBlock;
  Block didFireEventBlock;
};

// One firing. Holds the machine strongly, so a block that keeps a transition
// keeps the machine alive.
class HX_EXPORT ZRMTransition {
 public:
  ZRMTransition(std::shared_ptr<ZRMEvent> event, std::shared_ptr<ZRMState> sourceState,
                std::shared_ptr<ZRMStateMachine> stateMachine, std::shared_ptr<nlohmann::json> userInfo);

  std::shared_ptr<ZRMState> destinationState() const { return event->destinationState; }

  const std::shared_ptr<ZRMEvent> event;
  const std::shared_ptr<ZRMState> sourceState;
  const std::shared_ptr<ZRMStateMachine> stateMachine;
  // The caller's arguments for the blocks; may be empty.
  const std::shared_ptr<nlohmann::json> userInfo;
};

class HX_EXPORT ZRMStateMachine : public std::enable_shared_from_this<ZRMStateMachine> {
  struct Token {};

 public:
  using ChangeStateBlock = std::function<void(std::shared_ptr<ZRMTransition>)>;

  static std::shared_ptr<ZRMStateMachine> create();
  explicit ZRMStateMachine(Token) {}
  virtual ~ZRMStateMachine();

  // ---- building (ignored with an error line once active) ----
  void addState(const std::shared_ptr<ZRMState>& state);
  void addStates(const std::vector<std::shared_ptr<ZRMState>>& states);
  void addEvent(const std::shared_ptr<ZRMEvent>& event);
  void addEvents(const std::vector<std::shared_ptr<ZRMEvent>>& events);
  void setInitialState(const std::shared_ptr<ZRMState>& state);
  // Allowed at any time; runs right after every change of state.
  void setDidChangeStateBlock(ChangeStateBlock block);

  // ---- running ----
  // Enters the initial state. A second call enters it again.
  void activate();
  // True when the event fired. False when it was refused; then "msg" and
  // "reason" are written into userInfo (when given).
  bool fireEvent(const std::string& name, std::shared_ptr<nlohmann::json> userInfo);

  std::shared_ptr<ZRMEvent> eventNamed(const std::string& name) const;
  // Empty before activation.
  std::shared_ptr<ZRMState> currentState() const;
  // False before activation.
  bool isInState(const std::string& name) const;
  bool isInState(const std::shared_ptr<ZRMState>& state) const;
  std::string description() const;

 private:
  // Both run with mu_ held.
  bool activateLocked();
  static void writeFailure(std::shared_ptr<nlohmann::json>& userInfo, const std::string& reason);

  // Written only while building (before activation), read afterwards.
  std::unordered_map<std::string, std::shared_ptr<ZRMState>> states_;
  std::unordered_map<std::string, std::shared_ptr<ZRMEvent>> events_;
  std::shared_ptr<ZRMState> initialState_;

  // Changed under mu_, read anywhere: accessed through std::atomic_load/store.
  std::shared_ptr<ZRMState> currentState_;
  std::atomic<bool> active_{false};

  // Guarded by changeBlockMu_ (it may be replaced while a firing runs).
  mutable std::mutex changeBlockMu_;
  ChangeStateBlock didChangeStateBlock_;

  // Held for the whole of activate and of every firing.
  std::recursive_mutex mu_;
};
