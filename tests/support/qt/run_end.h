#pragma once
// Work a fixture kept for a whole test program must do once its last test
// has run, before the program's static objects are destroyed. The shared
// application server stops there: a late request of the client under test
// (a report still on its way) would otherwise reach the HTTP library's
// request parsing after its own statics were destroyed at exit.
#include <functional>
#include <utility>
#include <vector>

namespace qortest {

inline std::vector<std::function<void()>>& runEndSteps() {
  static auto* steps = new std::vector<std::function<void()>>();
  return *steps;
}

inline void atRunEnd(std::function<void()> step) { runEndSteps().push_back(std::move(step)); }

// Called by the test main after the last test: the steps, last added first.
inline void runEnd() {
  auto& steps = runEndSteps();
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
  steps.clear();
}

}  // namespace qortest
