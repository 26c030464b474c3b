// Precompiled for the media library's test programs and their fixtures:
// GoogleTest and GoogleMock, which every test file includes, and the heavy
// third-party headers the library's own headers bring in. Only system and
// third-party headers belong here (see cmake/BuildSpeed.cmake).
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
