#include "zrmkit/call/statemachine/ZRMStateMachine.h"

#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// ZRMState, ZRMEvent, ZRMTransition
// ---------------------------------------------------------------------------

ZRMState::ZRMState(Token, std::string n, std::shared_ptr<void> info) : name(std::move(n)), userInfo(std::move(info)) {}

std::shared_ptr<ZRMState> ZRMState::stateWithName(const std::string& name, std::shared_ptr<void> userInfo) {
  if (name.empty()) {
    HXLOGE("The `name` cannot be blank.");
    return nullptr;
  }
  return std::make_shared<ZRMState>(Token{}, name, std::move(userInfo));
}

ZRMEvent::ZRMEvent(Token, std::string n, std::unordered_set<std::string> sources, std::shared_ptr<ZRMState> dest)
    : name(std::move(n)), sourceStates(std::move(sources)), destinationState(std::move(dest)) {}

std::shared_ptr<ZRMEvent> ZRMEvent::eventWithName(const std::string& name,
                                                  const std::unordered_set<std::string>& sourceStates,
                                                  std::shared_ptr<ZRMState> destinationState) {
  if (name.empty()) {
    HXLOGE("The event name cannot be blank.");
    return nullptr;
  }
  return std::make_shared<ZRMEvent>(Token{}, name, sourceStates, std::move(destinationState));
}

ZRMTransition::ZRMTransition(std::shared_ptr<ZRMEvent> e, std::shared_ptr<ZRMState> source,
                             std::shared_ptr<ZRMStateMachine> machine, std::shared_ptr<nlohmann::json> info)
    : event(std::move(e)), sourceState(std::move(source)), stateMachine(std::move(machine)), userInfo(std::move(info)) {}

// ---------------------------------------------------------------------------
// ZRMStateMachine: building
// ---------------------------------------------------------------------------

std::shared_ptr<ZRMStateMachine> ZRMStateMachine::create() { return std::make_shared<ZRMStateMachine>(Token{}); }

ZRMStateMachine::~ZRMStateMachine() = default;

void ZRMStateMachine::addState(const std::shared_ptr<ZRMState>& state) {
  if (active_) {
    HXLOGE("Cannot set addState when active");
    return;
  }
  if (!state) {
    HXLOGE("Cannot add a `nil` state to the state machine.");
    return;
  }
  if (states_.count(state->name)) {
    HXLOGE("State with name `%s` already exists", state->name.c_str());
    return;
  }
  if (!initialState_) initialState_ = state;
  states_.emplace(state->name, state);
}

void ZRMStateMachine::addStates(const std::vector<std::shared_ptr<ZRMState>>& states) {
  if (active_) {
    HXLOGE("Cannot set addStates when active");
    return;
  }
  for (const auto& s : states) addState(s);
}

void ZRMStateMachine::addEvent(const std::shared_ptr<ZRMEvent>& event) {
  if (active_) {
    HXLOGE("Cannot set addEvent when active");
    return;
  }
  if (!event) {
    HXLOGE("Cannot add a `nil` event to the state machine.");
    return;
  }
  for (const auto& source : event->sourceStates) {
    if (!states_.count(source)) {
      HXLOGE(
          "Cannot add event '%s' to the state machine: the event references a state '%s', which has not been added "
          "to the state machine.",
          event->name.c_str(), source.c_str());
      return;
    }
  }
  if (event->destinationState && !states_.count(event->destinationState->name)) {
    HXLOGE(
        "Cannot add event '%s' to the state machine: the event references a state '%s', which has not been added to "
        "the state machine.",
        event->name.c_str(), event->destinationState->name.c_str());
    return;
  }
  // A second event of the same name is dropped; the first one stays.
  events_.emplace(event->name, event);
}

void ZRMStateMachine::addEvents(const std::vector<std::shared_ptr<ZRMEvent>>& events) {
  if (active_) {
    HXLOGE("Cannot set addEvents when active");
    return;
  }
  for (const auto& e : events) addEvent(e);
}

void ZRMStateMachine::setInitialState(const std::shared_ptr<ZRMState>& state) {
  if (active_) {
    HXLOGE("Cannot set initialState when active");
    return;
  }
  initialState_ = state;
}

void ZRMStateMachine::setDidChangeStateBlock(ChangeStateBlock block) {
  std::lock_guard<std::mutex> g(changeBlockMu_);
  didChangeStateBlock_ = std::move(block);
}

// ---------------------------------------------------------------------------
// ZRMStateMachine: running
// ---------------------------------------------------------------------------

void ZRMStateMachine::activate() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  activateLocked();
}

