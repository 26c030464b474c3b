#pragma once
// Table slot of a virtual member function, for tests that pin the order of an
// interface's operations (hosts built against an older header rely on it).
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
#define HXTEST_HAS_VTABLE_SLOT 1
namespace hxtest {

// Itanium C++ ABI: a pointer to a virtual member holds 1 + the byte offset of
// its table entry. -1 for a member that is not virtual.
template <class M>
long slotOf(M member) {
  static_assert(sizeof(M) == 2 * sizeof(void*), "Itanium member pointer");
  uintptr_t raw = 0;
  std::memcpy(&raw, &member, sizeof raw);
  if ((raw & 1) == 0) return -1;
  return static_cast<long>((raw - 1) / sizeof(void*));
}

}  // namespace hxtest
#endif
