// Precompiled for the test programs: GoogleTest and GoogleMock, which every
// test file includes. Only system and third-party headers belong here.
// Measured with g++ 12: adding Boost.Asio, Boost.Signals2 and the JSON
// header grows the image from 100 to 285 MB, and loading that costs a unit
// more than parsing the headers would; the library's unity batches go
// without one for the same reason.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