bool ZRMStateMachine::activateLocked() {
  if (active_) HXLOGI("The state machine has already been activated.");
  const auto initial = initialState_;
  if (!initial) {
    HXLOGE("Cannot activate a state machine without an initial state");
    return false;
  }
  active_ = true;
  if (initial->willEnterStateBlock) initial->willEnterStateBlock(initial, nullptr);
  std::atomic_store(&currentState_, initial);
  if (initial->didEnterStateBlock) initial->didEnterStateBlock(initial, nullptr);
  return true;
}

void ZRMStateMachine::writeFailure(std::shared_ptr<nlohmann::json>& userInfo, const std::string& reason) {
  if (!userInfo) userInfo = std::make_shared<nlohmann::json>(nlohmann::json::object());
  if (!userInfo->is_object()) *userInfo = nlohmann::json::object();
  (*userInfo)["msg"] = "The event cannot be fired from the current state.";
  (*userInfo)["reason"] = reason;
}

bool ZRMStateMachine::fireEvent(const std::string& name, std::shared_ptr<nlohmann::json> userInfo) {
  const auto event = eventNamed(name);
  std::string info;
  {
    std::unique_lock<std::recursive_mutex> g(mu_);
    if (!active_ && !activateLocked()) {
      writeFailure(userInfo, "The state machine has no initial state.");
      return false;
    }
    if (!event) {
      HXLOGE("Cannot fire event '%s': no event of that name was added to the state machine.", name.c_str());
      writeFailure(userInfo, "The event '" + name + "' does not exist.");
      return false;
    }
    const auto current = currentState();

    if (!event->sourceStates.empty() && !event->sourceStates.count(current->name)) {
      std::string reason = "An attempt was made to fire the '" + event->name + "' event while in the '" +
                           current->name + "' state, but the event can only be fired from the following states: ";
      for (const auto& s : event->sourceStates) reason += s + ",";
      writeFailure(userInfo, reason);
      return false;
    }

    auto transition = std::make_shared<ZRMTransition>(event, current, shared_from_this(), userInfo);
    if (event->shouldFireEventBlock && !event->shouldFireEventBlock(event, transition)) {
      writeFailure(userInfo, "An attempt to fire the '" + event->name +
                                 "' event was declined because `shouldFireEventBlock` returned `NO`.");
      return false;
    }

    const auto& dest = event->destinationState;
    HXLOGI("stateMachine fire event: %s in state:%s transit to state:%s", event->name.c_str(), current->name.c_str(),
           dest ? dest->name.c_str() : "");
    if (event->willFireEventBlock) event->willFireEventBlock(event, transition);

    if (dest && dest->name != current->name) {
      if (current->willExitStateBlock) current->willExitStateBlock(current, transition);
      if (dest->willEnterStateBlock) dest->willEnterStateBlock(dest, transition);
      std::atomic_store(&currentState_, dest);
      ChangeStateBlock changed;
      {
        std::lock_guard<std::mutex> cg(changeBlockMu_);
        changed = didChangeStateBlock_;
      }
      if (changed) changed(transition);
      if (current->didExitStateBlock) current->didExitStateBlock(current, transition);
      if (dest->didEnterStateBlock) dest->didEnterStateBlock(dest, transition);
    } else if (current->didStayInStateBlock) {
      current->didStayInStateBlock(current, transition);
    }

    if (event->didFireEventBlock) event->didFireEventBlock(event, transition);
    // Taken while the firing still owns the machine, logged after release.
    info = description();
  }
  HXLOGI("Current StateMachine info: %s", info.c_str());
  return true;
}

std::shared_ptr<ZRMEvent> ZRMStateMachine::eventNamed(const std::string& name) const {
  const auto it = events_.find(name);
  return it == events_.end() ? nullptr : it->second;
}

std::shared_ptr<ZRMState> ZRMStateMachine::currentState() const { return std::atomic_load(&currentState_); }

bool ZRMStateMachine::isInState(const std::string& name) const {
  const auto current = currentState();
  return current && current->name == name;
}

bool ZRMStateMachine::isInState(const std::shared_ptr<ZRMState>& state) const {
  return state && isInState(state->name);
}

std::string ZRMStateMachine::description() const {
  const auto current = currentState();
  return "<StateMachine " + std::to_string(states_.size()) + " States, " + std::to_string(events_.size()) +
         " Events. currentState=" + (current ? current->name : std::string()) + ", initialState='" +
         (initialState_ ? initialState_->name : std::string()) + "', isActive=" + (active_ ? "YES" : "NO") + ">";
}
