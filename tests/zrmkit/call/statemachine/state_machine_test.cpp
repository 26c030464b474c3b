#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "zrmkit/call/statemachine/ZRMStateMachine.h"

namespace {

using nlohmann::json;
using Trace = std::vector<std::string>;

// Three states A, B, C. Every block appends "<owner>.<block>@<current state>"
// to the trace, so a case can check both the order of the blocks and what
// currentState() answers inside each of them.
//   go:     A -> B          stay:   A -> A        poke: any, no destination
//   back:   B -> A          deny:   A -> C, shouldFire says no
//   onward: B -> C, fired by B's didEnter block when chain is set
struct Machine {
  std::shared_ptr<ZRMStateMachine> m = ZRMStateMachine::create();
  Trace trace;
  bool chain = false;
  std::vector<bool> nested;
  std::map<std::string, std::shared_ptr<ZRMState>> byName;

  std::string at() const {
    auto s = m->currentState();
    return "@" + (s ? s->name : std::string("-"));
  }

  Machine() {
    for (const char* n : {"A", "B", "C"}) {
      auto s = ZRMState::stateWithName(n);
      const std::string name = n;
      s->willEnterStateBlock = [this, name](auto st, auto tr) {
        EXPECT_EQ(st->name, name);
        trace.push_back(name + ".willEnter" + at() + (tr ? "" : "(no transition)"));
      };
      s->didEnterStateBlock = [this, name](auto, auto) {
        trace.push_back(name + ".didEnter" + at());
        if (name == "B" && chain) nested.push_back(m->fireEvent("onward", nullptr));
      };
      s->willExitStateBlock = [this, name](auto, auto) { trace.push_back(name + ".willExit" + at()); };
      s->didExitStateBlock = [this, name](auto, auto) { trace.push_back(name + ".didExit" + at()); };
      s->didStayInStateBlock = [this, name](auto, auto) { trace.push_back(name + ".didStay" + at()); };
      m->addState(s);
      byName[name] = s;
    }
    addEvent("go", {"A"}, "B");
    addEvent("stay", {"A"}, "A");
    addEvent("poke", {}, "");
    addEvent("back", {"B"}, "A");
    addEvent("deny", {"A"}, "C", /*allow=*/false);
    addEvent("onward", {"B"}, "C");
    m->setDidChangeStateBlock([this](auto tr) {
      trace.push_back("changed:" + tr->sourceState->name + ">" + tr->destinationState()->name + at());
    });
  }

