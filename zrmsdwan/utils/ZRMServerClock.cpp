#include "zrmsdwan/utils/ZRMServerClock.h"

extern "C" {
uint64_t gDeltaOfTimestampWithServer = 0;
}
