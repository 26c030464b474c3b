// The login manager's virtual operations keep a fixed order: other modules
// are compiled against this header and call through the table by position.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "zrmsdwan/login/ZRMLoginManager.h"
#include "support/vtable_slot.h"

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
using hxtest::slotOf;

TEST(LoginManagerSlots, OperationsSitInTheirPlaces) {
  using M = ZRMLoginManager;
  struct Case {
    const char* name;
    long slot;
    long expected;
  };
  const Case cases[] = {
      {"init", slotOf(&M::init), 0},
      {"directLogin", slotOf(&M::directLogin), 1},
      {"login", slotOf(&M::login), 2},
      {"refreshToken", slotOf(&M::refreshToken), 3},
      {"logout(cb, force)", slotOf(static_cast<void (M::*)(ZRMLoginCallback, bool)>(&M::logout)), 4},
      {"logout(cb)", slotOf(static_cast<void (M::*)(ZRMLoginCallback)>(&M::logout)), 5},
      {"uid", slotOf(&M::uid), 6},
      {"account", slotOf(&M::account), 7},
      {"constant 0", slotOf(&M::reservedValue), 8},
      {"isLogin", slotOf(&M::isLogin), 9},
      {"addDelegate", slotOf(&M::addDelegate), 10},
      {"removeDelegate", slotOf(&M::removeDelegate), 11},
      // 12 and 13 hold the destructor pair of this ABI.
      {"specialAccountLogin", slotOf(&ScreenRecorderLoginManager::specialAccountLogin), 14},
  };
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}
#endif

}  // namespace
