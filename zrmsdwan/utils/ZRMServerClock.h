#pragma once
#include <cstdint>

#include "zrmsdwan/utils/hx_export.h"

// Local clock minus server clock in milliseconds (modulo 2^64). Access it
// with the helpers below, which use atomic 64-bit loads and stores.
extern "C" {
HX_EXPORT extern uint64_t gDeltaOfTimestampWithServer;
}

inline uint64_t hxServerDelta() { return __atomic_load_n(&gDeltaOfTimestampWithServer, __ATOMIC_RELAXED); }
inline void hxSetServerDelta(uint64_t v) { __atomic_store_n(&gDeltaOfTimestampWithServer, v, __ATOMIC_RELAXED); }
