// Precompiled for the client's Qt test programs: GoogleTest and GoogleMock,
// the client's Qt modules with Qt Test, and the headers the client code
// precompiles (cmake/pch/qt_code.h).
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qt_code.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
