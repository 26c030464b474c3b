// Precompiled for the test programs: the library's set plus GoogleTest and
// GoogleMock. Only system and third-party headers belong here.
#pragma once
#include "library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