  void addEvent(const std::string& name, std::unordered_set<std::string> from, const std::string& to,
                bool allow = true) {
    auto e = ZRMEvent::eventWithName(name, from, to.empty() ? nullptr : byName.at(to));
    e->shouldFireEventBlock = [this, name, allow](auto ev, auto tr) {
      EXPECT_EQ(ev->name, name);
      EXPECT_EQ(tr->event, ev);
      EXPECT_EQ(tr->stateMachine, m);
      trace.push_back(name + ".should" + at());
      return allow;
    };
    e->willFireEventBlock = [this, name](auto, auto) { trace.push_back(name + ".willFire" + at()); };
    e->didFireEventBlock = [this, name](auto, auto) { trace.push_back(name + ".didFire" + at()); };
    m->addEvent(e);
  }
};

TEST(ZRMStateMachine, BlockOrderTrace) {
  struct Case {
    const char* label;
    bool activateFirst;
    bool chain;
    std::vector<std::string> fires;
    std::vector<bool> results;
    Trace trace;
    const char* finalState;
  };
  const std::vector<Case> cases = {
      {"change of state", true, false, {"go"}, {true},
       {"go.should@A", "go.willFire@A", "A.willExit@A", "B.willEnter@A", "changed:A>B@B", "A.didExit@B",
        "B.didEnter@B", "go.didFire@B"},
       "B"},
      {"destination is the current state: stay", true, false, {"stay"}, {true},
       {"stay.should@A", "stay.willFire@A", "A.didStay@A", "stay.didFire@A"}, "A"},
      {"no destination, no source states: stay from any state", true, false, {"go", "poke"}, {true, true},
       {"go.should@A", "go.willFire@A", "A.willExit@A", "B.willEnter@A", "changed:A>B@B", "A.didExit@B",
        "B.didEnter@B", "go.didFire@B", "poke.should@B", "poke.willFire@B", "B.didStay@B", "poke.didFire@B"},
       "B"},
      {"refused by source state: no block runs", true, false, {"back"}, {false}, {}, "A"},
      {"refused by shouldFire: only shouldFire runs", true, false, {"deny"}, {false}, {"deny.should@A"}, "A"},
      {"first fire activates the machine", false, false, {"stay"}, {true},
       {"A.willEnter@-(no transition)", "A.didEnter@A", "stay.should@A", "stay.willFire@A", "A.didStay@A",
        "stay.didFire@A"},
       "A"},
      {"recursive fire from a block runs inside the outer firing", true, true, {"go"}, {true},
       {"go.should@A", "go.willFire@A", "A.willExit@A", "B.willEnter@A", "changed:A>B@B", "A.didExit@B",
        "B.didEnter@B", "onward.should@B", "onward.willFire@B", "B.willExit@B", "C.willEnter@B", "changed:B>C@C",
        "B.didExit@C", "C.didEnter@C", "onward.didFire@C", "go.didFire@C"},
       "C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Machine mc;
    mc.chain = c.chain;
    if (c.activateFirst) {
      mc.m->activate();
      ASSERT_EQ(mc.trace, (Trace{"A.willEnter@-(no transition)", "A.didEnter@A"}));
      mc.trace.clear();
    }
    std::vector<bool> results;
    for (const auto& f : c.fires) results.push_back(mc.m->fireEvent(f, nullptr));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(mc.trace, c.trace);
    EXPECT_TRUE(mc.m->isInState(c.finalState));
    if (c.chain) {
      EXPECT_EQ(mc.nested, std::vector<bool>{true});
    }
  }
}

TEST(ZRMStateMachine, RefusalWritesReasonIntoCallersObject) {
  Machine mc;
  mc.m->activate();
  auto info = std::make_shared<json>(json{{"arg", 7}});
  EXPECT_FALSE(mc.m->fireEvent("back", info));
  EXPECT_EQ((*info)["arg"], 7);
  EXPECT_EQ((*info)["msg"], "The event cannot be fired from the current state.");
  EXPECT_EQ((*info)["reason"],
            "An attempt was made to fire the 'back' event while in the 'A' state, but the event can only be fired "
            "from the following states: B,");

  EXPECT_FALSE(mc.m->fireEvent("deny", info));
  EXPECT_EQ((*info)["reason"], "An attempt to fire the 'deny' event was declined because `shouldFireEventBlock` "
                               "returned `NO`.");
  // Without an object the caller only sees false.
  EXPECT_FALSE(mc.m->fireEvent("deny", nullptr));
}

TEST(ZRMStateMachine, ReasonListsEverySourceStateEachFollowedByAComma) {
  auto m = ZRMStateMachine::create();
  for (const char* n : {"Idle", "Ringing", "Calling", "InCall"}) m->addState(ZRMState::stateWithName(n));
  m->addEvent(ZRMEvent::eventWithName("hangup", {"Ringing", "Calling"}, ZRMState::stateWithName("Idle")));
  auto info = std::make_shared<json>(json::object());
  EXPECT_FALSE(m->fireEvent("hangup", info));
  const std::string reason = (*info)["reason"];
  const std::string head =
      "An attempt was made to fire the 'hangup' event while in the 'Idle' state, but the event can only be fired "
      "from the following states: ";
  ASSERT_EQ(reason.compare(0, head.size(), head), 0) << reason;
  const std::string list = reason.substr(head.size());
  EXPECT_TRUE(list == "Ringing,Calling," || list == "Calling,Ringing,") << list;
}

TEST(ZRMStateMachine, TransitionCarriesCallersUserInfo) {
  auto m = ZRMStateMachine::create();
  auto a = ZRMState::stateWithName("A");
  m->addState(a);
  auto e = ZRMEvent::eventWithName("e", {}, nullptr);
  std::shared_ptr<ZRMTransition> kept;
  e->didFireEventBlock = [&](auto, auto tr) { kept = tr; };
  m->addEvent(e);
  auto info = std::make_shared<json>(json{{"uid", 42}});
  ASSERT_TRUE(m->fireEvent("e", info));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->userInfo, info);
  EXPECT_EQ(kept->sourceState, a);
  EXPECT_FALSE(kept->destinationState());
}

TEST(ZRMStateMachine, BuildingRules) {
  hxtest::LogCapture logs;
  EXPECT_FALSE(ZRMState::stateWithName(""));
  EXPECT_TRUE(logs.contains("The `name` cannot be blank."));
  EXPECT_FALSE(ZRMEvent::eventWithName("", {}, nullptr));
  EXPECT_TRUE(logs.contains("The event name cannot be blank."));

  auto m = ZRMStateMachine::create();
  auto a = ZRMState::stateWithName("A");
  auto b = ZRMState::stateWithName("B");
  m->addStates({a, b});
  m->addState(ZRMState::stateWithName("A"));
  EXPECT_TRUE(logs.contains("State with name `A` already exists"));

  m->addEvent(nullptr);
  EXPECT_TRUE(logs.contains("Cannot add a `nil` event to the state machine."));
  m->addEvent(ZRMEvent::eventWithName("bad", {"Z"}, b));
  EXPECT_TRUE(logs.contains("Cannot add event 'bad' to the state machine: the event references a state 'Z', which "
                            "has not been added to the state machine."));
  EXPECT_FALSE(m->eventNamed("bad"));
  m->addEvent(ZRMEvent::eventWithName("bad2", {"A"}, ZRMState::stateWithName("Y")));
  EXPECT_TRUE(logs.contains("the event references a state 'Y'"));
  EXPECT_FALSE(m->eventNamed("bad2"));

  auto first = ZRMEvent::eventWithName("e", {"A"}, b);
  m->addEvent(first);
  m->addEvent(ZRMEvent::eventWithName("e", {}, nullptr));
  EXPECT_EQ(m->eventNamed("e"), first) << "a second event of the same name is dropped";

  // The first state added is the initial state unless set explicitly.
  m->setInitialState(b);
  EXPECT_FALSE(m->isInState("B")) << "not active yet";
  m->activate();
  EXPECT_TRUE(m->isInState(b));
  EXPECT_EQ(m->description(), "<StateMachine 2 States, 1 Events. currentState=B, initialState='B', isActive=YES>");

  struct Late {
    std::function<void()> op;
    const char* line;
  };
  const std::vector<Late> late = {
      {[&] { m->addState(ZRMState::stateWithName("C")); }, "Cannot set addState when active"},
      {[&] { m->addStates({ZRMState::stateWithName("C")}); }, "Cannot set addStates when active"},
      {[&] { m->addEvent(ZRMEvent::eventWithName("f", {}, nullptr)); }, "Cannot set addEvent when active"},
      {[&] { m->addEvents({ZRMEvent::eventWithName("f", {}, nullptr)}); }, "Cannot set addEvents when active"},
      {[&] { m->setInitialState(a); }, "Cannot set initialState when active"},
  };
  for (const auto& l : late) {
    l.op();
    EXPECT_TRUE(logs.contains(l.line)) << l.line;
  }
  EXPECT_EQ(m->description(), "<StateMachine 2 States, 1 Events. currentState=B, initialState='B', isActive=YES>");

  // A second activation enters the initial state again.
  m->activate();
  EXPECT_TRUE(logs.contains("The state machine has already been activated."));
  EXPECT_TRUE(m->isInState("B"));
}

TEST(ZRMStateMachine, UnknownEventAndEmptyMachineAreRefused) {
  auto empty = ZRMStateMachine::create();
  auto info = std::make_shared<json>(json::object());
  EXPECT_FALSE(empty->fireEvent("x", info));
  EXPECT_EQ((*info)["msg"], "The event cannot be fired from the current state.");
  EXPECT_FALSE(empty->currentState());

  Machine mc;
  EXPECT_FALSE(mc.m->fireEvent("nope", info));
  EXPECT_TRUE(mc.m->isInState("A"));
}

TEST(ZRMStateMachine, FiringsFromTwoThreadsAreSerialised) {
  auto m = ZRMStateMachine::create();
  auto a = ZRMState::stateWithName("A");
  auto b = ZRMState::stateWithName("B");
  m->addStates({a, b});
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto guard = [&](auto, auto) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    inside.fetch_sub(1);
  };
  auto toB = ZRMEvent::eventWithName("toB", {"A"}, b);
  auto toA = ZRMEvent::eventWithName("toA", {"B"}, a);
  toB->willFireEventBlock = guard;
  toA->willFireEventBlock = guard;
  m->addEvents({toB, toA});
  m->activate();
  std::atomic<int> fired{0};
  auto worker = [&](const char* name) {
    for (int i = 0; i < 300; ++i)
      if (m->fireEvent(name, nullptr)) ++fired;
  };
  std::thread t1(worker, "toB"), t2(worker, "toA");
  t1.join();
  t2.join();
  EXPECT_FALSE(overlapped);
  // Each successful firing toggles the state: the parity tells where we are.
  EXPECT_EQ(m->isInState("B"), fired % 2 == 1);
}

}  // namespace
