// Precompiled for the test programs: GoogleTest and GoogleMock, which every
// test file includes. Only system and third-party headers belong here.
// Used with -DHALVORAN_PCH=ON (see cmake/BuildSpeed.cmake for why it is off
// by default).
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
